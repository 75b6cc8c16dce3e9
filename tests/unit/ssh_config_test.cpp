// The OpenSSH client configuration read as OpenSSH reads it: every case compared with what
// `ssh -G` says for the same files, then what the import makes of it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "store/openssh_import.h"
#include "store/ssh_config.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "tarvel-sshconfig-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path write(const std::string& name, const std::string& text) const {
    fs::create_directories((path / name).parent_path());
    std::ofstream(path / name, std::ios::binary) << text;
    return path / name;
  }
};

// The values `ssh -G` prints for `host` with only `config` read; the first of repeated keywords.
std::map<std::string, std::string> ssh_dash_g(const fs::path& config, const std::string& host) {
  const std::string cmd = "ssh -G -F '" + config.string() + "' '" + host + "' 2>/dev/null";
  std::map<std::string, std::string> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const auto space = line.find(' ');
    if (space != std::string::npos) out.emplace(line.substr(0, space), line.substr(space + 1));
  }
  ::pclose(p);
  return out;
}

SshConfigFiles files_for(const fs::path& config) {
  const passwd* pw = ::getpwuid(::getuid());
  return {config, "", pw ? pw->pw_dir : "/", pw ? pw->pw_name : "root"};
}

struct ConfigCase {
  const char* name;
  std::string config;
  std::map<std::string, std::string> included;  // further files, by name in the folder
};

class SshConfigAsOpenSsh : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(SshConfigAsOpenSsh, EveryHostAsSshDashGSeesIt) {
  Folder f;
  std::string text = GetParam().config;
  for (size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, f.path.string());
  const fs::path config = f.write("config", text);
  for (const auto& [name, body] : GetParam().included) f.write(name, body);
  auto loaded = SshConfig::load(files_for(config));
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_FALSE(loaded->host_names().empty());
  for (const auto& host : loaded->host_names()) {
    const SshHostConfig ours = loaded->evaluate(host);
    auto theirs = ssh_dash_g(config, host);
    ASSERT_FALSE(theirs.empty()) << "ssh -G " << host;
    EXPECT_EQ(ours.hostname, theirs["hostname"]) << host;
    EXPECT_EQ(std::to_string(ours.port), theirs["port"]) << host;
    EXPECT_EQ(ours.user, theirs["user"]) << host;
    EXPECT_EQ(ours.proxy_jump, theirs.count("proxyjump") ? theirs["proxyjump"] : "") << host;
    // ssh names its default identities when none is configured; the cases use plain paths.
    if (!ours.identity_files.empty()) {
      EXPECT_EQ(ours.identity_files.front(), theirs["identityfile"]) << host;
    }
    EXPECT_EQ(ours.certificate_files.empty() ? "" : ours.certificate_files.front(), theirs["certificatefile"]) << host;
  }
}

const ConfigCase kCases[] = {
    {"DefaultsAboveAHostWin",  // the first value obtained wins, wherever its block stands
     "Host *\n  User everyone\nHost db\n  User dbadmin\n  HostName db.internal\n",
     {}},
    {"WildcardsAndNegation",
     "Host web web-alias\n  HostName 10.0.0.5\n  Port 2222\n  IdentityFile /keys/id_web\n"
     "Host *.internal ?ail\n  Port 2200\n  User staff\nHost mail.internal bastion\n  HostName %h.example.org\n"
     "Host * !bastion\n  User everyone\n  CertificateFile /keys/id_web-cert.pub\n",
     {}},
    {"KeyEqualsValueQuotesAndCase",
     "HOST quoted\n  hostname=q.example\n  Port = 2022\n  IdentityFile \"/keys/with space\"\n  USER=Mixed\n",
     {}},
    {"IncludeWithGlobsAndInsideABlock",
     "Host a\n  Include @DIR@/conf.d/*.conf\nHost b\n  User bee\nInclude @DIR@/late.conf\n",
     {{"conf.d/1.conf", "User from-one\nHost c\n  HostName c.example\n"},
      {"conf.d/2.conf", "Port 2002\n"},
      {"late.conf", "Host a b c\n  HostName late.example\n  User late\n"}}},
    {"ProxyJumpAndMatchAll",
     "Host target\n  ProxyJump ops@bastion:2222,second\nHost bastion\n  HostName b.example\nMatch all\n  User "
     "matched\n",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SshConfigAsOpenSsh, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SshConfig, TokensInIdentityFilesAndRelativeIncludes) {
  Folder home;
  home.write(".ssh/extra.conf", "Host extra\n  HostName extra.example\n");
  const fs::path config = home.write(".ssh/config",
                                     "Include extra.conf\nHost Db\n  HostName %h.internal\n  Port 2200\n  User dba\n"
                                     "  IdentityFile ~/.ssh/%h-%p-%r-%u-%%\n");
  auto loaded = SshConfig::load({config, "", home.path, "me"});
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->host_names(), (std::vector<std::string>{"extra", "Db"}));
  EXPECT_EQ(loaded->evaluate("extra").hostname, "extra.example");
  const auto db = loaded->evaluate("Db");
  EXPECT_EQ(db.hostname, "db.internal");
  EXPECT_EQ(db.identity_files, (std::vector<std::string>{(home.path / ".ssh/db.internal-2200-dba-me-%").string()}));
  EXPECT_EQ(loaded->evaluate("db").hostname, "db");  // blocks match the name as written
}

TEST(OpenSshImport, HostsBecomeSessionsWithTheirJumpHostsAndAlreadySavedOnesAreSkipped) {
  Folder f;
  const fs::path config = f.write("config",
                                  "Host bastion\n  HostName jump.example.org\n  User ops\n  IdentityFile /keys/ops\n"
                                  "Host db\n  HostName db.internal\n  ProxyJump bastion\n"
                                  "Host direct\n  ProxyJump admin@[2001:db8::7]:2200\n"
                                  "Host saved-already\n  HostName 192.0.2.1\nHost *\n  User everyone\n");
  ordered_json saved = ordered_json::array();
  saved.push_back({{"name", "saved-already"}, {"host", "elsewhere"}});
  auto imported = import_openssh_config({config, "", "/home/u", "me"}, saved, 1700000000000);
  ASSERT_TRUE(imported.ok()) << imported.error();
  const auto& r = imported.value();
  std::vector<std::string> names;
  for (const auto& s : r.sessions) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"bastion", "db", "direct"}));
  EXPECT_EQ(r.skipped, 1);
  const auto& bastion = r.sessions[0];
  EXPECT_EQ(bastion["host"], "jump.example.org");
  EXPECT_EQ(bastion["username"], "ops");
  EXPECT_EQ(bastion["authType"], "key");
  EXPECT_EQ(bastion["privateKeyPath"], "/keys/ops");
  EXPECT_EQ(bastion["savePassword"], false);
  EXPECT_EQ(bastion["createdAt"], 1700000000000);
  EXPECT_EQ(bastion["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(r.sessions[1]["username"], "everyone");
  EXPECT_EQ(r.sessions[1]["jumpHost"],
            (ordered_json{{"host", "jump.example.org"},
                          {"port", 22},
                          {"username", "ops"},
                          {"authType", "key"},
                          {"privateKeyPath", "/keys/ops"}}));
  EXPECT_EQ(r.sessions[2]["jumpHost"],
            (ordered_json{{"host", "2001:db8::7"}, {"port", 2200}, {"username", "admin"}, {"authType", "password"}}));

  const fs::path bad = f.write("bad", "Host ok\nHost caf\xe9\n");
  auto failed = import_openssh_config({bad, "", "/home/u", "me"}, ordered_json::array(), 0);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), bad.string() + ": line 2 (host): not UTF-8 text");
  EXPECT_TRUE(import_openssh_config({f.path / "none", "", "/h", "me"}, ordered_json::array(), 0)->sessions.empty());
}

}  // namespace
}  // namespace tarvel::test
