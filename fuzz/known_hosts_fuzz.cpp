// A known_hosts file, read as OpenSSH reads it, then matched, edited and written.
#include <cstdint>
#include <string_view>

#include "ssh/known_hosts_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = tarvel::parse_known_hosts(text);
  for (const auto& numbered : file.entries) {
    const auto& entry = numbered.entry;
    (void)tarvel::host_field_matches(entry.hosts, "example.org");
    (void)tarvel::host_field_matches(entry.hosts, "[127.0.0.1]:2222");
    (void)tarvel::host_field_is_only(entry.hosts, "example.org");
    (void)entry.key.fingerprint();
    (void)tarvel::with_key_replaced(text, numbered.line, entry, entry.key);
  }
  // The text as a host pattern field, matched against itself.
  (void)tarvel::host_field_matches(text, text);
  (void)tarvel::decode_base64(text);
  return 0;
}
