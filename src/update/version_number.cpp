/*
 * Parsing splits on dots into at most 8 numbers; comparison walks both lists position by position
 * and treats a missing position as 0.
 */
#include "update/version_number.h"

#include <algorithm>

namespace tarvel {

std::optional<VersionNumber> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  VersionNumber parts;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // The 9-digit cap keeps each part below 10^9, far inside 64 bits; "1..2" or a trailing dot as
    // in "1." yields an empty part and fails.
    if (part.empty() || part.size() > 9 || parts.size() == 8) return std::nullopt;
    uint64_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

int compare_versions(const VersionNumber& a, const VersionNumber& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // For 1.2 against 1.2.0, position 2 gives x = 0 and y = 0, so the loop ends and the result is
    // 0.
    const uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace tarvel
