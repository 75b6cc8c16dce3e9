#include "core/output_backlog.h"

#include <algorithm>

namespace tarvel {

OutputBacklog::OutputBacklog(uint64_t high_watermark, uint64_t low_watermark)
    : high_(high_watermark), low_(std::min(low_watermark, high_watermark)) {}

void OutputBacklog::add(uint64_t units) {
  std::lock_guard lock(lock_);
  sent_ += units;
}

void OutputBacklog::acknowledge(uint64_t units) {
  {
    std::lock_guard lock(lock_);
    acknowledging_ = true;
    acknowledged_ += std::min(units, sent_ - acknowledged_);
  }
  changed_.notify_all();
}

bool OutputBacklog::over_high_watermark() const {
  std::lock_guard lock(lock_);
  return acknowledging_ && sent_ - acknowledged_ > high_;
}

bool OutputBacklog::wait_until_below_low(const Deadline& until) {
  std::unique_lock lock(lock_);
  const uint64_t wakes = wakes_;
  auto done = [&] { return wakes_ != wakes || below_low_locked(); };
  if (until) changed_.wait_until(lock, *until, done);
  else changed_.wait(lock, done);
  return below_low_locked();
}

void OutputBacklog::wake() {
  {
    std::lock_guard lock(lock_);
    ++wakes_;
  }
  changed_.notify_all();
}

uint64_t OutputBacklog::outstanding() const {
  std::lock_guard lock(lock_);
  return sent_ - acknowledged_;
}

}  // namespace tarvel
