#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "forward/tunnel_registry.h"
#include "ssh/ssh_manager.h"

namespace tarvel {

// The clients one forward carries at once; more are refused with a warning in the log. Measured
// (bench/forward_clients.py): each client holds one descriptor (its memory is bounded by the
// session's relay budget, see ssh/channel_relay.h); at 256 the slowest client still keeps pace with
// `ssh -L`, at 1024 the clients share a third of the throughput.
inline constexpr size_t kMaxForwardClients = 256;

// -L: a listener on this machine; each client is joined to target host:port as the server sees it.
struct LocalForwardRequest {
  std::string conn_id;
  std::string tunnel_type;
  std::string listen_host;
  uint16_t listen_port = 0;
  std::optional<std::string> target_host;  // absent: "localhost"
  std::optional<uint16_t> target_port;     // absent: 22
};
Result<std::string> open_local_forward(const SshManager& ssh, TunnelRegistry& tunnels, const LocalForwardRequest& r);

// -D: a SOCKS5 listener on this machine; each client names its destination, reached from the server.
Result<std::string> open_socks_forward(const SshManager& ssh, TunnelRegistry& tunnels, const std::string& conn_id,
                                       const std::string& listen_host, uint16_t listen_port);

// -R: the server listens on remote host:port; each connection it hands over is joined to
// local host:port on this machine.
struct RemoteForwardRequest {
  std::string conn_id;
  std::string remote_host;
  uint16_t remote_port = 0;
  std::string local_host;
  uint16_t local_port = 0;
};
Result<std::string> open_remote_forward(const SshManager& ssh, TunnelRegistry& tunnels, const RemoteForwardRequest& r);

}  // namespace tarvel
