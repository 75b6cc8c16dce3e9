// The password commands against a real Secret Service: the suite runs this program inside a D-Bus
// session of its own with an unlocked gnome-keyring (tests/support/with-secret-service.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/headless_run.h"
#include "support/test_backend.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What secret-tool, a separate client of the same store, prints; empty when the command fails.
std::string shell_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  // Reads the pipe in 4096-byte chunks until fread returns 0, appending exactly n bytes each time,
  // so the text comes back as the command wrote it: no trimming, and embedded NULs kept.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Each helper sends one command to this test's backend and turns the reply into text with
// answer_text: "ok:" and the JSON value on success, the bare error message otherwise.
class Vault : public ::testing::Test {
 protected:
  std::string save(const std::string& service, const std::string& user, const std::string& password) {
    return answer_text(b.call("save_password", {{"service", service}, {"username", user}, {"password", password}}));
  }
  std::string get(const std::string& service, const std::string& user) {
    return answer_text(b.call("get_password", {{"service", service}, {"username", user}}));
  }
  // Its answer is ignored in the cleanup loops, where the pair may already be gone.
  std::string remove(const std::string& service, const std::string& user) {
    return answer_text(b.call("delete_password", {{"service", service}, {"username", user}}));
  }
  // The store sits outside the backend and outlives it, so each test removes the entries it
  // created.
  TestBackend b;
};

TEST_F(Vault, SaveGetReplaceDelete) {
  // Reading or deleting a pair that was never saved answers ok:null, not an error; the second
  // delete at the end checks that deleting twice is harmless too.
  EXPECT_EQ(get("tarvel-test", "alice"), "ok:null");
  EXPECT_EQ(remove("tarvel-test", "alice"), "ok:null");

  EXPECT_EQ(save("tarvel-test", "alice", "first"), "ok:null");
  EXPECT_EQ(get("tarvel-test", "alice"), "ok:\"first\"");
  // A second save to the same pair replaces the first value rather than adding an entry.
  EXPECT_EQ(save("tarvel-test", "alice", "second"), "ok:null");
  EXPECT_EQ(get("tarvel-test", "alice"), "ok:\"second\"");
  // Another program reads the same entry by the two attributes.
  EXPECT_EQ(shell_output("secret-tool lookup service tarvel-test username alice"), "second");

  EXPECT_EQ(remove("tarvel-test", "alice"), "ok:null");
  EXPECT_EQ(get("tarvel-test", "alice"), "ok:null");
  EXPECT_EQ(remove("tarvel-test", "alice"), "ok:null");
}

// Each pair is its own entry: names are taken unchanged, blanks and case included.
TEST_F(Vault, PairsAreIndependentAndNamesUnchanged) {
  // The pairs differ only by case, a leading or trailing blank, an empty username or non-ASCII
  // text. The password carries the index i, so each read shows which entry answered.
  const std::vector<std::pair<std::string, std::string>> pairs = {{"svc", "user"}, {"svc", "User"},  {"svc", " user"},
                                                                  {"SVC", "user"}, {"svc ", "user"}, {"svc", ""},
                                                                  {"服务", "用户"}};
  for (size_t i = 0; i < pairs.size(); ++i)
    ASSERT_EQ(save(pairs[i].first, pairs[i].second, "password " + std::to_string(i) + " ü 密码 🔑"), "ok:null");
  for (size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(get(pairs[i].first, pairs[i].second), "ok:" + json("password " + std::to_string(i) + " ü 密码 🔑").dump())
        << pairs[i].first << "/" << pairs[i].second;
  // Removing one pair leaves its case variant (index 1) untouched.
  EXPECT_EQ(remove("svc", "user"), "ok:null");
  EXPECT_EQ(get("svc", "user"), "ok:null");
  EXPECT_EQ(get("svc", "User"), "ok:" + json("password 1 ü 密码 🔑").dump());
  // Cleanup ignores answers; svc/user is already gone and answers ok:null.
  for (const auto& [service, user] : pairs) remove(service, user);
}

TEST_F(Vault, ValuesAndNamesTheStoreCannotTakeAsTheyAre) {
  // A password is stored byte for byte, NUL and empty included.
  const std::string with_nul("a\0b", 3);
  // with_nul was built with an explicit length of 3; a plain literal would end at the NUL and
  // store only "a".
  EXPECT_EQ(save("tarvel-test", "nul", with_nul), "ok:null");
  EXPECT_EQ(get("tarvel-test", "nul"), "ok:" + json(with_nul).dump());
  EXPECT_EQ(save("tarvel-test", "empty", ""), "ok:null");
  EXPECT_EQ(get("tarvel-test", "empty"), "ok:\"\"");
  remove("tarvel-test", "nul");
  remove("tarvel-test", "empty");

  // A NUL in a name would name another entry.
  const std::string nul_service("svc\0x", 5);
  // Both the save and the get fail with the same message, from building the entry's attributes.
  // The get of "svc"/"u" below shows nothing was stored under the name cut short at the NUL.
  EXPECT_EQ(save(nul_service, "u", "p"), "创建密钥条目失败: Attribute service is invalid: it contains a NUL character");
  EXPECT_EQ(get("svc", std::string("u\0", 2)),
            "创建密钥条目失败: Attribute username is invalid: it contains a NUL character");
  EXPECT_EQ(get("svc", "u"), "ok:null");
}

TEST_F(Vault, WhatOtherProgramsStoredIsReadOrRefusedClearly) {
  // A secret that is not UTF-8 text.
  shell_output("printf '\\377\\376' | secret-tool store --label=binary service tarvel-binary username u");
  // The secret is two raw bytes fed to secret-tool on stdin; the read is refused, but the delete
  // still removes the item.
  EXPECT_EQ(get("tarvel-binary", "u"), "读取密码失败: Data is not UTF-8 encoded");
  EXPECT_EQ(remove("tarvel-binary", "u"), "ok:null");

  // Two items that both carry the pair: which password is meant cannot be told.
  ASSERT_EQ(save("tarvel-twice", "u", "ours"), "ok:null");
  // This item carries an extra attribute, note, so a lookup by service and username alone matches
  // both items.
  shell_output("printf other | secret-tool store --label=other service tarvel-twice username u note extra");
  const std::string answer = get("tarvel-twice", "u");
  // rfind(prefix, 0) == 0 is a starts-with test; only the prefix is compared because the item's
  // object path after it varies.
  EXPECT_EQ(answer.rfind("读取密码失败: Entry is matched by 2 credentials: [/org/freedesktop/secrets/", 0), 0u)
      << answer;
  // After one delete, no item matches the pair any more, both items included.
  EXPECT_EQ(remove("tarvel-twice", "u"), "ok:null");
  EXPECT_EQ(get("tarvel-twice", "u"), "ok:null");
}

class VaultProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place inside tmpl's buffer, which is why tmpl is a named
    // string passed by data().
    std::string tmpl = (fs::temp_directory_path() / "tarvel-home-XXXXXX").string();
    home = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path home;
};

TEST_F(VaultProgram, PasswordOutlivesTheProcessAndIsNeverLogged) {
  const std::string secret = "outlives-the-process 🔐";
  // Two separate runs share only the home folder and the store, so the second run reading the
  // secret shows it is kept outside the process. Trace logging gives the log the most chances to
  // hold the secret.
  auto first = run_headless(home,
                            json{{"id", 1},
                                 {"cmd", "save_password"},
                                 {"args", {{"service", "tarvel-restart"}, {"username", "u"}, {"password", secret}}}}
                                    .dump() +
                                "\n",
                            "SSH_TARVEL_LOG=trace");
  // Exactly one output line, the reply to id 1; stderr is printed if it differs.
  ASSERT_EQ(first.out_lines, (std::vector<std::string>{R"({"id":1,"ok":null})"})) << first.err;

  const std::string get_line = R"({"id":2,"cmd":"get_password","args":{"service":"tarvel-restart","username":"u"}})"
                               "\n";
  const std::string delete_line =
      R"({"id":3,"cmd":"delete_password","args":{"service":"tarvel-restart","username":"u"}})"
      "\n";
  auto second = run_headless(home, get_line, "SSH_TARVEL_LOG=trace");
  ASSERT_EQ(second.out_lines.size(), 1u) << second.err;
  EXPECT_EQ(json::parse(second.out_lines[0]), (json{{"id", 2}, {"ok", secret}}));
  // Cleans the entry out of the store; its answer is not checked.
  run_headless(home, delete_line);

  const std::string log = read_text_file(home / "com.sshtarvel.app" / "ssh-tarvel.log");
  // Only the ASCII part of the secret is searched for.
  EXPECT_EQ(log.find("outlives-the-process"), std::string::npos) << log;
}

TEST_F(VaultProgram, NoSecretServiceReachable) {
  // Three requests, one per line, handled in a single run of the program.
  const std::string input = R"({"id":1,"cmd":"save_password","args":{"service":"s","username":"u","password":"p"}})"
                            "\n"
                            R"({"id":2,"cmd":"get_password","args":{"service":"s","username":"u"}})"
                            "\n"
                            R"({"id":3,"cmd":"delete_password","args":{"service":"s","username":"u"}})"
                            "\n";
  {
    // The session bus address names a socket path that does not exist, so no Secret Service can be
    // reached.
    auto r = run_headless(home, input, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tarvel-bus");
    ASSERT_EQ(r.out_lines.size(), 3u) << r.err;
    // Replies are keyed by id so their order does not matter; a reply without err gives "" and
    // fails the prefix checks below.
    std::map<int, std::string> errors;
    for (const auto& line : r.out_lines) {
      auto a = json::parse(line);
      errors[a["id"].get<int>()] = a.value("err", "");
    }
    const std::string detail = "Couldn't access platform secure storage: ";
    EXPECT_EQ(errors[1].rfind("保存密码失败: " + detail, 0), 0u) << errors[1];
    EXPECT_EQ(errors[2].rfind("读取密码失败: " + detail, 0), 0u) << errors[2];
    EXPECT_EQ(errors[3].rfind("删除密码失败: " + detail, 0), 0u) << errors[3];
    EXPECT_GT(errors[1].size(), ("保存密码失败: " + detail).size()) << "the platform's own text follows";
  }
}

}  // namespace
}  // namespace tarvel::test

namespace tarvel::test {
namespace {

// Saved sessions keep their passwords in the store only, and only when asked to.
TEST(SavedSessions, PasswordsGoToTheStoreOnlyWhenAskedTo) {
  TestBackend b;
  const json with_pass = {
      {"id", "s1"},
      {"name", "web"},
      {"host", "h"},
      {"port", 22},
      {"username", "u"},
      {"authType", "password"},
      {"savePassword", true},
      {"password", "secret-1"},
      {"jumpHost",
       {{"host", "j"}, {"port", 22}, {"username", "ju"}, {"authType", "password"}, {"password", "jump-secret"}}}};
  ASSERT_EQ(answer_text(b.call("save_session", {{"session", with_pass}})), "ok:null");
  const std::string file = read_text_file(b.data_folder() / "sessions.json");
  // Searching for "secret" covers both secret-1 and jump-secret.
  EXPECT_EQ(file.find("secret"), std::string::npos) << file;
  auto listed = b.call("list_sessions", json::object());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_FALSE(listed.value()[0].contains("password"));
  EXPECT_FALSE(listed.value()[0]["jumpHost"].contains("password"));
  EXPECT_EQ(answer_text(b.call("get_session_password", {{"id", "s1"}})), "ok:\"secret-1\"");
  EXPECT_EQ(answer_text(b.call("get_jump_password", {{"id", "s1"}})), "ok:\"jump-secret\"");

  // Saved again without the password: the record is replaced and the stored passwords go.
  json no_pass = with_pass;
  // Same id with a new name: the list still holds one record, so the record is replaced, not
  // added.
  no_pass["savePassword"] = false;
  no_pass["name"] = "web 2";
  ASSERT_EQ(answer_text(b.call("save_session", {{"session", no_pass}})), "ok:null");
  listed = b.call("list_sessions", json::object());
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0]["name"], "web 2");
  EXPECT_EQ(answer_text(b.call("get_session_password", {{"id", "s1"}})), "ok:null");
  EXPECT_EQ(answer_text(b.call("get_jump_password", {{"id", "s1"}})), "ok:null");

  // Saved with passwords again, then deleted: deleting the session also removes its stored
  // password.
  ASSERT_EQ(answer_text(b.call("save_session", {{"session", with_pass}})), "ok:null");
  ASSERT_EQ(answer_text(b.call("delete_session", {{"id", "s1"}})), "ok:null");
  EXPECT_EQ(answer_text(b.call("list_sessions", json::object())), "ok:[]");
  EXPECT_EQ(answer_text(b.call("get_session_password", {{"id", "s1"}})), "ok:null");
  // A record without an id is refused before anything is stored.
  EXPECT_EQ(answer_text(b.call("save_session", {{"session", {{"name", "no id"}}}})), "会话记录缺少 id");
}

// What the page asks for when a saved session lacks it, and remembers on request; the record then
// says that its secrets are kept, so an edit starts from "with-pass".
TEST(SavedSessions, RememberedSecretsAndTheRecordThatSaysSo) {
  TestBackend b;
  const json key_session = {
      {"id", "k1"},        {"name", "keyed"},        {"host", "h"},         {"port", 22}, {"username", "u"},
      {"authType", "key"}, {"privateKeyPath", "/k"}, {"savePassword", true}};
  // savePassword is true, but a key session with no passphrase has nothing to keep, so the listed
  // record reports false.
  ASSERT_EQ(answer_text(b.call("save_session", {{"session", key_session}})), "ok:null");
  // Nothing to keep: the record does not claim otherwise.
  EXPECT_EQ(b.call("list_sessions", json::object()).value()[0]["savePassword"], false);

  // Remembering a secret afterwards sets savePassword to true in the record, while the secret
  // stays out of sessions.json.
  ASSERT_EQ(answer_text(b.call("remember_session_secret", {{"id", "k1"}, {"kind", "passphrase"}, {"secret", "pp-1"}})),
            "ok:null");
  EXPECT_EQ(answer_text(b.call("get_key_passphrase", {{"id", "k1"}})), "ok:\"pp-1\"");
  EXPECT_EQ(b.call("list_sessions", json::object()).value()[0]["savePassword"], true);
  EXPECT_EQ(read_text_file(b.data_folder() / "sessions.json").find("pp-1"), std::string::npos);

  // Saved with its pass phrase in the record, as the dialog hands it over: kept in the store only.
  json with_phrase = key_session;
  with_phrase["passphrase"] = "pp-2";
  // A passphrase handed over in the record replaces the remembered pp-1 in the store and is
  // dropped from the listed record.
  ASSERT_EQ(answer_text(b.call("save_session", {{"session", with_phrase}})), "ok:null");
  EXPECT_EQ(answer_text(b.call("get_key_passphrase", {{"id", "k1"}})), "ok:\"pp-2\"");
  EXPECT_FALSE(b.call("list_sessions", json::object()).value()[0].contains("passphrase"));
  // "no-pass" on purpose removes it.
  with_phrase["savePassword"] = false;
  ASSERT_EQ(answer_text(b.call("save_session", {{"session", with_phrase}})), "ok:null");
  EXPECT_EQ(answer_text(b.call("get_key_passphrase", {{"id", "k1"}})), "ok:null");

  // The kinds accepted here include jumpPassword and jumpPassphrase, each read back by its own
  // getter.
  ASSERT_EQ(answer_text(b.call("remember_session_secret", {{"id", "k1"}, {"kind", "jumpPassword"}, {"secret", "j"}})),
            "ok:null");
  EXPECT_EQ(answer_text(b.call("get_jump_password", {{"id", "k1"}})), "ok:\"j\"");
  ASSERT_EQ(
      answer_text(b.call("remember_session_secret", {{"id", "k1"}, {"kind", "jumpPassphrase"}, {"secret", "jp-1"}})),
      "ok:null");
  EXPECT_EQ(answer_text(b.call("get_jump_key_passphrase", {{"id", "k1"}})), "ok:\"jp-1\"");

  // A jump host's key pass phrase handed over in the record goes to the store, never into the file,
  // and leaves with "no-pass".
  json jump_key = key_session;
  // A jump host key with its passphrase in the record: stored, kept out of both the listing and
  // the file.
  jump_key["jumpHost"] = {
      {"host", "j"},         {"port", 22}, {"username", "ju"}, {"authType", "key"}, {"privateKeyPath", "/jk"},
      {"passphrase", "jp-2"}};
  ASSERT_EQ(answer_text(b.call("save_session", {{"session", jump_key}})), "ok:null");
  EXPECT_EQ(answer_text(b.call("get_jump_key_passphrase", {{"id", "k1"}})), "ok:\"jp-2\"");
  const json listed = b.call("list_sessions", json::object()).value()[0];
  EXPECT_EQ(listed["savePassword"], true);
  EXPECT_FALSE(listed["jumpHost"].contains("passphrase"));
  EXPECT_EQ(read_text_file(b.data_folder() / "sessions.json").find("jp-2"), std::string::npos);
  // Switching to no-pass removes the jump passphrase from the store too.
  jump_key["savePassword"] = false;
  ASSERT_EQ(answer_text(b.call("save_session", {{"session", jump_key}})), "ok:null");
  EXPECT_EQ(answer_text(b.call("get_jump_key_passphrase", {{"id", "k1"}})), "ok:null");
  EXPECT_EQ(read_text_file(b.data_folder() / "sessions.json").find("jp-2"), std::string::npos);
  // Saved once more with savePassword true so the delete below has jump secrets to remove.
  jump_key["savePassword"] = true;
  ASSERT_EQ(answer_text(b.call("save_session", {{"session", jump_key}})), "ok:null");
  // An unknown session id and an unknown kind are both refused with their own message.
  EXPECT_EQ(answer_text(b.call("remember_session_secret", {{"id", "nope"}, {"kind", "password"}, {"secret", "x"}})),
            "会话不存在: nope");
  EXPECT_EQ(answer_text(b.call("remember_session_secret", {{"id", "k1"}, {"kind", "pin"}, {"secret", "x"}})),
            "未知的密码种类: pin");
  // Deleting the session also clears the jump password and the jump key passphrase from the store.
  ASSERT_EQ(answer_text(b.call("delete_session", {{"id", "k1"}})), "ok:null");
  EXPECT_EQ(answer_text(b.call("get_jump_password", {{"id", "k1"}})), "ok:null");
  EXPECT_EQ(answer_text(b.call("get_jump_key_passphrase", {{"id", "k1"}})), "ok:null");
}

}  // namespace
}  // namespace tarvel::test
