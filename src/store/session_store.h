#pragma once
// The saved sessions: "sessions.json" in the data folder, a JSON array of session records in the
// page's field names, written atomically. Passwords never go into the file: with the record's
// `savePassword` they go to the credential store, filed under the session's id.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/result.h"
#include "vault/credential_store.h"

namespace tarvel {

class SessionStore {
 public:
  SessionStore(std::filesystem::path data_folder, CredentialStore& credentials);

  // The records in stored order, without any password.
  Result<nlohmann::ordered_json> list() const;
  // Adds the record, or replaces the one with the same `id`. Its password and its jump host's are
  // stored only when `savePassword` is true, and removed from the store otherwise.
  Status save(nlohmann::ordered_json session);
  Status remove(const std::string& id);
  Result<std::optional<std::string>> password(const std::string& id) const;
  Result<std::optional<std::string>> jump_password(const std::string& id) const;

  // Adds the records `make` builds from the stored ones (without passwords), all under the file's
  // lock; fails when the list cannot be read or written.
  Status append(const std::function<std::vector<nlohmann::ordered_json>(const nlohmann::ordered_json& stored)>& make);

 private:
  Status write(const nlohmann::ordered_json& sessions) const;
  Status keep_password(const char* service, const std::string& id, const std::optional<std::string>& password);

  std::filesystem::path file_;
  CredentialStore& credentials_;
};

}  // namespace tarvel
