#include "ssh/connector.h"

#include <cstring>

#include "ssh/tcp_socket.h"

namespace tarvel {
namespace {

Error step_error(const char* prefix, const SshError& e) { return make_error(std::string(prefix) + e.text()); }

Status authenticate(SessionHandle& s, const ConnectionConfig& c, const Deadline& deadline) {
  LIBSSH2_SESSION* raw = s.raw();
  const auto user_len = static_cast<unsigned int>(c.username.size());
  if (c.auth_type == "password") {
    const std::string password = c.password.value_or("");
    auto out = s.run(
        [&] {
          return libssh2_userauth_password_ex(raw, c.username.data(), user_len, password.data(),
                                              static_cast<unsigned int>(password.size()), nullptr);
        },
        deadline);
    if (!out.ok()) return step_error("密码认证失败: ", *out.error);
  } else {
    const std::string key_path = c.private_key_path.value_or("");
    auto out = s.run(
        [&] {
          return libssh2_userauth_publickey_fromfile_ex(raw, c.username.data(), user_len, nullptr, key_path.c_str(),
                                                        nullptr);
        },
        deadline);
    if (!out.ok()) return step_error("私钥认证失败: ", *out.error);
  }
  if (!libssh2_userauth_authenticated(raw)) return make_error("认证失败");
  return ok_status();
}

}  // namespace

Result<OpenedShell> open_shell(const ConnectionConfig& c, KnownHosts& known_hosts, const ConnectOptions& options) {
  const Deadline deadline = deadline_after(options.time_limit);

  auto socket = tcp_connect(c.host, c.port, deadline);
  if (!socket) return make_error("连接失败: " + socket.error());

  auto created = SessionHandle::create(std::move(socket).value());
  if (!created) return make_error("SSH 会话创建失败: " + created.error());
  std::shared_ptr<SessionHandle> session = std::move(created).value();
  LIBSSH2_SESSION* raw = session->raw();

  if (auto prefs = known_hosts.preferred_algorithms(raw, c.host, c.port); !prefs.empty())
    libssh2_session_method_pref(raw, LIBSSH2_METHOD_HOSTKEY, prefs.c_str());
  auto hs = session->run([&] { return libssh2_session_handshake(raw, session->socket_fd()); }, deadline);
  if (!hs.ok()) return step_error("SSH 握手失败: ", *hs.error);
  // Checked before any secret is sent, so a server with a changed key never sees the password.
  if (auto st = known_hosts.verify(raw, c.host, c.port); !st) return make_error("主机密钥校验失败: " + st.error());

  if (auto st = authenticate(*session, c, deadline); !st) return std::move(st).take_error();

  static constexpr char kSession[] = "session";
  auto opened = session->run(
      [&] {
        return libssh2_channel_open_ex(raw, kSession, sizeof kSession - 1, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                       LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
      },
      deadline);
  if (!opened.ok()) return step_error("打开通道失败: ", *opened.error);
  auto channel = std::make_shared<ShellChannel>(c.id, session, opened.value);
  LIBSSH2_CHANNEL* ch = opened.value;
  // With a pseudo-terminal the server merges stderr anyway; merging here keeps a stray extended-data
  // packet from filling the window unread.
  session->run([&] { return libssh2_channel_handle_extended_data2(ch, LIBSSH2_CHANNEL_EXTENDED_DATA_MERGE); },
               deadline);

  static constexpr char kTerm[] = "xterm";
  auto pty = session->run(
      [&] { return libssh2_channel_request_pty_ex(ch, kTerm, sizeof kTerm - 1, nullptr, 0, 80, 24, 0, 0); }, deadline);
  if (!pty.ok()) return step_error("请求 PTY 失败: ", *pty.error);

  static constexpr char kShell[] = "shell";
  auto shell =
      session->run([&] { return libssh2_channel_process_startup(ch, kShell, sizeof kShell - 1, nullptr, 0); }, deadline);
  if (!shell.ok()) return step_error("打开 Shell 失败: ", *shell.error);

  return OpenedShell{std::move(session), std::move(channel)};
}

}  // namespace tarvel
