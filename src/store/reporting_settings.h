#pragma once
#include <filesystem>
#include <string>

namespace tarvel {

// Where and as whom reports are sent, from "backend-config.json" in the data folder (the settings
// dialog's reporting section). Missing or unusable values take the built-in defaults.
struct ReportingSettings {
  // The service's HTTPS base address, without a trailing slash; request paths are appended to it.
  std::string base_url = "https://api.sshtarvel.app";
  // The application key every request carries: 24 characters, an 8-character prefix of lowercase
  // letters and underscores, then 16 lowercase letters and digits.
  std::string app_key = "sshtarv_k7m2q9x4w8e3r6t1";
  // A PEM file of certificate authorities to trust instead of the system's (a private service);
  // empty for the system's.
  std::filesystem::path ca_file;
};

ReportingSettings load_reporting_settings(const std::filesystem::path& data_folder);

}  // namespace tarvel
