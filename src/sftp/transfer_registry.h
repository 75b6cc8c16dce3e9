#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvel {

// The transfers under way that the page may stop, each named by its connection id and the transfer
// id the page gave it. A transfer is listed from `begin` until its ticket goes away.
class TransferRegistry {
 public:
  class Ticket {
   public:
    Ticket(TransferRegistry& registry, std::shared_ptr<std::atomic<bool>> flag)
        : registry_(registry), flag_(std::move(flag)) {}
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // Set once the transfer has been cancelled; the transfer's waits watch it.
    const std::atomic<bool>* flag() const { return flag_.get(); }
    bool cancelled() const { return flag_->load(); }

   private:
    TransferRegistry& registry_;
    std::shared_ptr<std::atomic<bool>> flag_;
  };

  // Lists a transfer. An empty transfer id lists nothing: that transfer cannot be cancelled.
  std::unique_ptr<Ticket> begin(const std::string& conn_id, const std::string& transfer_id);
  // Cancels the transfer of that connection with that id; false when none such is under way.
  bool cancel(const std::string& conn_id, const std::string& transfer_id);

 private:
  struct Running {
    std::string conn_id;
    std::string transfer_id;
    std::shared_ptr<std::atomic<bool>> flag;
  };
  void end(const std::atomic<bool>* flag);

  std::mutex lock_;
  std::vector<Running> running_;
};

}  // namespace tarvel
