#pragma once
#include <filesystem>

#include "core/result.h"

namespace tarvel {
// The start-up hook both programs run before anything else: resolves and creates the data folder
// and opens the log file in it. Its error ends the start.
Result<std::filesystem::path> prepare_data_folder_and_log();
}  // namespace tarvel
