#pragma once
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tarvel {

// The settings the backend itself reads, from "settings.json" in the data folder. Missing or
// unreadable values take their defaults; the file is read at each use, so edits apply at once.
struct BackendSettings {
  // One limit shared by every step of opening a connection.
  std::chrono::milliseconds connect_timeout{30000};
  // Keep-alive messages of idle connections, so NAT and firewalls keep them open; zero for none.
  std::chrono::milliseconds keepalive_interval{0};
  // Offer zlib compression to servers (a slow link gains, a fast one pays CPU for it).
  bool compression = false;
};

BackendSettings load_backend_settings(const std::filesystem::path& data_folder);

}  // namespace tarvel

namespace tarvel {

// The settings the interface edits (theme, terminal font and scrollback, keep-alive, update checks),
// in its field names, each with its default when the file lacks it or holds an unusable value.
nlohmann::ordered_json load_app_settings(const std::filesystem::path& data_folder);

// Stores the interface's fields of `settings` (others in the file are kept) and answers what is now
// stored. A field of the wrong type or outside its range is an error and nothing is written.
Result<nlohmann::ordered_json> save_app_settings(const std::filesystem::path& data_folder,
                                                 const nlohmann::json& settings);

}  // namespace tarvel
