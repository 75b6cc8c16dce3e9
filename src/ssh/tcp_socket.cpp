#include "ssh/tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "core/os_error.h"

namespace tarvel {
namespace {

// Connects one address; returns 0 or the errno of the failure.
int connect_one(const addrinfo* ai, const Deadline& deadline, const CancelToken* cancel, UniqueFd& out) {
  UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
  if (!fd.valid()) return errno;
  if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return errno;
    switch (wait_for_fd(fd.get(), POLLOUT, deadline, cancel)) {
      case WaitOutcome::Ready: break;
      case WaitOutcome::Cancelled: return ECANCELED;
      case WaitOutcome::TimedOut: return ETIMEDOUT;
      case WaitOutcome::Failed: return errno;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
  }
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  out = std::move(fd);
  return 0;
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
  if (rc == EAI_SYSTEM) return make_error(os_error_text(errno));
  if (rc != 0) return make_error(std::string("failed to lookup address information: ") + gai_strerror(rc));
  return AddressList(raw, &freeaddrinfo);
}

Result<UniqueFd> tcp_connect(const std::string& host, uint16_t port, Deadline deadline, const CancelToken* cancel) {
  auto list = resolve_tcp(host, port, /*passive=*/false);
  if (!list) return std::move(list).take_error();

  int last_error = 0;
  for (const addrinfo* ai = list->get(); ai; ai = ai->ai_next) {
    UniqueFd fd;
    last_error = connect_one(ai, deadline, cancel, fd);
    if (last_error == 0) return fd;
    if (expired(deadline) || is_cancelled(cancel)) break;
  }
  if (last_error == 0) return make_error("could not resolve to any addresses");
  return make_error(os_error_text(last_error));
}

}  // namespace tarvel
