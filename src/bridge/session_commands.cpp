// Commands behind the interface's own operations: saved sessions and their passwords, the OpenSSH
// import and the interface's settings.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "bridge/command_table.h"
#include "ssh/private_key_file.h"
#include "store/openssh_import.h"
#include "store/settings.h"

namespace tarvel {
namespace {

CommandResult list_sessions(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  return ctx.sessions.list();
}

CommandResult save_session(AppContext& ctx, ArgReader& args) {
  const nlohmann::json session = args.any("session");
  if (args.failed()) return args.error();
  // The page's value is dumped and parsed again as `ResultJson`, turning it into the type
  // `sessions.save` takes.
  return done_or_error(ctx.sessions.save(ResultJson::parse(session.dump())));
}

CommandResult delete_session(AppContext& ctx, ArgReader& args) {
  const std::string id = args.string("id");
  if (args.failed()) return args.error();
  return done_or_error(ctx.sessions.remove(id));
}

CommandResult save_session_forwards(AppContext& ctx, ArgReader& args) {
  const std::string id = args.string("id");
  const nlohmann::json forwards = args.any("forwards");
  if (args.failed()) return args.error();
  return done_or_error(ctx.sessions.set_forwards(id, forwards));
}

// The page's names of a saved session's secrets.
constexpr std::pair<const char*, SessionStore::Secret> kSecretKinds[] = {
    {"password", SessionStore::Secret::kPassword},
    {"jumpPassword", SessionStore::Secret::kJumpPassword},
    {"passphrase", SessionStore::Secret::kKeyPassphrase},
    {"jumpPassphrase", SessionStore::Secret::kJumpKeyPassphrase},
};

// A command that answers one kept secret of a saved session, or null.
template <SessionStore::Secret kSecret>
CommandResult get_secret(AppContext& ctx, ArgReader& args) {
  const std::string id = args.string("id");
  if (args.failed()) return args.error();
  // The store's answer becomes the secret as text or null when the session keeps none; any other
  // answer comes from `password_or_null`.
  return password_or_null(ctx.sessions.secret(id, kSecret));
}

// The page asks for a secret a saved session lacks; "记住密码" keeps it with the session.
CommandResult remember_session_secret(AppContext& ctx, ArgReader& args) {
  const std::string id = args.string("id");
  const std::string kind = args.string("kind");
  const std::string secret = args.string("secret");
  if (args.failed()) return args.error();
  // `kind` is matched against the page names in `kSecretKinds`. For example, "jumpPassword" stores
  // under `kJumpPassword`; an unknown kind stores nothing and answers an error naming it.
  for (const auto& [name, which] : kSecretKinds)
    if (kind == name) return done_or_error(ctx.sessions.remember(id, which, secret));
  return make_error("未知的密码种类: " + kind);
}

// Starts an empty session list in place of a damaged file; answers where the old file was kept.
CommandResult start_new_session_list(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  // The answer is the path of the kept old file as a string.
  auto kept = ctx.sessions.start_new_list();
  if (!kept) return std::move(kept).take_error();
  return ResultJson(kept->string());
}

// Whether a private key file is locked with a pass phrase, so the page can ask for it first.
CommandResult key_file_needs_passphrase(AppContext&, ArgReader& args) {
  const std::string path = args.string("path");
  if (args.failed()) return args.error();
  // A missing or unreadable file answers false, not an error. Only the first 64 KiB are read, and
  // `gcount` trims the buffer to what was actually read, so a 3 KiB key file yields a 3 KiB
  // string.
  std::ifstream in(path, std::ios::binary);
  if (!in) return ResultJson(false);
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return ResultJson(private_key_needs_passphrase(text));
}

// `HOME` is used when set and non-empty. Otherwise the password database entry for the current
// user is used, and "/" if there is none.
std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_dir : "/";
}

// The current user's name from the password database, or "root" when no entry exists.
std::string login_name() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : "root";
}

// Reads the user's config under `~/.ssh`, the system-wide config, the home folder and the login
// name. The current time in milliseconds since the epoch goes to the import.
CommandResult import_openssh(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  const std::filesystem::path home = home_folder();
  const SshConfigFiles files{home / ".ssh" / "config", "/etc/ssh/ssh_config", home, login_name()};
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  Result<OpenSshImport> found = OpenSshImport{};
  // `append` hands the callback the saved list so the import can compare against it. The callback
  // keeps the whole import result in `found` and returns no sessions when reading failed, so
  // nothing is appended. `found` is checked before `st` so a read failure reports its own message.
  auto st = ctx.sessions.append([&](const ResultJson& saved) {
    found = import_openssh_config(files, saved, now);
    return found ? found->sessions : std::vector<nlohmann::ordered_json>{};
  });
  if (!found) return make_error("读取 OpenSSH 配置失败: " + found.error());
  if (!st) return std::move(st).take_error();
  ResultJson result;
  // "imported" counts the sessions the import produced, and "skipped" is the import's own count.
  result["imported"] = found->sessions.size();
  result["skipped"] = found->skipped;
  return result;
}

CommandResult get_settings(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  return load_app_settings(ctx.data_folder);
}

CommandResult save_settings(AppContext& ctx, ArgReader& args) {
  const nlohmann::json settings = args.any("settings");
  if (args.failed()) return args.error();
  return save_app_settings(ctx.data_folder, settings);
}

}  // namespace

// The four `get_secret` entries share one body and differ only in the secret kind chosen at
// compile time.
void add_session_commands(std::vector<Command>& table) {
  table.push_back({"list_sessions", list_sessions, ""});
  table.push_back({"save_session", save_session, ""});
  table.push_back({"delete_session", delete_session, ""});
  table.push_back({"save_session_forwards", save_session_forwards, ""});
  table.push_back({"get_session_password", get_secret<SessionStore::Secret::kPassword>, ""});
  table.push_back({"get_jump_password", get_secret<SessionStore::Secret::kJumpPassword>, ""});
  table.push_back({"get_key_passphrase", get_secret<SessionStore::Secret::kKeyPassphrase>, ""});
  table.push_back({"get_jump_key_passphrase", get_secret<SessionStore::Secret::kJumpKeyPassphrase>, ""});
  table.push_back({"remember_session_secret", remember_session_secret, ""});
  table.push_back({"start_new_session_list", start_new_session_list, ""});
  table.push_back({"key_file_needs_passphrase", key_file_needs_passphrase, ""});
  table.push_back({"import_openssh_config", import_openssh, ""});
  table.push_back({"get_settings", get_settings, ""});
  table.push_back({"save_settings", save_settings, ""});
}

}  // namespace tarvel
