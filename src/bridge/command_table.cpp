/*
 * Builds the command table by letting each listed area append its commands, then answers lookups
 * by scanning in order for an exact name, the first match winning.
 */
#include "bridge/command_table.h"

namespace tarvel {

CommandTable::CommandTable() {
  add_connection_commands(commands_);
  add_tunnel_commands(commands_);
  add_sftp_commands(commands_);
  add_vault_commands(commands_);
  add_report_commands(commands_);
  add_session_commands(commands_);
  add_picker_commands(commands_);
}

const Command* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace tarvel
