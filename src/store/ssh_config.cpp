/*
 * Reads OpenSSH client configuration files into one flat list of keyword lines and answers, for a
 * host name, the settings ssh would use. Reader follows Include lines recursively and brackets
 * each included file, and each top-level file, with begin and end marker lines. evaluate walks
 * that list once, tracking whether the current Host or Match block applies, and restores that
 * state at each end marker so that a block never runs past the file it is in. For a keyword the
 * first value met wins. Tokens, "%h" in HostName and "~" are expanded only at the end.
 */
#include "store/ssh_config.h"

#include <glob.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "core/utf8_stream.h"

namespace tarvel {
namespace {

// OpenSSH's own limit on nested Include.
constexpr int kMaxIncludeDepth = 16;
// Markers around an included file's lines in the flattened list.
constexpr const char* kIncludeBegin = "\x01include-begin";
constexpr const char* kIncludeEnd = "\x01include-end";

// Lowers byte by byte. The cast to unsigned char keeps bytes above 127, such as those of UTF-8
// names, within what std::tolower accepts.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Splits a line into its keyword and arguments: "keyword value", "keyword=value" and
// "keyword = value"; arguments separated by blanks, double quotes keep an argument's blanks.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  // The keyword ends at the first blank or '='. A line with neither is a keyword with no
  // arguments.
  size_t i = line.find_first_of(" \t=");
  out.push_back(line.substr(0, i));
  if (i == std::string::npos) return out;
  // At most one '=' is skipped, with blanks allowed on both sides of it, so "Port = 22", "Port=22"
  // and "Port 22" all give {"Port", "22"}.
  i = line.find_first_not_of(" \t\r", i);
  if (i != std::string::npos && line[i] == '=') i = line.find_first_not_of(" \t\r", i + 1);
  while (i != std::string::npos && i < line.size()) {
    size_t end;
    if (line[i] == '"') {
      // An unclosed quote takes the rest of the line as the argument. The quote marks themselves
      // are dropped.
      end = line.find('"', i + 1);
      out.push_back(line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
      if (end != std::string::npos) ++end;
    } else {
      end = line.find_first_of(" \t\r", i);
      out.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
    }
    // Skipping trailing blanks and CR here ends the loop on a line with trailing whitespace
    // instead of pushing an empty argument.
    i = end == std::string::npos ? end : line.find_first_not_of(" \t\r", end);
  }
  return out;
}

// Names holding '*', '?' or '!' are patterns or negations, not hosts to list.
bool is_plain_name(const std::string& name) { return name.find_first_of("*?!") == std::string::npos; }

// Matching of "*" and "?" as OpenSSH's match_pattern: case-sensitive, as ssh compares the name it
// was given.
bool wildcard_match(const char* s, const char* p) {
  // Walks both strings together. A run of '*' tries every remaining suffix of s against the rest
  // of the pattern, so "web-*-db" matches "web-1-db". Matching is on bytes, with no escapes and no
  // character classes.
  for (;; ++s, ++p) {
    if (*p == '\0') return *s == '\0';
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return true;
      for (; *s; ++s)
        if (wildcard_match(s, p)) return true;
      return false;
    }
    if (*s == '\0') return false;
    if (*p != '?' && *p != *s) return false;
  }
}

// Only "~" alone or a leading "~/" is expanded; "~user/..." is returned unchanged.
std::string expand_tilde(const std::string& path, const std::filesystem::path& home) {
  if (path == "~") return home.string();
  if (path.rfind("~/", 0) == 0) return (home / path.substr(2)).string();
  return path;
}

// Appends the lines of a file, and of everything it includes, to `lines` in reading order. `depth`
// is the Include nesting, 0 for a top-level file.
struct Reader {
  const SshConfigFiles& files;
  std::vector<SshConfig::Line>& lines;

  Status read(const std::filesystem::path& file, int depth) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return ok_status();  // a missing file is an empty one
    int number = 0;
    for (std::string text; std::getline(in, text);) {
      ++number;
      const auto start = text.find_first_not_of(" \t\r");
      // Blank lines and whole-line comments are dropped. A '#' after a value stays among that
      // line's arguments.
      if (start == std::string::npos || text[start] == '#') continue;
      auto args = words(text.substr(start));
      if (args.empty()) continue;
      SshConfig::Line line;
      line.keyword = lower(args.front());
      args.erase(args.begin());
      // Settings become JSON text: what is not UTF-8 cannot be saved as it is.
      if (!is_utf8(text))
        return make_error(file.string() + ": line " + std::to_string(number) + " (" + line.keyword +
                          "): not UTF-8 text");
      if (line.keyword == "include") {
        // Past the nesting limit the Include line is dropped silently, which also ends a file that
        // includes itself.
        if (depth >= kMaxIncludeDepth) continue;
        for (const auto& pattern : args) {
          const std::string expanded = expand_tilde(pattern, files.home);
          // Relative patterns are taken under home/.ssh, for includes from either file.
          const std::filesystem::path where = std::filesystem::path(expanded).is_absolute()
              ? std::filesystem::path(expanded)
              : files.home / ".ssh" / expanded;
          glob_t found{};
          // A pattern that matches nothing, or that glob fails on, adds no lines and is not an
          // error. glob sorts its matches, so the files are read in name order.
          if (::glob(where.c_str(), 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i) {
              // Each matched file is bracketed at its own depth, so evaluate can restore the block
              // state in force at this Include line once the file ends.
              lines.push_back({kIncludeBegin, {}, depth + 1});
              auto st = read(found.gl_pathv[i], depth + 1);
              lines.push_back({kIncludeEnd, {}, depth + 1});
              if (!st) {
                ::globfree(&found);
                return st;
              }
            }
          }
          ::globfree(&found);
        }
        continue;
      }
      line.args = std::move(args);
      line.depth = depth;
      lines.push_back(std::move(line));
    }
    return ok_status();
  }
};

// The criteria of a Match line this reader can judge; any other makes the block not apply.
bool match_applies(const std::vector<std::string>& criteria, const std::string& original_host, const std::string& host,
                   const std::string& user, const std::string& local_user) {
  // Each criterion is a keyword followed by one comma-separated pattern list, unless it is "all".
  // An unknown keyword, a keyword without a list, or an empty Match makes the block not apply.
  // Example: "Match host *.lan user root" needs the resolved host to match "*.lan" and the user to
  // be root.
  if (criteria.empty()) return false;
  for (size_t i = 0; i < criteria.size(); ++i) {
    const std::string c = lower(criteria[i]);
    if (c == "all") continue;
    if (i + 1 >= criteria.size()) return false;
    std::vector<std::string> list;
    std::stringstream in(criteria[++i]);
    for (std::string item; std::getline(in, item, ',');) list.push_back(item);
    // host is the HostName found so far, or the name given; originalhost is the name as given.
    // user is the User found so far, or the local user.
    const std::string* subject = c == "host" ? &host
        : c == "originalhost"                ? &original_host
        : c == "user"                        ? &user
        : c == "localuser"                   ? &local_user
                                             : nullptr;
    if (!subject || !host_matches(*subject, list)) return false;
  }
  return true;
}

// Expands the tokens OpenSSH allows in IdentityFile and CertificateFile.
std::string expand_tokens(const std::string& value, const SshHostConfig& c, const SshConfigFiles& f) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%' || i + 1 >= value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case '%': out += '%'; break;
      case 'h': out += c.hostname; break;
      case 'p': out += std::to_string(c.port); break;
      case 'r': out += c.user; break;
      case 'u': out += f.local_user; break;
      case 'd': out += f.home.string(); break;
      // An unknown token such as "%x" is kept verbatim, percent sign included; a lone '%' at the
      // end is copied too.
      default: out += '%'; out += value[i];
    }
  }
  // Tilde expansion runs after tokens, so "%d/.ssh/id" and "~/.ssh/id" both end under home.
  return expand_tilde(out, f.home);
}

std::optional<int> port_number(const std::string& text) {
  // Allowing at most five digits keeps std::stoi from overflowing. The range check then rejects
  // "0" and "70000".
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
  const int p = std::stoi(text);
  return p >= 1 && p <= 65535 ? std::optional<int>(p) : std::nullopt;
}

}  // namespace

// A negated pattern that matches rejects the host wherever it stands in the list; otherwise one
// plain match is needed. Example: "db1" against {"db*", "!db1"} is false, "db2" is true, and a
// list of only negated patterns never matches.
bool host_matches(const std::string& host, const std::vector<std::string>& patterns) {
  bool matched = false;
  for (const auto& p : patterns) {
    const bool negated = !p.empty() && p[0] == '!';
    if (wildcard_match(host.c_str(), p.c_str() + (negated ? 1 : 0))) {
      if (negated) return false;
      matched = true;
    }
  }
  return matched;
}

Result<SshConfig> SshConfig::load(const SshConfigFiles& files) {
  SshConfig config;
  config.files_ = files;
  Reader reader{config.files_, config.lines_};
  // The user's file is read before the system file, so its values win under first-value-wins. An
  // empty path skips that file.
  for (const auto& file : {files.user_file, files.system_file}) {
    if (file.empty()) continue;
    // Each file starts outside any Host block.
    config.lines_.push_back({kIncludeBegin, {}, 0});
    auto st = reader.read(file, 0);
    config.lines_.push_back({kIncludeEnd, {}, 0});
    if (!st) return std::move(st).take_error();
  }
  return config;
}

std::vector<std::string> SshConfig::host_names() const {
  std::vector<std::string> out;
  for (const auto& line : lines_) {
    // Host lines of included files count too, since the list is already flattened.
    if (line.keyword != "host") continue;
    for (const auto& name : line.args)
      if (is_plain_name(name) && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

SshHostConfig SshConfig::evaluate(const std::string& host) const {
  std::optional<std::string> hostname, user, port, proxy_jump;
  std::vector<std::string> identity_files, certificate_files;
  struct Outer {
    bool active;
    bool never;
  };
  // Saves the block state at each begin marker. `never` means an enclosing file sits in a block
  // that does not apply, so nothing in this file may apply, not even its own Host lines.
  std::vector<Outer> outer;
  bool active = true, never = false;
  for (const auto& line : lines_) {
    const std::string& k = line.keyword;
    if (k == kIncludeBegin) {
      outer.push_back({active, never});
      // Example: "Include extra" under a non-matching "Host a" makes every line of extra inert,
      // even a "Host *" in it.
      never = never || !active;
      continue;
    }
    if (k == kIncludeEnd) {
      if (!outer.empty()) {
        active = outer.back().active;
        never = outer.back().never;
        outer.pop_back();
      }
      continue;
    }
    if (k == "host") {
      // A Host line ends the previous block and decides the next one by the name as given.
      active = !never && host_matches(host, line.args);
      continue;
    }
    if (k == "match") {
      active = !never &&
          match_applies(line.args, host, hostname.value_or(host), user.value_or(files_.local_user), files_.local_user);
      continue;
    }
    // Lines before a file's first Host or Match line take the state in force where the file was
    // included. At the top of a top-level file that state is active.
    if (!active || line.args.empty()) continue;
    const std::string& v = line.args.front();
    // The first value obtained wins; identities and certificates add up.
    if (k == "hostname" && !hostname)
      hostname = v;
    else if (k == "user" && !user)
      user = v;
    else if (k == "port" && !port)
      port = v;
    else if (k == "proxyjump" && !proxy_jump)
      proxy_jump = v;
    else if (k == "identityfile")
      identity_files.push_back(v);
    else if (k == "certificatefile")
      certificate_files.push_back(v);
  }
  SshHostConfig c;
  // Blocks match the name as given; the address is that name in lower case unless HostName says.
  c.hostname = lower(host);
  if (hostname) {
    c.hostname.clear();
    // Only %h and %% are expanded in HostName. "%h.lan" with host "Box" gives "box.lan"; any other
    // "%x" stays as written.
    for (size_t i = 0; i < hostname->size(); ++i) {
      if ((*hostname)[i] == '%' && i + 1 < hostname->size() &&
          ((*hostname)[i + 1] == 'h' || (*hostname)[i + 1] == '%')) {
        c.hostname += (*hostname)[++i] == 'h' ? lower(host) : "%";
      } else {
        c.hostname += (*hostname)[i];
      }
    }
  }
  // A Port that is not a number from 1 to 65535 falls back to 22 rather than failing.
  c.port = port ? port_number(*port).value_or(22) : 22;
  c.user = user.value_or(files_.local_user);
  c.proxy_jump = proxy_jump && lower(*proxy_jump) != "none" ? *proxy_jump : "";
  // Tokens are expanded after hostname, port and user are final, so %h, %p and %r see the resolved
  // values.
  for (const auto& f : identity_files) c.identity_files.push_back(expand_tokens(f, c, files_));
  for (const auto& f : certificate_files) c.certificate_files.push_back(expand_tokens(f, c, files_));
  return c;
}

}  // namespace tarvel
