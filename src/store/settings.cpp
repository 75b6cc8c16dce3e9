#include "store/settings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "store/json_file.h"

namespace tarvel {

BackendSettings load_backend_settings(const std::filesystem::path& data_folder) {
  BackendSettings s;
  const auto j = read_json_object(data_folder / "settings.json");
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
  if (auto it = j.find("compression"); it != j.end() && it->is_boolean()) s.compression = it->get<bool>();
  return s;
}

namespace {

// Latin from DejaVu Sans Mono or Liberation Mono (Debian) or Consolas (Windows), CJK from a monospace
// CJK font, so both keep to the terminal's cells wherever it runs.
constexpr const char* kDefaultFontFamily =
    "\"DejaVu Sans Mono\", \"Liberation Mono\", Consolas, \"Noto Sans Mono CJK SC\", \"Microsoft YaHei\", monospace";
// The default of earlier versions, which on Linux resolves to a font that cuts CJK and joins "fi".
constexpr const char* kOldDefaultFontFamily = "Consolas, \"Courier New\", monospace";

struct AppSetting {
  const char* key;
  nlohmann::ordered_json fallback;
  double min = 0, max = 0;                // for numbers
  std::vector<std::string> choices = {};  // for texts with fixed values
};

const std::vector<AppSetting>& app_setting_table() {
  static const std::vector<AppSetting> table = {
      {"theme", "dark", 0, 0, {"light", "dark", "system"}},
      {"fontSize", 13, 6, 72},
      {"fontFamily", kDefaultFontFamily},
      {"scrollback", 5000, 0, 1000000},
      {"keepaliveInterval", 0, 0, 86400000},
      {"autoCheckUpdates", true},
      {"compression", false},
      {"cursorStyle", "block", 0, 0, {"block", "underline", "bar"}},
      {"cursorBlink", true},
  };
  return table;
}

// Empty when `value` is acceptable for `s`, otherwise what is wrong with it.
std::string problem(const AppSetting& s, const nlohmann::json& value) {
  if (s.fallback.is_boolean()) return value.is_boolean() ? "" : "expected a boolean";
  if (s.fallback.is_number()) {
    if (!value.is_number_integer()) return "expected a whole number";
    const double v = value.get<double>();
    if (v < s.min || v > s.max)
      return "expected a number from " + std::to_string(static_cast<long>(s.min)) + " to " +
          std::to_string(static_cast<long>(s.max));
    return "";
  }
  if (!value.is_string()) return "expected a string";
  if (!s.choices.empty() && std::find(s.choices.begin(), s.choices.end(), value.get<std::string>()) == s.choices.end())
    return "unknown value";
  return "";
}

}  // namespace

nlohmann::ordered_json load_app_settings(const std::filesystem::path& data_folder) {
  const auto file = read_json_object(data_folder / "settings.json");
  nlohmann::ordered_json out;
  for (const auto& s : app_setting_table()) {
    auto it = file.find(s.key);
    out[s.key] = it != file.end() && problem(s, *it).empty() ? nlohmann::ordered_json(*it) : s.fallback;
  }
  // A file holding exactly the old default list never chose it: it reads as the new default. Any
  // other list is the user's own and stays.
  if (out["fontFamily"] == kOldDefaultFontFamily) out["fontFamily"] = kDefaultFontFamily;
  return out;
}

Result<nlohmann::ordered_json> save_app_settings(const std::filesystem::path& data_folder,
                                                 const nlohmann::json& settings) {
  if (!settings.is_object()) return make_error("保存设置失败: 设置必须是一个对象");
  for (const auto& s : app_setting_table()) {
    auto it = settings.find(s.key);
    if (it == settings.end()) continue;
    if (auto p = problem(s, *it); !p.empty()) return make_error(std::string("保存设置失败: ") + s.key + ": " + p);
  }
  auto st = update_json_object(data_folder / "settings.json", [&](nlohmann::json& file) {
    for (const auto& s : app_setting_table())
      if (auto it = settings.find(s.key); it != settings.end()) file[s.key] = *it;
    return ok_status();
  });
  if (!st) return make_error("保存设置失败: " + st.error());
  return load_app_settings(data_folder);
}

}  // namespace tarvel
