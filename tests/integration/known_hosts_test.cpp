// Host keys against the suite's sshd, with the user's and the system's known_hosts of the test's own:
// what OpenSSH refuses is refused before any login, and the own file keeps every byte it had.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ssh/known_hosts_file.h"
#include "support/made_up_keys.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

// Reads the file in binary mode so that line ends, tabs and a missing final newline come back
// exactly as written and can be compared byte for byte.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, since the backend's data folder and known_hosts folders may
// not exist yet, then replaces the whole file with `text` unchanged.
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// "type base64" of a .pub file.
std::string public_key(const std::filesystem::path& pub) {
  // Keeps the first two whitespace-separated fields and drops any comment, e.g. "ssh-ed25519
  // AAAAC3... user@host" gives "ssh-ed25519 AAAAC3...".
  std::ifstream in(pub);
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

// The sshd's own host key of `type` (ed25519, ecdsa, rsa), as scripts/test-servers.sh made it.
std::string sshd_host_key(const std::string& type) {
  // The host keys are read from the "sshd" folder beside the sshd log.
  const auto dir = std::filesystem::path(TestServers::get().at("SSHD_LOG")).parent_path();
  return public_key(dir / "sshd" / ("ssh_host_" + type + "_key.pub"));
}

std::string other_host_key() { return public_key(TestServers::get().at("OTHER_HOST_KEY_PUB")); }

// An ECDSA P-384 key: a type the suite's sshd has no key of.
std::string nistp384_key() {
  // Builds an SSH wire-format key blob in which each part is prefixed by its 32-bit big-endian
  // length; the point is a 0x04 byte and 96 filler bytes, the size of two 48-byte P-384
  // coordinates.
  std::string blob;
  auto put = [&](const std::string& part) {
    const auto n = static_cast<uint32_t>(part.size());
    // E.g. "nistp384" has 8 bytes, so its prefix is the bytes 00 00 00 08.
    blob += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    blob += part;
  };
  put("ecdsa-sha2-nistp384");
  put("nistp384");
  put("\x04" + std::string(96, '\x2a'));
  return "ecdsa-sha2-nistp384 " + encode_base64(blob);
}

std::string sshd_name() { return "[127.0.0.1]:" + std::to_string(TestServers::get().port("sshd")); }

// Whether the sshd saw a login attempt since `log_size` bytes of its log.
bool sshd_saw_a_login(size_t log_size) {
  const auto log = read(TestServers::get().at("SSHD_LOG"));
  // The std::min keeps substr from throwing if the log has become shorter than the size taken
  // before the connect.
  const auto since = log.substr(std::min(log_size, log.size()));
  // Any of these sshd log lines means credentials reached the server, which a host key refusal
  // must prevent.
  return since.find("Accepted") != std::string::npos || since.find("Failed password") != std::string::npos ||
      since.find("Postponed") != std::string::npos;
}

TEST(KnownHostsAgainstSshd, AStrayLineDoesNotHideAChangedKeyInTheUsersFile) {
  const auto& s = TestServers::get();
  TestBackend b;
  write(b.user_known_hosts(), "stray text line\n" + sshd_name() + " " + other_host_key() + "\n");
  // The log size is taken before the connect so that only this connect's lines are searched.
  const auto log_size = read(s.at("SSHD_LOG")).size();
  auto r = b.call("connect", {{"config", s.config("k", "sshd", "password")}});
  ASSERT_FALSE(r.ok()) << "connected to a server whose recorded key differs";
  EXPECT_EQ(r.error().rfind(
                "主机密钥校验失败: the host key of " + sshd_name() + " has changed; the server presented SHA256:", 0),
            0u)
      << r.error();
  EXPECT_NE(r.error().find("line 2 of " + b.user_known_hosts().string()), std::string::npos) << r.error();
  // The own file is never created, so the refused key was not recorded as a new host.
  EXPECT_FALSE(std::filesystem::exists(b.data_folder() / "known_hosts")) << "nothing recorded";
  EXPECT_FALSE(sshd_saw_a_login(log_size)) << "the password went to the server";
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "k"}, {"data", "x"}})), "连接不存在");
}

// The files' texts are lambdas so that ports and keys are read from TestServers only when the test
// body runs.
struct ServerCase {
  const char* name;
  std::function<std::string()> own, user, system;
  std::string expected;   // "ok", or the start of the error's detail after "the host key of NAME "
  std::string named;      // "own", "user" or "system": the file the error names
  int line = 0;           // 0: any line of that file
  std::string also = {};  // more the error must say
};
// Gives gtest the case's name to print, since the std::function members cannot be printed.
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

// An empty text means the file is not written at all (see the checks below).
std::function<std::string()> none() {
  return [] { return std::string(); };
}

class KnownHostsTable : public ::testing::TestWithParam<ServerCase> {};

TEST_P(KnownHostsTable, JudgesTheServersKeyAsOpenSshDoes) {
  const auto& s = TestServers::get();
  const auto& c = GetParam();
  TestBackend b;
  const auto own_file = b.data_folder() / "known_hosts";
  if (auto t = c.own(); !t.empty()) write(own_file, t);
  if (auto t = c.user(); !t.empty()) write(b.user_known_hosts(), t);
  if (auto t = c.system(); !t.empty()) write(b.system_known_hosts(), t);
  // Calling own() again gives the same text, which the end of the test compares with the own file;
  // an absent own file counts as "".
  const auto own_before = c.own();
  const auto log_size = read(s.at("SSHD_LOG")).size();

  auto r = b.call("connect", {{"config", s.config("k", "sshd", "password")}});
  // An accepted key needs no more than a connection that can be closed.
  if (c.expected == "ok") {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k"}})), "ok:null");
    return;
  }
  ASSERT_FALSE(r.ok());
  const std::string start = "主机密钥校验失败: the host key of " + sshd_name() + " " + c.expected;
  EXPECT_EQ(r.error().rfind(start, 0), 0u) << r.error();
  const auto file = c.named == "own" ? own_file : c.named == "user" ? b.user_known_hosts() : b.system_known_hosts();
  const std::string place = (c.line ? "line " + std::to_string(c.line) : std::string()) + " of " + file.string();
  EXPECT_NE(r.error().find(place), std::string::npos) << r.error();
  // An empty `also` is found at position 0, so this check then always passes.
  EXPECT_NE(r.error().find(c.also), std::string::npos) << r.error();
  EXPECT_EQ(std::filesystem::exists(own_file) ? read(own_file) : "", own_before) << "the own file is unchanged";
  EXPECT_FALSE(sshd_saw_a_login(log_size)) << "the password went to the server";
}

// The shared detail of every case where the recorded key differs from the one presented.
const std::string kChanged = "has changed; the server presented SHA256:";

INSTANTIATE_TEST_SUITE_P(
    Sshd, KnownHostsTable,
    ::testing::Values(
        ServerCase{"WildcardPatternWrongKey", none(),
                   [] {
                     // The wildcard sits inside the brackets, so "[127.0.0.*]:PORT" matches the
                     // sshd's bracketed name.
                     return "[127.0.0.*]:" + std::to_string(TestServers::get().port("sshd")) + " " + other_host_key() +
                         "\n";
                   },
                   none(), kChanged, "user", 1},
        ServerCase{"SeveralNamesWrongKey", none(),
                   [] { return "# several\nlocalhost," + sshd_name() + ",other.example " + other_host_key() + "\n"; },
                   none(), kChanged, "user", 2},
        ServerCase{"HashedWrongKey", none(), [] { return hashed(sshd_name()) + " " + other_host_key() + "\n"; }, none(),
                   kChanged, "user", 1},
        ServerCase{"HashedRightKey", none(), [] { return hashed(sshd_name()) + " " + sshd_host_key("ed25519") + "\n"; },
                   none(), "ok", "", 0},
        ServerCase{"SystemFileWrongKey", none(), none(),
                   [] { return "garbage\n" + sshd_name() + " " + other_host_key() + "\n"; }, kChanged, "system", 2},
        // Every key of the server revoked: whichever it presents is refused, and none is recorded.
        ServerCase{"RevokedInTheSystemFile", none(), none(),
                   [] {
                     // All three of the sshd's key types are revoked because the server may
                     // present any of them; "*" matches every host.
                     return "@revoked * " + sshd_host_key("ed25519") + "\n@revoked * " + sshd_host_key("ecdsa") +
                         "\n@revoked * " + sshd_host_key("rsa") + "\n";
                   },
                   "is revoked; the server presented SHA256:", "system", 0},
        ServerCase{"RevokedInTheUsersFileThoughRecordedInOurs",
                   [] { return sshd_name() + " " + sshd_host_key("ed25519") + "\n"; },
                   [] { return "@revoked " + sshd_name() + " " + sshd_host_key("ed25519") + "\n"; }, none(),
                   "is revoked; the server presented SHA256:", "user", 1},
        ServerCase{
            "CertAuthorityLineBeforeAWrongKey", none(),
            [] { return "@cert-authority * " + other_host_key() + "\n" + sshd_name() + " " + other_host_key() + "\n"; },
            none(), kChanged, "user", 2},
        ServerCase{"SameTypeRecordedInOurs", [] { return "# ours\n" + sshd_name() + " " + other_host_key() + "\n"; },
                   none(), none(), kChanged, "own", 2},
        // A type the server no longer has (as when a server moves from one key type to another).
        ServerCase{"OnlyATypeTheServerLacksRecorded",
                   [] { return "# ours\n" + sshd_name() + " " + nistp384_key() + "\n"; }, none(), none(), kChanged,
                   "own", 2, "of a type not recorded for it; its ecdsa-sha2-nistp384 key is on"}),
    [](const auto& info) { return std::string(info.param.name); });

// The wildcard matches the sshd but the negated name removes it, so no line applies and the server
// is accepted as new with the key recorded in the own file.
TEST(KnownHostsAgainstSshd, ANegatedNameIsNotTheHost) {
  const auto& s = TestServers::get();
  TestBackend b;
  const auto port = std::to_string(s.port("sshd"));
  write(b.user_known_hosts(), "[127.0.0.*]:" + port + ",!" + sshd_name() + " " + other_host_key() + "\n");
  ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("k", "sshd", "password")}})), "ok:\"k\"");
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k"}})), "ok:null");
  // The own file did not exist before, so the recorded line must be its first.
  EXPECT_EQ(read(b.data_folder() / "known_hosts").rfind(sshd_name() + " ", 0), 0u) << "recorded as a new host";
}

TEST(KnownHostsAgainstSshd, OurFileKeepsEveryByteWhenANewHostIsAdded) {
  const auto& s = TestServers::get();
  TestBackend b;
  const auto own_file = b.data_folder() / "known_hosts";
  // Comments, a blank line, tabs, a stray text line, a @cert-authority line and a hashed name,
  // none of them for the sshd, all of which must survive the append.
  const std::string original = "# servers I trust\n\n  a.example,b.example\t\t" + other_host_key() +
      "   laptop\nstray text\n@cert-authority *.corp " + other_host_key() + "\n" + hashed("c.example") + " " +
      other_host_key();  // no newline at the end
  write(own_file, original);
  ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("k", "sshd", "password")}})), "ok:\"k\"");
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k"}})), "ok:null");
  const auto after = read(own_file);
  // The original lacks a final newline, so one must be added before the new line and nothing
  // before it may change.
  ASSERT_EQ(after.rfind(original + "\n" + sshd_name() + " ", 0), 0u) << after;
  // The line added holds one of the server's own keys, and nothing follows it.
  const auto added = after.substr(original.size() + 1);
  EXPECT_TRUE(added == sshd_name() + " " + sshd_host_key("ed25519") + "\n" ||
              added == sshd_name() + " " + sshd_host_key("ecdsa") + "\n" ||
              added == sshd_name() + " " + sshd_host_key("rsa") + "\n")
      << added;
  // And that key is accepted the next time, the file as it was.
  ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("k", "sshd", "KEY_ED25519")}})), "ok:\"k\"");
  // The second connect uses key login and finds the recorded key, so nothing is appended again.
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k"}})), "ok:null");
  EXPECT_EQ(read(own_file), after);
}

TEST(KnownHostsAgainstSshd, ReplaceTrustsTheNewKeyChangingOneLine) {
  const auto& s = TestServers::get();
  TestBackend b;
  const auto own_file = b.data_folder() / "known_hosts";
  const std::string head = "# servers\nlocalhost " + other_host_key() + "\n";
  const std::string tail = "[127.0.0.1]:1 " + other_host_key() + "\n";
  write(own_file, head + sshd_name() + "  " + other_host_key() + " old key\n" + tail);
  auto refused = b.call("connect", {{"config", s.config("k", "sshd", "password")}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("line 3 of " + own_file.string()), std::string::npos) << refused.error();

  const auto key_text = sshd_host_key("ed25519");
  // The text after the first space is the base64 blob that HostKey::from_blob parses.
  const auto blob = decode_base64(key_text.substr(key_text.find(' ') + 1));
  ASSERT_TRUE(blob);
  auto key = HostKey::from_blob(*blob);
  ASSERT_TRUE(key);
  // Called with the plain host and port, replace has to find the entry under its bracketed name.
  ASSERT_TRUE(b.context().known_hosts.replace("127.0.0.1", s.port("sshd"), *key).ok());
  EXPECT_EQ(read(own_file), head + sshd_name() + "  " + key_text + " old key\n" + tail);

  ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("k", "sshd", "password")}})), "ok:\"k\"");
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k"}})), "ok:null");
  // The connect accepts the replaced key and leaves the file exactly as the replace wrote it.
  EXPECT_EQ(read(own_file), head + sshd_name() + "  " + key_text + " old key\n" + tail);
}

}  // namespace
}  // namespace tarvel::test
