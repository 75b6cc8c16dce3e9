// create_tunnel, create_remote_tunnel, create_socks_tunnel, list_tunnels, close_tunnel.
#include "bridge/command_table.h"
#include "forward/forwards.h"

namespace tarvel {
namespace {

// Turns the new tunnel's id into a JSON string, or passes the opening error through.
CommandResult id_or_error(Result<std::string> r) {
  if (!r) return std::move(r).take_error();
  return ResultJson(std::move(r).value());
}

// Every field is read before `args.failed()` is checked once. Target host and port are optional
// here; whether a given `tunnelType` needs them is left to `open_local_forward`.
CommandResult create_tunnel(AppContext& ctx, ArgReader& args) {
  LocalForwardRequest r;
  r.conn_id = args.string("connId");
  r.tunnel_type = args.string("tunnelType");
  r.listen_host = args.string("listenHost");
  // `port` reads a 16-bit port number; a value it rejects shows up in the single `failed()` check.
  r.listen_port = args.port("listenPort");
  r.target_host = args.optional_string("targetHost");
  r.target_port = args.optional_port("targetPort");
  if (args.failed()) return args.error();
  return id_or_error(open_local_forward(ctx.ssh, ctx.tunnels, r));
}

CommandResult create_remote_tunnel(AppContext& ctx, ArgReader& args) {
  RemoteForwardRequest r;
  r.conn_id = args.string("connId");
  r.remote_host = args.string("remoteHost");
  r.remote_port = args.port("remotePort");
  r.local_host = args.string("localHost");
  r.local_port = args.port("localPort");
  if (args.failed()) return args.error();
  return id_or_error(open_remote_forward(ctx.ssh, ctx.tunnels, r));
}

CommandResult create_socks_tunnel(AppContext& ctx, ArgReader& args) {
  std::string conn_id = args.string("connId");
  std::string listen_host = args.string("listenHost");
  uint16_t listen_port = args.port("listenPort");
  if (args.failed()) return args.error();
  return id_or_error(open_socks_forward(ctx.ssh, ctx.tunnels, conn_id, listen_host, listen_port));
}

// Only the tunnels of `connId` are listed, each as its record's `to_json`.
CommandResult list_tunnels(AppContext& ctx, ArgReader& args) {
  std::string conn_id = args.string("connId");
  if (args.failed()) return args.error();
  ResultJson list = ResultJson::array();
  for (const auto& record : ctx.tunnels.list(conn_id)) list.push_back(record.to_json());
  return list;
}

// Closing always answers null; `close` is given the id and nothing it returns is looked at.
CommandResult close_tunnel(AppContext& ctx, ArgReader& args) {
  std::string tunnel_id = args.string("tunnelId");
  if (args.failed()) return args.error();
  ctx.tunnels.close(tunnel_id);
  return ResultJson(nullptr);
}

}  // namespace

void add_tunnel_commands(std::vector<Command>& table) {
  table.push_back({"create_tunnel", create_tunnel, ""});
  table.push_back({"create_remote_tunnel", create_remote_tunnel, ""});
  table.push_back({"create_socks_tunnel", create_socks_tunnel, ""});
  table.push_back({"list_tunnels", list_tunnels, ""});
  table.push_back({"close_tunnel", close_tunnel, ""});
}

}  // namespace tarvel
