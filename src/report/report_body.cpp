#include "report/report_body.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>

#include "core/identity.h"

namespace tarvel {
namespace {
// nlohmann::json keeps object members sorted bytewise and writes compact text with exactly the
// escapes the service expects; strings reach here from parsed JSON, so they are valid UTF-8.
std::string text(const nlohmann::json& value) { return value.dump(); }
}  // namespace

std::string event_report_body(const std::string& event, const nlohmann::json& properties) {
  return "{\"event\":" + text(event) + ",\"properties\":" + text(properties) + "}";
}

std::string error_report_body(const std::string& message, const std::optional<std::string>& stack) {
  return "{\"message\":" + text(message) + ",\"stack\":" + (stack ? text(*stack) : std::string("null")) +
      ",\"os\":" + text(os_family()) + ",\"version\":" + text(identity::version()) + "}";
}

std::string os_family() {
#ifdef _WIN32
  return "windows";
#else
  utsname u{};
  std::string name = ::uname(&u) == 0 ? u.sysname : "unknown";
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
#endif
}

}  // namespace tarvel
