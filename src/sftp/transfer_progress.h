#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "core/event_sink.h"

namespace tarvel {

inline constexpr const char* kTransferProgressEvent = "transfer-progress";

// "transfer-progress" events of one transfer command: a few per second at most while bytes move,
// and always one final "done" or "error".
class TransferProgress {
 public:
  // `transfer_id` names the transfer in its events (so the page can cancel it); empty: left out.
  TransferProgress(EventSink& events, std::string conn_id, std::string transfer_id = {})
      : events_(events), conn_id_(std::move(conn_id)), transfer_id_(std::move(transfer_id)) {}

  void moving(const std::string& path, const char* phase, uint64_t current, uint64_t total);
  void finished(const std::string& path, bool ok, uint64_t current, uint64_t total);

 private:
  void emit(const std::string& path, const char* phase, uint64_t current, uint64_t total);

  EventSink& events_;
  const std::string conn_id_;
  const std::string transfer_id_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace tarvel
