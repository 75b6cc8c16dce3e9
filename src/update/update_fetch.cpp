/*
 * Runs the update transfers with libcurl over handles from new_https_handle. fetch_text gathers a
 * capped body in memory, while download_resuming appends to a partial file and asks only for the
 * missing range. For the file, append_file judges the answer once at the first body byte through
 * accept_answer, then enforces the expected size, writes and reports progress. As libcurl's
 * progress callback, watch_transfer ends the transfer on cancel or stall. Each callback records in
 * its sink or watch why it aborted, and download_resuming turns those flags, in a fixed priority,
 * into a DownloadOutcome.
 */
#include "update/update_fetch.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/os_error.h"
#include "net/https_client.h"

namespace tarvel {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

struct TextSink {
  std::string body;
  size_t max;
  bool too_long = false;
};

size_t append_text(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  const size_t n = size * count;
  // Checked before appending, so the body never exceeds max. With max 4096 and 4000 bytes held, a
  // 100-byte chunk ends the transfer and none of it is kept.
  if (sink->body.size() + n > sink->max) {
    sink->too_long = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, n);
  return n;
}

// Shared between append_file and download_resuming for one transfer. have counts the bytes in the
// file and drops to 0 when a 200 restarts it. resumed_from keeps the offset that was asked for,
// and written counts only this transfer's bytes.
struct FileSink {
  CURL* curl;
  std::FILE* file;
  uint64_t have;
  uint64_t resumed_from;
  uint64_t expected;
  const DownloadProgressFn* progress;
  uint64_t written = 0;
  bool checked_status = false;
  bool too_long = false;
  long refused_status = 0;         // an answer whose body is no part of the file (an error page)
  std::string refused_range = {};  // a 206 for another part of the file than the one asked for
  int write_errno = 0;
};

std::string header_value(CURL* c, const char* name) {
  curl_header* h = nullptr;
  if (curl_easy_header(c, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value) return {};
  return h->value;
}

// Whether a 206's Content-Range ("bytes FIRST-LAST/TOTAL") continues the file where it ends.
bool continues_file(const std::string& content_range, uint64_t from, uint64_t expected) {
  // Example with from 1000 and expected 2000: "bytes 1000-1999/2000" passes, "bytes 0-1999/2000"
  // fails, and a total of "*" is accepted.
  const std::string head = "bytes " + std::to_string(from) + "-";
  if (!content_range.starts_with(head)) return false;
  const auto slash = content_range.find('/');
  if (slash == std::string::npos) return false;
  const std::string total = content_range.substr(slash + 1);
  return total == "*" || total == std::to_string(expected);
}

// Decides at the first byte of the body whether it belongs in the file.
bool accept_answer(FileSink& sink) {
  long status = 0;
  curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200) {
    if (sink.have == 0) return true;
    // The server ignored the range and sends the whole file: start the file over.
    if (std::fflush(sink.file) != 0 || ::ftruncate(fileno(sink.file), 0) != 0) {
      sink.write_errno = errno;
      return false;
    }
    sink.have = 0;
    return true;
  }
  if (status == 206) {
    const std::string range = header_value(sink.curl, "Content-Range");
    if (continues_file(range, sink.resumed_from, sink.expected)) return true;
    // The marker keeps refused_range non-empty even when the header is missing, since
    // download_resuming tests emptiness to detect a refusal.
    sink.refused_range = range.empty() ? "（无 Content-Range）" : range;
    return false;
  }
  // Any other status, including 416, is recorded, and its body is never written.
  sink.refused_status = status;
  return false;
}

size_t append_file(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t n = size * count;
  if (!sink->checked_status) {
    sink->checked_status = true;
    if (!accept_answer(*sink)) return 0;
  }
  // With expected 500 and have 480, a 30-byte chunk sets too_long and writes nothing.
  if (sink->have + n > sink->expected) {
    sink->too_long = true;
    return 0;
  }
  if (std::fwrite(data, 1, n, sink->file) != n) {
    sink->write_errno = errno;
    return 0;
  }
  sink->have += n;
  sink->written += n;
  if (*sink->progress) (*sink->progress)(sink->have, sink->expected);
  return n;
}

// Watches a running transfer for the caller's cancel and for a stall: fewer than the limit's bytes
// within each stretch of the limit's time.
struct TransferWatch {
  const DownloadLimits* limits;
  std::chrono::steady_clock::time_point stretch_start = std::chrono::steady_clock::now();
  curl_off_t stretch_bytes = 0;
  bool cancelled = false;
  bool stalled = false;
};

// received counts this transfer's bytes from 0, matching stretch_bytes. Returning 1 aborts. With
// 60 s and 1024 bytes, a stretch that ends with only 800 new bytes stops the transfer as stalled.
// With 2000 new bytes, a new stretch starts from the current count.
int watch_transfer(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* w = static_cast<TransferWatch*>(user);
  if (w->limits->cancel && w->limits->cancel->load()) {
    w->cancelled = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - w->stretch_start >= w->limits->stall_time) {
    if (static_cast<uint64_t>(received - w->stretch_bytes) < w->limits->stall_bytes) {
      w->stalled = true;
      return 1;
    }
    w->stretch_start = now;
    w->stretch_bytes = received;
  }
  return 0;
}

long response_status(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

std::string stall_text(const DownloadLimits& limits) {
  const auto ms = limits.stall_time.count();
  const std::string time = ms % 1000 == 0 ? std::to_string(ms / 1000) + " 秒" : std::to_string(ms) + " 毫秒";
  const std::string bytes = limits.stall_bytes % 1024 == 0 ? std::to_string(limits.stall_bytes / 1024) + " KB"
                                                           : std::to_string(limits.stall_bytes) + " 字节";
  return "下载停滞：" + time + "内收到的数据不足 " + bytes +
      "（服务器无应答或过慢），已收到的部分会保留，可稍后重新下载";
}

// Redirects are followed, the connect is bounded at 30 s and the whole fetch at 120 s. too_long is
// tested before rc because the cap's return of 0 makes libcurl report a write error.
Result<std::string> fetch_text(const std::string& url, const std::filesystem::path& ca_file, size_t max_bytes) {
  CurlErrorText error;
  CurlPtr curl = new_https_handle(url, ca_file, error);
  if (!curl) return make_error(curl_easy_strerror(CURLE_FAILED_INIT));
  TextSink sink{"", max_bytes};
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_text);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (sink.too_long) return make_error("应答超过 " + std::to_string(max_bytes) + " 字节");
  if (rc != CURLE_OK) return make_error(error.text(rc));
  if (const long status = response_status(curl.get()); status != 200)
    return make_error("HTTP " + std::to_string(status));
  return std::move(sink.body);
}

DownloadOutcome download_resuming(const std::string& url, const std::filesystem::path& ca_file,
                                  const std::filesystem::path& part, uint64_t expected_size,
                                  const DownloadProgressFn& progress, const DownloadLimits& limits) {
  DownloadOutcome out;
  FilePtr file(std::fopen(part.c_str(), "ab"));
  if (!file) {
    out.status = make_error(part.string() + ": " + os_error_text(errno));
    return out;
  }
  std::error_code ec;
  // A file longer than expected cannot be a prefix of the archive, so it is emptied. A file of
  // exactly the expected size needs no transfer and yields a successful outcome with made_progress
  // false.
  uint64_t have = std::filesystem::file_size(part, ec);
  if (ec) have = 0;
  if (have > expected_size) {
    if (::ftruncate(fileno(file.get()), 0) != 0) {
      out.status = make_error(part.string() + ": " + os_error_text(errno));
      return out;
    }
    have = 0;
  }
  if (have == expected_size) return out;

  CurlErrorText error;
  CurlPtr curl = new_https_handle(url, ca_file, error);
  if (!curl) {
    out.status = make_error(curl_easy_strerror(CURLE_FAILED_INIT));
    return out;
  }
  FileSink sink{curl.get(), file.get(), have, have, expected_size, &progress};
  TransferWatch watch{&limits};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // The range as a plain header: libcurl's own resume refuses a 200, which here starts the file over.
  const std::string range = std::to_string(have) + "-";
  if (have > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_file);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // libcurl calls no progress function unless this is 0, so without it watch_transfer never runs.
  // No overall timeout is set; the stall watch ends a transfer that stops moving.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch_transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
  const CURLcode rc = curl_easy_perform(c);
  const bool flushed = std::fflush(file.get()) == 0;
  out.made_progress = sink.written > 0;
  const long status = response_status(c);
  out.too_long = sink.too_long;
  out.cancelled = watch.cancelled;
  out.stalled = watch.stalled;
  // Each callback abort makes curl_easy_perform fail with a generic code, so the recorded causes
  // are checked first. rc and the HTTP status come last.
  if (watch.cancelled) {
    out.status = make_error("下载已取消");
  } else if (watch.stalled) {
    out.status = make_error(stall_text(limits));
  } else if (sink.too_long) {
    out.status = make_error("文件大小不符（超过 " + std::to_string(expected_size) + " 字节）");
  } else if (sink.write_errno != 0 || !flushed) {
    out.status = make_error(part.string() + ": " + os_error_text(sink.write_errno ? sink.write_errno : errno));
  } else if (sink.refused_status != 0) {
    out.status = make_error("HTTP " + std::to_string(sink.refused_status));
  } else if (!sink.refused_range.empty()) {
    out.status =
        make_error("服务器返回的范围不符（请求 " + std::to_string(have) + " 起，应答 " + sink.refused_range + "）");
  } else if (rc == CURLE_OK && status == 416) {
    out.status = make_error("HTTP 416");
  } else if (rc != CURLE_OK) {
    out.status = make_error(error.text(rc));
  } else if (status != 200 && status != 206) {
    out.status = make_error("HTTP " + std::to_string(status));
  }
  // The server does not hold the file as the bytes kept here assume: the next try starts over.
  const bool kept_bytes_unusable =
      !sink.refused_range.empty() || sink.refused_status == 416 || (rc == CURLE_OK && status == 416);
  if (kept_bytes_unusable && have > 0) {
    out.start_over = ::ftruncate(fileno(file.get()), 0) == 0;
  }
  return out;
}

Result<std::string> file_sha256(const std::filesystem::path& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return make_error(path.string() + ": " + os_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return make_error("SHA-256 不可用");
  std::string buffer(1 << 16, '\0');
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get()))
    EVP_DigestUpdate(ctx.get(), buffer.data(), n);
  if (std::ferror(file.get())) return make_error(path.string() + ": " + os_error_text(errno));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace tarvel
