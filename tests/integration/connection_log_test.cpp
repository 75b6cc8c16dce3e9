// What the log records of a connection's life against the real servers: the connect (account,
// server, login kind), its loss with the cause when the TCP connection is torn down under it or the
// server's process for it is killed, the disconnect, a forward's and a transfer's end; never a secret.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "support/tcp_tools.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The process's log, written to a string while the test runs.
class CapturedLog {
 public:
  CapturedLog() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_, /*force_flush=*/true);
    sink->set_pattern("[%l] %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    spdlog::set_level(spdlog::level::info);
  }
  ~CapturedLog() { spdlog::set_default_logger(previous_); }
  std::string text() {
    spdlog::default_logger()->flush();
    return text_.str();
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream text_;
};

struct Loss {
  const char* server;
  const char* how;  // "cut": the client's TCP connection torn down (ss -K); "kill": the server's process for it
};

class ConnectionLog : public ::testing::TestWithParam<Loss> {};

TEST_P(ConnectionLog, RecordsConnectLossAndDisconnectWithoutSecrets) {
  const auto& s = TestServers::get();
  const std::string server = GetParam().server;
  const std::string how = GetParam().how;
  CapturedLog log;
  TestBackend b;
  ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("c", server, "password")}})), "ok:\"c\"");
  const std::string login = s.at("USER") + "@127.0.0.1:" + std::to_string(s.port(server)) + " (password)";
  EXPECT_NE(log.text().find("[info] connection c: connecting to " + login), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[info] connection c: connected to " + login), std::string::npos) << log.text();

  // The server's process for the connection: sshd's runs as the user; Dropbear's are the children of
  // its listener (killing the user's shell alone would be the shell's end, not a loss).
  const std::string cut = how == "cut"
      ? "ss -K dst 127.0.0.1 dport = :" + std::to_string(s.port(server)) + " >/dev/null"
      : server == "dropbear" ? "pkill -KILL -P $(cat " + s.at("DROPBEAR_PIDFILE") + ")"
                             : "pkill -KILL -u " + s.at("USER");
  ASSERT_EQ(std::system(cut.c_str()), 0) << cut;
  ASSERT_TRUE(b.events.wait_for_type("c", "error", 30s)) << "no loss reported";
  std::string cause;
  for (const auto& m : b.events.messages_of("c"))
    if (m.value("type", "") == "error") cause = m.value("error", "");
  EXPECT_EQ(cause.rfind("[Session(", 0), 0u) << cause;
  EXPECT_NE(log.text().find("[info] connection c: lost: " + cause), std::string::npos) << log.text();

  ASSERT_EQ(answer_text(b.call("disconnect", {{"id", "c"}})), "ok:null");
  EXPECT_NE(log.text().find("[info] connection c: disconnected"), std::string::npos) << log.text();
  // A second disconnect of the gone id is nothing to record.
  ASSERT_EQ(answer_text(b.call("disconnect", {{"id", "c"}})), "ok:null");
  const std::string text = log.text();
  EXPECT_EQ(text.find("disconnected"), text.rfind("disconnected")) << text;
  EXPECT_EQ(text.find(s.at("PASSWORD")), std::string::npos) << "a password in the log";
}

INSTANTIATE_TEST_SUITE_P(Servers, ConnectionLog,
                         ::testing::Values(Loss{"sshd", "cut"}, Loss{"dropbear", "cut"}, Loss{"asyncssh", "cut"},
                                           Loss{"sshd", "kill"}, Loss{"dropbear", "kill"}),
                         [](const auto& info) { return std::string(info.param.server) + "_" + info.param.how; });

TEST(ConnectionLogOfWork, RecordsTheEndOfAForwardAndOfATransfer) {
  const auto& s = TestServers::get();
  CapturedLog log;
  TestBackend b;
  auto config = s.config("w", "sshd", "KEY_ED25519");
  ASSERT_EQ(answer_text(b.call("connect", {{"config", config}})), "ok:\"w\"");
  EXPECT_NE(log.text().find("[info] connection w: connected to " + s.at("USER") +
                            "@127.0.0.1:" + std::to_string(s.port("sshd")) + " (key)"),
            std::string::npos)
      << log.text();

  const uint16_t listen = free_port();
  auto tunnel = b.call("create_tunnel",
                       {{"connId", "w"},
                        {"tunnelType", "local"},
                        {"listenHost", "127.0.0.1"},
                        {"listenPort", listen},
                        {"targetHost", "127.0.0.1"},
                        {"targetPort", 9}});
  ASSERT_TRUE(tunnel.ok()) << answer_text(tunnel);
  ASSERT_EQ(answer_text(b.call("close_tunnel", {{"tunnelId", tunnel.value()}})), "ok:null");
  const std::string forward = "forward local 127.0.0.1:" + std::to_string(listen) + " -> 127.0.0.1:9 on connection w";
  EXPECT_NE(log.text().find("[info] " + forward + ": opened"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[info] " + forward + ": closed, running until then"), std::string::npos) << log.text();
  // One whose port is taken: the user's error, in the log too.
  auto taken = b.call("create_tunnel",
                      {{"connId", "w"},
                       {"tunnelType", "local"},
                       {"listenHost", "127.0.0.1"},
                       {"listenPort", s.port("sshd")},
                       {"targetHost", "127.0.0.1"},
                       {"targetPort", 9}});
  ASSERT_FALSE(taken.ok());
  EXPECT_NE(log.text().find("[info] forward local 127.0.0.1:" + std::to_string(s.port("sshd")) +
                            " -> 127.0.0.1:9 on connection w: not opened: " + taken.error()),
            std::string::npos)
      << log.text();

  const fs::path local = fs::temp_directory_path() / ("tarvel-log-" + std::to_string(::getpid()));
  const std::string remote = "/home/" + s.at("USER") + "/.profile";
  ASSERT_EQ(
      answer_text(b.call("sftp_download", {{"connId", "w"}, {"remotePath", remote}, {"localPath", local.string()}})),
      "ok:null");
  auto missing =
      b.call("sftp_download", {{"connId", "w"}, {"remotePath", remote + ".none"}, {"localPath", local.string()}});
  ASSERT_FALSE(missing.ok());
  fs::remove(local);
  EXPECT_NE(log.text().find("[info] download " + remote + " -> " + local.string() + " on connection w: done"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("[info] download " + remote + ".none -> " + local.string() +
                            " on connection w: failed: " + missing.error()),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace tarvel::test
