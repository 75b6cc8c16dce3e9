/*
 * Each operation opens an entry handle for the pair through open_entry, makes one call on it and
 * drops the handle when the function returns. Opening and each call add their own prefix in front
 * of the store's text, so the message shows which step failed.
 */
#include "vault/password_operations.h"

namespace tarvel {
namespace {

Result<std::unique_ptr<CredentialEntry>> open_entry(CredentialStore& store, const std::string& service,
                                                    const std::string& username) {
  auto entry = store.entry(service, username);
  if (!entry) return make_error("创建密钥条目失败: " + entry.error());
  return entry;
}

}  // namespace

Status save_password(CredentialStore& store, const std::string& service, const std::string& username,
                     std::string_view password) {
  auto entry = open_entry(store, service, username);
  // A failed open already carries its prefix, so it is passed on unchanged.
  if (!entry) return std::move(entry).take_error();
  if (auto st = (*entry)->set_password(password); !st) return make_error("保存密码失败: " + st.error());
  return ok_status();
}

Result<std::optional<std::string>> read_password(CredentialStore& store, const std::string& service,
                                                 const std::string& username) {
  auto entry = open_entry(store, service, username);
  if (!entry) return std::move(entry).take_error();
  auto password = (*entry)->get_password();
  if (!password) return make_error("读取密码失败: " + password.error());
  return password;
}

Status delete_password(CredentialStore& store, const std::string& service, const std::string& username) {
  auto entry = open_entry(store, service, username);
  if (!entry) return std::move(entry).take_error();
  // A false answer (nothing was stored) is not turned into an error; only a failed call is.
  if (auto removed = (*entry)->delete_credential(); !removed) return make_error("删除密码失败: " + removed.error());
  return ok_status();
}

}  // namespace tarvel
