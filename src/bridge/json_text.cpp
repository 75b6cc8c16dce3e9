/*
 * Parses JSON text while recording keys repeated within one object, and writes JSON back as
 * compact text. parse_json_text first refuses text nested too deep, then runs the library parser
 * with a callback that keeps a stack of open objects and arrays. Each object frame remembers the
 * key being read and the keys already seen, so a repeat is recorded with the JSON pointer of its
 * object. duplicates_under narrows those records to one subtree. write_json walks values
 * recursively, sending strings through append_json_string and leaving other scalars and non-UTF-8
 * strings to the library's dump with replacement.
 */
#include "bridge/json_text.h"

#include <set>
#include <vector>

#include "core/json_escape.h"
#include "core/json_nesting.h"

namespace tarvel {
using nlohmann::json;

namespace {
// One open object or array on the parse stack.
struct Frame {
  bool is_object = false;
  std::string key;  // the key whose value is being read, for objects
  std::set<std::string> seen;
};

// Escapes a key as a JSON pointer token, one character at a time so nothing is escaped twice:
// "a/b~" becomes "a~1b~0".
std::string escape_pointer_token(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}
}  // namespace

std::optional<ParsedJson> parse_json_text(std::string_view text, std::string* error) {
  ParsedJson parsed;
  std::vector<Frame> frames;
  auto on_event = [&](int, json::parse_event_t event, json& value) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // Pushed on start, so a key event always finds the frame of its object at the top.
        frames.push_back(Frame{event == json::parse_event_t::object_start, {}, {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case json::parse_event_t::key: {
        Frame& top = frames.back();
        top.key = value.get<std::string>();
        if (!top.seen.insert(top.key).second) {
          std::string pointer;
          // Only the enclosing frames form the pointer, not the top one: for {"a":{"b":1,"b":2}}
          // the frames are the root (key "a") and the inner object, giving pointer "/a" and key
          // "b". Array positions are written as "-" because no index is tracked.
          for (size_t i = 0; i + 1 < frames.size(); ++i)
            pointer += "/" + (frames[i].is_object ? escape_pointer_token(frames[i].key) : std::string("-"));
          parsed.duplicates.emplace(pointer, top.key);
        }
        break;
      }
      case json::parse_event_t::value: break;
    }
    // Returning true keeps every value; the callback only observes.
    return true;
  };
  // Checked before parsing, so the recursive parser never meets nesting beyond the limit.
  if (json_nesting_exceeds(text)) {
    if (error) *error = "arrays and objects nested more than " + std::to_string(kMaxJsonNesting) + " deep";
    return std::nullopt;
  }
  try {
    parsed.value = json::parse(text.begin(), text.end(), on_event);
  } catch (const json::exception& e) {  // a syntax error, or a number out of range (1e400)
    if (error) *error = e.what();
    return std::nullopt;
  }
  return parsed;
}

// A pointer counts as under the prefix only at a token boundary: with prefix "/a", "/a/b" becomes
// "/b" and "/a" becomes "", while "/ab" is left out.
DuplicateKeys duplicates_under(const DuplicateKeys& all, const std::string& prefix) {
  DuplicateKeys out;
  for (const auto& [pointer, key] : all) {
    if (pointer.compare(0, prefix.size(), prefix) == 0 &&
        (pointer.size() == prefix.size() || pointer[prefix.size()] == '/'))
      out.emplace(pointer.substr(prefix.size()), key);
  }
  return out;
}

namespace {
// The library's compact form, with strings (most of all a shell's output) written by the fast path;
// a string that is not UTF-8 is left to the library, which writes U+FFFD in place of bad bytes.
template <class Json>
void write_json(std::string& out, const Json& value) {
  auto write_string = [&](const std::string& s) {
    if (!append_json_string(out, s)) out += Json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  switch (value.type()) {
    case json::value_t::string: write_string(value.template get_ref<const std::string&>()); return;
    case json::value_t::object: {
      out += '{';
      bool first = true;
      // Members are written in the value's own iteration order, which for ordered_json is the
      // order they were inserted.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // Keys take the same string path as values, so a non-UTF-8 key is also written with
        // U+FFFD.
        write_string(it.key());
        out += ':';
        write_json(out, it.value());
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write_json(out, item);
      }
      out += ']';
      return;
    }
    // Numbers, booleans and null go to the library's compact dump.
    default: out += value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}
}  // namespace

std::string to_json_text(const json& value) {
  std::string out;
  write_json(out, value);
  return out;
}

// Appends to the caller's buffer instead of building a new string, so one buffer can collect
// several values.
void append_json_text(std::string& out, const json& value) { write_json(out, value); }

std::string to_json_text(const nlohmann::ordered_json& value) {
  std::string out;
  write_json(out, value);
  return out;
}

}  // namespace tarvel
