#include "ssh/channel_relay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tarvel {
namespace {

// Large enough that one call moves a full SSH packet; two of these per relay bound its memory.
constexpr size_t kChunk = 128 * 1024;
constexpr unsigned long kReceiveWindow = 16 * 1024 * 1024;

struct Relay {
  Relay(std::shared_ptr<SessionHandle> s, LIBSSH2_CHANNEL* c, UniqueFd f)
      : session(std::move(s)), channel(c), socket(std::move(f)), socket_done(::eventfd(0, EFD_CLOEXEC)) {}
  ~Relay() {
    session->free_channel(channel);
  }

  // Stops the reader of the local socket (the channel is closed, or has failed).
  void stop_socket_reader() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(socket_done.get(), &one, sizeof one);
  }
  // Stops the reader of the channel (the local side has failed).
  void stop_channel_reader() {
    cancel = true;
    session->wake_all();
  }

  std::shared_ptr<SessionHandle> session;
  LIBSSH2_CHANNEL* channel;
  UniqueFd socket;
  UniqueFd socket_done;
  std::atomic<bool> cancel{false};
};

bool write_all_to_socket(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Local socket -> channel.
void socket_to_channel(Relay& r) {
  std::array<char, kChunk> buf;
  for (;;) {
    pollfd fds[2] = {{r.socket.get(), POLLIN, 0}, {r.socket_done.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;  // the channel side is finished; nothing more goes out
    ssize_t n = ::recv(r.socket.get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n == 0) {
      r.session->run([&] { return libssh2_channel_send_eof(r.channel); }, {}, &r.cancel);
      return;
    }
    if (n < 0) break;
    std::string_view data(buf.data(), static_cast<size_t>(n));
    while (!data.empty()) {
      auto out = r.session->run([&] { return libssh2_channel_write_ex(r.channel, 0, data.data(), data.size()); }, {},
                                &r.cancel);
      if (!out.ok()) {
        r.stop_channel_reader();
        return;
      }
      data.remove_prefix(static_cast<size_t>(out.value));
    }
  }
  r.stop_channel_reader();
}

// Channel -> local socket.
void channel_to_socket(Relay& r) {
  std::array<char, kChunk> buf;
  for (;;) {
    auto out = r.session->run([&] { return libssh2_channel_read_ex(r.channel, 0, buf.data(), buf.size()); }, {},
                              &r.cancel);
    if (!out.ok()) break;
    if (out.value == 0) {
      // The far end is done sending. Pass the end on, then wait for the channel to close before
      // stopping the other direction, which may still have bytes to deliver.
      ::shutdown(r.socket.get(), SHUT_WR);
      r.session->run([&] { return libssh2_channel_wait_closed(r.channel); }, {}, &r.cancel);
      break;
    }
    if (!write_all_to_socket(r.socket.get(), buf.data(), static_cast<size_t>(out.value))) break;
  }
  ::shutdown(r.socket.get(), SHUT_RDWR);
  r.stop_socket_reader();
}

}  // namespace

void start_channel_relay(std::shared_ptr<SessionHandle> session, LIBSSH2_CHANNEL* channel, UniqueFd socket) {
  // A wider receive window than libssh2's 2 MiB keeps a fast sender from stalling on window
  // adjustments over a quick link.
  unsigned int window = 0;
  session->run([&] { return libssh2_channel_receive_window_adjust2(channel, kReceiveWindow, 1, &window); });
  auto relay = std::make_shared<Relay>(std::move(session), channel, std::move(socket));
  std::thread([relay] { socket_to_channel(*relay); }).detach();
  std::thread([relay] { channel_to_socket(*relay); }).detach();
}

}  // namespace tarvel
