#include "sftp/transfer_progress.h"

namespace tarvel {
namespace {
constexpr auto kMinGap = std::chrono::milliseconds(250);
}

void TransferProgress::emit(const std::string& path, const char* phase, uint64_t current, uint64_t total) {
  nlohmann::json payload{{"connId", conn_id_}, {"path", path}, {"phase", phase}, {"current", current}, {"total", total}};
  if (!transfer_id_.empty()) payload["transferId"] = transfer_id_;
  events_.emit(kTransferProgressEvent, std::move(payload));
}

void TransferProgress::moving(const std::string& path, const char* phase, uint64_t current, uint64_t total) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < kMinGap) return;
  last_ = now;
  emit(path, phase, current, total);
}

void TransferProgress::finished(const std::string& path, bool ok, uint64_t current, uint64_t total) {
  emit(path, ok ? "done" : "error", current, total);
}

}  // namespace tarvel
