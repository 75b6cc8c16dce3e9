#pragma once
// The settings dialog's connection test: does the reporting service's address answer over verified
// HTTPS? Any HTTP answer counts, whatever its status; no secret is needed and nothing is reported.
#include <string>

#include "store/reporting_settings.h"

namespace tarvel {

struct ProbeOutcome {
  bool success = false;
  std::string message;  // the status and the time taken, or the HTTP client's own error text
};

ProbeOutcome probe_reporting_service(const ReportingSettings& settings);

}  // namespace tarvel
