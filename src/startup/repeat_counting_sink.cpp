/*
 * Sits between the logger and another sink: records below warning pass straight on, while each
 * warning or error text is written once and kept in held_ with its level, first time and a copy
 * count. Every record, flush and the destructor first report and drop the texts whose period has
 * run out, so a text seen again after that is written anew.
 */
#include "startup/repeat_counting_sink.h"

#include <algorithm>

namespace tarvel {

RepeatCountingSink::~RepeatCountingSink() {
  std::lock_guard lock(mutex_);
  // Runs under the base sink's mutex, the one that guards held_ during logging; every held text is
  // summarised whatever its age.
  report_due({}, /*all=*/true);
  out_->flush();
}

void RepeatCountingSink::sink_it_(const spdlog::details::log_msg& msg) {
  report_due(msg.time, /*all=*/false);
  if (msg.level < spdlog::level::warn) {
    out_->log(msg);
    return;
  }
  std::string text(msg.payload.data(), msg.payload.size());
  if (auto it = held_.find(text); it != held_.end()) {
    ++it->second.copies;
    return;
  }
  // With 256 texts held, the one first seen earliest is reported now and dropped to make room.
  if (held_.size() >= kMaxHeld) {
    auto oldest = std::min_element(held_.begin(), held_.end(),
                                   [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    report(oldest->first, oldest->second);
    held_.erase(oldest);
  }
  held_.emplace(std::move(text), Held{msg.level, msg.time, 0});
  out_->log(msg);
}

void RepeatCountingSink::flush_() {
  report_due(spdlog::log_clock::now(), /*all=*/false);
  out_->flush();
}

void RepeatCountingSink::report_due(spdlog::log_clock::time_point now, bool all) {
  for (auto it = held_.begin(); it != held_.end();) {
    if (all || now - it->second.first >= period_) {
      report(it->first, it->second);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

void RepeatCountingSink::report(const std::string& text, const Held& held) {
  if (held.copies == 0) return;
  const std::string line = text + " (repeated " + std::to_string(held.copies) + " times)";
  spdlog::details::log_msg summary(spdlog::source_loc{}, spdlog::string_view_t{}, held.level, line);
  out_->log(summary);
}

}  // namespace tarvel
