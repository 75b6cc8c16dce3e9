#pragma once
// Ed25519 signatures over the manifest's exact bytes (OpenSSL's EVP interface).
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

// The 32 bytes of an Ed25519 public key written in base64: either the raw key or its DER
// SubjectPublicKeyInfo (what `openssl pkey -pubout -outform DER` writes); nothing otherwise.
std::optional<std::string> decode_public_key(std::string_view base64);

// The 64 bytes of a signature file: base64 text (blanks and line ends ignored) or the raw bytes.
std::optional<std::string> decode_signature(std::string_view file_content);

// True when `signature` is `public_key`'s Ed25519 signature of `message`.
bool verify_ed25519(const std::string& public_key, std::string_view message, const std::string& signature);

}  // namespace tarvel
