/*
 * Drives the update flow for the page. check fetches and verifies the signed manifest, download
 * brings the matching archive into the updates folder, and install replaces a per-user
 * installation, starts the new program and calls the quit handler. The state the page sees sits
 * under lock_, and each change is pushed through emit_ as "update-status". A Busy guard lets only
 * one of check, download, install, install_when_closing or the automatic check run at a time; the
 * others return an error at once. Installations other than per_user are given instructions instead
 * of a download or install.
 */
#include "update/update_service.h"

#include "core/atomic_file.h"
#include "store/json_file.h"
#include "store/settings.h"
#include "update/manifest_signature.h"
#include "update/update_fetch.h"
#include "update/update_settings.h"
#include "update/version_number.h"

namespace tarvel {
namespace fs = std::filesystem;
namespace {

constexpr size_t kManifestLimit = 1 << 20;
constexpr size_t kSignatureLimit = 4096;
constexpr int kDownloadTries = 4;
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// How to update an installation the updater does not replace, for `version`.
std::string manual_update_text(InstallationKind kind, const std::string& version) {
  if (kind == InstallationKind::system_package)
    return "本程序由系统软件包（.deb）安装，通过软件包管理器更新，不会自行下载或替换；请下载 " + version +
        " 版的 .deb 软件包，用 sudo apt install ./ssh-tarvel_" + version + "_*.deb 更新";
  return "这是开发构建，不能自行替换，也不会下载更新；请更新源码后重新构建，或解开 " + version +
      " 版的发布包并运行其中的 install.sh";
}

// Only the chosen archive is listed in files. releaseDate and releaseNotes appear only when the
// manifest has them.
nlohmann::ordered_json info_json(const UpdateManifest& m, const UpdateFile& archive) {
  nlohmann::ordered_json info;
  info["version"] = m.version;
  if (!m.release_date.is_null()) info["releaseDate"] = m.release_date;
  info["files"] = nlohmann::ordered_json::array(
      {nlohmann::ordered_json{{"url", archive.url}, {"size", archive.size}, {"sha256", archive.sha256}}});
  if (m.release_notes) info["releaseNotes"] = *m.release_notes;
  return info;
}

// Download progress as the page expects it, sent at most every 250 ms.
class ProgressReporter {
 public:
  explicit ProgressReporter(const UpdateService::Emit& emit) : emit_(emit) {}
  // The first call only sets a baseline. Later calls emit at most every 250 ms, with the speed
  // over the time since the last emission: 1,000,000 more bytes after 0.5 s give 2,000,000 bytes
  // per second. A total of 0 gives percent 0 instead of a division.
  void operator()(uint64_t have, uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      started_ = true;
      last_time_ = now;
      last_bytes_ = have;
      return;
    }
    if (now - last_time_ < kProgressInterval) return;
    const double seconds = std::chrono::duration<double>(now - last_time_).count();
    const double speed = have >= last_bytes_ ? static_cast<double>(have - last_bytes_) / seconds : 0;
    last_time_ = now;
    last_bytes_ = have;
    percent_ = total ? 100.0 * static_cast<double>(have) / static_cast<double>(total) : 0;
    emit_("download-progress",
          {{"percent", percent_}, {"bytesPerSecond", speed}, {"transferred", have}, {"total", total}});
  }
  double percent() const { return percent_; }

 private:
  // A reference, so the reporter must not outlive the Emit it was built from; download keeps both
  // in scope through the transfer.
  const UpdateService::Emit& emit_;
  bool started_ = false;
  std::chrono::steady_clock::time_point last_time_;
  uint64_t last_bytes_ = 0;
  double percent_ = 0;
};

}  // namespace

UpdateService::UpdateService(fs::path data_folder, Emit emit, Installation installation, std::string running_version)
    : data_folder_(std::move(data_folder)),
      emit_(std::move(emit)),
      installation_(std::move(installation)),
      running_version_(std::move(running_version)) {
  // An installation killed half-way left its unpacked release and link behind.
  if (installation_.kind == InstallationKind::per_user) clear_interrupted_install(installation_.root);
}

UpdateService::~UpdateService() {
  if (automatic_check_.joinable()) {
    automatic_check_.request_stop();
    wait_.notify_all();
  }
}

nlohmann::ordered_json UpdateService::state() const {
  std::lock_guard lock(lock_);
  nlohmann::ordered_json s;
  s["status"] = status_;
  s["info"] = manifest_ && archive_ ? info_json(*manifest_, *archive_) : nlohmann::ordered_json(nullptr);
  s["progress"] = progress_;
  if (status_ == "error") s["error"] = error_;
  if (manifest_ && installation_.kind != InstallationKind::per_user)
    s["manualUpdate"] = manual_update_text(installation_.kind, manifest_->version);
  return s;
}

Installation UpdateService::installation() const {
  std::lock_guard lock(lock_);
  return installation_;
}

void UpdateService::set_installation(Installation installation) {
  std::lock_guard lock(lock_);
  installation_ = std::move(installation);
}

void UpdateService::set_download_limits(std::chrono::milliseconds stall_time, uint64_t stall_bytes) {
  std::lock_guard lock(lock_);
  limits_.stall_time = stall_time;
  limits_.stall_bytes = stall_bytes;
}

void UpdateService::cancel_download() { cancel_download_ = true; }

void UpdateService::set_state(std::string status, double progress) {
  {
    std::lock_guard lock(lock_);
    status_ = std::move(status);
    progress_ = progress;
  }
  // state() takes lock_ itself, so it runs after the block releases it. emit_ also runs without
  // lock_ held.
  emit_("update-status", state());
}

Status UpdateService::fail(const std::string& message) {
  {
    std::lock_guard lock(lock_);
    error_ = message;
  }
  // The state first: a page that clears its message when a state other than "error" arrives must
  // not clear this one.
  set_state("error", 0);
  emit_("update-error", message);
  return make_error(message);
}

// Keeps the highest serial seen per manifest URL in update-channel.json, with file_lock held
// across the read, compare and write. Once a serial is recorded, a manifest without one or with a
// smaller one is refused, an equal one passes without a write, and a larger one is stored.
// Example: with 100 stored, 99 fails, 100 passes and 101 is stored.
Status UpdateService::check_serial(const std::string& channel, const UpdateManifest& manifest) {
  const fs::path file = data_folder_ / "update-channel.json";
  auto file_lock = lock_data_file(file);
  nlohmann::json seen_file = read_json_object(file);
  if (!seen_file.is_object()) seen_file = nlohmann::json::object();
  nlohmann::json& serials = seen_file["serials"];
  if (!serials.is_object()) serials = nlohmann::json::object();
  const auto seen = serials.find(channel);
  if (seen != serials.end() && seen->is_number_unsigned()) {
    const uint64_t newest = seen->get<uint64_t>();
    if (!manifest.serial || *manifest.serial < newest)
      return make_error("更新清单比此前收到的旧（serial " +
                        (manifest.serial ? std::to_string(*manifest.serial) : std::string("缺失")) + "，已收到过 " +
                        std::to_string(newest) + "），可能是重放的旧清单");
    if (*manifest.serial == newest) return ok_status();
  }
  if (!manifest.serial) return ok_status();
  serials[channel] = *manifest.serial;
  // Not remembering it only weakens the next check; this one stands.
  (void)write_file_atomically(file, seen_file.dump(2) + "\n");
  return ok_status();
}

// acquired_ lets the destructor release only a claim this guard made, so a refused Busy leaves the
// running operation's claim in place.
UpdateService::Busy::Busy(UpdateService& s) : service_(s) {
  std::lock_guard lock(service_.lock_);
  acquired_ = !service_.busy_;
  service_.busy_ = true;
}

UpdateService::Busy::~Busy() {
  if (!acquired_) return;
  std::lock_guard lock(service_.lock_);
  service_.busy_ = false;
}

Status UpdateService::check() {
  Busy busy(*this);
  if (!busy) return make_error("检查更新失败: 另一项更新操作正在进行");
  return run_check(false);
}

// quiet marks the automatic check. Its failures are only returned, and status and the stored
// manifest change only when a newer update is found and offered as "available".
Status UpdateService::run_check(bool quiet) {
  auto failed = [&](const std::string& detail) -> Status {
    const std::string message = "检查更新失败: " + detail;
    if (quiet) return make_error(message);
    {
      std::lock_guard lock(lock_);
      manifest_.reset();
      archive_.reset();
      downloaded_.reset();
    }
    return fail(message);
  };
  if (!quiet) {
    {
      std::lock_guard lock(lock_);
      manifest_.reset();
      archive_.reset();
    }
    set_state("checking", 0);
  }
  const UpdateSettings settings = load_update_settings(data_folder_);
  const auto key = decode_public_key(settings.public_key);
  if (!key) return failed("更新公钥无效（updatePublicKey 应为 base64 的 Ed25519 公钥）");
  if (!settings.manifest_url.starts_with("https://")) return failed("更新地址必须是 https 地址（updateUrl）");

  auto text = fetch_text(settings.manifest_url, settings.ca_file, kManifestLimit);
  if (!text) return failed(text.error());
  auto signature_file = fetch_text(settings.manifest_url + ".sig", settings.ca_file, kSignatureLimit);
  if (!signature_file) return failed("无法获取更新清单的签名: " + signature_file.error());
  const auto signature = decode_signature(*signature_file);
  if (!signature || !verify_ed25519(*key, *text, *signature)) return failed("更新清单签名无效");

  auto manifest = parse_update_manifest(*text);
  if (!manifest) return failed("更新清单无效: " + manifest.error());
  // Runs only after the signature check, so a manifest that fails verification never changes the
  // stored serial.
  if (auto fresh = check_serial(settings.manifest_url, *manifest); !fresh) return failed(fresh.error());
  const auto running = parse_version(running_version_);
  // An unparsable running version skips this comparison, so any valid manifest is then offered.
  if (running && compare_versions(manifest->version_number, *running) <= 0) {
    if (!quiet) {
      set_state("up-to-date", 0);
      // The answer is reported once; a dialog opened later starts again from "idle" rather than
      // showing an answer it cannot be closed from.
      std::lock_guard lock(lock_);
      status_ = "idle";
    }
    return ok_status();
  }
  auto archive = archive_for_this_system(*manifest);
  if (!archive) return failed(std::string("新版本没有适用于 linux-") + release_arch() + " 的安装包");
  {
    std::lock_guard lock(lock_);
    downloaded_.reset();
    manifest_ = std::move(*manifest);
    archive_ = std::move(*archive);
  }
  set_state("available", 0);
  return ok_status();
}

Status UpdateService::download() {
  Busy busy(*this);
  if (!busy) return make_error("下载更新失败: 另一项更新操作正在进行");

  std::optional<UpdateManifest> manifest;
  std::optional<UpdateFile> archive;
  {
    std::lock_guard lock(lock_);
    manifest = manifest_;
    archive = archive_;
  }
  if (!manifest || !archive) return fail("下载更新失败: 没有可下载的更新，请先检查更新");
  if (const Installation inst = installation(); inst.kind != InstallationKind::per_user)
    return fail("下载更新失败: " + manual_update_text(inst.kind, manifest->version));
  cancel_download_ = false;
  set_state("downloading", 0);

  std::error_code ec;
  const fs::path folder = updates_folder();
  fs::create_directories(folder, ec);
  if (ec) return fail("下载更新失败: " + folder.string() + ": " + ec.message());
  // The partial file is named by the expected hash, so bytes from another archive are never
  // resumed into this one. The finished file takes the release name.
  const fs::path part = folder / (archive->sha256 + ".part");
  const fs::path done = folder / ("ssh-tarvel-" + manifest->version + "-linux-" + release_arch() + ".tar.gz");
  // Only this release's files stay: an older partial download cannot be resumed into this one.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path() != part && e.path() != done) fs::remove_all(e.path(), ec);
  if (auto sha = file_sha256(done); sha && *sha == archive->sha256) {
    {
      std::lock_guard lock(lock_);
      downloaded_ = done;
    }
    set_state("downloaded", 100);
    return ok_status();
  }

  ProgressReporter progress(emit_);
  DownloadLimits limits;
  {
    std::lock_guard lock(lock_);
    limits = limits_;
  }
  limits.cancel = &cancel_download_;
  DownloadOutcome outcome;
  // A failed try is repeated only when it added bytes or emptied the file to start over. Success,
  // too_long, cancel or stall end the loop at once.
  for (int attempt = 0; attempt < kDownloadTries; ++attempt) {
    outcome = download_resuming(archive->url, load_update_settings(data_folder_).ca_file, part, archive->size,
                                std::ref(progress), limits);
    if (outcome.status || outcome.too_long || outcome.cancelled || outcome.stalled) break;
    if (!outcome.made_progress && !outcome.start_over) break;
  }
  const uint64_t have = fs::file_size(part, ec);
  if (outcome.cancelled) {
    // What arrived stays for the next download; the update is still on offer.
    set_state("available", 0);
    return make_error("下载更新失败: 下载已取消");
  }
  if (!outcome.status) {
    // What arrived is kept for the next try unless it cannot be part of the file.
    if (ec || have >= archive->size || outcome.too_long) fs::remove(part, ec);
    return fail("下载更新失败: " + outcome.status.error());
  }
  // A clean end does not prove the size, since an answer can end early. Size and then hash are
  // checked before the rename makes the file count as downloaded.
  if (ec || have != archive->size) {
    fs::remove(part, ec);
    return fail("下载更新失败: 文件大小不符（应为 " + std::to_string(archive->size) + " 字节，实为 " +
                std::to_string(ec ? 0 : have) + " 字节）");
  }
  auto sha = file_sha256(part);
  if (!sha || *sha != archive->sha256) {
    fs::remove(part, ec);
    return fail("下载更新失败: 文件校验失败（SHA-256 不符）");
  }
  fs::rename(part, done, ec);
  if (ec) return fail("下载更新失败: " + done.string() + ": " + ec.message());
  {
    std::lock_guard lock(lock_);
    downloaded_ = done;
  }
  set_state("downloaded", 100);
  return ok_status();
}

std::optional<UpdateService::Pending> UpdateService::pending() const {
  std::lock_guard lock(lock_);
  if (!manifest_ || !archive_ || !downloaded_) return std::nullopt;
  return Pending{*manifest_, *archive_, *downloaded_};
}

Result<fs::path> UpdateService::install_pending(const Pending& p) {
  std::error_code ec;
  auto forget_download = [&] {
    fs::remove(p.file, ec);
    std::lock_guard lock(lock_);
    downloaded_.reset();
  };
  // The file may have changed since it was checked.
  auto sha = file_sha256(p.file);
  if (!sha || *sha != p.archive.sha256) {
    forget_download();
    return make_error("文件校验失败（SHA-256 不符），请重新下载");
  }
  auto program = install_release(installation(), p.file, p.manifest.version);
  if (program) forget_download();
  return program;
}

Status UpdateService::install() {
  Busy busy(*this);
  if (!busy) return make_error("安装更新失败: 另一项更新操作正在进行");
  const auto p = pending();
  if (!p) return fail("安装更新失败: 更新尚未下载完成");
  if (const Installation inst = installation(); inst.kind != InstallationKind::per_user)
    return fail("安装更新失败: " + manual_update_text(inst.kind, p->manifest.version));
  auto program = install_pending(*p);
  if (!program) return fail("安装更新失败: " + program.error());
  if (auto st = start_program(*program); !st) return fail("安装更新失败: 新版本已安装，但无法启动: " + st.error());
  std::function<void()> quit;
  {
    std::lock_guard lock(lock_);
    // Copied under the lock and called after the lock is released.
    quit = quit_;
  }
  if (quit) quit();
  return ok_status();
}

// Installs a finished download while the program closes, without starting the new program or
// changing the page's state. With nothing pending, or an installation other than per_user, it
// succeeds doing nothing.
Status UpdateService::install_when_closing() {
  Busy busy(*this);
  if (!busy) return make_error("另一项更新操作正在进行");
  const auto p = pending();
  if (!p || installation().kind != InstallationKind::per_user) return ok_status();
  auto program = install_pending(*p);
  if (!program) return std::move(program).take_error();
  return ok_status();
}

void UpdateService::set_quit_handler(std::function<void()> quit) {
  std::lock_guard lock(lock_);
  quit_ = std::move(quit);
}

void UpdateService::check_automatically_after(std::chrono::milliseconds delay) {
  // The destructor requests stop and wakes this wait, so a pending automatic check ends without
  // waiting out its delay.
  automatic_check_ = std::jthread([this, delay](std::stop_token stop) {
    {
      std::unique_lock lock(wait_lock_);
      // The predicate never becomes true, so the wait lasts the whole delay unless stop is
      // requested; the next line tells the two apart.
      if (wait_.wait_for(lock, stop, delay, [] { return false; })) return;
      if (stop.stop_requested()) return;
    }
    const auto settings = load_app_settings(data_folder_);
    // Read when the delay ends, not when the check is scheduled, and off by default.
    if (!settings.value("autoCheckUpdates", false)) return;
    Busy busy(*this);
    // If another operation holds Busy, the automatic check is skipped rather than queued.
    if (busy) (void)run_check(true);
  });
}

}  // namespace tarvel
