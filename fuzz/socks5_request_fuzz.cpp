// A SOCKS5 client's bytes, as a local SOCKS forward reads them: the greeting, then the request.
#include <cstdint>
#include <string_view>

#include "forward/socks5_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto greeting = tarvel::socks5::parse_greeting(bytes);
  if (greeting.consumed > bytes.size()) __builtin_trap();
  auto request = tarvel::socks5::parse_request(bytes);
  if (request.consumed > bytes.size()) __builtin_trap();
  if (greeting.status == tarvel::socks5::Parse::Done) {
    auto after = tarvel::socks5::parse_request(bytes.substr(greeting.consumed));
    if (after.consumed > bytes.size() - greeting.consumed) __builtin_trap();
  }
  (void)tarvel::socks5::reply(request.reply);
  return 0;
}
