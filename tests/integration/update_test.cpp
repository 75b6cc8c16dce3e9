// The update commands against a release service on 127.0.0.1 (a self-signed certificate trusted
// through the caFile setting, a key pair made by the test): what a check finds, what a download
// keeps, and what is refused. The program under test is a development build, so installing is
// refused with its how-to text; installing over a per-user installation is tested with the real
// packages (tests/package/check_packages.sh).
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
  }
  void configure(const std::string& public_key) {
    json config{{"updateUrl", server.url("latest.json")}, {"updatePublicKey", public_key},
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

  // A development build is not replaced; it says how to update instead.
  const std::string refused = answer_text(b.call("install_update", json::object()));
  EXPECT_TRUE(refused.starts_with("安装更新失败: 这是开发构建，不能自行替换；")) << refused;
  EXPECT_EQ(errors().back(), refused);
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
  EXPECT_EQ(server.ranges_of(name),
            (std::vector<std::string>{"", "bytes=100000-", "bytes=200000-", "bytes=300000-"}));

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

}  // namespace
}  // namespace tarvel::test
