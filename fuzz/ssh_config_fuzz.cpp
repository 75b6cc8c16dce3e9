// An OpenSSH client configuration, imported and evaluated for each host it names. Include lines
// that leave the fuzzer's own folder are skipped: they would read this machine's files.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "store/ssh_config.h"

namespace {

// Lower-cases the whole text so that "Include" and "INCLUDE" are caught too. Any input that
// contains "include" anywhere and also any '/', '~', '%' or "..", even in an unrelated line, is
// skipped as a whole.
bool includes_outside_files(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("include") != std::string::npos &&
      (lower.find('/') != std::string::npos || lower.find('~') != std::string::npos ||
       lower.find('%') != std::string::npos || lower.find("..") != std::string::npos);
}

// Made on the first call only and kept for the process. The process id in the name keeps parallel
// fuzzing processes apart, and ".ssh" is created so that the config file can be written into it.
const std::filesystem::path& home() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("tarvel-fuzz-ssh-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / ".ssh");
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (includes_outside_files(text)) return 0;
  const auto file = home() / ".ssh" / "config";
  // Truncates on each run so that nothing of the previous input stays behind. The temporary stream
  // closes, and so flushes, at the end of this statement, before load reads the file.
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  auto config = tarvel::SshConfig::load({file, home() / "no-system-config", home(), "fuzz"});
  if (!config.ok()) return 0;
  // Evaluates each host the file names, then one fixed name, so that evaluation also runs when the
  // file names no host.
  for (const auto& host : config->host_names()) (void)config->evaluate(host);
  (void)config->evaluate("example.org");
  return 0;
}
