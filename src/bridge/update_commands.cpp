// The update commands behind the interface's update operations. Each runs the whole step on its
// worker (a check or a download may take long; the pool grows) and reports states and progress as
// events while it runs; its answer is null or the step's error text.
#include "bridge/command_table.h"

namespace tarvel {
namespace {

CommandResult get_update_status(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  return ResultJson(ctx.updates.state());
}

CommandResult check_for_updates(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  return done_or_error(ctx.updates.check());
}

CommandResult download_update(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  return done_or_error(ctx.updates.download());
}

// Answers at once; the download it ends answers its own call.
CommandResult cancel_update_download(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  ctx.updates.cancel_download();
  return done_or_error(ok_status());
}

CommandResult install_update(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  return done_or_error(ctx.updates.install());
}

}  // namespace

void add_update_commands(std::vector<Command>& table) {
  table.push_back({"get_update_status", get_update_status, ""});
  table.push_back({"check_for_updates", check_for_updates, ""});
  table.push_back({"download_update", download_update, ""});
  table.push_back({"cancel_update_download", cancel_update_download, ""});
  table.push_back({"install_update", install_update, ""});
}

}  // namespace tarvel
