#pragma once
// The update service's two transfers over verified HTTPS: a small text (the manifest and its
// signature) and a release archive written into a file that a later call resumes.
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
};

// Called with the bytes the file holds and the size expected, as bytes arrive.
using DownloadProgressFn = std::function<void(uint64_t have, uint64_t total)>;

// Brings `part` up to `expected_size` bytes from `url`: bytes already in the file are kept and only
// the rest is requested (HTTP range); a server that ignores the range sends everything again and
// the file starts over. More bytes than expected end the transfer with an error. Succeeds when the
// transfer ends cleanly; the caller then checks size and hash.
DownloadOutcome download_resuming(const std::string& url, const std::filesystem::path& ca_file,
                                  const std::filesystem::path& part, uint64_t expected_size,
                                  const DownloadProgressFn& progress);

// The SHA-256 of a file's content in lowercase hexadecimal, or the reading error.
Result<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace tarvel
