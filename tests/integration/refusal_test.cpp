// What servers refuse or never answer, and how the program says so: forwards an sshd with
// `AllowTcpForwarding no` and tinysshd refuse, a forward request tinysshd never answers, and the
// server's own reason for a channel it will not open.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

#include "support/tcp_tools.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The latest log lines of the whole process. Installed before main, while no other thread can log.
class RecentLog {
 public:
  static RecentLog& get() {
    static RecentLog log;
    return log;
  }
  bool contains(const std::string& text) const {
    for (const auto& line : sink_->last_formatted())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  RecentLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024)) {
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};
[[maybe_unused]] const RecentLog& installed_before_main = RecentLog::get();

json tunnel(TestBackend& b, const std::string& conn, const std::string& id) {
  auto r = b.call("list_tunnels", {{"connId", conn}});
  if (r.ok())
    for (const auto& t : r.value())
      if (t["id"] == id) return t;
  return json();
}

// Polls the forward's record until its status is `status` or 10 s pass.
json tunnel_when(TestBackend& b, const std::string& conn, const std::string& id, const std::string& status) {
  json t;
  for (int i = 0; i < 100; ++i) {
    t = tunnel(b, conn, id);
    if (t.value("status", "") == status) break;
    std::this_thread::sleep_for(100ms);
  }
  return t;
}

struct RefusingServer {
  std::string server;
  std::string reason;  // what the record's reason starts with
};

class RefusedForward : public ::testing::TestWithParam<RefusingServer> {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        answer_text(b.call("connect", {{"config", TestServers::get().config("c", GetParam().server, "KEY_ED25519")}})),
        "ok:\"c\"");
  }
  TestBackend b;
};

TEST_P(RefusedForward, LocalAndSocksForwardsShowTheRefusalAndLogIt) {
  TcpService echo(TcpService::echo);
  const uint16_t listen = free_port();
  auto local = b.call("create_tunnel",
                      {{"connId", "c"},
                       {"tunnelType", "local"},
                       {"listenHost", "127.0.0.1"},
                       {"listenPort", listen},
                       {"targetHost", "127.0.0.1"},
                       {"targetPort", echo.port}});
  ASSERT_TRUE(local.ok()) << answer_text(local);
  const std::string id = local.value().get<std::string>();
  EXPECT_EQ(tunnel(b, "c", id)["status"], "running");

  UniqueFd client = connect_local(listen);
  ASSERT_TRUE(client.valid());
  EXPECT_TRUE(closed_by_peer(client.get()));
  json t = tunnel_when(b, "c", id, "server-refused");
  EXPECT_EQ(t["status"], "server-refused") << t;
  EXPECT_EQ(t.value("reason", "").rfind(GetParam().reason, 0), 0u) << t;
  EXPECT_TRUE(RecentLog::get().contains("the server did not open a channel to 127.0.0.1:" + std::to_string(echo.port)));

  // A SOCKS client is told the connection is not allowed (reply 2), and the forward shows it too.
  const uint16_t socks_port = free_port();
  auto socks =
      b.call("create_socks_tunnel", {{"connId", "c"}, {"listenHost", "127.0.0.1"}, {"listenPort", socks_port}});
  ASSERT_TRUE(socks.ok()) << answer_text(socks);
  UniqueFd s = connect_local(socks_port);
  send_all(s.get(), std::string("\x05\x01\x00", 3));
  EXPECT_EQ(recv_some(s.get(), 2), std::string("\x05\x00", 2));
  std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
  request += static_cast<char>(echo.port >> 8);
  request += static_cast<char>(echo.port & 0xff);
  send_all(s.get(), request);
  const std::string reply = recv_some(s.get(), 10);
  ASSERT_GE(reply.size(), 2u);
  EXPECT_EQ(reply[1], '\x02');
  EXPECT_EQ(tunnel_when(b, "c", socks.value().get<std::string>(), "server-refused")["status"], "server-refused");

  // The terminal is unaffected.
  ASSERT_EQ(answer_text(b.call("send_input", {{"id", "c"}, {"data", "echo still-$((6*7))\r"}})), "ok:null");
  EXPECT_TRUE(b.events.wait_for_output("c", "still-42")) << b.events.output_of("c");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RefusedForward,
    ::testing::Values(RefusingServer{"sshd-nofwd", "Channel open failure (administratively prohibited)"},
                      RefusingServer{"tinyssh", "Channel open failure (administratively prohibited)"}),
    [](const auto& info) { return info.param.server == "tinyssh" ? std::string("tinyssh") : "sshd_nofwd"; });

// tinysshd ignores tcpip-forward requests and allows one session channel per connection.
TEST(ServerLimits, AnUnansweredForwardRequestEndsInTimeAndTheConnectionGoesOn) {
  TestBackend b;
  ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("c", "tinyssh", "KEY_ED25519")}})),
            "ok:\"c\"");
  const json remote{{"connId", "c"},
                    {"remoteHost", "127.0.0.1"},
                    {"remotePort", free_port()},
                    {"localHost", "127.0.0.1"},
                    {"localPort", free_port()}};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(b.call("create_remote_tunnel", remote)),
            "远程端口转发失败: [Session(-9)] 服务器 20 秒内未回应远程转发请求");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // Another forward request could be answered by the first one's late reply: the error says to
  // reconnect, at once.
  EXPECT_NE(answer_text(b.call("create_remote_tunnel", remote)).find("请重新连接"), std::string::npos);

  // Channels still open (or are refused by the server in its own words), and the terminal works.
  auto sftp = b.call("sftp_list", {{"connId", "c"}, {"path", "/"}});
  ASSERT_FALSE(sftp.ok());
  EXPECT_EQ(sftp.error(),
            "打开 SFTP 失败: [Session(-21)] Channel open failure (administratively prohibited): "
            "only one 'session' channel allowed");
  ASSERT_EQ(answer_text(b.call("send_input", {{"id", "c"}, {"data", "echo alive-$((6*7))\r"}})), "ok:null");
  EXPECT_TRUE(b.events.wait_for_output("c", "alive-42")) << b.events.output_of("c");
}

}  // namespace
}  // namespace tarvel::test
