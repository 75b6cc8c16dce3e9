// The terminal's copy and paste: the desktop clipboard, read and written by the window program.
#include "bridge/command_table.h"

namespace tarvel {
namespace {

const Error kNoClipboard{"剪贴板不可用: 没有可用的窗口"};

CommandResult clipboard_read_text(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  if (!ctx.clipboard) return kNoClipboard;
  auto text = ctx.clipboard->read_text();
  if (!text) return std::move(text).take_error();
  return ResultJson(*text);
}

CommandResult clipboard_write_text(AppContext& ctx, ArgReader& args) {
  const std::string text = args.string("text");
  if (args.failed()) return args.error();
  if (!ctx.clipboard) return kNoClipboard;
  return done_or_error(ctx.clipboard->write_text(text));
}

}  // namespace

void add_clipboard_commands(std::vector<Command>& table) {
  table.push_back({"clipboard_read_text", clipboard_read_text, ""});
  table.push_back({"clipboard_write_text", clipboard_write_text, ""});
}

}  // namespace tarvel
