// Host-key questions against the suite's servers: a connect that asks (the window's page does) shows
// the key before anything is sent and goes on only as answered; a caller that does not ask keeps
// trust on first use and the refusal of a changed key.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ssh/known_hosts_file.h"
#include "support/headless_run.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::filesystem::path sshd_folder() {
  return std::filesystem::path(TestServers::get().at("SSHD_LOG")).parent_path() / "sshd";
}

// The sshd's host key file for a key type as SSH names it.
std::filesystem::path sshd_host_key_pub(const std::string& key_type) {
  const std::string short_name = key_type == "ssh-ed25519" ? "ed25519"
      : key_type.rfind("ecdsa-sha2-", 0) == 0              ? "ecdsa"
                                                           : "rsa";
  return sshd_folder() / ("ssh_host_" + short_name + "_key.pub");
}

// "SHA256:..." as `ssh-keygen -lf` prints it for a public key file.
std::string keygen_fingerprint(const std::filesystem::path& pub) {
  const std::string cmd = "ssh-keygen -lf '" + pub.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  std::istringstream line(std::string(buf, n));
  std::string bits, fingerprint;
  line >> bits >> fingerprint;
  return fingerprint;
}

// "type base64" of a .pub file.
std::string public_key(const std::filesystem::path& pub) {
  std::ifstream in(pub);
  std::string type, key;
  in >> type >> key;
  return type + " " + key;
}

std::string other_host_key() { return public_key(TestServers::get().at("OTHER_HOST_KEY_PUB")); }

std::string name_of(const std::string& server) {
  return "[127.0.0.1]:" + std::to_string(TestServers::get().port(server));
}

json asking_config(const std::string& id, const std::string& server) {
  auto c = TestServers::get().config(id, server, "password");
  c["askHostKey"] = true;
  return c;
}

// What the sshd logged since `from` bytes, once it logged the end of the connection after them.
std::string sshd_log_after_close(size_t from) {
  const auto log_file = TestServers::get().at("SSHD_LOG");
  std::string since;
  for (int i = 0; i < 100; ++i) {
    const auto log = read(log_file);
    since = log.substr(std::min(from, log.size()));
    if (since.find("Connection closed") != std::string::npos || since.find("Disconnected") != std::string::npos ||
        since.find("Connection reset") != std::string::npos)
      break;
    std::this_thread::sleep_for(100ms);
  }
  return since;
}

// The size of the sshd log once it has stopped growing: lines of earlier tests' connections, which
// sshd writes as they end, come before it.
size_t settled_sshd_log_size() {
  const auto log_file = TestServers::get().at("SSHD_LOG");
  size_t size = read(log_file).size();
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(300ms);
    const size_t now = read(log_file).size();
    if (now == size) break;
    size = now;
  }
  return size;
}

bool login_attempted(const std::string& log) {
  for (const char* sign : {"Accepted", "Failed", "Postponed", "authenticating user", "Invalid user"})
    if (log.find(sign) != std::string::npos) return true;
  return false;
}

std::string answer(TestBackend& b, const json& prompt, const std::string& what) {
  return answer_text(b.call("answer_host_key", {{"id", prompt.value("id", "")}, {"answer", what}}));
}

// A first use, answered each way: the prompt carries the key as ssh-keygen shows it, and only
// "trust" records it; "cancel" refuses before the server sees any login.
struct FirstUseCase {
  std::string name;
  std::string answer;
  bool connects;
  bool recorded;
};
void PrintTo(const FirstUseCase& c, std::ostream* os) { *os << c.name; }

class FirstUse : public ::testing::TestWithParam<FirstUseCase> {};

TEST_P(FirstUse, ShowsTheFingerprintAndGoesOnAsAnswered) {
  const auto& c = GetParam();
  const auto& s = TestServers::get();
  TestBackend b;
  const auto own_file = b.data_folder() / "known_hosts";
  const auto log_size = settled_sshd_log_size();

  auto connect = b.start("connect", {{"config", asking_config("k", "sshd")}});
  const auto prompts = b.events.wait_for_events("host-key-prompt", 1);
  ASSERT_EQ(prompts.size(), 1u) << "no question about the host key";
  const auto& p = prompts[0];
  EXPECT_EQ(p["connId"], "k");
  EXPECT_EQ(p["host"], "127.0.0.1");
  EXPECT_EQ(p["port"], s.port("sshd"));
  EXPECT_EQ(p["jumpHost"], false);
  EXPECT_FALSE(p.contains("recorded")) << p.dump();
  const std::string key_type = p.value("keyType", "");
  EXPECT_EQ(p["fingerprint"], keygen_fingerprint(sshd_host_key_pub(key_type))) << key_type;
  EXPECT_FALSE(std::filesystem::exists(own_file)) << "recorded before the answer";
  EXPECT_EQ(connect.wait_for(300ms), std::future_status::timeout) << "went on without an answer";
  // A changed key's answer does not fit a first use.
  EXPECT_NE(answer(b, p, "replace"), "ok:null");

  ASSERT_EQ(answer(b, p, c.answer), "ok:null");
  const auto result = connect.get();
  EXPECT_EQ(b.events.wait_for_events("host-key-prompt-closed", 1).at(0)["id"], p["id"]);
  if (c.connects) {
    ASSERT_EQ(answer_text(result), "ok:\"k\"");
    EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k"}})), "ok:null");
  } else {
    EXPECT_EQ(answer_text(result),
              "主机密钥校验失败: the host key of " + name_of("sshd") + " (" + p.value("fingerprint", "") +
                  ") was not accepted");
    const auto log = sshd_log_after_close(log_size);
    EXPECT_FALSE(login_attempted(log)) << "the server saw a login:\n" << log;
  }
  const auto key_line = name_of("sshd") + " " + public_key(sshd_host_key_pub(key_type)) + "\n";
  EXPECT_EQ(std::filesystem::exists(own_file) ? read(own_file) : "", c.recorded ? key_line : "");

  // The next connect asks again unless the key was recorded.
  auto again = b.start("connect", {{"config", asking_config("k2", "sshd")}});
  const auto asked = b.events.wait_for_events("host-key-prompt", 2, c.recorded ? 3s : 15s);
  EXPECT_EQ(asked.size(), c.recorded ? 1u : 2u);
  if (asked.size() == 2) {
    ASSERT_EQ(answer(b, asked[1], "cancel"), "ok:null");
  }
  const auto second = again.get();
  EXPECT_EQ(second.ok(), c.recorded) << answer_text(second);
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k2"}})), "ok:null");
}

INSTANTIATE_TEST_SUITE_P(Answers, FirstUse,
                         ::testing::Values(FirstUseCase{"Trust", "trust", true, true},
                                           FirstUseCase{"Once", "once", true, false},
                                           FirstUseCase{"Cancel", "cancel", false, false}),
                         [](const auto& info) { return info.param.name; });

// A changed key: the question shows both keys and where the recorded one is; only the own file's
// line can be replaced, and replacing changes exactly that line.
TEST(ChangedHostKey, ReplaceChangesExactlyTheRecordedLine) {
  const auto& s = TestServers::get();
  TestBackend b;
  const auto own_file = b.data_folder() / "known_hosts";
  const std::string head = "# servers\nlocalhost " + other_host_key() + "\n";
  const std::string tail = "[127.0.0.1]:1 " + other_host_key() + "\n";
  write(own_file, head + name_of("sshd") + "  " + other_host_key() + " old key\n" + tail);
  const auto log_size = settled_sshd_log_size();

  auto connect = b.start("connect", {{"config", asking_config("k", "sshd")}});
  const auto prompts = b.events.wait_for_events("host-key-prompt", 1);
  ASSERT_EQ(prompts.size(), 1u);
  const auto& p = prompts[0];
  const std::string key_type = p.value("keyType", "");
  EXPECT_EQ(p["fingerprint"], keygen_fingerprint(sshd_host_key_pub(key_type)));
  ASSERT_TRUE(p.contains("recorded")) << p.dump();
  EXPECT_EQ(p["recorded"]["fingerprint"], keygen_fingerprint(s.at("OTHER_HOST_KEY_PUB")));
  EXPECT_EQ(p["recorded"]["file"], own_file.string());
  EXPECT_EQ(p["recorded"]["line"], 3);
  EXPECT_EQ(p["recorded"]["replaceable"], true);
  // A changed key is never trusted by the first-use answers.
  EXPECT_NE(answer(b, p, "trust"), "ok:null");
  EXPECT_NE(answer(b, p, "once"), "ok:null");
  EXPECT_EQ(read(own_file), head + name_of("sshd") + "  " + other_host_key() + " old key\n" + tail);
  EXPECT_FALSE(login_attempted(read(s.at("SSHD_LOG")).substr(log_size))) << "a login before the answer";

  ASSERT_EQ(answer(b, p, "replace"), "ok:null");
  ASSERT_EQ(answer_text(connect.get()), "ok:\"k\"");
  EXPECT_EQ(read(own_file),
            head + name_of("sshd") + "  " + public_key(sshd_host_key_pub(key_type)) + " old key\n" + tail);
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k"}})), "ok:null");
}

TEST(ChangedHostKey, AKeyInTheUsersFileIsNamedAndCannotBeReplaced) {
  TestBackend b;
  write(b.user_known_hosts(), "# mine\n" + name_of("sshd") + " " + other_host_key() + "\n");
  auto connect = b.start("connect", {{"config", asking_config("k", "sshd")}});
  const auto prompts = b.events.wait_for_events("host-key-prompt", 1);
  ASSERT_EQ(prompts.size(), 1u);
  const auto& p = prompts[0];
  EXPECT_EQ(p["recorded"]["file"], b.user_known_hosts().string());
  EXPECT_EQ(p["recorded"]["line"], 2);
  EXPECT_EQ(p["recorded"]["replaceable"], false);
  EXPECT_NE(answer(b, p, "replace"), "ok:null");
  ASSERT_EQ(answer(b, p, "cancel"), "ok:null");
  const auto r = connect.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("主机密钥校验失败: the host key of " + name_of("sshd") + " has changed", 0), 0u)
      << r.error();
  EXPECT_NE(r.error().find("line 2 of " + b.user_known_hosts().string()), std::string::npos) << r.error();
  EXPECT_EQ(read(b.user_known_hosts()), "# mine\n" + name_of("sshd") + " " + other_host_key() + "\n");
  EXPECT_FALSE(std::filesystem::exists(b.data_folder() / "known_hosts"));
}

// Through a jump host, the jump host's key is asked about first, and the target's only after it.
TEST(HostKeyPrompt, TheJumpHostIsAskedAboutFirst) {
  const auto& s = TestServers::get();
  TestBackend b;
  auto config = asking_config("k", "dropbear");
  config["jumpHost"] = s.jump_host("sshd", "password");
  auto connect = b.start("connect", {{"config", config}});
  auto prompts = b.events.wait_for_events("host-key-prompt", 1);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0]["jumpHost"], true);
  EXPECT_EQ(prompts[0]["port"], s.port("sshd"));
  EXPECT_EQ(prompts[0]["fingerprint"], keygen_fingerprint(sshd_host_key_pub(prompts[0].value("keyType", ""))));
  EXPECT_EQ(b.events.wait_for_events("host-key-prompt", 2, 500ms).size(), 1u) << "the target asked before its hop";
  ASSERT_EQ(answer(b, prompts[0], "trust"), "ok:null");

  prompts = b.events.wait_for_events("host-key-prompt", 2);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[1]["jumpHost"], false);
  EXPECT_EQ(prompts[1]["port"], s.port("dropbear"));
  ASSERT_EQ(answer(b, prompts[1], "trust"), "ok:null");
  ASSERT_EQ(answer_text(connect.get()), "ok:\"k\"");
  const auto own = read(b.data_folder() / "known_hosts");
  EXPECT_NE(own.find(name_of("sshd") + " "), std::string::npos) << own;
  EXPECT_NE(own.find(name_of("dropbear") + " "), std::string::npos) << own;
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k"}})), "ok:null");
}

TEST(HostKeyPrompt, CancellingTheJumpHostsKeyEndsTheConnect) {
  const auto& s = TestServers::get();
  TestBackend b;
  auto config = asking_config("k", "dropbear");
  config["jumpHost"] = s.jump_host("sshd", "password");
  auto connect = b.start("connect", {{"config", config}});
  const auto prompts = b.events.wait_for_events("host-key-prompt", 1);
  ASSERT_EQ(prompts.size(), 1u);
  ASSERT_EQ(answer(b, prompts[0], "cancel"), "ok:null");
  const auto r = connect.get();
  EXPECT_EQ(answer_text(r).rfind("跳板机主机密钥校验失败: the host key of " + name_of("sshd"), 0), 0u)
      << answer_text(r);
  EXPECT_EQ(b.events.payloads("host-key-prompt").size(), 1u) << "the target was asked about after a refused hop";
}

// Unanswered within the connect time limit: the connect ends saying so, the page's question closes,
// and a late answer finds nothing waiting.
TEST(HostKeyPrompt, NoAnswerWithinTheTimeLimitEndsTheConnect) {
  TestBackend b;
  std::ofstream(b.data_folder() / "settings.json") << json{{"connectTimeout", 2500}}.dump();
  const auto started = std::chrono::steady_clock::now();
  auto r = b.call("connect", {{"config", asking_config("k", "sshd")}});
  const auto took = std::chrono::steady_clock::now() - started;
  const auto prompts = b.events.payloads("host-key-prompt");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(answer_text(r),
            "主机密钥校验失败: the host key of " + name_of("sshd") + " (" + prompts[0].value("fingerprint", "") +
                ") was not confirmed within the connect time limit");
  EXPECT_LT(took, 10s);
  const auto closed = b.events.payloads("host-key-prompt-closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["id"], prompts[0]["id"]);
  EXPECT_EQ(closed[0]["reason"], "timed-out");
  EXPECT_EQ(answer(b, prompts[0], "trust").rfind("没有等待回答的主机密钥确认", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(b.data_folder() / "known_hosts"));
}

// A disconnect while the question waits ends the connect at once and closes the question.
TEST(HostKeyPrompt, ADisconnectWhileAskingEndsTheConnectAtOnce) {
  TestBackend b;
  auto connect = b.start("connect", {{"config", asking_config("k", "sshd")}});
  const auto prompts = b.events.wait_for_events("host-key-prompt", 1);
  ASSERT_EQ(prompts.size(), 1u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "k"}})), "ok:null");
  ASSERT_EQ(connect.wait_for(5s), std::future_status::ready) << "the connect went on waiting";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(answer_text(connect.get()), "连接已取消");
  const auto closed = b.events.wait_for_events("host-key-prompt-closed", 1);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["reason"], "cancelled");
  EXPECT_FALSE(std::filesystem::exists(b.data_folder() / "known_hosts"));
}

// The headless driver's callers that do not ask: the first key is recorded without a question and a
// changed one refused, as before.
TEST(HostKeyPrompt, TheHeadlessDriverWithoutAskingTrustsOnFirstUse) {
  const auto& s = TestServers::get();
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvel-home-XXXXXX").string();
  const std::filesystem::path home = mkdtemp(tmpl.data());
  const auto connect_line = [&](int id) {
    return json{{"id", id}, {"cmd", "connect"}, {"args", {{"config", s.config("k", "sshd", "password")}}}}.dump() +
        "\n";
  };
  // The connect alone: a disconnect on the next line would run beside it and cancel it.
  auto first = run_headless(home, connect_line(1));
  std::string out;
  for (const auto& l : first.out_lines) out += l + "\n";
  EXPECT_NE(out.find(R"({"id":1,"ok":"k"})"), std::string::npos) << out << first.err;
  EXPECT_EQ(out.find("host-key-prompt"), std::string::npos) << out;
  const auto own_file = home / "com.sshtarvel.app" / "known_hosts";
  const auto recorded = read(own_file);
  EXPECT_EQ(recorded.rfind(name_of("sshd") + " ", 0), 0u) << recorded;

  write(own_file, name_of("sshd") + " " + other_host_key() + "\n");
  auto second = run_headless(home, connect_line(1));
  out.clear();
  for (const auto& l : second.out_lines) out += l + "\n";
  EXPECT_NE(out.find(R"({"id":1,"err":"主机密钥校验失败: the host key of )" + name_of("sshd") + " has changed"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("host-key-prompt"), std::string::npos) << out;
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tarvel::test
