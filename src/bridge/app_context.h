#pragma once
#include <filesystem>
#include <memory>

#include "bridge/clipboard.h"
#include "core/event_sink.h"
#include "bridge/file_picker.h"
#include "bridge/host_key_prompts.h"
#include "bridge/link_opener.h"
#include "bridge/worker_pool.h"
#include "forward/tunnel_registry.h"
#include "sftp/transfer_registry.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_manager.h"
#include "store/quick_command_store.h"
#include "store/session_store.h"
#include "update/update_service.h"
#include "vault/credential_store.h"

namespace tarvel {

// The known_hosts files read besides the program's own: the user's and the system's.
struct OtherKnownHosts {
  std::filesystem::path user_file;
  std::filesystem::path system_file;
  // ~/.ssh/known_hosts (none without HOME) and the system's file.
  static OtherKnownHosts of_this_user();
};

// The state every command shares: made once at start-up, alive until the process ends.
struct AppContext {
  AppContext(std::filesystem::path data_folder, EventSink& events,
             OtherKnownHosts other_known_hosts = OtherKnownHosts::of_this_user());

  const std::filesystem::path data_folder;
  EventSink& events;
  // Work that commands leave to finish after they have answered: the end of a stopped transfer's
  // channel and the removal of its temporary file. Each task holds its session, whose token ends its
  // waits at once; declared before `ssh`, so that the connections are cancelled before it is waited for.
  WorkerPool aftercare;
  SshManager ssh;
  TunnelRegistry tunnels;
  TransferRegistry transfers;
  KnownHosts known_hosts;
  // Host-key questions waiting for the page's answer.
  HostKeyPrompts host_key_prompts;
  std::unique_ptr<CredentialStore> credentials;
  SessionStore sessions;
  UpdateService updates;
  QuickCommandStore quick_commands;
  // Set by the window program once its window exists; none without a window.
  FilePicker* file_picker = nullptr;
  LinkOpener* link_opener = nullptr;
  Clipboard* clipboard = nullptr;
};

}  // namespace tarvel
