/*
 * Resolves host names and opens TCP connections by racing non-blocking connects over the resolved
 * addresses. A new attempt starts each kConnectionAttemptDelay, or at once when none is pending.
 * One poll waits on all pending sockets plus the cancel token's descriptors, and the first socket
 * whose connect reports no error is returned while the rest close.
 */
#include "ssh/tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "core/os_error.h"

namespace tarvel {
namespace {

// Starts a non-blocking connect to one address; an invalid socket and `error` set when it failed at
// once.
UniqueFd start_connect(const addrinfo* ai, int& error) {
  UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
  // For a non-blocking socket EINPROGRESS is the usual answer; an immediate success also counts as
  // started, and poll then finds the socket writable at once.
  if (fd.valid() && (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS)) return fd;
  error = errno;
  return UniqueFd();
}

// The outcome of a finished connect attempt: 0 or its errno.
int connect_result(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  // Once poll marks the socket, SO_ERROR holds the connect's own outcome; a failing getsockopt
  // reports its errno instead.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

}  // namespace

Result<AddressList> resolve_tcp(const std::string& host, uint16_t port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : 0;
  addrinfo* raw = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw);
  // With EAI_SYSTEM the detail is in errno rather than in gai_strerror.
  if (rc == EAI_SYSTEM) return make_error(os_error_text(errno));
  if (rc != 0) return make_error(std::string("failed to lookup address information: ") + gai_strerror(rc));
  return AddressList(raw, &freeaddrinfo);
}

Result<UniqueFd> tcp_connect(const std::string& host, uint16_t port, Deadline deadline, const CancelToken* cancel) {
  // "[::1]" as written in addresses with a port names the address inside the brackets.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  // "[::1]" reaches the resolver as "::1"; "[]" (size 2) is passed on unchanged.
  auto list = resolve_tcp(bracketed ? host.substr(1, host.size() - 2) : host, port, /*passive=*/false);
  if (!list) return std::move(list).take_error();
  return connect_first_answering(list->get(), deadline, cancel);
}

Result<UniqueFd> connect_first_answering(const addrinfo* addresses, Deadline deadline, const CancelToken* cancel) {
  std::vector<UniqueFd> pending;
  const addrinfo* next = addresses;
  int last_error = 0;
  auto next_start = std::chrono::steady_clock::now();
  for (;;) {
    // The next address is tried once the attempt delay has passed, or at once when every attempt
    // under way has failed.
    while (next && (pending.empty() || std::chrono::steady_clock::now() >= next_start)) {
      UniqueFd started = start_connect(next, last_error);
      next = next->ai_next;
      // An address that failed at once is skipped, with its errno kept in last_error for the final
      // message.
      if (!started.valid()) continue;
      pending.push_back(std::move(started));
      next_start = std::chrono::steady_clock::now() + kConnectionAttemptDelay;
    }
    if (pending.empty()) break;
    if (is_cancelled(cancel)) return make_error(os_error_text(ECANCELED));
    if (expired(deadline)) return make_error(os_error_text(ETIMEDOUT));

    std::vector<pollfd> fds;
    for (const auto& fd : pending) fds.push_back({fd.get(), POLLOUT, 0});
    const size_t own = fds.size();
    // Room for the token's descriptors goes after the sockets, and the vector is then cut to what
    // watch used. Those entries only wake the poll; the loop reads revents for the sockets alone.
    fds.resize(own + CancelToken::kMaxDepth);
    const int watched = cancel ? cancel->watch(fds.data(), static_cast<int>(own)) : 0;
    fds.resize(own + static_cast<size_t>(watched));
    Deadline wake = deadline;
    if (next) {
      const Deadline attempt{next_start};
      // The poll wakes at the earlier of the deadline and the next attempt's start. For example, a
      // deadline 5 s away and a start 250 ms away give a 250 ms wait.
      if (!wake || *attempt < *wake) wake = attempt;
    }
    int n;
    do {
      n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), poll_timeout_ms(wake, -1));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return make_error(os_error_text(errno));
    // Walking backwards keeps the unvisited indices valid while failed attempts are erased from
    // `pending`.
    for (size_t i = own; i-- > 0;) {
      if (!fds[i].revents) continue;
      const int err = connect_result(pending[i].get());
      if (err == 0) {
        int one = 1;
        ::setsockopt(pending[i].get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::move(pending[i]);  // the others close as `pending` goes
      }
      last_error = err;
      pending.erase(pending.begin() + static_cast<long>(i));
    }
  }
  // last_error stays 0 when no address was tried at all.
  if (last_error == 0) return make_error("could not resolve to any addresses");
  return make_error(os_error_text(last_error));
}

}  // namespace tarvel
