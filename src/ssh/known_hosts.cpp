#include "ssh/known_hosts.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "core/atomic_file.h"

namespace tarvel {
namespace {

struct KnownHostsFree {
  void operator()(LIBSSH2_KNOWNHOSTS* k) const { libssh2_knownhost_free(k); }
};
using KnownHostsPtr = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsFree>;

struct KeyType {
  int libssh2_type;     // LIBSSH2_HOSTKEY_TYPE_*
  int knownhost_mask;   // LIBSSH2_KNOWNHOST_KEY_*
  const char* algorithms;
};

constexpr std::array<KeyType, 5> kKeyTypes{{
    {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521"},
    {LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_KNOWNHOST_KEY_SSHRSA, "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
}};

const KeyType* key_type_of(int libssh2_type) {
  for (const auto& t : kKeyTypes)
    if (t.libssh2_type == libssh2_type) return &t;
  return nullptr;
}

// How OpenSSH names a host in known_hosts.
std::string host_entry_name(const std::string& host, uint16_t port) {
  if (port == 22) return host;
  return "[" + host + "]:" + std::to_string(port);
}

KnownHostsPtr load(LIBSSH2_SESSION* session, const std::filesystem::path& file) {
  KnownHostsPtr k(libssh2_knownhost_init(session));
  if (k && std::filesystem::exists(file))
    libssh2_knownhost_readfile(k.get(), file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH);
  return k;
}

// Whether `hosts` holds any key of `type` for host:port. A key of one type never matches an entry of
// another type, so a probe key of that type tells: an entry answers MISMATCH (or MATCH).
// Entries are looked up by their exact name ("[host]:port" or "host" for port 22), as OpenSSH does:
// libssh2's port-aware lookup would fall back to the port-22 entry for any port.
bool has_key_of_type(LIBSSH2_KNOWNHOSTS* hosts, const std::string& name, const KeyType& type) {
  static const char probe[] = "\x00\x00\x00\x01x";
  int rc = libssh2_knownhost_check(hosts, name.c_str(), probe, sizeof probe - 1,
                                    LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | type.knownhost_mask,
                                    nullptr);
  return rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH || rc == LIBSSH2_KNOWNHOST_CHECK_MATCH;
}

std::string base64_unpadded(const unsigned char* data, size_t len) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < len; i += 3) {
    uint32_t n = uint32_t(data[i]) << 16;
    if (i + 1 < len) n |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < len) n |= data[i + 2];
    out += tbl[(n >> 18) & 63];
    out += tbl[(n >> 12) & 63];
    if (i + 1 < len) out += tbl[(n >> 6) & 63];
    if (i + 2 < len) out += tbl[n & 63];
  }
  return out;
}

// The collection in OpenSSH's format, one line per entry.
std::optional<std::string> known_hosts_text(LIBSSH2_KNOWNHOSTS* hosts) {
  std::string text;
  std::vector<char> line(1024);
  libssh2_knownhost* entry = nullptr;
  while (libssh2_knownhost_get(hosts, &entry, entry) == 0) {
    size_t length = 0;
    int rc = libssh2_knownhost_writeline(hosts, entry, line.data(), line.size(), &length, LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
      line.resize(std::max(line.size() * 2, length + 1));
      rc = libssh2_knownhost_writeline(hosts, entry, line.data(), line.size(), &length, LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    }
    if (rc != 0) return std::nullopt;
    text.append(line.data(), length);
  }
  return text;
}

}  // namespace

KnownHosts::KnownHosts(std::filesystem::path own_file, std::filesystem::path user_file)
    : own_file_(std::move(own_file)), user_file_(std::move(user_file)) {}

std::string KnownHosts::fingerprint_sha256(LIBSSH2_SESSION* session) {
  const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (!hash) return "SHA256:?";
  return "SHA256:" + base64_unpadded(reinterpret_cast<const unsigned char*>(hash), 32);
}

std::string KnownHosts::preferred_algorithms(LIBSSH2_SESSION* session, const std::string& host,
                                             uint16_t port) const {
  auto own = load(session, own_file_);
  auto user = load(session, user_file_);
  const std::string name = host_entry_name(host, port);
  std::string recorded;
  for (const auto& t : kKeyTypes) {
    bool known = (own && has_key_of_type(own.get(), name, t)) ||
                 (user && has_key_of_type(user.get(), name, t));
    if (known) recorded += (recorded.empty() ? "" : ",") + std::string(t.algorithms);
  }
  if (recorded.empty()) return {};
  // The rest follow, so a server that no longer offers the recorded type is still reached and then
  // refused by `verify` with a clear message rather than a failed key exchange.
  std::string all = recorded;
  for (const auto& t : kKeyTypes)
    if (recorded.find(t.algorithms) == std::string::npos) all += "," + std::string(t.algorithms);
  return all;
}

Status KnownHosts::verify(LIBSSH2_SESSION* session, const std::string& host, uint16_t port) {
  size_t key_len = 0;
  int raw_type = 0;
  const char* key = libssh2_session_hostkey(session, &key_len, &raw_type);
  const std::string where = host_entry_name(host, port);
  const std::string fingerprint = fingerprint_sha256(session);
  if (!key) return make_error(where + ": the server presented no host key");
  const KeyType* type = key_type_of(raw_type);
  if (!type) return make_error(where + ": unsupported host key type (" + fingerprint + ")");
  const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | type->knownhost_mask;

  // One read-check-append at a time, so concurrent first uses all land.
  auto lock = lock_data_file(own_file_);
  auto own = load(session, own_file_);
  auto user = load(session, user_file_);
  if (!own) return make_error("cannot read known hosts");

  bool recorded_other_type = false;
  for (LIBSSH2_KNOWNHOSTS* hosts : {own.get(), user.get()}) {
    if (!hosts) continue;
    int rc = libssh2_knownhost_check(hosts, where.c_str(), key, key_len, mask, nullptr);
    if (rc == LIBSSH2_KNOWNHOST_CHECK_MATCH) return ok_status();
    if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
      return make_error("the host key of " + where + " has changed; the server presented " + fingerprint);
    for (const auto& t : kKeyTypes)
      if (&t != type && has_key_of_type(hosts, where, t)) recorded_other_type = true;
  }
  if (recorded_other_type)
    return make_error("the host key of " + where + " has changed; the server presented " + fingerprint +
                      " of a type not recorded for it");

  const auto cannot_record = "cannot record the host key of " + where + " in " + own_file_.string();
  if (libssh2_knownhost_addc(own.get(), where.c_str(), nullptr, key, key_len, nullptr, 0, mask, nullptr) != 0)
    return make_error(cannot_record);
  auto text = known_hosts_text(own.get());
  if (!text) return make_error(cannot_record);
  if (auto st = write_file_atomically(own_file_, *text); !st) return make_error(cannot_record + ": " + st.error());
  return ok_status();
}

}  // namespace tarvel
