#include "report/https_request.h"

#include <memory>

#include "net/https_client.h"

namespace tarvel {
namespace {

struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHeaders = std::unique_ptr<curl_slist, CurlSlistFree>;

// Called with the first bytes of a body, once the status and headers are in: taking none ends the
// exchange there (libcurl reports a write error, which `perform_https` reads as done).
size_t stop_at_body(char*, size_t, size_t, void* reached) {
  *static_cast<bool*>(reached) = true;
  return 0;
}

}  // namespace

Result<long> perform_https(const HttpsRequest& request) {
  CurlErrorText error;
  CurlPtr curl = new_https_handle(request.url, request.ca_file, error);
  if (!curl) return make_error(curl_easy_strerror(CURLE_FAILED_INIT));

  CurlHeaders headers;
  for (const auto& line : request.headers) headers.reset(curl_slist_append(headers.release(), line.c_str()));
  if (request.post_body)  // the body goes at once, without waiting for "100 Continue"
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.post_body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.post_body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
  }
  bool body_reached = false;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stop_at_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body_reached);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body_reached)) return make_error(error.text(rc));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace tarvel
