#pragma once
#include <libssh2.h>

#include <chrono>
#include <string>

namespace tarvel {

// The kinds of open that libssh2 keeps apart: a channel (session, direct-tcpip, the SFTP subsystem)
// and a request that the server listen for a remote forward. Each has its own unfinished-open state.
enum class OpenKind { Channel = 0, Listen = 1 };

// An error reported by libssh2, shown as "[Session(-18)] Authentication failed (username/password)".
struct SshError {
  int code = 0;
  std::string message;

  std::string text() const;
  // libssh2's last error on `session`; call it under the session lock right after the failing call.
  static SshError last_of(LIBSSH2_SESSION* session);
  static SshError timed_out();
  // A wait stopped by a cancel token: the connection was closed, replaced or lost, or the caller's
  // own work was cancelled.
  static SshError cancelled();
  // An earlier open of this kind on the session was given up half-way; libssh2 would finish that
  // request in place of a new one. Says to reconnect.
  static SshError open_left_behind(OpenKind kind);
  // The server did not answer an open or forward request within `limit`.
  static SshError unanswered(OpenKind kind, std::chrono::seconds limit);
};

}  // namespace tarvel
