#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvel {

// The record of one forward, as `list_tunnels` shows it.
struct TunnelRecord {
  std::string id;
  std::string conn_id;
  std::string tunnel_type;  // "local" (as the caller named it), "remote" or "dynamic"
  std::string listen_host;
  uint16_t listen_port = 0;
  std::optional<std::string> target_host;
  std::optional<uint16_t> target_port;
  // Filled in when listed, from the forward's handle: one of the kTunnel* texts below, and for
  // kTunnelServerRefused the server's own reason.
  std::string status;
  std::string reason;

  // The seven members in their fixed order (an absent target is null), then `status`, then `reason`
  // when there is one.
  nlohmann::ordered_json to_json() const;
};

// What `list_tunnels` says about a forward: it takes new connections; its own listener stopped (the
// local listening socket failed, or the server stopped handing over connections); the server
// refuses the channels it asks for (forwarding is not allowed there: the latest client's channel was
// refused, and none opened since); or the SSH connection under it is gone (the server closed or
// reset it).
inline constexpr const char* kTunnelRunning = "running";
inline constexpr const char* kTunnelListenerFailed = "listener-failed";
inline constexpr const char* kTunnelServerRefused = "server-refused";
inline constexpr const char* kTunnelConnectionLost = "connection-lost";

// What keeps a forward running: a local listener and its accept loop, or a listener on the server.
class TunnelHandle {
 public:
  virtual ~TunnelHandle() = default;
  // Stops taking new connections at once; connections already carried go on to their own end.
  virtual void close() = 0;
  // kTunnelRunning until the forward stops on its own; closing it is not stopping on its own.
  virtual const char* status() const = 0;
  // Why, in the server's words, when status() is kTunnelServerRefused.
  virtual std::string reason() const { return {}; }
};

// A random version 4 UUID from the operating system's cryptographic random source.
std::string new_tunnel_id();

// The records of every open forward and the handles that keep local, dynamic and remote forwards
// running, each table behind its own lock, held only to look up, insert or remove.
// Records in the log a forward that could not be opened, with the error the user was given.
void log_forward_not_opened(const TunnelRecord& record, const std::string& error);

class TunnelRegistry {
 public:
  TunnelRegistry() = default;
  TunnelRegistry(const TunnelRegistry&) = delete;
  TunnelRegistry& operator=(const TunnelRegistry&) = delete;
  // Closes every forward: their threads hold sessions and would outlive the registry otherwise.
  ~TunnelRegistry();
  void add(TunnelRecord record, std::shared_ptr<TunnelHandle> handle);
  std::vector<TunnelRecord> list(const std::string& conn_id) const;
  // Forgets the tunnel and closes its handle; an unknown id is no error.
  void close(const std::string& tunnel_id);
  // A connection is gone: its records are dropped and its forwards closed (their session is closed,
  // so a listener could only refuse its clients). Connections already carried end with the session.
  void remove_connection(const std::string& conn_id);

 private:
  mutable std::mutex tunnels_lock_;
  std::unordered_map<std::string, TunnelRecord> tunnels_;
  mutable std::mutex handles_lock_;
  std::unordered_map<std::string, std::shared_ptr<TunnelHandle>> handles_;
};

}  // namespace tarvel
