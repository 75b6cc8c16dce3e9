#include "ssh/ssh_manager.h"

#include <thread>

namespace tarvel {
namespace {

// Output of a removed connection ends at once and its token stops whatever still waits for it.
// Closing the channel and freeing the session happen off the caller's thread.
void retire(std::shared_ptr<const Connection> connection) {
  if (!connection) return;
  connection->cancel()->cancel();
  connection->channel->stop_reader();
  std::thread([connection = std::move(connection)]() mutable { connection.reset(); }).detach();
}

void forget_connect(std::unordered_multimap<std::string, CancelTokenPtr>& table, const std::string& id,
                    const CancelTokenPtr& token) {
  auto [first, last] = table.equal_range(id);
  for (auto it = first; it != last; ++it)
    if (it->second == token) {
      table.erase(it);
      return;
    }
}

}  // namespace

SshManager::~SshManager() {
  // Released here, not on threads of their own that could outlive the registry: once cancelled,
  // closing takes no waiting.
  for (auto& [id, token] : connecting_) token->cancel();
  for (auto& [id, c] : connections_) {
    c->cancel()->cancel();
    c->channel->stop_reader();
  }
}

CancelTokenPtr SshManager::begin_connect(const std::string& id) {
  auto token = make_cancel_token();
  std::lock_guard guard(lock_);
  connecting_.emplace(id, token);
  return token;
}

void SshManager::end_connect(const std::string& id, const CancelTokenPtr& token) {
  std::lock_guard guard(lock_);
  forget_connect(connecting_, id, token);
}

bool SshManager::register_connection(const std::string& id, std::shared_ptr<SessionHandle> session,
                                     std::shared_ptr<ShellChannel> channel) {
  auto entry = std::make_shared<Connection>();
  entry->session = std::move(session);
  entry->channel = std::move(channel);
  std::shared_ptr<const Connection> old;
  {
    std::lock_guard guard(lock_);
    forget_connect(connecting_, id, entry->cancel());
    // Checked under the lock a disconnect takes too: either the disconnect sees this connection
    // registered, or this sees the cancel.
    if (entry->cancel()->cancelled()) return false;
    entry->instance = next_instance_++;
    auto& slot = connections_[id];
    old = std::move(slot);
    slot = std::move(entry);
  }
  retire(std::move(old));
  return true;
}

std::shared_ptr<const Connection> SshManager::find(const std::string& id) const {
  std::lock_guard guard(lock_);
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second;
}

std::shared_ptr<SessionHandle> SshManager::find_session(const std::string& id) const {
  auto c = find(id);
  return c ? c->session : nullptr;
}

std::shared_ptr<ShellChannel> SshManager::find_channel(const std::string& id) const {
  auto c = find(id);
  return c ? c->channel : nullptr;
}

std::string SshManager::input_queue_key(const std::string& id) const {
  auto c = find(id);
  return c ? "connection#" + std::to_string(c->instance) : std::string();
}

void SshManager::remove_connection(const std::string& id) {
  std::shared_ptr<const Connection> old;
  {
    std::lock_guard guard(lock_);
    auto [first, last] = connecting_.equal_range(id);
    for (auto it = first; it != last; ++it) it->second->cancel();
    connecting_.erase(first, last);
    if (auto it = connections_.find(id); it != connections_.end()) {
      old = std::move(it->second);
      connections_.erase(it);
    }
  }
  retire(std::move(old));
}

void SshManager::cancel_all() {
  std::unordered_map<std::string, std::shared_ptr<const Connection>> all;
  {
    std::lock_guard guard(lock_);
    for (auto& [id, token] : connecting_) token->cancel();
    connecting_.clear();
    all.swap(connections_);
  }
  for (auto& [id, c] : all) retire(std::move(c));
}

}  // namespace tarvel
