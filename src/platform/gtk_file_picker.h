#pragma once
#include <gtk/gtk.h>

#include <functional>

#include "bridge/file_picker.h"

namespace tarvel {

// GTK's native file chooser, run on the main thread for a caller on any other thread.
class GtkFilePicker final : public FilePicker {
 public:
  // `parent` names the window the chooser belongs to at the time it opens.
  explicit GtkFilePicker(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}
  Result<std::string> choose_key_file() override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace tarvel
