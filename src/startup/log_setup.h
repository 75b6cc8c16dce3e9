#pragma once
#include <filesystem>

#include "core/result.h"

namespace tarvel {
// Opens "ssh-tarvel.log" in `folder` for appending and installs the process-wide logger, filtered
// by SSH_TARVEL_LOG (spdlog's level list, default "info"). The error is the operating system's.
Status setup_logging(const std::filesystem::path& folder);
}  // namespace tarvel
