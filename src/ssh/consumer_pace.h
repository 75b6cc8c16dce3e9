#pragma once
#include <chrono>
#include <cstdint>

namespace tarvel {

// How fast a consumer (the page's terminal) takes in what it is handed, measured from its
// acknowledgements while it has plenty to work on: what it took in over the time it had at least
// `busy_floor` units outstanding. Idle stretches and a trickle (typing, a prompt) do not count, so
// the pace is that of the consumer at full speed, whatever it is doing besides (drawing, other tabs,
// a loaded machine). Each sample spans at least `sample_span` of such busy time; the pace follows
// the samples with a short memory.
class ConsumerPace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConsumerPace(uint64_t busy_floor, std::chrono::milliseconds sample_span = std::chrono::milliseconds(200))
      : busy_floor_(busy_floor), sample_span_(sample_span) {}

  // `outstanding` units are in the consumer's hands at `now` (after an addition or an acknowledgement);
  // `taken` of them were acknowledged right now.
  void note(Clock::time_point now, uint64_t outstanding, uint64_t taken);
  // The consumer's own account: it took `taken` units in while it worked for `busy` (the page counts
  // the time its terminal had output to parse). From the first report on only reports count: seen
  // from here, the round trip of output and acknowledgement would count as the consumer's time, and
  // the pace would be held down by the backlog it sets.
  void reported(uint64_t taken, Clock::duration busy);

  // Units per second; 0 until the first sample.
  double units_per_second() const { return pace_; }

 private:
  const uint64_t busy_floor_;
  const std::chrono::milliseconds sample_span_;
  bool busy_ = false;
  Clock::time_point busy_since_{};
  Clock::duration busy_time_{};
  uint64_t taken_while_busy_ = 0;
  double pace_ = 0;
  bool reporting_ = false;

  void sample_if_due();
};

}  // namespace tarvel
