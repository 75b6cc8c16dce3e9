/*
 * Parses a SOCKS5 client's greeting and CONNECT request from whatever bytes have arrived so far,
 * and builds the fixed-size reply. Each parser answers NeedMore, with nothing consumed, until the
 * whole message is there, so the caller appends more bytes and calls again. Done carries how many
 * bytes the message took, which leaves any bytes behind it for the next step.
 */
#include "forward/socks5_protocol.h"

#include "core/utf8_stream.h"

namespace tarvel::socks5 {

Greeting parse_greeting(std::string_view b) {
  if (b.size() < 2) return {};
  // NMETHODS says how many method bytes follow: "\x05\x02\x00\x02" gives 2 + 2 = 4.
  const size_t total = 2 + static_cast<uint8_t>(b[1]);
  if (b.size() < total) return {};
  return {Parse::Done, total};
}

Request parse_request(std::string_view b) {
  Request r;
  if (b.size() < 4) return r;
  const auto command = static_cast<uint8_t>(b[1]);
  const auto type = static_cast<uint8_t>(b[3]);
  // Type and command are judged from the first four bytes, so a refusal needs no address bytes;
  // IPv6 (type 0x04) is refused here.
  if (type != 0x01 && type != 0x03) {
    r.status = Parse::Refused;
    r.reply = kAddressTypeNotSupported;
    return r;
  }
  if (command != 0x01) {
    r.status = Parse::Refused;
    r.reply = kCommandNotSupported;
    return r;
  }
  size_t port_at;
  if (type == 0x01) {
    if (b.size() < 10) return r;
    for (int i = 0; i < 4; ++i) {
      if (i) r.host += '.';
      r.host += std::to_string(static_cast<uint8_t>(b[4 + i]));
    }
    port_at = 8;
  } else {
    if (b.size() < 5) return r;
    const size_t len = static_cast<uint8_t>(b[4]);
    // Length byte, name, two port bytes: a name of length 11 needs 5 + 11 + 2 = 18 bytes.
    if (b.size() < 5 + len + 2) return r;
    const std::string_view name = b.substr(5, len);
    // A name with a NUL byte would reach the server cut short at the NUL: another host than asked.
    if (name.find('\0') != std::string_view::npos) {
      r.status = Parse::Refused;
      r.reply = kHostUnreachable;
      return r;
    }
    Utf8Stream text;
    r.host = text.feed(name) + text.finish();
    port_at = 5 + len;
  }
  // The port is big-endian: bytes 0x1F 0x90 give 8080.
  r.port = static_cast<uint16_t>(static_cast<uint8_t>(b[port_at]) << 8 | static_cast<uint8_t>(b[port_at + 1]));
  r.consumed = port_at + 2;
  r.status = Parse::Done;
  return r;
}

std::string reply(uint8_t code) {
  // Ten bytes: version 5, the code, reserved zero, address type IPv4, four zero address bytes, two
  // zero port bytes.
  return std::string{'\x05', static_cast<char>(code), '\x00', '\x01', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00'};
}

}  // namespace tarvel::socks5
