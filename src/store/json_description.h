#pragma once
// How values of the wrong type are described in error texts, in the JSON reader's words.
#include <nlohmann/json.hpp>
#include <string>

namespace tarvel {

// "string \"80\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const nlohmann::json& v);
std::string describe_json_value(const nlohmann::ordered_json& v);

// "invalid type: string \"yes\", expected a boolean"
std::string invalid_type_text(const nlohmann::json& v, const char* expected);
std::string invalid_type_text(const nlohmann::ordered_json& v, const char* expected);

}  // namespace tarvel
