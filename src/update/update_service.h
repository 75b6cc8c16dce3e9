#pragma once
// The update service: checks the signed release manifest, downloads the release archive into the
// data folder (resuming after a failure) and installs it over a per-user installation. States go to
// the page as "update-status" events (status, info, progress), download progress as
// "download-progress" (at most 4 a second) and failures as "update-error" messages.
// Operations run on the caller's thread, one at a time; a second one while one runs is refused, and
// none holds the service for ever: a download ends when cancelled or stalled.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "update/installation.h"
#include "update/update_fetch.h"
#include "update/update_manifest.h"

namespace tarvel {

class UpdateService {
 public:
  using Emit = std::function<void(std::string_view event, nlohmann::json payload)>;

  UpdateService(std::filesystem::path data_folder, Emit emit, Installation installation, std::string running_version);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // The page's UpdateState: {"status", "info", "progress"}, with "error" (the failure's text) in
  // the state "error", and "manualUpdate" (how to update instead) beside "info" when this
  // installation is not the updater's to replace.
  nlohmann::ordered_json state() const;

  // Each answers its failure also as an "update-error" message and the state "error".
  Status check();
  // Installations other than per-user ones download nothing: the answer says how to update them.
  Status download();
  // Ends a running download at once (what arrived is kept for the next one); the state returns to
  // "available". Nothing when no download runs.
  void cancel_download();
  // When a download counts as stalled (the defaults: less than 1 KiB within 60 s).
  void set_download_limits(std::chrono::milliseconds stall_time, uint64_t stall_bytes);
  // The installation updates apply to (detected at start; tests point it at a layout of their own).
  void set_installation(Installation installation);
  // Switches a per-user installation to the downloaded version, starts it and calls the quit
  // handler; other installations are refused with a text that says how to update them.
  Status install();

  // Installs a downloaded update without starting it, for the next start (the window was closed
  // with the update downloaded); nothing when there is none or the installation is not per-user.
  Status install_when_closing();

  // One check `delay` after now, if the interface's settings have automatic checks on. It is quiet:
  // only a newer version is reported (the state "available"); failures change nothing.
  void check_automatically_after(std::chrono::milliseconds delay);
  // Ends this process in an orderly way once the new version has been started (the window closes).
  void set_quit_handler(std::function<void()> quit);

 private:
  // One operation at a time: holds the service busy while it lives, if it was free.
  class Busy {
   public:
    explicit Busy(UpdateService& service);
    ~Busy();
    explicit operator bool() const { return acquired_; }

   private:
    UpdateService& service_;
    bool acquired_;
  };
  // A verified download waiting to be installed.
  struct Pending {
    UpdateManifest manifest;
    UpdateFile archive;
    std::filesystem::path file;
  };

  Status run_check(bool quiet);
  Status fail(const std::string& message);
  // Refuses a manifest older than the newest one seen from this channel and remembers a newer one.
  Status check_serial(const std::string& channel, const UpdateManifest& manifest);
  Installation installation() const;
  void set_state(std::string status, double progress);
  std::optional<Pending> pending() const;
  // Checks the file once more, switches the installation to it and forgets the download.
  Result<std::filesystem::path> install_pending(const Pending& pending);
  std::filesystem::path updates_folder() const { return data_folder_ / "updates"; }

  const std::filesystem::path data_folder_;
  const Emit emit_;
  Installation installation_;
  const std::string running_version_;

  mutable std::mutex lock_;
  std::string status_ = "idle";
  double progress_ = 0;
  std::optional<UpdateManifest> manifest_;  // the last verified manifest of a newer version
  std::optional<UpdateFile> archive_;       // its archive for this system
  std::optional<std::filesystem::path> downloaded_;
  std::string error_;  // the last failure, shown with the state "error"
  bool busy_ = false;
  std::function<void()> quit_;
  std::atomic<bool> cancel_download_{false};
  DownloadLimits limits_;

  std::mutex wait_lock_;
  std::condition_variable_any wait_;
  std::jthread automatic_check_;
};

}  // namespace tarvel
