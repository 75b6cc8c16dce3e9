#pragma once
// The release manifest the update service fetches: a JSON object
//   {"version": "0.3.2", "releaseDate": "2026-12-01", "releaseNotes": "...",
//    "files": [{"url": "https://.../ssh-tarvel-0.3.2-linux-x86_64.tar.gz", "size": 123, "sha256": "<hex>"},
//    "serial": 1765800000}
// whose exact bytes are signed (Ed25519, detached, at the manifest's address plus ".sig"), so the
// serial is signed with the rest. `serial` (a whole number that grows with every manifest the channel
// publishes; sign-update.sh writes the signing time in seconds) lets a client refuse a manifest older
// than one it has already seen; manifests without it stay readable.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "update/version_number.h"

namespace tarvel {

struct UpdateFile {
  std::string url;     // https only
  uint64_t size = 0;   // bytes, at least 1
  std::string sha256;  // 64 lowercase hexadecimal digits
};

struct UpdateManifest {
  std::string version;  // without a leading "v"
  VersionNumber version_number;
  nlohmann::json release_date;  // a text or a number; null when absent
  std::optional<std::string> release_notes;
  std::vector<UpdateFile> files;
  std::optional<uint64_t> serial;
};

// The manifest in `text`, or what makes it unusable ("version 不是版本号", ...).
Result<UpdateManifest> parse_update_manifest(std::string_view text);

// The file of `manifest` for this system: the release archive whose name ends in
// "-linux-<arch>.tar.gz"; nothing when the release has none.
std::optional<UpdateFile> archive_for_this_system(const UpdateManifest& manifest);

// The processor architecture in release names ("x86_64", "aarch64", ...).
const char* release_arch();

}  // namespace tarvel
