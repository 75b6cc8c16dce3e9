#pragma once
#include "bridge/link_opener.h"

namespace tarvel {

// Opens web addresses with the desktop's default handler (GIO's URI handler lookup), on the main
// thread, for a caller on any other thread.
class DesktopLinkOpener final : public LinkOpener {
 public:
  Status open(const std::string& url) override;
};

}  // namespace tarvel
