#pragma once
// The bodies of the two reports: compact JSON, members in a fixed order, UTF-8 as itself, control
// characters escaped; objects inside the properties with their members sorted by name.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tarvel {

std::string event_report_body(const std::string& event, const nlohmann::json& properties);
std::string error_report_body(const std::string& message, const std::optional<std::string>& stack);

// The operating-system family this program runs on, in lower case ("linux", "windows").
std::string os_family();

}  // namespace tarvel
