#include "ssh/libssh2_runtime.h"

#include <libssh2.h>
#include <openssl/crypto.h>

#include <mutex>

namespace tarvel {
namespace {

// Connections close on threads of their own (a session freed after its disconnect, a forward's
// relays until the server confirms the close), and the process does not wait for them at its end: a
// server that no longer answers must not hold it up. OpenSSL's clean-up at exit would free its locks
// and providers under such a thread, which then crashed inside OpenSSL. So OpenSSL keeps its state
// until the process is gone; this runs before main, ahead of any other use of OpenSSL, as only the
// first initialisation decides.
const bool kOpensslKeptUntilProcessEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

void ensure_libssh2_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

bool openssl_kept_until_process_end() { return kOpensslKeptUntilProcessEnd; }

}  // namespace tarvel
