// batch_send: one text typed into the terminals of several connections at once.
#include <algorithm>
#include <chrono>
#include <thread>

#include "bridge/command_table.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;

// A connection whose shell has not taken the whole text by then answers with an error, so one that
// stopped reading holds up the others' answers no longer than that.
constexpr auto kBatchWriteLimit = 10s;

CommandResult batch_send(AppContext& ctx, ArgReader& args) {
  const std::vector<std::string> ids = args.strings("connIds");
  const std::string data = args.string("data");
  if (args.failed()) return args.error();

  // Every connection is written on a thread of its own, all against one deadline. A connection
  // named twice gets the text once (two writers on one channel could interleave their bytes).
  const Deadline deadline = deadline_after(kBatchWriteLimit);
  std::vector<Status> outcomes(ids.size(), ok_status());
  std::vector<size_t> first(ids.size());
  {
    std::vector<std::jthread> writers;
    for (size_t i = 0; i < ids.size(); ++i) {
      first[i] = static_cast<size_t>(std::find(ids.begin(), ids.end(), ids[i]) - ids.begin());
      if (first[i] != i) continue;
      writers.emplace_back([&, i, channel = ctx.ssh.terminal_of(ids[i])]() mutable {
        outcomes[i] = channel ? (*channel)->write(data, deadline) : Status(std::move(channel).take_error());
      });
    }
  }
  for (size_t i = 0; i < ids.size(); ++i) outcomes[i] = outcomes[first[i]];
  ResultJson results = ResultJson::array();
  for (size_t i = 0; i < ids.size(); ++i) {
    ResultJson result;
    result["connId"] = ids[i];
    result["success"] = outcomes[i].ok();
    if (!outcomes[i].ok()) result["error"] = outcomes[i].error();
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace

void add_batch_commands(std::vector<Command>& table) { table.push_back({"batch_send", batch_send, ""}); }

}  // namespace tarvel
