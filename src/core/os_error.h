#pragma once
#include <cstring>
#include <string>

namespace tarvel {
// The operating system's message for an error number, in the form the page shows.
inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}
}  // namespace tarvel
