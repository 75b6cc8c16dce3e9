// The report commands against the recording HTTPS server that scripts/test-servers.sh starts: what
// goes over the wire, byte for byte, and how each answer of the server is reported.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "report/https_request.h"
#include "store/reporting_settings.h"
#include "support/process_levels.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) out.pop_back();
  return out;
}

// A reporting service of the test's own on 127.0.0.1 (support/https_misbehaving.py) with the
// recorder's certificate, so the CA file of the suite's configuration vouches for it.
class MisbehavingService {
 public:
  explicit MisbehavingService(const std::string& mode) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "tarvel-service-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    const fs::path cert = TestServers::get().at("HTTPS_CA");
    const fs::path key = cert.parent_path() / "key.pem";
    pid_ = fork();
    if (pid_ == 0) {
      const std::string script = std::string(TARVEL_TEST_SUPPORT_DIR) + "/https_misbehaving.py";
      execlp("timeout", "timeout", "300", "python3", script.c_str(), "--mode", mode.c_str(), "--cert", cert.c_str(),
             "--key", key.c_str(), "--log", (dir_ / "log").c_str(), "--port-file", (dir_ / "port").c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(dir_ / "port"); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream(dir_ / "port") >> port_;
  }
  ~MisbehavingService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // The events the service logged, by their "event".
  std::vector<json> events(const std::string& kind) const {
    std::vector<json> out;
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);)
      if (auto j = json::parse(line); j["event"] == kind) out.push_back(j);
    return out;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& s = TestServers::get();
    log_path = s.at("HTTPS_LOG");
    use_base("https://127.0.0.1:" + s.at("HTTPS_PORT"));
    ::setenv("SSH_TARVEL_APP_SECRET", s.at("REPORT_SECRET").c_str(), 1);
    seen = lines().size();
  }
  void TearDown() override { ::unsetenv("SSH_TARVEL_APP_SECRET"); }

  void use_base(const std::string& base_url, const std::string& app_key = "", const json& more = json::object()) {
    json config{{"baseUrl", base_url}, {"caFile", TestServers::get().at("HTTPS_CA")}};
    if (!app_key.empty()) config["appKey"] = app_key;
    config.update(more);
    std::ofstream(b.data_folder() / "backend-config.json") << config.dump();
  }
  std::string base() const { return "https://127.0.0.1:" + TestServers::get().at("HTTPS_PORT"); }

  std::vector<json> lines() const {
    std::vector<json> out;
    std::ifstream in(log_path);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // What the server recorded since the last call of this (or since the test began).
  std::vector<json> received() {
    auto all = lines();
    std::vector<json> fresh(all.begin() + static_cast<long>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  // The one request of the last report.
  json last_request() {
    json request;
    for (const auto& l : received())
      if (l["kind"] == "request") request = l;
    return request;
  }

  TestBackend b;
  std::string log_path;
  size_t seen = 0;
};

TEST_F(Reports, EventBodyHeadersAndSignature) {
  const json properties = json::parse(R"({
      "zeta": {"b": [1, 2.5, true, null], "a": "x"},
      "Alpha": "tab\there \"quoted\" back\\slash \u0001\u001f\u007f é 中文 🔑",
      "_": [], "empty": {}, "n": -3})");
  const auto started = std::chrono::system_clock::now();
  ASSERT_EQ(answer_text(b.call("report_event", {{"event", "session\nopened"}, {"properties", properties}})), "ok:null");
  const auto r = last_request();
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/v1/analytics/events");
  EXPECT_EQ(
      base64_decode(r["body"]),
      "{\"event\":\"session\\nopened\",\"properties\":{\"Alpha\":\"tab\\there \\\"quoted\\\" back\\\\slash "
      "\\u0001\\u001f\x7f é 中文 🔑\",\"_\":[],\"empty\":{},\"n\":-3,\"zeta\":{\"a\":\"x\",\"b\":[1,2.5,true,null]}}}");
  EXPECT_TRUE(r["signatureValid"]);

  // Our four headers, in this order, after whatever the client puts first.
  std::vector<std::string> ours;
  std::string timestamp;
  for (const auto& h : r["headers"]) {
    const std::string name = h[0];
    if (name == "Content-Type" || name.rfind("X-", 0) == 0) ours.push_back(name);
    if (name == "Content-Type") {
      EXPECT_EQ(h[1], "application/json");
    } else if (name == "X-App-Key") {
      EXPECT_EQ(h[1], ReportingSettings{}.app_key);
    } else if (name == "X-Timestamp") {
      timestamp = h[1];
    } else if (name == "X-Signature") {
      EXPECT_EQ(h[1].get<std::string>().size(), 64u);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "X-App-Key", "X-Timestamp", "X-Signature"}));
  const auto sent = std::chrono::sys_seconds(std::chrono::seconds(std::stoll(timestamp)));
  EXPECT_LE(std::chrono::floor<std::chrono::seconds>(started), sent);
  EXPECT_LE(sent, std::chrono::system_clock::now());
}

TEST_F(Reports, ErrorBodyWithAndWithoutStack) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"message", "boom"}}, R"({"message":"boom","stack":null,"os":"linux","version":"0.3.1"})"},
      {{{"message", "boom"}, {"stack", nullptr}}, R"({"message":"boom","stack":null,"os":"linux","version":"0.3.1"})"},
      {{{"message", "失败 \"x\""}, {"stack", "at f (a.js:1)\n\tat g"}},
       R"({"message":"失败 \"x\"","stack":"at f (a.js:1)\n\tat g","os":"linux","version":"0.3.1"})"},
  };
  for (const auto& [args, body] : cases) {
    ASSERT_EQ(answer_text(b.call("report_error", args)), "ok:null") << args;
    const auto r = last_request();
    EXPECT_EQ(r["path"], "/v1/logs/error");
    EXPECT_EQ(base64_decode(r["body"]), body);
    EXPECT_TRUE(r["signatureValid"]) << body;
  }
}

// The signature covers the body alone: the same body signs the same, whatever the time.
TEST_F(Reports, SignatureFollowsTheBody) {
  auto signature = [&](const json& args) {
    EXPECT_EQ(answer_text(b.call("report_event", args)), "ok:null");
    const json request = last_request();
    for (const auto& h : request["headers"])
      if (h[0] == "X-Signature") return h[1].get<std::string>();
    return std::string();
  };
  const json args{{"event", "e"}, {"properties", {{"k", 1}}}};
  const std::string first = signature(args);
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(signature(args), first);
  EXPECT_NE(signature({{"event", "e"}, {"properties", {{"k", 2}}}}), first);
}

TEST_F(Reports, StatusesAndFailures) {
  const std::string base = "https://127.0.0.1:" + TestServers::get().at("HTTPS_PORT");
  struct Case {
    std::string status;
    std::string event_answer;
    std::string error_answer;
  };
  for (const auto& c :
       std::vector<Case>{{"201", "ok:null", "ok:null"},
                         {"204", "ok:null", "ok:null"},
                         {"404", "上报失败: 404 Not Found", "错误上报失败: 404 Not Found"},
                         {"500", "上报失败: 500 Internal Server Error", "错误上报失败: 500 Internal Server Error"},
                         {"599", "上报失败: 599 <unknown status code>", "错误上报失败: 599 <unknown status code>"}}) {
    use_base(base + "/status/" + c.status + "/");
    EXPECT_EQ(answer_text(b.call("report_event", {{"event", "e"}, {"properties", nullptr}})), c.event_answer);
    EXPECT_EQ(answer_text(b.call("report_error", {{"message", "m"}})), c.error_answer);
  }
}

TEST_F(Reports, RequestsThatCannotBeSent) {
  // A closed port on loopback: the client's own text, no prefix.
  use_base("https://127.0.0.1:1");
  const std::string refused = answer_text(b.call("report_event", {{"event", "e"}, {"properties", 1}}));
  EXPECT_NE(refused.find("127.0.0.1 port 1"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("上报失败"), std::string::npos) << refused;

  // Plain http is never used.
  use_base("http://127.0.0.1:" + TestServers::get().at("HTTPS_PORT"));
  const std::string plain = answer_text(b.call("report_error", {{"message", "m"}}));
  EXPECT_NE(plain.find("http"), std::string::npos) << plain;
  EXPECT_NE(plain.find("not supported"), std::string::npos) << plain;

  // A certificate nobody vouched for is refused.
  std::ofstream(b.data_folder() / "backend-config.json")
      << json{{"baseUrl", "https://127.0.0.1:" + TestServers::get().at("HTTPS_PORT")}}.dump();
  const std::string untrusted = answer_text(b.call("report_event", {{"event", "e"}, {"properties", 1}}));
  EXPECT_NE(untrusted.find("certificate"), std::string::npos) << untrusted;
  for (const auto& l : received()) EXPECT_NE(l["kind"], "request") << "nothing reached the service";
}

TEST_F(Reports, NoSecretNoConnectionAndTheSecretIsReadAtEachCall) {
  for (const char* value : {static_cast<const char*>(nullptr), "", "\xff\xfe"}) {
    if (value)
      ::setenv("SSH_TARVEL_APP_SECRET", value, 1);
    else
      ::unsetenv("SSH_TARVEL_APP_SECRET");
    EXPECT_EQ(answer_text(b.call("report_event", {{"event", "e"}, {"properties", 1}})), "ok:null");
    EXPECT_EQ(answer_text(b.call("report_error", {{"message", "m"}})), "ok:null");
  }
  EXPECT_TRUE(received().empty()) << "no connection without a secret";

  ::setenv("SSH_TARVEL_APP_SECRET", TestServers::get().at("REPORT_SECRET").c_str(), 1);
  EXPECT_EQ(answer_text(b.call("report_event", {{"event", "e"}, {"properties", 1}})), "ok:null");
  EXPECT_TRUE(last_request()["signatureValid"]);
}

// A report waiting for its server holds up no other command.
TEST_F(Reports, WaitingReportBlocksNothing) {
  // A listener that accepts and never answers: the report waits for it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  use_base("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));

  std::vector<std::future<CommandResult>> waiting;
  for (int i = 0; i < 8; ++i) waiting.push_back(b.start("report_event", {{"event", "e"}, {"properties", i}}));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(b.call("list_tunnels", {{"connId", "none"}})), "ok:[]");
  EXPECT_EQ(answer_text(b.call("get_password", {{"service", "s"}})),
            "command get_password missing required key username");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);
  ::close(fd);  // the waiting reports now fail and end
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(w.get().ok());
  }
}

// A service that accepts and never answers, or answers with a body without end, holds a report no
// longer than the exchange's limits: each report and the connection test ends with the client's own
// error (or, for the endless body, at once with its status), and leaves no worker and no socket.
TEST_F(Reports, MisbehavingServicesEndWithinTheLimits) {
  MisbehavingService mute("mute"), silent("silent"), endless("endless");
  ASSERT_GT(mute.port(), 0);
  ASSERT_GT(silent.port(), 0);
  ASSERT_GT(endless.port(), 0);
  const auto before = ProcessLevels::now();
  const std::string ca = TestServers::get().at("HTTPS_CA");
  struct Backend {
    TestBackend backend;
    std::string expected;  // how its calls end: "ok:null", or a piece of the client's error text (its
                           // words for an expiry: "timed out", "timeout")
    std::chrono::milliseconds limit;
  };
  // Generous beside the limits themselves: a loaded machine under the sanitizers.
  const auto slack = 10s;
  {
    std::vector<std::unique_ptr<Backend>> backends;
    for (const auto* service : {&mute, &silent, &endless}) {
      auto& b = *backends.emplace_back(std::make_unique<Backend>());
      std::ofstream(b.backend.data_folder() / "backend-config.json")
          << json{{"baseUrl", service->base()}, {"caFile", ca}}.dump();
      if (service == &mute)
        b.expected = "time", b.limit = kServiceConnectLimit;
      else if (service == &silent)
        b.expected = "time", b.limit = kServiceTotalLimit;
      else
        b.expected = "ok:null", b.limit = 0ms;
    }
    struct Call {
      Backend* backend;
      const char* cmd;
      std::future<CommandResult> answer;
    };
    std::vector<Call> calls;
    const auto started = std::chrono::steady_clock::now();
    for (auto& b : backends) {
      for (int i = 0; i < 5; ++i)
        calls.push_back(
            {b.get(), "report_event", b->backend.start("report_event", {{"event", "e"}, {"properties", i}})});
      calls.push_back({b.get(), "report_error", b->backend.start("report_error", {{"message", "m"}})});
      calls.push_back(
          {b.get(), "test_backend_connection", b->backend.start("test_backend_connection", json::object())});
    }
    // Taken in the order they are due, so each call's time is read soon after it ended.
    std::stable_sort(calls.begin(), calls.end(),
                     [](const Call& a, const Call& b) { return a.backend->limit < b.backend->limit; });
    for (auto& c : calls) {
      const auto until = started + c.backend->limit + slack;
      ASSERT_EQ(c.answer.wait_until(until), std::future_status::ready)
          << c.cmd << " still waits: " << c.backend->expected;
      const auto took = std::chrono::steady_clock::now() - started;
      const CommandResult r = c.answer.get();
      if (c.backend->expected == "ok:null") {
        EXPECT_LT(took, slack) << c.cmd << ": an endless body is not read";
        if (std::string(c.cmd) == "test_backend_connection")
          EXPECT_TRUE(r.value()["message"].get<std::string>().starts_with("连接成功: HTTP 200 OK，耗时 ")) << r.value();
        else
          EXPECT_EQ(answer_text(r), "ok:null") << c.cmd;
        continue;
      }
      EXPECT_GE(took, c.backend->limit - 1s) << c.cmd << ": the limit, not something else, ended it";
      const std::string text =
          std::string(c.cmd) == "test_backend_connection" ? r.value()["message"].get<std::string>() : answer_text(r);
      EXPECT_NE(text.find(c.backend->expected), std::string::npos) << c.cmd << ": " << text;
      EXPECT_EQ(text.find("上报失败"), std::string::npos) << "no response, no status: " << text;
    }
    // The silent service did get every request: its wait was for the answer.
    EXPECT_EQ(silent.events("request").size(), 7u);
    // Every endless body's reader went away, after a few blocks at most.
    for (int i = 0; i < 100 && endless.events("gone").size() < 7; ++i) std::this_thread::sleep_for(100ms);
    const auto gone = endless.events("gone");
    EXPECT_EQ(gone.size(), 7u);
    for (const auto& g : gone) EXPECT_LT(g["sent"].get<long>(), 64L << 20) << g;
  }  // the backends end, and with them their workers
  EXPECT_TRUE(ProcessLevels::return_to(before, 10s))
      << "left behind: " << ProcessLevels::now().text() << " (was " << before.text()
      << "): " << ProcessLevels::now().added_since(before);
}

// The reporting configuration steers the commands: a kind that is off makes no connection at all,
// while the other kind still goes out.
TEST_F(Reports, TurnedOffReportsMakeNoConnection) {
  const json event{{"event", "e"}, {"properties", 1}};
  const json error{{"message", "m"}};
  auto connections = [&] {
    int n = 0;
    for (const auto& l : received()) n += l["kind"] == "connection";
    return n;
  };

  use_base(base(), "", {{"enabled", false}, {"errorReportingEnabled", false}});
  EXPECT_EQ(answer_text(b.call("report_event", event)), "ok:null");
  EXPECT_EQ(answer_text(b.call("report_error", error)), "ok:null");
  EXPECT_EQ(connections(), 0);
  EXPECT_EQ(json::parse(b.call("get_reporting_state", json::object()).value().dump()),
            json::parse(R"({"events":false,"errors":false,"interval":30000})"));

  use_base(base(), "", {{"enabled", true}, {"errorReportingEnabled", false}});
  EXPECT_EQ(answer_text(b.call("report_error", error)), "ok:null");
  EXPECT_EQ(connections(), 0) << "error reports off: nothing sent";
  EXPECT_EQ(answer_text(b.call("report_event", event)), "ok:null");
  EXPECT_EQ(last_request()["path"], "/v1/analytics/events") << "usage events still go out";

  use_base(base(), "", {{"enabled", false}, {"reportInterval", 60000}});
  EXPECT_EQ(answer_text(b.call("report_event", event)), "ok:null");
  EXPECT_EQ(connections(), 0) << "usage events off: nothing sent";
  EXPECT_EQ(answer_text(b.call("report_error", error)), "ok:null");
  EXPECT_EQ(last_request()["path"], "/v1/logs/error") << "error reports still go out";
  EXPECT_EQ(json::parse(b.call("get_reporting_state", json::object()).value().dump()),
            json::parse(R"({"events":false,"errors":true,"interval":60000})"));

  // Saved through the dialog's command, the next report follows at once.
  ASSERT_TRUE(b.call("save_backend_config", {{"config", {{"enabled", true}}}}).ok());
  EXPECT_EQ(answer_text(b.call("report_event", event)), "ok:null");
  EXPECT_EQ(last_request()["path"], "/v1/analytics/events");

  ::unsetenv("SSH_TARVEL_APP_SECRET");
  EXPECT_EQ(json::parse(b.call("get_reporting_state", json::object()).value().dump()),
            json::parse(R"({"events":false,"errors":false,"interval":60000})"));
}

// A changed address takes the very next report there.
TEST_F(Reports, NextReportGoesToTheChangedAddress) {
  const std::string port = TestServers::get().at("HTTPS_PORT");
  auto host_of = [](const json& request) {
    for (const auto& h : request["headers"])
      if (h[0] == "Host") return h[1].get<std::string>();
    return std::string();
  };
  use_base(base() + "/first");
  ASSERT_EQ(answer_text(b.call("report_event", {{"event", "e"}, {"properties", 1}})), "ok:null");
  auto r = last_request();
  EXPECT_EQ(r["path"], "/first/v1/analytics/events");
  EXPECT_EQ(host_of(r), "127.0.0.1:" + port);

  ASSERT_TRUE(
      b.call("save_backend_config", {{"config", {{"baseUrl", "https://localhost:" + port + "/second/"}}}}).ok());
  ASSERT_EQ(answer_text(b.call("report_error", {{"message", "m"}})), "ok:null");
  r = last_request();
  EXPECT_EQ(r["path"], "/second/v1/logs/error");
  EXPECT_EQ(host_of(r), "localhost:" + port);
}

// The dialog's connection test: a verified HTTPS answer, or the client's own error; no secret needed.
TEST_F(Reports, ConnectionTest) {
  ::unsetenv("SSH_TARVEL_APP_SECRET");
  auto test = [&] { return b.call("test_backend_connection", json::object()).value(); };

  use_base(base() + "/status/404");
  auto r = test();
  EXPECT_EQ(r["success"], true) << r;
  EXPECT_TRUE(
      std::regex_match(r["message"].get<std::string>(), std::regex("连接成功: HTTP 404 Not Found，耗时 \\d+ ms")))
      << r;
  const auto request = last_request();
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["path"], "/status/404/");

  use_base(base());
  r = test();
  EXPECT_EQ(r["success"], true) << r;
  EXPECT_TRUE(r["message"].get<std::string>().starts_with("连接成功: HTTP 200 OK，耗时 ")) << r;
  received();

  use_base("https://127.0.0.1:1");
  r = test();
  EXPECT_EQ(r["success"], false);
  EXPECT_NE(r["message"].get<std::string>().find("Failed to connect to 127.0.0.1 port 1"), std::string::npos) << r;

  // The recorder's certificate without the CA file that vouches for it.
  std::ofstream(b.data_folder() / "backend-config.json") << json{{"baseUrl", base()}}.dump();
  r = test();
  EXPECT_EQ(r["success"], false);
  EXPECT_NE(r["message"].get<std::string>().find("SSL certificate problem"), std::string::npos) << r;
  for (const auto& l : received()) EXPECT_NE(l["kind"], "request") << "nothing reached the service";
}

}  // namespace
}  // namespace tarvel::test
