#pragma once
#include <libssh2.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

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

  SessionHandle& session() { return *session_; }
  // A transfer's stop request. The copy loops look at it between chunks, where every request they
  // sent has been answered: a write given up half-way would leave part of an SFTP packet in the
  // channel, and the server would read the next request (removing the temporary file) as its rest.
  void set_cancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
  bool cancelled() const { return cancel_ && cancel_->load(); }
  // The text of a failed call on this channel.
  std::string error_text(const SshError& e) const;
  LIBSSH2_SFTP* raw() const { return sftp_; }

  // Opens a file or directory. A path with a NUL byte is refused before anything is sent.
  Result<std::unique_ptr<SftpFile>> open_path(std::string_view path, unsigned long flags, long mode, int type);

 private:
  std::shared_ptr<SessionHandle> session_;
  LIBSSH2_SFTP* sftp_;
  const std::atomic<bool>* cancel_ = nullptr;
};

// An open remote file or directory; closed when destroyed.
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
  using R = std::invoke_result_t<Fn&>;
  // libssh2 keeps waiting for an SFTP answer after the server has closed the channel (the
  // sftp-server process died); a would-block on a closed channel is turned into that failure.
  auto guarded = [&]() -> R {
    R r = fn();
    bool again;
    if constexpr (std::is_pointer_v<R>)
      again = r == nullptr && libssh2_session_last_errno(session_->raw()) == LIBSSH2_ERROR_EAGAIN;
    else
      again = r == LIBSSH2_ERROR_EAGAIN;
    if (again && libssh2_channel_eof(libssh2_sftp_get_channel(sftp_)) == 1) {
      libssh2_session_set_last_error(session_->raw(), LIBSSH2_ERROR_CHANNEL_CLOSED,
                                     "The SFTP channel was closed by the server");
      if constexpr (std::is_pointer_v<R>) return nullptr;
      else return static_cast<R>(LIBSSH2_ERROR_CHANNEL_CLOSED);
    }
    return r;
  };
  auto out = session_->run(guarded, deadline);
  if (!out.ok()) return make_error(error_text(*out.error));
  return out.value;
}

// The remote path as it is sent: backslashes become slashes.
std::string remote_path(std::string_view path);
// A path with a NUL byte is refused before anything is sent; this is the error's text.
std::string nul_path_error();

}  // namespace tarvel
