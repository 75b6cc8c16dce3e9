#include "ssh/session_handle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>

#include "ssh/libssh2_runtime.h"

namespace tarvel {

// Each sleeping thread has its own eventfd, so one wake-up is never consumed by another sleeper.
struct SessionHandle::Waiter {
  int fd;
};

namespace {
constexpr int kMaxSleepMs = 200;

int thread_wake_fd() {
  thread_local UniqueFd fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  return fd.get();
}
}  // namespace

Result<std::shared_ptr<SessionHandle>> SessionHandle::create(UniqueFd socket, CancelTokenPtr cancel) {
  ensure_libssh2_initialised();
  auto h = std::make_shared<SessionHandle>(Key{});
  h->socket_ = std::move(socket);
  h->cancel_ = std::move(cancel);
  h->session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, h.get());
  if (!h->session_) return make_error("[Session(-1)] Unable to allocate the session");
  libssh2_session_set_blocking(h->session_, 0);
  libssh2_session_callback_set2(h->session_, LIBSSH2_CALLBACK_RECV,
                                reinterpret_cast<libssh2_cb_generic*>(&SessionHandle::counting_recv));
  return h;
}

SessionHandle::~SessionHandle() {
  if (session_) {
    // The last holder is gone: free without an SSH disconnect message. Freeing may still close
    // channels, so bound it for a server that no longer answers. A cancelled connection is closed
    // at once: its server may have stopped reading, and freeing would wait on a full socket.
    if (cancel_->cancelled()) ::shutdown(socket_.get(), SHUT_RDWR);
    libssh2_session_set_blocking(session_, 1);
    libssh2_session_set_timeout(session_, 2000);
    libssh2_session_free(session_);
  }
}

ssize_t SessionHandle::counting_recv(libssh2_socket_t fd, void* buf, size_t len, int flags, void** abstract) {
  constexpr size_t kHandshakeCapture = 64 * 1024;
  ssize_t n = ::recv(fd, buf, len, flags);
  if (n < 0) return -errno;
  auto* self = static_cast<SessionHandle*>(*abstract);
  if (n == 0) self->server_closed_ = true;
  self->bytes_received_ += static_cast<uint64_t>(n);
  if (self->capturing_handshake_ && self->handshake_received_.size() < kHandshakeCapture)
    self->handshake_received_.append(
        static_cast<const char*>(buf),
        std::min(static_cast<size_t>(n), kHandshakeCapture - self->handshake_received_.size()));
  return n;
}

void SessionHandle::handshake_done() {
  std::lock_guard lock(session_lock_);
  capturing_handshake_ = false;
  std::string().swap(handshake_received_);
}

void SessionHandle::answer_prompts(const char*, int, const char*, int, int num_prompts,
                                   const LIBSSH2_USERAUTH_KBDINT_PROMPT*, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                                   void** abstract) {
  const std::string* answer = static_cast<SessionHandle*>(*abstract)->prompt_answer_;
  for (int i = 0; i < num_prompts; ++i) {
    // libssh2 frees each answer with free(); strndup hands it memory of that kind.
    responses[i].text = answer ? ::strndup(answer->data(), answer->size()) : nullptr;
    responses[i].length = answer && responses[i].text ? static_cast<unsigned int>(answer->size()) : 0;
  }
}

SshOutcome<int> SessionHandle::authenticate_by_prompts(const std::string& username, const std::string& answer,
                                                       Deadline deadline) {
  set_prompt_answer(&answer);
  auto out = run(
      [&] {
        return libssh2_userauth_keyboard_interactive_ex(session_, username.data(),
                                                        static_cast<unsigned int>(username.size()), &answer_prompts);
      },
      deadline);
  set_prompt_answer(nullptr);
  return out;
}

void SessionHandle::note_call(bool progressed) {
  // waiters_lock_ is held by the caller.
  if (!progressed) return;
  ++generation_;
  const uint64_t one = 1;
  for (Waiter* w : waiters_) [[maybe_unused]] auto n = ::write(w->fd, &one, sizeof one);
}

void SessionHandle::await_server_close(LIBSSH2_CHANNEL* channel, Deadline deadline) {
  // libssh2 waits for a close only once the EOF is in; a close implies the EOF.
  if (run([&] { return libssh2_channel_wait_eof(channel); }, deadline).ok())
    run([&] { return libssh2_channel_wait_closed(channel); }, deadline);
}

void SessionHandle::free_channel(LIBSSH2_CHANNEL* channel) {
  const Deadline deadline = deadline_after(std::chrono::seconds(3));
  if (run([&] { return libssh2_channel_close(channel); }, deadline).ok()) await_server_close(channel, deadline);
  run([&] { return libssh2_channel_free(channel); }, deadline);
}

void SessionHandle::wake_all() {
  std::lock_guard wl(waiters_lock_);
  note_call(true);
}

std::optional<SshError> SessionHandle::take_open_turn(OpenKind kind, const Deadline& deadline, bool to_close) {
  const auto k = static_cast<size_t>(kind);
  std::unique_lock lock(open_lock_);
  // Closes go first: a server limits the channels open at once (OpenSSH: ten sessions), and opens
  // that kept taking the turn would hold finished channels open past it.
  if (to_close) ++closes_waiting_;
  const auto busy = [&] { return opening_[k] || (kind == OpenKind::Channel && !to_close && closes_waiting_ > 0); };
  while (busy()) {
    // The turn passes within one round trip; cancel tokens are checked at this interval meanwhile.
    if (cancelled() || expired(deadline)) break;
    open_turn_free_.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (to_close) --closes_waiting_;
  if (cancelled()) return SshError::cancelled();
  if (busy()) return SshError::timed_out();
  if (open_left_behind_[k] && !to_close) return SshError::open_left_behind(kind);
  opening_[k] = true;
  return std::nullopt;
}

void SessionHandle::give_open_turn(OpenKind kind, bool abandoned_half_way) {
  const auto k = static_cast<size_t>(kind);
  std::lock_guard lock(open_lock_);
  opening_[k] = false;
  if (abandoned_half_way) open_left_behind_[k] = true;
  open_turn_free_.notify_all();
}

void SessionHandle::sleep(const Turn& turn, std::span<pollfd> extra, int cap_ms, const CancelToken* cancel) {
  wait(turn.directions, turn.seen, {}, cancel, extra, cap_ms);
}

void SessionHandle::wait(int directions, uint64_t seen_generation, Deadline deadline, const CancelToken* cancel,
                         std::span<pollfd> extra, int cap_ms) {
  Waiter self{thread_wake_fd()};
  {
    std::lock_guard wl(waiters_lock_);
    if (generation_ != seen_generation) return;
    waiters_.push_back(&self);
  }
  if (!stop_requested(cancel)) {
    short events = 0;
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) events |= POLLOUT;
    if (events == 0) events = POLLIN;
    constexpr int kOwn = 2 + 2 * CancelToken::kMaxDepth;
    pollfd own[kOwn] = {{socket_.get(), events, 0}, {self.fd, POLLIN, 0}};
    int count = 2 + cancel_->watch(own, 2);
    if (cancel) count += cancel->watch(own, count);
    std::vector<pollfd> all;
    pollfd* fds = own;
    if (!extra.empty()) {
      all.assign(own, own + count);
      all.insert(all.end(), extra.begin(), extra.end());
      fds = all.data();
    }
    const int total = count + static_cast<int>(extra.size());
    // Bounded even without a deadline: libssh2 can hold a packet another thread read, or a packet
    // half-processed, without the socket ever becoming ready again; a retry then finds it.
    const int cap = cap_ms >= 0 ? std::min(cap_ms, kMaxSleepMs) : kMaxSleepMs;
    int n;
    do {
      n = ::poll(fds, static_cast<nfds_t>(total), poll_timeout_ms(deadline, cap));
    } while (n < 0 && errno == EINTR);
    for (size_t i = 0; i < extra.size(); ++i) extra[i].revents = n > 0 ? fds[count + i].revents : 0;
  }
  std::lock_guard wl(waiters_lock_);
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
  uint64_t drained;
  while (::read(self.fd, &drained, sizeof drained) > 0) {}
}

}  // namespace tarvel
