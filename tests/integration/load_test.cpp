// One connection under load, as a user with several tabs, forwards and transfers on one server has it:
// many forward clients at once, listings beside new forward clients, a peer that stops reading, large
// pastes. Against the private sshd and Dropbear.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ssh/channel_relay.h"
#include "support/process_levels.h"
#include "support/tcp_tools.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kClients = 40;
constexpr int kRounds = 3;

// Services on 127.0.0.1 that each send their own marker and close: a client that reaches the wrong
// one sees it. One thread for all of them; nothing is kept per client.
class MarkerServices {
 public:
  explicit MarkerServices(int count) {
    for (int i = 0; i < count; ++i) {
      listeners_.push_back(listen_local());
      ports.push_back(port_of(listeners_.back().get()));
    }
    stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    thread_ = std::thread([this] { serve(); });
  }
  ~MarkerServices() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
  // What the service on `port` sends: its port, then filler long enough to span several packets.
  static std::string marker(uint16_t port) {
    const std::string head = "service-" + std::to_string(port) + "\n";
    std::string out;
    while (out.size() < 48 * 1024) out += head;
    return out;
  }
  std::vector<uint16_t> ports;

 private:
  void serve() {
    std::vector<pollfd> fds;
    for (auto& l : listeners_) fds.push_back({l.get(), POLLIN, 0});
    fds.push_back({stop_.get(), POLLIN, 0});
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds.back().revents) return;
      for (size_t i = 0; i + 1 < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        UniqueFd client(::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) continue;
        // Blocking send: the forward reads it; a client that never does is the test's failure.
        timeval limit{10, 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        send_all(client.get(), marker(ports[i]));
      }
    }
  }
  std::vector<UniqueFd> listeners_;
  UniqueFd stop_;
  std::thread thread_;
};

bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Everything a client received until the far end closed.
std::string read_to_end(int fd) { return recv_some(fd, 1 << 20, 20s); }

std::string socks_connect_request(uint16_t port) {
  return std::string("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11) + static_cast<char>(port >> 8) +
      static_cast<char>(port & 0xff);
}

// Runs `clients` at once (each started as soon as all exist); the number of them that failed.
int run_at_once(int count, const std::function<bool(int)>& client) {
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<bool>> results;
  for (int i = 0; i < count; ++i)
    results.push_back(std::async(std::launch::async, [&, i] {
      start.wait();
      return client(i);
    }));
  go.set_value();
  int failed = 0;
  for (auto& r : results) failed += r.get() ? 0 : 1;
  return failed;
}

// Processes that keep every core busy while they live, as a build or a video call does on a user's
// machine; each also stops by itself after ten minutes.
class BusyCores {
 public:
  explicit BusyCores(int count) {
    const char* argv[] = {"timeout", "600", "sh", "-c", "while :; do :; done", nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = -1;
      if (::posix_spawnp(&pid, "timeout", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
        pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) ::kill(pid, SIGTERM);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;
  size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

class Load : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("c", server(), "KEY_ED25519")}})),
              "ok:\"c\"");
  }
  std::string server() const { return GetParam(); }

  uint16_t local_forward(uint16_t target) {
    const uint16_t listen = free_port();
    auto r = b.call("create_tunnel",
                    {{"connId", "c"},
                     {"tunnelType", "local"},
                     {"listenHost", "127.0.0.1"},
                     {"listenPort", listen},
                     {"targetHost", "127.0.0.1"},
                     {"targetPort", target}});
    EXPECT_TRUE(r.ok()) << answer_text(r);
    return listen;
  }
  uint16_t socks_forward() {
    const uint16_t listen = free_port();
    auto r = b.call("create_socks_tunnel", {{"connId", "c"}, {"listenHost", "127.0.0.1"}, {"listenPort", listen}});
    EXPECT_TRUE(r.ok()) << answer_text(r);
    return listen;
  }
  // The terminal still answers: the connection survived.
  void expect_terminal_answers(const std::string& tag) {
    EXPECT_EQ(answer_text(b.call("send_input", {{"id", "c"}, {"data", "echo " + tag + "-$((6*7))\r"}})), "ok:null");
    EXPECT_TRUE(b.events.wait_for_output("c", tag + "-42")) << b.events.output_of("c");
  }

  TestBackend b;
};

// Each client reaches its own forward's target or its own SOCKS destination, never another's; and
// once the clients are gone, the relays, descriptors and threads they used are gone too.
TEST_P(Load, SimultaneousClientsEachReachTheirOwnTarget) {
  MarkerServices services(kClients);
  const uint16_t forward_a = local_forward(services.ports[0]);
  const uint16_t forward_b = local_forward(services.ports[1]);
  const uint16_t socks = socks_forward();

  struct Case {
    const char* name;
    std::function<bool(int)> client;
  };
  const Case cases[] = {
      {"two local forwards",
       [&](int i) {
         const bool a = i % 2 == 0;
         UniqueFd c = connect_local(a ? forward_a : forward_b);
         return read_to_end(c.get()) == MarkerServices::marker(services.ports[a ? 0 : 1]);
       }},
      {"one SOCKS5 port",
       [&](int i) {
         UniqueFd c = connect_local(socks);
         send_all(c.get(), socks_connect_request(services.ports[i]));
         if (recv_some(c.get(), 12) != std::string("\x05\x00\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12))
           return false;
         return read_to_end(c.get()) == MarkerServices::marker(services.ports[i]);
       }},
  };
  // A first round of each case is the baseline: threads that live on (the command workers) have
  // made their own descriptors by then.
  for (const auto& c : cases) EXPECT_EQ(run_at_once(kClients, c.client), 0) << c.name << ", first round";
  expect_terminal_answers("before-load");
  ASSERT_TRUE(ProcessLevels::return_to(ProcessLevels::now(), 15s, [] { return running_channel_relays() == 0; }));
  const ProcessLevels before = ProcessLevels::now();
  for (const auto& c : cases)
    for (int round = 0; round < kRounds; ++round)
      EXPECT_EQ(run_at_once(kClients, c.client), 0) << c.name << ", round " << round;

  expect_terminal_answers("after-load");
  EXPECT_TRUE(ProcessLevels::return_to(before, 15s, [] { return running_channel_relays() == 0; }))
      << "before: " << before.text() << ", now: " << ProcessLevels::now().text()
      << ", new descriptors: " << ProcessLevels::now().added_since(before) << ", relays: " << running_channel_relays();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// Under a sanitizer the process's memory holds shadow and quarantined blocks too: no measure of what
// the relays hold.
constexpr bool kResidentMeasuresRelays = !kSanitized;

// What this process has in memory now (VmRSS).
size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

// Clients that connect and never read while the far end sends all it can: what the relays hold stays
// within the session's budget (plus each relay's floor), however many they are, and so does the
// process's memory; a client that reads beside them on the same forward gets its bytes at once.
TEST_P(Load, ClientsThatDoNotReadHoldNoMoreThanTheBudget) {
  constexpr int kSilent = 64;
  constexpr size_t kEach = 4 << 20;  // 256 MiB offered to the silent ones, 16 times the budget
  std::string payload(kEach, '\0');
  for (size_t i = 0; i < kEach; ++i) payload[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  TcpService flood([&](int fd) {
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    send_all(fd, payload);
    ::shutdown(fd, SHUT_WR);
  });
  const uint16_t forward = local_forward(flood.port);
  const size_t resident_before = resident_bytes();
  std::atomic<size_t> held_peak{0}, resident_peak{0};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      held_peak = std::max(held_peak.load(), channel_relays_held_bytes());
      resident_peak = std::max(resident_peak.load(), resident_bytes());
      std::this_thread::sleep_for(10ms);
    }
  });
  std::vector<UniqueFd> silent;
  for (int i = 0; i < kSilent; ++i) {
    silent.push_back(connect_local(forward, 4096));
    ASSERT_TRUE(silent.back().valid());
  }
  std::this_thread::sleep_for(3s);  // the servers send what they are let
  // The process's growth while only the silent clients are carried (the reader's own copy comes next).
  const size_t grown = std::max(resident_peak.load(), resident_before) - resident_before;

  const auto asked = std::chrono::steady_clock::now();
  UniqueFd reader = connect_local(forward);
  const std::string first = recv_some(reader.get(), 1, 60s);
  const auto first_after = std::chrono::steady_clock::now() - asked;
  const std::string rest = recv_some(reader.get(), kEach - 1, 120s);
  const auto all_after = std::chrono::steady_clock::now() - asked;
  sampling = false;
  sampler.join();

  const size_t bound = kRelayBudget + (kSilent + 1) * kRelayFloor;
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf(
      "[ info ] %s: relays held at most %zu KiB (bound %zu KiB), memory grew by %zu KiB; the reader's "
      "first byte after %lld ms, its 4 MiB after %lld ms\n",
      server().c_str(), held_peak.load() / 1024, bound / 1024, grown / 1024, static_cast<long long>(ms(first_after)),
      static_cast<long long>(ms(all_after)));
  // A reader starved by the silent clients would get nothing at all; how fast it gets its bytes is a
  // benchmark's question, so the bound here only has to hold on a loaded machine under a sanitizer.
  EXPECT_TRUE(first + rest == payload) << "the reader got " << first.size() + rest.size() << " bytes";
  EXPECT_LT(first_after, 60s);
  EXPECT_LE(held_peak.load(), bound);
  // The silent clients did press on the budget: without it, each would have held its 4 MiB.
  EXPECT_GE(held_peak.load(), kRelayBudget / 2);
  if (kResidentMeasuresRelays) {
    EXPECT_LE(grown, bound + (32u << 20));
  }
  expect_terminal_answers("budget");
}

// SFTP listings while new forward clients open channels on the same connection: every listing and
// every client succeeds, and the server keeps the connection. Each listing's SFTP service exits as
// the next starts, which is when Dropbear used to close the next one's channel unasked.
TEST_P(Load, ListingsBesideNewForwardClients) {
  MarkerServices services(1);
  const uint16_t forward = local_forward(services.ports[0]);
  const std::string expected = MarkerServices::marker(services.ports[0]);
  for (int round = 0; round < 6; ++round) {
    std::atomic<int> listings_failed{0};
    std::string first_failure;
    std::mutex failure_lock;
    const int failed = run_at_once(2 * kClients, [&](int i) {
      if (i % 2 == 0) {
        UniqueFd c = connect_local(forward);
        return read_to_end(c.get()) == expected;
      }
      auto r = b.call("sftp_list", {{"connId", "c"}, {"path", "/"}});
      if (!r.ok()) {
        ++listings_failed;
        std::lock_guard lock(failure_lock);
        first_failure = r.error();
      }
      return r.ok();
    });
    EXPECT_EQ(failed, 0) << "round " << round << ": " << listings_failed
                         << " listings failed, first: " << first_failure;
  }
  expect_terminal_answers("survived");
}

// The remote program stops reading while a large paste is written; a disconnect then ends the write,
// the connection and its TCP connection at once, and the id can be used again.
TEST_P(Load, StalledWriteEndsWithDisconnect) {
  const uint16_t port = TestServers::get().port(server());
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "c"}, {"data", "stty raw -echo; echo STA''LLED; sleep 300\r"}})),
            "ok:null");
  ASSERT_TRUE(b.events.wait_for_output("c", "STALLED"));
  auto write = b.start("send_input", {{"id", "c"}, {"data", std::string(4 << 20, 'x')}});
  ASSERT_EQ(write.wait_for(1500ms), std::future_status::timeout) << "the write should wait for the reader";
  const size_t connections = tcp_connections_to(port);
  EXPECT_GE(connections, 1u);

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "c"}})), "ok:null");
  ASSERT_EQ(write.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(answer_text(write.get()).rfind("发送数据失败: ", 0), 0u);
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "c"}, {"data", "more"}})), "连接不存在");
  EXPECT_EQ(answer_text(b.call("resize", {{"id", "c"}, {"cols", 100}, {"rows", 30}})), "连接不存在");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_TRUE(wait_until(5s, [&] { return tcp_connections_to(port) == connections - 1; }))
      << "the TCP connection stays open";

  ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("c", server(), "KEY_ED25519")}})),
            "ok:\"c\"");
  expect_terminal_answers("again");
}

// One paste of 64 KiB to 4 MiB reaches a program that reads with echo off, every byte of it, ten
// times for each size (once under a sanitizer, which finds a fault the first time it is hit), and the
// connection stays.
TEST_P(Load, LargePastesArriveWhole) {
  constexpr int kRepeats = kSanitized ? 1 : 10;
  std::string text(4 << 20, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('!' + (i * 7919 + i / 97) % 94);
  int round = 0;
  for (size_t size : {size_t{64} << 10, size_t{256} << 10, size_t{1} << 20, size_t{4} << 20}) {
    for (int rep = 0; rep < kRepeats; ++rep, ++round) {
      const std::string tag = "R" + std::to_string(round);
      EXPECT_EQ(answer_text(b.call("send_input",
                                   {{"id", "c"},
                                    {"data",
                                     "stty raw -echo; echo " + tag + "''-go; head -c " + std::to_string(size) +
                                         " | wc -c | sed s/^/" + tag + "-count-/; stty sane\r"}})),
                "ok:null");
      ASSERT_TRUE(b.events.wait_for_output("c", tag + "-go")) << size;
      ASSERT_EQ(answer_text(b.call("send_input", {{"id", "c"}, {"data", text.substr(0, size)}})), "ok:null") << size;
      ASSERT_TRUE(b.events.wait_for_output("c", tag + "-count-" + std::to_string(size) + "\n", 60s))
          << size << ": " << b.events.output_of("c").substr(b.events.output_of("c").size() - 300);
    }
  }
}

// A paste into a program that reads the terminal in its usual line mode with echo off (as a password
// prompt or `wc` does), while every core is busy: every byte is counted and the connection stays.
// OpenSSH answers each write to such a terminal with an ignored message as long as the write, and a
// write takes all the input it holds: far more than 40000 bytes when the program reads late or the
// machine is slow.
// Also on an sshd with ChaCha20-Poly1305, whose packets libssh2 collects whole before decrypting.
class PasteLoad : public Load {};

TEST_P(PasteLoad, CookedPastesArriveWholeOnBusyCores) {
  BusyCores busy(4);
  ASSERT_EQ(busy.size(), 4u);
  const std::string line = std::string(1023, 'z') + "\n";
  std::string text;
  while (text.size() < (size_t{4} << 20)) text += line;
  for (const char* reader : {"", "sleep 2; "}) {  // reading at once, or only once the paste waits at the server
    for (size_t size : {size_t{64} << 10, size_t{256} << 10, size_t{1} << 20, size_t{4} << 20}) {
      const std::string what = std::string(reader) + std::to_string(size) + " bytes";
      const size_t from = b.events.output_size("c");
      EXPECT_EQ(
          answer_text(b.call(
              "send_input",
              {{"id", "c"}, {"data", std::string("stty -echo; ") + reader + "wc -c; stty echo; echo CAT-$((6*7))\r"}})),
          "ok:null");
      ASSERT_EQ(answer_text(b.call("send_input", {{"id", "c"}, {"data", text.substr(0, size)}})), "ok:null") << what;
      EXPECT_EQ(answer_text(b.call("send_input", {{"id", "c"}, {"data", "\x04"}})), "ok:null") << what;
      const std::string counted = std::to_string(size) + "\r\nCAT-42\r\n";
      // The shell's messages other than output: its error or close, when the connection ended.
      auto ending = [&] {
        std::string seen;
        for (const auto& m : b.events.payloads("shell-message"))
          if (m.value("id", "") == "c" && m.value("type", "") != "data") seen += m.dump();
        return seen;
      };
      wait_until(120s,
                 [&] { return b.events.output_of("c").find(counted, from) != std::string::npos || !ending().empty(); });
      ASSERT_EQ(ending(), "") << what;
      const std::string out = b.events.output_of("c");
      ASSERT_NE(out.find(counted, from), std::string::npos)
          << what << ": " << out.substr(std::max(from, out.size() > 300 ? out.size() - 300 : 0));
    }
  }
  expect_terminal_answers("still-here");
}

// The headless driver, fed line by line: a write that stalls, then a disconnect; at the end of its
// input the driver exits at once.
TEST_P(Load, HeadlessDriverExitsAfterAStalledWriteIsDisconnected) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "tarvel-headless-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  const std::string cmd = "env -u SSH_TARVEL_LOG XDG_DATA_HOME='" + dir.string() + "' timeout 60 '" +
      TARVEL_HEADLESS_BINARY + "' > '" + (dir / "out").string() + "' 2>&1";
  FILE* in = ::popen(cmd.c_str(), "w");
  ASSERT_NE(in, nullptr);
  auto send = [&](const json& line) {
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), in);
    std::fflush(in);
  };
  auto answered = [&](int id) {
    return wait_until(20s, [&] {
      std::ifstream out(dir / "out");
      for (std::string line; std::getline(out, line);)
        if (line.find("{\"id\":" + std::to_string(id) + ",") == 0) return true;
      return false;
    });
  };
  send({{"id", 1}, {"cmd", "connect"}, {"args", {{"config", TestServers::get().config("h", server(), "password")}}}});
  ASSERT_TRUE(answered(1));
  send({{"id", 2}, {"cmd", "send_input"}, {"args", {{"id", "h"}, {"data", "stty raw -echo; sleep 300\r"}}}});
  send({{"id", 3}, {"cmd", "send_input"}, {"args", {{"id", "h"}, {"data", std::string(4 << 20, 'y')}}}});
  std::this_thread::sleep_for(1500ms);
  send({{"id", 4}, {"cmd", "disconnect"}, {"args", {{"id", "h"}}}});
  ASSERT_TRUE(answered(4));
  const auto closed = std::chrono::steady_clock::now();
  const int status = ::pclose(in);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(answered(3));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(BothServers, Load, ::testing::Values("sshd", "dropbear"));
INSTANTIATE_TEST_SUITE_P(ThreeServers, PasteLoad, ::testing::Values("sshd", "dropbear", "sshd-chacha"));

// A disconnect that arrives while its connect is still running ends that connect: nothing is
// registered and no event comes for the id afterwards, whichever step the connect was in.
TEST(ConnectCancel, DisconnectDuringConnectEndsIt) {
  UniqueFd silent = listen_local();  // takes the TCP connection and never speaks
  struct Case {
    const char* name;
    json config;
    std::chrono::milliseconds delay;
  };
  auto silent_config = TestServers::get().config("x", "sshd", "password");
  silent_config["port"] = port_of(silent.get());
  std::vector<Case> cases = {{"silent server", silent_config, 300ms}};
  for (int ms : {0, 5, 20, 60, 150})
    for (const char* server : {"sshd", "dropbear"})
      cases.push_back({server, TestServers::get().config("x", server, "password"), std::chrono::milliseconds(ms)});
  for (const auto& c : cases) {
    TestBackend b;
    auto connect = b.start("connect", {{"config", c.config}});
    std::this_thread::sleep_for(c.delay);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "x"}})), "ok:null");
    ASSERT_EQ(connect.wait_for(2s), std::future_status::ready) << c.name << " " << c.delay.count();
    const std::string answer = answer_text(connect.get());
    // A connect that finished first was disconnected like any other connection.
    EXPECT_TRUE(answer == "连接已取消" || answer == "ok:\"x\"") << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    const size_t events = b.events.messages_of("x").size();
    EXPECT_EQ(answer_text(b.call("send_input", {{"id", "x"}, {"data", "echo hi\r"}})), "连接不存在");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(b.events.messages_of("x").size(), events) << c.name << ": events after the disconnect";
  }
}

}  // namespace
}  // namespace tarvel::test
