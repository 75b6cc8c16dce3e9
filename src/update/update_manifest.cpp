/*
 * Validates the signed manifest's JSON into an UpdateManifest and picks the archive built for this
 * processor from its files. parse_update_manifest stops at the first bad field with a message
 * naming it, and each files entry goes through parse_file. Optional fields may be absent or null.
 * archive_for_this_system matches the name from release_arch against each file URL's path.
 */
#include "update/update_manifest.h"

namespace tarvel {
namespace {

constexpr uint64_t kLargestFile = uint64_t{1} << 40;

bool is_sha256_hex(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<UpdateFile> parse_file(const nlohmann::json& j, const std::string& where) {
  if (!j.is_object()) return make_error(where + " 不是对象");
  UpdateFile f;
  auto url = j.find("url");
  if (url == j.end() || !url->is_string() || !url->get<std::string>().starts_with("https://") ||
      url->get<std::string>().size() <= 8)
    return make_error(where + ".url 不是 https 地址");
  f.url = url->get<std::string>();
  auto size = j.find("size");
  if (size == j.end() || !size->is_number_unsigned() || size->get<uint64_t>() == 0 ||
      size->get<uint64_t>() > kLargestFile)
    return make_error(where + ".size 不是有效的字节数");
  f.size = size->get<uint64_t>();
  auto sha = j.find("sha256");
  if (sha == j.end() || !sha->is_string()) return make_error(where + ".sha256 缺失");
  f.sha256 = sha->get<std::string>();
  // Uppercase digits are folded first, so the stored hash compares equal to file_sha256's
  // lowercase output.
  for (char& c : f.sha256)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  if (!is_sha256_hex(f.sha256)) return make_error(where + ".sha256 不是 64 位十六进制数");
  return f;
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and is
  // reported by the next line.
  const auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return make_error("不是 JSON 对象");
  UpdateManifest m;

  auto version = j.find("version");
  if (version == j.end() || !version->is_string()) return make_error("缺少 version");
  auto number = parse_version(version->get<std::string>());
  if (!number) return make_error("version 不是版本号");
  m.version = version->get<std::string>();
  // The version is validated as given and then stored without a leading v, so "v0.3.2" becomes
  // "0.3.2".
  if (m.version.starts_with('v')) m.version.erase(0, 1);
  m.version_number = *number;

  if (auto date = j.find("releaseDate"); date != j.end() && !date->is_null()) {
    if (!date->is_string() && !date->is_number()) return make_error("releaseDate 不是日期");
    m.release_date = *date;
  }
  if (auto notes = j.find("releaseNotes"); notes != j.end() && !notes->is_null()) {
    if (!notes->is_string()) return make_error("releaseNotes 不是文本");
    m.release_notes = notes->get<std::string>();
  }

  if (auto serial = j.find("serial"); serial != j.end() && !serial->is_null()) {
    if (!serial->is_number_unsigned()) return make_error("serial 不是非负整数");
    m.serial = serial->get<uint64_t>();
  }

  auto files = j.find("files");
  if (files == j.end() || !files->is_array() || files->empty()) return make_error("files 为空");
  for (size_t i = 0; i < files->size(); ++i) {
    auto f = parse_file((*files)[i], "files[" + std::to_string(i) + "]");
    if (!f) return std::move(f).take_error();
    m.files.push_back(std::move(*f));
  }
  return m;
}

const char* release_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7l";
#else
  return "unknown";
#endif
}

std::optional<UpdateFile> archive_for_this_system(const UpdateManifest& manifest) {
  const std::string suffix = std::string("-linux-") + release_arch() + ".tar.gz";
  for (const auto& f : manifest.files) {
    std::string_view path = f.url;
    // Query and fragment are cut before matching, so "...-linux-x86_64.tar.gz?x=1" still matches.
    // The first matching file wins.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.ends_with(suffix)) return f;
  }
  return std::nullopt;
}

}  // namespace tarvel
