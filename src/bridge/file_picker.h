#pragma once
#include <string>
#include <vector>

#include "core/result.h"

namespace tarvel {

// What the user is asked to choose.
enum class PickKind {
  KeyFile,   // a private key file, opening in ~/.ssh
  OpenFile,  // a local file to upload
  Folder,    // a local folder (to upload, or to download into)
  SavePath,  // where to save a download, starting from a suggested name
};

// The platform's ways of naming local files, for the window program: its file chooser and files
// dropped onto the window from the desktop. The headless driver has none.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // The path the user chose; empty when the user cancelled. `suggested_name` is used for SavePath.
  virtual Result<std::string> choose(PickKind kind, const std::string& suggested_name = {}) = 0;
  // The local paths of the files and folders last dropped onto the window, taken once.
  virtual std::vector<std::string> take_dropped_paths() = 0;
};

}  // namespace tarvel
