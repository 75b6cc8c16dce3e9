// The command surface without any server: names, argument reading and its error texts.
#include <gtest/gtest.h>

#include "support/test_backend.h"

namespace tarvel::test {
namespace {

// One row of the table: name becomes the generated test's suffix, command and args go to
// call_text, and answer is the exact text answer_text must produce.
struct SurfaceCase {
  const char* name;
  const char* command;
  const char* args;  // JSON text, repeated keys allowed
  // Successes are written as "ok:" followed by the JSON result, as in "ok:null" and "ok:[]";
  // anything else is the error text.
  const char* answer;
};

// Without a signing secret the report commands answer without sending anything.
class CommandSurface : public ::testing::TestWithParam<SurfaceCase> {
 protected:
  // Cleared before every row, so the report rows never depend on the environment of the shell that
  // runs the tests.
  void SetUp() override { ::unsetenv("SSH_TARVEL_APP_SECRET"); }
};

// Each row builds a fresh TestBackend, so no connection, tunnel or host-key prompt carries over
// between rows. Several rows pass argument reading on purpose and reach the handler, which then
// answers with the connection-does-not-exist error. This shows, for example, that cols 0 and rows
// 4294967295 are accepted as u32.
TEST_P(CommandSurface, AnswersAsTheTableSays) {
  TestBackend backend;
  const auto& c = GetParam();
  EXPECT_EQ(answer_text(backend.call_text(c.command, c.args)), c.answer);
}

// Uses the page's camelCase keys (authType, privateKeyPath), which connect does not accept. The
// first snake_case field found missing is auth_type, and that is what the error names.
const char* const kConfigCamelCase =
    R"({"config":{"id":"a","host":"h","port":22,"username":"u","authType":"password","privateKeyPath":"/k"}})";

// The lambda at the end names each instance after its row, so row names must be unique and valid
// in a test name. The limits are probed one past the top: 4294967296 is 2^32, one more than the
// largest u32, and 65536 is one more than the largest u16. 80.0 is refused as a floating point
// value even though it is whole. "ArgumentsInTableOrder" reports the missing id before the bad
// cols, which shows arguments are read in their declared order.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandSurface,
    ::testing::Values(
        SurfaceCase{"WrongCaseName", "Connect", "{}", "Command Connect not found"},
        SurfaceCase{"UnknownName", "sftp_chmod", "{}", "Command sftp_chmod not found"},
        SurfaceCase{
            "BooleanArgument", "sftp_delete", R"({"connId":"c","path":"/x","isDirectory":"yes"})",
            "invalid args `isDirectory` for command `sftp_delete`: invalid type: string \"yes\", expected a boolean"},
        SurfaceCase{"MissingConfig", "connect", "{}", "command connect missing required key config"},
        SurfaceCase{"CamelCaseConfig", "connect", kConfigCamelCase,
                    "invalid args `config` for command `connect`: missing field `auth_type`"},
        SurfaceCase{"ConfigNotObject", "connect", R"({"config":"x"})",
                    "invalid args `config` for command `connect`: invalid type: string \"x\", expected struct "
                    "ConnectionConfig"},
        SurfaceCase{"ConfigDuplicateField", "connect",
                    R"({"config":{"id":"a","host":"h","host":"h2","port":22,"username":"u","auth_type":"key"}})",
                    "invalid args `config` for command `connect`: duplicate field `host`"},
        SurfaceCase{"ConfigPortOutOfRange", "connect",
                    R"({"config":{"id":"a","host":"h","port":70000,"username":"u","auth_type":"key"}})",
                    "invalid args `config` for command `connect`: invalid value: integer `70000`, expected u16"},
        SurfaceCase{"ConfigPortAsString", "connect",
                    R"({"config":{"id":"a","host":"h","port":"22","username":"u","auth_type":"key"}})",
                    "invalid args `config` for command `connect`: invalid type: string \"22\", expected u16"},
        SurfaceCase{"ConfigPasswordWrongType", "connect",
                    R"({"config":{"id":"a","host":"h","port":22,"username":"u","auth_type":"password","password":5}})",
                    "invalid args `config` for command `connect`: invalid type: integer `5`, expected a string"},
        SurfaceCase{"ConfigSftpOnlyNotBoolean", "connect",
                    R"({"config":{"id":"a","host":"h","port":22,"username":"u","auth_type":"key","sftpOnly":"yes"}})",
                    "invalid args `config` for command `connect`: invalid type: string \"yes\", expected a boolean"},
        SurfaceCase{"ResizeColsAsString", "resize", R"({"id":"x","cols":"80","rows":24})",
                    "invalid args `cols` for command `resize`: invalid type: string \"80\", expected u32"},
        SurfaceCase{"ResizeColsTooLarge", "resize", R"({"id":"x","cols":4294967296,"rows":24})",
                    "invalid args `cols` for command `resize`: invalid value: integer `4294967296`, expected u32"},
        SurfaceCase{"ResizeColsNegative", "resize", R"({"id":"x","cols":-1,"rows":24})",
                    "invalid args `cols` for command `resize`: invalid value: integer `-1`, expected u32"},
        SurfaceCase{"ResizeColsFraction", "resize", R"({"id":"x","cols":1.5,"rows":24})",
                    "invalid args `cols` for command `resize`: invalid type: floating point `1.5`, expected u32"},
        SurfaceCase{"ResizeColsWholeFloat", "resize", R"({"id":"x","cols":80.0,"rows":24})",
                    "invalid args `cols` for command `resize`: invalid type: floating point `80.0`, expected u32"},
        SurfaceCase{"ResizeZeroReachesBody", "resize", R"({"id":"x","cols":0,"rows":4294967295})", "连接不存在"},
        SurfaceCase{"ArgumentsInTableOrder", "resize", R"({"cols":"a"})", "command resize missing required key id"},
        SurfaceCase{"SendInputExtraKeyIgnored", "send_input", R"({"id":"x","data":"","foo":1})", "连接不存在"},
        SurfaceCase{"SendInputIdNotString", "send_input", R"({"id":5,"data":""})",
                    "invalid args `id` for command `send_input`: invalid type: integer `5`, expected a string"},
        SurfaceCase{"SendInputDataNull", "send_input", R"({"id":"x","data":null})",
                    "invalid args `data` for command `send_input`: invalid type: null, expected a string"},
        SurfaceCase{"SendInputDataBoolean", "send_input", R"({"id":"x","data":true})",
                    "invalid args `data` for command `send_input`: invalid type: boolean `true`, expected a string"},
        SurfaceCase{"DisconnectUnknownIsNull", "disconnect", R"({"id":"never"})", "ok:null"},
        SurfaceCase{"AckOutputUnknownConnection", "ack_output", R"({"id":"never","chars":10})", "连接不存在"},
        SurfaceCase{"AckOutputWithoutCount", "ack_output", R"({"id":"never"})",
                    "command ack_output missing required key chars"},
        SurfaceCase{"TunnelWithoutListenPort", "create_tunnel",
                    R"({"connId":"c","tunnelType":"local","listenHost":"127.0.0.1"})",
                    "command create_tunnel missing required key listenPort"},
        SurfaceCase{"TunnelPortOutOfRange", "create_socks_tunnel",
                    R"({"connId":"c","listenHost":"127.0.0.1","listenPort":65536})",
                    "invalid args `listenPort` for command `create_socks_tunnel`: invalid value: integer `65536`, "
                    "expected u16"},
        SurfaceCase{"OptionalTargetPortNullAccepted", "create_tunnel",
                    R"({"connId":"c","tunnelType":"local","listenHost":"127.0.0.1","listenPort":0,"targetPort":null})",
                    "连接不存在"},
        SurfaceCase{"ListTunnelsOfUnknownConnection", "list_tunnels", R"({"connId":"never"})", "ok:[]"},
        SurfaceCase{"CloseUnknownTunnel", "close_tunnel", R"({"tunnelId":"nope"})", "ok:null"},
        SurfaceCase{"RemoteTunnelUnknownConnection", "create_remote_tunnel",
                    R"({"connId":"c","remoteHost":"127.0.0.1","remotePort":0,"localHost":"h","localPort":1})",
                    "连接不存在"},
        SurfaceCase{"ReportErrorStackNull", "report_error", R"({"message":"m","stack":null})", "ok:null"},
        SurfaceCase{"ReportEventPropertiesAnyJson", "report_event", R"({"event":"e","properties":[1,{"a":null}]})",
                    "ok:null"},
        SurfaceCase{"ReportEventPropertiesRequired", "report_event", R"({"event":"e"})",
                    "command report_event missing required key properties"},
        SurfaceCase{"AnswerHostKeyUnknownAnswer", "answer_host_key", R"({"id":"p","answer":"yes"})",
                    "未知的回答: yes (trust, once, cancel 或 replace)"},
        SurfaceCase{"AnswerHostKeyNothingWaiting", "answer_host_key", R"({"id":"p","answer":"trust"})",
                    "没有等待回答的主机密钥确认: p"}),
    [](const auto& info) { return info.param.name; });

// Sorting makes the check independent of the order of table.all(). Adding or removing a command
// means editing this list, and a name registered twice would appear twice and fail the comparison.
TEST(CommandSurfaceTable, KnowsTheCommandsAndTheFilePanelOperations) {
  CommandTable table;
  std::vector<std::string> names;
  for (const auto& c : table.all()) names.push_back(c.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "ack_output",
                "answer_host_key",
                "batch_send",
                "cancel_update_download",
                "check_for_updates",
                "clipboard_read_text",
                "clipboard_write_text",
                "close_tunnel",
                "connect",
                "create_remote_tunnel",
                "create_socks_tunnel",
                "create_tunnel",
                "delete_password",
                "delete_quick_command",
                "delete_session",
                "disconnect",
                "download_update",
                "get_backend_config",
                "get_jump_key_passphrase",
                "get_jump_password",
                "get_key_passphrase",
                "get_password",
                "get_reporting_state",
                "get_session_password",
                "get_settings",
                "get_update_status",
                "import_openssh_config",
                "install_update",
                "key_file_needs_passphrase",
                "list_quick_commands",
                "list_sessions",
                "list_tunnels",
                "open_external",
                "remember_session_secret",
                "report_error",
                "report_event",
                "resize",
                "save_backend_config",
                "save_password",
                "save_quick_command",
                "save_session",
                "save_session_forwards",
                "save_settings",
                "select_key_file",
                "select_local_dir",
                "select_local_file",
                "select_save_path",
                "send_input",
                "sftp_cancel_transfer",
                "sftp_delete",
                "sftp_download",
                "sftp_download_dir",
                "sftp_home",
                "sftp_list",
                "sftp_list_entries",
                "sftp_mkdir",
                "sftp_rename",
                "sftp_upload",
                "sftp_upload_dir",
                "start_new_session_list",
                "take_dropped_paths",
                "test_backend_connection",
            }));
}

// Each handler fails in a different way, and run_command turns the failure into an error answer
// with a common prefix. A std::exception, including nlohmann's type_error, contributes its what()
// text, while a thrown non-exception value such as an int gives "unknown fault".
TEST(CommandBoundary, AnExceptionOfAHandlerBecomesItsError) {
  TestBackend backend;  // for a context
  AppContext context(backend.data_folder(), backend.events);
  // The handlers never read their arguments, so an empty object is enough for every case.
  const nlohmann::json args = nlohmann::json::object();
  struct Case {
    const char* name;
    CommandHandler handler;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"type", [](AppContext&, ArgReader&) -> CommandResult { return ResultJson(nlohmann::json("x").get<bool>()); },
       "命令执行失败: [json.exception.type_error.302] type must be boolean, but is string"},
      {"runtime", [](AppContext&, ArgReader&) -> CommandResult { throw std::runtime_error("boom"); },
       "命令执行失败: boom"},
      {"other", [](AppContext&, ArgReader&) -> CommandResult { throw 5; }, "命令执行失败: unknown fault"},
  };
  for (const auto& c : cases) {
    ArgReader reader(c.name, args);
    // A fresh ArgReader per case, named after the case, wrapped in a Command with an empty third
    // field.
    EXPECT_EQ(answer_text(run_command(Command{c.name, c.handler, ""}, context, reader)), c.answer);
  }
}

// The window's messages and the headless lines are both read by parse_json_text.
TEST(JsonText, DeepNestingAndNumbersOutOfRangeAreRefused) {
  struct Case {
    std::string text;
    const char* error;  // empty: accepted
  };
  // The depth limit is 128. 128 nested arrays are accepted and 129 are refused. Brackets inside a
  // string do not count toward the depth. Even 30000 unclosed '{' give the depth error, so depth
  // is refused before the missing closers are reported. Exponents beyond the range of a double
  // fail with nlohmann's out_of_range 406 message.
  const std::vector<Case> cases = {
      {std::string(128, '[') + std::string(128, ']'), ""},
      {"{\"a\":\"" + std::string(500, '[') + "\"}", ""},  // brackets inside a string
      {std::string(129, '[') + std::string(129, ']'), "arrays and objects nested more than 128 deep"},
      {std::string(60000, '[') + std::string(60000, ']'), "arrays and objects nested more than 128 deep"},
      {std::string(30000, '{'), "arrays and objects nested more than 128 deep"},
      {R"({"id":1e400})", "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
      {R"({"a":[-1e999]})", "[json.exception.out_of_range.406] number overflow parsing '-1e999'"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = parse_json_text(c.text, &error);
    // Acceptance is expected exactly when the row's error text is empty. Only the first 40
    // characters go into the failure message, so the 60000-character inputs stay readable.
    EXPECT_EQ(parsed.has_value(), *c.error == 0) << c.text.substr(0, 40);
    // Also requires a successful parse to leave the error text empty.
    EXPECT_EQ(error, c.error) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace tarvel::test
