#include "ssh/libssh2_runtime.h"

#include <libssh2.h>

#include <mutex>

namespace tarvel {
void ensure_libssh2_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}
}  // namespace tarvel
