#pragma once
#include <filesystem>

#include "core/result.h"

namespace tarvel {
// The per-user roaming data folder joined with the application identifier:
// $XDG_DATA_HOME/com.sshtarvel.app, else ~/.local/share/com.sshtarvel.app.
Result<std::filesystem::path> resolve_data_folder();
}  // namespace tarvel
