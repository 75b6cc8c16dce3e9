#pragma once
#include "bridge/clipboard.h"

namespace tarvel {

// GTK's CLIPBOARD selection, used on the main thread for a caller on any other thread.
class DesktopClipboard final : public Clipboard {
 public:
  Result<std::string> read_text() override;
  Status write_text(std::string_view text) override;
};

}  // namespace tarvel
