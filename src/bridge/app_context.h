#pragma once
#include <filesystem>
#include <memory>

#include "bridge/event_sink.h"
#include "forward/tunnel_registry.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_manager.h"
#include "vault/credential_store.h"

namespace tarvel {

// The state every command shares: made once at start-up, alive until the process ends.
struct AppContext {
  AppContext(std::filesystem::path data_folder, EventSink& events);

  const std::filesystem::path data_folder;
  EventSink& events;
  SshManager ssh;
  TunnelRegistry tunnels;
  KnownHosts known_hosts;
  std::unique_ptr<CredentialStore> credentials;
};

}  // namespace tarvel
