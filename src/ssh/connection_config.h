#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tarvel {

// What `connect` is given. Field names follow the record the page sends (snake case).
struct ConnectionConfig {
  std::string id;
  std::string host;
  uint16_t port = 22;
  std::string username;
  std::string auth_type;  // exactly "password" selects password authentication; anything else a key file
  std::optional<std::string> password;
  std::optional<std::string> private_key_path;
};

}  // namespace tarvel
