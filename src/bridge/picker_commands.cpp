// The commands behind the interface's local file choices: the native choosers for a key file, a
// file to upload, a folder and a save path, and the files dropped onto the window.
#include <filesystem>

#include "bridge/command_table.h"

namespace tarvel {
namespace {

// An error comes back at once when there is no window. A failed choice returns `choose`'s own
// error unchanged, without the prefix. A chosen path comes back as a JSON string.
CommandResult pick(AppContext& ctx, PickKind kind, const char* failure_prefix, const std::string& suggested_name = {}) {
  if (!ctx.file_picker) return make_error(std::string(failure_prefix) + "没有可用的窗口");
  auto path = ctx.file_picker->choose(kind, suggested_name);
  if (!path) return std::move(path).take_error();
  return ResultJson(*path);
}

// `defaultName` is passed to the chooser as the suggested file name.
CommandResult select_save_path(AppContext& ctx, ArgReader& args) {
  std::string name = args.string("defaultName");
  if (args.failed()) return args.error();
  return pick(ctx, PickKind::SavePath, "选择保存位置失败: ", name);
}

// Takes no arguments but still answers a malformed call with its error. With no window it answers
// an empty array, not an error. The `error_code` form of `is_directory` means a path that has
// vanished counts as not a directory instead of throwing.
CommandResult take_dropped_paths(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  ResultJson dropped = ResultJson::array();
  if (!ctx.file_picker) return dropped;
  for (auto& path : ctx.file_picker->take_dropped_paths()) {
    std::error_code ec;
    const bool is_directory = std::filesystem::is_directory(path, ec);
    ResultJson entry;
    entry["path"] = std::move(path);
    entry["isDirectory"] = is_directory;
    dropped.push_back(std::move(entry));
  }
  return dropped;
}

// One body serves three choosers. Only Folder gets its own prefix; KeyFile and OpenFile share the
// file prefix, and none passes a suggested name.
template <PickKind kind>
CommandResult select(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  return pick(ctx, kind, kind == PickKind::Folder ? "选择文件夹失败: " : "选择文件失败: ");
}

}  // namespace

void add_picker_commands(std::vector<Command>& table) {
  table.push_back({"select_key_file", select<PickKind::KeyFile>, ""});
  table.push_back({"select_local_file", select<PickKind::OpenFile>, ""});
  table.push_back({"select_local_dir", select<PickKind::Folder>, ""});
  table.push_back({"select_save_path", select_save_path, ""});
  table.push_back({"take_dropped_paths", take_dropped_paths, ""});
}

}  // namespace tarvel
