#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/cancel_token.h"
#include "core/event_sink.h"
#include "ssh/session_handle.h"

namespace tarvel {

// Watches a connection that has no shell (SFTP only, or the server refused the terminal), doing what
// the shell's reader does for the others: it takes in what the server sends while nothing else reads
// (the server's own keep-alives want an answer), sends a keep-alive every `keepalive_interval` (when
// not zero), and reports the connection's loss as a "shell-message" of type "error" with the reason,
// cancelling the session's token so that whatever else waits on it stops.
class SessionKeeper {
 public:
  SessionKeeper(std::string conn_id, std::shared_ptr<SessionHandle> session);
  ~SessionKeeper();
  SessionKeeper(const SessionKeeper&) = delete;
  SessionKeeper& operator=(const SessionKeeper&) = delete;

  // Called once, after the connection is registered.
  void start(EventSink& events, std::chrono::milliseconds keepalive_interval);
  // No event for this connection is emitted after it returns.
  void stop();

 private:
  void watch(EventSink& events, std::chrono::milliseconds keepalive_interval);

  const std::string conn_id_;
  std::shared_ptr<SessionHandle> session_;
  CancelToken stopping_;
  std::mutex thread_lock_;  // guards thread_: started after publication, stopped from any thread
  std::thread thread_;
};

}  // namespace tarvel
