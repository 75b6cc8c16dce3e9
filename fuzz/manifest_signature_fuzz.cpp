// A manifest's signature file and a configured public key, then a verification with them.
#include <cstdint>
#include <string_view>

#include "update/manifest_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto signature = tarvel::decode_signature(text);
  auto key = tarvel::decode_public_key(text);
  if (key && signature) (void)tarvel::verify_ed25519(*key, text, *signature);
  if (key) (void)tarvel::verify_ed25519(*key, text, std::string(64, '\0'));
  return 0;
}
