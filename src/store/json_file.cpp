/*
 * Lenient reading and locked read-change-write of the data folder's JSON object files.
 */
#include "store/json_file.h"

namespace tarvel {

nlohmann::json read_json_object(const std::filesystem::path& path) {
  auto text = read_data_file(path);
  // A read error, a missing file, malformed text and a top-level non-object all give an empty
  // object.
  if (!text || !*text) return nlohmann::json::object();
  auto j = nlohmann::json::parse(**text, nullptr, /*allow_exceptions=*/false);
  return j.is_object() ? j : nlohmann::json::object();
}

Status update_json_object(const std::filesystem::path& path, const std::function<Status(nlohmann::json&)>& change) {
  auto lock = lock_data_file(path);
  auto object = read_json_object(path);
  if (auto st = change(object); !st) return st;
  return write_file_atomically(path, object.dump(2));
}

}  // namespace tarvel
