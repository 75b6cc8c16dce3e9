/*
 * Keeps quick commands in a JSON file in the data folder. Every public call takes the file's lock
 * and reads the whole file into Contents. A change edits only the commands array and then writes
 * the whole object back, so other members survive. read refuses the file as damaged when any
 * stored record is unusable, which keeps save and remove from overwriting it.
 */
#include "store/quick_command_store.h"

#include "core/atomic_file.h"
#include "core/random_id.h"

namespace tarvel {
namespace {

using Json = nlohmann::ordered_json;

bool is_text(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string();
}

// A stored record this program can use: a non-empty text id, text name and command, and a group
// that is text when present.
bool usable(const Json& record) {
  // The id must be non-empty text because save and remove look records up by it; a null group
  // counts as no group.
  if (!record.is_object() || !is_text(record, "id") || record["id"].get_ref<const std::string&>().empty()) return false;
  if (!is_text(record, "name") || !is_text(record, "command")) return false;
  auto group = record.find("group");
  return group == record.end() || group->is_string() || group->is_null();
}

// The record as the page sees it: id, name, command and, when not empty, group.
Json public_form(const Json& record) {
  Json out;
  out["id"] = record["id"];
  out["name"] = record["name"];
  out["command"] = record["command"];
  // An empty group is left out, so the page sees no group at all.
  if (auto group = record.find("group");
      group != record.end() && group->is_string() && !group->get_ref<const std::string&>().empty())
    out["group"] = *group;
  return out;
}

// Only whitespace counts as blank, so a name of three spaces is refused.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

}  // namespace

struct QuickCommandStore::Contents {
  Json file = Json::object();  // the whole file, other members included
  // Created on first use, so a file without the member lists as [] and save has an array to append
  // to.
  Json& commands() {
    if (!file.contains("commands")) file["commands"] = Json::array();
    return file["commands"];
  }
};

QuickCommandStore::QuickCommandStore(const std::filesystem::path& data_folder)
    : file_(data_folder / "quick-commands.json") {}

Result<QuickCommandStore::Contents> QuickCommandStore::read() const {
  Contents contents;
  auto text = read_data_file(file_);
  if (!text) return make_error("读取快捷命令失败: " + text.error());
  // A missing file reads as an empty object; the first write then creates it.
  if (!*text) return contents;
  const Error damaged = make_error("快捷命令文件已损坏: " + file_.string());
  // A parse failure yields a discarded value, which is not an object, so the file is reported
  // damaged.
  contents.file = Json::parse(**text, nullptr, /*allow_exceptions=*/false);
  if (!contents.file.is_object()) return damaged;
  if (auto commands = contents.file.find("commands"); commands != contents.file.end()) {
    if (!commands->is_array()) return damaged;
    for (const auto& record : *commands)
      if (!usable(record)) return damaged;
  }
  return contents;
}

Status QuickCommandStore::write(const Contents& contents) const {
  auto st = write_file_atomically(file_, contents.file.dump(2));
  if (!st) return make_error("保存快捷命令失败: " + st.error());
  return ok_status();
}

Result<nlohmann::ordered_json> QuickCommandStore::list() const {
  auto lock = lock_data_file(file_);
  auto contents = read();
  if (!contents) return std::move(contents).take_error();
  Json out = Json::array();
  for (const auto& record : contents->commands()) out.push_back(public_form(record));
  return out;
}

Result<nlohmann::ordered_json> QuickCommandStore::save(const nlohmann::json& given) {
  // Converted through its text so the ordered form is used from here on; all these checks run
  // before the lock is taken.
  const Json command = Json::parse(given.dump());
  if (!command.is_object()) return make_error("快捷命令格式错误: 应为对象");
  for (const char* key : {"name", "command"})
    if (!is_text(command, key)) return make_error(std::string("快捷命令格式错误: ") + key + " 应为字符串");
  auto id = command.find("id");
  if (id != command.end() && !id->is_null() && !id->is_string()) return make_error("快捷命令格式错误: id 应为字符串");
  auto group = command.find("group");
  if (group != command.end() && !group->is_null() && !group->is_string())
    return make_error("快捷命令格式错误: group 应为字符串");
  if (blank(command["name"].get<std::string>())) return make_error("名称不能为空");
  if (blank(command["command"].get<std::string>())) return make_error("命令不能为空");

  auto lock = lock_data_file(file_);
  auto contents = read();
  if (!contents) return std::move(contents).take_error();
  Json& commands = contents->commands();
  auto holds = [&](const std::string& wanted) {
    for (const auto& record : commands)
      if (record["id"] == wanted) return true;
    return false;
  };

  // An absent, null or empty id means a new command.
  std::string wanted = id != command.end() && id->is_string() ? id->get<std::string>() : std::string();
  Json* target = nullptr;
  if (!wanted.empty()) {
    // With duplicate ids, the last match is the one updated.
    for (auto& record : commands)
      if (record["id"] == wanted) target = &record;
  } else {
    // Repeats until the id is not used by any stored record.
    do wanted = random_uuid_v4();
    while (holds(wanted));
  }
  if (!target) {
    // A new record starts with its id alone, so id is its first member.
    commands.push_back(Json{{"id", wanted}});
    target = &commands.back();
  }
  (*target)["name"] = command["name"];
  (*target)["command"] = command["command"];
  // A null or empty group removes any stored one.
  if (group != command.end() && group->is_string() && !group->get_ref<const std::string&>().empty())
    (*target)["group"] = *group;
  else
    target->erase("group");
  Json stored = public_form(*target);
  if (auto st = write(*contents); !st) return std::move(st).take_error();
  return stored;
}

Status QuickCommandStore::remove(const std::string& id) {
  auto lock = lock_data_file(file_);
  auto contents = read();
  if (!contents) return std::move(contents).take_error();
  Json& commands = contents->commands();
  Json kept = Json::array();
  for (const auto& record : commands)
    if (record["id"] != id) kept.push_back(record);
  // When nothing matched, the file is left untouched; otherwise every record with the id goes at
  // once.
  if (kept.size() == commands.size()) return ok_status();
  commands = std::move(kept);
  return write(*contents);
}

}  // namespace tarvel
