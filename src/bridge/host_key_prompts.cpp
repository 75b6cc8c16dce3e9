/*
 * Puts host-key questions to the page and hands the page's answers back to the connect waiting on
 * them. ask() registers a Pending record under a fresh random id before emitting the prompt event.
 * It then polls that record's eventfd until answer() writes to it, the deadline passes or the
 * cancel token fires. Whatever ends the wait, ask() removes the record and emits the closed event.
 * answer() checks that the text parses and fits the question, stores it under the same mutex and
 * wakes the eventfd; the shared_ptr lets ask() read the answer after the map entry is gone.
 */
#include "bridge/host_key_prompts.h"

#include <sys/eventfd.h>

#include <cstdint>

#include "core/random_id.h"
#include "ssh/known_hosts_file.h"

namespace tarvel {
namespace {

// The event's payload; "recorded" is added only when a key is already on file for the host,
// telling where it is and whether it can be replaced.
nlohmann::json prompt_payload(const std::string& prompt_id, const std::string& conn_id, const HostKeyQuestion& q) {
  nlohmann::json payload{{"id", prompt_id},
                         {"connId", conn_id},
                         {"host", q.host},
                         {"port", q.port},
                         {"jumpHost", q.jump_host},
                         {"keyType", q.key_type},
                         {"fingerprint", q.fingerprint}};
  if (q.recorded)
    payload["recorded"] = {{"keyType", q.recorded->type},
                           {"fingerprint", q.recorded->fingerprint},
                           {"file", q.recorded->file.string()},
                           {"line", q.recorded->line},
                           {"replaceable", q.recorded->replaceable}};
  return payload;
}

}  // namespace

Result<HostKeyAnswer> HostKeyPrompts::ask(const std::string& conn_id, const HostKeyQuestion& question,
                                          const Deadline& deadline, const CancelToken& cancel) {
  auto pending = std::make_shared<Pending>();
  pending->question = question;
  // Nonblocking and close-on-exec; the fd is only polled for readability and never read, so its
  // counter's value does not matter.
  pending->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!pending->wake.valid()) return make_error("cannot wait for an answer about the host key");
  const std::string prompt_id = random_uuid_v4();
  {
    // Registered before the event goes out, so an answer the page sends at once already finds its
    // prompt.
    std::lock_guard lock(lock_);
    pending_.emplace(prompt_id, pending);
  }
  events_.emit(kHostKeyPromptEvent, prompt_payload(prompt_id, conn_id, question));

  const WaitOutcome waited = wait_for_fd(pending->wake.get(), POLLIN, deadline, &cancel);
  std::optional<HostKeyAnswer> answer;
  {
    std::lock_guard lock(lock_);
    // Erased before the answer is read, under the same lock: answer() can no longer set it, so
    // what is read here is final.
    pending_.erase(prompt_id);
    answer = pending->answer;  // an answer that came as the wait ended still counts
  }
  // The reason the page sees; "failed" covers any wait outcome other than cancelled or timed out.
  const char* reason = answer            ? "answered"
      : waited == WaitOutcome::Cancelled ? "cancelled"
      : waited == WaitOutcome::TimedOut  ? "timed-out"
                                         : "failed";
  events_.emit(kHostKeyPromptClosedEvent, {{"id", prompt_id}, {"connId", conn_id}, {"reason", reason}});
  if (answer) return *answer;
  const std::string about =
      "the host key of " + known_hosts_name(question.host, question.port) + " (" + question.fingerprint + ")";
  if (waited == WaitOutcome::Cancelled) return make_error(about + " was not confirmed: the connect was cancelled");
  if (waited == WaitOutcome::TimedOut) return make_error(about + " was not confirmed within the connect time limit");
  return make_error(about + " was not confirmed: waiting for the answer failed");
}

Status HostKeyPrompts::answer(const std::string& prompt_id, std::string_view text) {
  const auto answer = parse_host_key_answer(text);
  if (!answer) return make_error("未知的回答: " + std::string(text) + " (trust, once, cancel 或 replace)");
  std::lock_guard lock(lock_);
  const auto it = pending_.find(prompt_id);
  if (it == pending_.end()) return make_error("没有等待回答的主机密钥确认: " + prompt_id);
  Pending& p = *it->second;
  // When the answer does not fit, the error is chosen by the question's kind: no recorded key, a
  // recorded key this program cannot replace, or a replaceable changed key.
  if (!answer_fits(p.question, *answer)) {
    if (!p.question.recorded) return make_error("首次连接的主机密钥只能信任、仅本次信任或取消");
    if (!p.question.recorded->replaceable)
      return make_error("记录的密钥在 " + p.question.recorded->file.string() + " 第 " +
                        std::to_string(p.question.recorded->line) + " 行，本程序不能替换，只能取消");
    return make_error("已变更的主机密钥只能替换或取消");
  }
  // Checked after the fit test, so a second fitting answer is refused and the first one stands.
  if (p.answer) return make_error("这个主机密钥确认已经回答过了");
  p.answer = *answer;
  // Adding 1 to the eventfd's counter makes it readable, which ends ask()'s poll; the write's
  // result is not checked.
  const uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(p.wake.get(), &one, sizeof one);
  return ok_status();
}

}  // namespace tarvel
