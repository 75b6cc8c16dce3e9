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
  if (sink->body.size() + n > sink->max) {
    sink->too_long = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, n);
  return n;
}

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
  int write_errno = 0;
};

size_t append_file(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t n = size * count;
  if (!sink->checked_status) {
    sink->checked_status = true;
    long status = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
    if (sink->resumed_from > 0 && status == 200) {
      // The server ignored the range and sends the whole file: start the file over.
      if (std::fflush(sink->file) != 0 || ::ftruncate(fileno(sink->file), 0) != 0) {
        sink->write_errno = errno;
        return 0;
      }
      sink->have = 0;
    }
  }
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

long response_status(CURL* c) {
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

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
  if (const long status = response_status(curl.get()); status != 200) return make_error("HTTP " + std::to_string(status));
  return std::move(sink.body);
}

DownloadOutcome download_resuming(const std::string& url, const std::filesystem::path& ca_file,
                                  const std::filesystem::path& part, uint64_t expected_size,
                                  const DownloadProgressFn& progress) {
  DownloadOutcome out;
  FilePtr file(std::fopen(part.c_str(), "ab"));
  if (!file) {
    out.status = make_error(part.string() + ": " + os_error_text(errno));
    return out;
  }
  std::error_code ec;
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
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer that stalls (below 1 byte a second for a minute) fails and can be resumed.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  if (have > 0) curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(have));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_file);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(c);
  const bool flushed = std::fflush(file.get()) == 0;
  out.made_progress = sink.written > 0;
  const long status = response_status(c);
  out.too_long = sink.too_long;
  if (sink.too_long) {
    out.status = make_error("文件大小不符（超过 " + std::to_string(expected_size) + " 字节）");
  } else if (sink.write_errno != 0 || !flushed) {
    out.status = make_error(part.string() + ": " + os_error_text(sink.write_errno ? sink.write_errno : errno));
  } else if (rc != CURLE_OK) {
    out.status = make_error(rc == CURLE_HTTP_RETURNED_ERROR ? "HTTP " + std::to_string(status) : error.text(rc));
  } else if (status != 200 && status != 206) {
    out.status = make_error("HTTP " + std::to_string(status));
  }
  return out;
}

Result<std::string> file_sha256(const std::filesystem::path& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return make_error(path.string() + ": " + os_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return make_error("SHA-256 不可用");
  std::string buffer(1 << 16, '\0');
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get())) EVP_DigestUpdate(ctx.get(), buffer.data(), n);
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
