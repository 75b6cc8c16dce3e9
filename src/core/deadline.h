#pragma once
#include <chrono>
#include <optional>

namespace tarvel {

// A point in time after which a wait gives up; empty means wait without end.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

inline Deadline deadline_after(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// Milliseconds left for poll(2): -1 without a deadline, 0 once it has passed.
inline int poll_timeout_ms(const Deadline& d, int cap_ms = -1) {
  if (!d) return cap_ms;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - std::chrono::steady_clock::now()).count();
  if (left < 0) left = 0;
  if (cap_ms >= 0 && left > cap_ms) left = cap_ms;
  return static_cast<int>(left);
}

inline bool expired(const Deadline& d) { return d && std::chrono::steady_clock::now() >= *d; }

}  // namespace tarvel
