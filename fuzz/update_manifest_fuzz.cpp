// An update manifest as the release service sends it.
#include <cstdint>
#include <string_view>

#include "update/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = tarvel::parse_update_manifest(text);
  if (manifest.ok()) (void)tarvel::archive_for_this_system(*manifest);
  return 0;
}
