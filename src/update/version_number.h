#pragma once
// Release versions: whole numbers separated by dots ("0.3.1"), compared number by number, so that
// 0.10.0 is newer than 0.9.9 and 1.2 equals 1.2.0.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvel {

using VersionNumber = std::vector<uint64_t>;

// The numbers of `text`, which may start with one "v"; nothing when it is not such a version
// (empty parts, other characters, more than 8 parts or a part longer than 9 digits).
std::optional<VersionNumber> parse_version(std::string_view text);

// Negative, zero or positive as `a` is older than, the same as or newer than `b`; missing trailing
// parts count as 0.
int compare_versions(const VersionNumber& a, const VersionNumber& b);

}  // namespace tarvel
