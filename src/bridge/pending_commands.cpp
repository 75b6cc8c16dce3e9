// Commands the page may already call whose work is not part of this build yet. Their arguments are
// checked exactly as for the finished commands; the body answers that the feature is unavailable.
#include "bridge/command_table.h"

namespace tarvel {
namespace {

using Reader = void (*)(ArgReader&);

CommandHandler unavailable(const char* name, Reader read) {
  return [name, read](AppContext&, ArgReader& args) -> CommandResult {
    read(args);
    if (args.failed()) return args.error();
    return make_error(std::string("功能暂不可用: ") + name);
  };
}

}  // namespace

void add_pending_commands(std::vector<Command>& table) {
  auto add = [&](const char* name, Reader read) { table.push_back({name, unavailable(name, read), ""}); };
  add("save_password", [](ArgReader& a) { a.string("service"), a.string("username"), a.string("password"); });
  add("get_password", [](ArgReader& a) { a.string("service"), a.string("username"); });
  add("delete_password", [](ArgReader& a) { a.string("service"), a.string("username"); });
  add("report_event", [](ArgReader& a) { a.string("event"), a.any("properties"); });
  add("report_error", [](ArgReader& a) { a.string("message"), a.optional_string("stack"); });
}

}  // namespace tarvel
