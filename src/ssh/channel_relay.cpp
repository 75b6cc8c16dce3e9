#include "ssh/channel_relay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarvel {
namespace {

// What one read moves in either direction: a full SSH packet and more.
constexpr size_t kChunk = 128 * 1024;
// A wider receive window than libssh2's 2 MiB keeps a fast sender from stalling on window
// adjustments over a quick link.
constexpr unsigned long kReceiveWindow = 16 * 1024 * 1024;
// A channel whose server does not confirm the close by then is freed anyway. Generous: a channel
// freed before the server's close lets Dropbear confuse the next channel it opens with it, and a
// busy server can take seconds.
constexpr auto kCloseLimit = std::chrono::seconds(15);

std::atomic<size_t> g_running{0};

// One forwarded connection. Buffers hold at most one chunk each way; a side that cannot take more
// stops the other side's reading, so memory stays bounded.
struct Relay {
  LIBSSH2_CHANNEL* channel = nullptr;
  UniqueFd socket;
  std::shared_ptr<void> hold;

  std::string to_socket;   // read from the channel, not yet sent to the socket
  size_t to_socket_sent = 0;
  std::string to_channel;  // read from the socket, not yet written to the channel
  size_t to_channel_sent = 0;
  bool socket_eof = false;        // the local side has finished sending
  bool channel_eof_sent = false;  // ... and that end was passed to the server
  bool channel_eof = false;       // the server has finished sending
  bool socket_shut = false;       // ... and that end was passed to the local side
  bool failed = false;            // either side broke: close at once

  enum class Phase { Carrying, Closing, Freeing, Done } phase = Phase::Carrying;
  std::chrono::steady_clock::time_point close_by{};

  bool socket_pending() const { return to_socket_sent < to_socket.size(); }
  bool channel_pending() const { return to_channel_sent < to_channel.size(); }
  bool wants_socket_read() const { return phase == Phase::Carrying && !socket_eof && !channel_pending(); }
  bool finished() const {
    return failed || (socket_eof && channel_eof_sent && channel_eof && !socket_pending() && socket_shut);
  }
};

// The relays of one session and the thread that serves them.
class RelayHub : public std::enable_shared_from_this<RelayHub> {
 public:
  explicit RelayHub(std::shared_ptr<SessionHandle> session)
      : session_(std::move(session)), inbox_wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  // Called with the hub table locked: a hub still in the table has not stopped taking relays.
  void add(std::unique_ptr<Relay> relay) {
    {
      std::lock_guard lock(inbox_lock_);
      inbox_.push_back(std::move(relay));
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(inbox_wake_.get(), &one, sizeof one);
  }

  void start() {
    std::thread([self = shared_from_this()] { self->serve(); }).detach();
  }

 private:
  void serve();
  bool take_new();
  bool channel_side(Relay& r);
  bool socket_side(Relay& r);

  std::shared_ptr<SessionHandle> session_;
  UniqueFd inbox_wake_;
  std::mutex inbox_lock_;
  std::vector<std::unique_ptr<Relay>> inbox_;  // guarded by inbox_lock_
  std::list<std::unique_ptr<Relay>> relays_;   // the hub thread's own
  std::vector<char> buf_ = std::vector<char>(kChunk);
};

std::mutex g_hubs_lock;
std::unordered_map<const SessionHandle*, std::weak_ptr<RelayHub>> g_hubs;

// Takes relays handed over since the last round; false when there are none at all any more: the hub
// then leaves the table under the same lock, so no relay can be handed to it afterwards.
bool RelayHub::take_new() {
  uint64_t drained;
  while (::read(inbox_wake_.get(), &drained, sizeof drained) > 0) {
  }
  std::lock_guard hubs(g_hubs_lock);
  std::lock_guard lock(inbox_lock_);
  for (auto& r : inbox_) relays_.push_back(std::move(r));
  inbox_.clear();
  if (!relays_.empty()) return true;
  if (auto it = g_hubs.find(session_.get()); it != g_hubs.end() && it->second.lock().get() == this) g_hubs.erase(it);
  return false;
}

// The libssh2 side of one relay, under the session lock. True when anything moved.
bool RelayHub::channel_side(Relay& r) {
  bool moved = false;
  LIBSSH2_CHANNEL* ch = r.channel;
  if (r.phase == Relay::Phase::Carrying) {
    if (!r.socket_pending() && !r.channel_eof) {
      const ssize_t n = libssh2_channel_read_ex(ch, 0, buf_.data(), buf_.size());
      if (n > 0) {
        r.to_socket.assign(buf_.data(), static_cast<size_t>(n));
        r.to_socket_sent = 0;
        moved = true;
      } else if (n == 0 || (n == LIBSSH2_ERROR_EAGAIN && libssh2_channel_eof(ch) == 1)) {
        r.channel_eof = true;
        moved = true;
      } else if (n != LIBSSH2_ERROR_EAGAIN) {
        r.failed = true;
      }
    }
    if (r.channel_pending()) {
      const ssize_t n = libssh2_channel_write_ex(ch, 0, r.to_channel.data() + r.to_channel_sent,
                                                 r.to_channel.size() - r.to_channel_sent);
      if (n > 0) {
        r.to_channel_sent += static_cast<size_t>(n);
        moved = true;
      } else if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) {
        r.failed = true;
      }
    } else if (r.socket_eof && !r.channel_eof_sent) {
      const int rc = libssh2_channel_send_eof(ch);
      if (rc == 0) r.channel_eof_sent = moved = true;
      else if (rc != LIBSSH2_ERROR_EAGAIN) r.failed = true;
    }
    // The server closed the channel and everything it sent is delivered: the local side is let go
    // too, whether or not it has finished sending.
    if (!r.finished() && r.channel_eof && r.socket_shut && !r.socket_pending() && libssh2_channel_wait_closed(ch) == 0)
      r.failed = true;
    if (r.finished()) {
      r.phase = Relay::Phase::Closing;
      r.close_by = std::chrono::steady_clock::now() + kCloseLimit;
    }
  }
  if (r.failed) ::shutdown(r.socket.get(), SHUT_RDWR);
  // Closing waits for the server's close before freeing: a channel freed before it lets a server
  // (Dropbear) confuse the next channel it opens with this one.
  if (r.phase == Relay::Phase::Closing) {
    const bool late = std::chrono::steady_clock::now() >= r.close_by;
    const int rc = libssh2_channel_close(ch);
    if (rc != LIBSSH2_ERROR_EAGAIN) {
      const int closed = libssh2_channel_eof(ch) == 1 ? libssh2_channel_wait_closed(ch) : LIBSSH2_ERROR_EAGAIN;
      if (closed != LIBSSH2_ERROR_EAGAIN || late || rc != 0) r.phase = Relay::Phase::Freeing;
    } else if (late) {
      r.phase = Relay::Phase::Freeing;
    }
  }
  if (r.phase == Relay::Phase::Freeing) {
    const int rc = libssh2_channel_free(ch);
    if (rc != LIBSSH2_ERROR_EAGAIN) {
      r.phase = Relay::Phase::Done;
      moved = true;
    }
  }
  return moved;
}

// The local side of one relay, without any lock. True when anything moved.
bool RelayHub::socket_side(Relay& r) {
  if (r.phase != Relay::Phase::Carrying) return false;
  bool moved = false;
  const int fd = r.socket.get();
  if (r.socket_pending()) {
    const ssize_t n = ::send(fd, r.to_socket.data() + r.to_socket_sent, r.to_socket.size() - r.to_socket_sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      r.to_socket_sent += static_cast<size_t>(n);
      moved = true;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      r.failed = true;
    }
  }
  if (!r.socket_pending() && r.channel_eof && !r.socket_shut) {
    ::shutdown(fd, SHUT_WR);
    r.socket_shut = moved = true;
  }
  if (r.wants_socket_read()) {
    r.to_channel.resize(kChunk);
    const ssize_t n = ::recv(fd, r.to_channel.data(), r.to_channel.size(), MSG_DONTWAIT);
    if (n > 0) {
      r.to_channel.resize(static_cast<size_t>(n));
      r.to_channel_sent = 0;
      moved = true;
    } else {
      r.to_channel.clear();
      r.to_channel_sent = 0;
      if (n == 0) r.socket_eof = moved = true;
      else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) r.failed = true;
    }
  }
  if (r.failed) ::shutdown(fd, SHUT_RDWR);
  return moved;
}

void RelayHub::serve() {
  std::vector<pollfd> fds;
  while (take_new()) {
    const bool stopping = session_->cancelled();
    if (stopping) {
      // The connection is gone: its channels are freed with the session; the clients are let go now.
      g_running -= relays_.size();
      relays_.clear();
      continue;
    }
    bool moved = false;
    for (auto& r : relays_) moved |= socket_side(*r);
    const SessionHandle::Turn turn = session_->locked([&] {
      bool any = false;
      for (auto& r : relays_) any |= channel_side(*r);
      return any;
    });
    moved |= turn.progressed;
    for (auto it = relays_.begin(); it != relays_.end();) {
      if ((*it)->phase == Relay::Phase::Done) {
        it = relays_.erase(it);
        --g_running;
      } else {
        ++it;
      }
    }
    if (moved) continue;  // go round again before sleeping: more may be ready at once

    fds.clear();
    fds.push_back({inbox_wake_.get(), POLLIN, 0});
    bool closing = false;
    for (auto& r : relays_) {
      short events = 0;
      if (r->wants_socket_read()) events |= POLLIN;
      if (r->phase == Relay::Phase::Carrying && r->socket_pending()) events |= POLLOUT;
      closing |= r->phase != Relay::Phase::Carrying;
      fds.push_back({events ? r->socket.get() : -1, events, 0});
    }
    // A closing channel is retried at short intervals until its deadline.
    session_->sleep(turn, fds, closing ? 50 : -1, nullptr);
  }
}

}  // namespace

void start_channel_relay(std::shared_ptr<SessionHandle> session, LIBSSH2_CHANNEL* channel, UniqueFd socket,
                         std::shared_ptr<void> hold) {
  unsigned int window = 0;
  session->run([&] { return libssh2_channel_receive_window_adjust2(channel, kReceiveWindow, 1, &window); });
  auto relay = std::make_unique<Relay>();
  relay->channel = channel;
  relay->socket = std::move(socket);
  relay->hold = std::move(hold);
  ++g_running;
  std::shared_ptr<RelayHub> hub;
  bool fresh = false;
  {
    std::lock_guard lock(g_hubs_lock);
    auto& slot = g_hubs[session.get()];
    hub = slot.lock();
    if (!hub) {
      hub = std::make_shared<RelayHub>(session);
      slot = hub;
      fresh = true;
    }
    hub->add(std::move(relay));
  }
  if (fresh) hub->start();
}

size_t running_channel_relays() { return g_running.load(); }

}  // namespace tarvel
