#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/cancel_token.h"
#include "core/result.h"
#include "ssh/session_handle.h"
#include "ssh/session_keeper.h"
#include "ssh/shell_channel.h"

namespace tarvel {

// One registered connection: its session, its shell channel (or, without a terminal, the keeper that
// watches the session instead) and its cancel token (the session's). Each connect makes a new
// instance, even under an id used before.
struct Connection {
  std::shared_ptr<SessionHandle> session;
  std::shared_ptr<ShellChannel> channel;  // null without a terminal
  std::shared_ptr<SessionKeeper> keeper;  // only without a terminal
  uint64_t instance = 0;                  // unique for the life of the process
  uint64_t call_order = 0;                // of the connect that made it
  const CancelTokenPtr& cancel() const { return session->cancel_token(); }
};

// The registry of connections by id, and of the connects still under way. The lock is held only to
// look up, insert or remove; whatever a removed entry does on release (closing a channel, freeing a
// session) happens after it is let go, on a thread of its own.
//
// A connection's token is cancelled when it is disconnected, replaced by a new connection under its
// id, or lost; every blocking call made for it then returns at once.
class SshManager {
 public:
  SshManager() = default;
  SshManager(const SshManager&) = delete;
  SshManager& operator=(const SshManager&) = delete;
  ~SshManager();

  // A connect under `id` starts: the token for the connection it makes. A disconnect of `id` that
  // was called after it (`call_order` counts calls as they arrived) cancels it (and so the
  // connect) until the connection is registered or the connect ends, even when that disconnect
  // happened to run first.
  CancelTokenPtr begin_connect(const std::string& id, uint64_t call_order);
  // The connect that `begin_connect` gave `token` failed; forgets it.
  void end_connect(const std::string& id, const CancelTokenPtr& token);
  // Registers what a connect made (its session carries the token `begin_connect` gave): a shell
  // `channel`, or for a connection without a terminal its `keeper`. Replaces and cancels what was
  // registered under `id`. False, and nothing registered, when the connect was cancelled meanwhile:
  // the caller releases what it made.
  bool register_connection(const std::string& id, std::shared_ptr<SessionHandle> session,
                           std::shared_ptr<ShellChannel> channel, std::shared_ptr<SessionKeeper> keeper = nullptr);

  std::shared_ptr<const Connection> find(const std::string& id) const;
  std::shared_ptr<SessionHandle> find_session(const std::string& id) const;
  // The shell of the connection under `id`; else "连接不存在", or "此连接没有终端" for a connection
  // without one (SFTP only, or refused by the server).
  Result<std::shared_ptr<ShellChannel>> terminal_of(const std::string& id) const;
  // The name of the input queue of the connection now registered under `id`; empty when none is.
  // Calls queued for one instance never wait behind another instance's.
  std::string input_queue_key(const std::string& id) const;

  // Cancels the connection under `id` and every connect for it called before this call, and
  // removes the connection; an absent id is no error.
  void remove_connection(const std::string& id, uint64_t call_order);
  // Cancels every connection and connect (the program is ending).
  void cancel_all();

  // Cancelled first when the program ends, while connections still live: work that leaves
  // something behind (a transfer and its temporary files) watches it, stops, and cleans up.
  const CancelTokenPtr& work_token() const { return work_token_; }

 private:
  mutable std::mutex lock_;
  std::unordered_map<std::string, std::shared_ptr<const Connection>> connections_;
  struct Connecting {
    uint64_t call_order;
    CancelTokenPtr token;
  };
  std::unordered_multimap<std::string, Connecting> connecting_;
  // The latest disconnect called for each id.
  std::unordered_map<std::string, uint64_t> disconnected_;
  uint64_t next_instance_ = 1;
  const CancelTokenPtr work_token_ = make_cancel_token();
};

}  // namespace tarvel
