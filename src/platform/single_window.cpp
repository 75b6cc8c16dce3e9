#include "platform/single_window.h"

#include <glib-unix.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/identity.h"

namespace tarvel {
namespace {

constexpr char kPresent[] = "present\n";
constexpr char kPresented[] = "ok\n";

// An abstract socket (nothing on disk to clean up) named after the folder, so windows of other
// data folders do not meet.
sockaddr_un address_for(const std::filesystem::path& folder, socklen_t& length) {
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(folder, ec);
  char name[96];
  const int n = std::snprintf(name, sizeof name, "%s/window-%016zx", identity::kAppId,
                              std::hash<std::string>{}((ec ? folder : canonical).string()));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, name, static_cast<size_t>(n));  // sun_path[0] == 0: abstract
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
  return a;
}

// Whether the running window answered that it came forward. A window that is closing may still
// take the connection but no longer answers.
bool ask_to_present(const std::filesystem::path& folder) {
  socklen_t length = 0;
  const sockaddr_un a = address_for(folder, length);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), length) != 0) return false;
  if (::send(fd.get(), kPresent, sizeof kPresent - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kPresent - 1))
    return false;
  pollfd p{fd.get(), POLLIN, 0};
  char answer[sizeof kPresented] = {};
  return ::poll(&p, 1, 2000) > 0 && ::recv(fd.get(), answer, sizeof answer - 1, 0) == sizeof kPresented - 1 &&
      std::strcmp(answer, kPresented) == 0;
}

UniqueFd listen_for_starts(const std::filesystem::path& folder) {
  socklen_t length = 0;
  const sockaddr_un a = address_for(folder, length);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), length) != 0 ||
      ::listen(fd.get(), 4) != 0) {
    spdlog::warn("a second start cannot reach this window: {}", std::strerror(errno));
    return UniqueFd();
  }
  return fd;
}

}  // namespace

std::unique_ptr<SingleWindow> SingleWindow::acquire(const std::filesystem::path& folder,
                                                    std::chrono::milliseconds wait) {
  UniqueFd lock(::open((folder / ".window.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) {
    // A folder without room for the lock still gets its window; nothing else could use it either.
    spdlog::warn("window lock: {}", std::strerror(errno));
    return std::make_unique<SingleWindow>(std::move(lock), UniqueFd());
  }
  const auto until = std::chrono::steady_clock::now() + wait;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Another window holds the folder. Unless told to wait for it to close, it comes forward; when
    // it does not answer it is closing, and its lock is free within moments.
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      if (ask_to_present(folder)) return nullptr;
      if (now >= until + std::chrono::seconds(5)) {
        spdlog::warn("window lock: still held and no window answers; starting beside it");
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::make_unique<SingleWindow>(std::move(lock), listen_for_starts(folder));
}

SingleWindow::~SingleWindow() {
  if (watch_) g_source_remove(watch_);
}

void SingleWindow::on_present(std::function<void()> present) {
  present_ = std::move(present);
  if (!listener_.valid() || watch_) return;
  watch_ = g_unix_fd_add(
      listener_.get(), G_IO_IN,
      [](int, GIOCondition, gpointer self) -> gboolean {
        static_cast<SingleWindow*>(self)->serve_one();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void SingleWindow::serve_one() {
  UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!client.valid()) return;
  // Only the same user's starts are heard.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return;
  pollfd p{client.get(), POLLIN, 0};
  char buf[sizeof kPresent] = {};
  if (::poll(&p, 1, 500) <= 0) return;
  const ssize_t n = ::recv(client.get(), buf, sizeof buf - 1, 0);
  if (n != static_cast<ssize_t>(sizeof kPresent - 1) || std::strcmp(buf, kPresent) != 0) return;
  spdlog::info("a second start brought this window forward");
  if (present_) present_();
  [[maybe_unused]] auto sent = ::send(client.get(), kPresented, sizeof kPresented - 1, MSG_NOSIGNAL);
}

}  // namespace tarvel
