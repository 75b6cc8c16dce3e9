#include "ssh/session_keeper.h"

#include <spdlog/spdlog.h>

#include "ssh/connector.h"
#include "ssh/shell_channel.h"

namespace tarvel {

SessionKeeper::SessionKeeper(std::string conn_id, std::shared_ptr<SessionHandle> session)
    : conn_id_(std::move(conn_id)), session_(std::move(session)) {}

SessionKeeper::~SessionKeeper() { stop(); }

void SessionKeeper::start(EventSink& events, std::chrono::milliseconds keepalive_interval) {
  std::lock_guard lock(thread_lock_);
  // Removed before it started (a disconnect racing the connect): stays silent.
  if (stopping_.cancelled() || thread_.joinable()) return;
  thread_ = std::thread([this, &events, keepalive_interval] { watch(events, keepalive_interval); });
}

void SessionKeeper::stop() {
  stopping_.cancel();
  std::thread watcher;
  {
    std::lock_guard lock(thread_lock_);
    if (thread_.get_id() == std::this_thread::get_id()) return;
    watcher = std::move(thread_);
  }
  if (watcher.joinable()) watcher.join();
}

void SessionKeeper::watch(EventSink& events, std::chrono::milliseconds keepalive_interval) {
  LIBSSH2_SESSION* raw = session_->raw();
  const bool keepalive = keepalive_interval.count() > 0;
  for (;;) {
    const Deadline next_keepalive = keepalive ? deadline_after(keepalive_interval) : Deadline{};
    // libssh2's keep-alive call takes in what has arrived (and sends nothing while its interval is
    // zero, as it stays here between keep-alives); it is asked again whenever the socket has more.
    auto out = session_->run(
        [&] {
          const int rc = libssh2_keepalive_send(raw, nullptr);
          return rc < 0 ? rc : LIBSSH2_ERROR_EAGAIN;
        },
        next_keepalive, &stopping_);
    // Stopped, or the connection was closed or replaced: no event for it any more.
    if (stopping_.cancelled() || out.cancelled) return;
    if (out.timed_out) {
      out = session_->run([&] {
        libssh2_keepalive_config(raw, 1, kMinKeepaliveSeconds);
        const int rc = libssh2_keepalive_send(raw, nullptr);
        libssh2_keepalive_config(raw, 1, 0);
        return rc;
      });
      if (out.ok()) continue;
      if (stopping_.cancelled() || out.cancelled) return;
    }
    spdlog::info("connection {}: lost: {}", conn_id_, out.error->text());
    nlohmann::json lost{{"id", conn_id_}, {"type", "error"}, {"error", out.error->text()}};
    events.emit(kShellMessageEvent, std::move(lost));
    session_->cancel_token()->cancel();
    return;
  }
}

}  // namespace tarvel
