#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/deadline.h"

namespace tarvel {

// Output handed to a consumer (the page's terminal) and not yet acknowledged as taken in. The reader
// that produces it stops while more than the high watermark is outstanding and goes on once less
// than the low watermark is; the transport below it (the SSH channel's window) then slows the
// remote program instead of the consumer drowning.
//
// Until the consumer acknowledges for the first time the backlog is only counted: a consumer that
// never acknowledges (the headless driver, whose pipe holds its writer back by itself) is never
// waited for.
class OutputBacklog {
 public:
  OutputBacklog(uint64_t high_watermark, uint64_t low_watermark);

  // The reader handed `units` more to the consumer.
  void add(uint64_t units);
  // The consumer took in `units`; more than is outstanding counts as everything.
  void acknowledge(uint64_t units);

  // Whether the reader must stop before it reads again.
  bool over_high_watermark() const;
  // Waits until the backlog is below the low watermark (true), or until `wake` is called or `until`
  // passes (false).
  bool wait_until_below_low(const Deadline& until);
  // Ends every wait at once (the reader is being stopped).
  void wake();

  uint64_t outstanding() const;

 private:
  bool below_low_locked() const { return !acknowledging_ || sent_ - acknowledged_ < low_; }

  const uint64_t high_;
  const uint64_t low_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  uint64_t sent_ = 0;
  uint64_t acknowledged_ = 0;
  bool acknowledging_ = false;
  uint64_t wakes_ = 0;
};

}  // namespace tarvel
