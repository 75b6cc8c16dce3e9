// The report commands against the recording HTTPS server that scripts/test-servers.sh starts: what
// goes over the wire, byte for byte, and how each answer of the server is reported.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "store/reporting_settings.h"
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

  void use_base(const std::string& base_url, const std::string& app_key = "") {
    json config{{"baseUrl", base_url}, {"caFile", TestServers::get().at("HTTPS_CA")}};
    if (!app_key.empty()) config["appKey"] = app_key;
    std::ofstream(b.data_folder() / "backend-config.json") << config.dump();
  }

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
  EXPECT_EQ(base64_decode(r["body"]),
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
  for (const auto& c : std::vector<Case>{{"201", "ok:null", "ok:null"},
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
    if (value) ::setenv("SSH_TARVEL_APP_SECRET", value, 1);
    else ::unsetenv("SSH_TARVEL_APP_SECRET");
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
  EXPECT_EQ(answer_text(b.call("get_password", {{"service", "s"}})), "command get_password missing required key username");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);
  ::close(fd);  // the waiting reports now fail and end
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(w.get().ok());
  }
}

}  // namespace
}  // namespace tarvel::test
