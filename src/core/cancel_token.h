#pragma once
#include <poll.h>

#include <atomic>
#include <memory>

#include "core/deadline.h"
#include "core/unique_fd.h"

namespace tarvel {

// A request to stop, shared by everything that works for one owner (a connection, a transfer, a
// relay). Once cancelled it stays cancelled. A token may have a parent: it then counts as cancelled
// as soon as the parent is, so a transfer can be stopped on its own or with its whole connection.
//
// Waits honour a token by polling its descriptors (this token's and each ancestor's) beside their
// own: each becomes readable for good at the moment its token is cancelled.
class CancelToken {
 public:
  explicit CancelToken(std::shared_ptr<const CancelToken> parent = nullptr);
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Thread-safe and idempotent; wakes every wait that watches this token or a descendant.
  void cancel() const;
  bool cancelled() const;
  const std::shared_ptr<const CancelToken>& parent() const { return parent_; }

  // The most descriptors `watch` adds: a token, its connection and two more levels.
  static constexpr int kMaxDepth = 4;
  // Adds one POLLIN entry per level (up to kMaxDepth) to `fds` from index `at`; returns how many.
  int watch(pollfd* fds, int at) const;

 private:
  std::shared_ptr<const CancelToken> parent_;
  mutable std::atomic<bool> cancelled_{false};
  UniqueFd wake_;  // eventfd; written once on cancel and never read, so it stays readable
};

using CancelTokenPtr = std::shared_ptr<const CancelToken>;

inline CancelTokenPtr make_cancel_token(CancelTokenPtr parent = nullptr) {
  return std::make_shared<const CancelToken>(std::move(parent));
}

// Whether `token` (which may be null) has been cancelled.
inline bool is_cancelled(const CancelToken* token) { return token && token->cancelled(); }

enum class WaitOutcome { Ready, Cancelled, TimedOut, Failed };

// Waits until `fd` is ready for `events`, the deadline passes or `cancel` (may be null) is
// cancelled, whichever is first. EINTR is retried.
WaitOutcome wait_for_fd(int fd, short events, const Deadline& deadline, const CancelToken* cancel);

}  // namespace tarvel
