#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/app_context.h"
#include "bridge/arg_reader.h"
#include "bridge/command_table.h"
#include "bridge/worker_pool.h"

namespace tarvel {

// Runs one command's handler; an exception it throws becomes its error text and a log record.
CommandResult run_command(const Command& command, AppContext& context, ArgReader& args);

// Runs each call on a worker thread and answers it once, with the command's value or error string.
class Dispatcher {
 public:
  using Reply = std::function<void(CommandResult)>;

  explicit Dispatcher(AppContext& context);

  // Returns at once; `reply` is called from a worker (or at once for an unknown name).
  void dispatch(const std::string& name, nlohmann::json args, DuplicateKeys duplicates, Reply reply);
  // Blocks until every call dispatched so far has been answered.
  void wait_idle() { workers_.wait_idle(); }

  // The program ends: running commands are asked to stop and given `grace` to clean up after
  // themselves (temporary files on both sides of a transfer, also those of transfers stopped earlier
  // whose removal goes on in the background), then every connection is cancelled and the commands
  // still waiting on one get a moment to answer.
  void shut_down(std::chrono::milliseconds grace);

 private:
  AppContext& context_;
  CommandTable table_;
  WorkerPool workers_;
  std::atomic<uint64_t> calls_{0};  // numbers the calls in the order they arrive
};

}  // namespace tarvel
