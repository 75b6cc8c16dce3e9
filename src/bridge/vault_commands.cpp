// The password commands: each makes an entry handle for its pair, does one thing with it and drops
// it. Nothing here logs, and nothing is kept between calls.
#include "bridge/command_table.h"
#include "vault/credential_store.h"

namespace tarvel {
namespace {

Result<std::unique_ptr<CredentialEntry>> open_entry(AppContext& ctx, const std::string& service,
                                                    const std::string& username) {
  auto entry = ctx.credentials->entry(service, username);
  if (!entry) return make_error("创建密钥条目失败: " + entry.error());
  return entry;
}

CommandResult save_password(AppContext& ctx, ArgReader& args) {
  const std::string service = args.string("service");
  const std::string username = args.string("username");
  const std::string password = args.string("password");
  if (args.failed()) return args.error();
  auto entry = open_entry(ctx, service, username);
  if (!entry) return std::move(entry).take_error();
  if (auto st = (*entry)->set_password(password); !st) return make_error("保存密码失败: " + st.error());
  return ResultJson(nullptr);
}

CommandResult get_password(AppContext& ctx, ArgReader& args) {
  const std::string service = args.string("service");
  const std::string username = args.string("username");
  if (args.failed()) return args.error();
  auto entry = open_entry(ctx, service, username);
  if (!entry) return std::move(entry).take_error();
  auto password = (*entry)->get_password();
  if (!password) return make_error("读取密码失败: " + password.error());
  return *password ? ResultJson(**password) : ResultJson(nullptr);
}

CommandResult delete_password(AppContext& ctx, ArgReader& args) {
  const std::string service = args.string("service");
  const std::string username = args.string("username");
  if (args.failed()) return args.error();
  auto entry = open_entry(ctx, service, username);
  if (!entry) return std::move(entry).take_error();
  if (auto removed = (*entry)->delete_credential(); !removed) return make_error("删除密码失败: " + removed.error());
  return ResultJson(nullptr);
}

}  // namespace

void add_vault_commands(std::vector<Command>& table) {
  table.push_back({"save_password", save_password, ""});
  table.push_back({"get_password", get_password, ""});
  table.push_back({"delete_password", delete_password, ""});
}

}  // namespace tarvel
