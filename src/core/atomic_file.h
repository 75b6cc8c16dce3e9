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

namespace tarvel {

// The lock of one file, held across a read-modify-write of it. Paths that name the same file the
// same way share one lock for the life of the process. Not reentrant: take it once per change.
[[nodiscard]] std::unique_lock<std::mutex> lock_data_file(const std::filesystem::path& path);

// The whole content of `path`; nothing (no error) when the file does not exist.
Result<std::optional<std::string>> read_data_file(const std::filesystem::path& path);

// Replaces `path` with `content`: written to a temporary of its own beside it (mode 0600), flushed to
// disk, renamed over the target, and the folder flushed, so the new name survives a power cut.
// Writers of the same file at the same moment each use their own temporary; the last rename wins
// (hold the file's lock to change a file rather than replace it).
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace tarvel
