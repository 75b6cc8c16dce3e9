/*
 * Parses and edits known_hosts text in memory. parse_known_hosts splits text with line_starts,
 * hands each line to parse_known_hosts_line, and keeps entries and problems under their line
 * numbers. Each entry records where its "type base64" span sits within its line, so
 * with_key_replaced can later find that line again through line_starts and swap only that span.
 * host_field_matches and host_field_is_only compare a host field with a name built by
 * known_hosts_name, through glob patterns or a salted HMAC-SHA1 hash. Base64 is coded by hand in
 * both directions.
 */
#include "ssh/known_hosts_file.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>

namespace tarvel {
namespace {

constexpr std::string_view kHashedPrefix = "|1|";

// '\r' counts as blank, so a CRLF line's trailing '\r' ends the last token and is never part of a
// key span.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

size_t skip_blanks(std::string_view s, size_t at) {
  while (at < s.size() && is_blank(s[at])) ++at;
  return at;
}

size_t token_end(std::string_view s, size_t at) {
  while (at < s.size() && !is_blank(s[at])) ++at;
  return at;
}

// '*' any run, '?' any one character; both sides already in lower case.
bool glob_matches(std::string_view pattern, std::string_view name) {
  // star and resume remember the last '*' seen and the name position it began at, for
  // backtracking.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      // Backtracking lets the last '*' swallow one more character: for "a*c" against "abbc", the
      // '*' first takes nothing, fails at 'b', then takes "b" and "bb" until 'c' matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "|1|salt|hash": whether HMAC-SHA1 keyed by salt over `name` is hash.
bool hashed_name_matches(std::string_view field, std::string_view name) {
  if (field.substr(0, kHashedPrefix.size()) != kHashedPrefix) return false;
  const auto rest = field.substr(kHashedPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  const auto salt = decode_base64(rest.substr(0, bar));
  const auto hash = decode_base64(rest.substr(bar + 1));
  // The hash must be exactly a SHA-1 digest (20 bytes); a salt or hash that is not base64 makes
  // the line name nothing.
  if (!salt || !hash || hash->size() != SHA_DIGEST_LENGTH) return false;
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
            reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac.data(), &mac_len))
    return false;
  return mac_len == hash->size() && std::memcmp(mac.data(), hash->data(), mac_len) == 0;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Start offsets of each line of `text` (lines end at '\n'; an empty tail is no line).
std::vector<size_t> line_starts(std::string_view text) {
  std::vector<size_t> starts;
  // "a\nb\n" and "a\nb" both give {0, 2}: text after the last newline is a line only if it is not
  // empty, and empty text has no lines.
  for (size_t at = 0; at < text.size();) {
    starts.push_back(at);
    const auto nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return starts;
}

}  // namespace

std::optional<HostKey> HostKey::from_blob(std::string blob) {
  if (blob.size() < 4) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  // The blob starts with a 32-bit big-endian length and then the type name, so 00 00 00 0b
  // followed by "ssh-ed25519" gives a length of 11.
  const size_t len = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | b[3];
  // A zero length or one running past the blob is refused; size is at least 4 here, so the
  // subtraction cannot wrap.
  if (len == 0 || len > blob.size() - 4) return std::nullopt;
  HostKey key;
  key.type = blob.substr(4, len);
  key.blob = std::move(blob);
  return key;
}

std::string HostKey::fingerprint() const {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest.data());
  auto text = encode_base64({reinterpret_cast<const char*>(digest.data()), digest.size()});
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

KnownHostsLine parse_known_hosts_line(std::string_view line) {
  KnownHostsLine out;
  size_t at = skip_blanks(line, 0);
  // Blank and comment lines return neither an entry nor a problem, so they are numbered but listed
  // nowhere.
  if (at == line.size() || line[at] == '#') return out;

  KnownHostEntry entry;
  if (line[at] == '@') {
    const auto end = token_end(line, at);
    const auto marker = line.substr(at, end - at);
    if (marker == "@cert-authority")
      entry.marker = HostKeyMarker::cert_authority;
    else if (marker == "@revoked")
      entry.marker = HostKeyMarker::revoked;
    else {
      out.problem = "unknown marker";
      return out;
    }
    at = skip_blanks(line, end);
  }
  auto end = token_end(line, at);
  entry.hosts = std::string(line.substr(at, end - at));
  if (entry.hosts.empty()) {
    out.problem = "no host names";
    return out;
  }
  at = skip_blanks(line, end);
  // key_begin and key_end are offsets within this line, not within the file; with_key_replaced
  // adds the line's start.
  entry.key_begin = at;
  end = token_end(line, at);
  const auto type = line.substr(at, end - at);
  if (type.empty()) {
    out.problem = "no key";
    return out;
  }
  at = skip_blanks(line, end);
  end = token_end(line, at);
  const auto blob = decode_base64(line.substr(at, end - at));
  // The end == at test is needed because an empty token decodes to an empty string rather than to
  // nothing.
  if (end == at || !blob) {
    out.problem = "the key is not base64";
    return out;
  }
  auto key = HostKey::from_blob(*blob);
  // The type written before the key must equal the one inside the blob, so a line cannot relabel a
  // key. Anything after the base64 token is ignored.
  if (!key || key->type != type) {
    out.problem = "the key does not match its type";
    return out;
  }
  entry.key = std::move(*key);
  entry.key_end = end;
  out.entry = std::move(entry);
  return out;
}

KnownHostsText parse_known_hosts(std::string_view text) {
  KnownHostsText out;
  const auto starts = line_starts(text);
  for (size_t i = 0; i < starts.size(); ++i) {
    const auto nl = text.find('\n', starts[i]);
    const auto line = text.substr(starts[i], nl == std::string_view::npos ? std::string_view::npos : nl - starts[i]);
    auto parsed = parse_known_hosts_line(line);
    // Numbers count every line from 1, including blank and comment lines, so they match what an
    // editor shows.
    if (parsed.entry)
      out.entries.push_back({i + 1, std::move(*parsed.entry)});
    else if (!parsed.problem.empty())
      out.unreadable.push_back({i + 1, std::move(parsed.problem)});
  }
  return out;
}

std::string known_hosts_name(std::string_view host, uint16_t port) {
  // ("Host", 22) becomes "host" and ("Host", 2222) becomes "[host]:2222".
  if (port == 22) return lowered(host);
  return "[" + lowered(host) + "]:" + std::to_string(port);
}

bool host_field_matches(std::string_view hosts, std::string_view name) {
  // A field starting with '|' is taken as one hashed name and never as patterns.
  if (hosts.substr(0, 1) == "|") return hashed_name_matches(hosts, name);
  const auto wanted = lowered(name);
  bool matched = false;
  // The <= visits the empty piece after a trailing comma; empty patterns, and a lone "!", are
  // skipped.
  for (size_t at = 0; at <= hosts.size();) {
    auto comma = hosts.find(',', at);
    if (comma == std::string_view::npos) comma = hosts.size();
    auto pattern = lowered(hosts.substr(at, comma - at));
    at = comma + 1;
    const bool negated = !pattern.empty() && pattern[0] == '!';
    if (negated) pattern.erase(0, 1);
    if (pattern.empty() || !glob_matches(pattern, wanted)) continue;
    if (negated) return false;  // a negated name rules the line out whatever else it names
    matched = true;
  }
  return matched;
}

bool host_field_is_only(std::string_view hosts, std::string_view name) {
  // Only an exact, case-insensitive equality counts, so "host,other" or a pattern that happens to
  // match is not "only" this host; a hashed field always names a single name.
  if (hosts.substr(0, 1) == "|") return hashed_name_matches(hosts, name);
  return lowered(hosts) == lowered(name);
}

std::string known_hosts_line(std::string_view name, const HostKey& key) {
  return std::string(name) + " " + key.type + " " + encode_base64(key.blob);
}

std::string with_line_appended(std::string_view text, std::string_view line) {
  std::string out(text);
  // Empty text gives just line + "\n"; text "a" without its newline becomes "a\n" + line + "\n".
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += line;
  out += '\n';
  return out;
}

std::string with_key_replaced(std::string_view text, size_t line_number, const KnownHostEntry& entry,
                              const HostKey& key) {
  const auto starts = line_starts(text);
  std::string out(text);
  // A line number of 0 or one past the last line returns the text unchanged.
  if (line_number == 0 || line_number > starts.size()) return out;
  const size_t start = starts[line_number - 1];
  // Only the span from key_begin to key_end is rewritten, so markers, the host field, trailing
  // comments and a '\r' stay as they were.
  out.replace(start + entry.key_begin, entry.key_end - entry.key_begin, key.type + " " + encode_base64(key.blob));
  return out;
}

std::string encode_base64(std::string_view data) {
  std::string out;
  // Every 3 input bytes, or a partial last group, give 4 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t n = uint32_t(static_cast<unsigned char>(data[i])) << 16;
    if (i + 1 < data.size()) n |= uint32_t(static_cast<unsigned char>(data[i + 1])) << 8;
    if (i + 2 < data.size()) n |= static_cast<unsigned char>(data[i + 2]);
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    // A last group of 1 byte ends in "==", and a last group of 2 bytes ends in one "=".
    out += i + 1 < data.size() ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kBase64[n & 63] : '=';
  }
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  size_t length = text.size();
  if (length % 4 == 0) {
    // Up to two '=' are stripped, and only when the length is a multiple of 4; any other '=' fails
    // in base64_value.
    for (int pad = 0; pad < 2 && length > 0 && text[length - 1] == '='; ++pad) --length;
  }
  // One leftover character holds only 6 bits, too few for a byte.
  if (length % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(length * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < length; ++i) {
    const int v = base64_value(text[i]);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | uint32_t(v);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xff);
      out += static_cast<char>((bits >> 8) & 0xff);
      out += static_cast<char>(bits & 0xff);
      bits = 0;
      count = 0;
    }
  }
  // Two leftover characters hold 12 bits, which give one byte; three hold 18 bits, which give two.
  if (count == 2) out += static_cast<char>((bits >> 4) & 0xff);
  if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xff);
    out += static_cast<char>((bits >> 2) & 0xff);
  }
  return out;
}

}  // namespace tarvel
