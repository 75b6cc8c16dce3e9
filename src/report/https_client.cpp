/*
 * Runs one HTTPS exchange with libcurl and answers the response's status code or the client's
 * error text. Each call makes its own easy handle, after a process-wide init done once; the handle
 * and header list are freed on return, and the body is read and discarded.
 */
#include "report/https_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tarvel {
namespace {

struct CurlEasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlHeaders = std::unique_ptr<curl_slist, CurlSlistFree>;

// std::call_once runs the global init exactly once, even when several threads make their first
// request together, and before any handle is created.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Claims every byte as taken (size 1 × count 512 = 512) so libcurl keeps reading; returning less
// would end the transfer as a write error.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

Result<long> perform_https(const HttpsRequest& request) {
  init_curl_once();
  CurlPtr curl(curl_easy_init());
  if (!curl) return make_error(curl_easy_strerror(CURLE_FAILED_INIT));

  CurlHeaders headers;
  // Release-then-reset hands the list through each append, so one owner frees the whole list at
  // the end.
  for (const auto& line : request.headers) headers.reset(curl_slist_append(headers.release(), line.c_str()));
  if (request.post_body)  // the body goes at once, without waiting for "100 Continue"
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.post_body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.post_body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  // A zero or negative limit sets nothing, leaving libcurl's default.
  if (request.connect_limit.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
  if (request.total_limit.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));

  // The error buffer's specific message is preferred when libcurl filled it; otherwise the code's
  // generic text.
  if (CURLcode rc = curl_easy_perform(c); rc != CURLE_OK)
    return make_error(error_text[0] ? error_text : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace tarvel
