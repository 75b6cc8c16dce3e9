#pragma once
// The platform's secure credential storage, as the password commands see it: one password per
// (service, user name) pair, both names taken exactly as given. Errors carry the store's text, one of
// the texts below, for the commands to put behind their own prefix.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tarvel {

namespace store_text {
inline std::string failure(std::string_view detail) {
  return "Platform secure storage failure: " + std::string(detail);
}
inline std::string unreachable(std::string_view detail) {
  return "Couldn't access platform secure storage: " + std::string(detail);
}
inline constexpr const char* kNotUtf8 = "Data is not UTF-8 encoded";
inline std::string invalid_attribute(std::string_view name, std::string_view reason) {
  return "Attribute " + std::string(name) + " is invalid: " + std::string(reason);
}
inline std::string ambiguous(size_t count, std::string_view description) {
  return "Entry is matched by " + std::to_string(count) + " credentials: " + std::string(description);
}
}  // namespace store_text

// One stored credential, named by its pair; the handle itself holds no secret.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // Stores the password, replacing any stored for the pair.
  virtual Status set_password(std::string_view password) = 0;
  // The stored password, or nothing when none is stored.
  virtual Result<std::optional<std::string>> get_password() = 0;
  // Removes the credential; false when nothing was stored.
  virtual Result<bool> delete_credential() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // A handle for the pair; fails when the platform cannot name an entry that way.
  virtual Result<std::unique_ptr<CredentialEntry>> entry(const std::string& service, const std::string& username) = 0;
};

// The store of the platform this program runs on.
std::unique_ptr<CredentialStore> make_platform_credential_store();

}  // namespace tarvel
