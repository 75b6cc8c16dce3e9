#include "startup/log_setup.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <spdlog/cfg/helpers.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "startup/repeat_counting_sink.h"
#include "core/identity.h"
#include "core/os_error.h"
#include "core/unique_fd.h"

namespace tarvel {
namespace {

// spdlog's own names are lower case and say "warning"; the file uses ERROR, WARN, INFO, DEBUG, TRACE.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARN"; break;
      default: name = "ERROR"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

// How long copies of one warning are counted before the count is written.
constexpr std::chrono::seconds kRepeatPeriod{600};

}  // namespace

Status setup_logging(const std::filesystem::path& folder) {
  const auto file = folder / identity::kLogFileName;
  // Open once ourselves so that a failure carries the operating system's own error.
  UniqueFd probe(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!probe.valid()) return make_error(file.string() + ": " + os_error_text(errno));
  try {
    auto file_sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), /*truncate=*/false);
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<UpperLevelFlag>('L').set_pattern("%Y-%m-%d %H:%M:%S [%L] %v");
    file_sink->set_formatter(std::move(formatter));
    // A warning that comes back again and again is counted, not copied line after line.
    auto sink = std::make_shared<RepeatCountingSink>(std::move(file_sink), kRepeatPeriod);
    auto logger = std::make_shared<spdlog::logger>("ssh-tarvel", std::move(sink));
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(std::move(logger));
    const char* filter = std::getenv(identity::kLogFilterVariable);
    spdlog::set_level(spdlog::level::info);
    spdlog::cfg::helpers::load_levels(filter && *filter ? filter : "info");
  } catch (const spdlog::spdlog_ex& e) {
    return make_error(e.what());
  }
  return ok_status();
}

}  // namespace tarvel
