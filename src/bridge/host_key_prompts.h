#pragma once
// Host-key questions put to the page: each one an event, "host-key-prompt", that the page answers
// with `answer_host_key`. The connect that asks waits on its own worker, holding no lock, until the
// answer, its time limit or its cancel; "host-key-prompt-closed" then tells the page the question
// is over, so its dialog closes whatever ended it.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/event_sink.h"
#include "core/unique_fd.h"
#include "ssh/host_key_question.h"

namespace tarvel {

inline constexpr const char* kHostKeyPromptEvent = "host-key-prompt";
inline constexpr const char* kHostKeyPromptClosedEvent = "host-key-prompt-closed";

class HostKeyPrompts {
 public:
  explicit HostKeyPrompts(EventSink& events) : events_(events) {}

  // Puts `question` to the page for the connection `conn_id` and waits for its answer.
  Result<HostKeyAnswer> ask(const std::string& conn_id, const HostKeyQuestion& question, const Deadline& deadline,
                            const CancelToken& cancel);
  // The page's answer to prompt `prompt_id`: "trust", "once", "cancel" or "replace", as fits the
  // question. An error when no such question waits or the answer does not fit it.
  Status answer(const std::string& prompt_id, std::string_view answer);

 private:
  struct Pending {
    HostKeyQuestion question;
    std::optional<HostKeyAnswer> answer;  // guarded by lock_
    UniqueFd wake;                        // eventfd, written once an answer is in
  };
  EventSink& events_;
  std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<Pending>> pending_;
};

}  // namespace tarvel
