// The headless driver as a program: its line protocol, start-up and log file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/headless_run.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarvel-home-XXXXXX").string();
    home = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path log_file() const { return home / "deep" / "share" / "com.sshtarvel.app" / "ssh-tarvel.log"; }
  fs::path home;
};

TEST_F(Programs, AnswersEachLineAndEchoesItsId) {
  const std::string input =
      R"({"id": {"any": ["json"]}, "cmd": "disconnect", "args": {"id": "x"}})"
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
  auto answer_for = [&](const json& id) {
    for (const auto& a : answers)
      if (a.contains("id") && a["id"] == id) return a;
    return json();
  };
  EXPECT_EQ(answer_for(json{{"any", {"json"}}}), (json{{"id", {{"any", {"json"}}}}, {"ok", nullptr}}));
  EXPECT_EQ(answer_for(2)["err"], "Command Connect not found");
  EXPECT_EQ(answer_for("s")["err"].get<std::string>().rfind("invalid request line", 0), 0u);
  EXPECT_EQ(answer_for(3)["err"], "command resize missing required key id");
  auto bad = answer_for(nullptr);
  ASSERT_TRUE(bad.is_object());
  EXPECT_EQ(bad["err"].get<std::string>().rfind("invalid request line", 0), 0u);
  EXPECT_EQ(answers.size(), 5u);
}

TEST_F(Programs, WaitsForCommandsUnderWayBeforeExiting) {
  const auto& s = TestServers::get();
  json config = s.config("w", "sshd", "password");
  const std::string input = json{{"id", 1}, {"cmd", "connect"}, {"args", {{"config", config}}}}.dump() + "\n";
  auto r = run_headless(home / "deep" / "share", input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  bool answered = false;
  for (const auto& l : r.out_lines) answered |= json::parse(l) == json{{"id", 1}, {"ok", "w"}};
  EXPECT_TRUE(answered);
}

TEST_F(Programs, LogFileIsCreatedThenAppendedAndFiltered) {
  auto first = run_headless(home / "deep" / "share", R"({"id":1,"cmd":"disconnect","args":{"id":"a"}})" "\n");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_TRUE(fs::is_regular_file(log_file()));
  const std::string after_first = read_text_file(log_file());
  EXPECT_EQ(after_first.find("[DEBUG]"), std::string::npos);
  std::istringstream lines(after_first);
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO\] .+)"))) << line;

  auto second = run_headless(home / "deep" / "share", R"({"id":1,"cmd":"disconnect","args":{"id":"a"}})" "\n", "SSH_TARVEL_LOG=debug");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  const std::string after_second = read_text_file(log_file());
  EXPECT_EQ(after_second.rfind(after_first, 0), 0u) << "the second run must append";
  EXPECT_GT(after_second.size(), after_first.size());
  EXPECT_NE(after_second.find("[DEBUG] command disconnect"), std::string::npos) << after_second;
  EXPECT_EQ(after_second.find("\x1b["), std::string::npos) << "no colour codes";
}

TEST_F(Programs, AnUnusableDataFolderStopsTheStart) {
  std::ofstream(home / "share-is-a-file") << "x";
  auto r = run_headless(home / "share-is-a-file", R"({"id":1,"cmd":"disconnect","args":{"id":"a"}})" "\n");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(r.out_lines.empty());
  EXPECT_NE(r.err.find("cannot start"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(os error"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tarvel::test
