#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "core/event_sink.h"

namespace tarvel {

inline constexpr const char* kTransferProgressEvent = "transfer-progress";

// "transfer-progress" events of one transfer command: a few per second at most while bytes move,
// and always one final "done" or "error". A folder transfer is one transfer to the user: between
// begin_folder and end_folder its files report the bytes of the whole folder (the path stays the
// file being moved), their own ends are folded in silently, and only the folder's end is final.
class TransferProgress {
 public:
  // `transfer_id` names the transfer in its events (so the page can cancel it); empty: left out.
  TransferProgress(EventSink& events, std::string conn_id, std::string transfer_id = {})
      : events_(events), conn_id_(std::move(conn_id)), transfer_id_(std::move(transfer_id)) {}

  void moving(const std::string& path, const char* phase, uint64_t current, uint64_t total);
  void finished(const std::string& path, bool ok, uint64_t current, uint64_t total);

  // `total`: the bytes of every file the folder transfer will move, counted before it starts.
  void begin_folder(std::string path, uint64_t total);
  // The folder's final event: "done" with the bar full, or "error" where it stopped.
  void end_folder(bool ok);

 private:
  void emit(const std::string& path, const char* phase, uint64_t current, uint64_t total);

  EventSink& events_;
  const std::string conn_id_;
  const std::string transfer_id_;
  std::chrono::steady_clock::time_point last_{};
  bool in_folder_ = false;
  std::string folder_path_;
  uint64_t folder_total_ = 0;
  uint64_t folder_done_ = 0;   // bytes of the folder's files that have finished
  uint64_t file_current_ = 0;  // bytes of the file under way
};

}  // namespace tarvel
