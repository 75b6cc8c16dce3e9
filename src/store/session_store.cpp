#include "store/session_store.h"

#include "core/json_description.h"
#include "core/json_nesting.h"
#include "store/json_file.h"
#include "vault/password_operations.h"

namespace tarvel {
namespace {
// Credential-store names of the passwords of a saved session; the user name is the session's id.
constexpr const char* kSessionService = "com.sshtarvel.app/session";
constexpr const char* kJumpService = "com.sshtarvel.app/jump-host";

// A text field of a record the page sent: nothing when absent, null or empty; an error naming the
// field when it holds another type.
Result<std::optional<std::string>> text_field(const nlohmann::ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_error(std::string(key) + ": " + invalid_type_text(*it, "a string"));
  const auto& text = it->get_ref<const std::string&>();
  return text.empty() ? std::optional<std::string>() : std::optional<std::string>(text);
}

Result<bool> flag_field(const nlohmann::ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return false;
  if (!it->is_boolean()) return make_error(std::string(key) + ": " + invalid_type_text(*it, "a boolean"));
  return it->get<bool>();
}

// Whether a stored record is the one with `id`. Records whose id is not text (edited by hand) never
// match and are kept as they are.
bool has_id(const nlohmann::ordered_json& record, const std::string& id) {
  if (!record.is_object()) return false;
  auto it = record.find("id");
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

}  // namespace

SessionStore::SessionStore(std::filesystem::path data_folder, CredentialStore& credentials)
    : file_(std::move(data_folder) / "sessions.json"), credentials_(credentials) {}

Result<nlohmann::ordered_json> SessionStore::list() const {
  auto text = read_data_file(file_);
  if (!text) return make_error("读取会话失败: " + text.error());
  if (!*text) return nlohmann::ordered_json::array();
  if (json_nesting_exceeds(**text)) return make_error("会话文件已损坏: " + file_.string());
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
  if (!session.is_object()) return make_error("会话记录缺少 id");
  auto id = text_field(session, "id");
  if (!id || !*id) return make_error("会话记录缺少 id");
  auto keep = flag_field(session, "savePassword");
  if (!keep) return make_error("保存会话失败: " + keep.error());
  auto password = text_field(session, "password");
  if (!password) return make_error("保存会话失败: " + password.error());
  std::optional<std::string> jump_password;
  if (auto jump = session.find("jumpHost"); jump != session.end() && jump->is_object()) {
    auto p = text_field(*jump, "password");
    if (!p) return make_error("保存会话失败: jumpHost." + p.error());
    jump_password = *p;
    jump->erase("password");
  }
  session.erase("password");
  if (!*keep) {  // and any kept earlier is removed below
    password->reset();
    jump_password.reset();
  }

  auto lock = lock_data_file(file_);
  auto sessions = list();
  if (!sessions) return std::move(sessions).take_error();
  bool replaced = false;
  for (auto& s : *sessions) {
    if (has_id(s, **id)) {
      s = session;
      replaced = true;
    }
  }
  if (!replaced) sessions->push_back(session);
  // A password kept earlier is removed on a best-effort basis: a store that cannot be reached holds
  // nothing this program could read back anyway.
  if (auto st = keep_password(kSessionService, **id, *password); !st && *password) return st;
  if (auto st = keep_password(kJumpService, **id, jump_password); !st && jump_password) return st;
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
    if (!has_id(s, id)) kept.push_back(s);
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
