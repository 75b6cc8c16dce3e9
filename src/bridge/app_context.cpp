#include "bridge/app_context.h"

#include <cstdlib>

#include "core/identity.h"

namespace tarvel {
namespace {
std::filesystem::path user_known_hosts() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) / ".ssh" / "known_hosts" : std::filesystem::path();
}
}  // namespace

AppContext::AppContext(std::filesystem::path folder, EventSink& sink)
    : data_folder(std::move(folder)), events(sink), known_hosts(data_folder / "known_hosts", user_known_hosts()),
      credentials(make_platform_credential_store()),
      sessions(data_folder, *credentials),
      updates(
          data_folder, [this](std::string_view event, nlohmann::json payload) { events.emit(event, std::move(payload)); },
          detect_running_installation(), identity::version()),
      quick_commands(data_folder) {}

}  // namespace tarvel
