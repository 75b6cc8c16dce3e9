/*
 * Turns a transfer's byte counts into "transfer-progress" events, sending at most one progress
 * event every 250 ms. Outside a folder, `moving` and `finished` emit for the file itself. Between
 * `begin_folder` and `end_folder`, the file's bytes are added to the folder's, `finished` only
 * folds them in, and `end_folder` sends the one final event.
 */
#include "sftp/transfer_progress.h"

#include <algorithm>

namespace tarvel {
namespace {
constexpr auto kMinGap = std::chrono::milliseconds(250);
}

void TransferProgress::emit(const std::string& path, const char* phase, uint64_t current, uint64_t total) {
  nlohmann::json payload{
      {"connId", conn_id_}, {"path", path}, {"phase", phase}, {"current", current}, {"total", total}};
  if (!transfer_id_.empty()) payload["transferId"] = transfer_id_;
  events_.emit(kTransferProgressEvent, std::move(payload));
}

void TransferProgress::moving(const std::string& path, const char* phase, uint64_t current, uint64_t total) {
  // Recorded before the throttle check, so `end_folder` sees the latest bytes even when this call
  // emits nothing.
  if (in_folder_) file_current_ = current;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < kMinGap) return;
  last_ = now;
  if (!in_folder_) return emit(path, phase, current, total);
  // A file that grew since the folder was counted must not push the bar past its end.
  const uint64_t moved = folder_done_ + current;
  // With total 1000, done 900 and current 150, moved is 1050 and the event reports 1050 of 1050.
  emit(path, phase, moved, std::max(folder_total_, moved));
}

void TransferProgress::finished(const std::string& path, bool ok, uint64_t current, uint64_t total) {
  if (!in_folder_) return emit(path, ok ? "done" : "error", current, total);
  // A failed file's bytes are dropped from the folder's done count.
  if (ok) folder_done_ += current;
  file_current_ = 0;
}

void TransferProgress::begin_folder(std::string path, uint64_t total) {
  in_folder_ = true;
  folder_path_ = std::move(path);
  folder_total_ = total;
  folder_done_ = 0;
  file_current_ = 0;
}

void TransferProgress::end_folder(bool ok) {
  in_folder_ = false;
  if (ok) {
    // Current and total are both folder_done_, so the bar ends full even when the files differed
    // from the pre-count.
    emit(folder_path_, "done", folder_done_, folder_done_);
  } else {
    const uint64_t moved = folder_done_ + file_current_;
    emit(folder_path_, "error", moved, std::max(folder_total_, moved));
  }
}

}  // namespace tarvel
