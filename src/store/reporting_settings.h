#pragma once
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/result.h"

namespace tarvel {

// Where, as whom and whether reports are sent, from "backend-config.json" in the data folder (the
// settings dialog's reporting section). Missing or unusable values take the built-in defaults; the
// file is read at every report, so a change applies to the next one.
struct ReportingSettings {
  // The service's HTTPS base address, without a trailing slash; request paths are appended to it.
  std::string base_url = "https://api.sshtarvel.app";
  // The application key every request carries: 24 characters, an 8-character prefix of lowercase
  // letters and underscores, then 16 lowercase letters and digits.
  std::string app_key = "sshtarv_k7m2q9x4w8e3r6t1";
  // A PEM file of certificate authorities to trust instead of the system's (a private service);
  // empty for the system's.
  std::filesystem::path ca_file;
  // `enabled`: usage events are sent.
  bool events_enabled = true;
  // `errorReportingEnabled`: error reports are sent.
  bool errors_enabled = true;
  // `reportInterval`: how often the interface sends its batched usage events, as stored.
  std::chrono::milliseconds report_interval{30000};
};

ReportingSettings load_reporting_settings(const std::filesystem::path& data_folder);

// The reporting configuration as the settings dialog edits it: `enabled`, `baseUrl`,
// `errorReportingEnabled` and `reportInterval`, each present only when the file holds a usable value.
nlohmann::ordered_json load_backend_config(const std::filesystem::path& data_folder);

// Stores the members of `config` that are given (the others, `appKey` and `caFile` among them, keep
// their stored values) and answers what is now stored. A member of the wrong type, an address that
// is not https or an interval out of bounds is an error, and nothing is written.
Result<nlohmann::ordered_json> save_backend_config(const std::filesystem::path& data_folder,
                                                   const nlohmann::json& config);

}  // namespace tarvel
