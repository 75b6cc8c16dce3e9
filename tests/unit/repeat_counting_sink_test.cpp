// The log's count of repeated warnings.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "startup/repeat_counting_sink.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;

struct Log {
  std::ostringstream text;
  std::shared_ptr<RepeatCountingSink> sink;
  spdlog::log_clock::time_point start = spdlog::log_clock::now();

  Log() {
    auto out = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
    sink = std::make_shared<RepeatCountingSink>(out, 600s);
    sink->set_pattern("[%l] %v");
  }
  void write(spdlog::level::level_enum level, const std::string& message, std::chrono::seconds at) {
    spdlog::details::log_msg msg(spdlog::source_loc{}, "t", level, message);
    msg.time = start + at;
    sink->log(msg);
  }
};

TEST(RepeatCountingSink, AWarningRepeatedIsCountedNotCopied) {
  Log log;
  // The tryout's log: one warning 51 times in an hour, among connection records.
  for (int i = 0; i < 51; ++i) {
    log.write(spdlog::level::warn, "page messages arrive in a new JavaScript context", std::chrono::seconds(i * 11));
    if (i % 10 == 0) log.write(spdlog::level::info, "connected", std::chrono::seconds(i * 11));
  }
  log.write(spdlog::level::info, "later", 601s);
  EXPECT_EQ(log.text.str(),
            "[warning] page messages arrive in a new JavaScript context\n"
            "[info] connected\n[info] connected\n[info] connected\n[info] connected\n[info] connected\n"
            "[info] connected\n"
            "[warning] page messages arrive in a new JavaScript context (repeated 50 times)\n"
            "[info] later\n");
}

TEST(RepeatCountingSink, CountsEachTextOnItsOwnAndReportsTheRestAtTheEnd) {
  Log log;
  log.write(spdlog::level::warn, "a", 0s);
  log.write(spdlog::level::err, "b", 1s);
  log.write(spdlog::level::warn, "a", 2s);
  log.write(spdlog::level::info, "same info", 3s);
  log.write(spdlog::level::info, "same info", 4s);
  log.write(spdlog::level::err, "b", 5s);
  log.write(spdlog::level::err, "b", 6s);
  // After its period a text is written again, and counted from there.
  log.write(spdlog::level::warn, "a", 700s);
  log.write(spdlog::level::warn, "c", 701s);
  log.sink.reset();
  EXPECT_EQ(log.text.str(),
            "[warning] a\n[error] b\n[info] same info\n[info] same info\n"
            "[warning] a (repeated 1 times)\n[error] b (repeated 2 times)\n"
            "[warning] a\n[warning] c\n");
}

}  // namespace
}  // namespace tarvel
