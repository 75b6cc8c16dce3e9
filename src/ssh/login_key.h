#pragma once
// The key a public-key login uses, read and checked from its files before any attempt: what is wrong
// with a file is told apart (no key file, a kind of key servers refuse, a pass phrase missing or
// wrong) instead of showing up as one refusal after the server has been asked.
#include <optional>
#include <string>

#include "core/result.h"
#include "ssh/putty_key.h"

namespace tarvel {

struct LoginKey {
  SecretText private_key;  // a private key file's text in a form libssh2 reads from memory
  bool locked = false;     // private_key still needs the pass phrase
  // The public key as a line of a .pub file; empty when libssh2 is to take it from private_key.
  std::string public_key_line;
  // An OpenSSH certificate of the key ("...-cert-v01@openssh.com BASE64 ..."), offered first.
  std::optional<std::string> certificate_line;
};

// Reads the key at `key_path`, and the certificate at `certificate_path` or else the one beside
// the key (`<key_path>-cert.pub`) when there is one. An empty pass phrase counts as none. The error
// is the text to show after "私钥认证失败: ".
Result<LoginKey> load_login_key(const std::string& key_path, const std::optional<std::string>& passphrase,
                                const std::optional<std::string>& certificate_path);

}  // namespace tarvel
