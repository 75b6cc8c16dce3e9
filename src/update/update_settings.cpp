/*
 * Builds the update settings from built-in defaults, then lets non-empty string values in the data
 * folder's backend config replace the manifest address and the public key; the CA file is taken
 * from the reporting settings.
 */
#include "update/update_settings.h"

#include "store/json_file.h"
#include "store/reporting_settings.h"
#include "update/update_manifest.h"

#ifndef TARVEL_UPDATE_PUBLIC_KEY
#error "the build defines TARVEL_UPDATE_PUBLIC_KEY"
#endif

namespace tarvel {

UpdateSettings load_update_settings(const std::filesystem::path& data_folder) {
  UpdateSettings s;
  s.manifest_url = std::string("https://releases.sshtarvel.app/ssh-tarvel/linux-") + release_arch() + "/latest.json";
  s.public_key = TARVEL_UPDATE_PUBLIC_KEY;
  const auto j = read_json_object(data_folder / "backend-config.json");
  // A key that is missing or holds a non-string value gives an empty text, and an empty text keeps
  // the default.
  auto text = [&](const char* key) -> std::string {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (std::string url = text("updateUrl"); !url.empty()) s.manifest_url = url;
  if (std::string key = text("updatePublicKey"); !key.empty()) s.public_key = key;
  s.ca_file = load_reporting_settings(data_folder).ca_file;
  return s;
}

}  // namespace tarvel
