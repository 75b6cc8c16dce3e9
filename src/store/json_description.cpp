/*
 * Turns a JSON value into the short kind-and-value phrase used in type error texts, and wraps that
 * phrase as "invalid type: ..., expected ...". Both JSON flavours end in the same wording, because
 * ordered values other than containers are converted and described by the plain one.
 */
#include "store/json_description.h"

#include <cmath>
#include <sstream>

namespace tarvel {
using nlohmann::json;

namespace {

// Seventeen significant digits keep any double exact, so 0.1 shows as 0.10000000000000001; a whole
// number such as 5 prints as "5" and gets ".0", while inf and nan are left bare.
std::string float_text(double d) {
  std::ostringstream s;
  s.precision(17);
  s << d;
  std::string t = s.str();
  if (std::isfinite(d) && t.find_first_of(".eE") == std::string::npos) t += ".0";
  return t;
}

}  // namespace

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    // dump quotes and escapes the text, giving string "80".
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string describe_json_value(const nlohmann::ordered_json& v) {
  // Scalars convert cheaply; containers are described by their kind alone.
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return describe_json_value(json(v));
}

std::string invalid_type_text(const json& v, const char* expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}

std::string invalid_type_text(const nlohmann::ordered_json& v, const char* expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}

}  // namespace tarvel
