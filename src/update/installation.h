#pragma once
// Where the running program was installed from, and replacing a per-user installation with a newer
// release archive. The per-user layout (made by the release archive's install.sh):
//   <root>/<version>/bin/<program>   one folder per version
//   <root>/current                   a link to the version in use
//   <root>/installed-files           what install.sh placed outside <root>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace tarvel {

enum class InstallationKind {
  per_user,        // the release archive's install.sh: the updater may replace it
  system_package,  // the .deb (or another system package): only the package manager may
  development,     // a build tree or anything else
};

struct Installation {
  InstallationKind kind = InstallationKind::development;
  std::filesystem::path root;   // per_user: the folder holding the versions and "current"
  std::string running_version;  // per_user: the version folder the program runs from
  std::string program_name;     // the running program's file name ("ssh-tarvel")
};

// What the program at `executable` (resolved, as /proc/self/exe gives it) belongs to.
Installation detect_installation(const std::filesystem::path& executable);
// The same for the running program.
Installation detect_running_installation();

// Unpacks the release archive `archive` of `version` beside the running version, checks that it is
// that version, holds the running program and has no link leading out of its folder, switches
// "current" to it in one rename, and removes every other version but the one running (kept for one
// rollback). Answers the new version's program to start. Holds "<root>/.install.lock" throughout.
// (The -unpack- temporaries below, ".unpack-*" and ".current-new", exist only while it runs.)
Result<std::filesystem::path> install_release(const Installation& installation, const std::filesystem::path& archive,
                                              const std::string& version);

// Removes what an installation stopped half-way (a kill, a power cut) left in `root`: unpacked
// releases (".unpack-*", install.sh's ".install-*") and the link about to replace "current". Does
// nothing while another process installs.
void clear_interrupted_install(const std::filesystem::path& root);

// The first symbolic link under `folder` (itself included) whose target lies outside `folder`, as
// "path -> target"; nothing when every link stays inside.
std::optional<std::string> link_leaving(const std::filesystem::path& folder);

// Starts `program` on its own (a new session, standard input from /dev/null, this environment).
Status start_program(const std::filesystem::path& program);
// What the program is started with after an update: it waits for the window it replaces to close
// rather than bringing that window forward.
inline constexpr const char* kAfterUpdateArgument = "--after-update";

}  // namespace tarvel
