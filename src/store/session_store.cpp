#include "store/session_store.h"

#include "store/json_file.h"
#include "vault/password_operations.h"

namespace tarvel {
namespace {
// Credential-store names of the passwords of a saved session; the user name is the session's id.
constexpr const char* kSessionService = "com.sshtarvel.app/session";
constexpr const char* kJumpService = "com.sshtarvel.app/jump-host";

std::optional<std::string> non_empty_text(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

SessionStore::SessionStore(std::filesystem::path data_folder, CredentialStore& credentials)
    : file_(std::move(data_folder) / "sessions.json"), credentials_(credentials) {}

Result<nlohmann::ordered_json> SessionStore::list() const {
  auto text = read_data_file(file_);
  if (!text) return make_error("读取会话失败: " + text.error());
  if (!*text) return nlohmann::ordered_json::array();
  auto sessions = nlohmann::ordered_json::parse(**text, nullptr, /*allow_exceptions=*/false);
  if (!sessions.is_array()) return make_error("会话文件已损坏: " + file_.string());
  return sessions;
}

Status SessionStore::write(const nlohmann::ordered_json& sessions) const {
  auto st = write_file_atomically(file_, sessions.dump(2));
  if (!st) return make_error("保存会话失败: " + st.error());
  return ok_status();
}

Status SessionStore::keep_password(const char* service, const std::string& id,
                                   const std::optional<std::string>& password) {
  return password ? save_password(credentials_, service, id, *password) : delete_password(credentials_, service, id);
}

Status SessionStore::save(nlohmann::ordered_json session) {
  if (!session.is_object() || !non_empty_text(session, "id")) return make_error("会话记录缺少 id");
  const std::string id = session["id"];
  const bool keep = session.value("savePassword", false);
  std::optional<std::string> password = keep ? non_empty_text(session, "password") : std::nullopt;
  std::optional<std::string> jump_password;
  session.erase("password");
  if (auto jump = session.find("jumpHost"); jump != session.end() && jump->is_object()) {
    if (keep) jump_password = non_empty_text(*jump, "password");
    jump->erase("password");
  }

  auto lock = lock_data_file(file_);
  auto sessions = list();
  if (!sessions) return std::move(sessions).take_error();
  bool replaced = false;
  for (auto& s : *sessions) {
    if (s.is_object() && s.value("id", "") == id) {
      s = session;
      replaced = true;
    }
  }
  if (!replaced) sessions->push_back(session);
  // A password kept earlier is removed on a best-effort basis: a store that cannot be reached holds
  // nothing this program could read back anyway.
  if (auto st = keep_password(kSessionService, id, password); !st && password) return st;
  if (auto st = keep_password(kJumpService, id, jump_password); !st && jump_password) return st;
  return write(*sessions);
}

Status SessionStore::append(
    const std::function<std::vector<nlohmann::ordered_json>(const nlohmann::ordered_json& stored)>& make) {
  auto lock = lock_data_file(file_);
  auto sessions = list();
  if (!sessions) return std::move(sessions).take_error();
  const auto added = make(*sessions);
  if (added.empty()) return ok_status();
  for (const auto& s : added) sessions->push_back(s);
  return write(*sessions);
}

Status SessionStore::remove(const std::string& id) {
  auto lock = lock_data_file(file_);
  auto sessions = list();
  if (!sessions) return std::move(sessions).take_error();
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  for (const auto& s : *sessions)
    if (!s.is_object() || s.value("id", "") != id) kept.push_back(s);
  if (auto st = write(kept); !st) return st;
  lock.unlock();
  [[maybe_unused]] auto session_password = keep_password(kSessionService, id, std::nullopt);
  [[maybe_unused]] auto jump_password = keep_password(kJumpService, id, std::nullopt);
  return ok_status();
}

Result<std::optional<std::string>> SessionStore::password(const std::string& id) const {
  return read_password(credentials_, kSessionService, id);
}

Result<std::optional<std::string>> SessionStore::jump_password(const std::string& id) const {
  return read_password(credentials_, kJumpService, id);
}

}  // namespace tarvel
