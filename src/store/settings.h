#pragma once
#include <chrono>
#include <filesystem>

namespace tarvel {

// The settings the backend itself reads, from "settings.json" in the data folder. Missing or
// unreadable values take their defaults; the file is read at each use, so edits apply at once.
struct BackendSettings {
  // One limit shared by every step of opening a connection.
  std::chrono::milliseconds connect_timeout{30000};
  // Keep-alive messages of idle connections, so NAT and firewalls keep them open; zero for none.
  std::chrono::milliseconds keepalive_interval{0};
};

BackendSettings load_backend_settings(const std::filesystem::path& data_folder);

}  // namespace tarvel
