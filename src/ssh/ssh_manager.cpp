#include "ssh/ssh_manager.h"

#include <thread>

namespace tarvel {
namespace {

// Swaps `value` into `table[id]` (or removes the entry when `value` is empty) under `lock`, and hands
// back what was there so the caller releases it outside the lock.
template <class T>
std::shared_ptr<T> exchange_entry(std::mutex& lock, std::unordered_map<std::string, std::shared_ptr<T>>& table,
                                  const std::string& id, std::shared_ptr<T> value) {
  std::lock_guard guard(lock);
  auto it = table.find(id);
  std::shared_ptr<T> old;
  if (it != table.end()) {
    old = std::move(it->second);
    if (value) it->second = std::move(value);
    else table.erase(it);
  } else if (value) {
    table.emplace(id, std::move(value));
  }
  return old;
}

template <class T>
std::shared_ptr<T> find_entry(std::mutex& lock, const std::unordered_map<std::string, std::shared_ptr<T>>& table,
                              const std::string& id) {
  std::lock_guard guard(lock);
  auto it = table.find(id);
  return it == table.end() ? nullptr : it->second;
}

// Output of a removed connection ends at once, even if a command still holds its channel for a
// moment. Closing the channel waits for the server's close (some servers send it only once the shell
// has exited), so that and freeing the session happen off the caller's thread.
void retire(std::shared_ptr<SessionHandle> session, std::shared_ptr<ShellChannel> channel) {
  if (channel) channel->stop_reader();
  if (!session && !channel) return;
  std::thread([session = std::move(session), channel = std::move(channel)]() mutable {
    channel.reset();
    session.reset();
  }).detach();
}

}  // namespace

void SshManager::register_connection(const std::string& id, std::shared_ptr<SessionHandle> session,
                                     std::shared_ptr<ShellChannel> channel) {
  auto old_session = exchange_entry(sessions_lock_, sessions_, id, std::move(session));
  auto old_channel = exchange_entry(channels_lock_, channels_, id, std::move(channel));
  retire(std::move(old_session), std::move(old_channel));
}

std::shared_ptr<SessionHandle> SshManager::find_session(const std::string& id) const {
  return find_entry(sessions_lock_, sessions_, id);
}

std::shared_ptr<ShellChannel> SshManager::find_channel(const std::string& id) const {
  return find_entry(channels_lock_, channels_, id);
}

void SshManager::remove_connection(const std::string& id) {
  auto session = exchange_entry<SessionHandle>(sessions_lock_, sessions_, id, nullptr);
  auto channel = exchange_entry<ShellChannel>(channels_lock_, channels_, id, nullptr);
  retire(std::move(session), std::move(channel));
}

}  // namespace tarvel
