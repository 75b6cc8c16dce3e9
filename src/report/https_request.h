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

// Every exchange with the reporting service (reports and the settings dialog's connection test) ends
// within these, so a service that accepts and never answers, or answers without end, holds no worker
// and no socket for longer: the connection (TCP and TLS) within 10 s, the whole request within 20 s.
// The client's own text for the expiry is the command's error, as for any exchange without an answer.
inline constexpr std::chrono::milliseconds kServiceConnectLimit{10000};
inline constexpr std::chrono::milliseconds kServiceTotalLimit{20000};

struct HttpsRequest {
  std::string url;
  std::vector<std::string> headers;      // "Name: value", sent in this order
  std::optional<std::string> post_body;  // a POST with this body; a GET without one
  std::filesystem::path ca_file;         // empty: the system's authorities
  std::chrono::milliseconds connect_limit = kServiceConnectLimit;
  std::chrono::milliseconds total_limit = kServiceTotalLimit;
};

// The response's status code, or the HTTP client's own error text when no response arrived. Only the
// status line and headers are read: the exchange ends at the first byte of a body, however long the
// body would have been.
Result<long> perform_https(const HttpsRequest& request);

}  // namespace tarvel
