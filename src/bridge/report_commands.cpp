// The report commands and the reporting configuration behind the settings dialog. Nothing is built
// or sent without a signing secret in the environment (read at every call), nor while the stored
// configuration turns that kind of report off; the call then succeeds quietly. A report waits for
// its server on a worker of its own (the pool grows), so other commands never wait behind it.
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "bridge/command_table.h"
#include "core/utf8_stream.h"
#include "report/http_status.h"
#include "report/report_body.h"
#include "report/report_sender.h"
#include "report/request_signature.h"
#include "report/service_probe.h"
#include "store/reporting_settings.h"

namespace tarvel {
namespace {

constexpr const char* kSecretVariable = "SSH_TARVEL_APP_SECRET";
// The interface never sends its batches more often than this, whatever was typed.
constexpr std::chrono::milliseconds kShortestBatchInterval{5000};

// Unset, empty or not UTF-8 text: no secret.
std::optional<std::string> signing_secret() {
  const char* value = std::getenv(kSecretVariable);
  if (!value || !*value) return std::nullopt;
  if (!is_utf8(value)) return std::nullopt;
  return std::string(value);
}

CommandResult send(const ReportingSettings& settings, const std::string& secret, const char* path, std::string body,
                   const char* failure_prefix) {
  SignedReport report{path, std::move(body), ""};
  report.signature = hmac_sha256_hex(secret, report.body);
  auto status = send_signed_report(settings, report);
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
  const auto settings = load_reporting_settings(ctx.data_folder);
  if (!settings.events_enabled) return ResultJson(nullptr);
  return send(settings, *secret, "/v1/analytics/events", event_report_body(event, properties), "上报失败: ");
}

CommandResult report_error(AppContext& ctx, ArgReader& args) {
  const std::string message = args.string("message");
  const std::optional<std::string> stack = args.optional_string("stack");
  if (args.failed()) return args.error();
  auto secret = signing_secret();
  if (!secret) return ResultJson(nullptr);
  const auto settings = load_reporting_settings(ctx.data_folder);
  if (!settings.errors_enabled) return ResultJson(nullptr);
  return send(settings, *secret, "/v1/logs/error", error_report_body(message, stack), "错误上报失败: ");
}

CommandResult get_backend_config_command(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  return load_backend_config(ctx.data_folder);
}

CommandResult save_backend_config_command(AppContext& ctx, ArgReader& args) {
  const nlohmann::json config = args.any("config");
  if (args.failed()) return args.error();
  return save_backend_config(ctx.data_folder, config);
}

// What the interface's reporting does now: whether events and error reports would be sent, and how
// often it sends its batch of usage events.
CommandResult get_reporting_state(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  const bool secret = signing_secret().has_value();
  const auto settings = load_reporting_settings(ctx.data_folder);
  ResultJson state;
  state["events"] = secret && settings.events_enabled;
  state["errors"] = secret && settings.errors_enabled;
  state["interval"] = std::max(settings.report_interval, kShortestBatchInterval).count();
  return state;
}

CommandResult test_backend_connection(AppContext& ctx, ArgReader& args) {
  if (args.failed()) return args.error();
  const auto outcome = probe_reporting_service(load_reporting_settings(ctx.data_folder));
  ResultJson result;
  result["success"] = outcome.success;
  result["message"] = outcome.message;
  return result;
}

}  // namespace

void add_report_commands(std::vector<Command>& table) {
  table.push_back({"report_event", report_event, ""});
  table.push_back({"report_error", report_error, ""});
  table.push_back({"get_backend_config", get_backend_config_command, ""});
  table.push_back({"save_backend_config", save_backend_config_command, ""});
  table.push_back({"get_reporting_state", get_reporting_state, ""});
  table.push_back({"test_backend_connection", test_backend_connection, ""});
}

}  // namespace tarvel
