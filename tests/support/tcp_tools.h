#pragma once
// Plain TCP on 127.0.0.1 for the forwarding tests: small services with a handler per client, and a
// blocking client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"

namespace tarvel::test {

inline uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

inline UniqueFd listen_local(uint16_t port = 0) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 64) != 0) return {};
  return fd;
}

// A port nothing listens on (bound for a moment, then released).
inline uint16_t free_port() { return port_of(listen_local().get()); }

// Connects to 127.0.0.1:port; an invalid fd when refused. A `receive_buffer` size keeps what the
// system buffers for a client that does not read small.
inline UniqueFd connect_local(uint16_t port, int receive_buffer = 0) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (receive_buffer > 0) ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  return fd;
}

inline bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until `want` bytes arrived, the peer closed, or `limit` passed.
inline std::string recv_some(int fd, size_t want, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (out.size() < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Whether the peer closes the connection (end of stream or reset) within `limit`.
inline bool closed_by_peer(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, 0) <= 0;
}

// A port on 127.0.0.1 whose connects hang: it listens with its accept queue full and never accepts,
// so the system drops every further SYN and a connect to it waits until the connector gives up.
class HungPort {
 public:
  HungPort() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_.get(), 0);
    port = port_of(listener_.get());
    a.sin_port = htons(port);
    // Connect until one no longer completes: the queue is full from then on.
    for (int i = 0; i < 8; ++i) {
      fillers_.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      ::connect(fillers_.back().get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{fillers_.back().get(), POLLOUT, 0};
      if (::poll(&p, 1, 300) == 0) break;
    }
  }
  uint16_t port = 0;

 private:
  UniqueFd listener_;
  std::vector<UniqueFd> fillers_;
};

// How many connections wait in the accept queue of the listener on 127.0.0.1:port (/proc/net/tcp).
inline size_t accept_queue_of(uint16_t port) {
  FILE* f = std::fopen("/proc/net/tcp", "r");
  if (!f) return 0;
  char line[512];
  size_t queued = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned local_addr = 0, local_port = 0, remote_addr = 0, remote_port = 0, state = 0;
    unsigned long tx = 0, rx = 0;
    if (std::sscanf(line, " %*d: %8X:%4X %8X:%4X %2X %lX:%lX", &local_addr, &local_port, &remote_addr, &remote_port,
                    &state, &tx, &rx) == 7 &&
        state == 0x0A && local_port == port)
      queued += rx;
  }
  std::fclose(f);
  return queued;
}

// A TCP service on 127.0.0.1 running `handler` for each client on a thread of its own.
class TcpService {
 public:
  explicit TcpService(std::function<void(int fd)> handler) : listener_(listen_local()), handler_(std::move(handler)) {
    port = port_of(listener_.get());
    accept_thread_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(lock_);
        clients_.push_back(fd);
        client_threads_.emplace_back([this, fd] { handler_(fd); });
      }
    });
  }
  ~TcpService() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    accept_thread_.join();
    std::lock_guard lock(lock_);
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : client_threads_) t.join();
    for (int fd : clients_) ::close(fd);
  }

  uint16_t port = 0;

  static void echo(int fd) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0 || !send_all(fd, std::string_view(buf, static_cast<size_t>(n)))) break;
    }
    ::shutdown(fd, SHUT_WR);
  }

 private:
  UniqueFd listener_;
  std::function<void(int)> handler_;
  std::thread accept_thread_;
  std::mutex lock_;
  std::vector<int> clients_;
  std::vector<std::thread> client_threads_;
};

}  // namespace tarvel::test
