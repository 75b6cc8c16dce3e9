#include "ssh/channel_relay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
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

// The most one read moves in either direction: a full SSH packet and more.
constexpr size_t kChunk = 128 * 1024;
// The most one relay is granted (receive window plus what it holds). Measured on loopback
// (bench/forward_throughput.py): 4 MiB keeps pace with `ssh -L`; 16 MiB let the server fill the TCP
// connection faster than one relay thread drains it, and the transfer stalled on TCP's own flow
// control every few packets (a third of the throughput).
constexpr size_t kMaxShare = 4 * 1024 * 1024;
// What every relay may hold whatever the budget: a window the server can always send into, and one
// read of its client, so no relay ever stalls on the others.
constexpr size_t kFloorWindow = 32 * 1024;
constexpr size_t kFloorRead = 32 * 1024;
// Smaller grants wait until they are worth an SSH packet.
constexpr size_t kMinGrant = 16 * 1024;
static_assert(kFloorWindow + kFloorRead == kRelayFloor);
// A channel whose server does not confirm the close by then is freed anyway. Generous: a channel
// freed before the server's close lets Dropbear confuse the next channel it opens with it, and a
// busy server can take seconds.
constexpr auto kCloseLimit = std::chrono::seconds(15);

std::atomic<size_t> g_running{0};
std::atomic<size_t> g_held{0};

// A buffer passed on whole is let go: idle relays keep no memory.
void release(std::string& buffer, size_t& sent) {
  std::string().swap(buffer);
  sent = 0;
}

// One forwarded connection. Buffers hold at most one chunk each way; a side that cannot take more
// stops the other side's reading. What the server may send is bounded by the receive window the
// relay grants, out of its session's budget (see `RelayHub::grant_window`).
struct Relay {
  LIBSSH2_CHANNEL* channel = nullptr;
  UniqueFd socket;
  std::shared_ptr<void> hold;
  // Below this much window libssh2 would enlarge it on its own when read: three quarters of the
  // window the channel was opened with (0 for channels this program opens for relays).
  size_t library_floor = 0;
  size_t grant_pending = 0;  // a window adjustment libssh2 could not send yet; retried as it is

  std::string to_socket;  // read from the channel, not yet sent to the socket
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
  // Read from either side and not yet passed on.
  size_t buffered() const {
    size_t n = 0;
    if (socket_pending()) n += to_socket.size() - to_socket_sent;
    if (channel_pending()) n += to_channel.size() - to_channel_sent;
    return n;
  }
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
  void count_held();
  void grant_window(Relay& r);
  bool channel_side(Relay& r);
  bool socket_side(Relay& r);

  std::shared_ptr<SessionHandle> session_;
  UniqueFd inbox_wake_;
  std::mutex inbox_lock_;
  std::vector<std::unique_ptr<Relay>> inbox_;  // guarded by inbox_lock_
  std::list<std::unique_ptr<Relay>> relays_;   // the hub thread's own
  std::vector<char> buf_ = std::vector<char>(kChunk);
  // The session's budget this round (hub thread only): what the relays hold together, each one's
  // share of the budget, and how much one read of a client may take.
  size_t held_ = 0;
  size_t published_ = 0;  // held_ as counted in g_held
  size_t share_ = kMaxShare;
  size_t client_read_ = kChunk;
};

// Each session's hub, by session. A hub's thread is detached and may still be ending while the
// process exits (a relay whose client has just gone), so the table and its lock are never destroyed:
// that thread still finds them whole after main() has returned.
struct HubTable {
  std::mutex lock;
  std::unordered_map<const SessionHandle*, std::weak_ptr<RelayHub>> hubs;
};
HubTable& hub_table() {
  static HubTable& table = *new HubTable;  // deliberately never destroyed
  return table;
}
std::mutex& g_hubs_lock = hub_table().lock;
auto& g_hubs = hub_table().hubs;

// Takes relays handed over since the last round; false when there are none at all any more: the hub
// then leaves the table under the same lock, so no relay can be handed to it afterwards.
bool RelayHub::take_new() {
  uint64_t drained;
  while (::read(inbox_wake_.get(), &drained, sizeof drained) > 0) {}
  std::lock_guard hubs(g_hubs_lock);
  std::lock_guard lock(inbox_lock_);
  for (auto& r : inbox_) relays_.push_back(std::move(r));
  inbox_.clear();
  if (!relays_.empty()) return true;
  if (auto it = g_hubs.find(session_.get()); it != g_hubs.end() && it->second.lock().get() == this) g_hubs.erase(it);
  return false;
}

// What every carrying relay holds (under the session lock) and each one's fair share of the budget.
// A relay's window as libssh2 counts it is what the server may still send plus what has arrived
// unread, so window plus buffers is all the relay can come to hold from the server.
void RelayHub::count_held() {
  size_t carrying = 0;
  held_ = 0;
  for (auto& r : relays_) {
    if (r->phase != Relay::Phase::Carrying) continue;
    ++carrying;
    held_ += libssh2_channel_window_read_ex(r->channel, nullptr, nullptr) + r->buffered();
  }
  share_ = std::clamp(kRelayBudget / std::max<size_t>(carrying, 1), kFloorWindow + kFloorRead, kMaxShare);
  client_read_ = held_ >= kRelayBudget ? kFloorRead : std::clamp(share_ / 4, kFloorRead, kChunk);
}

// Enlarges the receive window of a relay whose client has taken everything read so far: up to its
// share while the budget has room (in steps of at least a sixteenth of the share), and always to the
// floor. A relay whose client does not read is never granted more, so the server stops once the
// window it has is used up.
void RelayHub::grant_window(Relay& r) {
  if (r.grant_pending == 0) {
    const size_t window = libssh2_channel_window_read_ex(r.channel, nullptr, nullptr);
    const size_t held = window + r.buffered();
    size_t grant = 0;
    if (held + std::max(kMinGrant, share_ / 16) <= share_) {
      const size_t room = std::min(share_ - held, held_ < kRelayBudget ? kRelayBudget - held_ : 0);
      if (room >= kMinGrant) grant = room;
    }
    const size_t floor = r.library_floor + kFloorWindow;
    if (window + grant < floor) grant = floor - window;
    if (grant == 0) return;
    r.grant_pending = grant;
    held_ += grant;
  }
  // Retried with the same amount: libssh2 sends the adjustment it built first and counts the one given.
  const int rc = libssh2_channel_receive_window_adjust2(r.channel, r.grant_pending, 1, nullptr);
  if (rc == 0)
    r.grant_pending = 0;
  else if (rc != LIBSSH2_ERROR_EAGAIN)
    r.failed = true;
}

// The libssh2 side of one relay, under the session lock. True when anything moved.
bool RelayHub::channel_side(Relay& r) {
  bool moved = false;
  LIBSSH2_CHANNEL* ch = r.channel;
  if (r.phase == Relay::Phase::Carrying) {
    if (!r.socket_pending() && !r.channel_eof) grant_window(r);
    // A read never asks for more than the window holds above libssh2's own floor, so libssh2 never
    // enlarges the window behind the budget's back.
    const size_t window = libssh2_channel_window_read_ex(ch, nullptr, nullptr);
    if (!r.failed && !r.socket_pending() && !r.channel_eof && window > r.library_floor) {
      const size_t want = std::min(kChunk, window - r.library_floor);
      const ssize_t n = libssh2_channel_read_ex(ch, 0, buf_.data(), want);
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
        if (!r.channel_pending()) release(r.to_channel, r.to_channel_sent);
        moved = true;
      } else if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) {
        r.failed = true;
      }
    } else if (r.socket_eof && !r.channel_eof_sent) {
      const int rc = libssh2_channel_send_eof(ch);
      if (rc == 0)
        r.channel_eof_sent = moved = true;
      else if (rc != LIBSSH2_ERROR_EAGAIN)
        r.failed = true;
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
      if (!r.socket_pending()) release(r.to_socket, r.to_socket_sent);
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
    const ssize_t n = ::recv(fd, buf_.data(), std::min(client_read_, buf_.size()), MSG_DONTWAIT);
    if (n > 0) {
      r.to_channel.assign(buf_.data(), static_cast<size_t>(n));
      r.to_channel_sent = 0;
      moved = true;
    } else {
      if (n == 0)
        r.socket_eof = moved = true;
      else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        r.failed = true;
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
      g_held -= published_;
      published_ = 0;
      continue;
    }
    bool moved = false;
    for (auto& r : relays_) moved |= socket_side(*r);
    const SessionHandle::Turn turn = session_->locked([&] {
      count_held();
      bool any = false;
      for (auto& r : relays_) any |= channel_side(*r);
      return any;
    });
    g_held += held_;
    g_held -= published_;
    published_ = held_;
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
  g_held -= published_;
}

}  // namespace

void start_channel_relay(std::shared_ptr<SessionHandle> session, LIBSSH2_CHANNEL* channel, UniqueFd socket,
                         std::shared_ptr<void> hold) {
  unsigned long opened_with = 0;
  session->locked([&] {
    libssh2_channel_window_read_ex(channel, nullptr, &opened_with);
    return false;
  });
  auto relay = std::make_unique<Relay>();
  relay->library_floor = opened_with / 4 * 3;  // libssh2's own arithmetic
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

size_t channel_relays_held_bytes() { return g_held.load(); }

SshOutcome<LIBSSH2_CHANNEL*> open_relay_channel(SessionHandle& session, const std::string& host, uint16_t port,
                                                const std::string& origin_host, uint16_t origin_port,
                                                Deadline deadline) {
  // libssh2's direct-tcpip opens with a 2 MiB window the relay could not take back; this one opens
  // with none, and the relay grants it out of its budget.
  std::string message;
  const auto put_u32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  const auto put_string = [&](const std::string& text) {
    put_u32(static_cast<uint32_t>(text.size()));
    message += text;
  };
  put_string(host);
  put_u32(port);
  put_string(origin_host);
  put_u32(origin_port);
  static constexpr char kType[] = "direct-tcpip";
  LIBSSH2_SESSION* raw = session.raw();
  return session.open_channel(
      [&] {
        return libssh2_channel_open_ex(raw, kType, sizeof kType - 1, 0, LIBSSH2_CHANNEL_PACKET_DEFAULT, message.data(),
                                       static_cast<unsigned int>(message.size()));
      },
      deadline);
}

}  // namespace tarvel
