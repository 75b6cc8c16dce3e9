// How a server is reached and greeted: an address written "[::1]", a name whose first address never
// answers, the server's login banner, compression.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/headless_run.h"
#include "support/tcp_tools.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

void write_settings(const fs::path& data_folder, const json& settings) {
  fs::create_directories(data_folder);
  std::ofstream(data_folder / "settings.json") << settings.dump();
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Reach, AnIpv6AddressInBracketsAndTheLoginBanner) {
  const auto& s = TestServers::get();
  TestBackend b;
  auto config = s.config("v6", "sshd-nofwd", "KEY_ED25519");
  config["host"] = "[::1]";
  ASSERT_EQ(answer_text(b.call("connect", {{"config", config}})), "ok:\"v6\"");
  // The banner comes first, as terminal lines, then the shell.
  ASSERT_EQ(answer_text(b.call("send_input", {{"id", "v6"}, {"data", "echo v6-$((6*7))\r"}})), "ok:null");
  ASSERT_TRUE(b.events.wait_for_output("v6", "v6-42")) << b.events.output_of("v6");
  EXPECT_EQ(b.events.output_of("v6").rfind("Tarvel test banner\r\nsecond line\r\n", 0), 0u) << b.events.output_of("v6");
  // A server without a banner shows none.
  ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("plain", "sshd", "KEY_ED25519")}})), "ok:\"plain\"");
  ASSERT_EQ(answer_text(b.call("send_input", {{"id", "plain"}, {"data", "echo plain-$((6*7))\r"}})), "ok:null");
  ASSERT_TRUE(b.events.wait_for_output("plain", "plain-42"));
  EXPECT_EQ(b.events.output_of("plain").find("banner"), std::string::npos);
}

// The server logs at debug level which compression each connection agreed on.
TEST(Reach, CompressionIsUsedWhenTheSettingAsksAndTheServerAgrees) {
  const auto& s = TestServers::get();
  const fs::path log = s.at("KBD_LOG");
  const std::regex agreed("client->server cipher: \\S+ MAC: \\S+ compression: (\\S+)");
  for (const bool on : {false, true}) {
    TestBackend b;
    write_settings(b.data_folder(), {{"compression", on}});
    const size_t before = read_text(log).size();
    ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("z", "sshd-kbd", "KEY_ED25519")}})), "ok:\"z\"");
    const std::string added = read_text(log).substr(before);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(added, m, agreed)) << added;
    EXPECT_EQ(m[1].str(), on ? "zlib@openssh.com" : "none");
    ASSERT_EQ(answer_text(b.call("send_input", {{"id", "z"}, {"data", "echo z-$((6*7))\r"}})), "ok:null");
    EXPECT_TRUE(b.events.wait_for_output("z", "z-42"));
  }
}

// A name with an IPv6 address that never answers (its SYNs dropped) ahead of an IPv4 one that does,
// the common broken-IPv6 case. The name comes from a hosts file mounted over /etc/hosts in a mount
// namespace of the driver's own.
TEST(Reach, ANameWhoseFirstAddressNeverAnswersIsReachedThroughTheNext) {
  if (std::system("unshare --mount true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespaces here";
  const auto& s = TestServers::get();
  // [::1]:port with a full accept queue drops every further SYN.
  UniqueFd hung(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::bind(hung.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(hung.get(), 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(hung.get(), reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin6_port);
  std::vector<UniqueFd> fillers;
  for (int i = 0; i < 8; ++i) {
    fillers.emplace_back(::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fillers.back().get(), POLLOUT, 0};
    if (::poll(&p, 1, 300) == 0) break;
  }
  // 127.0.0.1 on the same port leads to the test sshd.
  const std::string relay = "timeout 60 socat TCP-LISTEN:" + std::to_string(port) +
      ",bind=127.0.0.1,reuseaddr,fork TCP:127.0.0.1:" + s.at("SSHD_PORT") + " & echo $!";
  FILE* started = ::popen(relay.c_str(), "r");
  char pid[32] = {};
  ASSERT_TRUE(std::fgets(pid, sizeof pid, started));
  ::pclose(started);
  for (int i = 0; i < 50 && !connect_local(port).valid(); ++i) std::this_thread::sleep_for(100ms);

  std::string tmpl = (fs::temp_directory_path() / "tarvel-dual-XXXXXX").string();
  const fs::path home = mkdtemp(tmpl.data());
  std::ofstream(home / "hosts") << "::1 dual.tarvel.test\n127.0.0.1 dual.tarvel.test\n";
  // The old way, one address after the other within one limit, spends all of it on the first.
  write_settings(home / "com.sshtarvel.app", {{"connectTimeout", 8000}});
  auto config = s.config("dual", "sshd", "KEY_ED25519");
  config["host"] = "dual.tarvel.test";
  config["port"] = port;
  std::ofstream(home / "in") << json{{"id", 1}, {"cmd", "connect"}, {"args", {{"config", config}}}}.dump() << "\n";
  const std::string cmd = "cd '" + home.string() +
      "' && unshare --mount sh -c \"mount --bind hosts /etc/hosts && "
      "getent ahosts dual.tarvel.test | head -1 > first && env XDG_DATA_HOME='" +
      home.string() + "' timeout 60 '" TARVEL_HEADLESS_BINARY "' < in > out 2> err\"";
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(home / "err");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(read_text(home / "first").rfind("::1", 0), 0u)
      << "the resolver put " << read_text(home / "first") << " first";
  // The connect's answer; events of the new connection (its shell's first output) may come around it.
  json answer;
  std::istringstream lines(read_text(home / "out"));
  for (std::string line; std::getline(lines, line);)
    if (auto j = json::parse(line, nullptr, false); j.is_object() && j.value("id", 0) == 1) answer = j;
  EXPECT_EQ(answer.value("ok", json()), "dual") << read_text(home / "out");
  EXPECT_LT(took, 8s);
  [[maybe_unused]] const int stopped = std::system(("kill " + std::string(pid)).c_str());  // it may have ended already
  fs::remove_all(home);
}

}  // namespace
}  // namespace tarvel::test
