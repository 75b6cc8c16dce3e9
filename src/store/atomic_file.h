#pragma once
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace tarvel {

// Replaces `path` with `content` so that a reader, or a crash, sees the old file or the new one whole:
// written to a temporary beside it, flushed to disk, then renamed over it.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace tarvel
