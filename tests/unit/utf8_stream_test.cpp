/*
 * Checks that Utf8Stream rebuilds multibyte UTF-8 sequences split across separate feed calls and
 * replaces each invalid byte or broken sequence with the three-byte replacement character. Each
 * parameter case feeds its reads in order, appends whatever finish() flushes, and compares the
 * concatenation with the expected text.
 */
#include "core/utf8_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvel {
namespace {

// One decoding case: the chunks passed to feed in order and the name used as the generated test's
// suffix.
struct Utf8Case {
  const char* name;
  std::vector<std::string> reads;
  std::string text;  // everything emitted, finish() included
};

class Utf8StreamCases : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8StreamCases, DecodesAcrossReads) {
  Utf8Stream s;
  std::string out;
  for (const auto& r : GetParam().reads) out += s.feed(r);
  out += s.finish();
  EXPECT_EQ(out, GetParam().text);
}

// The UTF-8 encoding of U+FFFD, the replacement character the stream emits for bad input.
const std::string kFffd = "\xEF\xBF\xBD";

// Split cases show that a partial sequence is held back until its continuation bytes arrive. In
// the surrogate and overlong cases each of the three bytes becomes its own replacement. A lead
// byte cut short by an ASCII byte yields one replacement followed by that byte, and a partial
// sequence still pending at finish() yields one replacement.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8StreamCases,
                         ::testing::Values(Utf8Case{"Ascii", {"hello", " world"}, "hello world"},
                                           Utf8Case{"TwoByteSplit", {"\xC3", "\xA9t\xC3\xA9"}, "\xC3\xA9t\xC3\xA9"},
                                           Utf8Case{"ThreeByteSplitTwice", {"\xE4", "\xB8", "\xAD!"}, "\xE4\xB8\xAD!"},
                                           Utf8Case{"FourByteSplit", {"a\xF0\x9F", "\x98\x80"}, "a\xF0\x9F\x98\x80"},
                                           Utf8Case{"LoneContinuation", {"a\x80z"}, "a" + kFffd + "z"},
                                           Utf8Case{"InvalidLead", {"\xFF\xC0"}, kFffd + kFffd},
                                           Utf8Case{"BrokenSequence", {"\xE4\xB8z"}, kFffd + "z"},
                                           Utf8Case{"Surrogate", {"\xED\xA0\x80"}, kFffd + kFffd + kFffd},
                                           Utf8Case{"Overlong", {"\xE0\x80\x80"}, kFffd + kFffd + kFffd},
                                           Utf8Case{"TruncatedAtEnd", {"ok\xE4\xB8"}, "ok" + kFffd}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvel
