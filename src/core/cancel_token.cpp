#include "core/cancel_token.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace tarvel {

CancelToken::CancelToken(std::shared_ptr<const CancelToken> parent)
    : parent_(std::move(parent)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void CancelToken::cancel() const {
  if (cancelled_.exchange(true)) return;
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

bool CancelToken::cancelled() const {
  for (const CancelToken* t = this; t; t = t->parent_.get())
    if (t->cancelled_.load(std::memory_order_acquire)) return true;
  return false;
}

int CancelToken::watch(pollfd* fds, int at) const {
  int n = 0;
  for (const CancelToken* t = this; t && n < kMaxDepth; t = t->parent_.get(), ++n)
    fds[at + n] = pollfd{t->wake_.get(), POLLIN, 0};
  return n;
}

WaitOutcome wait_for_fd(int fd, short events, const Deadline& deadline, const CancelToken* cancel) {
  pollfd fds[1 + CancelToken::kMaxDepth];
  fds[0] = pollfd{fd, events, 0};
  const int n = 1 + (cancel ? cancel->watch(fds, 1) : 0);
  for (;;) {
    if (is_cancelled(cancel)) return WaitOutcome::Cancelled;
    const int ready = ::poll(fds, static_cast<nfds_t>(n), poll_timeout_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return WaitOutcome::Failed;
    if (is_cancelled(cancel)) return WaitOutcome::Cancelled;
    if (ready == 0) return WaitOutcome::TimedOut;
    if (fds[0].revents) return WaitOutcome::Ready;
  }
}

}  // namespace tarvel
