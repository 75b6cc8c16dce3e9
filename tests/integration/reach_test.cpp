// Reaching servers the way real ones are set up: through a jump host, with encrypted keys,
// keyboard-interactive passwords, and keep-alive messages on idle connections.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Sends a command whose expected output appears only after the remote shell evaluates $((20+3)).
// Seeing "reach-23" therefore proves a live shell, not just the typed input echoed back. The "\r"
// submits the line as a terminal Enter would.
void expect_working_shell(TestBackend& b, const std::string& id) {
  ASSERT_EQ(answer_text(b.call("send_input", {{"id", id}, {"data", "echo reach-$((20+3))\r"}})), "ok:null");
  EXPECT_TRUE(b.events.wait_for_output(id, "reach-23")) << b.events.output_of(id);
}

// One hop scenario: the server and auth kind of the jump host and of the target, as passed to
// TestServers::jump_host and config. name becomes the test's name suffix.
struct JumpCase {
  const char* name;
  std::string jump_server, jump_auth, target_server, target_auth;
};

class JumpHost : public ::testing::TestWithParam<JumpCase> {};

// Attaches the jump host's config under "jumpHost" of the target's config, connects, proves the
// shell works through both hops, then disconnects. A successful connect answers with the config's
// id, here "j".
TEST_P(JumpHost, ReachesTheTargetThroughTheJumpHost) {
  const auto& s = TestServers::get();
  const auto& p = GetParam();
  TestBackend b;
  auto config = s.config("j", p.target_server, p.target_auth);
  config["jumpHost"] = s.jump_host(p.jump_server, p.jump_auth);
  ASSERT_EQ(answer_text(b.call("connect", {{"config", config}})), "ok:\"j\"");
  expect_working_shell(b, "j");
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "j"}})), "ok:null");
}

// Puts both server kinds in the jump-host and target roles, and mixes key and password auth across
// hops. The lambda turns each case's name into its gtest name, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Hops, JumpHost,
    ::testing::Values(JumpCase{"SshdPasswordToSameSshdKey", "sshd", "password", "sshd", "KEY_ED25519"},
                      JumpCase{"SshdKeyToDropbearPassword", "sshd", "KEY_RSA", "dropbear", "password"},
                      JumpCase{"SshdPasswordToDropbearKey", "sshd", "password", "dropbear", "KEY_ED25519"},
                      JumpCase{"DropbearKeyToSshdPassword", "dropbear", "KEY_ED25519", "sshd", "password"}),
    [](const auto& info) { return info.param.name; });

// config is a function, so TestServers::get() runs only when the test body calls it, not while the
// case list is being built.
struct HopFailure {
  const char* name;
  std::function<json()> config;
  std::string expected_prefix;
};

class HopFailures : public ::testing::TestWithParam<HopFailure> {};

// After the failed connect, input sent to the same id "h" must get the fixed text shown rather
// than reach a session, so a failed connect leaves nothing under its id.
TEST_P(HopFailures, NameTheHopThatFailed) {
  TestBackend b;
  auto r = b.call("connect", {{"config", GetParam().config()}});
  ASSERT_FALSE(r.ok());
  // rfind(prefix, 0) returns 0 only when the error starts with the prefix. Any other position or
  // npos fails the check.
  EXPECT_EQ(r.error().rfind(GetParam().expected_prefix, 0), 0u) << r.error();
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "h"}, {"data", "x"}})), "连接不存在");
}

INSTANTIATE_TEST_SUITE_P(Cases, HopFailures,
                         ::testing::Values(HopFailure{"WrongPasswordAtJumpHost",
                                                      [] {
                                                        const auto& s = TestServers::get();
                                                        auto c = s.config("h", "dropbear", "KEY_ED25519");
                                                        c["jumpHost"] = s.jump_host("sshd", "password");
                                                        c["jumpHost"]["password"] = "wrong";
                                                        return c;
                                                      },
                                                      "跳板机密码认证失败: "},
                                           HopFailure{"WrongPasswordAtTarget",
                                                      [] {
                                                        const auto& s = TestServers::get();
                                                        auto c = s.config("h", "dropbear", "password");
                                                        c["password"] = "wrong";
                                                        c["jumpHost"] = s.jump_host("sshd", "KEY_ED25519");
                                                        return c;
                                                      },
                                                      "密码认证失败: "},
                                           HopFailure{"TargetPortClosedBehindJumpHost",
                                                      [] {
                                                        const auto& s = TestServers::get();
                                                        auto c = s.config("h", "sshd", "password");
                                                        c["port"] = 1;
                                                        c["jumpHost"] = s.jump_host("sshd", "KEY_ED25519");
                                                        return c;
                                                      },
                                                      "跳板机转发失败: [Session(-21)] "},
                                           HopFailure{"JumpHostRefusesConnection",
                                                      [] {
                                                        const auto& s = TestServers::get();
                                                        auto c = s.config("h", "sshd", "password");
                                                        c["jumpHost"] = s.jump_host("sshd", "password");
                                                        c["jumpHost"]["port"] = 1;
                                                        return c;
                                                      },
                                                      "跳板机连接失败: Connection refused (os error 111)"},
                                           HopFailure{"EncryptedKeyWrongPassPhrase",
                                                      [] {
                                                        auto c =
                                                            TestServers::get().config("h", "sshd", "KEY_ENCRYPTED");
                                                        c["passphrase"] = "not-the-pass-phrase";
                                                        return c;
                                                      },
                                                      "私钥认证失败: 私钥口令错误"},
                                           HopFailure{"KeyboardInteractiveWrongPassword",
                                                      [] {
                                                        auto c = TestServers::get().config("h", "sshd-kbd", "password");
                                                        c["password"] = "wrong";
                                                        return c;
                                                      },
                                                      "密码认证失败: "}),
                         [](const auto& info) { return info.param.name; });

// Runs against both servers, each with a fresh backend, so reusing the id "p" cannot collide. The
// passphrase is the suite's PASSPHRASE value.
TEST(PassPhrase, EncryptedKeyWithItsPassPhraseLogsIn) {
  const auto& s = TestServers::get();
  for (const std::string server : {"sshd", "dropbear"}) {
    TestBackend b;
    auto c = s.config("p", server, "KEY_ENCRYPTED");
    c["passphrase"] = s.at("PASSPHRASE");
    ASSERT_EQ(answer_text(b.call("connect", {{"config", c}})), "ok:\"p\"") << server;
    expect_working_shell(b, "p");
  }
}

// The "password" auth kind against sshd-kbd must log in, so the configured password is what
// answers the keyboard-interactive prompts.
TEST(KeyboardInteractive, PasswordIsAnsweredToThePrompts) {
  TestBackend b;
  ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("k", "sshd-kbd", "password")}})),
            "ok:\"k\"");
  expect_working_shell(b, "k");
}

// Counts overlapping matches too, because each search restarts at pos + 1 rather than after the
// match. A missing file reads as empty text and gives 0.
size_t count_in_file(const std::string& path, const std::string& needle) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// The server log is shared and keeps growing, so each check compares a count taken just before the
// idle wait with one taken after it.
TEST(KeepAlive, IdleConnectionSendsKeepAlivesAtTheInterval) {
  const auto& s = TestServers::get();
  const std::string kKeepAlive = "rtype keepalive@libssh2.org";
  // Without the setting, an idle connection sends nothing.
  {
    // Scoped so this backend and its connection end before the keep-alive setting is written for
    // the second backend.
    TestBackend b;
    ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("q", "sshd-kbd", "KEY_ED25519")}})), "ok:\"q\"");
    const size_t before = count_in_file(s.at("KBD_LOG"), kKeepAlive);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(count_in_file(s.at("KBD_LOG"), kKeepAlive), before);
  }
  TestBackend b;
  // Written before connect, so the new connection picks up the interval.
  std::ofstream(b.data_folder() / "settings.json") << R"({"keepaliveInterval": 2000})";
  ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("a", "sshd-kbd", "KEY_ED25519")}})), "ok:\"a\"");
  const size_t before = count_in_file(s.at("KBD_LOG"), kKeepAlive);
  std::this_thread::sleep_for(7000ms);
  const size_t sent = count_in_file(s.at("KBD_LOG"), kKeepAlive) - before;
  // An interval of 2000 over a 7000 ms wait fits 7000 / 2000 = 3.5 intervals, so 3 or 4
  // keep-alives, depending on where the first one lands.
  EXPECT_GE(sent, 3u);
  EXPECT_LE(sent, 4u);
  // The connection stays usable after the keep-alives.
  expect_working_shell(b, "a");
}

}  // namespace
}  // namespace tarvel::test
