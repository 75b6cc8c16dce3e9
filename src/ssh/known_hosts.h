#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>
#include <string>

#include "core/result.h"
#include "ssh/host_key_question.h"
#include "ssh/known_hosts_file.h"
#include "ssh/session_handle.h"

namespace tarvel {

// Host keys, judged as OpenSSH judges them and trusted on first use. Three files are read line by
// line: the user's ~/.ssh/known_hosts and the system's ssh_known_hosts (never written), and the
// program's own known_hosts, where the first key seen for a host and port is recorded. A key listed
// as @revoked is refused; a key that differs from the one recorded is refused, naming where that one
// is. The own file is only appended to, or changed one line at a time by `replace`.
class KnownHosts {
 public:
  static constexpr const char* kSystemFile = "/etc/ssh/ssh_known_hosts";

  KnownHosts(std::filesystem::path own_file, std::filesystem::path user_file,
             std::filesystem::path system_file = kSystemFile);

  // Host-key algorithms to offer for host:port before the handshake: the types already recorded for
  // it first, so that a recorded key is compared with a key of its own type.
  std::string preferred_algorithms(const std::string& host, uint16_t port);

  // After the handshake: accepts a recorded key, records an unknown host's key, refuses a changed or
  // revoked one. The error is the detail of "主机密钥校验失败: {}".
  Status verify(LIBSSH2_SESSION* session, const std::string& host, uint16_t port);
  // The same judgement of a key already in hand.
  Status verify_key(const HostKey& key, const std::string& host, uint16_t port);

  // The key the server presented in the handshake; the error (a detail as `verify`'s) when there is
  // none or of a type this program does not judge.
  static Result<HostKey> presented_key(LIBSSH2_SESSION* session, const std::string& host, uint16_t port);

  // What the files say of `key`, recording nothing: for a key to ask the user about first.
  struct Check {
    enum class Verdict { known, unknown, changed, revoked };
    Verdict verdict = Verdict::unknown;
    // The differing recorded key (changed), or the line that revokes the key (revoked).
    std::optional<RecordedHostKey> recorded;
    // What `verify_key` would refuse the key with (changed, revoked).
    std::string refusal;
  };
  Result<Check> check(const HostKey& key, const std::string& host, uint16_t port);

  // Makes `key` the recorded key of host:port in the own file: the line that holds its old key (the
  // one a refusal names) takes the new key in place; every other line stays byte for byte.
  Status replace(const std::string& host, uint16_t port, const HostKey& key);

  static std::string fingerprint_sha256(LIBSSH2_SESSION* session);

  const std::filesystem::path& own_file() const { return own_file_; }

 private:
  // One file's entries, as read now.
  struct Source {
    std::filesystem::path file;
    KnownHostsText parsed;
  };
  // The own file first, then the user's and the system's; a missing file holds nothing. An error
  // only when the own file exists and cannot be read (it must never be rewritten from a guess).
  Result<std::vector<Source>> read_sources(std::string* own_text);
  void report_unreadable(const Source& source);

  std::filesystem::path own_file_;
  std::filesystem::path user_file_;
  std::filesystem::path system_file_;
  // Lines already logged as unreadable, so each is logged once however often the files are read.
  std::mutex reported_lock_;
  std::set<std::string> reported_;
};

}  // namespace tarvel
