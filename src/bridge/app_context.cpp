/*
 * Builds the shared command state, giving each store and service the data folder. Only the
 * known_hosts files outside the data folder are located here, from HOME and the system file.
 */
#include "bridge/app_context.h"

#include <cstdlib>

#include "core/identity.h"

namespace tarvel {

// An unset or empty HOME gives an empty user path, not a relative ".ssh/known_hosts".
OtherKnownHosts OtherKnownHosts::of_this_user() {
  const char* home = std::getenv("HOME");
  return {home && *home ? std::filesystem::path(home) / ".ssh" / "known_hosts" : std::filesystem::path(),
          KnownHosts::kSystemFile};
}

// Members are built in declaration order, so data_folder and credentials exist before known_hosts,
// sessions and updates use them. The updates callback captures this and sends each update event to
// the sink.
AppContext::AppContext(std::filesystem::path folder, EventSink& sink, OtherKnownHosts other_known_hosts)
    : data_folder(std::move(folder)),
      events(sink),
      known_hosts(data_folder / "known_hosts", std::move(other_known_hosts.user_file),
                  std::move(other_known_hosts.system_file)),
      host_key_prompts(sink),
      credentials(make_platform_credential_store()),
      sessions(data_folder, *credentials),
      updates(
          data_folder,
          [this](std::string_view event, nlohmann::json payload) { events.emit(event, std::move(payload)); },
          detect_running_installation(), identity::version()),
      quick_commands(data_folder) {}

}  // namespace tarvel
