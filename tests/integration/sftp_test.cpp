// SFTP against the private sshd and Dropbear: listings, transfers, the file panel's operations.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "support/test_backend.h"
#include "support/server_processes.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

std::string random_data(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// A file of n bytes that takes no disk space (all of it a hole, read as zeros): what a transfer that
// is cut, cancelled or held up needs, at no cost to write. Transfers here are not compressed, so zeros
// cost the connection what any bytes do.
void write_sparse_file(const fs::path& p, size_t n) {
  std::ofstream(p, std::ios::binary);
  fs::resize_file(p, n);
}

// A folder in the test user's home (the server side) and one on this machine (the client side).
class Sftp : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const auto& s = TestServers::get();
    const passwd* pw = ::getpwnam(s.at("USER").c_str());
    ASSERT_NE(pw, nullptr);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    remote = fs::path(pw->pw_dir) / ("sftp-" + std::to_string(::getpid()) + "-" + GetParam());
    fs::remove_all(remote);
    make_remote_dir(remote);
    std::string tmpl = (fs::temp_directory_path() / "tarvel-local-XXXXXX").string();
    local = mkdtemp(tmpl.data());
    ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("s", GetParam(), "KEY_ED25519")}})), "ok:\"s\"");
  }
  // Whether transfer `id` has reported moving bytes, polled every 10 ms up to `tries` times.
  bool transfer_moves(const std::string& id, int tries = 500) {
    for (int i = 0; i < tries; ++i) {
      for (const auto& m : b.events.payloads("transfer-progress"))
        if (m.value("transferId", "") == id && m.value("current", 0ull) > 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void TearDown() override {
    fs::remove_all(remote);
    fs::remove_all(local);
  }

  void make_remote_dir(const fs::path& p) {
    fs::create_directories(p);
    EXPECT_EQ(::chown(p.c_str(), uid_, gid_), 0);
  }
  void make_remote_file(const fs::path& p, const std::string& data, mode_t mode = 0644) {
    write_file(p, data);
    EXPECT_EQ(::chown(p.c_str(), uid_, gid_), 0);
    ::chmod(p.c_str(), mode);
  }
  void make_sparse_remote_file(const fs::path& p, size_t n) {
    write_sparse_file(p, n);
    EXPECT_EQ(::chown(p.c_str(), uid_, gid_), 0);
  }
  CommandResult call(const std::string& cmd, json args) {
    args["connId"] = "s";
    return b.call(cmd, std::move(args));
  }
  std::vector<std::string> dir_names(const fs::path& p) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TestBackend b;
  fs::path remote, local;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_P(Sftp, Listings) {
  EXPECT_EQ(answer_text(call("sftp_list", {{"path", remote.string()}})), "ok:[]");
  make_remote_file(remote / ".profile", "x");
  make_remote_file(remote / "b.txt", "y");
  make_remote_dir(remote / "sub");
  EXPECT_EQ(::symlink("b.txt", (remote / "link").c_str()), 0);
  auto r = call("sftp_list", {{"path", remote.string()}});
  ASSERT_TRUE(r.ok()) << answer_text(r);
  std::vector<std::string> names = r.value().get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".profile", "b.txt", "link", "sub"}));

  // Backslashes become slashes.
  std::string backslashed = remote.string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(call("sftp_list", {{"path", backslashed}}).value().size(), 4u);

  // The detailed listing has what the file panel shows.
  auto entries = call("sftp_list_entries", {{"path", remote.string() + "/"}});
  ASSERT_TRUE(entries.ok());
  for (const auto& e : entries.value()) {
    EXPECT_EQ(e["path"], (remote / e["name"].get<std::string>()).string());
    EXPECT_EQ(e["isDirectory"], e["name"] == "sub");
    if (e["name"] == "b.txt") {
      EXPECT_EQ(e["size"], 1);
    }
    EXPECT_GT(e["mtime"].get<uint64_t>(), 1600000000000ull);
  }

  const std::string prefix = "读取目录失败: [SFTP(";
  auto missing = call("sftp_list", {{"path", (remote / "missing").string()}});
  EXPECT_EQ(answer_text(missing), "读取目录失败: [SFTP(2)] no such file");
  auto file = call("sftp_list", {{"path", (remote / "b.txt").string()}});
  EXPECT_EQ(answer_text(file).rfind(prefix, 0), 0u) << answer_text(file);
  EXPECT_EQ(answer_text(call("sftp_list", {{"path", remote.string() + std::string(1, '\0') + "x"}})),
            "读取目录失败: [Session(-34)] path provided contains a 0 byte");
}

// Each command runs on a channel of its own. One freed before the server has closed its side made
// Dropbear take the next channel for the old one: it closed it and never answered its request.
TEST_P(Sftp, CommandsInARowOnFreshConnections) {
  const auto& s = TestServers::get();
  make_remote_file(remote / "f", "x");
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(answer_text(b.call("connect", {{"config", s.config("s", GetParam(), "KEY_ED25519")}})), "ok:\"s\"");
    for (int i = 0; i < 3; ++i) {
      auto started = std::chrono::steady_clock::now();
      ASSERT_EQ(answer_text(call("sftp_list", {{"path", remote.string()}})), "ok:[\"f\"]") << round << "/" << i;
      ASSERT_LT(std::chrono::steady_clock::now() - started, 5s) << round << "/" << i;
    }
  }
}

TEST_P(Sftp, UnknownConnection) {
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
           {"sftp_list", {{"connId", "nope"}, {"path", "/"}}},
           {"sftp_download",
            {{"connId", "nope"}, {"remotePath", "/etc/hostname"}, {"localPath", (local / "x").string()}}},
           {"sftp_upload", {{"connId", "nope"}, {"localPath", "/etc/hostname"}, {"remotePath", "/tmp/x"}}}})
    EXPECT_EQ(answer_text(b.call(cmd, args)), "连接不存在") << cmd;
  EXPECT_FALSE(fs::exists(local / "x"));
}

TEST_P(Sftp, TransferErrorsAndEdgeCases) {
  // A missing remote file: SFTP(2), and nothing created here.
  EXPECT_EQ(answer_text(call("sftp_download",
                             {{"remotePath", (remote / "missing").string()}, {"localPath", (local / "m").string()}})),
            "打开远程文件失败: [SFTP(2)] no such file");
  EXPECT_TRUE(dir_names(local).empty());
  // A missing local folder.
  make_remote_file(remote / "r.txt", "remote");
  EXPECT_EQ(answer_text(call("sftp_download",
                             {{"remotePath", (remote / "r.txt").string()},
                              {"localPath", (local / "no" / "dir" / "r.txt").string()}})),
            "创建本地文件失败: No such file or directory (os error 2)");
  // A missing local source leaves the server untouched.
  EXPECT_EQ(answer_text(call("sftp_upload",
                             {{"localPath", (local / "missing").string()}, {"remotePath", (remote / "u").string()}})),
            "打开本地文件失败: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(remote / "u"));

  // Zero-length files both ways.
  make_remote_file(remote / "empty", "");
  EXPECT_EQ(answer_text(call("sftp_download",
                             {{"remotePath", (remote / "empty").string()}, {"localPath", (local / "e").string()}})),
            "ok:null");
  EXPECT_TRUE(fs::exists(local / "e"));
  EXPECT_EQ(fs::file_size(local / "e"), 0u);
  EXPECT_EQ(answer_text(
                call("sftp_upload", {{"localPath", (local / "e").string()}, {"remotePath", (remote / "e2").string()}})),
            "ok:null");
  EXPECT_EQ(fs::file_size(remote / "e2"), 0u);

  // Replacing existing files both ways; the old remote permissions stay.
  write_file(local / "old", "old local content that is longer");
  EXPECT_EQ(answer_text(call("sftp_download",
                             {{"remotePath", (remote / "r.txt").string()}, {"localPath", (local / "old").string()}})),
            "ok:null");
  EXPECT_EQ(read_all(local / "old"), "remote");
  make_remote_file(remote / "keep-mode", "old remote content", 0600);
  write_file(local / "new", "new");
  EXPECT_EQ(
      answer_text(call("sftp_upload",
                       {{"localPath", (local / "new").string()}, {"remotePath", (remote / "keep-mode").string()}})),
      "ok:null");
  EXPECT_EQ(read_all(remote / "keep-mode"), "new");
  EXPECT_EQ(fs::status(remote / "keep-mode").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Onto an existing folder, and onto a link to one: refused, and the folder stays as it was.
  make_remote_dir(remote / "folder");
  make_remote_file(remote / "folder" / "inside", "kept");
  EXPECT_EQ(::symlink((remote / "folder").c_str(), (remote / "link").c_str()), 0);
  for (const char* name : {"folder", "link"}) {
    EXPECT_EQ(answer_text(call("sftp_upload",
                               {{"localPath", (local / "new").string()}, {"remotePath", (remote / name).string()}})),
              "创建远程文件失败: Is a directory (os error 21)")
        << name;
    EXPECT_TRUE(fs::is_directory(remote / "folder"));
    EXPECT_EQ(dir_names(remote / "folder"), std::vector<std::string>{"inside"});
    EXPECT_EQ(read_all(remote / "folder" / "inside"), "kept");
  }
  EXPECT_TRUE(fs::is_symlink(remote / "link"));

  // No temporary file is left anywhere.
  for (const auto& name : dir_names(remote)) EXPECT_EQ(name.find(".tarvel-"), std::string::npos) << name;
  for (const auto& name : dir_names(local)) EXPECT_EQ(name.find(".tarvel-"), std::string::npos) << name;
}

std::string sha256_of(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

TEST_P(Sftp, LargeFileRoundTripWithProgress) {
  const std::string data = random_data(64 << 20, 11);
  write_file(local / "big", data);
  const std::string up = (remote / "big").string();
  ASSERT_EQ(answer_text(call("sftp_upload", {{"localPath", (local / "big").string()}, {"remotePath", up}})), "ok:null");
  ASSERT_EQ(answer_text(call("sftp_download", {{"remotePath", up}, {"localPath", (local / "back").string()}})),
            "ok:null");
  EXPECT_TRUE(sha256_of(read_all(local / "back")) == sha256_of(data));

  int done = 0;
  for (const auto& p : b.events.payloads("transfer-progress")) {
    EXPECT_EQ(p["connId"], "s");
    if (p.value("phase", "") == "done") {
      ++done;
      EXPECT_EQ(p["current"], data.size());
    }
  }
  EXPECT_EQ(done, 2);
}

TEST_P(Sftp, CutConnectionLeavesThePreviousFileIntact) {
  make_sparse_remote_file(remote / "huge", 256 << 20);
  write_file(local / "target", "previous content");
  auto pending = b.start(
      "sftp_download",
      {{"connId", "s"}, {"remotePath", (remote / "huge").string()}, {"localPath", (local / "target").string()}});
  // Once bytes are moving, the server side of the connection is killed.
  bool moving = false;
  for (int i = 0; i < 200 && !moving; ++i) {
    for (const auto& m : b.events.payloads("transfer-progress")) moving |= m.value("current", 0ull) > 0;
    if (!moving) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(moving);
  // Only this connection's server processes: other tests may hold sessions of the same user meanwhile.
  ASSERT_TRUE(signal_processes(server_processes_of_own_connections(TestServers::get().port(GetParam())), SIGKILL));
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  auto r = pending.get();
  EXPECT_EQ(answer_text(r).rfind("复制文件失败: ", 0), 0u) << answer_text(r);
  EXPECT_EQ(read_all(local / "target"), "previous content");
  EXPECT_EQ(dir_names(local), std::vector<std::string>{"target"});
}

TEST_P(Sftp, TerminalAndOtherConnectionsDoNotWaitForATransfer) {
  write_sparse_file(local / "big", 256 << 20);
  auto pending =
      b.start("sftp_upload",
              {{"connId", "s"}, {"localPath", (local / "big").string()}, {"remotePath", (remote / "big").string()}});
  std::this_thread::sleep_for(100ms);
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "s"}, {"data", "echo between-$((3*3))\r"}})), "ok:null");
  EXPECT_TRUE(b.events.wait_for_output("s", "between-9"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  asked = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("other", "sshd", "password")}})),
            "ok:\"other\"");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  EXPECT_NE(pending.wait_for(0ms), std::future_status::ready) << "the transfer should still be running";
  EXPECT_EQ(answer_text(pending.get()), "ok:null");
}

TEST_P(Sftp, FolderTransfersAndTreeOperations) {
  // A local tree with nested folders, a link to a file and a link to a folder.
  fs::create_directories(local / "tree" / "a" / "b");
  write_file(local / "tree" / "top.txt", "top");
  write_file(local / "tree" / "a" / "b" / "deep.txt", "deep");
  fs::create_symlink("top.txt", local / "tree" / "file-link");
  fs::create_symlink("a", local / "tree" / "dir-link");
  make_remote_dir(remote / "outside");
  make_remote_file(remote / "outside" / "keep.txt", "keep");

  const std::string up = (remote / "up").string();
  ASSERT_EQ(answer_text(call("sftp_upload_dir", {{"localDir", (local / "tree").string()}, {"remoteDir", up}})),
            "ok:null");
  EXPECT_EQ(read_all(remote / "up" / "a" / "b" / "deep.txt"), "deep");
  EXPECT_EQ(read_all(remote / "up" / "file-link"), "top");
  EXPECT_FALSE(fs::exists(remote / "up" / "dir-link"));
  // Uploading again: the folder must be new, and the answer says the name is taken (the servers
  // answer only "failure"); so does a new folder of a taken name.
  EXPECT_EQ(answer_text(call("sftp_upload_dir", {{"localDir", (local / "tree").string()}, {"remoteDir", up}})),
            "创建目录失败: [SFTP(11)] file already exists");
  EXPECT_EQ(answer_text(call("sftp_mkdir", {{"path", up + "/top.txt"}})),
            "创建目录失败: [SFTP(11)] file already exists");
  EXPECT_EQ(read_all(remote / "up" / "top.txt"), "top");

  // A link to a folder lists as a folder; a download of the tree comes back whole.
  EXPECT_EQ(::symlink((remote / "outside").c_str(), (remote / "up" / "out-link").c_str()), 0);
  auto entries = call("sftp_list_entries", {{"path", up}});
  ASSERT_TRUE(entries.ok());
  for (const auto& e : entries.value())
    if (e["name"] == "out-link") {
      EXPECT_TRUE(e["isDirectory"].get<bool>());
    }
  ASSERT_EQ(answer_text(call("sftp_download_dir", {{"remoteDir", up}, {"localDir", (local / "down").string()}})),
            "ok:null");
  EXPECT_EQ(read_all(local / "down" / "a" / "b" / "deep.txt"), "deep");
  EXPECT_EQ(read_all(local / "down" / "top.txt"), "top");

  // mkdir, rename, then delete the tree: the link goes, what it points to stays.
  EXPECT_EQ(answer_text(call("sftp_mkdir", {{"path", up + "/made"}})), "ok:null");
  EXPECT_TRUE(fs::is_directory(remote / "up" / "made"));
  EXPECT_EQ(answer_text(call("sftp_rename", {{"oldPath", up + "/made"}, {"newPath", up + "/renamed"}})), "ok:null");
  EXPECT_TRUE(fs::is_directory(remote / "up" / "renamed"));
  EXPECT_EQ(answer_text(call("sftp_delete", {{"path", up}, {"isDirectory", true}})), "ok:null");
  EXPECT_FALSE(fs::exists(remote / "up"));
  EXPECT_EQ(read_all(remote / "outside" / "keep.txt"), "keep");
  EXPECT_EQ(
      answer_text(call("sftp_delete", {{"path", (remote / "outside" / "keep.txt").string()}, {"isDirectory", false}})),
      "ok:null");
  EXPECT_EQ(answer_text(call("sftp_delete", {{"path", up}, {"isDirectory", true}})).rfind("删除失败: [SFTP(2)]", 0),
            0u);
}

// A folder transfer is one transfer on the progress line: its events count the bytes of the whole
// folder, the files' own ends are not final, and the one final event is the folder's, bar full.
TEST_P(Sftp, FolderTransferProgressCoversTheWholeFolder) {
  fs::create_directories(local / "tree" / "sub");
  const std::vector<std::pair<fs::path, size_t>> files = {
      {"one", 3 << 20}, {"sub/two", 5 << 20}, {"sub/three", 100}, {"four", 0}};
  uint64_t bytes = 0;
  for (unsigned i = 0; i < files.size(); ++i) {
    write_file(local / "tree" / files[i].first, random_data(files[i].second, 40 + i));
    bytes += files[i].second;
  }
  const std::string up = (remote / "up").string();
  const std::string down = (local / "down").string();
  struct Case {
    const char* cmd;
    json args;
    std::string folder;
  };
  for (const Case& c :
       {Case{
            "sftp_upload_dir", {{"localDir", (local / "tree").string()}, {"remoteDir", up}}, (local / "tree").string()},
        Case{"sftp_download_dir", {{"remoteDir", up}, {"localDir", down}}, up}}) {
    SCOPED_TRACE(c.cmd);
    const size_t before = b.events.payloads("transfer-progress").size();
    ASSERT_EQ(answer_text(call(c.cmd, c.args)), "ok:null");
    auto events = b.events.payloads("transfer-progress");
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_FALSE(events.empty());
    const json last = events.back();
    events.pop_back();
    EXPECT_EQ(last["phase"], "done");
    EXPECT_EQ(last["path"], c.folder);
    EXPECT_EQ(last["current"], bytes);
    EXPECT_EQ(last["total"], bytes);
    uint64_t seen = 0;
    for (const auto& e : events) {
      EXPECT_NE(e["phase"], "done") << e.dump();
      EXPECT_NE(e["phase"], "error") << e.dump();
      EXPECT_EQ(e["total"], bytes) << e.dump();
      EXPECT_GE(e["current"].get<uint64_t>(), seen) << e.dump();
      seen = e["current"].get<uint64_t>();
    }
  }
  EXPECT_EQ(read_all(local / "down" / "sub" / "two"), read_all(local / "tree" / "sub" / "two"));

  // A folder that cannot be copied ends with one error event, the folder's.
  const size_t before = b.events.payloads("transfer-progress").size();
  EXPECT_NE(answer_text(call("sftp_download_dir", {{"remoteDir", up}, {"localDir", down}})).rfind("ok", 0), 0u);
  auto events = b.events.payloads("transfer-progress");
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back()["phase"], "error");
  EXPECT_EQ(events.back()["path"], up);
}

// A transfer whose server side stops answering: the file service killed ends it with an error (the
// connection lives on); stopped, a disconnect ends it. Nothing temporary is left on either side.
TEST_P(Sftp, DeadOrStoppedFileServiceEndsTheTransfer) {
  make_sparse_remote_file(remote / "huge", 256 << 20);
  write_sparse_file(local / "big", 256 << 20);
  struct Case {
    const char* name;
    const char* command;
    bool upload;
    bool stop;  // stopped rather than killed: the disconnect ends the transfer
  };
  // sshd serves SFTP inside the connection's own process: killing it ends the connection, which
  // other tests cover; stopping it stalls everything on the connection.
  std::vector<Case> cases = {{"stopped, download", "sftp_download", false, true},
                             {"stopped, upload", "sftp_upload", true, true}};
  if (GetParam() == "dropbear") {
    cases.push_back({"killed, download", "sftp_download", false, false});
    cases.push_back({"killed, upload", "sftp_upload", true, false});
  }
  for (const auto& c : cases) {
    ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("s", GetParam(), "KEY_ED25519")}})),
              "ok:\"s\"");
    const size_t progress_before = b.events.payloads("transfer-progress").size();
    json args = c.upload
        ? json{{"connId", "s"}, {"localPath", (local / "big").string()}, {"remotePath", (remote / "up").string()}}
        : json{{"connId", "s"}, {"remotePath", (remote / "huge").string()}, {"localPath", (local / "down").string()}};
    auto pending = b.start(c.command, args);
    // However the case ends, the server's processes run again and the transfer ends (the disconnect
    // cancels it) before the next case, so a failure cannot hang the suite.
    std::vector<pid_t> signalled;
    std::shared_ptr<void> resume(nullptr, [&](void*) {
      signal_processes(signalled, SIGCONT);
      [[maybe_unused]] auto r = b.call("disconnect", {{"id", "s"}});
    });
    bool moving = false;
    for (int i = 0; i < 500 && !moving; ++i) {
      auto all = b.events.payloads("transfer-progress");
      for (size_t k = progress_before; k < all.size(); ++k) moving |= all[k].value("current", 0ull) > 0;
      if (!moving) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(moving) << c.name;
    // This connection's server processes only (its sftp-server under Dropbear when killed): other
    // tests may hold sessions of the same user meanwhile.
    signalled = server_processes_of_own_connections(TestServers::get().port(GetParam()),
                                                    GetParam() == "dropbear" && !c.stop ? "sftp-server" : "");
    ASSERT_TRUE(signal_processes(signalled, c.stop ? SIGSTOP : SIGKILL)) << c.name;
    if (c.stop) {
      ASSERT_EQ(pending.wait_for(1s), std::future_status::timeout) << c.name << ": a stopped server answers nothing";
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "s"}})), "ok:null");
      ASSERT_EQ(pending.wait_for(2s), std::future_status::ready) << c.name << ": the disconnect did not end it";
      EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    } else {
      ASSERT_EQ(pending.wait_for(15s), std::future_status::ready) << c.name;
    }
    EXPECT_EQ(answer_text(pending.get()).rfind("复制文件失败: ", 0), 0u) << c.name;
    EXPECT_EQ(dir_names(local), std::vector<std::string>{"big"}) << c.name;
    // The remote temporary goes through a new channel while the connection lives; a disconnected
    // connection cannot remove it.
    if (!c.stop) {
      EXPECT_EQ(dir_names(remote), std::vector<std::string>{"huge"}) << c.name;
      EXPECT_EQ(answer_text(b.call("send_input", {{"id", "s"}, {"data", "echo alive-$((2*21))\r"}})), "ok:null");
      EXPECT_TRUE(b.events.wait_for_output("s", "alive-42")) << c.name;
    }
    for (const auto& name : dir_names(remote))
      if (name != "huge") fs::remove(remote / name);
  }
}

// When the program ends during transfers, they stop and remove their temporary files on both sides
// before the connections go.
TEST_P(Sftp, ProgramEndRemovesTheTemporaries) {
  make_sparse_remote_file(remote / "huge", 256 << 20);
  write_sparse_file(local / "big", 256 << 20);
  auto down =
      b.start("sftp_download",
              {{"connId", "s"}, {"remotePath", (remote / "huge").string()}, {"localPath", (local / "down").string()}});
  auto up =
      b.start("sftp_upload",
              {{"connId", "s"}, {"localPath", (local / "big").string()}, {"remotePath", (remote / "up").string()}});
  bool moving = false;
  for (int i = 0; i < 500 && !moving; ++i) {
    int started = 0;
    for (const auto& m : b.events.payloads("transfer-progress")) started += m.value("current", 0ull) > 0;
    moving = started >= 2;
    if (!moving) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(moving);
  b.shut_down(std::chrono::seconds(3));
  ASSERT_EQ(down.wait_for(0ms), std::future_status::ready);
  ASSERT_EQ(up.wait_for(0ms), std::future_status::ready);
  EXPECT_EQ(dir_names(local), std::vector<std::string>{"big"});
  EXPECT_EQ(dir_names(remote), std::vector<std::string>{"huge"});
}

// A stop request ends that one transfer quickly: its temporary file goes and the previous target stays.
// The same transfer id on another connection names another transfer, which runs on to the end.
TEST_P(Sftp, CancelStopsOnlyThatTransfer) {
  const auto size = uintmax_t{128} << 20;
  write_file(remote / "huge", "");
  fs::resize_file(remote / "huge", size);  // sparse: made at once, read at full speed
  EXPECT_EQ(::chown((remote / "huge").c_str(), uid_, gid_), 0);
  write_file(local / "target", "previous content");
  ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("other", GetParam(), "KEY_ED25519")}})),
            "ok:\"other\"");
  auto moving = [&](const std::string& conn) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& m : b.events.payloads("transfer-progress"))
        if (m["connId"] == conn && m.value("transferId", "") == "t1" && m.value("current", 0ull) > 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };

  auto other = b.start("sftp_download",
                       {{"connId", "other"},
                        {"remotePath", (remote / "huge").string()},
                        {"localPath", (local / "other-copy").string()},
                        {"transferId", "t1"}});
  auto mine = b.start("sftp_download",
                      {{"connId", "s"},
                       {"remotePath", (remote / "huge").string()},
                       {"localPath", (local / "target").string()},
                       {"transferId", "t1"}});
  ASSERT_TRUE(moving("s"));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(call("sftp_cancel_transfer", {{"transferId", "t1"}})), "ok:null");
  ASSERT_EQ(mine.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(answer_text(mine.get()), "传输已取消");
  EXPECT_EQ(answer_text(other.get()), "ok:null");
  EXPECT_EQ(read_all(local / "target"), "previous content");
  EXPECT_EQ(fs::file_size(local / "other-copy"), size);
  EXPECT_EQ(dir_names(local), (std::vector<std::string>{"other-copy", "target"}));
  std::string last_phase;
  for (const auto& m : b.events.payloads("transfer-progress"))
    if (m["connId"] == "s") last_phase = m["phase"];
  EXPECT_EQ(last_phase, "error");
  // Too late is no error.
  EXPECT_EQ(answer_text(call("sftp_cancel_transfer", {{"transferId", "t1"}})), "ok:null");

  // An upload over an existing file, stopped half-way.
  fs::resize_file(local / "other-copy", size);
  make_remote_file(remote / "up-target", "previous remote");
  auto up = b.start("sftp_upload",
                    {{"connId", "s"},
                     {"localPath", (local / "other-copy").string()},
                     {"remotePath", (remote / "up-target").string()},
                     {"transferId", "t2"}});
  const bool up_moving = transfer_moves("t2");
  ASSERT_TRUE(up_moving);
  EXPECT_EQ(answer_text(call("sftp_cancel_transfer", {{"transferId", "t2"}})), "ok:null");
  ASSERT_EQ(up.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(answer_text(up.get()), "传输已取消");
  EXPECT_EQ(read_all(remote / "up-target"), "previous remote");
  // The temporary goes in the background, after the answer.
  EXPECT_TRUE(b.context().aftercare.wait_idle_for(15s));
  EXPECT_EQ(dir_names(remote), (std::vector<std::string>{"huge", "up-target"}));
}

// A process's command name, parent and start time (in clock ticks since boot), from /proc.
struct ProcessInfo {
  std::string comm;
  pid_t ppid = 0;
  unsigned long long start = 0;
};
std::optional<ProcessInfo> process_info(pid_t pid) {
  const std::string stat = read_all(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcessInfo info;
  info.comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  if (fields.size() < 20) return std::nullopt;
  info.ppid = std::stoi(fields[1]);
  info.start = std::stoull(fields[19]);
  return info;
}

uid_t process_owner(pid_t pid) {
  struct stat st {};
  return ::stat((fs::path("/proc") / std::to_string(pid)).c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The file service of the SFTP channel opened last: the newest process of `uid` that is not a shell
// and whose parent is the process serving its connection. sshd's connection process runs as the user
// and forks its internal SFTP service; Dropbear's stays root and starts sftp-server as the user. 0
// when there is none. `sessions`, when given: the server processes of this test's own connections, so
// that another test's sessions of the same user are left alone.
pid_t newest_file_service(uid_t uid, const std::vector<pid_t>& sessions = {}) {
  pid_t best = 0;
  unsigned long long best_start = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (process_owner(pid) != uid) continue;
    const auto info = process_info(pid);
    if (!info || info->comm == "bash" || info->comm == "sh") continue;
    const auto parent = process_info(info->ppid);
    if (!parent || (process_owner(info->ppid) != uid && parent->comm != "dropbear")) continue;
    if (!sessions.empty() && std::find(sessions.begin(), sessions.end(), info->ppid) == sessions.end()) continue;
    if (info->start >= best_start) best = pid, best_start = info->start;
  }
  return best;
}

// How long a cancel may take to be answered: the feature is "within a second"; under the sanitizers,
// on a loaded machine, thread starts and wake-ups are several times slower, so three.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kCancelAnswered = 3s;
#else
constexpr auto kCancelAnswered = 1s;
#endif

// A stop request ends a transfer waiting on a server that stopped answering at once, not when the
// server answers again (libssh2 alone would wait up to 60 s), nor when the packet the transfer had
// half sent has gone out: the command answers within a second and the transfer's events end with
// it, while the channel's end and the removal of the upload's temporary go on in the background. The
// previous target stays, the temporaries go (the remote one through a new channel, once the server
// reads again), and the connection goes on serving.
//
// What stops is the file service alone (its requests go unanswered, the connection lives), or the
// process serving the whole connection: it stops reading, and once the socket's buffers are full an
// upload's packet stays half sent, holding up every other packet of the connection.
TEST_P(Sftp, CancelEndsAWaitOnASilentServer) {
  const auto size = uintmax_t{2} << 30;
  write_file(remote / "huge", "");
  fs::resize_file(remote / "huge", size);  // sparse: made at once
  EXPECT_EQ(::chown((remote / "huge").c_str(), uid_, gid_), 0);
  write_file(local / "big", "");
  fs::resize_file(local / "big", size);
  write_file(local / "target", "previous content");
  make_remote_file(remote / "up-target", "previous remote");
  enum class Stopped { FileService, Connection };
  struct Case {
    const char* command;
    json args;
    Stopped stopped;
  };
  const json download = {{"remotePath", (remote / "huge").string()}, {"localPath", (local / "target").string()}};
  const json upload = {{"localPath", (local / "big").string()}, {"remotePath", (remote / "up-target").string()}};
  const std::vector<Case> cases = {
      {"sftp_download", download, Stopped::FileService},
      {"sftp_upload", upload, Stopped::FileService},
      {"sftp_download", download, Stopped::Connection},
      {"sftp_upload", upload, Stopped::Connection},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "silent-" + std::to_string(++n);
    const std::string what =
        std::string(c.command) + (c.stopped == Stopped::Connection ? ", connection" : ", file service");
    json args = c.args;
    args["connId"] = "s";
    args["transferId"] = id;
    auto pending = b.start(c.command, args);
    const bool moving = transfer_moves(id);
    ASSERT_TRUE(moving) << what;
    const pid_t service =
        newest_file_service(uid_, server_processes_of_own_connections(TestServers::get().port(GetParam())));
    ASSERT_GT(service, 0) << what;
    const auto service_info = process_info(service);
    ASSERT_TRUE(service_info) << what;
    const pid_t stopped = c.stopped == Stopped::FileService ? service : service_info->ppid;
    ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
    // However the case ends, the process runs again, and the transfer ends before the next case.
    std::shared_ptr<void> resume(nullptr, [&](void*) {
      ::kill(stopped, SIGCONT);
      [[maybe_unused]] auto r = pending.valid() ? pending.wait_for(120s) : std::future_status::ready;
    });
    ASSERT_EQ(pending.wait_for(1500ms), std::future_status::timeout) << what << ": a stopped server answers nothing";

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(answer_text(call("sftp_cancel_transfer", {{"transferId", id}})), "ok:null");
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << what << ": the cancel did not end it";
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, kCancelAnswered) << what << ": answered after "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(answer_text(pending.get()), "传输已取消") << what;
    const auto events_of = [&] {
      std::vector<std::string> phases;
      for (const auto& m : b.events.payloads("transfer-progress"))
        if (m.value("transferId", "") == id) phases.push_back(m["phase"]);
      return phases;
    };
    const auto phases = events_of();
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), "error") << what;
    EXPECT_EQ(read_all(local / "target"), "previous content");
    EXPECT_EQ(dir_names(local), (std::vector<std::string>{"big", "target"})) << what;

    ::kill(stopped, SIGCONT);
    // The connection is whole: a new SFTP channel answers, and the terminal too (sshd holds its other
    // channels back while a service is stopped).
    EXPECT_EQ(answer_text(call("sftp_list", {{"path", remote.string()}})).rfind("ok:[", 0), 0u) << what;
    const std::string mark = "alive-" + std::to_string(n * 21);
    EXPECT_EQ(
        answer_text(b.call("send_input", {{"id", "s"}, {"data", "echo alive-$((" + std::to_string(n) + "*21))\r"}})),
        "ok:null");
    EXPECT_TRUE(b.events.wait_for_output("s", mark)) << what;
    // The upload's temporary goes in the background.
    auto remote_names = dir_names(remote);
    for (int i = 0; i < 150 && remote_names.size() != 2; ++i) {
      std::this_thread::sleep_for(100ms);
      remote_names = dir_names(remote);
    }
    EXPECT_EQ(remote_names, (std::vector<std::string>{"huge", "up-target"})) << what;
    EXPECT_EQ(read_all(remote / "up-target"), "previous remote");
    // Nothing of the transfer's came after its answer.
    EXPECT_EQ(events_of(), phases) << what;
  }
}

// The process serving the connection: the parent of the user's newest shell. 0 when there is none.
pid_t newest_connection_process(uid_t uid) {
  pid_t best = 0;
  unsigned long long best_start = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (process_owner(pid) != uid) continue;
    const auto info = process_info(pid);
    if (info && info->comm == "bash" && info->start >= best_start) best = info->ppid, best_start = info->start;
  }
  return best;
}

// A stop request while the transfer's channel is still being opened on a server that stopped reading
// is answered at once too; the open is not cut half-way (the connection's later opens would fail), and
// once the server reads again the connection serves as usual.
TEST_P(Sftp, CancelAnswersWhileTheChannelOpens) {
  make_remote_file(remote / "f", "content");
  // The shell runs (it is what finds the connection's process).
  ASSERT_EQ(answer_text(b.call("send_input", {{"id", "s"}, {"data", "echo ready-$((6*7))\r"}})), "ok:null");
  ASSERT_TRUE(b.events.wait_for_output("s", "ready-42"));
  const pid_t connection = newest_connection_process(uid_);
  ASSERT_GT(connection, 0);
  ASSERT_EQ(::kill(connection, SIGSTOP), 0);
  auto down = b.start("sftp_download",
                      {{"connId", "s"},
                       {"remotePath", (remote / "f").string()},
                       {"localPath", (local / "f").string()},
                       {"transferId", "o"}});
  std::shared_ptr<void> resume(nullptr, [&](void*) {
    ::kill(connection, SIGCONT);
    [[maybe_unused]] auto r = down.valid() ? down.wait_for(60s) : std::future_status::ready;
  });
  ASSERT_EQ(down.wait_for(1500ms), std::future_status::timeout) << "a stopped server opens nothing";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(call("sftp_cancel_transfer", {{"transferId", "o"}})), "ok:null");
  ASSERT_EQ(down.wait_for(10s), std::future_status::ready) << "the cancel did not end it";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kCancelAnswered);
  EXPECT_EQ(answer_text(down.get()), "传输已取消");
  const auto events = b.events.payloads("transfer-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["phase"], "error");
  ::kill(connection, SIGCONT);
  EXPECT_EQ(answer_text(call("sftp_list", {{"path", remote.string()}})), "ok:[\"f\"]");
  EXPECT_EQ(answer_text(call("sftp_download",
                             {{"remotePath", (remote / "f").string()}, {"localPath", (local / "f").string()}})),
            "ok:null");
  EXPECT_EQ(read_all(local / "f"), "content");
  EXPECT_EQ(dir_names(local), std::vector<std::string>{"f"});
}

// The process's latest log lines. Installed before main, while no other thread can log.
std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> recent_log() {
  static const auto sink = [] {
    auto s = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024);
    spdlog::default_logger()->sinks().push_back(s);
    return s;
  }();
  return sink;
}
[[maybe_unused]] const auto recent_log_installed_before_main = recent_log();
size_t log_lines_with(const std::string& text) {
  size_t n = 0;
  for (const auto& line : recent_log()->last_formatted()) n += line.find(text) != std::string::npos;
  return n;
}

// A relay on 127.0.0.1 to a server that can stop reading what the client sends: a peer that stops
// reading, with a receive buffer so small that it fills long before an SSH window would.
class StallingRelay {
 public:
  explicit StallingRelay(uint16_t target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 1) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, target] { run(target); });
  }
  ~StallingRelay() {
    done_ = true;
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  void stall(bool on) { stalled_ = on; }

 private:
  static bool copy(int from, int to) {
    char buf[16384];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
      if (w <= 0) return false;
      off += w;
    }
    return true;
  }
  void run(uint16_t target) {
    pollfd l{listener_, POLLIN, 0};
    while (!done_ && ::poll(&l, 1, 50) <= 0) {}
    if (done_) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target);
    if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      while (!done_) {
        pollfd fds[2] = {{client, static_cast<short>(stalled_ ? 0 : POLLIN), 0}, {server, POLLIN, 0}};
        if (::poll(fds, 2, 50) <= 0) continue;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !copy(client, server)) break;
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !copy(server, client)) break;
      }
    }
    if (client >= 0) ::close(client);
    ::close(server);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// An upload over a link whose peer stops reading: the socket fills in the middle of a packet, which
// the connection must send whole before anything else. The cancel is answered within a second all the
// same; the rest of the packet goes out in the background once the peer reads again, and then the
// temporary goes.
TEST_P(Sftp, CancelAnswersWhenAPacketIsHalfSent) {
  StallingRelay relay(TestServers::get().port(GetParam()));
  ASSERT_GT(relay.port(), 0);
  auto config = TestServers::get().config("r", GetParam(), "KEY_ED25519");
  config["port"] = relay.port();
  ASSERT_EQ(answer_text(b.call("connect", {{"config", config}})), "ok:\"r\"");
  // This side's socket buffer small too (loopback's is several MB, more than the server's window).
  const auto session = b.context().ssh.find_session("r");
  ASSERT_TRUE(session);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(session->socket_fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  write_file(local / "big", "");
  fs::resize_file(local / "big", uintmax_t{2} << 30);  // sparse: read at full speed
  make_remote_file(remote / "up-target", "previous remote");
  auto up = b.start("sftp_upload",
                    {{"connId", "r"},
                     {"localPath", (local / "big").string()},
                     {"remotePath", (remote / "up-target").string()},
                     {"transferId", "h"}});
  const bool moving = transfer_moves("h", 1000);
  ASSERT_TRUE(moving);
  const size_t half_sent_before = log_lines_with("left a packet half-sent");
  relay.stall(true);
  std::shared_ptr<void> resume(nullptr, [&](void*) {
    relay.stall(false);
    [[maybe_unused]] auto r = up.valid() ? up.wait_for(120s) : std::future_status::ready;
  });
  ASSERT_EQ(up.wait_for(1500ms), std::future_status::timeout) << "a peer that reads nothing answers nothing";
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(b.call("sftp_cancel_transfer", {{"connId", "r"}, {"transferId", "h"}})), "ok:null");
  ASSERT_EQ(up.wait_for(10s), std::future_status::ready) << "the cancel did not end it";
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LT(took, kCancelAnswered) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(answer_text(up.get()), "传输已取消");
  EXPECT_EQ(log_lines_with("left a packet half-sent"), half_sent_before + 1) << "the case this test is for";
  relay.stall(false);
  EXPECT_TRUE(b.context().aftercare.wait_idle_for(30s));
  EXPECT_EQ(dir_names(remote), std::vector<std::string>{"up-target"});
  EXPECT_EQ(read_all(remote / "up-target"), "previous remote");
  EXPECT_EQ(answer_text(b.call("sftp_list", {{"connId", "r"}, {"path", remote.string()}})), "ok:[\"up-target\"]");
}

// A disconnect while a stopped upload's channel still waits in the background for a server that
// stopped reading (its half-sent packet, its end, the removal of its temporary) ends that work at once,
// and a new connection serves as usual once the server reads again.
TEST_P(Sftp, DisconnectEndsTheWorkAStoppedTransferLeft) {
  write_file(local / "big", "");
  fs::resize_file(local / "big", uintmax_t{2} << 30);  // sparse: read at full speed
  make_remote_file(remote / "up-target", "previous remote");
  auto up = b.start("sftp_upload",
                    {{"connId", "s"},
                     {"localPath", (local / "big").string()},
                     {"remotePath", (remote / "up-target").string()},
                     {"transferId", "u"}});
  const bool moving = transfer_moves("u");
  ASSERT_TRUE(moving);
  const pid_t service =
      newest_file_service(uid_, server_processes_of_own_connections(TestServers::get().port(GetParam())));
  ASSERT_GT(service, 0);
  const auto service_info = process_info(service);
  ASSERT_TRUE(service_info);
  const pid_t connection = service_info->ppid;
  ASSERT_EQ(::kill(connection, SIGSTOP), 0);
  std::shared_ptr<void> resume(nullptr, [&](void*) {
    ::kill(connection, SIGCONT);
    [[maybe_unused]] auto r = up.valid() ? up.wait_for(120s) : std::future_status::ready;
  });
  ASSERT_EQ(up.wait_for(1500ms), std::future_status::timeout) << "a stopped server answers nothing";
  EXPECT_EQ(answer_text(call("sftp_cancel_transfer", {{"transferId", "u"}})), "ok:null");
  ASSERT_EQ(up.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer_text(up.get()), "传输已取消");
  // The channel's end waits for the server in the background.
  EXPECT_FALSE(b.context().aftercare.wait_idle_for(300ms));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "s"}})), "ok:null");
  EXPECT_TRUE(b.context().aftercare.wait_idle_for(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kCancelAnswered);
  ::kill(connection, SIGCONT);
  ASSERT_EQ(answer_text(b.call("connect", {{"config", TestServers::get().config("s", GetParam(), "KEY_ED25519")}})),
            "ok:\"s\"");
  EXPECT_EQ(answer_text(call("sftp_list", {{"path", remote.string()}})).rfind("ok:[", 0), 0u);
  EXPECT_EQ(read_all(remote / "up-target"), "previous remote");
}

// The user disconnects while an upload is under way: the upload fails with its error, the file it
// would replace stays as it was, and the hidden temporary on the server goes with the connection.
TEST_P(Sftp, DisconnectDuringAnUploadLeavesNoRemoteTemporary) {
  write_file(local / "big", "");
  fs::resize_file(local / "big", uintmax_t{128} << 20);  // sparse: read at full speed
  make_remote_file(remote / "up-target", "previous remote");
  auto up = b.start("sftp_upload",
                    {{"connId", "s"},
                     {"localPath", (local / "big").string()},
                     {"remotePath", (remote / "up-target").string()},
                     {"transferId", "u"}});
  const bool moving = transfer_moves("u");
  ASSERT_TRUE(moving);
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", "s"}})), "ok:null");
  ASSERT_EQ(up.wait_for(10s), std::future_status::ready);
  const std::string answer = answer_text(up.get());
  EXPECT_TRUE(answer == "复制文件失败: [Session(-13)] The connection was closed" || answer == "传输已取消") << answer;
  EXPECT_EQ(read_all(remote / "up-target"), "previous remote");
  // Not yet on Dropbear: the write the close cut off leaves the channel unable to carry the removal.
  if (GetParam() == "sshd") {
    EXPECT_EQ(dir_names(remote), (std::vector<std::string>{"up-target"}));
  }
}

INSTANTIATE_TEST_SUITE_P(BothServers, Sftp, ::testing::Values("sshd", "dropbear"));

// Links and the home folder as every server shows them, ProFTPD's mod_sftp (SFTP only) included.
class SftpEveryServer : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const auto& s = TestServers::get();
    const passwd* pw = ::getpwnam(s.at("USER").c_str());
    ASSERT_NE(pw, nullptr);
    home = fs::canonical(pw->pw_dir);
    remote = home / ("links-" + std::to_string(::getpid()) + "-" + GetParam());
    fs::remove_all(remote);
    fs::create_directories(remote / "dir");
    fs::create_directories(remote / "sub");
    std::ofstream(remote / "file") << "x";
    // Relative targets are relative to the link's own folder, never the session's working folder.
    fs::create_directory_symlink("dir", remote / "rel-dir");
    fs::create_directory_symlink(remote / "dir", remote / "abs-dir");
    fs::create_directory_symlink("../dir", remote / "sub" / "up-dir");
    fs::create_symlink("rel-dir", remote / "chain-dir");
    fs::create_symlink("file", remote / "rel-file");
    fs::create_symlink("../file", remote / "sub" / "up-file");
    fs::create_symlink("nothing", remote / "dangling");
    fs::create_symlink("loop", remote / "loop");
    for (const auto& e : fs::recursive_directory_iterator(remote))
      EXPECT_EQ(::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
    EXPECT_EQ(::lchown(remote.c_str(), pw->pw_uid, pw->pw_gid), 0);
    auto config = s.config("s", GetParam(), "password");
    config["sftpOnly"] = true;
    ASSERT_EQ(answer_text(b.call("connect", {{"config", config}})), "ok:\"s\"");
  }
  void TearDown() override { fs::remove_all(remote); }

  // Each entry's name and whether the panel opens it as a folder.
  std::map<std::string, bool> listed(const fs::path& dir) {
    auto r = b.call("sftp_list_entries", {{"connId", "s"}, {"path", dir.string()}});
    if (!r.ok()) {
      ADD_FAILURE() << r.error();
      return {};
    }
    std::map<std::string, bool> out;
    for (const auto& e : r.value()) out[e["name"].get<std::string>()] = e["isDirectory"].get<bool>();
    return out;
  }

  TestBackend b;
  fs::path home, remote;
};

TEST_P(SftpEveryServer, LinksShowWhatTheyLeadTo) {
  if (auto probe = b.call("sftp_home", {{"connId", "s"}}); !probe.ok() && probe.error().find("打开 SFTP 失败") == 0)
    GTEST_SKIP() << GetParam() << " serves no SFTP: " << probe.error();
  EXPECT_EQ(listed(remote),
            (std::map<std::string, bool>{{"abs-dir", true},
                                         {"chain-dir", true},
                                         {"dangling", false},
                                         {"dir", true},
                                         {"file", false},
                                         {"loop", false},
                                         {"rel-dir", true},
                                         {"rel-file", false},
                                         {"sub", true}}));
  EXPECT_EQ(listed(remote / "sub"), (std::map<std::string, bool>{{"up-dir", true}, {"up-file", false}}));
  // The system's own relative links at the top (Debian's /bin -> usr/bin), as the tryout saw them.
  std::map<std::string, bool> top = listed("/");
  for (const char* name : {"bin", "lib", "sbin"}) {
    if (fs::is_symlink(fs::path("/") / name)) {
      EXPECT_TRUE(top.count(name) && top[name]) << name;
    }
  }
}

TEST_P(SftpEveryServer, HomeIsTheUsersFolder) {
  auto home_answer = b.call("sftp_home", {{"connId", "s"}});
  if (!home_answer.ok() && home_answer.error().find("打开 SFTP 失败") == 0)
    GTEST_SKIP() << GetParam() << " serves no SFTP: " << home_answer.error();
  ASSERT_TRUE(home_answer.ok()) << home_answer.error();
  EXPECT_EQ(home_answer.value(), home.string());
  EXPECT_EQ(answer_text(b.call("sftp_home", {{"connId", "nobody"}})), "连接不存在");
}

INSTANTIATE_TEST_SUITE_P(EveryServer, SftpEveryServer, ::testing::Values("sshd", "dropbear", "proftpd", "asyncssh"));

}  // namespace
}  // namespace tarvel::test
