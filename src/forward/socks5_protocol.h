#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel::socks5 {

// Reply codes (RFC 1928 section 6) this server sends.
inline constexpr uint8_t kSucceeded = 0x00;
inline constexpr uint8_t kGeneralFailure = 0x01;
inline constexpr uint8_t kNotAllowed = 0x02;
inline constexpr uint8_t kHostUnreachable = 0x04;
inline constexpr uint8_t kConnectionRefused = 0x05;
inline constexpr uint8_t kCommandNotSupported = 0x07;
inline constexpr uint8_t kAddressTypeNotSupported = 0x08;

enum class Parse { NeedMore, Done, Refused };

// The greeting: VER, NMETHODS, METHODS. Its content is not examined; only its length matters, so a
// greeting and request sent together, or in pieces, are both read right.
struct Greeting {
  Parse status = Parse::NeedMore;
  size_t consumed = 0;
};
Greeting parse_greeting(std::string_view bytes);

// The request: VER, CMD, RSV, ATYP, DST.ADDR, DST.PORT. Only CONNECT to an IPv4 address or a domain
// name without NUL bytes is served; anything else is refused with `reply`.
struct Request {
  Parse status = Parse::NeedMore;
  size_t consumed = 0;
  uint8_t reply = kSucceeded;  // for Refused
  std::string host;            // dotted IPv4, or the name with invalid UTF-8 as U+FFFD
  uint16_t port = 0;
};
Request parse_request(std::string_view bytes);

// A reply with BND.ADDR 0.0.0.0 and BND.PORT 0.
std::string reply(uint8_t code);

}  // namespace tarvel::socks5
