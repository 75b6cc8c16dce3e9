#include "ssh/known_hosts.h"

#include <spdlog/spdlog.h>

#include <array>
#include <functional>

#include "core/atomic_file.h"

namespace tarvel {
namespace {

struct KeyType {
  const char* name;        // as a key blob and a known_hosts line name it
  const char* algorithms;  // the host-key algorithms that present such a key
};

constexpr std::array<KeyType, 5> kKeyTypes{{
    {"ssh-ed25519", "ssh-ed25519"},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
    {"ssh-rsa", "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
}};

bool is_supported(const std::string& type) {
  for (const auto& t : kKeyTypes)
    if (type == t.name) return true;
  return false;
}

// Where an entry stands, for messages.
std::string place(const std::filesystem::path& file, size_t line) {
  return "line " + std::to_string(line) + " of " + file.string();
}

struct Judgement {
  enum Kind { unknown, accepted, revoked, changed, other_type } kind = unknown;
  const std::filesystem::path* file = nullptr;
  const NumberedEntry* entry = nullptr;
};

// OpenSSH's judgement over every file at once: a revoked key is refused whatever else lists it; a
// key recorded for the host is accepted even if other lines hold others; otherwise a recorded key of
// the same type means the key changed, and only keys of other types mean the type changed.
// @cert-authority lines vouch for certificates only, never for a host's own key.
template <class Sources>
Judgement judge(const Sources& sources, const HostKey& key, const std::string& name) {
  Judgement changed, other_type;
  bool accepted = false;
  for (const auto& source : sources) {
    for (const auto& numbered : source.parsed.entries) {
      const auto& e = numbered.entry;
      if (e.marker == HostKeyMarker::cert_authority || !host_field_matches(e.hosts, name)) continue;
      const bool same_key = e.key.blob == key.blob;
      if (e.marker == HostKeyMarker::revoked) {
        if (same_key) return {Judgement::revoked, &source.file, &numbered};
        continue;
      }
      if (same_key)
        accepted = true;
      else if (e.key.type == key.type && !changed.entry)
        changed = {Judgement::changed, &source.file, &numbered};
      else if (e.key.type != key.type && !other_type.entry)
        other_type = {Judgement::other_type, &source.file, &numbered};
    }
  }
  if (accepted) return {Judgement::accepted};
  if (changed.entry) return changed;
  if (other_type.entry) return other_type;
  return {};
}

constexpr const char* kHowToReplace =
    ": if the server's key was changed on purpose, replace the key on that line with the new one (or "
    "delete the line) and connect again";

}  // namespace

KnownHosts::KnownHosts(std::filesystem::path own_file, std::filesystem::path user_file,
                       std::filesystem::path system_file)
    : own_file_(std::move(own_file)), user_file_(std::move(user_file)), system_file_(std::move(system_file)) {}

std::string KnownHosts::fingerprint_sha256(LIBSSH2_SESSION* session) {
  size_t len = 0;
  int type = 0;
  const char* raw = libssh2_session_hostkey(session, &len, &type);
  if (!raw) return "SHA256:?";
  return HostKey{{}, std::string(raw, len)}.fingerprint();
}

void KnownHosts::report_unreadable(const Source& source) {
  if (source.parsed.unreadable.empty()) return;
  std::lock_guard lock(reported_lock_);
  for (const auto& bad : source.parsed.unreadable) {
    // The line's own text stays out of the log: a stray line may hold anything.
    if (reported_.insert(source.file.string() + ":" + std::to_string(bad.line) + ":" + bad.problem).second)
      spdlog::warn("known hosts: {} skipped, {}", place(source.file, bad.line), bad.problem);
  }
}

Result<std::vector<KnownHosts::Source>> KnownHosts::read_sources(std::string* own_text) {
  std::vector<Source> sources;
  auto own = read_data_file(own_file_);
  if (!own) return make_error(own_file_.string() + ": " + own.error());
  if (own_text) *own_text = own->value_or("");
  sources.push_back({own_file_, parse_known_hosts(own->value_or(""))});
  for (const auto* file : {&user_file_, &system_file_}) {
    if (file->empty()) continue;
    auto text = read_data_file(*file);
    if (!text) {
      std::lock_guard lock(reported_lock_);
      if (reported_.insert(file->string() + ":" + text.error()).second)
        spdlog::warn("known hosts: {} cannot be read: {}", file->string(), text.error());
      continue;
    }
    sources.push_back({*file, parse_known_hosts(text->value_or(""))});
  }
  for (const auto& s : sources) report_unreadable(s);
  return sources;
}

std::string KnownHosts::preferred_algorithms(const std::string& host, uint16_t port) {
  auto sources = read_sources(nullptr);
  if (!sources) return {};
  const std::string name = known_hosts_name(host, port);
  std::string recorded;
  for (const auto& t : kKeyTypes) {
    bool known = false;
    for (const auto& s : *sources)
      for (const auto& n : s.parsed.entries)
        known = known ||
            (n.entry.marker == HostKeyMarker::none && n.entry.key.type == t.name &&
             host_field_matches(n.entry.hosts, name));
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

Result<HostKey> KnownHosts::presented_key(LIBSSH2_SESSION* session, const std::string& host, uint16_t port) {
  size_t len = 0;
  int type = 0;
  const char* raw = libssh2_session_hostkey(session, &len, &type);
  const std::string where = known_hosts_name(host, port);
  if (!raw) return make_error(where + ": the server presented no host key");
  auto key = HostKey::from_blob(std::string(raw, len));
  if (!key || !is_supported(key->type))
    return make_error(where + ": unsupported host key type (" + fingerprint_sha256(session) + ")");
  return std::move(*key);
}

Status KnownHosts::verify(LIBSSH2_SESSION* session, const std::string& host, uint16_t port) {
  auto key = presented_key(session, host, port);
  if (!key) return std::move(key).take_error();
  return verify_key(*key, host, port);
}

namespace {

// Why a judgement other than accepted or unknown refuses the key, for "主机密钥校验失败: {}".
std::string refusal_text(const Judgement& j, const std::string& where, const std::string& fingerprint) {
  switch (j.kind) {
    case Judgement::revoked:
      return "the host key of " + where + " is revoked; the server presented " + fingerprint + ", marked @revoked on " +
          place(*j.file, j.entry->line);
    case Judgement::changed:
      return "the host key of " + where + " has changed; the server presented " + fingerprint +
          "; the key recorded for it is on " + place(*j.file, j.entry->line) + kHowToReplace;
    case Judgement::other_type:
      return "the host key of " + where + " has changed; the server presented " + fingerprint +
          " of a type not recorded for it; its " + j.entry->entry.key.type + " key is on " +
          place(*j.file, j.entry->line) + kHowToReplace;
    default: return {};
  }
}

}  // namespace

Result<KnownHosts::Check> KnownHosts::check(const HostKey& key, const std::string& host, uint16_t port) {
  const std::string where = known_hosts_name(host, port);
  auto lock = lock_data_file(own_file_);
  auto sources = read_sources(nullptr);
  if (!sources) return make_error("cannot read known hosts: " + sources.error());
  const auto j = judge(*sources, key, where);
  Check out;
  switch (j.kind) {
    case Judgement::accepted: out.verdict = Check::Verdict::known; return out;
    case Judgement::unknown: out.verdict = Check::Verdict::unknown; return out;
    case Judgement::revoked: out.verdict = Check::Verdict::revoked; break;
    case Judgement::changed:
    case Judgement::other_type: out.verdict = Check::Verdict::changed; break;
  }
  const auto& entry = j.entry->entry;
  // `replace` changes a line of the own file that names this host alone; of the new key's type if
  // there is one, which is then the line judged here (the own file is read first).
  const bool replaceable = *j.file == own_file_ && host_field_is_only(entry.hosts, where);
  out.recorded = RecordedHostKey{entry.key.type, entry.key.fingerprint(), *j.file, j.entry->line, replaceable};
  out.refusal = refusal_text(j, where, key.fingerprint());
  return out;
}

Status KnownHosts::verify_key(const HostKey& key, const std::string& host, uint16_t port) {
  const std::string where = known_hosts_name(host, port);

  // One read-check-append at a time, so concurrent first uses all land.
  auto lock = lock_data_file(own_file_);
  std::string own_text;
  auto sources = read_sources(&own_text);
  if (!sources) return make_error("cannot read known hosts: " + sources.error());

  const auto j = judge(*sources, key, where);
  if (j.kind == Judgement::accepted) return ok_status();
  if (j.kind != Judgement::unknown) return make_error(refusal_text(j, where, key.fingerprint()));

  const auto cannot_record = "cannot record the host key of " + where + " in " + own_file_.string();
  const auto text = with_line_appended(own_text, known_hosts_line(where, key));
  if (auto st = write_file_atomically(own_file_, text); !st) return make_error(cannot_record + ": " + st.error());
  return ok_status();
}

Status KnownHosts::replace(const std::string& host, uint16_t port, const HostKey& key) {
  const std::string where = known_hosts_name(host, port);
  if (!is_supported(key.type)) return make_error(where + ": unsupported host key type (" + key.type + ")");

  auto lock = lock_data_file(own_file_);
  std::string own_text;
  auto sources = read_sources(&own_text);
  if (!sources) return make_error("cannot read known hosts: " + sources.error());
  const auto j = judge(*sources, key, where);
  if (j.kind == Judgement::revoked)
    return make_error("the key " + key.fingerprint() + " is marked @revoked on " + place(*j.file, j.entry->line));

  // The own file's line for this host: of the new key's type if there is one, else of any type.
  const NumberedEntry* target = nullptr;
  for (const auto& n : sources->front().parsed.entries) {
    if (n.entry.marker != HostKeyMarker::none || !host_field_matches(n.entry.hosts, where)) continue;
    if (n.entry.key.type == key.type) {
      target = &n;
      break;
    }
    if (!target) target = &n;
  }
  if (!target) {
    if (j.kind == Judgement::accepted) return ok_status();  // already trusted, through another file
    if (j.entry)
      return make_error("the key recorded for " + where + " is on " + place(*j.file, j.entry->line) +
                        ", which this program does not change");
    return make_error("no key is recorded for " + where + " in " + own_file_.string());
  }
  if (!host_field_is_only(target->entry.hosts, where))
    return make_error(place(own_file_, target->line) + " names other hosts too; change it by hand");

  const auto text = with_key_replaced(own_text, target->line, target->entry, key);
  if (auto st = write_file_atomically(own_file_, text); !st)
    return make_error("cannot record the host key of " + where + " in " + own_file_.string() + ": " + st.error());
  return ok_status();
}

}  // namespace tarvel
