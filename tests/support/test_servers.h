/*
 * Reads KEY=VALUE lines from the file named by TARVEL_TEST_ENV into one map, the first time get()
 * is called, and gives tests ports, credentials and connect requests built from that map. config()
 * builds a snake_case connect request, and jump_host() reuses it with the keys renamed to
 * camelCase. When the variable is unset or a key is absent, a non-fatal gtest failure is recorded
 * instead of an exception being thrown, and at() returns an empty string.
 */
#pragma once
// The servers scripts/test-servers.sh started, read from the file TARVEL_TEST_ENV names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvel::test {

class TestServers {
 public:
  // A function-local static, so the file is read once per test process and every later caller
  // shares the same map.
  static const TestServers& get() {
    static TestServers servers;
    return servers;
  }
  std::string at(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) ADD_FAILURE() << "no " << key << " in the test server environment";
    return it == values_.end() ? std::string() : it->second;
  }
  uint16_t port(const std::string& server) const {
    static const std::map<std::string, std::string> keys{
        {"sshd", "SSHD_PORT"},         {"sshd-kbd", "KBD_PORT"},      {"sshd-nofwd", "NOFWD_PORT"},
        {"dropbear", "DROPBEAR_PORT"}, {"asyncssh", "ASYNCSSH_PORT"}, {"tinyssh", "TINYSSH_PORT"},
        {"sshd-notty", "NOTTY_PORT"},  {"proftpd", "PROFTPD_PORT"},   {"sshd-chacha", "CHACHA_PORT"}};
    // Names not in the table fall back to SSHD_PORT, so port("anything") gives the same port as
    // port("sshd").
    const std::string key = keys.count(server) ? keys.at(server) : "SSHD_PORT";
    return static_cast<uint16_t>(std::stoi(at(key)));
  }

  // A connect request for `server` (one of the names above) with one way of logging in.
  nlohmann::json config(const std::string& id, const std::string& server, const std::string& auth) const {
    nlohmann::json c{{"id", id}, {"host", "127.0.0.1"}, {"port", port(server)}, {"username", at("USER")}};
    if (auth == "password") {
      c["auth_type"] = "password";
      c["password"] = at("PASSWORD");
    } else {
      c["auth_type"] = "key";
      c["private_key_path"] = at(auth);  // KEY_ED25519, KEY_RSA, ...
    }
    return c;
  }

  // The same login as a jump host, in the form the page sends it.
  nlohmann::json jump_host(const std::string& server, const std::string& auth) const {
    // A jump host carries no id of its own, so the id is left empty and then dropped in the copy
    // below.
    auto c = config("", server, auth);
    nlohmann::json j{
        {"host", c["host"]}, {"port", c["port"]}, {"username", c["username"]}, {"authType", c["auth_type"]}};
    // config() sets exactly one of password or private_key_path, and only that one is copied under
    // its camelCase name.
    if (c.contains("password")) j["password"] = c["password"];
    if (c.contains("private_key_path")) j["privateKeyPath"] = c["private_key_path"];
    return j;
  }

 private:
  TestServers() {
    const char* file = std::getenv("TARVEL_TEST_ENV");
    if (!file) {
      ADD_FAILURE() << "TARVEL_TEST_ENV is not set: start the servers with scripts/test-servers.sh";
      // values_ stays empty, so each later at() call records its own failure as well.
      return;
    }
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      // Splits at the first '=', so "A=b=c" stores "b=c" under A. Lines without '=' are skipped,
      // and a repeated key keeps its last value.
      if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  std::map<std::string, std::string> values_;
};

}  // namespace tarvel::test
