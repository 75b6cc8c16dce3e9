#pragma once
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ssh/session_handle.h"

namespace tarvel {

// The text of an SFTP-layer failure: "[SFTP(2)] no such file" when the server answered with a status,
// "[Session(-7)] ..." for any other libssh2 failure.
std::string sftp_status_text(unsigned long status);

class SftpFile;

// The error of a transfer stopped at the user's request.
inline constexpr const char* kTransferCancelled = "传输已取消";

// One SFTP channel on a session, for the length of one command. Every call goes through the
// session's `run`, so the session lock is held for one libssh2 call at a time and other users of
// the connection (the terminal, forwards) interleave between chunks.
class SftpChannel {
 public:
  // Error: the detail of "打开 SFTP 失败: {}".
  static Result<std::unique_ptr<SftpChannel>> open(std::shared_ptr<SessionHandle> session);
  // Takes over an initialised channel; `open` is the way to get one.
  SftpChannel(std::shared_ptr<SessionHandle> s, LIBSSH2_SFTP* sftp) : session_(std::move(s)), sftp_(sftp) {}
  ~SftpChannel();
  SftpChannel(const SftpChannel&) = delete;
  SftpChannel& operator=(const SftpChannel&) = delete;

  // Runs one SFTP call to completion; on failure the error text in the form above.
  template <class Fn>
  auto call(Fn&& fn, Deadline deadline = {}) -> Result<std::invoke_result_t<Fn&>>;
  // The same, with libssh2's error code kept for callers that act on it.
  template <class Fn>
  auto attempt(Fn&& fn, Deadline deadline = {}) -> SshOutcome<std::invoke_result_t<Fn&>>;

  SessionHandle& session() { return *session_; }
  const std::shared_ptr<SessionHandle>& session_ptr() const { return session_; }
  // A transfer's stop request (see TransferRegistry): it ends the wait of the call under way at once,
  // however slow or silent the server. The request that call was making is then left half-way (part
  // of an SFTP packet may be in the channel, answers may still come), so the channel is abandoned:
  // nothing more is written to the channel (the server would read the next request, such as the
  // removal of a temporary file, as the rest of the cut one), every later call on it fails at once,
  // and `wind_down` sends the rest of any packet the connection had begun for it and ends it with
  // EOF without waiting long for the server. A fresh channel does what must still be done.
  void set_cancel(CancelTokenPtr cancel) { interrupt_ = std::move(cancel); }
  const CancelTokenPtr& cancel_token() const { return interrupt_; }
  // A stop request that the copy loops look at between chunks: the program's end (see
  // SshManager::work_token). The connection's own token needs none of this: it ends every wait, and
  // the channel with it.
  void watch(CancelTokenPtr stop) { stop_ = std::move(stop); }
  bool cancelled() const { return is_cancelled(interrupt_.get()) || is_cancelled(stop_.get()); }
  // Whether a call on this channel was given up half-way (see set_cancel).
  bool abandoned() const { return abandoned_; }
  // The text of a failed call on this channel.
  std::string error_text(const SshError& e) const;
  LIBSSH2_SFTP* raw() const { return sftp_; }
  // How long the wind-down of an abandoned channel waits at most for the rest of a packet it had
  // begun to go out: as long as the server has to answer any request. The connection can send nothing
  // else meanwhile, so it is sent even long after the transfer was answered.
  static constexpr std::chrono::seconds kFinishSendLimit{60};

  // A remote file (a transfer's temporary) that a fresh channel removes once this one has ended: it
  // could not be removed through this one (abandoned, or its file service died).
  void remove_when_ended(std::string path) { leftovers_.push_back(std::move(path)); }
  // Ends the channel: the rest of a half-sent packet, EOF, the server's close, the shutdown, and then
  // the files left to remove, through a fresh channel. Every wait is bounded, and ends at once when
  // the connection is closed. Done at the latest by the destructor; a cancelled transfer has it done
  // in the background, so that its command answers at once.
  void wind_down();

  // Opens a file or directory. A path with a NUL byte is refused before anything is sent.
  Result<std::unique_ptr<SftpFile>> open_path(std::string_view path, unsigned long flags, long mode, int type);

 private:
  // How long libssh2 waits for an answer to one SFTP request (its default).
  static constexpr long kAnswerLimitSeconds = 60;
  void bound_busy_wait(std::chrono::steady_clock::time_point started);
  // Marks the channel abandoned after a call cut off by `interrupt_`. The rest of the packet the
  // connection had begun for it goes now if the socket takes it at once, else in `wind_down`.
  void abandon();
  // Whether nothing of this channel's is half-sent any more (see libssh2_channel_finish_send).
  bool finish_send(std::chrono::milliseconds limit);
  // Ends the channel's traffic (EOF, then the server's close); later calls on it fail at once.
  void end();
  void remove_leftovers();
  // Marks the session's last error as the channel's end and returns the failure value of R.
  template <class R>
  R closed_by_server() {
    libssh2_session_set_last_error(session_->raw(), LIBSSH2_ERROR_CHANNEL_CLOSED,
                                   "The SFTP channel was closed by the server");
    if constexpr (std::is_pointer_v<R>)
      return nullptr;
    else
      return static_cast<R>(LIBSSH2_ERROR_CHANNEL_CLOSED);
  }
  template <class R>
  bool is_timeout(R r) const {
    if constexpr (std::is_pointer_v<R>)
      return r == nullptr && libssh2_session_last_errno(session_->raw()) == LIBSSH2_ERROR_TIMEOUT;
    else
      return r == LIBSSH2_ERROR_TIMEOUT;
  }

  std::shared_ptr<SessionHandle> session_;
  LIBSSH2_SFTP* sftp_;
  bool ended_ = false;
  bool wound_down_ = false;
  bool abandoned_ = false;
  bool half_sent_ = false;  // abandoned with part of a packet still unsent
  CancelTokenPtr interrupt_;
  CancelTokenPtr stop_;
  std::vector<std::string> leftovers_;
};

// An open remote file or directory; closed when destroyed. A handle whose channel has ended gets no
// close (no answer could come): the channel's shutdown frees it, so a file never outlives its channel.
class SftpFile {
 public:
  SftpFile(SftpChannel& channel, LIBSSH2_SFTP_HANDLE* handle) : channel_(channel), handle_(handle) {}
  ~SftpFile();
  SftpFile(const SftpFile&) = delete;
  SftpFile& operator=(const SftpFile&) = delete;

  LIBSSH2_SFTP_HANDLE* raw() const { return handle_; }
  SftpChannel& channel() { return channel_; }
  // Closes now and reports whether the server accepted the close (it may report a late write error).
  Status close();

 private:
  SftpChannel& channel_;
  LIBSSH2_SFTP_HANDLE* handle_;
};

template <class Fn>
auto SftpChannel::call(Fn&& fn, Deadline deadline) -> Result<std::invoke_result_t<Fn&>> {
  auto out = attempt(std::forward<Fn>(fn), deadline);
  if (!out.ok()) return make_error(error_text(*out.error));
  return out.value;
}

template <class Fn>
auto SftpChannel::attempt(Fn&& fn, Deadline deadline) -> SshOutcome<std::invoke_result_t<Fn&>> {
  using R = std::invoke_result_t<Fn&>;
  if (abandoned_) {
    SshOutcome<R> out;
    out.error = SshError::cancelled();
    out.cancelled = true;
    return out;
  }
  const auto started = std::chrono::steady_clock::now();
  LIBSSH2_CHANNEL* channel = libssh2_sftp_get_channel(sftp_);
  auto guarded = [&]() -> R {
    // A channel the server has ended (its file service died) gets no more calls: libssh2 would wait
    // for answers that cannot come.
    if (libssh2_channel_eof(channel) == 1) return closed_by_server<R>();
    // Once the channel has ended, libssh2 waits for an SFTP answer in a busy loop, inside one call
    // and under the session lock, until its packet timeout counted from the first wait of the
    // operation. The timeout is set so that loop ends within seconds, while an operation that is
    // merely slow still gets the usual limit.
    bound_busy_wait(started);
    R r = fn();
    libssh2_session_set_read_timeout(session_->raw(), kAnswerLimitSeconds);
    bool again;
    if constexpr (std::is_pointer_v<R>)
      again = r == nullptr && libssh2_session_last_errno(session_->raw()) == LIBSSH2_ERROR_EAGAIN;
    else
      again = r == LIBSSH2_ERROR_EAGAIN;
    if ((again || is_timeout<R>(r)) && libssh2_channel_eof(channel) == 1) return closed_by_server<R>();
    return r;
  };
  auto out = session_->run(guarded, deadline, interrupt_.get());
  // A cut-off call of the transfer's own (the connection's end leaves nothing to clean up after).
  if (out.cancelled && is_cancelled(interrupt_.get()) && !session_->cancelled()) abandon();
  return out;
}

// The remote path as it is sent: backslashes become slashes.
std::string remote_path(std::string_view path);
// A path with a NUL byte is refused before anything is sent; this is the error's text.
std::string nul_path_error();

}  // namespace tarvel
