// list_quick_commands, save_quick_command, delete_quick_command: the stored command snippets.
#include "bridge/command_table.h"

namespace tarvel {
namespace {

CommandResult list_quick_commands(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  return ctx.quick_commands.list();
}

// `command` is taken as any JSON value and handed to the store as is; whatever checking it gets
// happens in `quick_commands.save`, whose answer is returned directly.
CommandResult save_quick_command(AppContext& ctx, ArgReader& args) {
  const nlohmann::json command = args.any("command");
  if (args.failed()) return args.error();
  return ctx.quick_commands.save(command);
}

// Removal answers through `done_or_error`: the page gets either the usual success answer or the
// store's error text.
CommandResult delete_quick_command(AppContext& ctx, ArgReader& args) {
  const std::string id = args.string("id");
  if (args.failed()) return args.error();
  return done_or_error(ctx.quick_commands.remove(id));
}

}  // namespace

void add_quick_command_commands(std::vector<Command>& table) {
  table.push_back({"list_quick_commands", list_quick_commands, ""});
  table.push_back({"save_quick_command", save_quick_command, ""});
  table.push_back({"delete_quick_command", delete_quick_command, ""});
}

}  // namespace tarvel
