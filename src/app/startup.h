#pragma once
#include <filesystem>

#include "core/result.h"

namespace tarvel {
// The start-up hook both programs run before anything else: resolves and creates the data folder
// and opens the log file in it. Its error ends the start.
Result<std::filesystem::path> prepare_data_folder_and_log();

// libssh2 allocates a buffer for every packet on the thread that reads it. With glibc's default
// dynamic thresholds each thread's heap hands freed memory straight back to the kernel, and every
// new packet then faults its pages in again; keeping a bounded amount makes bulk transfers about a
// third faster.
void keep_freed_memory_for_reuse();
}  // namespace tarvel
