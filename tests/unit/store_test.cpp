// Files of the data folder: the OpenSSH import, the interface's settings and the forwards kept with a
// saved session.
#include <gtest/gtest.h>

#include <fstream>

#include "store/openssh_import.h"
#include "store/settings.h"
#include "support/test_backend.h"

namespace tarvel::test {
namespace {

using nlohmann::ordered_json;

TEST(OpenSshImport, HostBlocksBecomeSessions) {
  const std::string config = R"(
# comment
Host *
  User everyone
Host web web-alias
  HostName 10.0.0.5
  Port 2222
  User deploy
  IdentityFile ~/.ssh/id_web
Host bastion
  hostname=jump.example.org
  user ops
Host db
  HostName db.internal
  ProxyJump bastion
Host direct
  ProxyJump admin@198.51.100.7:2200
Host !neg pattern?
Match host x
  User ignored
Host saved-already
  HostName 192.0.2.1
)";
  ordered_json saved = ordered_json::array();
  saved.push_back({{"name", "saved-already"}, {"host", "elsewhere"}});
  saved.push_back({{"name", "other"}, {"host", "10.0.0.5"}, {"port", 2222}, {"username", "deploy"}});
  auto r = import_openssh_config(config, saved, "/home/u", "me", 1700000000000);

  std::vector<std::string> names;
  for (const auto& s : r.sessions) names.push_back(s["name"]);
  // "*", "!neg", "pattern?" are patterns; "web" and "web-alias" match a saved session's address;
  // "saved-already" by name.
  EXPECT_EQ(names, (std::vector<std::string>{"bastion", "db", "direct"}));
  EXPECT_EQ(r.skipped, 6);

  const auto& bastion = r.sessions[0];
  EXPECT_EQ(bastion["host"], "jump.example.org");
  EXPECT_EQ(bastion["port"], 22);
  EXPECT_EQ(bastion["username"], "ops");
  EXPECT_EQ(bastion["authType"], "password");
  EXPECT_FALSE(bastion.contains("jumpHost"));
  EXPECT_EQ(bastion["savePassword"], false);
  EXPECT_EQ(bastion["createdAt"], 1700000000000);
  EXPECT_EQ(bastion["id"].get<std::string>().size(), 36u);

  const auto& db = r.sessions[1];
  EXPECT_EQ(db["username"], "me");
  EXPECT_EQ(db["jumpHost"], (ordered_json{{"host", "jump.example.org"}, {"port", 22}, {"username", "ops"}, {"authType", "password"}}));
  EXPECT_EQ(r.sessions[2]["jumpHost"],
            (ordered_json{{"host", "198.51.100.7"}, {"port", 2200}, {"username", "admin"}, {"authType", "password"}}));

  auto keyed = import_openssh_config("Host k\n  IdentityFile ~/.ssh/id_k\n", ordered_json::array(), "/home/u", "me", 0);
  ASSERT_EQ(keyed.sessions.size(), 1u);
  EXPECT_EQ(keyed.sessions[0]["authType"], "key");
  EXPECT_EQ(keyed.sessions[0]["privateKeyPath"], "/home/u/.ssh/id_k");
  EXPECT_TRUE(import_openssh_config("", ordered_json::array(), "/h", "me", 0).sessions.empty());
}

TEST(AppSettings, DefaultsValidationAndOtherKeysKept) {
  TestBackend b;
  const auto folder = b.data_folder();
  EXPECT_EQ(answer_text(b.call("get_settings", nlohmann::json::object())),
            R"(ok:{"theme":"dark","fontSize":13,"fontFamily":"Consolas, \"Courier New\", monospace","scrollback":5000,"keepaliveInterval":0,"autoCheckUpdates":true})");
  std::ofstream(folder / "settings.json") << R"({"connectTimeout": 5000, "fontSize": "big"})";
  EXPECT_EQ(b.call("get_settings", nlohmann::json::object()).value()["fontSize"], 13);

  auto saved = b.call("save_settings", {{"settings", {{"theme", "light"}, {"fontSize", 16}, {"keepaliveInterval", 30000}}}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value()["theme"], "light");
  EXPECT_EQ(saved.value()["fontSize"], 16);
  EXPECT_EQ(load_backend_settings(folder).connect_timeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(load_backend_settings(folder).keepalive_interval, std::chrono::milliseconds(30000));

  EXPECT_EQ(answer_text(b.call("save_settings", {{"settings", {{"theme", "blue"}}}})), "保存设置失败: theme: unknown value");
  EXPECT_EQ(answer_text(b.call("save_settings", {{"settings", {{"scrollback", -1}}}})),
            "保存设置失败: scrollback: expected a number from 0 to 1000000");
  EXPECT_EQ(b.call("get_settings", nlohmann::json::object()).value()["theme"], "light");
}

TEST(SessionForwards, KeptAsAnOptionalMemberThatOlderFilesDoNotHave) {
  TestBackend b;
  const auto file = b.data_folder() / "sessions.json";
  // A file from before forwards were kept with sessions.
  const std::string older =
      R"([{"id":"s1","name":"prod","host":"h","port":22,"username":"u","authType":"password","savePassword":false,)"
      R"("createdAt":1,"updatedAt":2,"color":"#ff0000"},{"id":"s2","name":"other","host":"o","port":22,"username":"u","authType":"key"}])";
  std::ofstream(file) << older;
  EXPECT_EQ(answer_text(b.call("list_sessions", nlohmann::json::object())), "ok:" + older);

  const auto local = R"({"type":"local","listenHost":"127.0.0.1","listenPort":8080,"targetHost":"db","targetPort":5432})"_json;
  const auto socks = R"({"type":"dynamic","listenHost":"127.0.0.1","listenPort":1080,"targetHost":"ignored"})"_json;
  EXPECT_EQ(answer_text(b.call("save_session_forwards", {{"id", "s1"}, {"forwards", {local, socks}}})), "ok:null");
  auto listed = b.call("list_sessions", nlohmann::json::object()).value();
  EXPECT_EQ(listed[0]["forwards"].dump(),
            R"([{"type":"local","listenHost":"127.0.0.1","listenPort":8080,"targetHost":"db","targetPort":5432},)"
            R"({"type":"dynamic","listenHost":"127.0.0.1","listenPort":1080}])");
  EXPECT_EQ(listed[0]["color"], "#ff0000");
  EXPECT_FALSE(listed[1].contains("forwards"));

  const std::vector<nlohmann::json> refused = {
      R"({"type":"local","listenHost":"127.0.0.1","listenPort":8080})"_json,
      R"({"type":"local","listenHost":" ","listenPort":8080,"targetHost":"db","targetPort":1})"_json,
      R"({"type":"dynamic","listenHost":"127.0.0.1","listenPort":0})"_json,
      R"({"type":"dynamic","listenHost":"127.0.0.1","listenPort":"1080"})"_json,
      R"({"type":"tcp","listenHost":"127.0.0.1","listenPort":1080})"_json,
  };
  for (const auto& f : refused)
    EXPECT_EQ(answer_text(b.call("save_session_forwards", {{"id", "s1"}, {"forwards", {f}}})), "转发设置格式错误: " + f.dump());
  EXPECT_EQ(answer_text(b.call("save_session_forwards", {{"id", "nope"}, {"forwards", nlohmann::json::array()}})), "会话不存在");
  EXPECT_EQ(b.call("list_sessions", nlohmann::json::object()).value()[0]["forwards"].size(), 2u);

  EXPECT_EQ(answer_text(b.call("save_session_forwards", {{"id", "s1"}, {"forwards", nlohmann::json::array()}})), "ok:null");
  EXPECT_EQ(answer_text(b.call("list_sessions", nlohmann::json::object())), "ok:" + older);
}

}  // namespace
}  // namespace tarvel::test
