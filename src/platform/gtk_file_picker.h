#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/file_picker.h"

namespace tarvel {

// GTK's native file chooser (the desktop's own, through its portal where there is one), opened on
// the main thread for a caller on any other thread without holding up the window; and the files
// the desktop drops onto the window.
class GtkFilePicker final : public FilePicker {
 public:
  // `parent` names the window the chooser belongs to at the time it opens. Made on the main thread.
  explicit GtkFilePicker(std::function<GtkWindow*()> parent);
  ~GtkFilePicker() override;
  GtkFilePicker(const GtkFilePicker&) = delete;
  GtkFilePicker& operator=(const GtkFilePicker&) = delete;

  Result<std::string> choose(PickKind kind, const std::string& suggested_name) override;
  std::vector<std::string> take_dropped_paths() override;

 private:
  static gboolean on_drag_data(GSignalInvocationHint*, guint n_values, const GValue* values, gpointer self);

  std::function<GtkWindow*()> parent_;
  guint drag_signal_ = 0;
  gulong drag_hook_ = 0;
  std::mutex dropped_lock_;
  std::vector<std::string> dropped_;
};

}  // namespace tarvel
