#include "ssh/shell_channel.h"

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <utility>

#include "core/utf8_stream.h"

namespace tarvel {
namespace {
// One read takes what the channel holds up to this size; larger pieces mean fewer events when the
// shell prints a lot, and the window drains 32 KiB packets whole.
constexpr size_t kReadChunk = 64 * 1024;

// Length of valid UTF-8 text in UTF-16 code units: one per character, two above U+FFFF.
uint64_t utf16_length(std::string_view text) {
  uint64_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 + (c >= 0xF0) : 0;
  return n;
}

const SshError kEndedByServer{LIBSSH2_ERROR_CHANNEL_CLOSED, "Channel closed by the server"};

nlohmann::json shell_message(const std::string& id, const char* type) {
  return nlohmann::json{{"id", id}, {"type", type}};
}
}  // namespace

ShellChannel::ShellChannel(std::string conn_id, std::shared_ptr<SessionHandle> session, LIBSSH2_CHANNEL* channel)
    : conn_id_(std::move(conn_id)),
      session_(std::move(session)),
      channel_(channel),
      backlog_(std::make_unique<OutputBacklog>(kOutputBacklog, kOutputBacklogAfterInput, kInputHold, kOutputPacing)) {}

ShellChannel::~ShellChannel() {
  stop_reader();
  // Closing a terminal hangs it up. Some servers (Dropbear) answer the channel close only once the
  // shell has exited, and a shell may outlive the close of its pseudo-terminal otherwise.
  session_->run([&] { return libssh2_channel_signal_ex(channel_, "HUP", 3); }, deadline_after(std::chrono::seconds(1)));
  session_->free_channel(channel_);
}

bool ShellChannel::ended(Deadline deadline) {
  auto eof = session_->run([&] { return libssh2_channel_eof(channel_); }, deadline);
  return eof.ok() && eof.value == 1;
}

void ShellChannel::acknowledge_output(uint64_t chars, std::optional<std::chrono::microseconds> busy) {
  backlog_->acknowledge(chars, busy);
}

Status ShellChannel::write(std::string_view data, Deadline deadline) {
  if (data.empty()) return ok_status();
  backlog_->input_sent();
  // libssh2 would still accept bytes for a channel the server has ended (the shell exited); they
  // would go nowhere, so the caller is told instead.
  if (ended(deadline)) return make_error("发送数据失败: " + kEndedByServer.text());
  while (!data.empty()) {
    auto out = session_->run([&] { return libssh2_channel_write_ex(channel_, 0, data.data(), data.size()); }, deadline);
    if (!out.ok()) return make_error("发送数据失败: " + out.error->text());
    data.remove_prefix(static_cast<size_t>(out.value));
  }
  return ok_status();
}

Status ShellChannel::resize(uint32_t cols, uint32_t rows) {
  // Likewise a size change: libssh2 sends the request for an ended channel and reports success.
  if (ended()) return make_error("调整窗口大小失败: " + kEndedByServer.text());
  auto out = session_->run([&] {
    return libssh2_channel_request_pty_size_ex(channel_, static_cast<int>(cols), static_cast<int>(rows), 0, 0);
  });
  if (!out.ok()) return make_error("调整窗口大小失败: " + out.error->text());
  return ok_status();
}

void ShellChannel::start_reader(EventSink& events, std::chrono::milliseconds keepalive_interval) {
  std::lock_guard lock(reader_lock_);
  // A connection removed before its reader started (a disconnect racing the connect) stays silent.
  if (stopping_.cancelled() || reader_.joinable()) return;
  reader_ = std::thread([this, &events, keepalive_interval] { read_loop(events, keepalive_interval); });
}

void ShellChannel::stop_reader() {
  stopping_.cancel();
  backlog_->wake();
  std::thread reader;
  {
    std::lock_guard lock(reader_lock_);
    if (reader_.get_id() == std::this_thread::get_id()) return;  // the reader itself: it ends on its own
    reader = std::move(reader_);
  }
  if (reader.joinable()) reader.join();
}

void ShellChannel::read_loop(EventSink& events, std::chrono::milliseconds keepalive_interval) {
  std::array<char, kReadChunk> buf;
  Utf8Stream text;
  auto emit_data = [&](std::string piece) {
    if (piece.empty()) return;
    backlog_->add(utf16_length(piece));
    auto msg = shell_message(conn_id_, "data");
    msg["data"] = std::move(piece);
    events.emit(kShellMessageEvent, std::move(msg));
  };
  // The banner goes out with the shell's first output, not before it: the page takes a moment to
  // set up the tab's terminal after the connect answers, and the shell's output arrives later still.
  Utf8Stream banner_text;
  std::string banner = banner_text.feed(banner_) + banner_text.finish();
  const bool keepalive = keepalive_interval.count() > 0;
  for (;;) {
    const Deadline next_keepalive = keepalive ? deadline_after(keepalive_interval) : Deadline{};
    // While the page is behind, the channel is not read: its window fills and the server stops
    // sending on it, and nothing else of the session waits for this. Keep-alives still go out.
    SshOutcome<ssize_t> out;
    if (backlog_->over_high_watermark() && !backlog_->wait_until_below_low(next_keepalive))
      out.timed_out = true;
    else
      out = session_->run([&] { return libssh2_channel_read_ex(channel_, 0, buf.data(), buf.size()); }, next_keepalive,
                          &stopping_);
    // Stopped, or the connection was closed or replaced: no event for it any more.
    if (stopping_.cancelled() || out.cancelled) return;
    if (out.timed_out) {
      LIBSSH2_SESSION* raw = session_->raw();
      session_->run([&] {
        int seconds_to_next = 0;
        return libssh2_keepalive_send(raw, &seconds_to_next);
      });
      continue;
    }
    if (!out.ok()) {
      auto msg = shell_message(conn_id_, "error");
      msg["error"] = out.error->text();
      spdlog::info("connection {}: lost: {}", conn_id_, out.error->text());
      events.emit(kShellMessageEvent, std::move(msg));
      // The connection is lost: whatever else waits on it (input, transfers, forwards) stops now.
      session_->cancel_token()->cancel();
      return;
    }
    if (out.value > 0) {
      std::string piece = std::exchange(banner, std::string());
      piece += text.feed(std::string_view(buf.data(), static_cast<size_t>(out.value)));
      emit_data(std::move(piece));
      continue;
    }
    // A read of nothing means the server has ended the channel (end-of-file or close).
    emit_data(std::exchange(banner, std::string()) + text.finish());
    events.emit(kShellMessageEvent, shell_message(conn_id_, "close"));
    spdlog::info("connection {}: the server ended the shell", conn_id_);
    return;
  }
}

}  // namespace tarvel
