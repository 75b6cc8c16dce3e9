/*
 * Builds libcurl easy handles limited to HTTPS, redirects included, after a one-time global
 * libcurl setup. Failures are written into the caller's error buffer.
 */
#include "net/https_client.h"

#include <mutex>

namespace tarvel {

CurlPtr new_https_handle(const std::string& url, const std::filesystem::path& ca_file, CurlErrorText& error) {
  static std::once_flag once;
  // call_once runs the global setup once, even when several threads ask for their first handle
  // together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlPtr curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The handle keeps this pointer, so `error` must outlive `curl`.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.buffer);
  if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  return curl;
}

}  // namespace tarvel
