#pragma once
#include <filesystem>
#include <string>

namespace tarvel {

// Where updates come from and who must have signed them, from "backend-config.json" in the data
// folder: `updateUrl` (the https address of the release manifest) and `updatePublicKey` (the
// release key, Ed25519, base64), with the reporting client's `caFile` for private services. Missing
// or empty values take the built-in release channel.
struct UpdateSettings {
  std::string manifest_url;
  std::string public_key;
  std::filesystem::path ca_file;
};

UpdateSettings load_update_settings(const std::filesystem::path& data_folder);

}  // namespace tarvel
