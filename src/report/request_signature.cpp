/*
 * Computes HMAC-SHA256 of data under key as lowercase hex, high nibble first: byte 0x3c gives
 * "3c", and SHA-256's 32 bytes give 64 characters.
 */
#include "report/request_signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tarvel {

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[mac[i] >> 4];
    hex += kDigits[mac[i] & 0xf];
  }
  return hex;
}

}  // namespace tarvel
