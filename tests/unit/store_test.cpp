// Files of the data folder: the interface's settings, the reporting configuration
// and the forwards kept with a saved session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "ssh/private_key_file.h"
#include "store/json_file.h"
#include "store/reporting_settings.h"
#include "store/settings.h"
#include "support/test_backend.h"

namespace tarvel::test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppSettings, DefaultsValidationAndOtherKeysKept) {
  TestBackend b;
  const auto folder = b.data_folder();
  EXPECT_EQ(
      answer_text(b.call("get_settings", nlohmann::json::object())),
      R"(ok:{"theme":"dark","fontSize":13,"fontFamily":"\"DejaVu Sans Mono\", \"Liberation Mono\", Consolas, \"Noto Sans Mono CJK SC\", \"Microsoft YaHei\", monospace","scrollback":5000,"keepaliveInterval":0,"autoCheckUpdates":true,"compression":false,"cursorStyle":"block","cursorBlink":true})");
  std::ofstream(folder / "settings.json") << R"({"connectTimeout": 5000, "fontSize": "big"})";
  EXPECT_EQ(b.call("get_settings", nlohmann::json::object()).value()["fontSize"], 13);

  auto saved =
      b.call("save_settings", {{"settings", {{"theme", "light"}, {"fontSize", 16}, {"keepaliveInterval", 30000}}}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value()["theme"], "light");
  EXPECT_EQ(saved.value()["fontSize"], 16);
  EXPECT_EQ(load_backend_settings(folder).connect_timeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(load_backend_settings(folder).keepalive_interval, std::chrono::milliseconds(30000));

  EXPECT_EQ(answer_text(b.call("save_settings", {{"settings", {{"theme", "blue"}}}})),
            "保存设置失败: theme: unknown value");
  EXPECT_EQ(answer_text(b.call("save_settings", {{"settings", {{"cursorStyle", "beam"}}}})),
            "保存设置失败: cursorStyle: unknown value");
  EXPECT_EQ(answer_text(b.call("save_settings", {{"settings", {{"cursorBlink", 1}}}})),
            "保存设置失败: cursorBlink: expected a boolean");
  saved = b.call("save_settings", {{"settings", {{"cursorStyle", "bar"}, {"cursorBlink", false}}}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value()["cursorStyle"], "bar");
  EXPECT_EQ(saved.value()["cursorBlink"], false);
  EXPECT_EQ(answer_text(b.call("save_settings", {{"settings", {{"scrollback", -1}}}})),
            "保存设置失败: scrollback: expected a number from 0 to 1000000");
  EXPECT_EQ(b.call("get_settings", nlohmann::json::object()).value()["theme"], "light");
}

// The old default font list drew CJK cut and "fi" off the grid on Linux: a file holding exactly it
// reads as the new default, while any list the user typed stays as typed.
TEST(AppSettings, OldDefaultFontListReadsAsTheNewDefault) {
  TestBackend b;
  const auto folder = b.data_folder();
  const auto fresh = b.call("get_settings", nlohmann::json::object()).value()["fontFamily"];
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("Consolas, \"Courier New\", monospace")", fresh.get<std::string>()},
      {R"("Consolas, \"Courier New\", monospace, serif")", "Consolas, \"Courier New\", monospace, serif"},
      {R"("Consolas")", "Consolas"},
      {R"("monospace")", "monospace"},
  };
  for (const auto& [stored, expected] : cases) {
    std::ofstream(folder / "settings.json") << R"({"fontFamily": )" << stored << "}";
    EXPECT_EQ(b.call("get_settings", nlohmann::json::object()).value()["fontFamily"], expected) << stored;
  }
}

// The reporting section: only what is stored is answered (the dialog shows its own defaults for the
// rest), a partial save keeps every other member, and a bad value writes nothing.
TEST(BackendConfig, StoredMembersPartialSavesAndValidation) {
  TestBackend b;
  const auto file = b.data_folder() / "backend-config.json";
  auto get = [&] { return answer_text(b.call("get_backend_config", nlohmann::json::object())); };
  EXPECT_EQ(get(), "ok:{}");
  EXPECT_TRUE(load_reporting_settings(b.data_folder()).events_enabled);
  EXPECT_TRUE(load_reporting_settings(b.data_folder()).errors_enabled);

  std::ofstream(file) << R"({"appKey": "ownkey__0123456789abcdef", "caFile": "/ca.pem", "enabled": "yes"})";
  EXPECT_EQ(get(), "ok:{}");
  EXPECT_EQ(answer_text(b.call("save_backend_config",
                               {{"config", {{"enabled", false}, {"baseUrl", "https://reports.example:8443/base/"}}}})),
            R"(ok:{"enabled":false,"baseUrl":"https://reports.example:8443/base/"})");
  EXPECT_EQ(
      answer_text(
          b.call("save_backend_config", {{"config", {{"errorReportingEnabled", false}, {"reportInterval", 1000}}}})),
      R"(ok:{"enabled":false,"baseUrl":"https://reports.example:8443/base/","errorReportingEnabled":false,"reportInterval":1000})");
  const auto s = load_reporting_settings(b.data_folder());
  EXPECT_EQ(s.base_url, "https://reports.example:8443/base");
  EXPECT_EQ(s.app_key, "ownkey__0123456789abcdef");
  EXPECT_EQ(s.ca_file, "/ca.pem");
  EXPECT_FALSE(s.events_enabled);
  EXPECT_FALSE(s.errors_enabled);
  EXPECT_EQ(s.report_interval, std::chrono::milliseconds(1000));
  // The interface never batches more often than every 5 s.
  EXPECT_EQ(b.call("get_reporting_state", nlohmann::json::object()).value()["interval"], 5000);

  const std::vector<std::pair<nlohmann::json, std::string>> refused = {
      {{{"baseUrl", "http://reports.example"}}, "保存后台设置失败: 地址必须以 https:// 开头"},
      {{{"baseUrl", "file:///etc/passwd"}}, "保存后台设置失败: 地址必须以 https:// 开头"},
      {{{"baseUrl", "https://"}}, "保存后台设置失败: 地址缺少主机名"},
      {{{"baseUrl", "https://a b"}}, "保存后台设置失败: 地址不能包含空白或控制字符"},
      {{{"baseUrl", "https://h/p?x=1"}}, "保存后台设置失败: 地址不能包含查询或片段"},
      {{{"baseUrl", 7}}, "保存后台设置失败: baseUrl: expected a string"},
      {{{"enabled", 1}}, "保存后台设置失败: enabled: expected a boolean"},
      {{{"reportInterval", 2.5}}, "保存后台设置失败: reportInterval: expected a whole number from 0 to 86400000"},
      {{{"reportInterval", -1}}, "保存后台设置失败: reportInterval: expected a whole number from 0 to 86400000"},
      {{{"enabled", true}, {"reportInterval", 1e12}},
       "保存后台设置失败: reportInterval: expected a whole number from 0 to 86400000"},
      {nlohmann::json::array(), "保存后台设置失败: 配置必须是一个对象"},
  };
  for (const auto& [config, error] : refused)
    EXPECT_EQ(answer_text(b.call("save_backend_config", {{"config", config}})), error) << config;
  EXPECT_FALSE(load_reporting_settings(b.data_folder()).events_enabled) << "a refused save writes nothing";
  // An empty address stands for the built-in service.
  ASSERT_TRUE(b.call("save_backend_config", {{"config", {{"baseUrl", ""}}}}).ok());
  EXPECT_EQ(load_reporting_settings(b.data_folder()).base_url, ReportingSettings{}.base_url);
}

// Only web addresses leave the program, and only where a desktop can open them.
TEST(OpenExternal, RefusesOtherSchemesAndNeedsADesktop) {
  TestBackend b;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file:///etc/passwd", "打开链接失败: 只能打开 http 或 https 地址，不能打开 file: 地址"},
      {"javascript:alert(1)", "打开链接失败: 只能打开 http 或 https 地址，不能打开 javascript: 地址"},
      {"ssh://host", "打开链接失败: 只能打开 http 或 https 地址，不能打开 ssh: 地址"},
      {"https://", "打开链接失败: 地址缺少主机名"},
      {"example.org", "打开链接失败: URI is not absolute, and no base URI was provided"},
      {"HTTPS://example.org/a?b#c", "打开链接失败: 没有可用的桌面环境"},
      {"http://127.0.0.1:8080/", "打开链接失败: 没有可用的桌面环境"},
  };
  for (const auto& [url, error] : cases) EXPECT_EQ(answer_text(b.call("open_external", {{"url", url}})), error) << url;
}

// A damaged list is reported with its path and never written over until the user starts a new one;
// the old file then stays beside it, byte for byte.
TEST(SessionFile, DamagedFileIsKeptUntilANewListIsStarted) {
  TestBackend b;
  const auto file = b.data_folder() / "sessions.json";
  const std::string damaged = "[{\"id\": \"s1\", \"name\": \"web\"},\n  {\"id\": \"s2\", \"na";
  std::ofstream(file, std::ios::binary) << damaged;
  const json session = {{"id", "s3"},      {"name", "n"},       {"host", "h"},          {"port", 22},
                        {"username", "u"}, {"authType", "key"}, {"savePassword", false}};

  EXPECT_EQ(answer_text(b.call("list_sessions", json::object())), "会话文件已损坏: " + file.string());
  EXPECT_EQ(answer_text(b.call("save_session", {{"session", session}})), "会话文件已损坏: " + file.string());
  EXPECT_EQ(answer_text(b.call("delete_session", {{"id", "s1"}})), "会话文件已损坏: " + file.string());
  EXPECT_EQ(answer_text(b.call("remember_session_secret", {{"id", "s1"}, {"kind", "password"}, {"secret", "x"}})),
            "会话文件已损坏: " + file.string());
  EXPECT_EQ(read_text_file(file), damaged);

  auto kept = b.call("start_new_session_list", json::object());
  ASSERT_TRUE(kept.ok()) << kept.error();
  const std::filesystem::path kept_path = kept.value().get<std::string>();
  EXPECT_EQ(kept_path.parent_path(), file.parent_path());
  EXPECT_EQ(kept_path.filename().string().rfind("sessions.json.damaged-", 0), 0u) << kept_path;
  EXPECT_EQ(read_text_file(kept_path), damaged);
  EXPECT_EQ(answer_text(b.call("list_sessions", json::object())), "ok:[]");
  // A list that reads well is never moved aside.
  EXPECT_EQ(answer_text(b.call("start_new_session_list", json::object())), "ok:\"\"");
  EXPECT_EQ(read_text_file(file), "[]");

  // Something that is there but is no file is not taken for an empty list either.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(answer_text(b.call("list_sessions", json::object())).rfind("读取会话失败: ", 0), 0u);
}

TEST(PrivateKeyFile, LockedKeysAreToldApart) {
  const auto folder = std::filesystem::temp_directory_path() / ("tarvel-keys-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  struct Case {
    const char* name;
    const char* keygen;
    bool locked;
  };
  const Case cases[] = {
      {"openssh-locked", "-t ed25519 -N secret-pw", true},      {"openssh-open", "-t ed25519 -N ''", false},
      {"pem-locked", "-t ecdsa -m PEM -N secret-pw", true},     {"pem-open", "-t ecdsa -m PEM -N ''", false},
      {"pkcs8-locked", "-t ecdsa -m PKCS8 -N secret-pw", true},
  };
  for (const auto& c : cases) {
    const auto path = folder / c.name;
    const std::string command =
        std::string("ssh-keygen -q ") + c.keygen + " -f '" + path.string() + "' </dev/null >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(private_key_needs_passphrase(read_text_file(path)), c.locked) << c.name;
    TestBackend b;
    EXPECT_EQ(answer_text(b.call("key_file_needs_passphrase", {{"path", path.string()}})),
              c.locked ? "ok:true" : "ok:false");
  }
  EXPECT_FALSE(private_key_needs_passphrase(
      "-----BEGIN OPENSSH PRIVATE KEY-----\nbm90IGEga2V5\n-----END OPENSSH PRIVATE KEY-----"));
  EXPECT_FALSE(private_key_needs_passphrase(""));
  EXPECT_TRUE(private_key_needs_passphrase("PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: aes256-cbc\n"));
  EXPECT_FALSE(private_key_needs_passphrase("PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n"));
  std::filesystem::remove_all(folder);
}

TEST(ReportingSettings, DefaultApplicationKeyHasItsShape) {
  // An 8-character prefix of lowercase letters and underscores, then 16 lowercase letters and digits.
  EXPECT_TRUE(std::regex_match(ReportingSettings{}.app_key, std::regex("[a-z_]{8}[a-z0-9]{16}")))
      << ReportingSettings{}.app_key;
}

// Names in the data folder other than the files themselves: temporaries left behind.
std::vector<std::string> leftovers(const std::filesystem::path& folder, const std::set<std::string>& files) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (const auto name = entry.path().filename().string();
        !files.contains(name) && !(name.front() == '.' && name.ends_with(".lock")))  // the lock files stay
      out.push_back(name);
  return out;
}

// Reads `file` over and over until stopped and counts the times it held no JSON array.
class ArrayFileWatcher {
 public:
  explicit ArrayFileWatcher(std::filesystem::path file)
      : thread_([this, file = std::move(file)] {
          while (!stop_) {
            auto text = read_data_file(file);
            if (!text || !*text) continue;
            ++reads_;
            if (!nlohmann::json::parse(**text, nullptr, false).is_array()) ++unparseable_;
          }
        }) {}
  ~ArrayFileWatcher() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int reads() const { return reads_; }
  int unparseable() const { return unparseable_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> reads_{0}, unparseable_{0};
  std::thread thread_;
};

TEST(DataFiles, ParallelSessionSavesAllLandAndTheFileAlwaysParses) {
  constexpr int kRounds = 5, kSaves = 20;
  for (int round = 0; round < kRounds; ++round) {
    TestBackend b;
    ArrayFileWatcher watcher(b.data_folder() / "sessions.json");
    std::vector<std::future<CommandResult>> saves;
    for (int i = 0; i < kSaves; ++i)
      saves.push_back(b.start(
          "save_session",
          {{"session",
            {{"id", "s" + std::to_string(i)}, {"name", "n"}, {"host", "h"}, {"port", 22}, {"savePassword", false}}}}));
    for (auto& f : saves) EXPECT_EQ(answer_text(f.get()), "ok:null") << "round " << round;
    watcher.stop();
    EXPECT_EQ(watcher.unparseable(), 0) << "round " << round << ", of " << watcher.reads() << " reads";

    auto listed = b.call("list_sessions", nlohmann::json::object());
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::set<std::string> ids;
    for (const auto& s : listed.value()) ids.insert(s["id"].get<std::string>());
    EXPECT_EQ(ids.size(), size_t(kSaves)) << "round " << round;
    EXPECT_EQ(leftovers(b.data_folder(), {"sessions.json"}), std::vector<std::string>{});
  }
}

TEST(DataFiles, ParallelSettingsSavesKeepEveryKey) {
  const std::vector<nlohmann::json> changes = {{{"theme", "light"}},
                                               {{"fontSize", 20}},
                                               {{"fontFamily", "Mono"}},
                                               {{"scrollback", 123}},
                                               {{"autoCheckUpdates", false}}};
  for (int round = 0; round < 10; ++round) {
    TestBackend b;
    std::ofstream(b.data_folder() / "settings.json") << R"({"connectTimeout": 5000})";
    std::vector<std::future<CommandResult>> saves;
    for (const auto& c : changes) saves.push_back(b.start("save_settings", {{"settings", c}}));
    for (auto& f : saves) EXPECT_TRUE(f.get().ok());
    const auto stored = read_json_object(b.data_folder() / "settings.json");
    for (const auto& c : changes)
      EXPECT_EQ(stored.value(c.begin().key(), nlohmann::json()), c.begin().value()) << round;
    EXPECT_EQ(stored.value("connectTimeout", 0), 5000);
    EXPECT_EQ(leftovers(b.data_folder(), {"settings.json"}), std::vector<std::string>{});
  }
}

TEST(DataFiles, WritersAtTheSameMomentEachUseTheirOwnTemporary) {
  TestBackend b;
  const auto file = b.data_folder() / "f.json";
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int i = 0; i < 16; ++i)
    writers.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n)
        if (!write_file_atomically(file, std::string(4096 * (i + 1), 'a' + i))) ++failed;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failed, 0);
  auto text = read_data_file(file);
  ASSERT_TRUE(text && *text);
  // Whole: one writer's content, not a mix.
  EXPECT_EQ(**text, std::string((*text)->size(), (**text)[0]));
  EXPECT_EQ((*text)->size() % 4096, 0u);
  EXPECT_EQ(leftovers(b.data_folder(), {"f.json"}), std::vector<std::string>{});
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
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

  const auto local =
      R"({"type":"local","listenHost":"127.0.0.1","listenPort":8080,"targetHost":"db","targetPort":5432})"_json;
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
    EXPECT_EQ(answer_text(b.call("save_session_forwards", {{"id", "s1"}, {"forwards", {f}}})),
              "转发设置格式错误: " + f.dump());
  EXPECT_EQ(answer_text(b.call("save_session_forwards", {{"id", "nope"}, {"forwards", nlohmann::json::array()}})),
            "会话不存在");
  EXPECT_EQ(b.call("list_sessions", nlohmann::json::object()).value()[0]["forwards"].size(), 2u);

  EXPECT_EQ(answer_text(b.call("save_session_forwards", {{"id", "s1"}, {"forwards", nlohmann::json::array()}})),
            "ok:null");
  EXPECT_EQ(answer_text(b.call("list_sessions", nlohmann::json::object())), "ok:" + older);
}

// "仅 SFTP" travels with the saved session; members the program does not know stay beside it.
TEST(SessionFile, SftpOnlyIsKeptWithTheSession) {
  TestBackend b;
  auto session = R"({"id":"s1","name":"files","host":"h","port":22,"username":"u","authType":"password",)"
                 R"("savePassword":false,"createdAt":1,"updatedAt":2,"sftpOnly":true,"later":{"x":1}})"_json;
  ASSERT_EQ(answer_text(b.call("save_session", {{"session", session}})), "ok:null");
  auto listed = b.call("list_sessions", nlohmann::json::object()).value();
  EXPECT_EQ(listed[0]["sftpOnly"], true);
  EXPECT_EQ(listed[0]["later"]["x"], 1);
  session["sftpOnly"] = "yes";
  EXPECT_EQ(answer_text(b.call("save_session", {{"session", session}})),
            "保存会话失败: sftpOnly: invalid type: string \"yes\", expected a boolean");
  session.erase("sftpOnly");
  ASSERT_EQ(answer_text(b.call("save_session", {{"session", session}})), "ok:null");
  EXPECT_FALSE(b.call("list_sessions", nlohmann::json::object()).value()[0].contains("sftpOnly"));
}

}  // namespace
}  // namespace tarvel::test
