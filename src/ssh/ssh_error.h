#pragma once
#include <libssh2.h>

#include <string>

namespace tarvel {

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
  // An earlier channel open on the session was given up half-way; libssh2 would finish that request
  // in place of a new one.
  static SshError open_left_behind();
};

}  // namespace tarvel
