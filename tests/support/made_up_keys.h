#pragma once
// Host keys made up for tests: any bytes will do where only comparisons and files are at stake.
#include <openssl/hmac.h>

#include <string>

#include "ssh/known_hosts_file.h"

namespace tarvel::test {

// A key blob of `type` whose body is `seed` repeated: distinct seeds give distinct keys.
inline HostKey make_key(const std::string& type, char seed) {
  std::string blob;
  auto put = [&](const std::string& s) {
    const uint32_t n = static_cast<uint32_t>(s.size());
    blob += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    blob += s;
  };
  put(type);
  put(std::string(32, seed));
  return *HostKey::from_blob(blob);
}

inline std::string key_text(const HostKey& k) { return k.type + " " + encode_base64(k.blob); }

// "|1|salt|hash" for `name`, computed here with OpenSSL directly.
inline std::string hashed(const std::string& name, const std::string& salt = std::string(20, '\x5a')) {
  unsigned char mac[20];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()), reinterpret_cast<const unsigned char*>(name.data()),
       name.size(), mac, &len);
  return "|1|" + encode_base64(salt) + "|" + encode_base64(std::string(reinterpret_cast<char*>(mac), len));
}

}  // namespace tarvel::test
