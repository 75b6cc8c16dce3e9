#pragma once
// Files of the data folder (sessions, settings, reporting settings, known hosts, quick commands):
// written whole through one routine, and changed under one lock per file, so that saves made at the
// same moment all land and a reader, or a crash, sees the old file or the new one, never half of one.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tarvel {

// The lock of one file, held across a read-modify-write of it: within the process (paths that name
// the same file the same way share one lock) and across processes (the window and the headless
// driver may use one data folder), through an flock on a hidden lock file beside it,
// ".NAME.lock", which stays. Not reentrant: take it once per change.
class DataFileLock {
 public:
  DataFileLock(std::unique_lock<std::mutex> in_process, UniqueFd across_processes)
      : in_process_(std::move(in_process)), across_processes_(std::move(across_processes)) {}
  // Lets go early, before work that needs no lock.
  void unlock() {
    across_processes_ = UniqueFd();
    if (in_process_.owns_lock()) in_process_.unlock();
  }

 private:
  std::unique_lock<std::mutex> in_process_;
  UniqueFd across_processes_;  // released before the process lock, as members end in reverse order
};
[[nodiscard]] DataFileLock lock_data_file(const std::filesystem::path& path);

// The whole content of `path`; nothing (no error) when the file does not exist.
Result<std::optional<std::string>> read_data_file(const std::filesystem::path& path);

// Replaces `path` with `content`: written to a temporary of its own beside it (mode 0600), flushed to
// disk, renamed over the target, and the folder flushed, so the new name survives a power cut.
// Writers of the same file at the same moment each use their own temporary; the last rename wins
// (hold the file's lock to change a file rather than replace it).
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace tarvel
