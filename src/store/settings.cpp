#include "store/settings.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace tarvel {

BackendSettings load_backend_settings(const std::filesystem::path& data_folder) {
  BackendSettings s;
  std::ifstream in(data_folder / "settings.json");
  if (!in) return s;
  auto j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return s;
  if (auto it = j.find("connectTimeout"); it != j.end() && it->is_number_unsigned() && it->get<uint64_t>() > 0 &&
                                          it->get<uint64_t>() <= 600000)
    s.connect_timeout = std::chrono::milliseconds(it->get<uint64_t>());
  return s;
}

}  // namespace tarvel
