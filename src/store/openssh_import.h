#pragma once
// Saved sessions from an OpenSSH client configuration ("~/.ssh/config").
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result.h"

namespace tarvel {

struct OpenSshImport {
  std::vector<nlohmann::ordered_json> sessions;  // new session records, in file order
  int skipped = 0;  // Host patterns with wildcards or negations, and hosts already saved
};

// Reads the Host blocks of `config_text` (HostName, Port, User, IdentityFile, ProxyJump; keywords in
// any case, "key value" or "key=value"). A host is already saved when a session has its name, or its
// host, port and user. `home` expands "~/" in identity files; `now_ms` stamps the new records.
// A line whose value would go into a record but is not UTF-8 text is an error naming the line.
Result<OpenSshImport> import_openssh_config(const std::string& config_text, const nlohmann::ordered_json& saved,
                                            const std::filesystem::path& home, const std::string& default_user,
                                            long long now_ms);

}  // namespace tarvel
