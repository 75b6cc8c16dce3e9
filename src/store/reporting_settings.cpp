#include "store/reporting_settings.h"

#include "store/json_file.h"

namespace tarvel {

ReportingSettings load_reporting_settings(const std::filesystem::path& data_folder) {
  ReportingSettings s;
  const auto j = read_json_object(data_folder / "backend-config.json");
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
