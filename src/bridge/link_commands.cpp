// Opening a web address in the user's browser. Only http and https addresses leave the program this
// way: any other scheme (file:, javascript:, a custom handler) could run or reveal local things.
#include <glib.h>

#include "bridge/command_table.h"
#include "core/glib_ptr.h"

namespace tarvel {
namespace {

constexpr const char* kPrefix = "打开链接失败: ";

struct GUriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

// Empty when `url` is a web address with a host, otherwise what is wrong with it.
std::string web_address_problem(const std::string& url) {
  GError* raw_error = nullptr;
  std::unique_ptr<GUri, GUriUnref> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &raw_error));
  GErrorPtr error(raw_error);
  if (!uri) return error ? error->message : "无效的地址";
  const std::string scheme = g_uri_get_scheme(uri.get());
  if (g_ascii_strcasecmp(scheme.c_str(), "http") != 0 && g_ascii_strcasecmp(scheme.c_str(), "https") != 0)
    return "只能打开 http 或 https 地址，不能打开 " + scheme + ": 地址";
  const char* host = g_uri_get_host(uri.get());
  if (!host || !*host) return "地址缺少主机名";
  return "";
}

CommandResult open_external(AppContext& ctx, ArgReader& args) {
  const std::string url = args.string("url");
  if (args.failed()) return args.error();
  if (auto problem = web_address_problem(url); !problem.empty()) return make_error(kPrefix + problem);
  if (!ctx.link_opener) return make_error(std::string(kPrefix) + "没有可用的桌面环境");
  if (auto st = ctx.link_opener->open(url); !st) return make_error(kPrefix + st.error());
  return ResultJson(nullptr);
}

}  // namespace

void add_link_commands(std::vector<Command>& table) { table.push_back({"open_external", open_external, ""}); }

}  // namespace tarvel
