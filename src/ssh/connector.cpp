#include "ssh/connector.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <spdlog/spdlog.h>

#include "ssh/channel_relay.h"
#include "ssh/handshake_diagnosis.h"
#include "ssh/key_file_errors.h"
#include "ssh/login_key.h"
#include "ssh/tcp_socket.h"

namespace tarvel {
namespace {

Error step_error(const char* prefix, const SshError& e) { return make_error(std::string(prefix) + e.text()); }

// Errors of the jump host's steps name the hop, so the user can tell which server failed.
Error jump_host_error(const std::string& text) {
  const bool ascii_start = !text.empty() && static_cast<unsigned char>(text[0]) < 0x80;
  return make_error(std::string("跳板机") + (ascii_start ? " " : "") + text);
}

bool offers(const char* methods, const char* method) {
  if (!methods) return false;
  std::string_view list(methods);
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(pos, end - pos) == method) return true;
    pos = end + 1;
  }
  return false;
}

Status authenticate_by_password(SessionHandle& s, const Endpoint& e, const Deadline& deadline) {
  LIBSSH2_SESSION* raw = s.raw();
  const std::string password = e.password.value_or("");
  const auto user_len = static_cast<unsigned int>(e.username.size());
  // Asking for the methods is itself the "none" attempt; a server may let the user in on it.
  auto methods = s.run([&] { return libssh2_userauth_list(raw, e.username.data(), user_len); }, deadline);
  if (libssh2_userauth_authenticated(raw)) return ok_status();
  const char* list = methods.ok() ? methods.value : nullptr;
  const bool password_offered = !list || offers(list, "password");
  const bool prompts_offered = offers(list, "keyboard-interactive");

  std::optional<SshError> failure;
  if (password_offered) {
    auto out = s.run(
        [&] {
          return libssh2_userauth_password_ex(raw, e.username.data(), user_len, password.data(),
                                              static_cast<unsigned int>(password.size()), nullptr);
        },
        deadline);
    if (out.ok()) return ok_status();
    failure = out.error;
    if (out.timed_out) return step_error("密码认证失败: ", *failure);
  }
  // Many servers take passwords only through keyboard-interactive prompts.
  if (prompts_offered) {
    auto out = s.authenticate_by_prompts(e.username, password, deadline);
    if (out.ok()) return ok_status();
    if (!failure) failure = out.error;
  }
  if (!failure) failure = SshError{LIBSSH2_ERROR_METHOD_NOT_SUPPORTED, "The server offers no password login"};
  return step_error("密码认证失败: ", *failure);
}

// Offers the key as OpenSSH does: its certificate first when it has one, then the key itself.
Status authenticate_by_key(SessionHandle& s, const Endpoint& e, const Deadline& deadline) {
  static constexpr char kPrefix[] = "私钥认证失败: ";
  auto key = load_login_key(e.private_key_path.value_or(""), e.passphrase, e.certificate_path);
  if (!key) return make_error(kPrefix + key.error());
  LIBSSH2_SESSION* raw = s.raw();
  const std::string& private_key = key->private_key.text();
  const char* passphrase = key->locked ? e.passphrase->c_str() : nullptr;
  auto offer = [&](const std::string& public_key_line) {
    return s.run(
        [&] {
          return libssh2_userauth_publickey_frommemory(
              raw, e.username.data(), e.username.size(), public_key_line.empty() ? nullptr : public_key_line.data(),
              public_key_line.size(), private_key.data(), private_key.size(), passphrase);
        },
        deadline);
  };
  if (key->certificate_line) {
    auto out = offer(*key->certificate_line);
    if (out.ok()) return ok_status();
    if (out.timed_out || out.cancelled) return step_error(kPrefix, *out.error);
    spdlog::info("login as {} on {}:{}: the key's certificate was not accepted ({}); offering the key itself",
                 e.username, e.host, e.port, out.error->text());
  }
  auto out = offer(key->public_key_line);
  if (out.ok()) return ok_status();
  // The file was read and checked as a locked key: libssh2 failing to open it means the pass phrase.
  const int code = out.error->code;
  if (key->locked && !out.timed_out && !out.cancelled &&
      (code == LIBSSH2_ERROR_FILE || code == LIBSSH2_ERROR_KEYFILE_AUTH_FAILED))
    return make_error(std::string(kPrefix) + key_file_errors::kWrongPassphrase);
  return step_error(kPrefix, *out.error);
}

Status authenticate(SessionHandle& s, const Endpoint& e, const Deadline& deadline) {
  if (e.auth_type == "password") {
    if (auto st = authenticate_by_password(s, e, deadline); !st) return st;
  } else {
    // Asking for the methods is the "none" attempt, and where the server sends its banner.
    s.run(
        [&] { return libssh2_userauth_list(s.raw(), e.username.data(), static_cast<unsigned int>(e.username.size())); },
        deadline);
    if (libssh2_userauth_authenticated(s.raw())) return ok_status();
    if (auto st = authenticate_by_key(s, e, deadline); !st) return st;
  }
  if (!libssh2_userauth_authenticated(s.raw())) return make_error("认证失败");
  return ok_status();
}

// The text the server showed before the login (sshd's Banner), as terminal lines; empty when none.
std::string login_banner(LIBSSH2_SESSION* session) {
  char* text = nullptr;
  if (libssh2_userauth_banner(session, &text) != 0 || !text) return {};
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += *p;
  }
  return out;
}

// What libssh2 can use of one kind, comma-separated.
std::string supported_algorithms(LIBSSH2_SESSION* session, int method) {
  const char** algs = nullptr;
  const int n = libssh2_session_supported_algs(session, method, &algs);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (!out.empty()) out += ',';
    out += algs[i];
  }
  if (n > 0) libssh2_free(session, algs);
  return out;
}

// Host key types without certificates: libssh2 names the certificate types but checks neither a
// certificate's signature nor its validity, and cannot use an Ed25519 one at all.
std::string plain_host_key_algorithms(LIBSSH2_SESSION* session) {
  const std::string all = supported_algorithms(session, LIBSSH2_METHOD_HOSTKEY);
  std::string out;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find(',', pos);
    if (end == std::string::npos) end = all.size();
    const std::string name = all.substr(pos, end - pos);
    if (name.find("-cert-v01@openssh.com") == std::string::npos) out += (out.empty() ? "" : ",") + name;
    pos = end + 1;
  }
  return out;
}

constexpr const char* kCipherPreference =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,"
    "chacha20-poly1305@openssh.com,aes256-cbc,aes192-cbc,aes128-cbc";

// The host key check, asking the user when the files do not vouch for the key and someone is there to
// ask. The error is the detail of "主机密钥校验失败: {}".
Status check_host_key(SessionHandle& s, const Endpoint& e, bool jump_host, KnownHosts& known_hosts,
                      const HostKeyAsker& ask, const Deadline& deadline) {
  if (!ask) return known_hosts.verify(s.raw(), e.host, e.port);
  auto key = KnownHosts::presented_key(s.raw(), e.host, e.port);
  if (!key) return std::move(key).take_error();
  auto check = known_hosts.check(*key, e.host, e.port);
  if (!check) return std::move(check).take_error();
  using Verdict = KnownHosts::Check::Verdict;
  if (check->verdict == Verdict::known) return ok_status();
  if (check->verdict == Verdict::revoked) return make_error(check->refusal);

  const HostKeyQuestion question{e.host, e.port, jump_host, key->type, key->fingerprint(), check->recorded};
  auto answer = ask(question, deadline, *s.cancel_token());
  if (!answer) return std::move(answer).take_error();
  const std::string where = known_hosts_name(e.host, e.port);
  if (!answer_fits(question, *answer) || *answer == HostKeyAnswer::cancel)
    return make_error(question.recorded
                          ? check->refusal
                          : "the host key of " + where + " (" + question.fingerprint + ") was not accepted");
  switch (*answer) {
    case HostKeyAnswer::trust:
      // Judged again as it is recorded: a key recorded meanwhile by another connect is honoured.
      return known_hosts.verify_key(*key, e.host, e.port);
    case HostKeyAnswer::replace:
      spdlog::warn("host key of {} replaced by the user's choice with {}", where, question.fingerprint);
      return known_hosts.replace(e.host, e.port, *key);
    default: return ok_status();
  }
}

// Handshake, host key and login over an already connected socket.
Result<std::shared_ptr<SessionHandle>> open_session(const Endpoint& e, UniqueFd socket, KnownHosts& known_hosts,
                                                    const Deadline& deadline, const CancelTokenPtr& cancel,
                                                    bool compression, const HostKeyAsker& ask, bool jump_host) {
  auto created = SessionHandle::create(std::move(socket), cancel);
  if (!created) return make_error("SSH 会话创建失败: " + created.error());
  std::shared_ptr<SessionHandle> session = std::move(created).value();
  LIBSSH2_SESSION* raw = session->raw();
  // Offered first when asked for; the server decides, and "none" stays for servers without it.
  if (compression) libssh2_session_flag(raw, LIBSSH2_FLAG_COMPRESS, 1);

  ClientOffer offer{supported_algorithms(raw, LIBSSH2_METHOD_KEX), plain_host_key_algorithms(raw), kCipherPreference,
                    supported_algorithms(raw, LIBSSH2_METHOD_MAC_CS),
                    compression ? supported_algorithms(raw, LIBSSH2_METHOD_COMP_CS) : "none"};
  if (auto prefs = known_hosts.preferred_algorithms(e.host, e.port); !prefs.empty()) offer.host_key = prefs;
  libssh2_session_method_pref(raw, LIBSSH2_METHOD_HOSTKEY, offer.host_key.c_str());
  // AES runs on the processor's AES instructions; libssh2's ChaCha20 is portable C and several times
  // slower, so it comes after them.
  for (int direction : {LIBSSH2_METHOD_CRYPT_CS, LIBSSH2_METHOD_CRYPT_SC})
    libssh2_session_method_pref(raw, direction, kCipherPreference);
  auto hs = session->run([&] { return libssh2_session_handshake(raw, session->socket_fd()); }, deadline);
  if (!hs.ok()) {
    if (hs.timed_out || hs.cancelled) return step_error("SSH 握手失败: ", *hs.error);
    auto why = diagnose_handshake(session->handshake_received(), session->server_closed(), offer);
    if (!why) return step_error("SSH 握手失败: ", *hs.error);
    spdlog::warn("handshake with {}:{} failed: {} ({})", e.host, e.port, *why, hs.error->text());
    return make_error("SSH 握手失败: " + *why);
  }
  session->handshake_done();
  // Checked before any secret is sent, so a server with a changed key never sees the password.
  if (auto st = check_host_key(*session, e, jump_host, known_hosts, ask, deadline); !st)
    return make_error("主机密钥校验失败: " + st.error());
  if (auto st = authenticate(*session, e, deadline); !st) return std::move(st).take_error();
  return session;
}

// A socket that reaches `target` through the jump host: one end of a socket pair whose other end a
// relay joins to a "direct-tcpip" channel of the jump host's session.
Result<UniqueFd> socket_through_jump_host(const Endpoint& jump, const Endpoint& target, KnownHosts& known_hosts,
                                          const Deadline& deadline, const CancelTokenPtr& cancel, bool compression,
                                          const HostKeyAsker& ask) {
  auto socket = tcp_connect(jump.host, jump.port, deadline, cancel.get());
  if (!socket) return jump_host_error("连接失败: " + socket.error());
  // The jump host's session belongs to the same connection: cancelling it ends both.
  auto session = open_session(jump, std::move(socket).value(), known_hosts, deadline, cancel, compression, ask, true);
  if (!session) return jump_host_error(session.error());
  auto channel = open_relay_channel(**session, target.host, target.port, "127.0.0.1", 0, deadline);
  if (!channel.ok()) return jump_host_error("转发失败: " + channel.error->text());

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    (*session)->run([&] { return libssh2_channel_free(channel.value); }, deadline);
    return jump_host_error("转发失败: " + std::string(std::strerror(errno)));
  }
  UniqueFd ours(pair[0]), relayed(pair[1]);
  start_channel_relay(std::move(session).value(), channel.value, std::move(relayed));
  return ours;
}

// The server answered a terminal request with a refusal (or closed the channel that asked), as
// opposed to the connection failing or the connect running out of time.
bool refused_terminal(const SshOutcome<int>& request) {
  if (request.ok() || request.timed_out || request.cancelled) return false;
  const int code = request.error->code;
  return code == LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED || code == LIBSSH2_ERROR_CHANNEL_FAILURE ||
      code == LIBSSH2_ERROR_CHANNEL_CLOSED || code == LIBSSH2_ERROR_CHANNEL_EOF_SENT;
}

}  // namespace

std::chrono::milliseconds effective_keepalive_interval(std::chrono::milliseconds requested) {
  if (requested.count() <= 0) return std::chrono::milliseconds(0);
  return std::max(requested, std::chrono::milliseconds(kMinKeepaliveSeconds * 1000));
}

Result<OpenedConnection> open_connection(const ConnectionConfig& c, KnownHosts& known_hosts,
                                         const ConnectOptions& options) {
  const Deadline deadline = deadline_after(options.time_limit);
  const Endpoint& server = c.server;
  const CancelTokenPtr cancel = options.cancel ? options.cancel : make_cancel_token();

  Result<UniqueFd> socket = c.jump_host ? socket_through_jump_host(*c.jump_host, server, known_hosts, deadline, cancel,
                                                                   options.compression, options.ask_host_key)
                                        : tcp_connect(server.host, server.port, deadline, cancel.get());
  if (!socket) return c.jump_host ? std::move(socket).take_error() : make_error("连接失败: " + socket.error());
  if (c.jump_host) ::fcntl(socket->get(), F_SETFL, O_NONBLOCK);

  auto opened_session = open_session(server, std::move(socket).value(), known_hosts, deadline, cancel,
                                     options.compression, options.ask_host_key, false);
  if (!opened_session) return std::move(opened_session).take_error();
  std::shared_ptr<SessionHandle> session = std::move(opened_session).value();
  LIBSSH2_SESSION* raw = session->raw();
  const std::string banner = login_banner(raw);
  // Without a shell the connection's keeper (SessionKeeper) sends the keep-alives itself.
  if (c.sftp_only) return OpenedConnection{std::move(session), nullptr, std::nullopt};

  static constexpr char kSession[] = "session";
  // What the server may send ahead of what the page has drawn: while the page is behind, the shell's
  // output waits here (besides the page's own backlog), and is what Ctrl+C cannot take back. libssh2
  // lets the server send this much plus one read (64 KiB) ahead: some 4 MB/s over a link of 50 ms,
  // more than the page draws.
  static constexpr unsigned kShellWindow = 128 * 1024;
  auto opened = session->open_channel(
      [&] {
        return libssh2_channel_open_ex(raw, kSession, sizeof kSession - 1, kShellWindow, LIBSSH2_CHANNEL_PACKET_DEFAULT,
                                       nullptr, 0);
      },
      deadline);
  if (!opened.ok()) return step_error("打开通道失败: ", *opened.error);
  LIBSSH2_CHANNEL* ch = opened.value;
  // Until its shell runs the channel is only closed and freed: there is no terminal to hang up (and
  // ProFTPD ends the whole connection on the hang-up signal's request).
  auto free_unstarted = [owner = session](LIBSSH2_CHANNEL* unstarted) { owner->free_channel(unstarted); };
  std::unique_ptr<LIBSSH2_CHANNEL, decltype(free_unstarted)> unstarted(ch, free_unstarted);
  // With a pseudo-terminal the server merges stderr anyway; merging here keeps a stray extended-data
  // packet from filling the window unread.
  session->run([&] { return libssh2_channel_handle_extended_data2(ch, LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE); },
               deadline);

  static constexpr char kTerm[] = "xterm";
  auto pty = session->run(
      [&] { return libssh2_channel_request_pty_ex(ch, kTerm, sizeof kTerm - 1, nullptr, 0, 80, 24, 0, 0); }, deadline);
  if (!pty.ok() && !refused_terminal(pty)) return step_error("请求 PTY 失败: ", *pty.error);

  static constexpr char kShell[] = "shell";
  SshOutcome<int> shell = pty;
  if (pty.ok())
    shell = session->run([&] { return libssh2_channel_process_startup(ch, kShell, sizeof kShell - 1, nullptr, 0); },
                         deadline);
  if (!shell.ok() && !refused_terminal(shell)) return step_error("打开 Shell 失败: ", *shell.error);
  if (!shell.ok()) {
    // Servers that offer SFTP only, and accounts not allowed a terminal: the login stays, for SFTP
    // and forwards; the channel that asked goes.
    spdlog::info("{}:{} refused a terminal: {}", server.host, server.port, shell.error->text());
    unstarted.reset();
    return OpenedConnection{std::move(session), nullptr, kTerminalRefusedPrefix + shell.error->text()};
  }

  // The shell reader times the messages; libssh2 only has to let them through, and it lets none
  // through closer than its minimum of two seconds.
  if (options.keepalive_interval.count() > 0) libssh2_keepalive_config(raw, 1, kMinKeepaliveSeconds);
  auto channel = std::make_shared<ShellChannel>(c.id, session, unstarted.release());
  channel->set_banner(banner);
  return OpenedConnection{std::move(session), std::move(channel), std::nullopt};
}

}  // namespace tarvel
