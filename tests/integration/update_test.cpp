// The update commands against a release service on 127.0.0.1 (a self-signed certificate trusted
// through the caFile setting, a key pair made by the test): what a check finds, what a download
// keeps, and what is refused. The service is pointed at a per-user layout of the test's own, since
// a development build downloads nothing; installing over a real per-user installation is tested
// with the real packages (tests/package/check_packages.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "store/settings.h"
#include "support/headless_run.h"
#include "support/test_backend.h"
#include "support/update_server.h"
#include "update/installation.h"
#include "update/update_manifest.h"

namespace tarvel::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string random_bytes(size_t n) {
  std::mt19937_64 gen(n);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

class Updates : public ::testing::Test {
 protected:
  // One release service for the suite (its certificate takes a while to make); each test starts
  // with it empty.
  static void SetUpTestSuite() { shared_server = std::make_unique<ReleaseServer>(); }
  static void TearDownTestSuite() { shared_server.reset(); }
  void SetUp() override {
    ASSERT_TRUE(server.listening());
    server.reset();
    configure(key.public_key_base64());
    fs::create_directories(b.data_folder() / "lib");
    b.context().updates.set_installation(
        Installation{InstallationKind::per_user, b.data_folder() / "lib", "0.3.1", "ssh-tarvel"});
  }
  void configure(const std::string& public_key) {
    json config{{"updateUrl", server.url("latest.json")},
                {"updatePublicKey", public_key},
                {"caFile", server.ca_file().string()}};
    std::ofstream(b.data_folder() / "backend-config.json") << config.dump();
  }
  std::string archive_name(const std::string& version) const {
    return "ssh-tarvel-" + version + "-linux-" + release_arch() + ".tar.gz";
  }
  // Publishes `version` with an archive of `content`, announced with `size` and `sha` when given.
  void release(const std::string& version, const std::string& content, std::optional<uint64_t> size = {},
               std::optional<std::string> sha = {}) {
    server.put(archive_name(version), content);
    server.publish("latest.json",
                   {{"version", version},
                    {"releaseDate", "2026-12-01"},
                    {"releaseNotes", "更快的 SFTP\n修复若干问题"},
                    {"files",
                     {{{"url", server.url(archive_name(version))},
                       {"size", size.value_or(content.size())},
                       {"sha256", sha.value_or(sha256_hex(content))}}}}},
                   key);
  }
  json state() { return b.call("get_update_status", json::object()).value(); }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& p : b.events.payloads("update-status")) out.push_back(p["status"]);
    return out;
  }
  uint64_t kept_bytes() {
    std::error_code ec;
    uint64_t n = 0;
    for (const auto& e : fs::directory_iterator(b.data_folder() / "updates", ec)) n += fs::file_size(e.path(), ec);
    return n;
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& p : b.events.payloads("update-error")) out.push_back(p);
    return out;
  }
  // What the updates folder holds: nothing, once a failure has cleaned up.
  std::vector<std::string> kept_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(b.data_folder() / "updates", ec)) out.push_back(e.path().filename());
    return out;
  }

  static inline std::unique_ptr<ReleaseServer> shared_server;
  const ReleaseServer& server = *shared_server;
  TestSigningKey key;
  TestBackend b;
};

TEST_F(Updates, FindsANewerVersionComparedAsNumbers) {
  release("0.10.0", random_bytes(1000));  // as text "0.10.0" sorts before "0.3.1"
  EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "available"}));
  const json s = state();
  EXPECT_EQ(s["status"], "available");
  EXPECT_EQ(s["info"]["version"], "0.10.0");
  EXPECT_EQ(s["info"]["releaseDate"], "2026-12-01");
  EXPECT_EQ(s["info"]["releaseNotes"], "更快的 SFTP\n修复若干问题");
  EXPECT_EQ(s["info"]["files"][0]["size"], 1000);
}

TEST_F(Updates, SameOrOlderVersionsAreUpToDateAndOfferNothingToDownload) {
  for (const char* version : {"0.3.1", "0.3.0", "v0.2.99", "0.3"}) {
    release(version, "x");
    EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null") << version;
    EXPECT_EQ(statuses().back(), "up-to-date") << version;
    EXPECT_EQ(state()["status"], "idle") << version;  // reported once
    EXPECT_TRUE(state()["info"].is_null());
  }
  EXPECT_EQ(answer_text(b.call("download_update", json::object())), "下载更新失败: 没有可下载的更新，请先检查更新");
  EXPECT_EQ(errors().back(), "下载更新失败: 没有可下载的更新，请先检查更新");
  EXPECT_EQ(state()["status"], "error");
  EXPECT_TRUE(kept_files().empty());
}

TEST_F(Updates, AManifestWithoutAGoodSignatureIsRefusedWhole) {
  TestSigningKey stranger;
  struct Case {
    const char* name;
    std::function<void()> tamper;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"signed by another key",
       [&] { server.put("latest.json.sig", base64(stranger.sign(read_text_file(server.file("latest.json"))))); },
       "检查更新失败: 更新清单签名无效"},
      {"changed after signing",
       [&] {
         auto text = read_text_file(server.file("latest.json"));
         text.replace(text.find("0.4.0"), 5, "0.4.1");
         server.put("latest.json", text);
       },
       "检查更新失败: 更新清单签名无效"},
      {"signature not base64", [&] { server.put("latest.json.sig", "!!not-a-signature!!"); },
       "检查更新失败: 更新清单签名无效"},
      {"no signature", [&] { fs::remove(server.file("latest.json.sig")); },
       "检查更新失败: 无法获取更新清单的签名: HTTP 404"},
  };
  for (const auto& c : cases) {
    release("0.4.0", "archive");
    c.tamper();
    EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())), c.error) << c.name;
    EXPECT_EQ(state()["status"], "error") << c.name;
    EXPECT_TRUE(state()["info"].is_null()) << c.name;
    EXPECT_EQ(errors().back(), c.error) << c.name;
    EXPECT_EQ(answer_text(b.call("download_update", json::object())), "下载更新失败: 没有可下载的更新，请先检查更新");
  }
  EXPECT_TRUE(kept_files().empty());
  EXPECT_TRUE(server.ranges_of(archive_name("0.4.0")).empty());  // the archive was never fetched
}

TEST_F(Updates, ReportsTheSettingsAndTheServiceWhenTheyFail) {
  configure("c2hvcnQ=");
  EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())),
            "检查更新失败: 更新公钥无效（updatePublicKey 应为 base64 的 Ed25519 公钥）");
  configure(key.public_key_base64());
  EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())), "检查更新失败: HTTP 404");
  server.publish("latest.json", {{"version", "0.4.0"}, {"files", json::array()}}, key);
  EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())), "检查更新失败: 更新清单无效: files 为空");
  // A certificate the caFile does not vouch for.
  std::ofstream(b.data_folder() / "backend-config.json")
      << json{{"updateUrl", server.url("latest.json")}, {"updatePublicKey", key.public_key_base64()}}.dump();
  const std::string untrusted = answer_text(b.call("check_for_updates", json::object()));
  EXPECT_TRUE(untrusted.starts_with("检查更新失败: ")) << untrusted;
  EXPECT_NE(untrusted.find("certificate"), std::string::npos) << untrusted;
}

TEST_F(Updates, AWrongHashOrATruncatedFileIsDeletedAndReported) {
  const std::string content = random_bytes(200000);
  release("0.4.0", content, {}, sha256_hex(content + "x"));
  ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  EXPECT_EQ(answer_text(b.call("download_update", json::object())), "下载更新失败: 文件校验失败（SHA-256 不符）");
  EXPECT_EQ(state()["status"], "error");
  EXPECT_TRUE(kept_files().empty());

  // The server's file is shorter than the manifest says, and the server says it is complete.
  release("0.4.0", content.substr(0, 150000), content.size(), sha256_hex(content));
  ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  EXPECT_EQ(answer_text(b.call("download_update", json::object())),
            "下载更新失败: 文件大小不符（应为 200000 字节，实为 150000 字节）");
  EXPECT_TRUE(kept_files().empty());

  // Longer than announced: the transfer is stopped at the announced size.
  release("0.4.0", content, 100000, sha256_hex(content.substr(0, 100000)));
  ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  EXPECT_EQ(answer_text(b.call("download_update", json::object())), "下载更新失败: 文件大小不符（超过 100000 字节）");
  EXPECT_TRUE(kept_files().empty());

  EXPECT_EQ(answer_text(b.call("install_update", json::object())), "安装更新失败: 更新尚未下载完成");
}

TEST_F(Updates, ADownloadCutHalfWayResumesWhereItStopped) {
  const std::string content = random_bytes(3 << 20);
  release("0.4.0", content);
  server.put(archive_name("0.4.0") + ".cut", std::to_string(content.size() / 2));
  ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(answer_text(b.call("download_update", json::object())), "ok:null");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // The second request asked only for what was missing.
  const auto ranges = server.ranges_of(archive_name("0.4.0"));
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  const uint64_t resumed_at = std::stoull(ranges[1].substr(6));
  EXPECT_EQ(ranges[1], "bytes=" + std::to_string(resumed_at) + "-");
  EXPECT_GT(resumed_at, 0u);
  EXPECT_LE(resumed_at, content.size() / 2);
  EXPECT_EQ(kept_files(), (std::vector<std::string>{archive_name("0.4.0")}));
  EXPECT_EQ(read_text_file(b.data_folder() / "updates" / archive_name("0.4.0")), content);
  EXPECT_EQ(state()["status"], "downloaded");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "available", "downloading", "downloaded"}));

  // Progress: well-formed, never backwards, at most 4 a second.
  const auto progress = b.events.payloads("download-progress");
  EXPECT_LE(progress.size(), static_cast<size_t>(seconds * 4) + 1);
  double last = 0;
  for (const auto& p : progress) {
    EXPECT_GE(p["percent"].get<double>(), last);
    last = p["percent"];
    EXPECT_EQ(p["total"], content.size());
    EXPECT_LE(p["transferred"].get<uint64_t>(), content.size());
    EXPECT_GE(p["bytesPerSecond"].get<double>(), 0);
  }
}

TEST_F(Updates, AFailedDownloadKeepsItsBytesForTheNextTry) {
  const std::string content = random_bytes(1 << 20);
  release("0.4.0", content);
  ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  // Every try is cut after 100000 bytes, four in a row: the download fails with what arrived kept.
  const std::string name = archive_name("0.4.0");
  server.put(name + ".cut", "100000 4");
  const std::string failed = answer_text(b.call("download_update", json::object()));
  EXPECT_TRUE(failed.starts_with("下载更新失败: ")) << failed;
  ASSERT_EQ(kept_files().size(), 1u);
  const auto kept = fs::file_size(b.data_folder() / "updates" / kept_files()[0]);
  EXPECT_EQ(kept, 400000u);
  EXPECT_EQ(server.ranges_of(name), (std::vector<std::string>{"", "bytes=100000-", "bytes=200000-", "bytes=300000-"}));

  // Check again, and the download asks only for the rest.
  ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  ASSERT_EQ(answer_text(b.call("download_update", json::object())), "ok:null");
  EXPECT_EQ(server.ranges_of(name).back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(read_text_file(b.data_folder() / "updates" / name), content);
}

TEST_F(Updates, TheAutomaticCheckReportsOnlyANewVersion) {
  release("0.4.0", "archive");
  std::ofstream(b.data_folder() / "settings.json") << R"({"autoCheckUpdates": false})";
  b.context().updates.check_automatically_after(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(statuses().empty());
  EXPECT_TRUE(server.ranges_of("latest.json").empty());

  std::ofstream(b.data_folder() / "settings.json") << R"({"autoCheckUpdates": true})";
  server.put("latest.json.sig", "broken");
  b.context().updates.check_automatically_after(std::chrono::milliseconds(50));
  for (int i = 0; i < 100 && server.ranges_of("latest.json").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(statuses().empty());  // a failed automatic check stays quiet
  EXPECT_EQ(state()["status"], "idle");

  release("0.4.0", "archive");
  b.context().updates.check_automatically_after(std::chrono::milliseconds(50));
  for (int i = 0; i < 100 && statuses().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"available"}));
}

// The reproduction: a server that ignores Range (Python's stock file server) after a cut download.
// Each try asked to resume, libcurl refused the whole file ("HTTP server doesn't seem to support
// byte ranges. Cannot resume."), and every later download failed the same way.
TEST_F(Updates, AServerIgnoringRangeMakesTheFileStartOver) {
  const std::string content = random_bytes(1 << 20);
  const std::string name = archive_name("0.4.0");
  release("0.4.0", content);
  server.put(name + ".norange", "");
  server.put(name + ".cut", "300000");
  ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  ASSERT_EQ(answer_text(b.call("download_update", json::object())), "ok:null");
  EXPECT_EQ(server.ranges_of(name), (std::vector<std::string>{"", "bytes=300000-"}));
  EXPECT_EQ(read_text_file(b.data_folder() / "updates" / name), content);
  EXPECT_EQ(state()["status"], "downloaded");
}

// An error answer's page is never taken for the archive's bytes: the next download resumes where the
// file really ended and its hash matches.
TEST_F(Updates, AnErrorAnswerNeverLandsInTheArchive) {
  const std::string content = random_bytes(1 << 20);
  const std::string name = archive_name("0.4.0");
  for (const std::string status : {"503", "404", "500"}) {
    for (const bool resuming : {false, true}) {
      SCOPED_TRACE(status + (resuming ? " when resuming" : " at the start"));
      server.reset();
      fs::remove_all(b.data_folder() / "updates");
      release("0.4.0", content);
      ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
      uint64_t kept = 0;
      if (resuming) {  // four tries, each cut after 100000 bytes, leave 400000 kept
        server.put(name + ".cut", "100000 4");
        EXPECT_NE(answer_text(b.call("download_update", json::object())), "ok:null");
        kept = 400000;
        ASSERT_EQ(kept_bytes(), kept);
      }
      server.put(name + ".fail", status);  // the next answer only
      EXPECT_EQ(answer_text(b.call("download_update", json::object())), "下载更新失败: HTTP " + status);
      EXPECT_EQ(kept_bytes(), kept);
      EXPECT_EQ(state()["status"], "error");
      EXPECT_EQ(state()["error"], "下载更新失败: HTTP " + status);
      // The next download asks for the rest and gets a whole, matching file.
      ASSERT_EQ(answer_text(b.call("download_update", json::object())), "ok:null");
      EXPECT_EQ(read_text_file(b.data_folder() / "updates" / name), content);
      EXPECT_EQ(server.ranges_of(name).back(), resuming ? "bytes=400000-" : "");
    }
  }
}

// A trickling server: the stall limit ends the download with its cause, the bytes stay, and every
// update action works again.
TEST_F(Updates, AStalledDownloadEndsWithItsCauseAndFreesTheService) {
  const std::string content = random_bytes(200000);
  const std::string name = archive_name("0.4.0");
  release("0.4.0", content);
  server.put(name + ".trickle", "20");  // 20 bytes a second
  b.context().updates.set_download_limits(std::chrono::seconds(2), 1024);
  ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  const auto started = std::chrono::steady_clock::now();
  const std::string stalled = answer_text(b.call("download_update", json::object()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(
      stalled,
      "下载更新失败: 下载停滞：2 秒内收到的数据不足 1 KB（服务器无应答或过慢），已收到的部分会保留，可稍后重新下载");
  EXPECT_EQ(state()["status"], "error");
  EXPECT_EQ(state()["error"], stalled);
  EXPECT_EQ(errors().back(), stalled);
  EXPECT_EQ(server.ranges_of(name).size(), 1u);  // a stall is not tried again at once
  const uint64_t kept = kept_bytes();
  EXPECT_GT(kept, 0u);

  fs::remove(server.file(name + ".trickle"));
  ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  ASSERT_EQ(answer_text(b.call("download_update", json::object())), "ok:null");
  EXPECT_EQ(server.ranges_of(name).back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(read_text_file(b.data_folder() / "updates" / name), content);
}

TEST_F(Updates, CancellingADownloadEndsItAtOnceAndOffersTheUpdateAgain) {
  const std::string content = random_bytes(200000);
  const std::string name = archive_name("0.4.0");
  release("0.4.0", content);
  server.put(name + ".trickle", "100");
  ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  auto download = b.start("download_update", json::object());
  for (int i = 0; i < 400 && b.events.payloads("download-progress").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(b.events.payloads("download-progress").empty());
  // Meanwhile every other action is refused, as one runs.
  EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())), "检查更新失败: 另一项更新操作正在进行");
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_text(b.call("cancel_update_download", json::object())), "ok:null");
  ASSERT_EQ(download.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(10));
  EXPECT_EQ(answer_text(download.get()), "下载更新失败: 下载已取消");
  EXPECT_EQ(state()["status"], "available");
  EXPECT_TRUE(errors().empty());  // a cancel the user asked for is no failure
  EXPECT_GT(kept_bytes(), 0u);    // kept for the next download

  fs::remove(server.file(name + ".trickle"));
  ASSERT_EQ(answer_text(b.call("download_update", json::object())), "ok:null");
  EXPECT_EQ(read_text_file(b.data_folder() / "updates" / name), content);
  // A cancel with nothing running changes nothing.
  EXPECT_EQ(answer_text(b.call("cancel_update_download", json::object())), "ok:null");
  EXPECT_EQ(state()["status"], "downloaded");
}

// Installations the updater does not replace say so at the check and fetch no archive.
TEST_F(Updates, PackageAndDevelopmentInstallationsDownloadNothing) {
  struct Case {
    InstallationKind kind;
    std::string how;
  };
  const std::vector<Case> cases = {
      {InstallationKind::system_package,
       "本程序由系统软件包（.deb）安装，通过软件包管理器更新，不会自行下载或替换；请下载 0.4.0 版的 .deb 软件包，用 "
       "sudo apt install ./ssh-tarvel_0.4.0_*.deb 更新"},
      {InstallationKind::development,
       "这是开发构建，不能自行替换，也不会下载更新；请更新源码后重新构建，或解开 0.4.0 版的发布包并运行其中的 "
       "install.sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    b.context().updates.set_installation(Installation{c.kind, {}, {}, "ssh-tarvel"});
    release("0.4.0", random_bytes(5000));
    ASSERT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
    EXPECT_EQ(state()["status"], "available");
    EXPECT_EQ(state()["manualUpdate"], c.how);
    EXPECT_EQ(answer_text(b.call("download_update", json::object())), "下载更新失败: " + c.how);
    EXPECT_EQ(answer_text(b.call("install_update", json::object())), "安装更新失败: 更新尚未下载完成");
    EXPECT_TRUE(server.ranges_of(archive_name("0.4.0")).empty());
    EXPECT_TRUE(kept_files().empty());
  }
}

// A manifest older than one already seen (a replay of an old, validly signed one) is refused.
TEST_F(Updates, AReplayedOlderManifestIsRefused) {
  auto publish = [&](const std::string& version, std::optional<uint64_t> serial) {
    const std::string content = "archive " + version;
    server.put(archive_name(version), content);
    json manifest{
        {"version", version},
        {"files",
         {{{"url", server.url(archive_name(version))}, {"size", content.size()}, {"sha256", sha256_hex(content)}}}}};
    if (serial) manifest["serial"] = *serial;
    server.publish("latest.json", manifest, key);
  };
  publish("0.4.0", std::nullopt);  // the format before serials is still read
  EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  publish("0.4.0", 1765000000);
  EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  publish("0.5.0", 1766000000);
  EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");
  EXPECT_EQ(state()["info"]["version"], "0.5.0");
  EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())), "ok:null");  // the same one again

  const std::vector<std::pair<std::optional<uint64_t>, std::string>> replays = {
      {1765000000,
       "检查更新失败: 更新清单比此前收到的旧（serial 1765000000，已收到过 1766000000），可能是重放的旧清单"},
      {std::nullopt, "检查更新失败: 更新清单比此前收到的旧（serial 缺失，已收到过 1766000000），可能是重放的旧清单"},
  };
  for (const auto& [serial, error] : replays) {
    publish("0.4.0", serial);
    EXPECT_EQ(answer_text(b.call("check_for_updates", json::object())), error);
    EXPECT_EQ(state()["status"], "error");
    EXPECT_TRUE(state()["info"].is_null());
  }
  // What was seen survives a restart: it is kept in the data folder.
  TestBackend restarted;
  fs::copy_file(b.data_folder() / "backend-config.json", restarted.data_folder() / "backend-config.json");
  fs::copy_file(b.data_folder() / "update-channel.json", restarted.data_folder() / "update-channel.json");
  publish("0.4.0", 1765000000);
  EXPECT_EQ(answer_text(restarted.call("check_for_updates", json::object())), replays[0].second);
}

}  // namespace
}  // namespace tarvel::test
