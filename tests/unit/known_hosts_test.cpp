// The judgement of a host key over the own, the user's and the system's known_hosts, and the edits
// of the own file, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ssh/known_hosts.h"
#include "support/made_up_keys.h"

namespace tarvel {
namespace {

using test::hashed;
using test::key_text;
using test::make_key;

// The three files of a KnownHosts in a folder of the test's own.
class KnownHostsFiles : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so each test gets a folder of its own, which TearDown
  // removes together with all three files.
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvel-known-XXXXXX").string();
    folder_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path own() const { return folder_ / "own_known_hosts"; }
  std::filesystem::path user() const { return folder_ / "user_known_hosts"; }
  std::filesystem::path system() const { return folder_ / "ssh_known_hosts"; }
  // Builds a new KnownHosts on each call. Tests that need one object across several calls keep it
  // in a local kh.
  KnownHosts known_hosts() const { return KnownHosts(own(), user(), system()); }

  // Binary mode writes CRLF and a missing final newline exactly as given.
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path folder_;
};

const std::string kName = "[127.0.0.1]:2222";

struct JudgeCase {
  const char* what;
  std::string own, user, system;
  std::string expected;  // "ok", "recorded" (ok and appended to the own file), or the start of the error
  std::string named;     // what the error must also name
};

// The rows show the rules. A line with the right key anywhere makes the key ok, even when another
// file holds a different key. A matching line with another key of the same type is a change,
// reported with its file and line. @revoked on a matching line holding this key is refused, even
// when the key is recorded plainly elsewhere. @cert-authority lines, unknown markers, negated
// hosts and other ports never count as a record. When only another type is recorded, the message
// names that type's line.
TEST_F(KnownHostsFiles, JudgesAKeyOverEveryFileAsOpenSshDoes) {
  const auto key = make_key("ssh-ed25519", 'k');
  const auto other = make_key("ssh-ed25519", 'o');
  const auto rsa = make_key("ssh-rsa", 'r');
  const auto K = key_text(key), O = key_text(other), R = key_text(rsa);
  const std::string changed = "the host key of " + kName + " has changed; the server presented " + key.fingerprint();
  const std::string revoked = "the host key of " + kName + " is revoked; the server presented " + key.fingerprint();
  auto at = [](const std::filesystem::path& f, int line) {
    return "line " + std::to_string(line) + " of " + f.string();
  };

  const JudgeCase cases[] = {
      {"unknown everywhere", "", "", "", "recorded", ""},
      {"garbage before a wrong key", "", "stray text line\n" + kName + " " + O + "\n", "", changed, at(user(), 2)},
      {"garbage before the right key", "", "stray\n" + kName + " " + K + "\n", "", "ok", ""},
      {"wildcard pattern, wrong key", "", "[127.0.0.*]:2222 " + O + "\n", "", changed, at(user(), 1)},
      {"wildcard pattern, right key", "", "[127.0.0.*]:2222 " + K + "\n", "", "ok", ""},
      {"wildcard with this host negated", "", "[127.0.0.*]:2222,![127.0.0.1]:2222 " + O + "\n", "", "recorded", ""},
      {"several names", "", "a.example,[127.0.0.1]:2222,b.example " + O + "\n", "", changed, at(user(), 1)},
      {"other port only", "", "[127.0.0.1]:2223 " + O + "\n127.0.0.1 " + O + "\n", "", "recorded", ""},
      {"hashed, wrong key", "", "# hashed\n" + hashed(kName) + " " + O + "\n", "", changed, at(user(), 2)},
      {"hashed, right key", "", hashed(kName) + " " + K + "\n", "", "ok", ""},
      {"system file, wrong key", "", "", "[127.0.0.1]:2222 " + O + "\n", changed, at(system(), 1)},
      {"system file, right key", "", "", "*:2222," + kName + " " + K + "\n", "ok", ""},
      {"revoked in the system file", "", "", "@revoked * " + K + "\n", revoked, at(system(), 1)},
      {"revoked in the user file, recorded in ours", kName + " " + K + "\n", "@revoked " + kName + " " + K + "\n", "",
       revoked, at(user(), 1)},
      {"revoked in our own file", "@revoked * " + K + "\n", "", "", revoked, at(own(), 1)},
      {"revoked for another host only", "", "@revoked other.example " + K + "\n", "", "recorded", ""},
      {"revoked, another key", "", "@revoked * " + O + "\n", "", "recorded", ""},
      {"cert-authority line before a wrong key", "", "@cert-authority * " + K + "\n" + kName + " " + O + "\n", "",
       changed, at(user(), 2)},
      {"a CA key is no host key", "", "@cert-authority * " + K + "\n", "", "recorded", ""},
      {"right key in one file, wrong in another", kName + " " + O + "\n", kName + " " + K + "\n", "", "ok", ""},
      {"only another type recorded", "", "", "garbage\n" + kName + " " + R + "\n",
       changed + " of a type not recorded for it; its ssh-rsa key is on " + at(system(), 2), ""},
      {"unknown marker skipped", "", "@foo " + kName + " " + O + "\n", "", "recorded", ""},
  };
  // Files are removed and rewritten for each row. An empty string in a row means the file is
  // absent, not that it is empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(own());
    std::filesystem::remove(user());
    std::filesystem::remove(system());
    if (!c.own.empty()) write(own(), c.own);
    if (!c.user.empty()) write(user(), c.user);
    if (!c.system.empty()) write(system(), c.system);
    auto kh = known_hosts();
    auto st = kh.verify_key(key, "127.0.0.1", 2222);
    if (c.expected == "ok" || c.expected == "recorded") {
      EXPECT_TRUE(st.ok()) << st.error();
      // For "recorded", the own file must be its previous text plus exactly one new line. With no
      // own file before, that line is the whole file.
      const auto want_own = c.expected == "ok" ? c.own : c.own + kName + " " + K + "\n";
      EXPECT_EQ(std::filesystem::exists(own()) ? read(own()) : "", want_own);
      // A key just recorded is accepted the next time.
      if (c.expected == "recorded") {
        // A second, fresh KnownHosts reads the files again, so this shows the appended line
        // reached the disk.
        EXPECT_TRUE(known_hosts().verify_key(key, "127.0.0.1", 2222).ok());
      }
    } else {
      ASSERT_FALSE(st.ok());
      // rfind with position 0 is a starts-with test, because expected holds only the start of the
      // message.
      EXPECT_EQ(st.error().rfind(c.expected, 0), 0u) << st.error();
      EXPECT_NE(st.error().find(c.named), std::string::npos) << st.error();
      // On a refusal the own file must stay byte for byte as the row wrote it, or stay absent.
      EXPECT_EQ(std::filesystem::exists(own()) ? read(own()) : "", c.own) << "nothing recorded";
    }
  }
}

// The message names the file and line of the conflicting key and says to replace the key on that
// line.
TEST_F(KnownHostsFiles, ChangedKeySaysHowToReplaceIt) {
  write(user(), "[127.0.0.1]:2222 " + key_text(make_key("ssh-ed25519", 'o')) + "\n");
  auto st = known_hosts().verify_key(make_key("ssh-ed25519", 'k'), "127.0.0.1", 2222);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("is on line 1 of " + user().string() +
                            ": if the server's key was changed on purpose, replace the key on that line"),
            std::string::npos)
      << st.error();
}

// The original text ends without a newline, so the first append adds one before the new line. The
// second append goes directly after it, under the lowercased, unbracketed name for port 22.
TEST_F(KnownHostsFiles, ANewHostIsAppendedAndEveryOtherByteKept) {
  const auto K = key_text(make_key("ssh-ed25519", 'k'));
  const auto O = key_text(make_key("ssh-rsa", 'o'));
  // Comments, odd spacing, several names, a stray line, CRLF, markers and no newline at the end.
  const std::string original = "# my servers\n\n   a.example,b.example\t\t" + O + "   laptop key\n" + "stray text\n" +
      "@cert-authority *.corp " + O + "\r\n" + "@revoked old.example " + O + "\n" + hashed("c.example") + " " + O;
  write(own(), original);
  ASSERT_TRUE(known_hosts().verify_key(make_key("ssh-ed25519", 'k'), "127.0.0.1", 2222).ok());
  EXPECT_EQ(read(own()), original + "\n" + kName + " " + K + "\n");
  const auto after_first = read(own());
  ASSERT_TRUE(known_hosts().verify_key(make_key("ssh-ed25519", 'k'), "Other.Example", 22).ok());
  EXPECT_EQ(read(own()), after_first + "other.example " + K + "\n");
}

TEST_F(KnownHostsFiles, ReplaceChangesExactlyTheLineOfTheOldKey) {
  const auto old_key = make_key("ssh-ed25519", 'o');
  const auto new_key = make_key("ssh-ed25519", 'n');
  const auto rsa = make_key("ssh-rsa", 'r');
  const std::string before = "# notes\n" + kName + " " + key_text(rsa) + "\n" + "stray\n" + "  " + kName + "\t" +
      key_text(old_key) + "  old server\n" + "[127.0.0.1]:2223 " + key_text(old_key) + "\n";
  write(own(), before);
  auto kh = known_hosts();
  auto refused = kh.verify_key(new_key, "127.0.0.1", 2222);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("line 4 of " + own().string()), std::string::npos) << refused.error();

  ASSERT_TRUE(kh.replace("127.0.0.1", 2222, new_key).ok());
  const std::string after = "# notes\n" + kName + " " + key_text(rsa) + "\n" + "stray\n" + "  " + kName + "\t" +
      key_text(new_key) + "  old server\n" + "[127.0.0.1]:2223 " + key_text(old_key) + "\n";
  EXPECT_EQ(read(own()), after);
  EXPECT_TRUE(kh.verify_key(new_key, "127.0.0.1", 2222).ok());
  // Verifying the replaced key appends nothing.
  EXPECT_EQ(read(own()), after);
  // Port 2223 still records old_key, so new_key is refused there.
  EXPECT_FALSE(kh.verify_key(new_key, "127.0.0.1", 2223).ok()) << "the other port keeps its key";
}

// With only an rsa line for the host, replace writes the ed25519 key into that line and keeps the
// hashed host field and the comment.
TEST_F(KnownHostsFiles, ReplaceOfAnotherTypeTakesTheLineOfTheOldType) {
  const auto rsa = make_key("ssh-rsa", 'r');
  const auto ed = make_key("ssh-ed25519", 'e');
  write(own(), hashed(kName) + " " + key_text(rsa) + " comment\n");
  auto kh = known_hosts();
  ASSERT_FALSE(kh.verify_key(ed, "127.0.0.1", 2222).ok());
  ASSERT_TRUE(kh.replace("127.0.0.1", 2222, ed).ok());
  EXPECT_EQ(read(own()), hashed(kName) + " " + key_text(ed) + " comment\n");
  EXPECT_TRUE(kh.verify_key(ed, "127.0.0.1", 2222).ok());
}

// Each row is refused and leaves the own file untouched. The refused rows are: nothing recorded in
// the own file, a line naming other hosts or a pattern, a key recorded only in the user's file,
// and a new key marked @revoked in any file.
TEST_F(KnownHostsFiles, ReplaceRefusesWhatItMustNotChange) {
  const auto old_key = make_key("ssh-ed25519", 'o');
  const auto new_key = make_key("ssh-ed25519", 'n');
  struct Case {
    const char* what;
    std::string own, user, system;
    std::string error;
  };
  const Case cases[] = {
      {"nothing recorded", "", "", "", "no key is recorded for " + kName + " in " + own().string()},
      {"a line naming other hosts", "a.example," + kName + " " + key_text(old_key) + "\n", "", "",
       "line 1 of " + own().string() + " names other hosts too; change it by hand"},
      {"a pattern", "[127.0.0.*]:2222 " + key_text(old_key) + "\n", "", "",
       "line 1 of " + own().string() + " names other hosts too"},
      {"recorded in the user's file only", "", "# x\n" + kName + " " + key_text(old_key) + "\n", "",
       "the key recorded for " + kName + " is on line 2 of " + user().string() +
           ", which this program does not change"},
      {"a revoked key", kName + " " + key_text(old_key) + "\n", "", "@revoked * " + key_text(new_key) + "\n",
       "the key " + new_key.fingerprint() + " is marked @revoked on line 1 of " + system().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& f : {own(), user(), system()}) std::filesystem::remove(f);
    if (!c.own.empty()) write(own(), c.own);
    if (!c.user.empty()) write(user(), c.user);
    if (!c.system.empty()) write(system(), c.system);
    auto st = known_hosts().replace("127.0.0.1", 2222, new_key);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind(c.error, 0), 0u) << st.error();
    EXPECT_EQ(std::filesystem::exists(own()) ? read(own()) : "", c.own);
  }
}

// The ssh-rsa line, found through its pattern, puts rsa-sha2-512, rsa-sha2-256 and ssh-rsa at the
// front. Only the start of the list is checked. With no matching line, as for port 2223, the
// result is an empty string.
TEST_F(KnownHostsFiles, RecordedTypesAreOfferedFirst) {
  write(user(),
        "stray\n[127.0.0.*]:2222 " + key_text(make_key("ssh-rsa", 'r')) + "\n@revoked * " +
            key_text(make_key("ssh-ed25519", 'e')) + "\n");
  auto kh = known_hosts();
  EXPECT_EQ(kh.preferred_algorithms("127.0.0.1", 2222).rfind("rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,", 0), 0u)
      << kh.preferred_algorithms("127.0.0.1", 2222);
  EXPECT_EQ(kh.preferred_algorithms("127.0.0.1", 2223), "");
}

// A folder where the own file should be makes every verify fail with "cannot read known hosts".
// Nothing is written over it, and replace refuses too.
TEST_F(KnownHostsFiles, AnOwnFileThatCannotBeReadIsNeverRewritten) {
  const auto key = make_key("ssh-ed25519", 'k');
  std::filesystem::create_directories(own() / "x");  // a folder where the file should be
  auto st = known_hosts().verify_key(key, "127.0.0.1", 2222);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("cannot read known hosts: " + own().string() + ": ", 0), 0u) << st.error();
  EXPECT_TRUE(std::filesystem::is_directory(own() / "x"));
  EXPECT_FALSE(known_hosts().replace("127.0.0.1", 2222, key).ok());
}

// The unreadable user file is skipped, and the system file's matching line makes the key ok, so
// nothing is recorded and the own file is never created.
TEST_F(KnownHostsFiles, AnotherFileThatCannotBeReadIsSkipped) {
  const auto key = make_key("ssh-ed25519", 'k');
  std::filesystem::create_directories(user());
  write(system(), "[127.0.0.1]:2222 " + key_text(key) + "\n");
  EXPECT_TRUE(known_hosts().verify_key(key, "127.0.0.1", 2222).ok());
  EXPECT_FALSE(std::filesystem::exists(own()));
}

TEST_F(KnownHostsFiles, AnUnreadableLineIsLoggedOnce) {
  std::ostringstream log;
  auto previous = spdlog::default_logger();
  // Sends the default logger's output to a stream for this test. It is put back below, so later
  // tests log as before.
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  const auto key = make_key("ssh-ed25519", 'k');
  write(user(), "stray text line\n");
  auto kh = known_hosts();
  // Three verifies and three preferred_algorithms calls on one KnownHosts read the bad line again
  // and again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(kh.verify_key(key, "127.0.0.1", 2222).ok());
    kh.preferred_algorithms("127.0.0.1", 2222);
  }
  spdlog::set_default_logger(previous);
  const auto text = log.str();
  EXPECT_NE(text.find("known hosts: line 1 of " + user().string() + " skipped"), std::string::npos) << text;
  // find and rfind agree only when "skipped" occurs exactly once, because the check above already
  // rules out no occurrence.
  EXPECT_EQ(text.find("skipped"), text.rfind("skipped")) << text;
  // The log names the file and line number but never the line's text.
  EXPECT_EQ(text.find("stray"), std::string::npos) << "the line's text stays out of the log";
}

}  // namespace
}  // namespace tarvel
