#pragma once
// Sends one signed report over HTTPS: a new client and connection for every report, TLS verified,
// https only (redirects included), within the exchange's time limits (https_request.h). Nothing is
// logged: bodies may carry user text.
#include <string>

#include "core/result.h"
#include "store/reporting_settings.h"

namespace tarvel {

struct SignedReport {
  std::string path;  // appended to the base address, "/v1/..."
  std::string body;
  std::string signature;
};

// The response's status code, or the HTTP client's own error text when no response arrived.
Result<long> send_signed_report(const ReportingSettings& settings, const SignedReport& report);

}  // namespace tarvel
