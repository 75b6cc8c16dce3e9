#pragma once
// The data folder's JSON files: read leniently, changed under their lock, written whole.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/result.h"

namespace tarvel {

// The JSON object in `path`; an empty object when the file is missing or holds no object.
nlohmann::json read_json_object(const std::filesystem::path& path);

// Reads the JSON object in `path`, lets `change` edit it, and writes it back (indented), all under
// the file's lock. When `change` fails nothing is written and its error is returned.
Status update_json_object(const std::filesystem::path& path, const std::function<Status(nlohmann::json&)>& change);

}  // namespace tarvel
