#pragma once
// Saved sessions from an OpenSSH client configuration ("~/.ssh/config").
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/ssh_config.h"

namespace tarvel {

struct OpenSshImport {
  std::vector<nlohmann::ordered_json> sessions;  // new session records, in file order
  int skipped = 0;                               // hosts already saved
};

// A session for every plain name on a Host line of the user's configuration (and what it
// includes), with the settings `ssh -G name` would use: HostName, Port, User, the first IdentityFile
// and CertificateFile, and the first hop of ProxyJump (itself evaluated as a host of the file). A
// host is already saved when a session has its name, or its host, port and user. `now_ms` stamps
// the new records. A line that is not UTF-8 text is an error naming its file and line.
Result<OpenSshImport> import_openssh_config(const SshConfigFiles& files, const nlohmann::ordered_json& saved,
                                            long long now_ms);

}  // namespace tarvel
