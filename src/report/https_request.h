#pragma once
// One HTTPS exchange whose answer is only its status: a new handle and connection every time (set
// up by net/https_client: https only, certificate verified). Nothing is logged: bodies may carry
// user text.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tarvel {

struct HttpsRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent in this order
  std::optional<std::string> post_body;  // a POST with this body; a GET without one
  std::filesystem::path ca_file;  // empty: the system's authorities
  std::chrono::milliseconds connect_limit{0};  // zero: the client's defaults
  std::chrono::milliseconds total_limit{0};
};

// The response's status code (its body is not read), or the HTTP client's own error text when no
// response arrived.
Result<long> perform_https(const HttpsRequest& request);

}  // namespace tarvel
