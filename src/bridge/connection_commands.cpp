// connect, disconnect, send_input, resize: the terminal of one connection.
#include <spdlog/spdlog.h>

#include "bridge/command_table.h"
#include "ssh/connector.h"
#include "store/settings.h"

namespace tarvel {
namespace {

// "user@host:port (password)" for the log: the account, the server and how the login is made; never
// a secret.
std::string login_text(const Endpoint& e) {
  const bool password = e.auth_type == "password";
  return e.username + "@" + e.host + ":" + std::to_string(e.port) + (password ? " (password)" : " (key)");
}

std::string route_text(const ConnectionConfig& c) {
  std::string text = login_text(c.server);
  if (c.jump_host) text += " via " + login_text(*c.jump_host);
  return text;
}

// A connect whose connection was disconnected (or the program ended) before it was registered.
const Error kConnectCancelled{"连接已取消"};

CommandResult connect(AppContext& ctx, ArgReader& args) {
  ConnectionConfig config = args.connection_config("config");
  if (args.failed()) return args.error();
  const BackendSettings settings = load_backend_settings(ctx.data_folder);
  ConnectOptions options;
  options.time_limit = settings.connect_timeout;
  options.keepalive_interval = settings.keepalive_interval;
  options.compression = settings.compression;
  options.cancel = ctx.ssh.begin_connect(config.id, args.call_order());
  // A page that shows host-key questions asks for them; any other caller keeps trust on first use.
  if (config.ask_host_key)
    options.ask_host_key = [&ctx, id = config.id](const HostKeyQuestion& q, const Deadline& deadline,
                                                  const CancelToken& cancel) {
      return ctx.host_key_prompts.ask(id, q, deadline, cancel);
    };
  spdlog::info("connection {}: connecting to {}{}", config.id, route_text(config),
               config.sftp_only ? ", no terminal" : "");
  auto opened = open_connection(config, ctx.known_hosts, options);
  if (!opened) {
    ctx.ssh.end_connect(config.id, options.cancel);
    if (options.cancel->cancelled()) {
      spdlog::info("connection {}: connect cancelled", config.id);
      return kConnectCancelled;
    }
    spdlog::info("connection {}: connect failed: {}", config.id, opened.error());
    return std::move(opened).take_error();
  }
  const auto keepalive = effective_keepalive_interval(settings.keepalive_interval);
  auto channel = opened->channel;
  // Without a terminal a keeper of its own watches the session, as the shell's reader does otherwise.
  auto keeper = channel ? nullptr : std::make_shared<SessionKeeper>(config.id, opened->session);
  // Refused when a disconnect came first: what was made is released as it goes out of scope.
  if (!ctx.ssh.register_connection(config.id, std::move(opened->session), channel, keeper)) {
    spdlog::info("connection {}: connect cancelled", config.id);
    return kConnectCancelled;
  }
  spdlog::info("connection {}: connected to {}{}", config.id, route_text(config),
               channel ? "" : (opened->terminal_refused ? ", terminal refused" : ", no terminal"));
  if (channel)
    channel->start_reader(ctx.events, keepalive);
  else
    keeper->start(ctx.events, keepalive);
  // A terminal the server refused: the connection stays for SFTP and forwards, and the answer says so.
  if (opened->terminal_refused) return ResultJson{{"id", config.id}, {"terminalRefused", *opened->terminal_refused}};
  return ResultJson(config.id);
}

// The page's answer to a "host-key-prompt": {"id": PROMPT, "answer": "trust" | "once" | "cancel" | "replace"}.
CommandResult answer_host_key(AppContext& ctx, ArgReader& args) {
  std::string id = args.string("id");
  std::string answer = args.string("answer");
  if (args.failed()) return args.error();
  return done_or_error(ctx.host_key_prompts.answer(id, answer));
}

CommandResult disconnect(AppContext& ctx, ArgReader& args) {
  std::string id = args.string("id");
  if (args.failed()) return args.error();
  const bool open = ctx.ssh.find_session(id) != nullptr;
  ctx.ssh.remove_connection(id, args.call_order());
  ctx.tunnels.remove_connection(id);
  if (open) spdlog::info("connection {}: disconnected", id);
  return ResultJson(nullptr);
}

CommandResult send_input(AppContext& ctx, ArgReader& args) {
  std::string id = args.string("id");
  std::string data = args.string("data");
  if (args.failed()) return args.error();
  auto channel = ctx.ssh.terminal_of(id);
  if (!channel) return std::move(channel).take_error();
  return done_or_error((*channel)->write(data));
}

CommandResult resize(AppContext& ctx, ArgReader& args) {
  std::string id = args.string("id");
  uint32_t cols = args.count("cols");
  uint32_t rows = args.count("rows");
  if (args.failed()) return args.error();
  auto channel = ctx.ssh.terminal_of(id);
  if (!channel) return std::move(channel).take_error();
  return done_or_error((*channel)->resize(cols, rows));
}

// The page has drawn `chars` more of the connection's output, in `busyUs` microseconds of work when
// it says (see ShellChannel::acknowledge_output).
CommandResult ack_output(AppContext& ctx, ArgReader& args) {
  std::string id = args.string("id");
  uint32_t chars = args.count("chars");
  std::optional<uint32_t> busy_us = args.optional_count("busyUs");
  if (args.failed()) return args.error();
  auto channel = ctx.ssh.terminal_of(id);
  if (!channel) return std::move(channel).take_error();
  (*channel)->acknowledge_output(chars, busy_us ? std::optional(std::chrono::microseconds(*busy_us)) : std::nullopt);
  return ResultJson(nullptr);
}

}  // namespace

void add_connection_commands(std::vector<Command>& table) {
  table.push_back({"connect", connect, ""});
  table.push_back({"disconnect", disconnect, ""});
  table.push_back({"answer_host_key", answer_host_key, ""});
  // Input and size changes of one connection reach the shell in the order the page sent them.
  table.push_back({"send_input", send_input, "id"});
  table.push_back({"resize", resize, "id"});
  // Never queued behind input: a paste the shell cannot take while its output is held back would
  // otherwise wait for an acknowledgement that waits for it.
  table.push_back({"ack_output", ack_output, ""});
}

}  // namespace tarvel
