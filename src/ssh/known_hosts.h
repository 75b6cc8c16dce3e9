#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "ssh/session_handle.h"

namespace tarvel {

// Host keys, trusted on first use. The first key seen for a host and port is recorded in the
// program's own known_hosts (OpenSSH format); keys in the user's ~/.ssh/known_hosts are honoured but
// never written. A different key later is refused.
class KnownHosts {
 public:
  KnownHosts(std::filesystem::path own_file, std::filesystem::path user_file);

  // Host-key algorithms to offer for host:port before the handshake: the types already recorded for
  // it first, so that a recorded key is compared with a key of its own type.
  std::string preferred_algorithms(LIBSSH2_SESSION* session, const std::string& host, uint16_t port) const;

  // After the handshake: accepts a recorded key, records an unknown host's key, refuses a changed one.
  // The error is the detail of "主机密钥校验失败: {}".
  Status verify(LIBSSH2_SESSION* session, const std::string& host, uint16_t port);

  static std::string fingerprint_sha256(LIBSSH2_SESSION* session);

 private:
  std::filesystem::path own_file_;
  std::filesystem::path user_file_;
};

}  // namespace tarvel
