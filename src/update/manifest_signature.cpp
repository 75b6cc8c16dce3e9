/*
 * Turns a configured base64 Ed25519 public key and a signature file into raw bytes and checks a
 * signature over a message through OpenSSL's EVP interface. decode_public_key and decode_signature
 * reduce their inputs to exactly 32 and 64 bytes. verify_ed25519 requires those sizes before it
 * builds a key and a verify context, and a deleter frees each of them on every return.
 */
#include "update/manifest_signature.h"

#include "core/base64.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>

namespace tarvel {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The fixed DER header of an Ed25519 SubjectPublicKeyInfo, before the 32 key bytes.
constexpr unsigned char kSpkiPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};

}  // namespace

std::optional<std::string> decode_public_key(std::string_view base64) {
  while (!base64.empty() && std::isspace(static_cast<unsigned char>(base64.back()))) base64.remove_suffix(1);
  while (!base64.empty() && std::isspace(static_cast<unsigned char>(base64.front()))) base64.remove_prefix(1);
  auto bytes = base64_decode(base64);
  if (!bytes) return std::nullopt;
  if (bytes->size() == 32) return bytes;
  const std::string prefix(reinterpret_cast<const char*>(kSpkiPrefix), sizeof kSpkiPrefix);
  // A DER key is the 12 header bytes plus the 32 key bytes, 44 in all. The header must match
  // exactly, and only the last 32 bytes are returned.
  if (bytes->size() == 44 && bytes->starts_with(prefix)) return bytes->substr(12);
  return std::nullopt;
}

std::optional<std::string> decode_signature(std::string_view file_content) {
  if (file_content.size() == 64) {
    // Raw bytes, unless these 64 characters happen to be base64 text (which would decode to 48).
    if (!base64_decode(file_content)) return std::string(file_content);
  }
  std::string text;
  for (char c : file_content)
    if (!std::isspace(static_cast<unsigned char>(c))) text += c;
  auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != 64) return std::nullopt;
  return bytes;
}

bool verify_ed25519(const std::string& public_key, std::string_view message, const std::string& signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // Ed25519 takes no separate digest, so the digest type is null and the whole message is verified
  // in one EVP_DigestVerify call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace tarvel
