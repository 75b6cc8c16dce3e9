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

// Every client a forward carries holds a socket, and desktop sessions commonly start programs with a
// soft limit of 1024 descriptors, which a few busy forwards use up. Raises the soft limit to the hard
// one (at most 65536); every wait in the program uses poll, none select, so descriptors above 1024
// are safe. Logs the limit in force.
void raise_descriptor_limit();
}  // namespace tarvel
