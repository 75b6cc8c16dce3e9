#pragma once
#include <libssh2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/cancel_token.h"
#include "core/deadline.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "ssh/ssh_error.h"

namespace tarvel {

// The outcome of one libssh2 operation run to completion: its value, or the error captured under
// the session lock right where it happened.
template <class R>
struct SshOutcome {
  R value{};
  std::optional<SshError> error;
  bool timed_out = false;  // the deadline passed before the call completed
  bool cancelled = false;  // a cancel token stopped the wait before the call completed
  bool ok() const { return !error; }
};

// How long the server has to answer an open or a forward request (libssh2's own default is 60 s).
// A server that never answers (tinysshd ignores tcpip-forward) holds the caller no longer.
inline constexpr std::chrono::seconds kOpenAnswerLimit{20};

// Shared handle on one libssh2 session and the TCP socket it runs over.
//
// The session belongs to one connection and carries that connection's cancel token: once it is
// cancelled (disconnect, replacement, loss), every wait on this session returns at once.
//
// The session is non-blocking inside; `run` gives callers a blocking call without ever waiting while
// holding the session lock: it tries the call under the lock, and on EAGAIN releases the lock and
// sleeps on the socket until it is ready or until another thread's call on this session made progress
// (which may have read the very packet this caller waits for into libssh2's buffers).
class SessionHandle {
 public:
  // Takes the connected socket. Fails only when libssh2 cannot make a session object. `cancel` is
  // the owning connection's token (never null).
  static Result<std::shared_ptr<SessionHandle>> create(UniqueFd socket, CancelTokenPtr cancel);
  // Only `create` can make the key, so every handle is made by it.
  class Key {
    friend class SessionHandle;
    Key() = default;
  };
  explicit SessionHandle(Key) {}
  ~SessionHandle();
  SessionHandle(const SessionHandle&) = delete;
  SessionHandle& operator=(const SessionHandle&) = delete;

  LIBSSH2_SESSION* raw() const { return session_; }
  // The password that keyboard-interactive prompts are answered with, while authenticating.
  void set_prompt_answer(const std::string* answer) { prompt_answer_ = answer; }
  int socket_fd() const { return socket_.get(); }
  // What the server sent until `handshake_done` (its version line and key-exchange offer travel in
  // the clear; at most 64 KiB kept), for telling why a handshake failed; and whether it has closed
  // the connection.
  std::string_view handshake_received() const { return handshake_received_; }
  bool server_closed() const { return server_closed_; }
  void handshake_done();
  const CancelTokenPtr& cancel_token() const { return cancel_; }
  bool cancelled() const { return cancel_->cancelled(); }

  // Keyboard-interactive authentication, every prompt answered with `answer`.
  SshOutcome<int> authenticate_by_prompts(const std::string& username, const std::string& answer, Deadline deadline);

  // Runs `fn` (one libssh2 call) until it no longer answers EAGAIN. Gives up with a timeout error at
  // `deadline`, and with a "cancelled" error once the session's token or `cancel` (a token of the
  // caller's own, such as a relay's or a transfer's; may be null) is cancelled.
  template <class Fn>
  auto run(Fn&& fn, Deadline deadline = {}, const CancelToken* cancel = nullptr)
      -> SshOutcome<std::invoke_result_t<Fn&>>;

  // The one way to open a channel on this session: a session channel, direct-tcpip, the SFTP
  // subsystem or (OpenKind::Listen) a tcpip-forward listener. libssh2 keeps the state of an
  // unfinished open per session and kind (a second open would complete the first one's request), so
  // opens of one kind run one at a time from the first call to the last retry. The session lock is
  // still taken per call, so reads and writes of open channels go on meanwhile. The server has
  // kOpenAnswerLimit to answer. An open given up half-way (the caller's deadline, cancel) leaves that
  // state behind: every later open of its kind on the session then fails, saying to reconnect,
  // instead of finishing someone else's request; opens of the other kind go on.
  template <class Fn>
  auto open_channel(Fn&& fn, Deadline deadline = {}, OpenKind kind = OpenKind::Channel)
      -> SshOutcome<std::invoke_result_t<Fn&>>;

  // Runs `fn`, which ends a channel whose server side runs a program (the SFTP service), while no open
  // is under way. Dropbear, handling that program's exit, also closes any session channel still
  // waiting for its command: an open at that moment gets a channel that never answers its request,
  // or the server ends the whole connection on a failed assertion. Waits for a running open a few
  // seconds at most, then goes ahead.
  template <class Fn>
  void outside_opens(Fn&& fn);

  // Waits until the server has sent EOF and close on `channel`, until `deadline`. libssh2's own close
  // stops waiting at the first packet of any kind, and a channel freed before the server's close lets
  // a server (Dropbear) confuse the next channel it opens with this one.
  void await_server_close(LIBSSH2_CHANNEL* channel, Deadline deadline);

  // Sends EOF and close, awaits the server's close and frees a channel of this session. A server that
  // no longer answers holds the caller at most a few seconds, and what is left is freed with the
  // session.
  void free_channel(LIBSSH2_CHANNEL* channel);

  // Wakes every thread sleeping in `run` so it re-checks its call and its cancel flag.
  void wake_all();

  // For a loop that serves many channels of this session at once (the relays): `fn` makes any
  // number of non-blocking libssh2 calls under the session lock and answers whether anything moved.
  struct Turn {
    int directions = 0;  // what libssh2 last waited for on the socket
    uint64_t seen = 0;   // the progress generation when the lock was let go
    bool progressed = false;
  };
  template <class Fn>
  Turn locked(Fn&& fn);
  // Sleeps as `run` does between attempts (socket ready, another thread's progress, a cancel token,
  // at most `cap_ms`), and also until one of `extra` is ready; their revents are filled in.
  void sleep(const Turn& turn, std::span<pollfd> extra, int cap_ms, const CancelToken* cancel);

 private:
  struct Waiter;

  // Waits until the socket is ready for `directions`, progress happened after `seen_generation`,
  // the deadline passes or the session's token or `cancel` is cancelled.
  void wait(int directions, uint64_t seen_generation, Deadline deadline, const CancelToken* cancel,
            std::span<pollfd> extra = {}, int cap_ms = -1);
  bool stop_requested(const CancelToken* cancel) const { return cancel_->cancelled() || is_cancelled(cancel); }
  // Takes the turn to open a channel; the error instead when the session is cancelled, the deadline
  // passes first or an earlier open was left behind.
  // `to_close`: the turn is taken to end a channel, which an open left behind does not prevent.
  std::optional<SshError> take_open_turn(OpenKind kind, const Deadline& deadline, bool to_close = false);
  void give_open_turn(OpenKind kind, bool abandoned_half_way);
  void note_call(bool progressed);
  static void answer_prompts(const char*, int, const char*, int, int num_prompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                             LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract);
  static ssize_t counting_recv(libssh2_socket_t fd, void* buf, size_t len, int flags, void** abstract);

  UniqueFd socket_;
  CancelTokenPtr cancel_;
  LIBSSH2_SESSION* session_ = nullptr;
  std::mutex session_lock_;

  std::mutex waiters_lock_;
  uint64_t generation_ = 0;  // guarded by waiters_lock_
  std::vector<Waiter*> waiters_;
  uint64_t bytes_received_ = 0;
  bool capturing_handshake_ = true;  // written before the session is shared
  std::string handshake_received_;
  std::atomic<bool> server_closed_{false};
  const std::string* prompt_answer_ = nullptr;  // guarded by session_lock_ (written from inside libssh2 calls)

  std::mutex open_lock_;
  std::condition_variable open_turn_free_;
  // Indexed by OpenKind, guarded by open_lock_: an open of that kind is under way; one was given up
  // half-way.
  bool opening_[2] = {false, false};
  bool open_left_behind_[2] = {false, false};
  int closes_waiting_ = 0;  // guarded by open_lock_
};

template <class Fn>
auto SessionHandle::run(Fn&& fn, Deadline deadline, const CancelToken* cancel)
    -> SshOutcome<std::invoke_result_t<Fn&>> {
  using R = std::invoke_result_t<Fn&>;
  SshOutcome<R> out;
  for (;;) {
    int directions = 0;
    uint64_t seen = 0;
    bool again = false;
    bool received = false;
    {
      std::lock_guard lock(session_lock_);
      const uint64_t received_before = bytes_received_;
      out.value = fn();
      if constexpr (std::is_pointer_v<R>) {
        if (out.value == nullptr) {
          if (libssh2_session_last_errno(session_) == LIBSSH2_ERROR_EAGAIN)
            again = true;
          else
            out.error = SshError::last_of(session_);
        }
      } else {
        if (out.value == LIBSSH2_ERROR_EAGAIN)
          again = true;
        else if (out.value < 0)
          out.error = SshError::last_of(session_);
      }
      received = bytes_received_ != received_before;
      const bool progressed = !again || received;
      if (again) directions = libssh2_session_block_directions(session_);
      std::lock_guard wl(waiters_lock_);
      if (progressed) note_call(true);
      seen = generation_;
    }
    if (!again) return out;
    // A stop comes first, also while the server trickles bytes in: a slow link would otherwise hold
    // the call until it completes.
    if (stop_requested(cancel)) {
      out.error = SshError::cancelled();
      out.cancelled = true;
      return out;
    }
    // Bytes this call read may sit in libssh2's buffers unprocessed: drain before sleeping, since
    // the socket may stay silent until we answer them.
    if (received) continue;
    if (expired(deadline)) {
      out.error = SshError::timed_out();
      out.timed_out = true;
      return out;
    }
    wait(directions, seen, deadline, cancel);
  }
}

template <class Fn>
SessionHandle::Turn SessionHandle::locked(Fn&& fn) {
  Turn turn;
  std::lock_guard lock(session_lock_);
  const uint64_t received_before = bytes_received_;
  const bool moved = fn();
  turn.progressed = moved || bytes_received_ != received_before;
  turn.directions = libssh2_session_block_directions(session_);
  std::lock_guard wl(waiters_lock_);
  if (turn.progressed) note_call(true);
  turn.seen = generation_;
  return turn;
}

template <class Fn>
auto SessionHandle::open_channel(Fn&& fn, Deadline deadline, OpenKind kind) -> SshOutcome<std::invoke_result_t<Fn&>> {
  SshOutcome<std::invoke_result_t<Fn&>> out;
  if (auto refused = take_open_turn(kind, deadline)) {
    out.cancelled = cancelled();
    out.timed_out = !out.cancelled && refused->code == LIBSSH2_ERROR_TIMEOUT;
    out.error = std::move(refused);
    return out;
  }
  // libssh2 gives up on an unanswered open by itself once its read timeout passes, and then keeps no
  // state of it: the limit is set for the open's calls only (SFTP sets its own for its requests).
  const auto started = std::chrono::steady_clock::now();
  out = run(
      [&] {
        const long before = libssh2_session_get_read_timeout(session_);
        libssh2_session_set_read_timeout(session_, static_cast<long>(kOpenAnswerLimit.count()));
        auto result = fn();
        libssh2_session_set_read_timeout(session_, before);
        return result;
      },
      deadline);
  const bool unanswered = out.error && !out.timed_out && !out.cancelled &&
      std::chrono::steady_clock::now() - started >= kOpenAnswerLimit - std::chrono::seconds(1);
  if (unanswered) out.error = SshError::unanswered(kind, kOpenAnswerLimit);
  // A forward request has no id: an answer arriving late would be taken for the next request's, so
  // after one goes unanswered the session makes no more.
  give_open_turn(kind, out.timed_out || out.cancelled || (unanswered && kind == OpenKind::Listen));
  return out;
}

template <class Fn>
void SessionHandle::outside_opens(Fn&& fn) {
  const bool turn = !take_open_turn(OpenKind::Channel, deadline_after(std::chrono::seconds(5)), true);
  fn();
  if (turn) give_open_turn(OpenKind::Channel, false);
}

}  // namespace tarvel
