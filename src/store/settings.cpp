#include "store/settings.h"

#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>

namespace tarvel {

BackendSettings load_backend_settings(const std::filesystem::path& data_folder) {
  BackendSettings s;
  std::ifstream in(data_folder / "settings.json");
  if (!in) return s;
  auto j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return s;
  // A whole number of milliseconds within [min, max], or nothing.
  auto millis = [&](const char* key, uint64_t min, uint64_t max) -> std::optional<std::chrono::milliseconds> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return std::nullopt;
    const auto v = it->get<uint64_t>();
    if (v < min || v > max) return std::nullopt;
    return std::chrono::milliseconds(v);
  };
  if (auto v = millis("connectTimeout", 1, 600000)) s.connect_timeout = *v;
  if (auto v = millis("keepaliveInterval", 0, 86400000)) s.keepalive_interval = *v;
  return s;
}

}  // namespace tarvel
