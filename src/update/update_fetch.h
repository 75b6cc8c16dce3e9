#pragma once
// The update service's two transfers over verified HTTPS: a small text (the manifest and its
// signature) and a release archive written into a file that a later call resumes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"

namespace tarvel {

// The body of a GET answered with 200, at most `max_bytes` long; otherwise the HTTP client's error
// text or "HTTP <status>".
Result<std::string> fetch_text(const std::string& url, const std::filesystem::path& ca_file, size_t max_bytes);

struct DownloadOutcome {
  Status status = ok_status();
  bool made_progress = false;  // some bytes were added to the file, so another try may resume
  bool too_long = false;       // the server sent more than expected: another try cannot help
  bool cancelled = false;      // the caller's cancel flag ended it
  bool stalled = false;        // fewer than the stall limit's bytes arrived within its time
  bool start_over = false;     // the bytes kept did not fit the server's file and were dropped
};

// When a transfer gives up on its own, and how the caller stops it.
struct DownloadLimits {
  // A transfer that receives fewer than `stall_bytes` within `stall_time` (nothing at all, or a
  // trickle) ends as stalled; what arrived is kept.
  std::chrono::milliseconds stall_time{std::chrono::seconds(60)};
  uint64_t stall_bytes = 1024;
  const std::atomic<bool>* cancel = nullptr;  // set: the transfer ends at once
};

// The cause a stalled transfer ends with, naming the limit.
std::string stall_text(const DownloadLimits& limits);

// Called with the bytes the file holds and the size expected, as bytes arrive.
using DownloadProgressFn = std::function<void(uint64_t have, uint64_t total)>;

// Brings `part` up to `expected_size` bytes from `url`: bytes already in the file are kept and only
// the rest is requested (HTTP range). Only a 206 whose Content-Range starts where the file ends
// continues the file; a 200 (a server that ignores the range) starts the file over; any other
// answer ends the transfer without a byte of its body written. More bytes than expected end the
// transfer with an error. Succeeds when the transfer ends cleanly; the caller then checks size and
// hash.
DownloadOutcome download_resuming(const std::string& url, const std::filesystem::path& ca_file,
                                  const std::filesystem::path& part, uint64_t expected_size,
                                  const DownloadProgressFn& progress, const DownloadLimits& limits = {});

// The SHA-256 of a file's content in lowercase hexadecimal, or the reading error.
Result<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace tarvel
