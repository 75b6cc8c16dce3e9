#include "headless/line_protocol.h"

#include "bridge/json_text.h"
#include "core/json_nesting.h"

namespace tarvel {
using nlohmann::json;

namespace {

// The top-level `id` of a line that cannot be taken as a whole (something else in it nests too deep,
// a number overflows, the text breaks off), so that its answer still reaches the caller that waits for
// it. Only the id is kept: every other member is skipped as it is read, without building it, however
// deep it nests. An id read in full before the text went wrong counts (the last one, as in a whole
// line); an id that itself nests beyond the limit does not.
json readable_id(std::string_view line) {
  json id;
  std::string member;  // the top-level member being read
  bool id_too_deep = false;
  auto on_event = [&](int depth, json::parse_event_t event, json& value) {
    if (depth == 0) return true;  // the line itself
    if (depth == 1 && event == json::parse_event_t::key) {
      member = value.get<std::string>();
      if (member == "id") id_too_deep = false;
      return member == "id";
    }
    if (member != "id") return false;
    if (depth > static_cast<int>(kMaxJsonNesting)) {
      id_too_deep = true;
      return false;
    }
    // The id's value is complete: a scalar, or the end of its array or object.
    const bool complete = depth == 1 &&
        (event == json::parse_event_t::value || event == json::parse_event_t::object_end ||
         event == json::parse_event_t::array_end);
    if (complete) id = id_too_deep ? json() : value;
    return true;
  };
  try {
    [[maybe_unused]] json whole = json::parse(line.begin(), line.end(), on_event);
  } catch (const json::exception&) {
    // What was read before the fault stands.
  }
  return id;
}

}  // namespace

Result<RequestLine> parse_request_line(std::string_view line, json& id_out) {
  id_out = nullptr;
  std::string problem;
  auto parsed = parse_json_text(line, &problem);
  if (!parsed) {
    id_out = readable_id(line);
    return make_error("invalid request line: " + problem);
  }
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
  if (result.ok())
    line["ok"] = result.value();
  else
    line["err"] = result.error();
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
