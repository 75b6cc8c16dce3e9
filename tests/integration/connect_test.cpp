// Opening connections against the private sshd and Dropbear: logins, and every failure at its own step.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/unique_fd.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kServers[] = {"sshd", "dropbear"};

// A listening socket on 127.0.0.1 that accepts and never says a word.
struct SilentServer {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
  uint16_t port = 0;
  SilentServer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd.get(), 8);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
};

uint16_t closed_port() {
  SilentServer s;  // bound, then closed at once: nothing listens there afterwards
  return s.port;
}

void write_settings(const TestBackend& b, const json& settings) {
  std::ofstream(b.data_folder() / "settings.json") << settings.dump();
}

struct LoginCase {
  std::string server;
  std::string auth;
};

class Login : public ::testing::TestWithParam<LoginCase> {};

TEST_P(Login, OpensAWorkingShell) {
  const auto& s = TestServers::get();
  TestBackend b;
  const auto& p = GetParam();
  auto r = b.call("connect", {{"config", s.config("c1", p.server, p.auth)}});
  ASSERT_EQ(answer_text(r), "ok:\"c1\"");
  ASSERT_EQ(answer_text(b.call("send_input", {{"id", "c1"}, {"data", "echo tar''vel-$((6*7))\r"}})), "ok:null");
  EXPECT_TRUE(b.events.wait_for_output("c1", "tarvel-42")) << b.events.output_of("c1");
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "c1"}})), "ok:null");
}

INSTANTIATE_TEST_SUITE_P(BothServers, Login,
                         ::testing::Values(LoginCase{"sshd", "password"}, LoginCase{"sshd", "KEY_ED25519"},
                                           LoginCase{"sshd", "KEY_RSA"}, LoginCase{"dropbear", "password"},
                                           LoginCase{"dropbear", "KEY_ED25519"}, LoginCase{"dropbear", "KEY_RSA"}),
                         [](const auto& info) {
                           std::string n = info.param.server + "_" + info.param.auth;
                           for (auto& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

struct FailureCase {
  const char* name;
  std::function<json(const std::string& server)> config;
  std::string expected_prefix;
};

class ConnectFailure : public ::testing::TestWithParam<std::tuple<std::string, FailureCase>> {};

TEST_P(ConnectFailure, FailsAtItsOwnStepAndRegistersNothing) {
  const auto& [server, c] = GetParam();
  TestBackend b;
  auto r = b.call("connect", {{"config", c.config(server)}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(c.expected_prefix, 0), 0u) << r.error();
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "f"}, {"data", "x"}})), "连接不存在");
}

const FailureCase kFailures[] = {
    {"WrongPassword",
     [](const std::string& server) {
       auto c = TestServers::get().config("f", server, "password");
       c["password"] = "not-the-password";
       return c;
     },
     "密码认证失败: [Session(-18)] "},
    {"KeyNotAccepted", [](const std::string& server) { return TestServers::get().config("f", server, "KEY_NOT_AUTHORIZED"); },
     "私钥认证失败: [Session("},
    {"KeyNeedsPassPhrase",
     [](const std::string& server) { return TestServers::get().config("f", server, "KEY_ENCRYPTED"); },
     "私钥认证失败: [Session(-16)] "},
    {"MissingKeyFile",
     [](const std::string& server) {
       auto c = TestServers::get().config("f", server, "KEY_ED25519");
       c["private_key_path"] = "/nonexistent/key";
       return c;
     },
     "私钥认证失败: [Session(-16)] "},
    {"CapitalPasswordMeansKey",
     [](const std::string& server) {
       auto c = TestServers::get().config("f", server, "password");
       c["auth_type"] = "Password";
       return c;
     },
     "私钥认证失败: "},
    {"UnresolvableHost",
     [](const std::string& server) {
       auto c = TestServers::get().config("f", server, "password");
       // A label longer than 63 bytes fails inside the resolver before any query leaves the machine.
       c["host"] = std::string(64, 'x') + ".invalid";
       return c;
     },
     "连接失败: failed to lookup address information: "},
    {"RefusedPort",
     [](const std::string& server) {
       auto c = TestServers::get().config("f", server, "password");
       c["port"] = closed_port();
       return c;
     },
     "连接失败: Connection refused (os error 111)"},
};

INSTANTIATE_TEST_SUITE_P(BothServers, ConnectFailure,
                         ::testing::Combine(::testing::ValuesIn(kServers), ::testing::ValuesIn(kFailures)),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

TEST(ConnectTimeLimit, SilentServerFailsInTimeWhileOtherCommandsAreAnswered) {
  TestBackend b;
  write_settings(b, {{"connectTimeout", 1500}});
  SilentServer silent;
  auto config = TestServers::get().config("s", "sshd", "password");
  config["port"] = silent.port;
  const auto start = std::chrono::steady_clock::now();
  auto pending = b.start("connect", {{"config", config}});

  // Meanwhile other commands come back at once.
  for (int i = 0; i < 3; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(answer_text(b.call("resize", {{"id", "other"}, {"cols", 80}, {"rows", 24}})), "连接不存在");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  }
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - start;
  auto r = pending.get();
  EXPECT_EQ(answer_text(r), "SSH 握手失败: [Session(-9)] Timed out waiting on socket");
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 5s);
}

TEST(HostKeys, FirstKeyIsRecordedAndAChangedKeyIsRefused) {
  const auto& s = TestServers::get();
  TestBackend b;
  ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("k", "sshd", "password")}})), "ok:\"k\"");
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k"}})), "ok:null");
  std::ifstream recorded(b.data_folder() / "known_hosts");
  std::string line;
  std::getline(recorded, line);
  const std::string entry = "[127.0.0.1]:" + std::to_string(s.port("sshd"));
  EXPECT_EQ(line.rfind(entry + " ", 0), 0u) << line;

  // The same server again is accepted.
  ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("k", "sshd", "KEY_ED25519")}})), "ok:\"k\"");
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k"}})), "ok:null");

  // Another key on record for this host and port: refused before any login, nothing registered.
  std::ifstream other(s.at("OTHER_HOST_KEY_PUB"));
  std::string type, key;
  other >> type >> key;
  std::ofstream(b.data_folder() / "known_hosts") << entry << " " << type << " " << key << "\n";
  auto r = b.call("connect", {{"config", s.config("k", "sshd", "password")}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("主机密钥校验失败: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find(entry), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("SHA256:"), std::string::npos) << r.error();
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "k"}, {"data", "x"}})), "连接不存在");
}

}  // namespace
}  // namespace tarvel::test
