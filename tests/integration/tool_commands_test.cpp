// What the toolbar's dialogs drive over real connections: one text sent to several terminals at
// once (batch_send), and the state list_tunnels reports for a forward whose listener or connection
// has gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/tcp_tools.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

void connect_to(TestBackend& b, const std::string& id, const std::string& server) {
  ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config(id, server, "KEY_ED25519")}})),
            "ok:\"" + id + "\"");
}

void type(TestBackend& b, const std::string& id, const std::string& text) {
  ASSERT_EQ(answer_text(b.call("send_input", {{"id", id}, {"data", text}})), "ok:null");
}

// --- batch_send ---------------------------------------------------------------------------------

class BatchSend : public ::testing::TestWithParam<std::string> {};

// Three open connections on both servers and two gone ones (a shell that exited on the server under
// test, and a connection closed from here), named in an order of their own.
TEST_P(BatchSend, EveryConnectionAnswersInTheOrderGivenAndTheOpenOnesRunIt) {
  TestBackend b;
  connect_to(b, "sshd-1", "sshd");
  connect_to(b, "dropbear-1", "dropbear");
  connect_to(b, "same-server", GetParam());
  connect_to(b, "exited", GetParam());
  connect_to(b, "closed", GetParam());
  type(b, "exited", "exit\r");
  ASSERT_TRUE(b.events.wait_for_type("exited", "close"));
  ASSERT_EQ(answer_text(b.call("disconnect", {{"id", "closed"}})), "ok:null");

  // The marker is computed remotely, so the echo of the typed line never matches it.
  auto r = b.call(
      "batch_send",
      {{"connIds", {"dropbear-1", "exited", "sshd-1", "closed", "same-server"}}, {"data", "echo batch-$((6*7))-$0\n"}});
  ASSERT_TRUE(r.ok()) << r.error();
  const json results = json::parse(r.value().dump());
  ASSERT_EQ(results.size(), 5u) << results;
  const std::vector<std::string> order = {"dropbear-1", "exited", "sshd-1", "closed", "same-server"};
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(results[i]["connId"], order[i]);
  for (size_t i : {0, 2, 4}) {
    EXPECT_EQ(results[i]["success"], true) << results[i];
    EXPECT_FALSE(results[i].contains("error")) << results[i];
  }
  EXPECT_EQ(results[1]["success"], false);
  EXPECT_EQ(results[1]["error"].get<std::string>().rfind("发送数据失败: [Session(", 0), 0u) << results[1];
  EXPECT_EQ(results[3]["success"], false);
  EXPECT_EQ(results[3]["error"], "连接不存在");
  for (const char* id : {"sshd-1", "dropbear-1", "same-server"})
    EXPECT_TRUE(b.events.wait_for_output(id, "batch-42-")) << id << ": " << b.events.output_of(id);
}

INSTANTIATE_TEST_SUITE_P(BothServers, BatchSend, ::testing::Values("sshd", "dropbear"));

// A connection whose shell stopped reading its input: the others are answered, and it is answered
// with its own error once its share of the deadline is spent; it never holds the call for good.
TEST(BatchSendStalled, AStalledShellFailsOnItsOwnWhileTheOthersTakeTheText) {
  TestBackend b;
  connect_to(b, "stalled", "dropbear");
  connect_to(b, "reader", "dropbear");
  type(b, "stalled", "stty raw -echo; echo RE''ADY; sleep 600\r");
  type(b, "reader", "stty raw -echo; echo RE''ADY; head -c 1048576 | wc -c\r");
  ASSERT_TRUE(b.events.wait_for_output("stalled", "READY"));
  ASSERT_TRUE(b.events.wait_for_output("reader", "READY"));

  const auto started = std::chrono::steady_clock::now();
  auto r = b.call("batch_send", {{"connIds", {"stalled", "reader"}}, {"data", std::string(1 << 20, 'x')}});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(r.ok()) << r.error();
  const json results = json::parse(r.value().dump());
  EXPECT_EQ(results[0]["success"], false) << results;
  EXPECT_EQ(results[0]["error"], "发送数据失败: [Session(-9)] Timed out waiting on socket") << results;
  EXPECT_EQ(results[1]["success"], true) << results;
  EXPECT_TRUE(b.events.wait_for_output("reader", "1048576")) << b.events.output_of("reader").substr(0, 300);
  EXPECT_LT(took, 30s);
  // The stalled connection is still usable for the rest of its life: closing it answers.
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "stalled"}})), "ok:null");
}

TEST(BatchSendArguments, TheBridgesOwnErrorsForMistypedArguments) {
  TestBackend b;
  EXPECT_EQ(answer_text(b.call("batch_send", {{"connIds", {"a", 1}}, {"data", "x"}})),
            "invalid args `connIds` for command `batch_send`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(answer_text(b.call("batch_send", {{"connIds", "a"}, {"data", "x"}})),
            "invalid args `connIds` for command `batch_send`: invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(answer_text(b.call("batch_send", {{"connIds", json::array()}, {"data", "x"}})), "ok:[]");
  EXPECT_EQ(
      answer_text(b.call("batch_send", {{"connIds", {"a", "a"}}, {"data", "x"}})),
      R"(ok:[{"connId":"a","success":false,"error":"连接不存在"},{"connId":"a","success":false,"error":"连接不存在"}])");
}

// --- the state of a forward -----------------------------------------------------------------------

// Shuts down, from outside, the listening socket of this process bound to `port`: as if the socket
// had failed under its accept loop.
bool break_listener(uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    int listening = 0;
    socklen_t len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    if (port_of(fd) != port) continue;
    return ::shutdown(fd, SHUT_RDWR) == 0;
  }
  return false;
}

class TunnelState : public ::testing::TestWithParam<std::string> {
 protected:
  std::map<std::string, std::string> states() {
    std::map<std::string, std::string> out;
    auto r = b.call("list_tunnels", {{"connId", "c"}});
    if (r.ok())
      for (const auto& t : r.value()) out[t["tunnel_type"]] = t["status"];
    return out;
  }
  bool wait_for_states(const std::map<std::string, std::string>& wanted) {
    for (int i = 0; i < 100; ++i) {
      if (states() == wanted) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  TestBackend b;
};

TEST_P(TunnelState, AStoppedListenerAndALostConnectionAreReported) {
  const bool remote = GetParam() == "sshd";  // remote forwards run against sshd, as in the forward tests
  connect_to(b, "c", GetParam());
  const uint16_t local_port = free_port();
  const uint16_t socks_port = free_port();
  ASSERT_TRUE(b.call("create_tunnel",
                     {{"connId", "c"},
                      {"tunnelType", "local"},
                      {"listenHost", "127.0.0.1"},
                      {"listenPort", local_port},
                      {"targetHost", "127.0.0.1"},
                      {"targetPort", 9}})
                  .ok());
  ASSERT_TRUE(
      b.call("create_socks_tunnel", {{"connId", "c"}, {"listenHost", "127.0.0.1"}, {"listenPort", socks_port}}).ok());
  std::map<std::string, std::string> wanted = {{"local", "running"}, {"dynamic", "running"}};
  if (remote) {
    ASSERT_TRUE(b.call("create_remote_tunnel",
                       {{"connId", "c"},
                        {"remoteHost", "127.0.0.1"},
                        {"remotePort", free_port()},
                        {"localHost", "127.0.0.1"},
                        {"localPort", 9}})
                    .ok());
    wanted["remote"] = "running";
  }
  EXPECT_EQ(states(), wanted);

  ASSERT_TRUE(break_listener(local_port));
  wanted["local"] = "listener-failed";
  EXPECT_TRUE(wait_for_states(wanted)) << json(states());

  // The server side of the connection dies (the test runs as root and may end it).
  type(b, "c", "echo server-pid=$PPID\r");
  const std::string pid = b.events.wait_for_capture("c", std::regex("server-pid=(\\d+)"));
  ASSERT_FALSE(pid.empty()) << b.events.output_of("c");
  ASSERT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
  for (auto& [type, state] : wanted) state = "connection-lost";
  EXPECT_TRUE(wait_for_states(wanted)) << json(states());
}

INSTANTIATE_TEST_SUITE_P(BothServers, TunnelState, ::testing::Values("sshd", "dropbear"));

}  // namespace
}  // namespace tarvel::test
