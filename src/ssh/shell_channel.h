#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/event_sink.h"
#include "ssh/output_backlog.h"
#include "core/result.h"
#include "ssh/session_handle.h"

namespace tarvel {

inline constexpr const char* kShellMessageEvent = "shell-message";

// The interactive channel of one connection: a pseudo-terminal with a running shell. It keeps its
// session alive, and its reader turns the shell's output into "shell-message" events.
class ShellChannel {
 public:
  ShellChannel(std::string conn_id, std::shared_ptr<SessionHandle> session, LIBSSH2_CHANNEL* channel);
  ~ShellChannel();
  ShellChannel(const ShellChannel&) = delete;
  ShellChannel& operator=(const ShellChannel&) = delete;

  // Writes every byte of `data` to the shell's standard input. Error: "发送数据失败: {}", also when
  // the shell has not taken it all by `deadline`.
  Status write(std::string_view data, Deadline deadline = {});
  // Sends a window-change request. Error: "调整窗口大小失败: {}".
  Status resize(uint32_t cols, uint32_t rows);

  // Text shown before the shell's output (the server's login banner, lines ending in CR LF).
  void set_banner(std::string banner) { banner_ = std::move(banner); }

  // Starts delivering output to `events`. Called once, after the connection is registered. While
  // the shell is silent for `keepalive_interval` (when not zero), a keep-alive message goes out.
  void start_reader(EventSink& events, std::chrono::milliseconds keepalive_interval = {});
  // Stops delivering output; no event for this connection is emitted after it returns.
  void stop_reader();

  // Unacknowledged output (in characters) above which the reader stops: enough in flight for the
  // page to draw at full speed, little enough that what is shown after Ctrl+C is a moment's worth and
  // a tab's memory stays bounded. It reads again below the low mark, close to the high one, so that
  // the page still has plenty to parse while more is on its way. Once the page's pace is known the
  // high mark is what it takes in within the pacing span (at least the floor); these marks are the
  // ceiling. A fast page parses some 30 million characters a second and would run through a smaller
  // ceiling sooner than acknowledgement and refill come round, and wait for output between batches.
  static constexpr OutputBacklog::Marks kOutputBacklog{2048 * 1024, 1536 * 1024};
  static constexpr OutputBacklog::Pacing kOutputPacing{std::chrono::milliseconds(120), 96 * 1024};
  // For a moment after input the reader waits until the page has caught up: what the remote prints
  // in answer (the prompt after Ctrl+C, an echo) then follows what is already on its way, not more of
  // a flood that the channel's window would let through meanwhile. Once the page is below the low
  // mark, what the window still holds (128 KiB and one read) comes through in one go, not in steps
  // that each wait for an acknowledgement. Never above the usual marks.
  static constexpr OutputBacklog::Marks kOutputBacklogAfterInput{192 * 1024, 128 * 1024};
  static constexpr std::chrono::milliseconds kInputHold{1000};

  // The page took in `chars` (UTF-16 code units, as a script counts a string's length) of the
  // output delivered so far. From the first acknowledgement on, the reader stops reading the channel
  // while too much is unacknowledged; the SSH channel's window then holds the remote program back.
  // `busy`: the time the page's terminal had output to parse while it took these in, when it says.
  void acknowledge_output(uint64_t chars, std::optional<std::chrono::microseconds> busy = std::nullopt);

 private:
  void read_loop(EventSink& events, std::chrono::milliseconds keepalive_interval);
  // Whether the server has ended the channel (the shell exited).
  bool ended(Deadline deadline = {});

  const std::string conn_id_;
  std::shared_ptr<SessionHandle> session_;
  LIBSSH2_CHANNEL* channel_;
  CancelToken stopping_;
  std::unique_ptr<OutputBacklog> backlog_;
  std::string banner_;      // set before the reader starts
  std::mutex reader_lock_;  // guards reader_: started after publication, stopped from any thread
  std::thread reader_;
};

}  // namespace tarvel
