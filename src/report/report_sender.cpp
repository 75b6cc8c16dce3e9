#include "report/report_sender.h"

#include <curl/curl.h>

#include <chrono>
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

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

void append_header(CurlHeaders& headers, const std::string& line) {
  headers.reset(curl_slist_append(headers.release(), line.c_str()));
}

}  // namespace

Result<long> send_signed_report(const ReportingSettings& settings, const SignedReport& report) {
  init_curl_once();
  CurlPtr curl(curl_easy_init());
  if (!curl) return make_error(curl_easy_strerror(CURLE_FAILED_INIT));

  const auto timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  CurlHeaders headers;
  append_header(headers, "Content-Type: application/json");
  append_header(headers, "X-App-Key: " + settings.app_key);
  append_header(headers, "X-Timestamp: " + std::to_string(timestamp));
  append_header(headers, "X-Signature: " + report.signature);
  append_header(headers, "Expect:");  // the body goes at once, without waiting for "100 Continue"

  const std::string url = settings.base_url + report.path;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, report.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(report.body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
  if (!settings.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file.c_str());

  if (CURLcode rc = curl_easy_perform(c); rc != CURLE_OK)
    return make_error(error_text[0] ? error_text : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace tarvel
