#include "report/service_probe.h"

#include <chrono>

#include "report/http_status.h"
#include "report/https_request.h"

namespace tarvel {
namespace {

// A user waits on the dialog's button meanwhile; an address that swallows packets ends the test.
constexpr std::chrono::milliseconds kConnectLimit{10000};
constexpr std::chrono::milliseconds kTotalLimit{20000};

}  // namespace

ProbeOutcome probe_reporting_service(const ReportingSettings& settings) {
  HttpsRequest request;
  request.url = settings.base_url + "/";
  request.ca_file = settings.ca_file;
  request.connect_limit = kConnectLimit;
  request.total_limit = kTotalLimit;
  const auto started = std::chrono::steady_clock::now();
  auto status = perform_https(request);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (!status) return {false, status.error()};
  return {true, "连接成功: HTTP " + http_status_text(*status) + "，耗时 " + std::to_string(took.count()) + " ms"};
}

}  // namespace tarvel
