#include "forward/socks5_protocol.h"

#include <gtest/gtest.h>

namespace tarvel::socks5 {
namespace {

using namespace std::string_literals;

TEST(Socks5Protocol, GreetingIsFramedByItsMethodCount) {
  EXPECT_EQ(parse_greeting("").status, Parse::NeedMore);
  EXPECT_EQ(parse_greeting("\x05\x02\x00"s).status, Parse::NeedMore);
  auto g = parse_greeting("\x05\x02\x00\x02\x05\x01"s);
  EXPECT_EQ(g.status, Parse::Done);
  EXPECT_EQ(g.consumed, 4u);
}

struct RequestCase {
  const char* name;
  std::string bytes;
  Parse status;
  uint8_t reply;
  std::string host;
  uint16_t port;
  size_t consumed;
};

class Requests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(Requests, Parse) {
  const auto& c = GetParam();
  auto r = parse_request(c.bytes);
  EXPECT_EQ(r.status, c.status);
  if (c.status == Parse::Refused) {
    EXPECT_EQ(r.reply, c.reply);
  }
  if (c.status == Parse::Done) {
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.consumed, c.consumed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Requests,
    ::testing::Values(
        RequestCase{"Ipv4", "\x05\x01\x00\x01\x0a\x00\x00\x05\x01\xbb"s, Parse::Done, 0, "10.0.0.5", 443, 10},
        RequestCase{"Ipv4WithDataBehind", "\x05\x01\x00\x01\x01\x02\x03\x04\x00\x50GET"s, Parse::Done, 0, "1.2.3.4", 80,
                    10},
        RequestCase{"Ipv4Short", "\x05\x01\x00\x01\x0a\x00"s, Parse::NeedMore, 0, "", 0, 0},
        RequestCase{"Name",
                    "\x05\x01\x00\x03\x0b"
                    "example.com\x00\x50"s,
                    Parse::Done, 0, "example.com", 80, 18},
        RequestCase{"NameShort",
                    "\x05\x01\x00\x03\x0b"
                    "exam"s,
                    Parse::NeedMore, 0, "", 0, 0},
        RequestCase{"NameInvalidUtf8",
                    "\x05\x01\x00\x03\x03"
                    "a\xffz\x00\x16"s,
                    Parse::Done, 0, "a\xEF\xBF\xBDz", 22, 10},
        RequestCase{"EmptyName", "\x05\x01\x00\x03\x00\x00\x16"s, Parse::Done, 0, "", 22, 7},
        RequestCase{"Ipv6Refused", "\x05\x01\x00\x04"s, Parse::Refused, kAddressTypeNotSupported, "", 0, 0},
        RequestCase{"UnknownTypeRefused", "\x05\x01\x00\x09"s, Parse::Refused, kAddressTypeNotSupported, "", 0, 0},
        RequestCase{"BindRefused", "\x05\x02\x00\x01\x01\x02\x03\x04\x00\x50"s, Parse::Refused, kCommandNotSupported,
                    "", 0, 0},
        RequestCase{"NameWithNulRefused",
                    "\x05\x01\x00\x03\x0e"
                    "localhost\x00junk\x00\x16"s,
                    Parse::Refused, kHostUnreachable, "", 0, 0},
        RequestCase{"NameEndingInNulRefused",
                    "\x05\x01\x00\x03\x0a"
                    "localhost\x00\x00\x16"s,
                    Parse::Refused, kHostUnreachable, "", 0, 0},
        RequestCase{"HeaderShort", "\x05\x01"s, Parse::NeedMore, 0, "", 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Socks5Protocol, ReplyCarriesTheCodeAndAZeroAddress) {
  EXPECT_EQ(reply(kSucceeded), "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s);
  EXPECT_EQ(reply(kConnectionRefused), "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s);
}

}  // namespace
}  // namespace tarvel::socks5
