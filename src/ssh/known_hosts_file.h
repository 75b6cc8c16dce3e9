#pragma once
// The text of OpenSSH known_hosts files: lines read one at a time with OpenSSH's rules (markers,
// host patterns, hashed names), and the few line edits the program makes to its own file. No I/O.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// A public key as SSH carries it: the blob, and the type named at its start ("ssh-ed25519", ...).
struct HostKey {
  std::string type;
  std::string blob;
  // Nothing when the blob does not start with a type name.
  static std::optional<HostKey> from_blob(std::string blob);
  // "SHA256:" and the unpadded base64 of the blob's SHA-256, as OpenSSH shows keys.
  std::string fingerprint() const;
};

enum class HostKeyMarker { none, cert_authority, revoked };

// One key line.
struct KnownHostEntry {
  HostKeyMarker marker = HostKeyMarker::none;
  std::string hosts;  // the host field as written: patterns, or one hashed name "|1|salt|hash"
  HostKey key;
  // Where "type base64" stands in the line, so that the key can be replaced and the rest kept.
  size_t key_begin = 0;
  size_t key_end = 0;
};

// What one line holds: an entry, nothing (blank or comment), or why it cannot be read.
struct KnownHostsLine {
  std::optional<KnownHostEntry> entry;
  std::string problem;  // empty unless the line is neither blank, a comment nor an entry
};
KnownHostsLine parse_known_hosts_line(std::string_view line);

struct NumberedEntry {
  size_t line = 0;  // from 1
  KnownHostEntry entry;
};
struct UnreadableLine {
  size_t line = 0;
  std::string problem;
};
struct KnownHostsText {
  std::vector<NumberedEntry> entries;
  std::vector<UnreadableLine> unreadable;
};
// Every line of a file; what cannot be read is set aside and the reading goes on.
KnownHostsText parse_known_hosts(std::string_view text);

// How known_hosts names a host: "host" on port 22, "[host]:port" otherwise; lower case.
std::string known_hosts_name(std::string_view host, uint16_t port);

// Whether a host field names `name` (from known_hosts_name): a hashed name whose HMAC-SHA1 matches,
// or comma-separated patterns with '*' and '?', none negated ('!') matching and one plain matching.
bool host_field_matches(std::string_view hosts, std::string_view name);

// Whether a host field names `name` and nothing else: the name itself, or its hashed form.
bool host_field_is_only(std::string_view hosts, std::string_view name);

// "name type base64", the line the program records for a host.
std::string known_hosts_line(std::string_view name, const HostKey& key);

// `text` with `line` added at its end; every byte before it unchanged (a last line without its
// newline gets one).
std::string with_line_appended(std::string_view text, std::string_view line);

// `text` with the key of line `line_number` (an entry's key_begin..key_end) replaced by `key`; every
// other byte unchanged.
std::string with_key_replaced(std::string_view text, size_t line_number, const KnownHostEntry& entry,
                              const HostKey& key);

std::string encode_base64(std::string_view data);
// Nothing unless `text` is whole base64 (padding optional).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tarvel
