// The headless driver as a program: its line protocol, start-up and log file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_run.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fixture giving each test its own temporary home, removed afterwards. The log is expected under
// the folder handed to run_headless, inside com.sshtarvel.app, so it sits at
// home/deep/share/com.sshtarvel.app/ssh-tarvel.log for the tests that pass home/deep/share.
class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarvel-home-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so a writable copy of the template is passed, and each
    // test gets a folder no other run shares.
    home = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path log_file() const { return home / "deep" / "share" / "com.sshtarvel.app" / "ssh-tarvel.log"; }
  fs::path home;
};

TEST_F(Programs, AnswersEachLineAndEchoesItsId) {
  // Each line takes a different path: a non-scalar id that must be echoed as is, a command name in
  // the wrong case, a cmd that is not a string, a resize without its id, and a line that is not
  // JSON at all.
  const std::string input = R"({"id": {"any": ["json"]}, "cmd": "disconnect", "args": {"id": "x"}})"
                            "\n"
                            R"({"id": 2, "cmd": "Connect", "args": {}})"
                            "\n"
                            "not json\n"
                            R"({"id": "s", "cmd": 5})"
                            "\n"
                            R"({"id": 3, "cmd": "resize"})"
                            "\n";
  auto r = run_headless(home / "deep" / "share", input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<json> answers;
  for (const auto& l : r.out_lines) answers.push_back(json::parse(l));
  // Lookup is by id, not by position, so the check does not depend on the order the answers come
  // out in; a missing id yields a null json that fails the comparison.
  auto answer_for = [&](const json& id) {
    for (const auto& a : answers)
      if (a.contains("id") && a["id"] == id) return a;
    return json();
  };
  // Disconnecting an unknown id still answers ok with null, and the object id comes back
  // unchanged.
  EXPECT_EQ(answer_for(json{{"any", {"json"}}}), (json{{"id", {{"any", {"json"}}}}, {"ok", nullptr}}));
  EXPECT_EQ(answer_for(2)["err"], "Command Connect not found");
  EXPECT_EQ(answer_for("s")["err"].get<std::string>().rfind("invalid request line", 0), 0u);
  EXPECT_EQ(answer_for(3)["err"], "command resize missing required key id");
  // The unparseable line has no readable id, so its answer carries an explicit null id, which is
  // what answer_for(nullptr) matches.
  auto bad = answer_for(nullptr);
  ASSERT_TRUE(bad.is_object());
  EXPECT_EQ(bad["err"].get<std::string>().rfind("invalid request line", 0), 0u);
  // Exactly one answer per input line, the unreadable one included.
  EXPECT_EQ(answers.size(), 5u);
}

// Input ends right after the connect line, so this passes only if the driver finishes the connect
// and writes its answer before it exits with 0.
TEST_F(Programs, WaitsForCommandsUnderWayBeforeExiting) {
  const auto& s = TestServers::get();
  json config = s.config("w", "sshd", "password");
  const std::string input = json{{"id", 1}, {"cmd", "connect"}, {"args", {{"config", config}}}}.dump() + "\n";
  auto r = run_headless(home / "deep" / "share", input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  bool answered = false;
  // Any matching line sets the flag; "w" is the connection id given in the config.
  for (const auto& l : r.out_lines) answered |= json::parse(l) == json{{"id", 1}, {"ok", "w"}};
  EXPECT_TRUE(answered);
}

// The first run has no log level set, so the file must hold no DEBUG lines and start with a
// timestamped INFO line.
TEST_F(Programs, LogFileIsCreatedThenAppendedAndFiltered) {
  auto first = run_headless(home / "deep" / "share",
                            R"({"id":1,"cmd":"disconnect","args":{"id":"a"}})"
                            "\n");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_TRUE(fs::is_regular_file(log_file()));
  const std::string after_first = read_text_file(log_file());
  EXPECT_EQ(after_first.find("[DEBUG]"), std::string::npos);
  std::istringstream lines(after_first);
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] .+)"))) << line;

  auto second = run_headless(home / "deep" / "share",
                             R"({"id":1,"cmd":"disconnect","args":{"id":"a"}})"
                             "\n",
                             "SSH_TARVEL_LOG=debug");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const std::string after_second = read_text_file(log_file());
  // A prefix check: the second run, at debug level, must keep all of the first run's text and add
  // after it rather than truncate.
  EXPECT_EQ(after_second.rfind(after_first, 0), 0u) << "the second run must append";
  EXPECT_GT(after_second.size(), after_first.size());
  EXPECT_NE(after_second.find("[DEBUG] command disconnect"), std::string::npos) << after_second;
  // ESC followed by [ begins an ANSI colour sequence, which must not reach the file.
  EXPECT_EQ(after_second.find("\x1b["), std::string::npos) << "no colour codes";
}

// A line refused for an argument it would not even use, nested deeper than the driver reads, still
// gets its answer under its id: the caller waits for that id.
TEST_F(Programs, RefusedLineIsAnsweredUnderItsId) {
  // 200 nested brackets exceed the 128 limit named in the expected error. In the second line the
  // id comes after the too-deep args, yet it must still be echoed.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::vector<std::pair<json, std::string>> lines = {
      {7, R"({"id": 7, "cmd": "disconnect", "args": {"id": "x", "ignored": )" + deep + "}}"},
      {json{{"tab", 3}}, R"({"cmd": "disconnect", "args": {"ignored": {"a": )" + deep + R"(}}, "id": {"tab": 3}})"},
  };
  std::string input;
  for (const auto& [id, line] : lines) input += line + "\n";
  auto r = run_headless(home / "deep" / "share", input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // One answer per line, in input order, since out_lines[i] is checked against lines[i].
  ASSERT_EQ(r.out_lines.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const json answer = json::parse(r.out_lines[i]);
    EXPECT_EQ(answer["id"], lines[i].first) << r.out_lines[i];
    EXPECT_EQ(answer["err"], "invalid request line: arrays and objects nested more than 128 deep");
  }
}

// Values of unexpected types, numbers out of range and deep nesting, in requests and in stored files:
// each call gets an error text and the one process answers them all and the call after them.
TEST_F(Programs, MalformedInputsGetErrorsAndTheProcessLives) {
  // The data folder lies under home/share, the same folder passed to run_headless below, and HOME
  // is pointed at the temporary home so the import reads the config written here.
  const fs::path data = home / "share" / "com.sshtarvel.app";
  fs::create_directories(data);
  fs::create_directories(home / ".ssh");
  // A stored record whose id is a number; the later save must leave it as it is.
  std::ofstream(data / "sessions.json") << R"([{"id": 5, "name": "edited by hand"}])";
  std::ofstream(home / ".ssh" / "config") << "Host ok\n  HostName 192.0.2.1\nHost caf\xe9\n  HostName 192.0.2.2\n";
  const std::string deep_id = std::string(60000, '[') + std::string(60000, ']');

  struct Case {
    const char* id;  // null: the line cannot be read, so its id cannot be echoed
    std::string line;
    // Compared as a prefix with rfind(..., 0), so the "cut" case only fixes the start of its
    // error.
    std::string answer;  // "ok:" and the value, or the error text
  };
  // 1e400 overflows a double, so that id is lost; -1e999 sits in an unused argument after a
  // readable id, so its answer keeps "ignored". 129 brackets is one past the limit.
  const std::vector<Case> cases = {
      {"bool", R"({"id":"bool","cmd":"save_session","args":{"session":{"id":"a","savePassword":"yes"}}})",
       R"(保存会话失败: savePassword: invalid type: string "yes", expected a boolean)"},
      {"pw", R"({"id":"pw","cmd":"save_session","args":{"session":{"id":"a","savePassword":true,"password":5}}})",
       "保存会话失败: password: invalid type: integer `5`, expected a string"},
      {"import", R"({"id":"import","cmd":"import_openssh_config","args":{}})",
       "读取 OpenSSH 配置失败: " + (home / ".ssh" / "config").string() + ": line 3 (host): not UTF-8 text"},
      {nullptr, R"({"id":1e400,"cmd":"disconnect","args":{"id":"x"}})",
       "invalid request line: [json.exception.out_of_range.406] number overflow parsing '1e400'"},
      {"ignored", R"({"id":"ignored","cmd":"disconnect","args":{"id":"x","unused":-1e999}})",
       "invalid request line: [json.exception.out_of_range.406] number overflow parsing '-1e999'"},
      {nullptr, R"({"id":)" + deep_id + R"(,"cmd":"disconnect","args":{"id":"x"}})",
       "invalid request line: arrays and objects nested more than 128 deep"},
      {nullptr, R"({"id":)" + std::string(129, '[') + std::string(129, ']') + R"(,"cmd":"disconnect","args":{}})",
       "invalid request line: arrays and objects nested more than 128 deep"},
      {"cut", R"({"id":"cut","cmd":"disconnect","args":{"id":)", "invalid request line: "},
  };
  std::string input;
  for (const auto& c : cases) input += c.line + "\n";
  // After them, in order: a save beside the stored record whose id is a number, then the list.
  input += R"({"id":"save","cmd":"save_session","args":{"session":{"id":"b","name":"b"}}})"
           "\n";
  auto r = run_headless(home / "share", input, "HOME='" + home.string() + "'");
  EXPECT_EQ(r.exit_code, 0) << r.err;

  std::vector<json> answers;
  for (const auto& l : r.out_lines) answers.push_back(json::parse(l));
  // A multiset because two null-id cases expect the same nesting text; a set would count them once
  // and hide a lost answer.
  std::multiset<std::string> unread_line_errors, expected_unread;
  for (const auto& a : answers)
    if (a["id"].is_null()) unread_line_errors.insert(a.value("err", ""));
  for (const auto& c : cases) {
    if (!c.id) {
      expected_unread.insert(c.answer);
      continue;
    }
    json answer;
    for (const auto& a : answers)
      if (a["id"] == c.id) answer = a;
    // A missing answer, or one with no err, gives "(none)" and fails the prefix check with a
    // readable message.
    EXPECT_EQ(answer.value("err", "(none)").rfind(c.answer, 0), 0u) << c.id << ": " << answer;
  }
  EXPECT_EQ(unread_line_errors, expected_unread);
  json saved;
  for (const auto& a : answers)
    if (a["id"] == "save") saved = a;
  EXPECT_EQ(saved, (json{{"id", "save"}, {"ok", nullptr}}));
  // The numeric-id record stays first and unchanged; the new record follows, with savePassword
  // filled in as false.
  EXPECT_EQ(json::parse(read_text_file(data / "sessions.json")),
            json::parse(R"([{"id": 5, "name": "edited by hand"}, {"id": "b", "name": "b", "savePassword": false}])"));
  // One answer per case, plus the save.
  EXPECT_EQ(answers.size(), cases.size() + 1);
}

// The window and the headless driver (or two drivers) may run on one data folder: saves made by
// both at the same moment all land.
TEST_F(Programs, TwoProcessesSavingAtOnceLoseNothing) {
  // Each process saves 20 sessions with its own id prefix, so 40 distinct ids are expected
  // afterwards.
  constexpr int kSaves = 20;
  auto saves = [](const std::string& prefix) {
    std::string input;
    for (int i = 0; i < kSaves; ++i)
      input += json{{"id", i},
                    {"cmd", "save_session"},
                    {"args",
                     {{"session",
                       {{"id", prefix + std::to_string(i)},
                        {"name", "n"},
                        {"host", "h"},
                        {"port", 22},
                        {"savePassword", false}}}}}}
                   .dump() +
          "\n";
    return input;
  };
  HeadlessRun first, second;
  // Each run has its own thread, so both processes work on the folder at the same time; both are
  // joined before any check.
  std::thread a([&] { first = run_headless(home / "share", saves("a")); });
  std::thread b([&] { second = run_headless(home / "share", saves("b")); });
  a.join();
  b.join();
  for (const auto* r : {&first, &second}) {
    // Every save in both runs must be answered ok with null.
    ASSERT_EQ(r->out_lines.size(), size_t(kSaves)) << r->err;
    for (const auto& line : r->out_lines) EXPECT_EQ(json::parse(line)["ok"], nullptr) << line;
  }
  auto listed = run_headless(home / "share",
                             R"({"id":1,"cmd":"list_sessions","args":{}})"
                             "\n");
  ASSERT_EQ(listed.out_lines.size(), 1u) << listed.err;
  const json sessions = json::parse(listed.out_lines[0])["ok"];
  std::set<std::string> ids;
  for (const auto& s : sessions) ids.insert(s["id"].get<std::string>());
  // Forty ids means neither process's writes overwrote the other's.
  EXPECT_EQ(ids.size(), size_t(2 * kSaves));
}

// The data folder path is a regular file, so the driver must exit non-zero, write no answers, and
// report on stderr that it cannot start, along with the OS error.
TEST_F(Programs, AnUnusableDataFolderStopsTheStart) {
  std::ofstream(home / "share-is-a-file") << "x";
  auto r = run_headless(home / "share-is-a-file",
                        R"({"id":1,"cmd":"disconnect","args":{"id":"a"}})"
                        "\n");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(r.out_lines.empty());
  EXPECT_NE(r.err.find("cannot start"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(os error"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tarvel::test
