#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ssh/session_handle.h"
#include "ssh/shell_channel.h"

namespace tarvel {

// The registry of open connections: session handles and shell channels by connection id, each
// table behind its own lock. A lock is held only to look up, insert or remove; whatever a removed
// entry does on release (closing a channel, freeing a session) happens after the lock is let go.
class SshManager {
 public:
  // Registers (replacing and closing what was there) the session, then the shell channel.
  void register_connection(const std::string& id, std::shared_ptr<SessionHandle> session,
                           std::shared_ptr<ShellChannel> channel);
  std::shared_ptr<SessionHandle> find_session(const std::string& id) const;
  std::shared_ptr<ShellChannel> find_channel(const std::string& id) const;
  // Removes both entries; an absent id is no error.
  void remove_connection(const std::string& id);

 private:
  mutable std::mutex sessions_lock_;
  std::unordered_map<std::string, std::shared_ptr<SessionHandle>> sessions_;
  mutable std::mutex channels_lock_;
  std::unordered_map<std::string, std::shared_ptr<ShellChannel>> channels_;
};

}  // namespace tarvel
