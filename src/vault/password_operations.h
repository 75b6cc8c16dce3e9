#pragma once
// Saving, reading and deleting one password: an entry handle made for the pair, one operation, the
// handle dropped. Failures carry the prefix the user sees before the store's own text.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "vault/credential_store.h"

namespace tarvel {

Status save_password(CredentialStore& store, const std::string& service, const std::string& username,
                     std::string_view password);
// The stored password; nothing when none is stored.
Result<std::optional<std::string>> read_password(CredentialStore& store, const std::string& service,
                                                 const std::string& username);
// Deleting what is not stored succeeds.
Status delete_password(CredentialStore& store, const std::string& service, const std::string& username);

}  // namespace tarvel
