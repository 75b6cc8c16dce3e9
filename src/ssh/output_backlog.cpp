#include "ssh/output_backlog.h"

#include <algorithm>

namespace tarvel {
namespace {
OutputBacklog::Marks ordered(OutputBacklog::Marks m) { return {m.high, std::min(m.low, m.high)}; }
}  // namespace

OutputBacklog::OutputBacklog(Marks usual, Marks after_input, std::chrono::milliseconds input_hold,
                             std::optional<Pacing> pacing)
    : usual_(ordered(usual)),
      after_input_(ordered(after_input)),
      input_hold_(input_hold),
      pacing_(pacing),
      // The consumer counts as busy while it holds at least half the smallest backlog it may be given.
      pace_(pacing ? pacing->floor / 2 : 0),
      paced_(usual_) {}

void OutputBacklog::add(uint64_t units) {
  std::lock_guard lock(lock_);
  sent_ += units;
  if (pacing_) pace_.note(Clock::now(), sent_ - acknowledged_, 0);
}

void OutputBacklog::acknowledge(uint64_t units, std::optional<std::chrono::microseconds> busy) {
  {
    std::lock_guard lock(lock_);
    acknowledging_ = true;
    const uint64_t taken = std::min(units, sent_ - acknowledged_);
    acknowledged_ += taken;
    if (pacing_) {
      if (busy)
        pace_.reported(taken, *busy);
      else
        pace_.note(Clock::now(), sent_ - acknowledged_, taken);
      if (pace_.units_per_second() > 0) {
        const auto wanted =
            static_cast<uint64_t>(pace_.units_per_second() * std::chrono::duration<double>(pacing_->span).count());
        const uint64_t high = std::clamp(wanted, std::min(pacing_->floor, usual_.high), usual_.high);
        // The low mark keeps the usual marks' proportion to the high one.
        paced_ = {high, usual_.high ? static_cast<uint64_t>(static_cast<double>(high) * usual_.low / usual_.high) : 0};
      }
    }
  }
  changed_.notify_all();
}

void OutputBacklog::input_sent() {
  std::lock_guard lock(lock_);
  input_hold_until_ = Clock::now() + input_hold_;
}

bool OutputBacklog::over_high_watermark() const {
  std::lock_guard lock(lock_);
  return acknowledging_ && sent_ - acknowledged_ > marks_locked(Clock::now()).high;
}

bool OutputBacklog::wait_until_below_low(const Deadline& until) {
  std::unique_lock lock(lock_);
  const uint64_t wakes = wakes_;
  for (;;) {
    const auto now = Clock::now();
    if (wakes_ != wakes || below_low_locked(now)) break;
    if (until && now >= *until) break;
    // The end of an input hold raises the marks, so a wait ends then to look again.
    Deadline next = until;
    if (now < input_hold_until_ && (!next || input_hold_until_ < *next)) next = input_hold_until_;
    if (next)
      changed_.wait_until(lock, *next);
    else
      changed_.wait(lock);
  }
  return below_low_locked(Clock::now());
}

void OutputBacklog::wake() {
  {
    std::lock_guard lock(lock_);
    ++wakes_;
  }
  changed_.notify_all();
}

OutputBacklog::Marks OutputBacklog::usual_marks() const {
  std::lock_guard lock(lock_);
  return paced_;
}

uint64_t OutputBacklog::outstanding() const {
  std::lock_guard lock(lock_);
  return sent_ - acknowledged_;
}

}  // namespace tarvel
