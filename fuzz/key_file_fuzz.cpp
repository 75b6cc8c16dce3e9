// A key file the user chose: its kind told apart, and a PuTTY .ppk read (without and with a pass
// phrase) and turned into an OpenSSH key.
#include <cstdint>
#include <string_view>

#include "ssh/private_key_file.h"
#include "ssh/putty_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tarvel::describe_private_key(text);
  (void)tarvel::private_key_needs_passphrase(text);
  if (tarvel::looks_like_putty_key(text)) {
    for (auto passphrase : {std::optional<std::string_view>{}, std::optional<std::string_view>{"pass"}}) {
      auto key = tarvel::read_putty_key(text, passphrase);
      if (!key.ok()) continue;
      (void)tarvel::putty_key_as_openssh(*key);
      (void)tarvel::putty_public_key_line(*key);
    }
  }
  return 0;
}
