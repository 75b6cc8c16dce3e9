#include "sftp/transfer_registry.h"

#include <algorithm>

namespace tarvel {

TransferRegistry::Ticket::~Ticket() { registry_.end(flag_.get()); }

std::unique_ptr<TransferRegistry::Ticket> TransferRegistry::begin(const std::string& conn_id,
                                                                  const std::string& transfer_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  if (!transfer_id.empty()) {
    std::lock_guard guard(lock_);
    running_.push_back({conn_id, transfer_id, flag});
  }
  return std::make_unique<Ticket>(*this, std::move(flag));
}

bool TransferRegistry::cancel(const std::string& conn_id, const std::string& transfer_id) {
  std::lock_guard guard(lock_);
  bool found = false;
  for (const auto& r : running_) {
    if (r.conn_id == conn_id && r.transfer_id == transfer_id) {
      r.flag->store(true);
      found = true;
    }
  }
  return found;
}

void TransferRegistry::end(const std::atomic<bool>* flag) {
  std::lock_guard guard(lock_);
  std::erase_if(running_, [&](const Running& r) { return r.flag.get() == flag; });
}

}  // namespace tarvel
