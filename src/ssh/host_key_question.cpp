/*
 * Maps an answer's text to a HostKeyAnswer, with nothing for any other text, and checks an answer
 * against its question: cancel fits any question, trust and once fit only a first use, and replace
 * fits only a replaceable recorded key.
 */
#include "ssh/host_key_question.h"

namespace tarvel {

std::optional<HostKeyAnswer> parse_host_key_answer(std::string_view text) {
  if (text == "trust") return HostKeyAnswer::trust;
  if (text == "once") return HostKeyAnswer::once;
  if (text == "cancel") return HostKeyAnswer::cancel;
  if (text == "replace") return HostKeyAnswer::replace;
  return std::nullopt;
}

bool answer_fits(const HostKeyQuestion& question, HostKeyAnswer answer) {
  if (answer == HostKeyAnswer::cancel) return true;
  if (!question.recorded) return answer == HostKeyAnswer::trust || answer == HostKeyAnswer::once;
  return answer == HostKeyAnswer::replace && question.recorded->replaceable;
}

}  // namespace tarvel
