#include "ssh/private_key_file.h"

#include <cctype>

#include "core/base64.h"
#include "core/ssh_wire.h"

namespace tarvel {
namespace {

constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

// The text between "-----BEGIN LABEL-----" and its end line, when the file has that block.
std::optional<std::string_view> pem_body(std::string_view text, std::string_view label) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  const size_t at = text.find(begin);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t body = at + begin.size();
  const size_t stop = text.find(end, body);
  return text.substr(body, stop == std::string_view::npos ? std::string_view::npos : stop - body);
}

void describe_openssh(std::string_view body, KeyFileDescription& d) {
  std::string base64;
  for (char c : body)
    if (!std::isspace(static_cast<unsigned char>(c))) base64.push_back(c);
  auto raw = base64_decode(base64);
  if (!raw || std::string_view(*raw).substr(0, kOpenSshMagic.size()) != kOpenSshMagic) return;
  WireReader r(std::string_view(*raw).substr(kOpenSshMagic.size()));
  auto cipher = r.string();
  auto kdf = r.string();
  auto kdf_options = r.string();
  auto count = r.u32();
  auto public_blob = r.string();
  if (!cipher || !kdf || !kdf_options || !count || !public_blob) return;
  d.format = KeyFileFormat::OpenSsh;
  d.encrypted = *cipher != "none";
  if (auto type = WireReader(*public_blob).string()) d.key_type = std::string(*type);
}

void describe_putty(std::string_view text, KeyFileDescription& d) {
  d.format = KeyFileFormat::Putty;
  const size_t colon = text.find(": ");
  const size_t line_end = text.find_first_of("\r\n");
  if (colon != std::string_view::npos && colon < line_end)
    d.key_type =
        std::string(text.substr(colon + 2, line_end == std::string_view::npos ? line_end : line_end - colon - 2));
  const size_t at = text.find("\nEncryption: ");
  d.encrypted = at != std::string_view::npos && text.substr(at + 13, 4) != "none";
}

bool is_public_key_line(std::string_view text) {
  static constexpr std::string_view kTypes[] = {"ssh-", "ecdsa-sha2-", "sk-ssh-", "sk-ecdsa-"};
  for (auto type : kTypes)
    if (text.substr(0, type.size()) == type) return text.find(" AAAA") != std::string_view::npos;
  return false;
}

}  // namespace

KeyFileDescription describe_private_key(std::string_view text) {
  KeyFileDescription d;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (auto body = pem_body(text, "OPENSSH PRIVATE KEY")) {
    describe_openssh(*body, d);
    return d;
  }
  if (text.rfind("PuTTY-User-Key-File-", 0) == 0) {
    describe_putty(text, d);
    return d;
  }
  if (pem_body(text, "ENCRYPTED PRIVATE KEY")) {
    d.format = KeyFileFormat::Pkcs8;
    d.encrypted = true;
    return d;
  }
  if (pem_body(text, "PRIVATE KEY")) {
    d.format = KeyFileFormat::Pkcs8;
    return d;
  }
  for (const char* type : {"RSA", "EC", "DSA"}) {
    if (auto body = pem_body(text, std::string(type) + " PRIVATE KEY")) {
      d.format = KeyFileFormat::Pem;
      d.key_type = type;
      d.encrypted = body->find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
      return d;
    }
  }
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  if (is_public_key_line(text.substr(start))) d.format = KeyFileFormat::PublicKey;
  return d;
}

bool private_key_needs_passphrase(std::string_view text) { return describe_private_key(text).encrypted; }

}  // namespace tarvel
