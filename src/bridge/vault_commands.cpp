// The password commands. Nothing here logs, and nothing is kept between calls.
#include "bridge/command_table.h"
#include "vault/password_operations.h"

namespace tarvel {
namespace {

// `ctx.credentials` is dereferenced without a check, so the context must hold a credential store
// whenever these commands are in the table.
CommandResult save_password_command(AppContext& ctx, ArgReader& args) {
  const std::string service = args.string("service");
  const std::string username = args.string("username");
  const std::string password = args.string("password");
  if (args.failed()) return args.error();
  return done_or_error(save_password(*ctx.credentials, service, username, password));
}

CommandResult get_password_command(AppContext& ctx, ArgReader& args) {
  const std::string service = args.string("service");
  const std::string username = args.string("username");
  if (args.failed()) return args.error();
  // A password that is not stored answers null through `password_or_null` rather than an error.
  return password_or_null(read_password(*ctx.credentials, service, username));
}

CommandResult delete_password_command(AppContext& ctx, ArgReader& args) {
  const std::string service = args.string("service");
  const std::string username = args.string("username");
  if (args.failed()) return args.error();
  return done_or_error(delete_password(*ctx.credentials, service, username));
}

}  // namespace

// These three names are the same ones the placeholders in pending_commands.cpp register, with the
// same arguments.
void add_vault_commands(std::vector<Command>& table) {
  table.push_back({"save_password", save_password_command, ""});
  table.push_back({"get_password", get_password_command, ""});
  table.push_back({"delete_password", delete_password_command, ""});
}

}  // namespace tarvel
