#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tarvel {

// A server to log in to: the target, or the jump host in front of it.
struct Endpoint {
  std::string host;
  uint16_t port = 22;
  std::string username;
  std::string auth_type;  // exactly "password" selects password authentication; anything else a key file
  std::optional<std::string> password;
  std::optional<std::string> private_key_path;
  std::optional<std::string> passphrase;
  // An OpenSSH certificate of the key; without one, `<private_key_path>-cert.pub` when it exists.
  std::optional<std::string> certificate_path;
};

// What `connect` is given: the server, and optionally a jump host to reach it through.
struct ConnectionConfig {
  std::string id;
  Endpoint server;
  std::optional<Endpoint> jump_host;
  // Log in without asking for a terminal: the connection serves SFTP and forwards only (servers that
  // offer nothing else, accounts not allowed a terminal).
  bool sftp_only = false;
  // The caller shows host-key questions and answers them (the window's page does): a first key or a
  // changed one is asked about instead of recorded or refused without a word.
  bool ask_host_key = false;
};

}  // namespace tarvel
