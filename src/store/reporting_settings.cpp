/*
 * Reads the reporting section of backend-config.json in two forms. One is ReportingSettings, with
 * built-in defaults filling anything missing or of the wrong type; the other is the subset the
 * settings dialog shows. Saving validates each given member, merges only those members into the
 * file under its lock, and answers with the dialog's view read back.
 */
#include "store/reporting_settings.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "store/json_file.h"

namespace tarvel {
namespace {

constexpr const char* kFileName = "backend-config.json";
// In milliseconds, 86400000 is 24 hours.
constexpr int64_t kMaxInterval = 86400000;  // a day

std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> flag_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<int64_t> interval_member(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  // Whole numbers only; 1000.0 is a float and is refused.
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  // Huge unsigned values are clamped to one past the limit before the cast: 18446744073709551615
  // becomes 86400001 and fails the range check instead of wrapping negative.
  const int64_t v = it->is_number_unsigned()
      ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), kMaxInterval + 1))
      : it->get<int64_t>();
  if (v < 0 || v > kMaxInterval) return std::nullopt;
  return v;
}

// Empty when `url` can be the service's base address (empty text stands for the built-in one),
// otherwise what is wrong with it.
std::string service_address_problem(const std::string& url) {
  if (url.empty()) return "";
  // Bytes are taken unsigned, so spaces and control bytes are refused while the bytes of non-ASCII
  // text pass.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
    return "地址不能包含空白或控制字符";
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      }))
    return "地址必须以 https:// 开头";
  const std::string rest = url.substr(scheme.size());
  const size_t host_end = rest.find_first_of("/?#");
  if (rest.substr(0, host_end).empty()) return "地址缺少主机名";
  if (rest.find_first_of("?#") != std::string::npos) return "地址不能包含查询或片段";
  return "";
}

}  // namespace

ReportingSettings load_reporting_settings(const std::filesystem::path& data_folder) {
  ReportingSettings s;
  const auto j = read_json_object(data_folder / kFileName);
  if (std::string url = text_member(j, "baseUrl").value_or(""); !url.empty()) {
    while (url.ends_with('/')) url.pop_back();
    s.base_url = url;
  }
  if (std::string key = text_member(j, "appKey").value_or(""); !key.empty()) s.app_key = key;
  s.ca_file = text_member(j, "caFile").value_or("");
  // Both switches default to on.
  s.events_enabled = flag_member(j, "enabled").value_or(true);
  s.errors_enabled = flag_member(j, "errorReportingEnabled").value_or(true);
  if (auto v = interval_member(j, "reportInterval")) s.report_interval = std::chrono::milliseconds(*v);
  return s;
}

// Only members of the right type are echoed, and appKey and caFile never are.
nlohmann::ordered_json load_backend_config(const std::filesystem::path& data_folder) {
  const auto j = read_json_object(data_folder / kFileName);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (auto v = flag_member(j, "enabled")) out["enabled"] = *v;
  if (auto v = text_member(j, "baseUrl")) out["baseUrl"] = *v;
  if (auto v = flag_member(j, "errorReportingEnabled")) out["errorReportingEnabled"] = *v;
  if (auto v = interval_member(j, "reportInterval")) out["reportInterval"] = *v;
  return out;
}

Result<nlohmann::ordered_json> save_backend_config(const std::filesystem::path& data_folder,
                                                   const nlohmann::json& config) {
  const std::string prefix = "保存后台设置失败: ";
  if (!config.is_object()) return make_error(prefix + "配置必须是一个对象");
  for (const char* key : {"enabled", "errorReportingEnabled"}) {
    auto it = config.find(key);
    if (it != config.end() && !it->is_boolean()) return make_error(prefix + key + ": expected a boolean");
  }
  if (auto it = config.find("baseUrl"); it != config.end()) {
    if (!it->is_string()) return make_error(prefix + "baseUrl: expected a string");
    if (auto p = service_address_problem(it->get<std::string>()); !p.empty()) return make_error(prefix + p);
  }
  // This is the same rule as on load, so a value refused here would also be ignored when read.
  if (auto it = config.find("reportInterval"); it != config.end() && !interval_member(config, "reportInterval"))
    return make_error(prefix + "reportInterval: expected a whole number from 0 to " + std::to_string(kMaxInterval));

  // Members the caller left out keep their stored values, as do appKey, caFile and unknown
  // members.
  auto st = update_json_object(data_folder / kFileName, [&](nlohmann::json& file) {
    for (const char* key : {"enabled", "baseUrl", "errorReportingEnabled", "reportInterval"})
      if (auto it = config.find(key); it != config.end()) file[key] = *it;
    return ok_status();
  });
  if (!st) return make_error(prefix + st.error());
  // The reply is read back from the file, so it shows what a later load will see.
  return load_backend_config(data_folder);
}

}  // namespace tarvel
