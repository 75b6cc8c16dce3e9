/*
 * Turns a signed report into one POST to the base address plus the report's path, with key,
 * timestamp and signature headers.
 */
#include "report/report_sender.h"

#include <chrono>

#include "report/https_request.h"

namespace tarvel {

Result<long> send_signed_report(const ReportingSettings& settings, const SignedReport& report) {
  // Whole seconds since the Unix epoch, sent as decimal text.
  const auto timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  HttpsRequest request;
  request.url = settings.base_url + report.path;
  request.headers = {"Content-Type: application/json", "X-App-Key: " + settings.app_key,
                     "X-Timestamp: " + std::to_string(timestamp), "X-Signature: " + report.signature};
  request.post_body = report.body;
  request.ca_file = settings.ca_file;
  return perform_https(request);
}

}  // namespace tarvel
