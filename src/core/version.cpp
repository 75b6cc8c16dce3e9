// Kept in a file of its own so that the build can link one program at another version number
// without compiling anything else again.
#include "core/identity.h"

#ifndef TARVEL_VERSION
#error "the build defines TARVEL_VERSION"
#endif

namespace tarvel::identity {
const char* version() { return TARVEL_VERSION; }
}  // namespace tarvel::identity
