#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/arg_reader.h"
#include "core/result.h"

namespace tarvel {

// One request line of the headless driver: {"id": any, "cmd": "name", "args": {...}}.
struct RequestLine {
  nlohmann::json id;  // echoed as given; null when absent
  std::string cmd;
  nlohmann::json args;
  DuplicateKeys duplicates;  // repeated keys inside args
};

// Reads a line; on failure the error and whatever id could be read, for the answer.
Result<RequestLine> parse_request_line(std::string_view line, nlohmann::json& id_out);

std::string answer_line(const nlohmann::json& id, const Result<nlohmann::ordered_json>& result);
std::string event_line(std::string_view event, const nlohmann::json& payload);

}  // namespace tarvel
