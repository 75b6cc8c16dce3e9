#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/arg_reader.h"

namespace tarvel {

struct ParsedJson {
  nlohmann::json value;
  // Keys given twice in one object, with the JSON pointer of that object.
  DuplicateKeys duplicates;
};

// Parses JSON text; the last of a repeated key wins, and every repetition is reported. Text that
// nests too deep (see json_nesting.h) or holds a number out of range is refused, with `error` set.
std::optional<ParsedJson> parse_json_text(std::string_view text, std::string* error = nullptr);

// The duplicates found under `prefix` (a JSON pointer), with pointers made relative to it.
DuplicateKeys duplicates_under(const DuplicateKeys& all, const std::string& prefix);

// Compact JSON text; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);
// The same, appended to `out`.
void append_json_text(std::string& out, const nlohmann::json& value);

}  // namespace tarvel
