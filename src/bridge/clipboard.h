#pragma once
#include <string>
#include <string_view>

#include "core/result.h"

namespace tarvel {

// The desktop's clipboard, for the window program; the headless driver has none.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; empty when it holds none.
  virtual Result<std::string> read_text() = 0;
  virtual Status write_text(std::string_view text) = 0;
};

}  // namespace tarvel
