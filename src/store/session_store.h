#pragma once
// The saved sessions: "sessions.json" in the data folder, a JSON array of session records in the
// page's field names, written atomically. Passwords never go into the file: with the record's
// `savePassword` they go to the credential store, filed under the session's id, and the stored record's
// `savePassword` then says whether any secret of it is kept there. A file that cannot be read is never
// written over: every change fails until the user chooses to start a new list.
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

  // The text that starts the error of a list whose file holds no list of sessions; the file's path
  // follows it.
  static constexpr const char* kDamagedPrefix = "会话文件已损坏: ";

  // The records in stored order, without any password.
  Result<nlohmann::ordered_json> list() const;
  // Moves a damaged file aside (to a name beside it, returned) and starts an empty list; a file that
  // reads well is left alone and the empty path returned.
  Result<std::filesystem::path> start_new_list();
  // Adds the record, or replaces the one with the same `id`. Its secrets (`password`, `passphrase`,
  // `jumpHost.password`, `jumpHost.passphrase`) are stored only when `savePassword` is true, and
  // removed from the store otherwise.
  Status save(nlohmann::ordered_json session);
  Status remove(const std::string& id);

  // The secrets of a saved session: its password, its jump host's password, and the pass phrases of
  // its key file and of its jump host's key file.
  enum class Secret { kPassword, kJumpPassword, kKeyPassphrase, kJumpKeyPassphrase };
  // One kept secret, or nothing when none is kept.
  Result<std::optional<std::string>> secret(const std::string& id, Secret secret) const;
  // Keeps one secret of a saved session in the credential store and marks the record as one whose
  // secrets are kept.
  Status remember(const std::string& id, Secret secret, const std::string& value);

  // Replaces the forwards a session opens when it connects (its optional member `forwards`, a list
  // of {type, listenHost, listenPort, targetHost?, targetPort?}); an empty list removes the member.
  Status set_forwards(const std::string& id, const nlohmann::json& forwards);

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
