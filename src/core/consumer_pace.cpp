#include "core/consumer_pace.h"

namespace tarvel {

void ConsumerPace::note(Clock::time_point now, uint64_t outstanding, uint64_t taken) {
  if (busy_) {
    busy_time_ += now - busy_since_;
    taken_while_busy_ += taken;
  }
  busy_ = outstanding >= busy_floor_;
  busy_since_ = now;
  if (busy_time_ < sample_span_) return;
  const double sample = static_cast<double>(taken_while_busy_) / std::chrono::duration<double>(busy_time_).count();
  pace_ = pace_ == 0 ? sample : (pace_ + sample) / 2;
  busy_time_ = {};
  taken_while_busy_ = 0;
}

}  // namespace tarvel
