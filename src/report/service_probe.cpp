#include "report/service_probe.h"

#include <chrono>

#include "report/http_status.h"
#include "report/https_request.h"

namespace tarvel {

// A user waits on the dialog's button meanwhile: the exchange's limits (https_request.h) end the test
// against an address that swallows packets or a service that never answers.
ProbeOutcome probe_reporting_service(const ReportingSettings& settings) {
  HttpsRequest request;
  request.url = settings.base_url + "/";
  request.ca_file = settings.ca_file;
  const auto started = std::chrono::steady_clock::now();
  auto status = perform_https(request);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (!status) return {false, status.error()};
  return {true, "连接成功: HTTP " + http_status_text(*status) + "，耗时 " + std::to_string(took.count()) + " ms"};
}

}  // namespace tarvel
