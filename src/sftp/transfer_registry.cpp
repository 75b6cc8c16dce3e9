/*
 * Keeps a locked list of transfers the page can cancel. `begin` makes a flag and a child token,
 * and lists them only for a non-empty id. `cancel` sets the flag and cancels the token of each
 * match. The ticket's destructor unlists its entry.
 */
#include "sftp/transfer_registry.h"

#include <algorithm>

namespace tarvel {

TransferRegistry::Ticket::~Ticket() { registry_.end(flag_.get()); }

std::unique_ptr<TransferRegistry::Ticket> TransferRegistry::begin(const std::string& conn_id,
                                                                  const std::string& transfer_id,
                                                                  CancelTokenPtr parent) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto token = make_cancel_token(std::move(parent));
  if (!transfer_id.empty()) {
    std::lock_guard guard(lock_);
    running_.push_back({conn_id, transfer_id, flag, token});
  }
  return std::make_unique<Ticket>(*this, std::move(flag), std::move(token));
}

bool TransferRegistry::cancel(const std::string& conn_id, const std::string& transfer_id) {
  std::lock_guard guard(lock_);
  bool found = false;
  // The loop does not stop at the first match, so every entry with a duplicate id is cancelled.
  for (const auto& r : running_) {
    if (r.conn_id == conn_id && r.transfer_id == transfer_id) {
      r.flag->store(true);
      r.token->cancel();
      found = true;
    }
  }
  return found;
}

void TransferRegistry::end(const std::atomic<bool>* flag) {
  std::lock_guard guard(lock_);
  // Entries are matched by flag address, which each `begin` makes unique; an unlisted ticket
  // matches nothing.
  std::erase_if(running_, [&](const Running& r) { return r.flag.get() == flag; });
}

}  // namespace tarvel
