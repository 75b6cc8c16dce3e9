#pragma once
// Asking the user about a host key the files do not vouch for: what is asked, and the answers. The
// connector asks through a callback, so whoever shows the question (the window's page) stays above
// this layer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel_token.h"
#include "core/deadline.h"
#include "core/result.h"

namespace tarvel {

// Where a recorded key stands that differs from the one presented.
struct RecordedHostKey {
  std::string type;
  std::string fingerprint;
  std::filesystem::path file;
  size_t line = 0;
  // The program's own file holds it on a line naming this host alone, so `KnownHosts::replace` can
  // change it; otherwise the user edits that file and line.
  bool replaceable = false;
};

struct HostKeyQuestion {
  std::string host;
  uint16_t port = 22;
  bool jump_host = false;  // the hop in front of the target
  std::string key_type;
  std::string fingerprint;  // "SHA256:..."
  // Set when the key changed: the one recorded. Unset for a host seen for the first time.
  std::optional<RecordedHostKey> recorded;
};

// trust: record the key (first use); once: go on without recording it (first use); cancel: refuse;
// replace: put the presented key in place of the recorded one (a changed key in the own file).
enum class HostKeyAnswer { trust, once, cancel, replace };

std::optional<HostKeyAnswer> parse_host_key_answer(std::string_view text);
// Whether `answer` may be given to `question`: a first use is trusted, trusted once or refused; a
// changed key is replaced (only where the program can) or refused.
bool answer_fits(const HostKeyQuestion& question, HostKeyAnswer answer);

// Asks and waits for the answer until `deadline` or until `cancel` is cancelled. An error when no
// answer came (its text the detail of "主机密钥校验失败: {}"); after a cancel the caller reports
// the cancel itself.
using HostKeyAsker =
    std::function<Result<HostKeyAnswer>(const HostKeyQuestion&, const Deadline& deadline, const CancelToken& cancel)>;

}  // namespace tarvel
