/*
 * Turns a command's JSON arguments into typed values and keeps the first problem as the call's
 * error, so a command can read all its arguments and check failed() once. Each scalar reader
 * fetches through required or optional, then checks the type. read_unsigned is shared with
 * FieldReader, which reads connection records and writes its first problem into a string.
 * connection_config first rejects objects that the text's reader reported with duplicate keys,
 * then turns FieldReader's problem into the call's error.
 */
#include "bridge/arg_reader.h"

#include <limits>

#include "store/json_description.h"

namespace tarvel {
using nlohmann::json;

namespace {

// Reads an unsigned integer no larger than `max`; the message says what went wrong otherwise.
std::optional<uint64_t> read_unsigned(const json& v, uint64_t max, const char* expected, std::string& problem) {
  // Parsed non-negative numbers are stored unsigned, but integers stored as signed are accepted
  // within 0..max too. For example, 70000 against the u16 limit 65535 gives "invalid value:
  // integer `70000`, expected u16". A negative value gets the same wording, and floats, strings
  // and other values get the type message.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n <= max) return n;
    problem = "invalid value: integer `" + std::to_string(n) + "`, expected " + expected;
  } else if (v.is_number_integer() && v.get<int64_t>() >= 0 && static_cast<uint64_t>(v.get<int64_t>()) <= max) {
    return static_cast<uint64_t>(v.get<int64_t>());
  } else if (v.is_number_integer()) {
    problem = "invalid value: integer `" + std::to_string(v.get<int64_t>()) + "`, expected " + expected;
  } else {
    problem = invalid_type_text(v, expected);
  }
  return std::nullopt;
}

}  // namespace

ArgReader::ArgReader(std::string_view command, const json& args, const DuplicateKeys* duplicates, uint64_t call_order)
    : command_(command), args_(args), duplicates_(duplicates), call_order_(call_order) {}

// A null value counts as absent, and so do arguments that are not an object; neither is an error.
// Once an error is kept, this returns nullptr, so later reads come back empty.
const json* ArgReader::optional(const char* key) {
  if (error_ || !args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

// A present null is returned, not treated as missing, so the caller's type check reports it.
const json* ArgReader::required(const char* key) {
  if (error_) return nullptr;
  auto it = args_.is_object() ? args_.find(key) : args_.end();
  if (!args_.is_object() || it == args_.end()) {
    error_ = make_error("command " + command_ + " missing required key " + key);
    return nullptr;
  }
  return &*it;
}

// Overwrites any earlier error. Every caller reaches it only after required or optional returned a
// value, which happens only while no error is kept, so the first error stays.
void ArgReader::invalid(const char* key, const std::string& what) {
  error_ = make_error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + what);
}

std::string ArgReader::string(const char* key) {
  const json* v = required(key);
  if (!v) return {};
  if (!v->is_string()) {
    invalid(key, invalid_type_text(*v, "a string"));
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> ArgReader::optional_string(const char* key) {
  const json* v = optional(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    invalid(key, invalid_type_text(*v, "a string"));
    return std::nullopt;
  }
  return v->get<std::string>();
}

// A single non-string element fails the whole list and returns an empty vector, not the part
// already read.
std::vector<std::string> ArgReader::strings(const char* key) {
  const json* v = required(key);
  if (!v) return {};
  if (!v->is_array()) {
    invalid(key, invalid_type_text(*v, "a sequence"));
    return {};
  }
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) {
      invalid(key, invalid_type_text(item, "a string"));
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A null v sets no error: required has already recorded the missing key, or the key was optional.
std::optional<uint64_t> ArgReader::unsigned_value(const json* v, const char* key, uint64_t max, const char* type) {
  if (!v) return std::nullopt;
  std::string problem;
  auto n = read_unsigned(*v, max, type, problem);
  if (!n) invalid(key, problem);
  return n;
}

// Returns 0 on failure, which is also a valid port, so callers must check failed().
uint16_t ArgReader::port(const char* key) {
  auto n = unsigned_value(required(key), key, std::numeric_limits<uint16_t>::max(), "u16");
  return static_cast<uint16_t>(n.value_or(0));
}

std::optional<uint16_t> ArgReader::optional_port(const char* key) {
  auto n = unsigned_value(optional(key), key, std::numeric_limits<uint16_t>::max(), "u16");
  if (!n) return std::nullopt;
  return static_cast<uint16_t>(*n);
}

uint32_t ArgReader::count(const char* key) {
  auto n = unsigned_value(required(key), key, std::numeric_limits<uint32_t>::max(), "u32");
  return static_cast<uint32_t>(n.value_or(0));
}

std::optional<uint32_t> ArgReader::optional_count(const char* key) {
  auto n = unsigned_value(optional(key), key, std::numeric_limits<uint32_t>::max(), "u32");
  if (!n) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

bool ArgReader::boolean(const char* key) {
  const json* v = required(key);
  if (!v) return false;
  if (!v->is_boolean()) {
    invalid(key, invalid_type_text(*v, "a boolean"));
    return false;
  }
  return v->get<bool>();
}

json ArgReader::any(const char* key) {
  const json* v = required(key);
  return v ? *v : json();
}

namespace {

// Reads the fields of one record; the first problem is kept, in the JSON reader's words. Present
// fields are checked for their type first, then the required ones for presence, in field order.
class FieldReader {
 public:
  FieldReader(const json& object, std::string& problem) : object_(object), problem_(problem) {}

  // An absent field leaves out unchanged, because presence is checked later by require. A null
  // fails here as a non-string, while optional_text accepts null.
  void text(const char* field, std::string& out) {
    if (const json* v = present(field)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        problem_ = invalid_type_text(*v, "a string");
    }
  }
  void optional_text(const char* field, std::optional<std::string>& out) {
    const json* v = present(field);
    if (!v || v->is_null()) return;
    if (v->is_string())
      out = v->get<std::string>();
    else
      problem_ = invalid_type_text(*v, "a string");
  }
  void port(const char* field, uint16_t& out) {
    if (const json* v = present(field)) {
      auto n = read_unsigned(*v, std::numeric_limits<uint16_t>::max(), "u16", problem_);
      if (n) out = static_cast<uint16_t>(*n);
    }
  }
  void optional_flag(const char* field, bool& out) {
    const json* v = present(field);
    if (!v || v->is_null()) return;
    if (v->is_boolean())
      out = v->get<bool>();
    else
      problem_ = invalid_type_text(*v, "a boolean");
  }
  // Reports only the first missing field, in the listed order, and only when no type problem came
  // first.
  void require(std::initializer_list<const char*> fields) {
    for (const char* field : fields) {
      if (problem_.empty() && !object_.contains(field)) problem_ = std::string("missing field `") + field + "`";
    }
  }

 private:
  // Returns nullptr once any problem exists, so every later read is skipped and the first problem
  // stays.
  const json* present(const char* field) {
    if (!problem_.empty()) return nullptr;
    auto it = object_.find(field);
    return it == object_.end() ? nullptr : &*it;
  }
  const json& object_;
  std::string& problem_;
};

// The jump host as the page sends it, in lower camel case.
std::optional<Endpoint> read_jump_host(const json& config, std::string& problem) {
  // An absent or null jumpHost means no jump host. Its fields are read in lower camel case, unlike
  // the outer record's auth_type.
  auto it = config.find("jumpHost");
  if (!problem.empty() || it == config.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) {
    problem = invalid_type_text(*it, "struct JumpHostConfig");
    return std::nullopt;
  }
  Endpoint jump;
  FieldReader f(*it, problem);
  f.text("host", jump.host);
  f.port("port", jump.port);
  f.text("username", jump.username);
  f.text("authType", jump.auth_type);
  f.optional_text("password", jump.password);
  f.optional_text("privateKeyPath", jump.private_key_path);
  f.optional_text("passphrase", jump.passphrase);
  f.optional_text("certificatePath", jump.certificate_path);
  f.require({"host", "port", "username", "authType"});
  return jump;
}

}  // namespace

ConnectionConfig ArgReader::connection_config(const char* key) {
  ConnectionConfig c;
  const json* v = required(key);
  if (!v) return c;
  if (!v->is_object()) {
    invalid(key, invalid_type_text(*v, "struct ConnectionConfig"));
    return c;
  }
  // With key "config" the pointer is "/config". It matches duplicates in that object only, not
  // those inside its jumpHost ("/config/jumpHost").
  const std::string pointer = std::string("/") + key;
  if (duplicates_) {
    for (const auto& [where, name] : *duplicates_) {
      if (where == pointer) {
        invalid(key, "duplicate field `" + name + "`");
        return c;
      }
    }
  }
  std::string problem;
  FieldReader f(*v, problem);
  f.text("id", c.id);
  f.text("host", c.server.host);
  f.port("port", c.server.port);
  f.text("username", c.server.username);
  f.text("auth_type", c.server.auth_type);
  f.optional_text("password", c.server.password);
  f.optional_text("private_key_path", c.server.private_key_path);
  f.optional_text("passphrase", c.server.passphrase);
  f.optional_flag("sftpOnly", c.sftp_only);
  f.optional_text("certificate_path", c.server.certificate_path);
  f.optional_flag("askHostKey", c.ask_host_key);
  f.require({"id", "host", "port", "username", "auth_type"});
  // The jump host is read only when the outer fields passed, so an outer problem is the one
  // reported.
  if (problem.empty()) c.jump_host = read_jump_host(*v, problem);
  // The result reads, for example, "invalid args `config` for command `…`: missing field `host`".
  if (!problem.empty()) invalid(key, problem);
  return c;
}

}  // namespace tarvel
