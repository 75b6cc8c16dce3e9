#include "ssh/ssh_manager.h"

#include <algorithm>
#include <thread>

namespace tarvel {
namespace {

void stop_watching(const Connection& connection) {
  if (connection.channel) connection.channel->stop_reader();
  if (connection.keeper) connection.keeper->stop();
}

// Output of a removed connection ends at once and its token stops whatever still waits for it.
// Closing the channel and freeing the session happen off the caller's thread.
void retire(std::shared_ptr<const Connection> connection) {
  if (!connection) return;
  connection->cancel()->cancel();
  stop_watching(*connection);
  std::thread([connection = std::move(connection)]() mutable { connection.reset(); }).detach();
}

// Forgets the connect that holds `token`; the call order it was given (0 when unknown).
template <typename Table>
uint64_t forget_connect(Table& table, const std::string& id, const CancelTokenPtr& token) {
  auto [first, last] = table.equal_range(id);
  for (auto it = first; it != last; ++it)
    if (it->second.token == token) {
      const uint64_t order = it->second.call_order;
      table.erase(it);
      return order;
    }
  return 0;
}

}  // namespace

SshManager::~SshManager() {
  // Released here, not on threads of their own that could outlive the registry: once cancelled,
  // closing takes no waiting.
  for (auto& [id, connecting] : connecting_) connecting.token->cancel();
  for (auto& [id, c] : connections_) {
    c->cancel()->cancel();
    stop_watching(*c);
  }
}

CancelTokenPtr SshManager::begin_connect(const std::string& id, uint64_t call_order) {
  auto token = make_cancel_token();
  std::lock_guard guard(lock_);
  if (auto it = disconnected_.find(id); it != disconnected_.end() && it->second > call_order) token->cancel();
  connecting_.emplace(id, Connecting{call_order, token});
  return token;
}

void SshManager::end_connect(const std::string& id, const CancelTokenPtr& token) {
  std::lock_guard guard(lock_);
  forget_connect(connecting_, id, token);
}

bool SshManager::register_connection(const std::string& id, std::shared_ptr<SessionHandle> session,
                                     std::shared_ptr<ShellChannel> channel, std::shared_ptr<SessionKeeper> keeper) {
  auto entry = std::make_shared<Connection>();
  entry->session = std::move(session);
  entry->channel = std::move(channel);
  entry->keeper = std::move(keeper);
  std::shared_ptr<const Connection> old;
  {
    std::lock_guard guard(lock_);
    entry->call_order = forget_connect(connecting_, id, entry->cancel());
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

Result<std::shared_ptr<ShellChannel>> SshManager::terminal_of(const std::string& id) const {
  auto c = find(id);
  if (!c) return make_error("连接不存在");
  if (!c->channel) return make_error("此连接没有终端");
  return c->channel;
}

std::string SshManager::input_queue_key(const std::string& id) const {
  auto c = find(id);
  return c ? "connection#" + std::to_string(c->instance) : std::string();
}

void SshManager::remove_connection(const std::string& id, uint64_t call_order) {
  std::shared_ptr<const Connection> old;
  {
    std::lock_guard guard(lock_);
    uint64_t& latest = disconnected_[id];
    latest = std::max(latest, call_order);
    // A connect called after this disconnect goes on (and is not removed below) even when it began first.
    auto [first, last] = connecting_.equal_range(id);
    for (auto it = first; it != last; ++it)
      if (it->second.call_order < call_order) it->second.token->cancel();
    auto it = connections_.find(id);
    if (it != connections_.end() && it->second->call_order < call_order) {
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
    for (auto& [id, connecting] : connecting_) connecting.token->cancel();
    connecting_.clear();
    all.swap(connections_);
  }
  for (auto& [id, c] : all) retire(std::move(c));
}

}  // namespace tarvel
