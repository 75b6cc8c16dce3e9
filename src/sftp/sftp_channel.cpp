#include "sftp/sftp_channel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <spdlog/spdlog.h>

namespace tarvel {
namespace {
constexpr std::array<const char*, 21> kStatusTexts = {
    "end of file",        "no such file",           "permission denied",   "failure",
    "bad message",        "no connection",          "connection lost",     "operation unsupported",
    "invalid handle",     "no such path",           "file already exists", "file is write protected",
    "no media available", "no space on filesystem", "quota exceeded",      "unknown principal",
    "lock conflict",      "directory not empty",    "not a directory",     "invalid filename",
    "link loop"};
}  // namespace

std::string sftp_status_text(unsigned long status) {
  const char* text = status >= 1 && status <= kStatusTexts.size() ? kStatusTexts[status - 1] : "unknown error";
  return "[SFTP(" + std::to_string(status) + ")] " + text;
}

std::string remote_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string nul_path_error() { return SshError{LIBSSH2_ERROR_INVAL, "path provided contains a 0 byte"}.text(); }

Result<std::unique_ptr<SftpChannel>> SftpChannel::open(std::shared_ptr<SessionHandle> session) {
  LIBSSH2_SESSION* raw = session->raw();
  auto sftp = session->open_channel([&] { return libssh2_sftp_init(raw); });
  if (!sftp.ok()) return make_error(sftp.error->text());
  return std::make_unique<SftpChannel>(std::move(session), sftp.value);
}

SftpChannel::~SftpChannel() { wind_down(); }

void SftpChannel::wind_down() {
  if (std::exchange(wound_down_, true)) return;
  end();
  // The shutdown frees libssh2's SFTP state with the handles still open (those the ended channel could
  // not close). Given up after 3 s, the channel stays with the session, which frees it all with itself.
  // An abandoned channel's server may never close it (its file service stopped answering, which is
  // why the transfer was cancelled): a moment only, then the same. With part of a packet still unsent
  // no close could go out at all, nor anything else on the connection.
  if (half_sent_) return;
  const auto limit = abandoned_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(3000);
  session_->run([&] { return libssh2_sftp_shutdown(sftp_); }, deadline_after(limit));
  remove_leftovers();
}

void SftpChannel::remove_leftovers() {
  // A closed connection leaves nothing to do: no channel opens on it any more.
  if (leftovers_.empty() || session_->cancelled()) return;
  auto fresh = open(session_);
  if (!fresh) return;
  for (const auto& path : leftovers_) {
    [[maybe_unused]] auto r = (*fresh)->call(
        [&] { return libssh2_sftp_unlink_ex((*fresh)->raw(), path.data(), static_cast<unsigned int>(path.size())); },
        deadline_after(std::chrono::seconds(5)));
  }
  leftovers_.clear();
}

void SftpChannel::abandon() {
  abandoned_ = true;
  // One try, no waiting: the command that gave up answers at once.
  half_sent_ = !finish_send(std::chrono::milliseconds(0));
  if (half_sent_)
    spdlog::info("a stopped SFTP transfer left a packet half-sent; the connection sends its rest before anything else");
}

bool SftpChannel::finish_send(std::chrono::milliseconds limit) {
  LIBSSH2_CHANNEL* channel = libssh2_sftp_get_channel(sftp_);
  return session_->run([&] { return libssh2_channel_finish_send(channel); }, deadline_after(limit)).ok();
}

void SftpChannel::end() {
  if (std::exchange(ended_, true)) return;
  if (abandoned_) {
    // Until the begun packet is out the connection can send nothing else, EOF included; then EOF ends
    // the server's file service, whatever it was in the middle of reading. Its close is awaited only
    // briefly: a service that stopped answering never closes, while a live one closes at once (and
    // Dropbear must have seen it go before the next channel opens, as below).
    if (half_sent_) half_sent_ = !finish_send(kFinishSendLimit);
    if (half_sent_) {
      if (!session_->cancelled())
        spdlog::warn(
            "the rest of a half-sent packet could not go out within {} s; the connection can send nothing more",
            kFinishSendLimit.count());
      return;
    }
    session_->outside_opens([&] {
      LIBSSH2_CHANNEL* channel = libssh2_sftp_get_channel(sftp_);
      const Deadline deadline = deadline_after(std::chrono::seconds(1));
      if (session_->run([&] { return libssh2_channel_send_eof(channel); }, deadline).ok())
        session_->await_server_close(channel, deadline);
    });
    return;
  }
  // On EOF the server's file service exits, and the server closes its side once it has seen that.
  session_->outside_opens([&] {
    LIBSSH2_CHANNEL* channel = libssh2_sftp_get_channel(sftp_);
    const Deadline deadline = deadline_after(std::chrono::seconds(5));
    if (session_->run([&] { return libssh2_channel_send_eof(channel); }, deadline).ok())
      session_->await_server_close(channel, deadline);
  });
}

void SftpChannel::bound_busy_wait(std::chrono::steady_clock::time_point started) {
  // libssh2 counts whole seconds from the operation's first wait, which began no earlier than
  // `started`: two seconds more than has passed since then ends a busy loop within about two seconds.
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  libssh2_session_set_read_timeout(session_->raw(), std::min<long>(waited.count() + 2, kAnswerLimitSeconds));
}

std::string SftpChannel::error_text(const SshError& e) const {
  // Each command has its own SFTP channel, so its last status is this call's.
  if (e.code == LIBSSH2_ERROR_SFTP_PROTOCOL) return sftp_status_text(libssh2_sftp_last_error(sftp_));
  SshError shown = e;
  if (shown.message.empty()) shown.message = "<failed to fetch the error message>";
  return shown.text();
}

Result<std::unique_ptr<SftpFile>> SftpChannel::open_path(std::string_view path, unsigned long flags, long mode,
                                                         int type) {
  if (path.find('\0') != std::string_view::npos) return make_error(nul_path_error());
  const std::string p = remote_path(path);
  auto handle = call(
      [&] { return libssh2_sftp_open_ex(sftp_, p.data(), static_cast<unsigned int>(p.size()), flags, mode, type); });
  if (!handle) return std::move(handle).take_error();
  return std::make_unique<SftpFile>(*this, handle.value());
}

SftpFile::~SftpFile() {
  if (handle_) [[maybe_unused]]
    auto r = channel_.call([&] { return libssh2_sftp_close_handle(handle_); }, deadline_after(std::chrono::seconds(5)));
}

Status SftpFile::close() {
  LIBSSH2_SFTP_HANDLE* h = std::exchange(handle_, nullptr);
  auto r = channel_.call([&] { return libssh2_sftp_close_handle(h); });
  if (!r) return std::move(r).take_error();
  return ok_status();
}

}  // namespace tarvel
