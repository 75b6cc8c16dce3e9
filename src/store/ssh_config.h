#pragma once
// The OpenSSH client configuration, evaluated for one host as `ssh -G` does.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tarvel {

// Where the configuration comes from and whose it is.
struct SshConfigFiles {
  std::filesystem::path user_file;    // ~/.ssh/config
  std::filesystem::path system_file;  // /etc/ssh/ssh_config, read after the user's
  std::filesystem::path home;         // "~" and relative Include paths (home/.ssh)
  std::string local_user;             // %u, and the user when none is configured
};

// The settings of one host, after every matching block in order (the first value of a keyword
// wins), tokens and "~" expanded.
struct SshHostConfig {
  std::string hostname;
  int port = 22;
  std::string user;
  std::vector<std::string> identity_files;
  std::vector<std::string> certificate_files;
  std::string proxy_jump;  // as written ("none" becomes empty)
};

class SshConfig {
 public:
  // Reads both files and every file they include (relative to ~/.ssh, with globs; at most 16 deep).
  // A missing file is an empty one; a line whose text is not UTF-8 is an error naming file and line.
  static Result<SshConfig> load(const SshConfigFiles& files);

  // The names of Host lines that are plain names (no wildcard, not negated), in file order, once each.
  std::vector<std::string> host_names() const;
  // What `ssh -G host` would use for these settings.
  SshHostConfig evaluate(const std::string& host) const;

  struct Line {
    std::string keyword;  // lower case
    std::vector<std::string> args;
    int depth = 0;  // of Include nesting
  };

 private:
  SshConfigFiles files_;
  std::vector<Line> lines_;
};

// Whether `host` matches a Host line's patterns: "*" and "?" wildcards, "!" negates.
bool host_matches(const std::string& host, const std::vector<std::string>& patterns);

}  // namespace tarvel
