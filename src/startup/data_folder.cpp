/*
 * Picks the per-user data folder and appends the application id. It uses XDG_DATA_HOME when set
 * and absolute, else HOME's .local/share, taking the password database's home directory when HOME
 * is unset or empty.
 */
#include "startup/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/identity.h"

namespace tarvel {

Result<std::filesystem::path> resolve_data_folder() {
  namespace fs = std::filesystem;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      if (!pw || !pw->pw_dir) return make_error("could not determine the home directory");
      home = pw->pw_dir;
    }
    base = fs::path(home) / ".local" / "share";
  }
  return base / identity::kAppId;
}

}  // namespace tarvel
