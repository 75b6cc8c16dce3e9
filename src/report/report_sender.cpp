#include "report/report_sender.h"

#include <chrono>
#include <memory>

#include "net/https_client.h"

namespace tarvel {
namespace {

struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHeaders = std::unique_ptr<curl_slist, CurlSlistFree>;

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

void append_header(CurlHeaders& headers, const std::string& line) {
  headers.reset(curl_slist_append(headers.release(), line.c_str()));
}

}  // namespace

Result<long> send_signed_report(const ReportingSettings& settings, const SignedReport& report) {
  const auto timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  CurlHeaders headers;
  append_header(headers, "Content-Type: application/json");
  append_header(headers, "X-App-Key: " + settings.app_key);
  append_header(headers, "X-Timestamp: " + std::to_string(timestamp));
  append_header(headers, "X-Signature: " + report.signature);
  append_header(headers, "Expect:");  // the body goes at once, without waiting for "100 Continue"

  CurlErrorText error;
  CurlPtr curl = new_https_handle(settings.base_url + report.path, settings.ca_file, error);
  if (!curl) return make_error(curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, report.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(report.body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);

  if (CURLcode rc = curl_easy_perform(c); rc != CURLE_OK)
    return make_error(error.text(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace tarvel
