#pragma once
// The data folder's JSON files: read leniently, written whole.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/result.h"

namespace tarvel {

// The JSON object in `path`; an empty object when the file is missing or holds no object.
nlohmann::json read_json_object(const std::filesystem::path& path);

// Replaces `path` with `content` so that a reader, or a crash, sees the old file or the new one whole:
// written to a temporary beside it, flushed to disk, then renamed over it.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace tarvel
