/*
 * Keeps saved sessions as a JSON array in sessions.json, and their secrets in a credential store
 * keyed by service name and session id. Each change takes the file's lock, reads the whole array
 * through list, edits it and writes it back atomically. Secrets are pulled out of a record before
 * it reaches the file. save, remember and remove also add, replace or delete the credential
 * entries that go with a session, and start_new_list sets a damaged file aside so saving can begin
 * again.
 */
#include "store/session_store.h"

#include <chrono>
#include <ctime>

#include "store/json_description.h"
#include "core/json_nesting.h"
#include "store/json_file.h"
#include "vault/password_operations.h"

namespace tarvel {
namespace {
// Credential-store names of the passwords of a saved session; the user name is the session's id.
constexpr const char* kSessionService = "com.sshtarvel.app/session";
constexpr const char* kJumpService = "com.sshtarvel.app/jump-host";
constexpr const char* kPassphraseService = "com.sshtarvel.app/key-passphrase";
constexpr const char* kJumpPassphraseService = "com.sshtarvel.app/jump-key-passphrase";

// Each Secret maps to its own service, so one session id can hold four separate entries; the final
// return covers a value outside the enumeration.
const char* service_of(SessionStore::Secret secret) {
  switch (secret) {
    case SessionStore::Secret::kPassword: return kSessionService;
    case SessionStore::Secret::kJumpPassword: return kJumpService;
    case SessionStore::Secret::kKeyPassphrase: return kPassphraseService;
    case SessionStore::Secret::kJumpKeyPassphrase: return kJumpPassphraseService;
  }
  return kSessionService;
}

// A text field of a record the page sent: nothing when absent, null or empty; an error naming the
// field when it holds another type.
Result<std::optional<std::string>> text_field(const nlohmann::ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_error(std::string(key) + ": " + invalid_type_text(*it, "a string"));
  const auto& text = it->get_ref<const std::string&>();
  // Empty text counts as absent, so saving a password of "" deletes a kept one.
  return text.empty() ? std::optional<std::string>() : std::optional<std::string>(text);
}

bool valid_port(const nlohmann::json& v) {
  return v.is_number_integer() && v.get<int64_t>() >= 1 && v.get<int64_t>() <= 65535;
}
// A host made only of spaces and tabs does not count.
bool host_text(const nlohmann::json& forward, const char* key) {
  auto it = forward.find(key);
  return it != forward.end() && it->is_string() &&
      it->get_ref<const std::string&>().find_first_not_of(" \t") != std::string::npos;
}

// A saved forward in its stored form, or what is wrong with it.
Result<nlohmann::ordered_json> saved_forward(const nlohmann::json& f) {
  const Error wrong = make_error("转发设置格式错误: " + f.dump());
  if (!f.is_object() || !f.contains("type") || !f["type"].is_string()) return wrong;
  const std::string type = f["type"];
  const bool dynamic = type == "dynamic";
  if (type != "local" && type != "remote" && !dynamic) return wrong;
  // Ports must be whole numbers from 1 to 65535, so 0 or "22" is refused.
  if (!host_text(f, "listenHost") || !f.contains("listenPort") || !valid_port(f["listenPort"])) return wrong;
  nlohmann::ordered_json out{{"type", type}, {"listenHost", f["listenHost"]}, {"listenPort", f["listenPort"]}};
  if (dynamic) return out;
  if (!host_text(f, "targetHost") || !f.contains("targetPort") || !valid_port(f["targetPort"])) return wrong;
  out["targetHost"] = f["targetHost"];
  out["targetPort"] = f["targetPort"];
  return out;
}
Result<bool> flag_field(const nlohmann::ordered_json& record, const char* key) {
  auto it = record.find(key);
  // Absent or null reads as false.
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
  // A read error fails; a file that is not there lists as [].
  auto text = read_data_file(file_);
  if (!text) return make_error("读取会话失败: " + text.error());
  if (!*text) return nlohmann::ordered_json::array();
  // Text that json_nesting_exceeds flags is reported damaged before any parse is tried.
  if (json_nesting_exceeds(**text)) return make_error("会话文件已损坏: " + file_.string());
  auto sessions = nlohmann::ordered_json::parse(**text, nullptr, /*allow_exceptions=*/false);
  if (!sessions.is_array()) return make_error(kDamagedPrefix + file_.string());
  return sessions;
}

Result<std::filesystem::path> SessionStore::start_new_list() {
  auto lock = lock_data_file(file_);
  // An empty path means the list read fine and nothing was moved; the lock stays held, so no save
  // of this store runs between the check and the rename.
  if (auto sessions = list(); sessions) return std::filesystem::path();
  // The damaged file stays beside the new one, under a name no earlier copy has taken.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  std::filesystem::path kept = file_.string() + ".damaged-" + stamp;
  // If that name is taken, -2, -3 and so on are appended until a free one is found.
  for (int n = 2; std::filesystem::exists(kept); ++n)
    kept = file_.string() + ".damaged-" + stamp + "-" + std::to_string(n);
  std::error_code ec;
  std::filesystem::rename(file_, kept, ec);
  if (ec) return make_error("保存会话失败: " + ec.message());
  // The fresh file holds [], so the next list succeeds.
  if (auto st = write(nlohmann::ordered_json::array()); !st) return std::move(st).take_error();
  return kept;
}

Status SessionStore::write(const nlohmann::ordered_json& sessions) const {
  auto st = write_file_atomically(file_, sessions.dump(2));
  if (!st) return make_error("保存会话失败: " + st.error());
  return ok_status();
}

Status SessionStore::keep_password(const char* service, const std::string& id,
                                   const std::optional<std::string>& password) {
  // A value saves the entry; nothing deletes it.
  return password ? save_password(credentials_, service, id, *password) : delete_password(credentials_, service, id);
}

Status SessionStore::save(nlohmann::ordered_json session) {
  if (!session.is_object()) return make_error("会话记录缺少 id");
  auto id = text_field(session, "id");
  // id must be non-empty text; a non-text id fails here too.
  if (!id || !*id || (*id)->empty()) return make_error("会话记录缺少 id");
  auto keep = flag_field(session, "savePassword");
  if (!keep) return make_error("保存会话失败: " + keep.error());
  // Read on every connect of the session: a wrong type would be found only then.
  if (auto sftp_only = flag_field(session, "sftpOnly"); !sftp_only)
    return make_error("保存会话失败: " + sftp_only.error());
  auto password = text_field(session, "password");
  if (!password) return make_error("保存会话失败: " + password.error());
  auto passphrase = text_field(session, "passphrase");
  if (!passphrase) return make_error("保存会话失败: " + passphrase.error());
  std::optional<std::string> jump_password;
  std::optional<std::string> jump_passphrase;
  // Secrets leave the record before it is stored, so the file never holds them.
  session.erase("password");
  session.erase("passphrase");
  // A jumpHost that is not an object is stored unchanged, and no secrets are read from it.
  if (auto jump = session.find("jumpHost"); jump != session.end() && jump->is_object()) {
    for (auto [key, kept] : {std::pair{"password", &jump_password}, std::pair{"passphrase", &jump_passphrase}}) {
      auto p = text_field(*jump, key);
      if (!p) return make_error("保存会话失败: jumpHost." + p.error());
      *kept = *p;
      jump->erase(key);
    }
  }
  // Without "savePassword" nothing is kept and any kept earlier is removed below (empty texts were
  // read as nothing).
  if (!*keep) {
    // With savePassword off, every secret is dropped and the record stores false. With it on, a
    // passphrase alone is enough for true, while all-empty secrets still store false.
    password->reset();
    passphrase->reset();
    jump_password.reset();
    jump_passphrase.reset();
  }
  // The stored record says whether anything is kept, so an edit can start from it.
  session["savePassword"] = *password || *passphrase || jump_password || jump_passphrase;

  auto lock = lock_data_file(file_);
  auto sessions = list();
  if (!sessions) return std::move(sessions).take_error();
  bool replaced = false;
  // Every record with the id is replaced, not just the first.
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
  if (auto st = keep_password(kPassphraseService, **id, *passphrase); !st && *passphrase) return st;
  if (auto st = keep_password(kJumpPassphraseService, **id, jump_passphrase); !st && jump_passphrase) return st;
  // The credential entries are settled before the file is written, so a failing write returns its
  // error with the secrets already changed.
  return write(*sessions);
}

// Stores one secret for an existing session and marks its record as keeping secrets.
Status SessionStore::remember(const std::string& id, Secret secret, const std::string& value) {
  auto lock = lock_data_file(file_);
  auto sessions = list();
  if (!sessions) return std::move(sessions).take_error();
  nlohmann::ordered_json* record = nullptr;
  for (auto& s : *sessions)
    if (has_id(s, id)) record = &s;
  if (!record) return make_error("会话不存在: " + id);
  if (auto st = save_password(credentials_, service_of(secret), id, value); !st) return st;
  // When the record is already marked, the file is not rewritten.
  if (auto kept = record->find("savePassword"); kept != record->end() && kept->is_boolean() && kept->get<bool>())
    return ok_status();
  (*record)["savePassword"] = true;
  return write(*sessions);
}

// make sees the list as read under the lock, and its records are appended in order; an empty
// answer writes nothing.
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
  // The file is rewritten even when no record had the id.
  if (auto st = write(kept); !st) return st;
  // The lock is released before the credential store is touched; delete failures are ignored
  // because the record is already gone.
  lock.unlock();
  for (auto secret : {Secret::kPassword, Secret::kJumpPassword, Secret::kKeyPassphrase, Secret::kJumpKeyPassphrase})
    [[maybe_unused]] auto gone = keep_password(service_of(secret), id, std::nullopt);
  return ok_status();
}

Status SessionStore::set_forwards(const std::string& id, const nlohmann::json& forwards) {
  if (!forwards.is_array()) return make_error("转发设置格式错误: 应为列表");
  nlohmann::ordered_json stored = nlohmann::ordered_json::array();
  // Every forward is checked before the lock is taken, and one bad entry refuses the whole list.
  for (const auto& f : forwards) {
    auto forward = saved_forward(f);
    if (!forward) return std::move(forward).take_error();
    stored.push_back(std::move(forward).value());
  }
  auto lock = lock_data_file(file_);
  auto sessions = list();
  if (!sessions) return std::move(sessions).take_error();
  for (auto& s : *sessions) {
    // Only the first record with the id is updated.
    if (!s.is_object() || s.value("id", "") != id) continue;
    // An empty list removes the member rather than storing [].
    if (stored.empty())
      s.erase("forwards");
    else
      s["forwards"] = std::move(stored);
    return write(*sessions);
  }
  return make_error("会话不存在");
}

// Goes to the credential store alone; the session file is not read.
Result<std::optional<std::string>> SessionStore::secret(const std::string& id, Secret secret) const {
  return read_password(credentials_, service_of(secret), id);
}

}  // namespace tarvel
