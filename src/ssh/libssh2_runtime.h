#pragma once

namespace tarvel {
// libssh2_init must run once before any session is made, from one thread.
void ensure_libssh2_initialised();
// Whether OpenSSL was set up, before main, to keep its state until the process ends instead of
// freeing it at exit under threads that may still use it.
bool openssl_kept_until_process_end();
}  // namespace tarvel
