#include "core/private_key_file.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarvel {
namespace {

constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes base64, skipping line breaks and blanks, up to `limit` bytes (the header is enough).
std::string base64_prefix(std::string_view text, size_t limit) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = base64_value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
      if (out.size() >= limit) break;
    }
  }
  return out;
}

// The cipher name of an OpenSSH key ("none" when not locked), or nothing when the text is no such key.
std::optional<std::string> openssh_cipher(std::string_view text) {
  const size_t begin = text.find(kOpenSshBegin);
  if (begin == std::string_view::npos) return std::nullopt;
  const size_t body = begin + kOpenSshBegin.size();
  const size_t end = text.find(kOpenSshEnd, body);
  const std::string raw = base64_prefix(text.substr(body, end == std::string_view::npos ? std::string_view::npos : end - body), 256);
  if (raw.size() < kOpenSshMagic.size() + 4 || std::string_view(raw).substr(0, kOpenSshMagic.size()) != kOpenSshMagic)
    return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data()) + kOpenSshMagic.size();
  const uint32_t length = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  if (length > raw.size() - kOpenSshMagic.size() - 4) return std::nullopt;
  return raw.substr(kOpenSshMagic.size() + 4, length);
}

}  // namespace

bool private_key_needs_passphrase(std::string_view text) {
  if (auto cipher = openssh_cipher(text)) return *cipher != "none";
  // PKCS#8 and the older PEM forms.
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos) return true;
  if (text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) return true;
  // PuTTY's own format names its encryption in a header line.
  if (text.rfind("PuTTY-User-Key-File-", 0) == 0) {
    const size_t at = text.find("\nEncryption: ");
    return at != std::string_view::npos && text.substr(at + 13, 4) != "none";
  }
  return false;
}

}  // namespace tarvel
