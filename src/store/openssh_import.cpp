/*
 * Builds new session records from an OpenSSH client configuration. Each Host alias is evaluated
 * and skipped when it matches a stored record or one built earlier in the same run. Otherwise it
 * gets a fresh id, the alias as its name, its login fields and, when ProxyJump is set, a nested
 * jumpHost record.
 */
#include "store/openssh_import.h"

#include <optional>

#include "core/random_id.h"

namespace tarvel {
namespace {

std::optional<int> port_number(const std::string& text) {
  // At most five digits, so stoi cannot overflow; "0", "70000", "+22" and "" all give nothing.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int p = std::stoi(text);
  return p >= 1 && p <= 65535 ? std::optional<int>(p) : std::nullopt;
}

// Fields of another type (a record edited by hand) simply do not match.
bool matches(const nlohmann::ordered_json& s, const std::string& name, const std::string& host, int port,
             const std::string& user) {
  if (!s.is_object()) return false;
  auto is = [&](const char* key, const nlohmann::ordered_json& value) {
    auto it = s.find(key);
    return it != s.end() && *it == value;
  };
  if (is("name", name)) return true;
  // Compared as JSON values, so a stored port 22 matches but a stored "22" does not.
  return is("host", host) && is("port", port) && is("username", user);
}

// The login fields of a host: its address, port, user and the first identity and certificate.
void put_login(nlohmann::ordered_json& r, const SshHostConfig& c) {
  r["host"] = c.hostname;
  r["port"] = c.port;
  r["username"] = c.user;
  // Any IdentityFile makes the session key-based; a certificate is kept only alongside a key.
  r["authType"] = c.identity_files.empty() ? "password" : "key";
  if (!c.identity_files.empty()) r["privateKeyPath"] = c.identity_files.front();
  if (!c.identity_files.empty() && !c.certificate_files.empty()) r["certificatePath"] = c.certificate_files.front();
}

// The first hop of ProxyJump, [user@]host[:port]: the host is evaluated as a host of the file,
// and a user or port written in the hop wins.
nlohmann::ordered_json jump_host(const SshConfig& config, std::string hop) {
  // Only the hop before the first comma is used: "alice@[::1]:2222,b" gives user alice, host ::1
  // and port 2222.
  hop = hop.substr(0, hop.find(','));
  std::string user;
  if (auto at = hop.find('@'); at != std::string::npos) {
    user = hop.substr(0, at);
    hop = hop.substr(at + 1);
  }
  std::optional<int> port;
  // A bracketed host keeps its colons. Otherwise a single colon splits host and port ("db:22"),
  // while a bare IPv6 address such as "fe80::1" has several colons and is taken whole. An unusable
  // port leaves the evaluated one.
  if (!hop.empty() && hop.front() == '[') {
    const auto close = hop.find(']');
    if (close != std::string::npos) {
      if (close + 1 < hop.size() && hop[close + 1] == ':') port = port_number(hop.substr(close + 2));
      hop = hop.substr(1, close - 1);
    }
  } else if (auto colon = hop.rfind(':'); colon != std::string::npos && hop.find(':') == colon) {
    port = port_number(hop.substr(colon + 1));
    hop = hop.substr(0, colon);
  }
  SshHostConfig c = config.evaluate(hop);
  if (!user.empty()) c.user = user;
  if (port) c.port = *port;
  nlohmann::ordered_json j;
  put_login(j, c);
  return j;
}

}  // namespace

Result<OpenSshImport> import_openssh_config(const SshConfigFiles& files, const nlohmann::ordered_json& saved,
                                            long long now_ms) {
  auto loaded = SshConfig::load(files);
  if (!loaded) return std::move(loaded).take_error();
  const SshConfig& config = *loaded;
  OpenSshImport out;
  auto already_saved = [&](const std::string& name, const std::string& host, int port, const std::string& user) {
    for (const auto& s : saved)
      if (matches(s, name, host, port, user)) return true;
    for (const auto& s : out.sessions)
      if (matches(s, name, host, port, user)) return true;
    return false;
  };
  for (const auto& alias : config.host_names()) {
    const SshHostConfig c = config.evaluate(alias);
    // Because out.sessions is checked too, two aliases for the same host, port and user yield one
    // record.
    if (already_saved(alias, c.hostname, c.port, c.user)) {
      ++out.skipped;
      continue;
    }
    nlohmann::ordered_json s;
    s["id"] = random_uuid_v4();
    s["name"] = alias;
    put_login(s, c);
    s["savePassword"] = false;
    s["createdAt"] = now_ms;
    s["updatedAt"] = now_ms;
    if (!c.proxy_jump.empty()) s["jumpHost"] = jump_host(config, c.proxy_jump);
    out.sessions.push_back(s);
  }
  return out;
}

}  // namespace tarvel
