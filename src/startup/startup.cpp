/*
 * Start-up steps that run before the rest of the program: the data folder and log file, the
 * allocator thresholds and the open-descriptor limit. The log file lives in the data folder, so
 * the folder is created before logging is set up, and the first log record is the starting line.
 */
#include "startup/startup.h"

#include <malloc.h>
#include <sys/resource.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>

#include "startup/data_folder.h"
#include "core/identity.h"
#include "startup/log_setup.h"

namespace tarvel {

Result<std::filesystem::path> prepare_data_folder_and_log() {
  auto folder = resolve_data_folder();
  if (!folder) return std::move(folder).take_error();
  std::error_code ec;
  // Creates missing parents too; a folder that already exists is no error.
  std::filesystem::create_directories(*folder, ec);
  if (ec) return make_error(folder->string() + ": " + ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  if (auto st = setup_logging(*folder); !st) return std::move(st).take_error();
  spdlog::info("{} {} starting", identity::kProductName, identity::version());
  return *folder;
}

void keep_freed_memory_for_reuse() {
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

namespace {
// A hard limit can be vast; beyond this, a higher soft limit only slows down whatever walks every
// possible descriptor.
constexpr rlim_t kDescriptorLimitCap = 65536;
}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // The soft limit is only raised, never lowered: soft 1024 with hard 524288 becomes 65536, and
  // with hard 4096 it becomes 4096.
  const rlim_t wanted = std::min(limit.rlim_max, kDescriptorLimitCap);
  if (limit.rlim_cur < wanted) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = wanted;
    // On failure the old soft limit is put back, so the logged value is the one in force; a
    // failing getrlimit logs nothing at all.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  spdlog::info("descriptor limit: {} (hard {})", static_cast<unsigned long>(limit.rlim_cur),
               static_cast<unsigned long>(limit.rlim_max));
}

}  // namespace tarvel
