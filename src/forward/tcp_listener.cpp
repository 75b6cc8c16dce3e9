#include "forward/tcp_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <thread>

#include "core/os_error.h"
#include "ssh/tcp_socket.h"

namespace tarvel {

TcpListener::TcpListener(UniqueFd socket, UniqueFd stop) : socket_(std::move(socket)), stop_(std::move(stop)) {}

Result<std::shared_ptr<TcpListener>> TcpListener::open(const std::string& host, uint16_t port) {
  auto list = resolve_tcp(host, port, /*passive=*/true);
  if (!list) return std::move(list).take_error();
  int last_error = EADDRNOTAVAIL;
  for (const addrinfo* ai = list->get(); ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd.valid()) {
      last_error = errno;
      continue;
    }
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
      last_error = errno;
      continue;
    }
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return std::make_shared<TcpListener>(std::move(fd), std::move(stop));
  }
  return make_error(os_error_text(last_error));
}

void TcpListener::start(std::function<void(UniqueFd client)> on_client) {
  std::thread([self = shared_from_this(), on_client = std::move(on_client)] { self->accept_loop(on_client); }).detach();
}

void TcpListener::close() {
  // Shutting the listening socket down refuses new connections at once and frees the port; the
  // eventfd wakes the loop, which lets go of the socket. The eventfd goes first, so the loop never
  // takes the shut-down socket for a failed one.
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof one);
  ::shutdown(socket_.get(), SHUT_RDWR);
}

const char* TcpListener::status() const { return failed_ ? kTunnelListenerFailed : kTunnelRunning; }

namespace {

// The process (or the system) is out of descriptors or socket memory for now: the client stays
// queued until clients already carried end and free theirs.
bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

void TcpListener::accept_loop(const std::function<void(UniqueFd)>& on_client) {
  bool starved = false;  // logged once per stretch without descriptors
  for (;;) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return;
    }
    if (fds[1].revents) return;
    UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid()) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (out_of_descriptors(errno)) {
        if (!starved) spdlog::warn("forward listener: cannot accept a client for now: {}", os_error_text(errno));
        starved = true;
        // The queued client keeps the socket readable: wait a little (or for the close) instead.
        pollfd stop{stop_.get(), POLLIN, 0};
        if (::poll(&stop, 1, 100) > 0) return;
        continue;
      }
      // The listener is gone or broken: the loop ends, as it does when closed, and says so.
      failed_ = true;
      return;
    }
    starved = false;
    on_client(std::move(client));
  }
}

}  // namespace tarvel
