// Terminal traffic of an open connection: input order, size changes, the shell's end, replacement.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <future>
#include <random>
#include <regex>
#include <thread>

#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;

// Digests the data with OpenSSL's one-shot EVP_Digest and writes each byte as two lowercase hex
// digits, high nibble first (byte 0xa7 gives "a7"), which is the form sha256sum prints, so the
// result can be searched for in remote output.
std::string sha256_hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Runs once per server name; SetUp opens connection "t" with password login before each test, so
// every test body can use id "t" straight away.
class Terminal : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("t", GetParam(), "password")}})),
              "ok:\"t\"");
  }
  void type(const std::string& text) {
    ASSERT_EQ(answer_text(b.call("send_input", {{"id", "t"}, {"data", text}})), "ok:null");
  }

  TestBackend b;
};

TEST_P(Terminal, PastedTextArrivesCompleteAndInOrder) {
  // raw -echo stops the terminal from echoing or translating the pasted bytes, and head -c takes
  // exactly 200000 of them for sha256sum. The '' splits READY, so the echoed command line cannot
  // match; only the shell's own output can.
  type("stty raw -echo; echo RE''ADY; head -c 200000 | sha256sum; stty sane\r");
  ASSERT_TRUE(b.events.wait_for_output("t", "READY"));
  // The fixed seed makes the pasted text the same on every run.
  std::mt19937 rng(7);
  std::string text(200000, ' ');
  // Every byte is printable ASCII, from '!' (33) through '~' (126).
  for (auto& ch : text) ch = static_cast<char>('!' + rng() % 94);
  // Sent as many calls at once, as a paste arrives: they must reach the shell in call order.
  std::vector<std::future<CommandResult>> calls;
  // 200 chunks of 1000 bytes are all started before any answer is awaited.
  for (size_t i = 0; i < text.size(); i += 1000)
    calls.push_back(b.start("send_input", {{"id", "t"}, {"data", text.substr(i, 1000)}}));
  for (auto& c : calls) EXPECT_EQ(answer_text(c.get()), "ok:null");
  // The digest matches only if all 200000 bytes arrived, none twice and in order.
  EXPECT_TRUE(b.events.wait_for_output("t", sha256_hex(text), 30s)) << b.events.output_of("t").substr(0, 400);
}

TEST_P(Terminal, ResizeIsWhatTheRemoteSees) {
  // stty size prints rows before columns, so 120 cols by 40 rows reads "40 120".
  EXPECT_EQ(answer_text(b.call("resize", {{"id", "t"}, {"cols", 120}, {"rows", 40}})), "ok:null");
  type("stty size\r");
  EXPECT_TRUE(b.events.wait_for_output("t", "40 120")) << b.events.output_of("t");
}

TEST_P(Terminal, OutputIsTextEvenForMultiByteCharacters) {
  // printf emits the octal escapes as raw bytes; the match expects them to arrive as the
  // characters 中文.
  type("printf '\\344\\270\\255\\346\\226\\207-%s\\n' ok\r");
  EXPECT_TRUE(b.events.wait_for_output("t", "中文-ok")) << b.events.output_of("t");
}

TEST_P(Terminal, ExitGivesTheRestThenOneCloseThenInputFails) {
  type("echo bye-$((1+1)); exit\r");
  ASSERT_TRUE(b.events.wait_for_type("t", "close"));
  // The pause lets any late messages land, so a second close would be counted.
  std::this_thread::sleep_for(200ms);
  auto messages = b.events.messages_of("t");
  EXPECT_NE(b.events.output_of("t").find("bye-2"), std::string::npos);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back()["type"], "close");
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](auto& m) { return m["type"] == "close"; }), 1);

  auto r = b.call("send_input", {{"id", "t"}, {"data", "ls\r"}});
  // Only the error's prefix is compared, since the rest carries the library's detail; a success
  // yields an empty string and fails the check.
  EXPECT_EQ(r.ok() ? std::string() : r.error().substr(0, std::string("发送数据失败: ").size()), "发送数据失败: ");
  // Empty input still answers ok after the shell has ended.
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "t"}, {"data", ""}})), "ok:null");
  auto resized = b.call("resize", {{"id", "t"}, {"cols", 100}, {"rows", 30}});
  EXPECT_EQ(resized.ok() ? std::string() : resized.error().substr(0, std::string("调整窗口大小失败: ").size()),
            "调整窗口大小失败: ");
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "t"}})), "ok:null");
  // A second disconnect of the same id also answers ok.
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "t"}})), "ok:null");
  // Once disconnected, the id is unknown, so the answer is this plain text rather than a send
  // failure.
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "t"}, {"data", "x"}})), "连接不存在");
}

TEST_P(Terminal, ConnectingAgainWithTheSameIdReplacesTheConnection) {
  type("echo first-pid=$$\r");
  // $$ expands remotely to the first shell's process id.
  const std::string first_pid = b.events.wait_for_capture("t", std::regex("first-pid=(\\d+)"));
  ASSERT_FALSE(first_pid.empty()) << b.events.output_of("t");

  ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("t", GetParam(), "KEY_ED25519")}})),
            "ok:\"t\"");
  // The first shell goes away once its channel is closed; the new one answers under the same id.
  bool gone = false;
  // Each round waits up to 2s for the answer, plus 250ms between rounds.
  for (int i = 0; i < 40 && !gone; ++i) {
    // The marker is computed remotely, so the echo of the typed line never matches it.
    const std::string marker = "P" + std::to_string(1000 + i) + "-";
    type("echo P$((1000+" + std::to_string(i) + "))-$(kill -0 " + first_pid +
         " 2>/dev/null && echo ALIVE || echo GONE)\r");
    ASSERT_TRUE(b.events.wait_for_output("t", marker));
    // A zero wait checks whether ALIVE is already there; otherwise GONE gets up to 2s.
    ASSERT_TRUE(b.events.wait_for_output("t", marker + "ALIVE", 0ms) ||
                b.events.wait_for_output("t", marker + "GONE", 2s));
    gone = b.events.output_of("t").find(marker + "GONE") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(gone);
}

// Each Terminal test runs once against sshd and once against dropbear.
INSTANTIATE_TEST_SUITE_P(BothServers, Terminal, ::testing::Values("sshd", "dropbear"));

TEST(Registry, EmptyIdNamesAConnectionLikeAnyOther) {
  TestBackend b;
  ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("", "sshd", "KEY_ED25519")}})),
            "ok:\"\"");
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", ""}, {"data", "echo empty-$((2+3))\r"}})), "ok:null");
  EXPECT_TRUE(b.events.wait_for_output("", "empty-5"));
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", ""}})), "ok:null");
}

}  // namespace
}  // namespace tarvel::test
