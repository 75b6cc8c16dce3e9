#pragma once
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/app_context.h"
#include "bridge/arg_reader.h"
#include "core/result.h"

namespace tarvel {

// Results keep their members in the order they were built (records have a fixed member order).
using ResultJson = nlohmann::ordered_json;
using CommandResult = Result<ResultJson>;
using CommandHandler = std::function<CommandResult(AppContext&, ArgReader&)>;

// `null` once `st` succeeded, otherwise its error.
inline CommandResult done_or_error(const Status& st) {
  if (!st) return make_error(st.error());
  return ResultJson(nullptr);
}

// A password read from the credential store as the page receives it: the text, or `null` when none
// is stored.
inline CommandResult password_or_null(Result<std::optional<std::string>> password) {
  if (!password) return std::move(password).take_error();
  return *password ? ResultJson(**password) : ResultJson(nullptr);
}

struct Command {
  std::string name;
  CommandHandler handler;
  // Calls naming the same connection in this string argument run one at a time in call order (the
  // terminal input of one connection instance); empty: calls run side by side.
  std::string serial_key;
};

// The one table of commands the page can call, looked up by exact name.
class CommandTable {
 public:
  CommandTable();
  const Command* find(std::string_view name) const;
  const std::vector<Command>& all() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

// Adds the commands of one area to the table; each lives beside the code it drives.
void add_connection_commands(std::vector<Command>& table);
void add_tunnel_commands(std::vector<Command>& table);
void add_sftp_commands(std::vector<Command>& table);
void add_vault_commands(std::vector<Command>& table);
void add_report_commands(std::vector<Command>& table);
void add_session_commands(std::vector<Command>& table);
void add_link_commands(std::vector<Command>& table);
void add_clipboard_commands(std::vector<Command>& table);
void add_update_commands(std::vector<Command>& table);
void add_picker_commands(std::vector<Command>& table);
void add_quick_command_commands(std::vector<Command>& table);
void add_batch_commands(std::vector<Command>& table);

}  // namespace tarvel
