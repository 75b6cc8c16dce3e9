#pragma once
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarvel {

// A sink in front of the log file that writes a warning or error once per period and counts its
// copies: the same text again within `period` is not written, and once the period is over (at the
// next record, at a flush, or when the sink ends) one line says "<text> (repeated N times)" if it
// came again. Information and debug records go through unchanged.
class RepeatCountingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RepeatCountingSink(std::shared_ptr<spdlog::sinks::sink> out, std::chrono::seconds period)
      : out_(std::move(out)), period_(period) {}
  ~RepeatCountingSink() override;

  // Texts held at most; beyond it the oldest are reported at once.
  static constexpr size_t kMaxHeld = 256;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;
  void set_pattern_(const std::string& pattern) override { out_->set_pattern(pattern); }
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
    out_->set_formatter(std::move(formatter));
  }

 private:
  struct Held {
    spdlog::level::level_enum level;
    spdlog::log_clock::time_point first;
    size_t copies = 0;
  };
  // Reports and forgets the texts whose period ended before `now` (all of them with `all`).
  void report_due(spdlog::log_clock::time_point now, bool all);
  void report(const std::string& text, const Held& held);

  std::shared_ptr<spdlog::sinks::sink> out_;
  std::chrono::seconds period_;
  std::map<std::string, Held> held_;
};

}  // namespace tarvel
