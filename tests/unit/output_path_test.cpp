// The shell output path's own pieces: JSON text written by the fast path, and the backlog that holds
// a reader back while the page is behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "bridge/json_text.h"
#include "ssh/consumer_pace.h"
#include "core/json_escape.h"
#include "ssh/output_backlog.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;

std::string library_text(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonEscape, WritesWhatTheLibraryWritesForEveryKindOfText) {
  const std::vector<std::string> cases = {"",
                                          "plain",
                                          std::string("nul\0byte", 8),
                                          "\"quoted\" \\back\\",
                                          "\b\f\n\r\t\x01\x1f\x7f",
                                          "\x1b[31mred\x1b[0m\r\n",
                                          "中文 ✓ 😀",
                                          "\xF0\x9F\x98\x80 at the end\xE2\x9C\x93",
                                          "12345678\"1234567\\",
                                          "\xC3\xA9" + std::string(20, 'a') + "\n"};
  for (const auto& c : cases) {
    std::string out = "x";
    ASSERT_TRUE(append_json_string(out, c)) << c;
    EXPECT_EQ(out, "x" + library_text(c)) << c;
  }
}

TEST(JsonEscape, RefusesTextThatIsNotUtf8AndLeavesTheOutputAlone) {
  for (std::string bad : {"\xff", "ok\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "cut \xE4\xB8", "\x80"}) {
    std::string out = "kept";
    EXPECT_FALSE(append_json_string(out, bad)) << bad;
    EXPECT_EQ(out, "kept");
  }
}

TEST(JsonEscape, WholeDocumentsMatchTheLibraryOnRandomBytes) {
  // Random bytes, mostly text-like, some broken: the writer and the library agree on every one.
  std::mt19937 rng(11);
  const std::string alphabet = std::string("abc \"\\\n\r\t\x1b\x01\x7f") + "中😀" + "\xC3\xA9\xff\x80\xE4";
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const size_t len = rng() % 40;
    for (size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    nlohmann::json doc{{"id", "conn"}, {"type", "data"}, {"data", s}, {"list", {s, 1, nullptr, 2.5}}};
    ASSERT_EQ(to_json_text(doc), library_text(doc)) << s;
  }
}

TEST(OutputBacklog, CountsWithoutWaitingUntilTheConsumerAcknowledges) {
  OutputBacklog backlog({100, 20}, {100, 20}, 0ms);
  backlog.add(1000);
  EXPECT_FALSE(backlog.over_high_watermark());
  backlog.acknowledge(0);  // the first acknowledgement turns the watermarks on
  EXPECT_TRUE(backlog.over_high_watermark());
  backlog.acknowledge(900);
  EXPECT_EQ(backlog.outstanding(), 100u);
  EXPECT_FALSE(backlog.over_high_watermark());
  backlog.acknowledge(5000);  // more than outstanding counts as everything
  EXPECT_EQ(backlog.outstanding(), 0u);
}

TEST(OutputBacklog, AReaderAboveTheHighWatermarkGoesOnOnlyBelowTheLowOne) {
  OutputBacklog backlog({100, 20}, {100, 20}, 0ms);
  backlog.acknowledge(0);
  backlog.add(150);
  std::atomic<bool> resumed{false};
  std::thread reader([&] { resumed = backlog.wait_until_below_low(std::nullopt); });
  backlog.acknowledge(100);  // 50 left: below high, not yet below low
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(resumed);
  backlog.acknowledge(40);  // 10 left
  reader.join();
  EXPECT_TRUE(resumed);

  backlog.add(500);
  EXPECT_FALSE(backlog.wait_until_below_low(deadline_after(20ms)));  // gives up at its deadline
  std::atomic<bool> returned{false};
  std::thread stopped([&] {
    resumed = backlog.wait_until_below_low(std::nullopt);
    returned = true;
  });
  while (!returned) {  // a reader being stopped is let go, whenever it started waiting
    backlog.wake();
    std::this_thread::sleep_for(5ms);
  }
  stopped.join();
  EXPECT_FALSE(resumed);
}

// Right after input the reader waits for the consumer to catch up further, and only for the hold.
TEST(OutputBacklog, InputLowersTheMarksForTheHoldOnly) {
  OutputBacklog backlog({100, 80}, {10, 5}, 150ms);
  backlog.acknowledge(0);
  backlog.add(50);
  EXPECT_FALSE(backlog.over_high_watermark());
  backlog.input_sent();
  EXPECT_TRUE(backlog.over_high_watermark());
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> resumed{false};
  std::thread reader([&] { resumed = backlog.wait_until_below_low(std::nullopt); });
  backlog.acknowledge(20);  // 30 left: below the usual low mark, not the one after input
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(resumed);
  reader.join();  // the hold ends, the usual marks apply again
  EXPECT_TRUE(resumed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_FALSE(backlog.over_high_watermark());

  backlog.input_sent();
  std::thread caught_up([&] { resumed = backlog.wait_until_below_low(std::nullopt); });
  backlog.acknowledge(27);  // 3 left: below the low mark after input
  caught_up.join();
  EXPECT_TRUE(resumed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// The pace counts only what is taken in while the consumer has plenty to work on.
TEST(ConsumerPace, MeasuresTheConsumerAtWorkAndIgnoresIdleTimeAndTrickles) {
  using Clock = ConsumerPace::Clock;
  ConsumerPace pace(1000, 100ms);
  Clock::time_point t{};
  pace.note(t, 5000, 0);  // busy from here on
  for (int i = 0; i < 10; ++i) {
    t += 20ms;
    pace.note(t, 4000, 1000);  // 1000 units every 20 ms: 50000 a second
  }
  EXPECT_NEAR(pace.units_per_second(), 50000, 1);
  t += 20ms;
  pace.note(t, 0, 4000);  // caught up: idle from here on
  t += 10s;
  pace.note(t, 200, 0);  // a trickle, below the busy floor, taken in slowly
  t += 1s;
  pace.note(t, 0, 200);
  EXPECT_NEAR(pace.units_per_second(), 50000, 1);
  pace.note(t, 8000, 0);  // busy again, now twice as slow: the pace follows within a few samples
  for (int i = 0; i < 40; ++i) {
    t += 40ms;
    pace.note(t, 7000, 1000);
  }
  EXPECT_NEAR(pace.units_per_second(), 25000, 500);
}

// A consumer that tells how long it worked is measured by that alone: the time its output and
// acknowledgements spend on the way (which the guess from here would count) no longer holds it down.
TEST(ConsumerPace, TakesTheConsumersOwnAccountOnceItGivesOne) {
  using Clock = ConsumerPace::Clock;
  ConsumerPace pace(1000, 100ms);
  Clock::time_point t{};
  pace.note(t, 5000, 0);
  for (int i = 0; i < 10; ++i) {
    t += 20ms;
    pace.note(t, 4000, 1000);  // seen from here: 50000 a second
  }
  EXPECT_NEAR(pace.units_per_second(), 50000, 1);
  for (int i = 0; i < 10; ++i) {
    pace.reported(1000, 5ms);  // it worked 5 ms for each 1000: 200000 a second
    t += 20ms;
    pace.note(t, 4000, 1000);  // no longer counts
  }
  for (int i = 0; i < 90; ++i) pace.reported(1000, 5ms);
  EXPECT_NEAR(pace.units_per_second(), 200000, 200000 / 8) << "the first sample halves the way, later ones close in";
  pace.reported(0, 0ms);  // an acknowledgement of nothing changes nothing
  EXPECT_GT(pace.units_per_second(), 170000);
}

// A page that reports its work sets the marks by its own pace.
TEST(OutputBacklog, ReportedWorkSetsThePacedMarks) {
  OutputBacklog backlog({400000, 300000}, {1000, 500}, 0ms, OutputBacklog::Pacing{100ms, 20000});
  backlog.acknowledge(0);
  backlog.add(300000);
  for (int i = 0; i < 30; ++i) backlog.acknowledge(10000, 10ms);  // 1 000 000 a second
  EXPECT_NEAR(static_cast<double>(backlog.usual_marks().high), 100000, 100000 / 8);
}

// With pacing the usual marks shrink to what the consumer takes in within the span, never below the
// floor nor above the usual marks; the low mark keeps its proportion.
TEST(OutputBacklog, PacedMarksFollowTheConsumer) {
  OutputBacklog backlog({400000, 300000}, {1000, 500}, 0ms, OutputBacklog::Pacing{100ms, 20000});
  EXPECT_EQ(backlog.usual_marks().high, 400000u);  // until the pace is known
  backlog.acknowledge(0);
  backlog.add(100000);
  // The consumer takes 5000 in every 50 ms (or slower, on a loaded machine): 10000 within the span,
  // less than the floor.
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(50ms);
    backlog.acknowledge(5000);
    backlog.add(5000);
  }
  const auto marks = backlog.usual_marks();
  EXPECT_EQ(marks.high, 20000u) << "a slow consumer is given a small backlog";
  EXPECT_EQ(marks.low, 15000u);
}

// The marks after input only ever lower the usual ones (a slow consumer's paced marks included).
TEST(OutputBacklog, InputNeverRaisesTheMarks) {
  OutputBacklog backlog({100, 80}, {500, 400}, 1s);
  backlog.acknowledge(0);
  backlog.add(150);
  backlog.input_sent();
  EXPECT_TRUE(backlog.over_high_watermark());
  EXPECT_FALSE(backlog.wait_until_below_low(deadline_after(20ms)));
}

}  // namespace
}  // namespace tarvel
