#pragma once

namespace tarvel {
// libssh2_init must run once before any session is made, from one thread.
void ensure_libssh2_initialised();
}  // namespace tarvel
