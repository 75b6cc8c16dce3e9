#pragma once
#include <string>

#include "core/result.h"

namespace tarvel {

// The desktop's handler of web addresses (the user's default browser), for the window program; the
// headless driver has none.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Opens `url`, an address already checked to be http or https.
  virtual Status open(const std::string& url) = 0;
};

}  // namespace tarvel
