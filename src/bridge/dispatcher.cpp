#include "bridge/dispatcher.h"

#include <spdlog/spdlog.h>

namespace tarvel {

// The one boundary between the command handlers and the callers: a fault a handler did not foresee
// (a value of an unexpected type, memory exhausted) becomes the call's error and a log record, never
// the end of the process.
CommandResult run_command(const Command& command, AppContext& context, ArgReader& args) {
  try {
    return command.handler(context, args);
  } catch (const std::exception& e) {
    spdlog::error("command {} failed with an unexpected fault: {}", command.name, e.what());
    return make_error("命令执行失败: " + std::string(e.what()));
  } catch (...) {
    spdlog::error("command {} failed with an unexpected fault of unknown kind", command.name);
    return make_error("命令执行失败: unknown fault");
  }
}

Dispatcher::Dispatcher(AppContext& context) : context_(context) {}

void Dispatcher::dispatch(const std::string& name, nlohmann::json args, DuplicateKeys duplicates, Reply reply) {
  const Command* command = table_.find(name);
  if (!command) {
    reply(make_error("Command " + name + " not found"));
    return;
  }
  spdlog::debug("command {}", name);
  const uint64_t order = ++calls_;
  // Computed before the arguments move into the task: the input queue of the connection instance
  // registered now, so calls for a connection that replaced it never wait behind this one's.
  std::string serial;
  if (!command->serial_key.empty() && args.is_object()) {
    auto it = args.find(command->serial_key);
    if (it != args.end() && it->is_string()) serial = context_.ssh.input_queue_key(it->get<std::string>());
  }
  auto run = [this, command, order, args = std::move(args), duplicates = std::move(duplicates),
              reply = std::move(reply)]() mutable {
    ArgReader reader(command->name, args, &duplicates, order);
    reply(run_command(*command, context_, reader));
  };
  if (serial.empty())
    workers_.submit(std::move(run));
  else
    workers_.submit_serial(serial, std::move(run));
}

void Dispatcher::shut_down(std::chrono::milliseconds grace) {
  const auto until = std::chrono::steady_clock::now() + grace;
  context_.ssh.work_token()->cancel();
  workers_.wait_idle_for(grace);
  // What the stopped commands left to the background (their temporaries) within the same grace.
  context_.aftercare.wait_idle_for(
      std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
  context_.ssh.cancel_all();
  workers_.wait_idle_for(std::chrono::seconds(1));
  context_.aftercare.wait_idle_for(std::chrono::seconds(1));
}

}  // namespace tarvel
