#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "ssh/consumer_pace.h"
#include "core/deadline.h"

namespace tarvel {

// Output handed to a consumer (the page's terminal) and not yet acknowledged as taken in. The reader
// that produces it stops while more than the high watermark is outstanding and goes on once less
// than the low watermark is; the transport below it (the SSH channel's window) then slows the
// remote program instead of the consumer drowning.
//
// Right after input went to the producer (a key press: Ctrl+C during a flood, a typed character)
// the marks are lower for a moment: the reader then leaves the transport's window closed until the
// consumer has caught up, so the answer to the input is not queued behind more of the same flood.
//
// With pacing, the usual marks follow how fast the consumer takes output in: the high mark is what
// it takes in within a short span (between a floor and the usual high mark, which is the ceiling),
// so what is still to come after Ctrl+C is a moment's worth on a slow page and a fast one alike.
// Until the consumer's pace is known the usual marks apply.
//
// Until the consumer acknowledges for the first time the backlog is only counted: a consumer that
// never acknowledges (the headless driver, whose pipe holds its writer back by itself) is never
// waited for.
class OutputBacklog {
 public:
  struct Marks {
    uint64_t high;
    uint64_t low;
  };
  struct Pacing {
    std::chrono::milliseconds span;  // the high mark is what the consumer takes in within this
    uint64_t floor;                  // and never less than this
  };
  OutputBacklog(Marks usual, Marks after_input, std::chrono::milliseconds input_hold,
                std::optional<Pacing> pacing = std::nullopt);

  // The reader handed `units` more to the consumer.
  void add(uint64_t units);
  // The consumer took in `units`; more than is outstanding counts as everything. `busy`, when the
  // consumer tells it, is the time it worked on them: with pacing, its pace is then what it reports.
  void acknowledge(uint64_t units, std::optional<std::chrono::microseconds> busy = std::nullopt);
  // Input was sent to the producer: the lower marks apply for the input hold from now on.
  void input_sent();

  // Whether the reader must stop before it reads again.
  bool over_high_watermark() const;
  // Waits until the backlog is below the low watermark (true), or until `wake` is called or `until`
  // passes (false).
  bool wait_until_below_low(const Deadline& until);
  // Ends every wait at once (the reader is being stopped).
  void wake();

  uint64_t outstanding() const;
  // The marks that apply now, outside an input hold.
  Marks usual_marks() const;

 private:
  using Clock = std::chrono::steady_clock;
  // During an input hold the lower of the marks after input and the usual ones apply.
  Marks marks_locked(Clock::time_point now) const {
    if (now >= input_hold_until_) return paced_;
    return {std::min(after_input_.high, paced_.high), std::min(after_input_.low, paced_.low)};
  }
  bool below_low_locked(Clock::time_point now) const {
    return !acknowledging_ || sent_ - acknowledged_ < marks_locked(now).low;
  }

  const Marks usual_;
  const Marks after_input_;
  const std::chrono::milliseconds input_hold_;
  const std::optional<Pacing> pacing_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  uint64_t sent_ = 0;
  uint64_t acknowledged_ = 0;
  bool acknowledging_ = false;
  Clock::time_point input_hold_until_{};
  uint64_t wakes_ = 0;
  ConsumerPace pace_;
  Marks paced_;  // the usual marks as the consumer's pace sets them
};

}  // namespace tarvel
