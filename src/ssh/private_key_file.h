#pragma once
// What a private key file says about itself before it is used.
#include <string>
#include <string_view>

namespace tarvel {

enum class KeyFileFormat {
  OpenSsh,    // "-----BEGIN OPENSSH PRIVATE KEY-----"
  Pem,        // the older PEM forms: "BEGIN RSA PRIVATE KEY", "BEGIN EC PRIVATE KEY", "BEGIN DSA PRIVATE KEY"
  Pkcs8,      // "BEGIN PRIVATE KEY" or "BEGIN ENCRYPTED PRIVATE KEY"
  Putty,      // PuTTY's .ppk
  PublicKey,  // an OpenSSH public key line, chosen in place of its private key
  Unknown,
};

struct KeyFileDescription {
  KeyFileFormat format = KeyFileFormat::Unknown;
  bool encrypted = false;
  // The key's type where the file names it without being unlocked: the SSH name ("ssh-ed25519",
  // "ssh-dss", ...) for OpenSSH and PuTTY files, "RSA", "EC" or "DSA" for the older PEM forms.
  std::string key_type;
};

KeyFileDescription describe_private_key(std::string_view file_text);

// Whether the key in this text (a PEM, PKCS#8, OpenSSH or PuTTY private key file) is locked with a
// pass phrase. Text that is no key file this program knows counts as not locked: the login then
// reports what is wrong with it.
bool private_key_needs_passphrase(std::string_view file_text);

}  // namespace tarvel
