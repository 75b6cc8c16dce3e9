#include "ssh/build_info.h"

#include <libssh2.h>

#include "core/identity.h"

#ifndef TARVEL_EMBEDDED_LIBSSH2
#error "the build defines TARVEL_EMBEDDED_LIBSSH2"
#endif

namespace tarvel {

std::string version_text() {
  std::string text = std::string(identity::kProductName) + " " + identity::version() + "\n";
  text += TARVEL_EMBEDDED_LIBSSH2;
  // The library's own answer, in case the link was not the build the text names.
  const char* linked = libssh2_version(0);
  if (linked && std::string(linked) != LIBSSH2_VERSION) text += std::string(" (linked library reports ") + linked + ")";
  return text + "\n";
}

}  // namespace tarvel
