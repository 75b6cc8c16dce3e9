#include "headless/line_protocol.h"

#include "bridge/json_text.h"

namespace tarvel {
using nlohmann::json;

Result<RequestLine> parse_request_line(std::string_view line, json& id_out) {
  id_out = nullptr;
  std::string problem;
  auto parsed = parse_json_text(line, &problem);
  if (!parsed) return make_error("invalid request line: " + problem);
  json& v = parsed->value;
  if (!v.is_object()) return make_error("invalid request line: expected a JSON object");
  if (auto it = v.find("id"); it != v.end()) id_out = *it;
  auto cmd = v.find("cmd");
  if (cmd == v.end() || !cmd->is_string()) return make_error("invalid request line: expected a string `cmd`");
  RequestLine req;
  req.id = id_out;
  req.cmd = cmd->get<std::string>();
  auto args = v.find("args");
  req.args = args == v.end() || args->is_null() ? json::object() : std::move(*args);
  req.duplicates = duplicates_under(parsed->duplicates, "/args");
  return req;
}

std::string answer_line(const json& id, const Result<nlohmann::ordered_json>& result) {
  nlohmann::ordered_json line{{"id", id}};
  if (result.ok()) line["ok"] = result.value();
  else line["err"] = result.error();
  return to_json_text(line);
}

std::string event_line(std::string_view event, const json& payload) {
  // Written in place rather than as a new object, which would copy the payload (a shell's output).
  std::string line = "{\"event\":";
  append_json_text(line, json(event));
  line += ",\"payload\":";
  append_json_text(line, payload);
  line += '}';
  return line;
}

}  // namespace tarvel
