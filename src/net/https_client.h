#pragma once
// libcurl handles for HTTPS requests: https only (redirects included), certificates verified
// against the system's authorities or a given CA file, no signals.
#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tarvel {

struct CurlEasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

// A libcurl error as text: the handle's error buffer when it says something, else the code's text.
struct CurlErrorText {
  char buffer[CURL_ERROR_SIZE] = {};
  std::string text(CURLcode rc) const { return buffer[0] ? std::string(buffer) : curl_easy_strerror(rc); }
};

// A new handle for `url`, set up as above, writing its error text into `error`; null when libcurl
// cannot make one. `ca_file` empty: the system's authorities.
CurlPtr new_https_handle(const std::string& url, const std::filesystem::path& ca_file, CurlErrorText& error);

}  // namespace tarvel
