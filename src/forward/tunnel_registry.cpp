/*
 * Keeps each connection's forwards by id, as a record of what was asked and a handle on the live
 * forward, in two maps under two locks. No method holds both locks at once. `add` stores both,
 * `list` copies the records and then asks each handle for its status, and `close` takes both out
 * before closing the handle. The destructor closes every handle still held.
 */
#include "forward/tunnel_registry.h"

#include <spdlog/spdlog.h>

#include "core/random_id.h"

namespace tarvel {

nlohmann::ordered_json TunnelRecord::to_json() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["conn_id"] = conn_id;
  j["tunnel_type"] = tunnel_type;
  j["listen_host"] = listen_host;
  j["listen_port"] = listen_port;
  // An absent target is written as JSON null, so the key is always present.
  j["target_host"] = target_host ? nlohmann::ordered_json(*target_host) : nlohmann::ordered_json(nullptr);
  j["target_port"] = target_port ? nlohmann::ordered_json(*target_port) : nlohmann::ordered_json(nullptr);
  j["status"] = status;
  if (!reason.empty()) j["reason"] = reason;
  return j;
}

std::string new_tunnel_id() { return random_uuid_v4(); }

namespace {
// "local 127.0.0.1:8080 -> db:5432 on connection web" for the log.
std::string forward_text(const TunnelRecord& r) {
  std::string text = r.tunnel_type + " " + r.listen_host + ":" + std::to_string(r.listen_port);
  if (r.target_host) text += " -> " + *r.target_host + ":" + (r.target_port ? std::to_string(*r.target_port) : "?");
  return text + " on connection " + r.conn_id;
}
}  // namespace

void log_forward_not_opened(const TunnelRecord& record, const std::string& error) {
  spdlog::info("forward {}: not opened: {}", forward_text(record), error);
}

TunnelRegistry::~TunnelRegistry() {
  for (auto& [id, handle] : handles_) handle->close();
}

void TunnelRegistry::add(TunnelRecord record, std::shared_ptr<TunnelHandle> handle) {
  const std::string id = record.id;
  spdlog::info("forward {}: opened", forward_text(record));
  // A null handle stores only the record; `list` then reports it as running.
  if (handle) {
    std::lock_guard lock(handles_lock_);
    handles_[id] = std::move(handle);
  }
  std::lock_guard lock(tunnels_lock_);
  tunnels_[id] = std::move(record);
}

std::vector<TunnelRecord> TunnelRegistry::list(const std::string& conn_id) const {
  std::vector<TunnelRecord> out;
  {
    std::lock_guard lock(tunnels_lock_);
    for (const auto& [id, record] : tunnels_)
      if (record.conn_id == conn_id) out.push_back(record);
  }
  std::lock_guard lock(handles_lock_);
  for (auto& record : out) {
    auto it = handles_.find(record.id);
    // A record without a handle is reported as running.
    if (it == handles_.end()) {
      record.status = kTunnelRunning;
      continue;
    }
    record.status = it->second->status();
    // A reason is asked for only when the server refused the forward's channels.
    if (record.status == kTunnelServerRefused) record.reason = it->second->reason();
  }
  return out;
}

void TunnelRegistry::close(const std::string& tunnel_id) {
  std::optional<TunnelRecord> record;
  {
    std::lock_guard lock(tunnels_lock_);
    if (auto it = tunnels_.find(tunnel_id); it != tunnels_.end()) {
      record = std::move(it->second);
      tunnels_.erase(it);
    }
  }
  std::shared_ptr<TunnelHandle> handle;
  {
    std::lock_guard lock(handles_lock_);
    if (auto it = handles_.find(tunnel_id); it != handles_.end()) {
      handle = std::move(it->second);
      handles_.erase(it);
    }
  }
  if (record) {
    // How it stood when it ended: still serving, or already failed and why.
    std::string state = handle ? handle->status() : kTunnelRunning;
    if (handle && state == kTunnelServerRefused) state += " (" + handle->reason() + ")";
    spdlog::info("forward {}: closed, {} until then", forward_text(*record), state);
  }
  // The handle is closed only once both maps no longer hold it and no lock is held.
  if (handle) handle->close();
}

void TunnelRegistry::remove_connection(const std::string& conn_id) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(tunnels_lock_);
    for (const auto& [id, record] : tunnels_)
      if (record.conn_id == conn_id) ids.push_back(id);
  }
  // The ids are gathered first because `close` takes tunnels_lock_ itself.
  for (const auto& id : ids) close(id);
}

}  // namespace tarvel
