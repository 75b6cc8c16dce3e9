#include "store/openssh_import.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>

#include "core/random_id.h"
#include "core/utf8_stream.h"

namespace tarvel {
namespace {

struct HostBlock {
  std::vector<std::string> patterns;
  std::map<std::string, std::string> values;  // lower-case keyword to the first value given
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string unquote(std::string v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// The keywords whose values become fields of a session record.
bool is_read_keyword(const std::string& key) {
  for (const char* k : {"host", "hostname", "port", "user", "identityfile", "certificatefile", "proxyjump"})
    if (key == k) return true;
  return false;
}

Result<std::vector<HostBlock>> read_blocks(const std::string& text) {
  std::vector<HostBlock> blocks;
  bool in_match = false;
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    const auto split = line.find_first_of(" \t=");
    if (split == std::string::npos) continue;
    const std::string key = lower(line.substr(0, split));
    std::string value = trim(line.substr(split));
    if (!value.empty() && value[0] == '=') value = trim(value.substr(1));
    // Session records are JSON text: a name or address that is not UTF-8 cannot be saved as it is.
    if (is_read_keyword(key) && !is_utf8(value))
      return make_error("line " + std::to_string(number) + " (" + key + "): not UTF-8 text");
    if (key == "host") {
      in_match = false;
      HostBlock b;
      std::istringstream words(value);
      for (std::string w; words >> w;) b.patterns.push_back(unquote(w));
      blocks.push_back(std::move(b));
    } else if (key == "match") {
      in_match = true;
    } else if (!in_match && !blocks.empty()) {
      blocks.back().values.emplace(key, unquote(value));
    }
  }
  return blocks;
}

bool is_pattern(const std::string& name) { return name.find_first_of("*?!") != std::string::npos; }

std::string expand_home(const std::string& path, const std::filesystem::path& home) {
  if (path == "~") return home.string();
  if (path.rfind("~/", 0) == 0) return (home / path.substr(2)).string();
  return path;
}

std::optional<int> port_number(const std::string& text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
  const int p = std::stoi(text);
  return p >= 1 && p <= 65535 ? std::optional<int>(p) : std::nullopt;
}

}  // namespace

Result<OpenSshImport> import_openssh_config(const std::string& config_text, const nlohmann::ordered_json& saved,
                                            const std::filesystem::path& home, const std::string& default_user,
                                            long long now_ms) {
  auto read = read_blocks(config_text);
  if (!read) return std::move(read).take_error();
  const auto& blocks = *read;
  auto block_for = [&](const std::string& alias) -> const HostBlock* {
    for (const auto& b : blocks)
      if (std::find(b.patterns.begin(), b.patterns.end(), alias) != b.patterns.end()) return &b;
    return nullptr;
  };
  auto value = [](const HostBlock* b, const char* key) {
    if (!b) return std::string();
    auto it = b->values.find(key);
    return it == b->values.end() ? std::string() : it->second;
  };
  OpenSshImport out;
  // Fields of another type (a record edited by hand) simply do not match.
  auto matches = [](const nlohmann::ordered_json& s, const std::string& name, const std::string& host, int port,
                    const std::string& user) {
    if (!s.is_object()) return false;
    auto is = [&](const char* key, const nlohmann::ordered_json& value) {
      auto it = s.find(key);
      return it != s.end() && *it == value;
    };
    if (is("name", name)) return true;
    return is("host", host) && is("port", port) && is("username", user);
  };
  auto already_saved = [&](const std::string& name, const std::string& host, int port, const std::string& user) {
    for (const auto& s : saved)
      if (matches(s, name, host, port, user)) return true;
    for (const auto& s : out.sessions)
      if (matches(s, name, host, port, user)) return true;
    return false;
  };

  for (const auto& block : blocks) {
    for (const auto& alias : block.patterns) {
      if (is_pattern(alias)) {
        ++out.skipped;
        continue;
      }
      const std::string host = value(&block, "hostname").empty() ? alias : value(&block, "hostname");
      const int port = port_number(value(&block, "port")).value_or(22);
      const std::string user = value(&block, "user").empty() ? default_user : value(&block, "user");
      if (already_saved(alias, host, port, user)) {
        ++out.skipped;
        continue;
      }
      nlohmann::ordered_json s;
      s["id"] = random_uuid_v4();
      s["name"] = alias;
      s["host"] = host;
      s["port"] = port;
      s["username"] = user;
      const std::string identity = value(&block, "identityfile");
      s["authType"] = identity.empty() ? "password" : "key";
      if (!identity.empty()) s["privateKeyPath"] = expand_home(identity, home);
      if (const std::string cert = value(&block, "certificatefile"); !identity.empty() && !cert.empty())
        s["certificatePath"] = expand_home(cert, home);
      s["savePassword"] = false;
      s["createdAt"] = now_ms;
      s["updatedAt"] = now_ms;
      // The first hop of ProxyJump: [user@]host[:port], an alias of this file or a plain address.
      std::string jump = value(&block, "proxyjump");
      jump = jump.substr(0, jump.find(','));
      if (!jump.empty() && lower(jump) != "none") {
        std::string jump_user;
        if (auto at = jump.find('@'); at != std::string::npos) {
          jump_user = jump.substr(0, at);
          jump = jump.substr(at + 1);
        }
        std::optional<int> jump_port;
        if (auto colon = jump.rfind(':'); colon != std::string::npos && jump.find(']') == std::string::npos) {
          jump_port = port_number(jump.substr(colon + 1));
          jump = jump.substr(0, colon);
        }
        const HostBlock* jb = block_for(jump);
        nlohmann::ordered_json j;
        j["host"] = value(jb, "hostname").empty() ? jump : value(jb, "hostname");
        j["port"] = jump_port.value_or(port_number(value(jb, "port")).value_or(22));
        j["username"] = !jump_user.empty() ? jump_user : !value(jb, "user").empty() ? value(jb, "user") : default_user;
        const std::string jump_identity = value(jb, "identityfile");
        j["authType"] = jump_identity.empty() ? "password" : "key";
        if (!jump_identity.empty()) j["privateKeyPath"] = expand_home(jump_identity, home);
        if (const std::string cert = value(jb, "certificatefile"); !jump_identity.empty() && !cert.empty())
          j["certificatePath"] = expand_home(cert, home);
        s["jumpHost"] = j;
      }
      out.sessions.push_back(s);
    }
  }
  return out;
}

}  // namespace tarvel
