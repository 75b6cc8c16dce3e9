// The quick commands of the data folder, through the command surface: stored, edited and deleted
// with the rest of the file kept, unique ids under parallel saves, and a damaged file left alone.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "support/test_backend.h"

namespace tarvel::test {
namespace {

using nlohmann::json;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class QuickCommands : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return b.data_folder() / "quick-commands.json"; }
  CommandResult list() { return b.call("list_quick_commands", json::object()); }
  CommandResult save(json command) { return b.call("save_quick_command", {{"command", std::move(command)}}); }
  TestBackend b;
};

TEST_F(QuickCommands, StoredEditedAndDeletedWithTheRestOfTheFileKept) {
  EXPECT_EQ(answer_text(list()), "ok:[]");
  // A file written by a later version, with members this one does not know.
  std::ofstream(file()) << R"({"version": 3, "commands": [{"id": "keep", "name": "k", "command": "c", "color": "red"}],
                               "recent": ["keep"]})";

  auto added = save({{"name", "logs"}, {"command", "  tail -f /var/log/syslog  "}, {"group", "ops"}});
  ASSERT_TRUE(added.ok()) << added.error();
  const std::string id = added.value()["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_NE(id, "keep");
  EXPECT_EQ(added.value().dump(),
            R"({"id":")" + id + R"(","name":"logs","command":"  tail -f /var/log/syslog  ","group":"ops"})");

  // Editing replaces name, command and group; a group of nothing is no group.
  EXPECT_EQ(answer_text(save({{"id", "keep"}, {"name", "k2"}, {"command", "uptime\n"}, {"group", ""}})),
            R"(ok:{"id":"keep","name":"k2","command":"uptime\n"})");
  EXPECT_EQ(answer_text(list()),
            R"(ok:[{"id":"keep","name":"k2","command":"uptime\n"},{"id":")" + id +
                R"(","name":"logs","command":"  tail -f /var/log/syslog  ","group":"ops"}])");
  auto stored = json::parse(read_text(file()));
  EXPECT_EQ(stored["version"], 3);
  EXPECT_EQ(stored["recent"], json::array({"keep"}));
  EXPECT_EQ(stored["commands"][0]["color"], "red");

  EXPECT_EQ(answer_text(b.call("delete_quick_command", {{"id", "keep"}})), "ok:null");
  EXPECT_EQ(answer_text(b.call("delete_quick_command", {{"id", "never-there"}})), "ok:null");
  EXPECT_EQ(list().value().size(), 1u);
  EXPECT_EQ(json::parse(read_text(file()))["version"], 3);
}

TEST_F(QuickCommands, ParallelSavesAllLandUnderDistinctIds) {
  std::vector<std::future<CommandResult>> calls;
  for (int i = 0; i < 24; ++i)
    calls.push_back(
        b.start("save_quick_command", {{"command", {{"name", "n" + std::to_string(i)}, {"command", "echo"}}}}));
  std::set<std::string> ids;
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r.ok()) << r.error();
    ids.insert(r.value()["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 24u);
  auto listed = list();
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed.value().size(), 24u);
}

TEST_F(QuickCommands, ChecksWhatIsSaved) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"name", "  "}, {"command", "ls"}}, "名称不能为空"},
      {{{"name", "n"}, {"command", " \n"}}, "命令不能为空"},
      {{{"name", "n"}}, "快捷命令格式错误: command 应为字符串"},
      {{{"name", 5}, {"command", "ls"}}, "快捷命令格式错误: name 应为字符串"},
      {{{"name", "n"}, {"command", "ls"}, {"group", 1}}, "快捷命令格式错误: group 应为字符串"},
      {{{"id", 7}, {"name", "n"}, {"command", "ls"}}, "快捷命令格式错误: id 应为字符串"},
      {json::array(), "快捷命令格式错误: 应为对象"},
  };
  for (const auto& [command, error] : cases) EXPECT_EQ(answer_text(save(command)), error) << command.dump();
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(QuickCommands, ADamagedFileIsAnErrorAndIsNeverWrittenOver) {
  const std::vector<std::string> damaged = {
      R"({"commands": [{"id": "a", "name": "n", "command": "c"})",  // cut short
      R"([{"id": "a", "name": "n", "command": "c"}])",
      R"({"commands": {"id": "a"}})",
      R"({"commands": [{"id": 1, "name": "n", "command": "c"}]})",
      R"({"commands": [{"id": "a", "name": "n"}]})",
      R"({"commands": [{"id": "a", "name": "n", "command": "c", "group": 5}]})",
      "\xff\xfe{}",
  };
  const std::string error = "快捷命令文件已损坏: " + file().string();
  for (const auto& text : damaged) {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(answer_text(list()), error) << text;
    EXPECT_EQ(answer_text(save({{"name", "n"}, {"command", "ls"}})), error) << text;
    EXPECT_EQ(answer_text(b.call("delete_quick_command", {{"id", "a"}})), error) << text;
    EXPECT_EQ(read_text(file()), text);
  }
}

}  // namespace
}  // namespace tarvel::test
