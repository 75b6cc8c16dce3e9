// known_hosts lines read as OpenSSH reads them: markers, host patterns, hashed names, bad lines.
#include <gtest/gtest.h>

#include "ssh/known_hosts_file.h"
#include "support/made_up_keys.h"

namespace tarvel {
namespace {

using test::hashed;
using test::key_text;
using test::make_key;

// One line of known_hosts text and how it should be read. Only problem is compared in the loop
// below, together with the absence of an entry.
struct LineCase {
  const char* line;
  const char* hosts;  // nullptr: no entry
  HostKeyMarker marker;
  const char* problem;  // "" when the line is blank, a comment or an entry
};

// Blank, whitespace-only and comment lines give no entry and an empty problem. Every other bad
// line gives no entry and names the first thing wrong with it. The old SSH-1 layout of bits,
// exponent and modulus is refused as a key not matching its type.
TEST(KnownHostsLine, IsReadAsOpenSshReadsIt) {
  const auto ed = key_text(make_key("ssh-ed25519", 'a'));
  const auto b64 = encode_base64(make_key("ssh-ed25519", 'a').blob);
  const LineCase cases[] = {
      {"", nullptr, HostKeyMarker::none, ""},
      {"   \t ", nullptr, HostKeyMarker::none, ""},
      {"# a comment ssh-ed25519 AAAA", nullptr, HostKeyMarker::none, ""},
      {"  # indented comment", nullptr, HostKeyMarker::none, ""},
      {"host", nullptr, HostKeyMarker::none, "no key"},
      {"just some stray text", nullptr, HostKeyMarker::none, "the key is not base64"},
      {"host ssh-ed25519", nullptr, HostKeyMarker::none, "the key is not base64"},
      {"host ssh-rsa AAAA!!", nullptr, HostKeyMarker::none, "the key is not base64"},
      {"host 2048 35 12345", nullptr, HostKeyMarker::none, "the key does not match its type"},  // SSH-1
      {"@bogus host ssh-ed25519 AAAA", nullptr, HostKeyMarker::none, "unknown marker"},
      {"@revoked", nullptr, HostKeyMarker::none, "no host names"},
  };
  for (const auto& c : cases) {
    auto r = parse_known_hosts_line(c.line);
    EXPECT_FALSE(r.entry) << c.line;
    EXPECT_EQ(r.problem, c.problem) << c.line;
  }
  // The type named must be the type inside the key.
  EXPECT_EQ(parse_known_hosts_line("host ssh-rsa " + b64).problem, "the key does not match its type");

  struct Good {
    std::string line;
    std::string hosts;
    HostKeyMarker marker;
  };
  // The key follows the first field after any marker, and text after the key is a comment. Tabs,
  // leading spaces and a trailing CR are tolerated. A hashed host field is kept exactly as
  // written.
  const Good good[] = {
      {"host " + ed, "host", HostKeyMarker::none},
      {"a,b,[c]:2222 " + ed + " a comment with  spaces", "a,b,[c]:2222", HostKeyMarker::none},
      {"\t  odd\t\t" + ed + "   \r", "odd", HostKeyMarker::none},
      {"@revoked * " + ed, "*", HostKeyMarker::revoked},
      {"@cert-authority *.example.com " + ed, "*.example.com", HostKeyMarker::cert_authority},
      {hashed("host") + " " + ed, hashed("host"), HostKeyMarker::none},
  };
  for (const auto& g : good) {
    auto r = parse_known_hosts_line(g.line);
    ASSERT_TRUE(r.entry) << g.line << ": " << r.problem;
    EXPECT_EQ(r.entry->hosts, g.hosts);
    EXPECT_EQ(r.entry->marker, g.marker);
    EXPECT_EQ(r.entry->key.type, "ssh-ed25519");
    EXPECT_EQ(r.entry->key.blob, make_key("ssh-ed25519", 'a').blob);
    // key_begin and key_end are offsets into the untouched line that span exactly the type and
    // base64 text, so the key can be found again in the original line.
    EXPECT_EQ(g.line.substr(r.entry->key_begin, r.entry->key_end - r.entry->key_begin), ed) << g.line;
  }
}

TEST(KnownHostsText, AnUnreadableLineDoesNotStopTheReading) {
  const auto ed = key_text(make_key("ssh-ed25519", 'a'));
  const std::string text = "# c\nstray text\n@cert-authority * " + ed + "\n\nlast " + ed;  // no final newline
  auto parsed = parse_known_hosts(text);
  ASSERT_EQ(parsed.unreadable.size(), 1u);
  EXPECT_EQ(parsed.unreadable[0].line, 2u);
  ASSERT_EQ(parsed.entries.size(), 2u);
  EXPECT_EQ(parsed.entries[0].line, 3u);
  EXPECT_EQ(parsed.entries[1].line, 5u);
  EXPECT_EQ(parsed.entries[1].entry.hosts, "last");
}

TEST(KnownHostsName, PortAndCase) {
  // Host names are lowercased. Port 22 gives the bare name, and any other port gives the bracketed
  // form, with no extra brackets around an IPv6 address.
  EXPECT_EQ(known_hosts_name("Example.COM", 22), "example.com");
  EXPECT_EQ(known_hosts_name("127.0.0.1", 2222), "[127.0.0.1]:2222");
  EXPECT_EQ(known_hosts_name("::1", 2222), "[::1]:2222");
}

TEST(KnownHostsPattern, MatchesAsOpenSshMatches) {
  struct Case {
    std::string hosts;
    std::string name;
    bool matches;
  };
  // A negated pattern that matches rules the whole line out, and a line of negations alone matches
  // nothing. Empty patterns between commas are ignored. The bracketed form matches only the same
  // port. A hashed |1| field matches only the exact name, whatever salt was used, while a
  // malformed hash or the |2| form never matches.
  const Case cases[] = {
      {"example.com", "example.com", true},
      {"EXAMPLE.com", "example.com", true},
      {"example.com", "example.org", false},
      {"a,b,example.com", "example.com", true},
      {"a,b,c", "example.com", false},
      {"*.example.com", "www.example.com", true},
      {"*.example.com", "example.com", false},
      {"host?", "host1", true},
      {"host?", "host12", false},
      {"*", "anything", true},
      {"[127.0.0.*]:2222", "[127.0.0.1]:2222", true},
      {"[127.0.0.*]:2222", "[127.0.0.1]:2223", false},
      {"[127.0.0.1]:2222", "127.0.0.1", false},
      {"127.0.0.1", "[127.0.0.1]:2222", false},
      {"*,!bad.example.com", "bad.example.com", false},  // a negated match rules the line out
      {"!bad.example.com,*", "bad.example.com", false},
      {"*,!bad.example.com", "good.example.com", true},
      {"!bad.example.com", "good.example.com", false},  // negations alone match nothing
      {"[127.0.0.*]:2222,![127.0.0.9]:2222", "[127.0.0.9]:2222", false},
      {"a,,b", "b", true},
      {hashed("[127.0.0.1]:2222"), "[127.0.0.1]:2222", true},
      {hashed("[127.0.0.1]:2222"), "[127.0.0.1]:2223", false},
      {hashed("[127.0.0.1]:2222", "another salt"), "[127.0.0.1]:2222", true},
      {"|1|bm90IGJhc2U2NA==|!!", "x", false},
      {"|2|abc|def", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_field_matches(c.hosts, c.name), c.matches) << c.hosts << " / " << c.name;
}

TEST(KnownHostsBase64, RoundTripsAndRefusesWhatIsNotBase64) {
  // Covers every remainder length from 0 to 4 bytes, plus NUL and 0xff bytes.
  for (const std::string& s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                               std::string("abcd"), std::string("\0\xff\x10", 3)})
    EXPECT_EQ(decode_base64(encode_base64(s)), s);
  EXPECT_EQ(decode_base64("YWI"), "ab");  // padding optional
  // A single leftover character cannot make a whole byte. "YW=I" has padding in the middle and "YW
  // I" contains a space, so decoding fails for all three.
  EXPECT_FALSE(decode_base64("Y"));
  EXPECT_FALSE(decode_base64("YW=I"));
  EXPECT_FALSE(decode_base64("YW I"));
}

}  // namespace
}  // namespace tarvel
