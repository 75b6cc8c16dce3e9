#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ssh/connection_config.h"

namespace tarvel {

// Object keys that a call's JSON text gave more than once, as (JSON pointer of the object inside the
// arguments, key). A JSON object keeps only one of them, so the text's reader reports them here.
using DuplicateKeys = std::set<std::pair<std::string, std::string>>;

// Reads one command's arguments in the order the command lists them. The first problem is kept as
// the call's error, in the bridge's own words; later reads then yield empty values.
class ArgReader {
 public:
  // `call_order` is the call's place among all calls, in the order they arrived (not the order in
  // which worker threads happen to start them).
  ArgReader(std::string_view command, const nlohmann::json& args, const DuplicateKeys* duplicates = nullptr,
            uint64_t call_order = 0);

  std::string string(const char* key);
  std::optional<std::string> optional_string(const char* key);
  std::vector<std::string> strings(const char* key);
  uint16_t port(const char* key);
  std::optional<uint16_t> optional_port(const char* key);
  uint32_t count(const char* key);
  std::optional<uint32_t> optional_count(const char* key);
  bool boolean(const char* key);
  nlohmann::json any(const char* key);
  ConnectionConfig connection_config(const char* key);

  uint64_t call_order() const { return call_order_; }
  bool failed() const { return error_.has_value(); }
  Error error() const { return *error_; }

 private:
  // The value under `key`; nullptr (and the error "missing required key") when absent.
  const nlohmann::json* required(const char* key);
  const nlohmann::json* optional(const char* key);
  void invalid(const char* key, const std::string& what);
  // The unsigned number `v` (up to `max`, named `type` in errors); marks `key` invalid when it is not
  // one. Nothing when `v` is absent.
  std::optional<uint64_t> unsigned_value(const nlohmann::json* v, const char* key, uint64_t max, const char* type);

  std::string command_;
  const nlohmann::json& args_;
  const DuplicateKeys* duplicates_;
  std::optional<Error> error_;
  uint64_t call_order_;
};

}  // namespace tarvel
