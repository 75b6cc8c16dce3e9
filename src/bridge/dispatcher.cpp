#include "bridge/dispatcher.h"

#include <spdlog/spdlog.h>

namespace tarvel {

Dispatcher::Dispatcher(AppContext& context) : context_(context) {}

void Dispatcher::dispatch(const std::string& name, nlohmann::json args, DuplicateKeys duplicates, Reply reply) {
  const Command* command = table_.find(name);
  if (!command) {
    reply(make_error("Command " + name + " not found"));
    return;
  }
  spdlog::debug("command {}", name);
  // Computed before the arguments move into the task.
  std::string serial;
  if (!command->serial_key.empty() && args.is_object()) {
    auto it = args.find(command->serial_key);
    if (it != args.end() && it->is_string()) serial = command->serial_key + '=' + it->get<std::string>();
  }
  auto run = [this, command, args = std::move(args), duplicates = std::move(duplicates),
              reply = std::move(reply)]() mutable {
    ArgReader reader(command->name, args, &duplicates);
    reply(command->handler(context_, reader));
  };
  if (serial.empty()) workers_.submit(std::move(run));
  else workers_.submit_serial(serial, std::move(run));
}

}  // namespace tarvel
