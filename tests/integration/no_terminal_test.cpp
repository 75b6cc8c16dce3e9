// Connections without a terminal: SFTP-only logins (ProFTPD's mod_sftp, which offers nothing else), and
// servers that refuse the terminal (an sshd with `PermitTTY no`), whose login is kept for SFTP and
// forwards instead of being thrown away.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/server_processes.h"
#include "support/tcp_tools.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count_in_file(const std::string& path, const std::string& needle) {
  const std::string text = read_all(path);
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

struct Login {
  std::string server;
  std::string auth;  // "password" or the key's name in the environment
  bool sftp_only;    // asked for no terminal
  bool refuses;      // the server refuses a terminal when asked for one
};

std::string PrintTo(const Login& l) { return l.server + "_" + l.auth + (l.sftp_only ? "_sftpOnly" : "_terminal"); }

// A folder in the test user's home (the server side) and one on this machine (the client side).
class NoTerminal : public ::testing::TestWithParam<Login> {
 protected:
  void SetUp() override {
    const auto& s = TestServers::get();
    const passwd* pw = ::getpwnam(s.at("USER").c_str());
    ASSERT_NE(pw, nullptr);
    remote = fs::path(pw->pw_dir) / ("noterm-" + std::to_string(::getpid()));
    fs::remove_all(remote);
    fs::create_directories(remote);
    EXPECT_EQ(::chown(remote.c_str(), pw->pw_uid, pw->pw_gid), 0);
    std::string tmpl = (fs::temp_directory_path() / "tarvel-local-XXXXXX").string();
    local = mkdtemp(tmpl.data());
  }
  void TearDown() override {
    fs::remove_all(remote);
    fs::remove_all(local);
  }
  json config(const std::string& id) const {
    json c = TestServers::get().config(id, GetParam().server, GetParam().auth);
    if (GetParam().sftp_only) c["sftpOnly"] = true;
    return c;
  }
  // A file there and back through the connection's SFTP: listed, downloaded and uploaded whole.
  void round_trip(const std::string& id) {
    const std::string data = "through " + GetParam().server + "\n" + std::string(300000, 'x');
    std::ofstream(local / "up.txt", std::ios::binary) << data;
    const std::string there = (remote / "up.txt").string();
    ASSERT_EQ(answer_text(b.call("sftp_upload",
                                 {{"connId", id}, {"localPath", (local / "up.txt").string()}, {"remotePath", there}})),
              "ok:null");
    auto listed = b.call("sftp_list_entries", {{"connId", id}, {"path", remote.string()}});
    ASSERT_TRUE(listed.ok()) << answer_text(listed);
    ASSERT_EQ(listed.value().size(), 1u) << listed.value().dump();
    EXPECT_EQ(listed.value()[0]["name"], "up.txt");
    EXPECT_EQ(listed.value()[0]["size"], data.size());
    ASSERT_EQ(
        answer_text(b.call("sftp_download",
                           {{"connId", id}, {"remotePath", there}, {"localPath", (local / "down.txt").string()}})),
        "ok:null");
    EXPECT_EQ(read_all(local / "down.txt"), data);
  }

  TestBackend b;
  fs::path remote, local;
};

TEST_P(NoTerminal, LoginServesSftpAndSaysThereIsNoTerminal) {
  auto r = b.call("connect", {{"config", config("n")}});
  ASSERT_TRUE(r.ok()) << answer_text(r);
  if (GetParam().sftp_only) {
    // Nothing was refused: the answer is the id, as for a terminal.
    EXPECT_EQ(answer_text(r), "ok:\"n\"");
  } else {
    // The terminal was asked for and refused: the connection is kept, and the answer says why.
    ASSERT_TRUE(r.value().is_object()) << answer_text(r);
    EXPECT_EQ(r.value()["id"], "n");
    const std::string why = r.value()["terminalRefused"].get<std::string>();
    EXPECT_EQ(why.rfind("服务器拒绝了终端: ", 0), 0u) << why;
    EXPECT_NE(why.find("request-pty"), std::string::npos) << why;
  }
  round_trip("n");
  // The page's terminal calls get a plain error, never a crash.
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "n"}, {"data", "ls\n"}})), "此连接没有终端");
  EXPECT_EQ(answer_text(b.call("resize", {{"id", "n"}, {"cols", 100}, {"rows", 30}})), "此连接没有终端");
  EXPECT_EQ(answer_text(b.call("ack_output", {{"id", "n"}, {"chars", 10}})), "此连接没有终端");
  auto batch = b.call("batch_send", {{"connIds", {"n"}}, {"data", "ls\n"}});
  ASSERT_TRUE(batch.ok());
  EXPECT_EQ(batch.value()[0]["error"], "此连接没有终端");
  // No shell output and no end of the connection was reported.
  EXPECT_TRUE(b.events.messages_of("n").empty()) << json(b.events.messages_of("n")).dump();

  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "n"}})), "ok:null");
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "n"}, {"data", "x"}})), "连接不存在");
  EXPECT_FALSE(b.call("sftp_list", {{"connId", "n"}, {"path", remote.string()}}).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NoTerminal,
    ::testing::Values(Login{"proftpd", "password", true, true}, Login{"proftpd", "KEY_ED25519", true, true},
                      Login{"proftpd", "KEY_RSA", false, true}, Login{"sshd-notty", "password", false, true},
                      Login{"sshd-notty", "KEY_ED25519", true, true}, Login{"sshd", "KEY_ED25519", true, false}),
    [](const auto& info) {
      std::string name = PrintTo(info.param);
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Forwards work on a connection whose terminal was refused, as on any other.
TEST(TerminalRefused, ForwardsWorkOnTheSameConnection) {
  TestBackend b;
  auto r = b.call("connect", {{"config", TestServers::get().config("f", "sshd-notty", "KEY_ED25519")}});
  ASSERT_TRUE(r.ok() && r.value().is_object()) << answer_text(r);
  TcpService echo(TcpService::echo);
  const uint16_t listen = free_port();
  ASSERT_TRUE(b.call("create_tunnel",
                     {{"connId", "f"},
                      {"tunnelType", "local"},
                      {"listenHost", "127.0.0.1"},
                      {"listenPort", listen},
                      {"targetHost", "127.0.0.1"},
                      {"targetPort", echo.port}})
                  .ok());
  UniqueFd client = connect_local(listen);
  ASSERT_TRUE(client.valid());
  const std::string hello = "hello through a refused terminal\n";
  ASSERT_TRUE(send_all(client.get(), hello));
  EXPECT_EQ(recv_some(client.get(), hello.size()), hello);
}

// Keep-alives go out on a connection without a terminal too, and it stays usable.
TEST(NoTerminalKeepAlive, IdleSftpOnlyConnectionSendsKeepAlivesAtTheInterval) {
  const auto& s = TestServers::get();
  const std::string kKeepAlive = "rtype keepalive@libssh2.org";
  TestBackend b;
  std::ofstream(b.data_folder() / "settings.json") << R"({"keepaliveInterval": 2000})";
  json c = s.config("k", "sshd-kbd", "KEY_ED25519");
  c["sftpOnly"] = true;
  ASSERT_EQ(answer_text(b.call("connect", {{"config", c}})), "ok:\"k\"");
  const size_t before = count_in_file(s.at("KBD_LOG"), kKeepAlive);
  std::this_thread::sleep_for(7000ms);
  const size_t sent = count_in_file(s.at("KBD_LOG"), kKeepAlive) - before;
  EXPECT_GE(sent, 3u);
  EXPECT_LE(sent, 4u);
  EXPECT_TRUE(b.call("sftp_list", {{"connId", "k"}, {"path", "/"}}).ok());
}

// A server that drops clients leaving its own keep-alives unanswered (this one after three, a second
// apart; a client that does not answer is gone well within 15 s) keeps an idle connection without a terminal: what it
// sends is taken in and answered although no channel is read, also with the program's own keep-alives off.
TEST(NoTerminalKeepAlive, IdleConnectionAnswersTheServersKeepAlives) {
  TestBackend b;
  auto r = b.call("connect", {{"config", TestServers::get().config("i", "sshd-notty", "KEY_ED25519")}});
  ASSERT_TRUE(r.ok() && r.value().is_object()) << answer_text(r);
  std::this_thread::sleep_for(15s);
  EXPECT_TRUE(b.events.messages_of("i").empty()) << json(b.events.messages_of("i")).dump();
  EXPECT_TRUE(b.call("sftp_list", {{"connId", "i"}, {"path", "/"}}).ok());
}

// The server going away is noticed without a shell reading: the page hears of it as of a shell's loss.
TEST(NoTerminalLoss, ServerEndingTheConnectionIsReported) {
  const auto& s = TestServers::get();
  TestBackend b;
  json c = s.config("l", "sshd-notty", "KEY_ED25519");
  c["sftpOnly"] = true;
  ASSERT_EQ(answer_text(b.call("connect", {{"config", c}})), "ok:\"l\"");
  ASSERT_TRUE(b.call("sftp_list", {{"connId", "l"}, {"path", "/"}}).ok());
  // This connection's server processes only: other tests may hold sessions of the same user meanwhile.
  ASSERT_TRUE(signal_processes(server_processes_of_own_connections(s.port("sshd-notty")), SIGKILL));
  EXPECT_TRUE(b.events.wait_for_type("l", "error", 20s));
  auto after = b.call("sftp_list", {{"connId", "l"}, {"path", "/"}});
  EXPECT_FALSE(after.ok());
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "l"}})), "ok:null");
}

}  // namespace
}  // namespace tarvel::test
