#pragma once
#include <string>

#include "core/result.h"

namespace tarvel {

// The platform's file chooser, for the window program; the headless driver has none.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // The path of a private key file the user chose; empty when the user cancelled.
  virtual Result<std::string> choose_key_file() = 0;
};

}  // namespace tarvel
