// Files of the data folder: the OpenSSH import and the interface's settings.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "store/openssh_import.h"
#include "store/json_file.h"
#include "store/reporting_settings.h"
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

TEST(ReportingSettings, DefaultApplicationKeyHasItsShape) {
  // An 8-character prefix of lowercase letters and underscores, then 16 lowercase letters and digits.
  EXPECT_TRUE(std::regex_match(ReportingSettings{}.app_key, std::regex("[a-z_]{8}[a-z0-9]{16}")))
      << ReportingSettings{}.app_key;
}

// Names in the data folder other than the files themselves: temporaries left behind.
std::vector<std::string> leftovers(const std::filesystem::path& folder, const std::set<std::string>& files) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (!files.contains(entry.path().filename().string())) out.push_back(entry.path().filename().string());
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
      saves.push_back(b.start("save_session", {{"session", {{"id", "s" + std::to_string(i)}, {"name", "n"},
                                                            {"host", "h"}, {"port", 22}, {"savePassword", false}}}}));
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
  const std::vector<nlohmann::json> changes = {{{"theme", "light"}},  {{"fontSize", 20}}, {{"fontFamily", "Mono"}},
                                               {{"scrollback", 123}}, {{"autoCheckUpdates", false}}};
  for (int round = 0; round < 10; ++round) {
    TestBackend b;
    std::ofstream(b.data_folder() / "settings.json") << R"({"connectTimeout": 5000})";
    std::vector<std::future<CommandResult>> saves;
    for (const auto& c : changes) saves.push_back(b.start("save_settings", {{"settings", c}}));
    for (auto& f : saves) EXPECT_TRUE(f.get().ok());
    const auto stored = read_json_object(b.data_folder() / "settings.json");
    for (const auto& c : changes) EXPECT_EQ(stored.value(c.begin().key(), nlohmann::json()), c.begin().value()) << round;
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

}  // namespace
}  // namespace tarvel::test
