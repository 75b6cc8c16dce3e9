/*
 * Resolves and creates the data folder, opens the log in it and logs the start; a failure at any
 * step is returned as the start's error. It also raises glibc malloc's trim and mmap thresholds.
 */
#include "app/startup.h"

#include <malloc.h>

#include <spdlog/spdlog.h>

#include <system_error>

#include "app/data_folder.h"
#include "core/identity.h"
#include "app/log_setup.h"

namespace tarvel {

Result<std::filesystem::path> prepare_data_folder_and_log() {
  auto folder = resolve_data_folder();
  if (!folder) return std::move(folder).take_error();
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  // The error text carries the path, the system's message and its numeric code.
  if (ec) return make_error(folder->string() + ": " + ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  if (auto st = setup_logging(*folder); !st) return std::move(st).take_error();
  spdlog::info("{} {} starting", identity::kProductName, identity::version());
  return *folder;
}

void keep_freed_memory_for_reuse() {
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

}  // namespace tarvel
