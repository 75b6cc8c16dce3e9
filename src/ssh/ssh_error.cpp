/*
 * Builds the SshError values the SSH code reports: libssh2's last error on a session, and fixed
 * errors for timeouts, cancellation, and opens left unfinished or unanswered. Each one's text()
 * puts the numeric code in front of the message.
 */
#include "ssh/ssh_error.h"

namespace tarvel {

std::string SshError::text() const { return "[Session(" + std::to_string(code) + ")] " + message; }

SshError SshError::last_of(LIBSSH2_SESSION* session) {
  char* msg = nullptr;
  int len = 0;
  int code = libssh2_session_last_error(session, &msg, &len, 0);
  // A null message pointer gives an empty message, and `len` is then ignored; otherwise exactly
  // `len` bytes are copied, so the message need not end in a NUL.
  return SshError{code, msg ? std::string(msg, static_cast<size_t>(len)) : std::string()};
}

SshError SshError::timed_out() { return SshError{LIBSSH2_ERROR_TIMEOUT, "Timed out waiting on socket"}; }

SshError SshError::cancelled() { return SshError{LIBSSH2_ERROR_SOCKET_DISCONNECT, "The connection was closed"}; }

SshError SshError::open_left_behind(OpenKind kind) {
  return SshError{LIBSSH2_ERROR_CHANNEL_FAILURE,
                  kind == OpenKind::Listen
                      ? "服务器始终未回应此连接上先前的远程转发请求，此连接无法再开启远程转发，请重新连接"
                      : "服务器始终未回应此连接上先前打开通道的请求，此连接无法再打开新通道，请重新连接"};
}

SshError SshError::unanswered(OpenKind kind, std::chrono::seconds limit) {
  return SshError{LIBSSH2_ERROR_TIMEOUT,
                  std::string("服务器 ") + std::to_string(limit.count()) + " 秒内未回应" +
                      (kind == OpenKind::Listen ? "远程转发请求" : "打开通道的请求")};
}

}  // namespace tarvel
