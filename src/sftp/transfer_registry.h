#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/cancel_token.h"

namespace tarvel {

// The transfers under way that the page may stop, each named by its connection id and the transfer
// id the page gave it. A transfer is listed from `begin` until its ticket goes away.
class TransferRegistry {
 public:
  class Ticket {
   public:
    Ticket(TransferRegistry& registry, std::shared_ptr<std::atomic<bool>> flag, CancelTokenPtr token)
        : registry_(registry), flag_(std::move(flag)), token_(std::move(token)) {}
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // Cancelled with the transfer (and with its parent): every wait of the transfer watches it, so a
    // stop ends even a call that waits on a slow or silent server at once.
    const CancelTokenPtr& token() const { return token_; }
    // Whether the page cancelled this transfer.
    bool cancelled() const { return flag_->load(); }

   private:
    TransferRegistry& registry_;
    std::shared_ptr<std::atomic<bool>> flag_;
    CancelTokenPtr token_;
  };

  // Lists a transfer, with a token of its own under `parent`. An empty transfer id lists nothing: that
  // transfer cannot be cancelled.
  std::unique_ptr<Ticket> begin(const std::string& conn_id, const std::string& transfer_id, CancelTokenPtr parent);
  // Cancels the transfer of that connection with that id; false when none such is under way.
  bool cancel(const std::string& conn_id, const std::string& transfer_id);

 private:
  struct Running {
    std::string conn_id;
    std::string transfer_id;
    std::shared_ptr<std::atomic<bool>> flag;
    CancelTokenPtr token;
  };
  void end(const std::atomic<bool>* flag);

  std::mutex lock_;
  std::vector<Running> running_;
};

}  // namespace tarvel
