#include "forward/forwards.h"

#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "forward/socks5_protocol.h"
#include "forward/tcp_listener.h"
#include "ssh/channel_relay.h"
#include "ssh/tcp_socket.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;

// The originator the server is told about, whoever the client really is.
constexpr const char* kOriginHost = "127.0.0.1";
constexpr int kOriginPort = 22;
// A SOCKS client that has not finished its greeting and request by then is dropped.
constexpr auto kSocksHandshakeLimit = 30s;
// A local service that does not take a remote forward's connection by then is given up.
constexpr auto kLocalConnectLimit = 10s;

SshOutcome<LIBSSH2_CHANNEL*> open_direct_channel(SessionHandle& session, const std::string& host, uint16_t port) {
  return open_relay_channel(session, host, port, kOriginHost, kOriginPort);
}

// The clients one forward carries at once. Beyond the limit a client is refused (closed) and a
// warning logged, so a flood of clients cannot exhaust descriptors or memory for the whole program.
class ClientSlots {
 public:
  explicit ClientSlots(std::string forward) : forward_(std::move(forward)) {}
  // A slot held until the client's relay ends; null (and logged) when the forward is full.
  static std::shared_ptr<void> take(const std::shared_ptr<ClientSlots>& slots) {
    if (slots->in_use_.fetch_add(1) >= kMaxForwardClients) {
      slots->in_use_.fetch_sub(1);
      spdlog::warn("forward {}: refused a client, {} clients are already carried (the limit)", slots->forward_,
                   kMaxForwardClients);
      return nullptr;
    }
    return std::shared_ptr<void>(slots.get(), [slots](void*) { slots->in_use_.fetch_sub(1); });
  }

 private:
  const std::string forward_;
  std::atomic<size_t> in_use_{0};
};

// How the server answered a forward's latest channel opens. A refusal by policy (the server does not
// allow forwarding, or knows no such channel) makes the forward useless until the server's settings
// change, so it is shown on the forward; a destination that cannot be reached is the client's
// matter and only logged. Every refusal is logged with the server's reason.
class ChannelRefusals {
 public:
  explicit ChannelRefusals(std::string forward) : forward_(std::move(forward)) {}

  void opened() {
    std::lock_guard lock(lock_);
    refusal_.clear();
  }
  void refused(const std::string& host, uint16_t port, const SshError& e) {
    spdlog::warn("forward {}: the server did not open a channel to {}:{}: {}", forward_, host, port, e.text());
    if (!by_policy(e)) return;
    std::lock_guard lock(lock_);
    refusal_ = e.message;
  }
  // The server's reason while its latest answer was a refusal by policy; empty otherwise.
  std::string refusal() const {
    std::lock_guard lock(lock_);
    return refusal_;
  }

 private:
  static bool by_policy(const SshError& e) {
    return e.message.find("administratively prohibited") != std::string::npos ||
        e.message.find("unknown channel type") != std::string::npos;
  }
  const std::string forward_;
  mutable std::mutex lock_;
  std::string refusal_;  // guarded by lock_
};

// Opens the channel to host:port for one client, noting the server's answer on the forward.
SshOutcome<LIBSSH2_CHANNEL*> open_client_channel(SessionHandle& session, ChannelRefusals& refusals,
                                                 const std::string& host, uint16_t port) {
  auto channel = open_direct_channel(session, host, port);
  if (channel.ok())
    refusals.opened();
  else if (!channel.cancelled)
    refusals.refused(host, port, *channel.error);
  return channel;
}

// Joins one accepted client to host:port through a new channel; the client is closed when the
// server will not open it.
void carry_client(const std::shared_ptr<SessionHandle>& session, ChannelRefusals& refusals, UniqueFd client,
                  const std::string& host, uint16_t port, std::shared_ptr<void> slot) {
  auto channel = open_client_channel(*session, refusals, host, port);
  if (!channel.ok()) return;
  start_channel_relay(session, channel.value, std::move(client), std::move(slot));
}

// Whether a client reset or closed its connection both ways while it waited (a client that only
// finished sending still wants its answer).
bool client_gone(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
}

// The clients a local forward has accepted and not yet joined to their channels. Their channels open
// one after the other (they would wait for the session's turn anyway) on a thread that runs while
// any client waits, so the listener goes on accepting while a server is slow to open one; a client
// that went away meanwhile gets no channel.
class ClientOpener : public std::enable_shared_from_this<ClientOpener> {
 public:
  ClientOpener(std::shared_ptr<SessionHandle> session, std::shared_ptr<ChannelRefusals> refusals, std::string host,
               uint16_t port)
      : session_(std::move(session)), refusals_(std::move(refusals)), host_(std::move(host)), port_(port) {}

  void add(UniqueFd client, std::shared_ptr<void> slot) {
    bool start = false;
    {
      std::lock_guard lock(lock_);
      if (stopped_) return;
      waiting_.push_back({std::move(client), std::move(slot)});
      start = !running_;
      running_ = true;
    }
    if (start) std::thread([self = shared_from_this()] { self->open_waiting(); }).detach();
  }

  // The forward is closed: clients still waiting are closed, none gets a channel any more.
  void stop() {
    std::deque<Waiting> dropped;
    std::lock_guard lock(lock_);
    stopped_ = true;
    dropped.swap(waiting_);
  }

 private:
  struct Waiting {
    UniqueFd client;
    std::shared_ptr<void> slot;
  };

  void open_waiting() {
    for (;;) {
      Waiting next;
      {
        std::lock_guard lock(lock_);
        if (waiting_.empty()) {
          running_ = false;
          return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
      }
      if (!client_gone(next.client.get()))
        carry_client(session_, *refusals_, std::move(next.client), host_, port_, std::move(next.slot));
    }
  }

  const std::shared_ptr<SessionHandle> session_;
  const std::shared_ptr<ChannelRefusals> refusals_;
  const std::string host_;
  const uint16_t port_;
  std::mutex lock_;
  std::deque<Waiting> waiting_;  // guarded by lock_
  bool running_ = false;         // guarded by lock_: a thread is opening the waiting clients' channels
  bool stopped_ = false;         // guarded by lock_
};

// A local forward: its listener, and the clients it accepted that still wait for their channels.
class LocalForward final : public TunnelHandle {
 public:
  LocalForward(std::shared_ptr<TcpListener> listener, std::shared_ptr<ClientOpener> opener)
      : listener_(std::move(listener)), opener_(std::move(opener)) {}
  void close() override {
    listener_->close();
    opener_->stop();
  }
  const char* status() const override { return listener_->status(); }

 private:
  std::shared_ptr<TcpListener> listener_;
  std::shared_ptr<ClientOpener> opener_;
};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Appends what the client sends next to `in`; false on end of stream, error, the deadline or cancel.
bool read_more(int fd, std::string& in, const Deadline& deadline, const CancelToken* cancel) {
  char buf[4096];
  for (;;) {
    if (wait_for_fd(fd, POLLIN, deadline, cancel) != WaitOutcome::Ready) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    return true;
  }
}

uint8_t socks_reply_for(const SshError& e) {
  if (e.message.find("administratively prohibited") != std::string::npos) return socks5::kNotAllowed;
  if (e.message.find("connect failed") != std::string::npos) return socks5::kConnectionRefused;
  return socks5::kGeneralFailure;
}

// One SOCKS5 client: greeting, request, the channel to its destination, then the relay. The success
// reply goes out only once the channel is open.
void serve_socks_client(std::shared_ptr<SessionHandle> session, std::shared_ptr<ChannelRefusals> refusals,
                        UniqueFd client, std::shared_ptr<void> slot) {
  const int fd = client.get();
  const Deadline deadline = deadline_after(kSocksHandshakeLimit);
  std::string in;
  socks5::Greeting greeting;
  while ((greeting = socks5::parse_greeting(in)).status == socks5::Parse::NeedMore)
    if (!read_more(fd, in, deadline, session->cancel_token().get())) return;
  in.erase(0, greeting.consumed);
  // No authentication, whatever the client offered.
  if (!send_all(fd, std::string_view("\x05\x00", 2))) return;

  socks5::Request request;
  while ((request = socks5::parse_request(in)).status == socks5::Parse::NeedMore)
    if (!read_more(fd, in, deadline, session->cancel_token().get())) return;
  if (request.status == socks5::Parse::Refused) {
    send_all(fd, socks5::reply(request.reply));
    return;
  }
  in.erase(0, request.consumed);

  auto channel = open_client_channel(*session, *refusals, request.host, request.port);
  if (!channel.ok()) {
    send_all(fd, socks5::reply(socks_reply_for(*channel.error)));
    return;
  }
  LIBSSH2_CHANNEL* ch = channel.value;
  bool ok = send_all(fd, socks5::reply(socks5::kSucceeded));
  // Bytes the client sent right behind its request belong to the destination.
  std::string_view early(in);
  while (ok && !early.empty()) {
    auto out = session->run([&] { return libssh2_channel_write_ex(ch, 0, early.data(), early.size()); },
                            deadline_after(kSocksHandshakeLimit));
    ok = out.ok();
    if (ok) early.remove_prefix(static_cast<size_t>(out.value));
  }
  if (!ok) {
    session->free_channel(ch);
    return;
  }
  start_channel_relay(std::move(session), ch, std::move(client), std::move(slot));
}

// The listener is bound before the connection is looked up, so a bind error wins over an unknown id.
Result<std::pair<std::shared_ptr<TcpListener>, std::shared_ptr<SessionHandle>>> bind_for(const SshManager& ssh,
                                                                                         const std::string& conn_id,
                                                                                         const std::string& host,
                                                                                         uint16_t port) {
  auto listener = TcpListener::open(host, port);
  if (!listener) return make_error("绑定本地端口失败: " + listener.error());
  auto session = ssh.find_session(conn_id);
  if (!session) return make_error("连接不存在");  // the listener closes as it goes out of scope
  return std::make_pair(std::move(listener).value(), std::move(session));
}

// Whether the server has closed or reset the TCP connection under `session`: no SSH message can
// arrive after that, so every forward over it has stopped. The probe does not read.
bool connection_lost(const SessionHandle& session) {
  pollfd p{session.socket_fd(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

// A forward as listed: its own status, unless the connection under it is gone; while its own is
// running, whether the server refuses its channels (`refusals` is null for a forward whose channels
// the server opens).
class ForwardOverSession final : public TunnelHandle {
 public:
  ForwardOverSession(std::shared_ptr<TunnelHandle> forward, std::shared_ptr<SessionHandle> session,
                     std::shared_ptr<ChannelRefusals> refusals = nullptr)
      : forward_(std::move(forward)), session_(std::move(session)), refusals_(std::move(refusals)) {}
  void close() override { forward_->close(); }
  const char* status() const override {
    if (connection_lost(*session_)) return kTunnelConnectionLost;
    const char* own = forward_->status();
    if (std::string_view(own) == kTunnelRunning && refusals_ && !refusals_->refusal().empty())
      return kTunnelServerRefused;
    return own;
  }
  std::string reason() const override { return refusals_ ? refusals_->refusal() : std::string(); }

 private:
  std::shared_ptr<TunnelHandle> forward_;
  std::shared_ptr<SessionHandle> session_;
  std::shared_ptr<ChannelRefusals> refusals_;
};

// A forward the server listens for; its accept loop runs until closed or the session fails.
class RemoteListener final : public TunnelHandle, public std::enable_shared_from_this<RemoteListener> {
 public:
  RemoteListener(std::shared_ptr<SessionHandle> session, LIBSSH2_LISTENER* listener, std::string local_host,
                 uint16_t local_port)
      : session_(std::move(session)),
        listener_(listener),
        local_host_(std::move(local_host)),
        local_port_(local_port) {}

  void start(std::shared_ptr<ClientSlots> slots) {
    std::thread([self = shared_from_this(), slots = std::move(slots)] { self->accept_loop(slots); }).detach();
  }
  void close() override { stopping_.cancel(); }
  const char* status() const override { return failed_ ? kTunnelListenerFailed : kTunnelRunning; }

 private:
  void accept_loop(const std::shared_ptr<ClientSlots>& slots) {
    for (;;) {
      auto channel = session_->run([&] { return libssh2_channel_forward_accept(listener_); }, {}, &stopping_);
      if (!channel.ok()) {
        failed_ = !stopping_.cancelled();
        break;
      }
      auto slot = ClientSlots::take(slots);
      auto socket = slot ? tcp_connect(local_host_, local_port_, deadline_after(kLocalConnectLimit), &stopping_)
                         : Result<UniqueFd>(make_error("full"));
      if (!socket) {
        session_->free_channel(channel.value);
        continue;
      }
      start_channel_relay(session_, channel.value, std::move(socket).value(), std::move(slot));
    }
    // The server stops listening; connections already carried go on.
    session_->run([&] { return libssh2_channel_forward_cancel(listener_); }, deadline_after(3s));
  }

  std::shared_ptr<SessionHandle> session_;
  LIBSSH2_LISTENER* listener_;
  const std::string local_host_;
  const uint16_t local_port_;
  CancelToken stopping_;
  std::atomic<bool> failed_{false};
};

}  // namespace

Result<std::string> open_local_forward(const SshManager& ssh, TunnelRegistry& tunnels, const LocalForwardRequest& r) {
  TunnelRecord record{new_tunnel_id(),
                      r.conn_id,
                      r.tunnel_type,
                      r.listen_host,
                      r.listen_port,
                      r.target_host.value_or("localhost"),
                      r.target_port.value_or(22),
                      {},
                      {}};
  auto bound = bind_for(ssh, r.conn_id, r.listen_host, r.listen_port);
  if (!bound) {
    log_forward_not_opened(record, bound.error());
    return std::move(bound).take_error();
  }
  auto [listener, session] = std::move(bound).value();
  auto slots = std::make_shared<ClientSlots>(record.id);
  auto refusals = std::make_shared<ChannelRefusals>(record.id);
  auto opener = std::make_shared<ClientOpener>(session, refusals, *record.target_host, *record.target_port);
  listener->start([slots, opener](UniqueFd client) {
    if (auto slot = ClientSlots::take(slots)) opener->add(std::move(client), std::move(slot));
  });
  const std::string id = record.id;
  tunnels.add(
      std::move(record),
      std::make_shared<ForwardOverSession>(std::make_shared<LocalForward>(std::move(listener), std::move(opener)),
                                           std::move(session), std::move(refusals)));
  return id;
}

Result<std::string> open_socks_forward(const SshManager& ssh, TunnelRegistry& tunnels, const std::string& conn_id,
                                       const std::string& listen_host, uint16_t listen_port) {
  TunnelRecord record{new_tunnel_id(), conn_id,      "dynamic", listen_host, listen_port,
                      std::nullopt,    std::nullopt, {},        {}};
  auto bound = bind_for(ssh, conn_id, listen_host, listen_port);
  if (!bound) {
    log_forward_not_opened(record, bound.error());
    return std::move(bound).take_error();
  }
  auto [listener, session] = std::move(bound).value();
  auto slots = std::make_shared<ClientSlots>(record.id);
  auto refusals = std::make_shared<ChannelRefusals>(record.id);
  // The handshake waits on the client, so each runs on a thread of its own until its channel is
  // open; the limit bounds these threads too, and a carried client has none.
  listener->start([session, slots, refusals](UniqueFd client) {
    if (auto slot = ClientSlots::take(slots))
      std::thread(serve_socks_client, session, refusals, std::move(client), std::move(slot)).detach();
  });
  const std::string id = record.id;
  tunnels.add(std::move(record),
              std::make_shared<ForwardOverSession>(std::move(listener), std::move(session), std::move(refusals)));
  return id;
}

Result<std::string> open_remote_forward(const SshManager& ssh, TunnelRegistry& tunnels, const RemoteForwardRequest& r) {
  TunnelRecord record{new_tunnel_id(), r.conn_id, "remote", r.remote_host, r.remote_port, r.local_host,
                      r.local_port,    {},        {}};
  auto session = ssh.find_session(r.conn_id);
  if (!session) {
    log_forward_not_opened(record, "连接不存在");
    return make_error("连接不存在");
  }
  LIBSSH2_SESSION* raw = session->raw();
  // An empty host asks the server to listen on all its addresses.
  const char* host = r.remote_host.empty() ? nullptr : r.remote_host.c_str();
  int bound_port = 0;
  auto listener = session->open_channel(
      [&] { return libssh2_channel_forward_listen_ex(raw, host, r.remote_port, &bound_port, 16); }, {},
      OpenKind::Listen);
  if (!listener.ok()) {
    const std::string error = "远程端口转发失败: " + listener.error->text();
    log_forward_not_opened(record, error);
    return make_error(error);
  }
  auto forward = std::make_shared<RemoteListener>(session, listener.value, r.local_host, r.local_port);
  forward->start(std::make_shared<ClientSlots>(record.id));
  const std::string id = record.id;
  tunnels.add(std::move(record), std::make_shared<ForwardOverSession>(std::move(forward), std::move(session)));
  return id;
}

}  // namespace tarvel
