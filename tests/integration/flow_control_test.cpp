// Output flow control: a page that stops acknowledging holds its shell back, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ssh/shell_channel.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using namespace std::chrono_literals;

class FlowControl : public ::testing::TestWithParam<std::string> {
 protected:
  void connect(const std::string& id) {
    ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config(id, GetParam(), "KEY_ED25519")}})),
              "ok:\"" + id + "\"");
  }
  void type(const std::string& id, const std::string& text) {
    ASSERT_EQ(answer_text(b.call("send_input", {{"id", id}, {"data", text}})), "ok:null");
  }
  void ack(const std::string& id, uint64_t chars) {
    ASSERT_EQ(answer_text(b.call("ack_output", {{"id", id}, {"chars", chars}})), "ok:null");
  }
  // Waits until the output of `id` has not grown for `quiet`; its size then.
  size_t wait_until_still(const std::string& id, std::chrono::milliseconds quiet, std::chrono::seconds limit) {
    size_t size = b.events.output_size(id);
    auto changed = std::chrono::steady_clock::now();
    const auto give_up = changed + limit;
    while (std::chrono::steady_clock::now() - changed < quiet && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(50ms);
      const size_t now = b.events.output_size(id);
      if (now != size) {
        size = now;
        changed = std::chrono::steady_clock::now();
      }
    }
    return size;
  }

  TestBackend b;
};

TEST_P(FlowControl, AnUnacknowledgedShellIsHeldBackWhileTheRestOfTheConnectionAndOtherTabsGoOn) {
  constexpr size_t kFlood = 8'000'000;
  connect("flood");
  connect("quiet");
  type("flood", "echo re''ady-flood\r");
  ASSERT_TRUE(b.events.wait_for_output("flood", "ready-flood"));
  ack("flood", 0);  // the page takes part in flow control from its first acknowledgement

  // Plain 'x's without line ends, so the count on screen is exactly what the program wrote. The
  // program's name marks it for the other tab to look at.
  const std::string name = "tarvel-flood-" + GetParam();
  type("flood",
       "head -c " + std::to_string(kFlood) + " /dev/zero | (exec -a " + name +
           " tr '\\0' x); echo; echo FLOOD-END-$((40+2))\r");
  const size_t held = wait_until_still("flood", 1500ms, 30s);
  EXPECT_GT(held, ShellChannel::kOutputBacklog.high) << "output flowed up to the watermark";
  EXPECT_LT(held, kFlood / 2) << "the reader stopped well before the end";
  EXPECT_EQ(b.events.output_of("flood").find("FLOOD-END-42"), std::string::npos);

  // Meanwhile another tab answers at once, and so does the held connection's own session.
  type("quiet", "pgrep -f " + name + " >/dev/null && echo still-$((1+1))-writing || echo done-$((1+1))\r");
  EXPECT_TRUE(b.events.wait_for_output("quiet", "still-2-writing", 5s)) << b.events.output_of("quiet");
  auto listing = b.start("sftp_list", {{"connId", "flood"}, {"path", "."}});
  ASSERT_EQ(listing.wait_for(10s), std::future_status::ready) << "SFTP on the held connection did not answer";
  EXPECT_TRUE(listing.get().ok());
  EXPECT_EQ(b.events.output_size("flood"), held) << "nothing more was read while unacknowledged";

  // Acknowledging as a page does lets the rest through, every byte of it.
  uint64_t acked = 0;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!b.events.wait_for_output("flood", "FLOOD-END-42", 20ms) && std::chrono::steady_clock::now() < give_up) {
    const size_t seen = b.events.output_size("flood");
    ack("flood", seen - acked);
    acked = seen;
  }
  // The flood is one line of 'x's right before the marker's line.
  const std::string out = b.events.output_of("flood");
  const size_t end = out.rfind("\r\nFLOOD-END-42");
  ASSERT_NE(end, std::string::npos);
  const size_t run = end - out.find_last_not_of('x', end - 1) - 1;
  EXPECT_EQ(run, kFlood);
}

// A page that takes output in slowly is given a backlog of its own pace, not the largest one: what
// it still has to draw after Ctrl+C stays a moment's worth.
TEST_P(FlowControl, ASlowPageIsGivenABacklogOfItsPace) {
  connect("slow");
  type("slow", "echo re''ady-slow\r");
  ASSERT_TRUE(b.events.wait_for_output("slow", "ready-slow"));
  uint64_t acked = b.events.output_size("slow");
  ack("slow", acked);
  type("slow", "head -c 50000000 /dev/zero | tr '\\0' y\r");
  // 8000 characters every 40 ms: 200 000 a second, less than the floor within the pacing span. What
  // was read before the pace was known is taken in first; then a while more at the page's pace.
  auto until = std::chrono::steady_clock::now() + 30s;
  bool caught_up = false;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(40ms);
    const uint64_t step = std::min<uint64_t>(8000, b.events.output_size("slow") - acked);
    ack("slow", step);
    acked += step;
    if (!caught_up && b.events.output_size("slow") - acked < ShellChannel::kOutputPacing.floor) {
      caught_up = true;
      until = std::chrono::steady_clock::now() + 1500ms;
    }
  }
  ASSERT_TRUE(caught_up);
  const size_t held = wait_until_still("slow", 1000ms, 20s);
  const uint64_t outstanding = held - acked;
  EXPECT_GT(outstanding, ShellChannel::kOutputPacing.floor / 2) << "output still flowed";
  // The floor, and one read beyond it at most: far less than the usual high mark.
  EXPECT_LE(outstanding, ShellChannel::kOutputPacing.floor + 64 * 1024);
  EXPECT_LT(ShellChannel::kOutputPacing.floor + 64 * 1024, ShellChannel::kOutputBacklog.high);
}

INSTANTIATE_TEST_SUITE_P(BothServers, FlowControl, ::testing::Values("sshd", "dropbear"));

}  // namespace
}  // namespace tarvel::test
