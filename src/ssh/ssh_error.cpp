#include "ssh/ssh_error.h"

namespace tarvel {

std::string SshError::text() const { return "[Session(" + std::to_string(code) + ")] " + message; }

SshError SshError::last_of(LIBSSH2_SESSION* session) {
  char* msg = nullptr;
  int len = 0;
  int code = libssh2_session_last_error(session, &msg, &len, 0);
  return SshError{code, msg ? std::string(msg, static_cast<size_t>(len)) : std::string()};
}

SshError SshError::timed_out() { return SshError{LIBSSH2_ERROR_TIMEOUT, "Timed out waiting on socket"}; }

SshError SshError::cancelled() { return SshError{LIBSSH2_ERROR_SOCKET_DISCONNECT, "The connection was closed"}; }

SshError SshError::open_left_behind() {
  return SshError{LIBSSH2_ERROR_CHANNEL_FAILURE, "An earlier channel open on this connection never finished"};
}

}  // namespace tarvel
