// Terminal output cut at any points: what comes out is valid UTF-8, and cutting changes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the cut points' spacing; the rest is the output.
  const size_t step = 1 + data[0] % 7;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  tarvel::Utf8Stream whole;
  std::string at_once = whole.feed(bytes) + whole.finish();
  tarvel::Utf8Stream pieces;
  std::string cut;
  for (size_t i = 0; i < bytes.size(); i += step) cut += pieces.feed(bytes.substr(i, step));
  cut += pieces.finish();
  if (!tarvel::is_utf8(at_once) || !tarvel::is_utf8(cut) || at_once != cut) __builtin_trap();
  (void)tarvel::utf8_char_length(at_once);
  return 0;
}
