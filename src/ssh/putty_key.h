#pragma once
// PuTTY's private key files (.ppk), versions 2 and 3, plain or locked with a pass phrase: read,
// unlocked, checked against their MAC, and turned into an OpenSSH private key that libssh2 takes.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tarvel {

// Private key bytes that are wiped when they go.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  const std::string& text() const { return text_; }
  std::string& text() { return text_; }

 private:
  void wipe();
  std::string text_;
};

struct PuttyKey {
  int version = 0;         // 2 or 3
  std::string algorithm;   // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
  std::string encryption;  // "none" or "aes256-cbc"
  std::string comment;
  std::string public_blob;  // the public key in SSH wire form
  SecretText private_blob;  // the key's private fields, unlocked (with any padding after them)
};

// Whether the text is meant to be a PuTTY key file (it starts with PuTTY's header).
bool looks_like_putty_key(std::string_view text);

// Reads a .ppk file's text. A locked file needs `passphrase`; without one the error is
// key_file_errors::kNeedsPassphrase, with a wrong one kWrongPassphrase. Every length and count in
// the file is checked before use.
Result<PuttyKey> read_putty_key(std::string_view text, std::optional<std::string_view> passphrase);

// The key as an unencrypted OpenSSH private key file ("-----BEGIN OPENSSH PRIVATE KEY-----"), for
// RSA, Ed25519 and ECDSA keys; other kinds give their own error text.
Result<SecretText> putty_key_as_openssh(const PuttyKey& key);

// The public key in the form of a line of an OpenSSH .pub file: "ALGORITHM BASE64 COMMENT".
std::string putty_public_key_line(const PuttyKey& key);

}  // namespace tarvel
