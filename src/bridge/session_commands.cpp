// Commands behind the interface's own operations: saved sessions and their passwords, the OpenSSH
// import and the interface's settings.
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bridge/command_table.h"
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
  return done_or_error(ctx.sessions.save(ResultJson::parse(session.dump())));
}

CommandResult delete_session(AppContext& ctx, ArgReader& args) {
  const std::string id = args.string("id");
  if (args.failed()) return args.error();
  return done_or_error(ctx.sessions.remove(id));
}

CommandResult get_session_password(AppContext& ctx, ArgReader& args) {
  const std::string id = args.string("id");
  if (args.failed()) return args.error();
  return password_or_null(ctx.sessions.password(id));
}

CommandResult get_jump_password(AppContext& ctx, ArgReader& args) {
  const std::string id = args.string("id");
  if (args.failed()) return args.error();
  return password_or_null(ctx.sessions.jump_password(id));
}

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_dir : "/";
}

std::string login_name() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : "root";
}

CommandResult import_openssh(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  const std::filesystem::path home = home_folder();
  std::ifstream in(home / ".ssh" / "config", std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  OpenSshImport found;
  auto st = ctx.sessions.append([&](const ResultJson& saved) {
    found = import_openssh_config(text.str(), saved, home, login_name(), now);
    return found.sessions;
  });
  if (!st) return std::move(st).take_error();
  ResultJson result;
  result["imported"] = found.sessions.size();
  result["skipped"] = found.skipped;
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

void add_session_commands(std::vector<Command>& table) {
  table.push_back({"list_sessions", list_sessions, ""});
  table.push_back({"save_session", save_session, ""});
  table.push_back({"delete_session", delete_session, ""});
  table.push_back({"get_session_password", get_session_password, ""});
  table.push_back({"get_jump_password", get_jump_password, ""});
  table.push_back({"import_openssh_config", import_openssh, ""});
  table.push_back({"get_settings", get_settings, ""});
  table.push_back({"save_settings", save_settings, ""});
}

}  // namespace tarvel
