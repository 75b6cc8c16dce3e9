/*
 * Tracks how fast the consumer takes units while busy. Busy time and units taken add up until a
 * sample span's worth is reached. Each new sample is then averaged into the pace. Once the
 * consumer reports for itself, note stops counting.
 */
#include "ssh/consumer_pace.h"

namespace tarvel {

void ConsumerPace::note(Clock::time_point now, uint64_t outstanding, uint64_t taken) {
  if (reporting_) return;
  if (busy_) {
    busy_time_ += now - busy_since_;
    taken_while_busy_ += taken;
  }
  busy_ = outstanding >= busy_floor_;
  busy_since_ = now;
  sample_if_due();
}

void ConsumerPace::reported(uint64_t taken, Clock::duration busy) {
  if (!reporting_) {
    reporting_ = true;
    busy_time_ = {};
    taken_while_busy_ = 0;
  }
  busy_time_ += busy;
  taken_while_busy_ += taken;
  sample_if_due();
}

void ConsumerPace::sample_if_due() {
  if (busy_time_ < sample_span_ || busy_time_ <= Clock::duration::zero()) return;
  const double sample = static_cast<double>(taken_while_busy_) / std::chrono::duration<double>(busy_time_).count();
  // Each sample halves the weight of the old pace: a pace of 1000 and a sample of 3000 give 2000.
  pace_ = pace_ == 0 ? sample : (pace_ + sample) / 2;
  busy_time_ = {};
  taken_while_busy_ = 0;
}

}  // namespace tarvel
