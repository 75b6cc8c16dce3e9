#include "store/reporting_settings.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace tarvel {

ReportingSettings load_reporting_settings(const std::filesystem::path& data_folder) {
  ReportingSettings s;
  std::ifstream in(data_folder / "backend-config.json");
  if (!in) return s;
  auto j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return s;
  auto text = [&](const char* key) -> std::string {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (std::string url = text("baseUrl"); !url.empty()) {
    while (url.ends_with('/')) url.pop_back();
    s.base_url = url;
  }
  if (std::string key = text("appKey"); !key.empty()) s.app_key = key;
  s.ca_file = text("caFile");
  return s;
}

}  // namespace tarvel
