// Opening connections against the private sshd and Dropbear: logins, and every failure at its own step.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/unique_fd.h"
#include "support/tcp_tools.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The failure cases run against both of these; combined with the seven entries of kFailures they
// give fourteen tests, each named "server_case".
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

// The SilentServer is destroyed on return and its socket closed. The returned port had a listener
// a moment ago and has none now, so connecting to it is refused.
uint16_t closed_port() {
  SilentServer s;  // bound, then closed at once: nothing listens there afterwards
  return s.port;
}

// This overwrites settings.json and relies on the backend's data folder already existing, since it
// creates no directories.
void write_settings(const TestBackend& b, const json& settings) {
  std::ofstream(b.data_folder() / "settings.json") << settings.dump();
}

struct LoginCase {
  std::string server;
  std::string auth;
};

class Login : public ::testing::TestWithParam<LoginCase> {};

// The quotes in tar''vel are removed by the shell. The echoed command line therefore never
// contains "tarvel-42", and only the command's own output, with $((6*7)) expanded to 42, satisfies
// the wait.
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

INSTANTIATE_TEST_SUITE_P(EveryServer, Login,
                         ::testing::Values(LoginCase{"sshd", "password"}, LoginCase{"sshd", "KEY_ED25519"},
                                           LoginCase{"sshd", "KEY_RSA"}, LoginCase{"dropbear", "password"},
                                           LoginCase{"dropbear", "KEY_ED25519"}, LoginCase{"dropbear", "KEY_RSA"},
                                           // asyncssh names each signature algorithm twice in its
                                           // server-sig-algs: an RSA login must not overrun a buffer.
                                           LoginCase{"asyncssh", "password"}, LoginCase{"asyncssh", "KEY_ED25519"},
                                           LoginCase{"asyncssh", "KEY_RSA"}, LoginCase{"tinyssh", "KEY_ED25519"}),
                         [](const auto& info) {
                           // For example "sshd" and "KEY_ED25519" give "sshd_KEY_ED25519". Any
                           // character that is not alphanumeric becomes '_' so that the name stays
                           // valid for gtest.
                           std::string n = info.param.server + "_" + info.param.auth;
                           for (auto& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The config is a function of the server name, so one case serves both servers. expected_prefix is
// matched only against the start of the error.
struct FailureCase {
  const char* name;
  std::function<json(const std::string& server)> config;
  std::string expected_prefix;
};

class ConnectFailure : public ::testing::TestWithParam<std::tuple<std::string, FailureCase>> {};

// rfind(prefix, 0) == 0 is a starts-with test. The send_input to "f" that follows must answer
// "连接不存在", which shows the failed connect left nothing registered under its id.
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
    {"KeyNotAccepted",
     [](const std::string& server) { return TestServers::get().config("f", server, "KEY_NOT_AUTHORIZED"); },
     "私钥认证失败: [Session("},
    {"KeyNeedsPassPhrase",
     [](const std::string& server) { return TestServers::get().config("f", server, "KEY_ENCRYPTED"); },
     "私钥认证失败: 私钥文件已用口令加密，请输入私钥口令"},
    {"MissingKeyFile",
     [](const std::string& server) {
       auto c = TestServers::get().config("f", server, "KEY_ED25519");
       c["private_key_path"] = "/nonexistent/key";
       return c;
     },
     "私钥认证失败: 无法读取私钥文件 /nonexistent/key: No such file or directory"},
    {"CapitalPasswordMeansKey",
     [](const std::string& server) {
       auto c = TestServers::get().config("f", server, "password");
       // The auth type is compared case-sensitively. "Password" is not taken as a password login,
       // so the connect goes down the key path and fails there.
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
       // A port with no listener makes the TCP connect itself fail, before any SSH traffic.
       c["port"] = closed_port();
       return c;
     },
     "连接失败: Connection refused (os error 111)"},
};

INSTANTIATE_TEST_SUITE_P(BothServers, ConnectFailure,
                         ::testing::Combine(::testing::ValuesIn(kServers), ::testing::ValuesIn(kFailures)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

struct HandshakeCase {
  const char* name;
  const char* port_key;  // an sshd of the test servers that offers only what this client lacks
  std::string expected;  // how the error starts
};

class HandshakeFailure : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeFailure, NamesTheKindAndBothSidesLists) {
  const auto& s = TestServers::get();
  TestBackend b;
  auto config = s.config("h", "sshd", "KEY_ED25519");
  // The port comes from the test servers' values as text and is parsed here. Each such server
  // offers only algorithms of one kind that this client lacks.
  config["port"] = std::stoi(s.at(GetParam().port_key));
  const std::string error = answer_text(b.call("connect", {{"config", config}}));
  EXPECT_EQ(error.rfind(GetParam().expected, 0), 0u) << error;
  // Beyond the server's list, the error must also name what this program supports, after a
  // full-width semicolon.
  EXPECT_NE(error.find("；本程序支持: "), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Sshd, HandshakeFailure,
    ::testing::Values(
        HandshakeCase{"Kex", "ONLY_KEX_PORT",
                      "SSH 握手失败: 与服务器没有共同的密钥交换算法。服务器提供: sntrup761x25519-sha512@openssh.com；"},
        HandshakeCase{"HostKey", "ONLY_HOSTKEY_PORT",
                      "SSH 握手失败: 与服务器没有共同的主机密钥类型。服务器提供: ssh-ed25519-cert-v01@openssh.com；"},
        HandshakeCase{"Cipher", "ONLY_CIPHER_PORT", "SSH 握手失败: 与服务器没有共同的加密算法。服务器提供: 3des-cbc；"},
        HandshakeCase{"Mac", "ONLY_MAC_PORT",
                      "SSH 握手失败: 与服务器没有共同的消息认证算法（MAC）。服务器提供: umac-64@openssh.com；"}),
    [](const auto& info) { return std::string(info.param.name); });

// A key-exchange offer as a server sends it, in one unencrypted packet.
std::string kex_init_packet() {
  // Byte 0x14 is the SSH key-exchange-init message number, followed by a 16-byte cookie. Any fixed
  // cookie works because the client only has to parse the offer.
  std::string payload(1, '\x14');
  payload += std::string(16, '\x01');
  // Each name-list is written as a 4-byte big-endian length followed by its bytes.
  const auto put_list = [&](const std::string& list) {
    const uint32_t n = static_cast<uint32_t>(list.size());
    for (int shift = 24; shift >= 0; shift -= 8) payload += static_cast<char>((n >> shift) & 0xff);
    payload += list;
  };
  // Ten lists follow in protocol order: key exchange, host key, cipher each way, MAC each way,
  // compression each way, and two empty language lists.
  for (const char* list : {"curve25519-sha256", "ssh-ed25519", "aes128-ctr", "aes128-ctr", "hmac-sha2-256",
                           "hmac-sha2-256", "none", "none", "", ""})
    put_list(list);
  payload += std::string(5, '\0');  // first_kex_packet_follows, reserved
  // The payload here is 144 bytes, so (144+5)%8 = 5 and the padding is 8-5+8 = 11. That makes
  // 4+1+144+11 = 160, a multiple of 8, with at least the required 4 bytes of padding. The length
  // field is then 144+11+1 = 156.
  const size_t padding = 8 - (payload.size() + 5) % 8 + 8;
  const uint32_t length = static_cast<uint32_t>(payload.size() + padding + 1);
  std::string packet;
  for (int shift = 24; shift >= 0; shift -= 8) packet += static_cast<char>((length >> shift) & 0xff);
  packet += static_cast<char>(padding);
  return packet + payload + std::string(padding, '\0');
}

// A server that closes the connection during the handshake says so, and where.
TEST(HandshakeClosed, TheErrorSaysTheServerClosedIt) {
  struct Case {
    std::string sent;  // what the server sends before it closes
    std::string expected;
  };
  // Each case has the server close at a later stage: before its version, after its version, and
  // after its key-exchange offer. The error must say which.
  const Case cases[] = {
      {"", "SSH 握手失败: 服务器未发送版本信息就关闭了连接"},
      {"SSH-2.0-Closing_1.0\r\n", "SSH 握手失败: 服务器发送版本信息（SSH-2.0-Closing_1.0）后关闭了连接"},
      {"SSH-2.0-Closing_1.0\r\n" + kex_init_packet(),
       "SSH 握手失败: 服务器在密钥交换中关闭了连接（SSH-2.0-Closing_1.0）"},
  };
  for (const auto& c : cases) {
    // For every connection the handler sends its part, reads whatever the client sends for up to
    // 300 ms, and then shuts the socket down both ways.
    TcpService closing([&](int fd) {
      send_all(fd, c.sent);
      recv_some(fd, 4096, 300ms);  // the client's version line and offer
      ::shutdown(fd, SHUT_RDWR);
    });
    TestBackend b;
    auto config = TestServers::get().config("h", "sshd", "password");
    config["port"] = closing.port;
    EXPECT_EQ(answer_text(b.call("connect", {{"config", config}})), c.expected);
  }
}

TEST(ConnectTimeLimit, SilentServerFailsInTimeWhileOtherCommandsAreAnswered) {
  TestBackend b;
  // A 1500 ms limit, which sets the bounds checked below: at least 1400 ms with slack for timing,
  // and well under 5 s.
  write_settings(b, {{"connectTimeout", 1500}});
  SilentServer silent;
  auto config = TestServers::get().config("s", "sshd", "password");
  config["port"] = silent.port;
  const auto start = std::chrono::steady_clock::now();
  // start returns a future, so the connect stays pending while the calls below are made on the
  // same backend.
  auto pending = b.start("connect", {{"config", config}});

  // Meanwhile other commands come back at once.
  for (int i = 0; i < 3; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    // "other" was never connected, so resize answers with the not-exists error. Answering within
    // 500 ms each time shows the pending connect does not block other commands.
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
  // The first connect records the host key as the first line of known_hosts in the data folder.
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
  // Reads the first two whitespace-separated fields of the other public key file: its type and its
  // base64 key.
  std::string type, key;
  other >> type >> key;
  // Replaces the whole file with that one line, so the same host and port now have a different key
  // on record.
  std::ofstream(b.data_folder() / "known_hosts") << entry << " " << type << " " << key << "\n";
  auto r = b.call("connect", {{"config", s.config("k", "sshd", "password")}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("主机密钥校验失败: ", 0), 0u) << r.error();
  // The refusal has to name the entry and carry a SHA256 fingerprint. After it, id "k" must not
  // exist.
  EXPECT_NE(r.error().find(entry), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("SHA256:"), std::string::npos) << r.error();
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "k"}, {"data", "x"}})), "连接不存在");
}

}  // namespace
}  // namespace tarvel::test
