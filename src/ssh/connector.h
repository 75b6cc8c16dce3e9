#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "ssh/connection_config.h"
#include "ssh/host_key_question.h"
#include "ssh/known_hosts.h"
#include "ssh/session_handle.h"
#include "ssh/shell_channel.h"

namespace tarvel {

struct ConnectOptions {
  // Shared by every step from the TCP connect to the running shell.
  std::chrono::milliseconds time_limit{30000};
  // How often an idle connection sends a keep-alive message; zero for never.
  std::chrono::milliseconds keepalive_interval{0};
  // Offer zlib compression (used when the server agrees), on this connection and its jump host.
  bool compression = false;
  // The connection's token: cancelling it ends the connect at once (whatever was made is released),
  // and later every wait of the open session. Made here when not given.
  CancelTokenPtr cancel;
  // Asks the user about a host key the files do not vouch for (a first use, a changed key), within
  // the time limit. Without it a first key is recorded and a changed one refused.
  HostKeyAsker ask_host_key;
};

// libssh2 sends keep-alive messages no closer together than this.
inline constexpr unsigned kMinKeepaliveSeconds = 2;
// The interval keep-alives actually go out at for a requested one (zero: none).
std::chrono::milliseconds effective_keepalive_interval(std::chrono::milliseconds requested);

// What a connect made: a logged-in session, and its shell unless none was asked for or the server
// refused one.
struct OpenedConnection {
  std::shared_ptr<SessionHandle> session;
  std::shared_ptr<ShellChannel> channel;  // null without a terminal
  // Set when the server refused the terminal (its pseudo-terminal or shell request failed): what it
  // answered. The session is still logged in and serves SFTP and forwards.
  std::optional<std::string> terminal_refused;
};

// The text a refused terminal is reported with, before the server's answer.
inline constexpr const char* kTerminalRefusedPrefix = "服务器拒绝了终端: ";

// Connects (through the jump host when there is one), verifies host keys, authenticates and, unless
// the config is SFTP only, starts an 80x24 "xterm" shell. Each failing step answers with its own
// error string; whatever was made so far is released. A server that refuses the terminal is no
// failure: the connection comes back without a shell, saying why. A cancelled connect answers with
// the step it was in and the cancel as detail.
Result<OpenedConnection> open_connection(const ConnectionConfig& config, KnownHosts& known_hosts,
                                         const ConnectOptions& options);

}  // namespace tarvel
