// The report commands. Without a signing secret in the environment nothing is built or sent and the
// call succeeds; the secret is read at every call. A report waits for its server on a worker of its
// own (the pool grows), so other commands never wait behind it.
#include <cstdlib>
#include <optional>

#include "bridge/command_table.h"
#include "report/http_status.h"
#include "report/report_body.h"
#include "report/report_sender.h"
#include "report/request_signature.h"
#include "core/utf8_stream.h"
#include "store/reporting_settings.h"

namespace tarvel {
namespace {

constexpr const char* kSecretVariable = "SSH_TARVEL_APP_SECRET";

// Unset, empty or not UTF-8 text: no secret.
std::optional<std::string> signing_secret() {
  const char* value = std::getenv(kSecretVariable);
  if (!value || !*value) return std::nullopt;
  if (!is_utf8(value)) return std::nullopt;
  return std::string(value);
}

CommandResult send(AppContext& ctx, const std::string& secret, const char* path, std::string body,
                   const char* failure_prefix) {
  SignedReport report{path, std::move(body), ""};
  report.signature = hmac_sha256_hex(secret, report.body);
  auto status = send_signed_report(load_reporting_settings(ctx.data_folder), report);
  if (!status) return std::move(status).take_error();
  if (*status < 200 || *status > 299) return make_error(failure_prefix + http_status_text(*status));
  return ResultJson(nullptr);
}

CommandResult report_event(AppContext& ctx, ArgReader& args) {
  const std::string event = args.string("event");
  const nlohmann::json properties = args.any("properties");
  if (args.failed()) return args.error();
  auto secret = signing_secret();
  if (!secret) return ResultJson(nullptr);
  return send(ctx, *secret, "/v1/analytics/events", event_report_body(event, properties), "上报失败: ");
}

CommandResult report_error(AppContext& ctx, ArgReader& args) {
  const std::string message = args.string("message");
  const std::optional<std::string> stack = args.optional_string("stack");
  if (args.failed()) return args.error();
  auto secret = signing_secret();
  if (!secret) return ResultJson(nullptr);
  return send(ctx, *secret, "/v1/logs/error", error_report_body(message, stack), "错误上报失败: ");
}

}  // namespace

void add_report_commands(std::vector<Command>& table) {
  table.push_back({"report_event", report_event, ""});
  table.push_back({"report_error", report_error, ""});
}

}  // namespace tarvel
