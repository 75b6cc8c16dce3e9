// The update service's parts without a network: version numbers, the manifest and its signature,
// and installing a release archive into a per-user layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/signing_key.h"
#include "update/installation.h"
#include "update/manifest_signature.h"
#include "update/update_manifest.h"
#include "update/version_number.h"

namespace tarvel::test {
namespace {

// Dereferences both parse results, so it takes only valid version texts; the result is positive
// when a is the newer version, negative when older, and zero when equal.
int compare(const char* a, const char* b) { return compare_versions(*parse_version(a), *parse_version(b)); }

TEST(VersionNumber, ComparesNumberByNumber) {
  EXPECT_GT(compare("0.10.0", "0.9.9"), 0);  // as text "0.10.0" < "0.9.9"
  EXPECT_GT(compare("0.3.10", "0.3.9"), 0);
  EXPECT_GT(compare("1.0", "0.99.99"), 0);
  EXPECT_LT(compare("0.3.1", "0.3.2"), 0);
  EXPECT_EQ(compare("1.2", "1.2.0"), 0);
  EXPECT_EQ(compare("v0.3.1", "0.3.1"), 0);
  EXPECT_EQ(compare("007.1", "7.1"), 0);
  EXPECT_GT(compare("0.3.1.1", "0.3.1"), 0);
}

// The refusals cover empty components, suffixes, letters, a leading space, a comma, a doubled "v",
// a ten-digit component and nine components, while four components are still accepted.
TEST(VersionNumber, RefusesWhatIsNoVersion) {
  for (const char* bad :
       {"", "v", "1.", ".1", "1..2", "1.2-beta", "1.2.x", " 1.2", "1,2", "1234567890.1", "1.2.3.4.5.6.7.8.9", "vv1"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  // The "v" is dropped and the components are kept as numbers, so the parse result equals a plain
  // three-element VersionNumber.
  EXPECT_EQ(*parse_version("v12.0.3"), (VersionNumber{12, 0, 3}));
}

// Sixty-four lowercase hex characters, the shape the manifest requires for a sha256 value.
const std::string kSha(64, 'a');

// The valid baseline manifest that every case copies and then alters: one file entry with an https
// URL, size 10 and kSha as its hash.
nlohmann::json good_manifest() {
  return {
      {"version", "0.4.0"},
      {"releaseDate", "2026-12-01"},
      {"releaseNotes", "修复"},
      {"files", {{{"url", "https://r.example/ssh-tarvel-0.4.0-linux-x86_64.tar.gz"}, {"size", 10}, {"sha256", kSha}}}}};
}

TEST(UpdateManifest, ReadsAGoodOne) {
  auto m = parse_update_manifest(good_manifest().dump());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.4.0");
  EXPECT_EQ(m->release_date, "2026-12-01");
  EXPECT_EQ(m->release_notes, "修复");
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0].size, 10u);
  // The altered copy shows what is accepted and normalised: the "v" is stripped from the stored
  // version, a number is allowed as releaseDate, releaseNotes may be absent, and an uppercase hash
  // is stored in lowercase, equal to kSha.
  auto v = good_manifest();
  v["version"] = "v0.4.0";
  v["releaseDate"] = 1764547200000;
  v.erase("releaseNotes");
  v["files"][0]["sha256"] = std::string(64, 'A');
  m = parse_update_manifest(v.dump());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.4.0");
  EXPECT_FALSE(m->release_notes);
  EXPECT_EQ(m->files[0].sha256, kSha);
}

// One way to break the baseline manifest, given as an edit applied to its JSON, together with the
// exact error text the parser must return.
struct Damage {
  const char* name;
  std::function<void(nlohmann::json&)> change;
  const char* error;
};

// Several damages share one message: a non-string version reads as a missing one, a files value
// that is not an array reads as empty, and a missing url reads like a non-https one. A size of
// 2^50 is refused, so there is an upper bound below that.
TEST(UpdateManifest, RefusesDamagedOnesWithWhatIsWrong) {
  const std::vector<Damage> cases = {
      {"no version", [](auto& j) { j.erase("version"); }, "缺少 version"},
      {"version a number", [](auto& j) { j["version"] = 4; }, "缺少 version"},
      {"version text", [](auto& j) { j["version"] = "latest"; }, "version 不是版本号"},
      {"date an object", [](auto& j) { j["releaseDate"] = nlohmann::json::object(); }, "releaseDate 不是日期"},
      {"notes a list", [](auto& j) { j["releaseNotes"] = {"a"}; }, "releaseNotes 不是文本"},
      {"no files", [](auto& j) { j.erase("files"); }, "files 为空"},
      {"files empty", [](auto& j) { j["files"] = nlohmann::json::array(); }, "files 为空"},
      {"files an object", [](auto& j) { j["files"] = j["files"][0]; }, "files 为空"},
      {"file a text", [](auto& j) { j["files"][0] = "x"; }, "files[0] 不是对象"},
      {"plain http", [](auto& j) { j["files"][0]["url"] = "http://r.example/a.tar.gz"; },
       "files[0].url 不是 https 地址"},
      {"url missing", [](auto& j) { j["files"][0].erase("url"); }, "files[0].url 不是 https 地址"},
      {"size zero", [](auto& j) { j["files"][0]["size"] = 0; }, "files[0].size 不是有效的字节数"},
      {"size negative", [](auto& j) { j["files"][0]["size"] = -5; }, "files[0].size 不是有效的字节数"},
      {"size fraction", [](auto& j) { j["files"][0]["size"] = 1.5; }, "files[0].size 不是有效的字节数"},
      {"size text", [](auto& j) { j["files"][0]["size"] = "10"; }, "files[0].size 不是有效的字节数"},
      {"size huge", [](auto& j) { j["files"][0]["size"] = uint64_t{1} << 50; }, "files[0].size 不是有效的字节数"},
      {"no hash", [](auto& j) { j["files"][0].erase("sha256"); }, "files[0].sha256 缺失"},
      {"short hash", [](auto& j) { j["files"][0]["sha256"] = "abc"; }, "files[0].sha256 不是 64 位十六进制数"},
      {"hash not hex", [](auto& j) { j["files"][0]["sha256"] = std::string(64, 'g'); },
       "files[0].sha256 不是 64 位十六进制数"},
  };
  // Each case starts from a fresh baseline, so damages never pile up across cases.
  for (const auto& c : cases) {
    auto j = good_manifest();
    c.change(j);
    auto m = parse_update_manifest(j.dump());
    // ASSERT stops the test at the first damage that is accepted, before error() is read from a
    // result that has none.
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error(), c.error) << c.name;
  }
  // Empty text, a truncated object, an array, a string and null all produce the same error, so bad
  // syntax and a wrong top-level type are not told apart.
  for (const char* text : {"", "[]", "\"0.4.0\"", "{\"version\":", "null"})
    EXPECT_EQ(parse_update_manifest(text).error(), "不是 JSON 对象") << text;
}

// Of a .deb, a tarball for another architecture and one named for release_arch(), only the last is
// chosen. Its URL ends in a query string, so matching still works past "?x=1".
TEST(UpdateManifest, PicksTheArchiveOfThisSystem) {
  auto j = good_manifest();
  const std::string mine = std::string("https://r.example/ssh-tarvel-0.4.0-linux-") + release_arch() + ".tar.gz?x=1";
  j["files"] = {{{"url", "https://r.example/ssh-tarvel_0.4.0_amd64.deb"}, {"size", 5}, {"sha256", kSha}},
                {{"url", "https://r.example/ssh-tarvel-0.4.0-linux-other.tar.gz"}, {"size", 6}, {"sha256", kSha}},
                {{"url", mine}, {"size", 7}, {"sha256", kSha}}};
  auto m = parse_update_manifest(j.dump());
  ASSERT_TRUE(m);
  ASSERT_TRUE(archive_for_this_system(*m));
  EXPECT_EQ(archive_for_this_system(*m)->url, mine);
  // Removing the matching entry leaves only files for other systems, and then nothing is chosen.
  m->files.pop_back();
  EXPECT_FALSE(archive_for_this_system(*m));
}

// serial is optional. When present it must be a non-negative integer, and negative, string and
// fractional values all get the same error.
TEST(UpdateManifest, ReadsTheSerialWhenThereIsOne) {
  auto j = good_manifest();
  EXPECT_FALSE(parse_update_manifest(j.dump())->serial);  // manifests from before serials
  j["serial"] = 1766000000;
  EXPECT_EQ(parse_update_manifest(j.dump())->serial, 1766000000u);
  for (const nlohmann::json& bad : {nlohmann::json(-1), nlohmann::json("1766000000"), nlohmann::json(1.5)}) {
    j["serial"] = bad;
    EXPECT_EQ(parse_update_manifest(j.dump()).error(), "serial 不是非负整数") << bad;
  }
}

// A per-user layout (root with "current" at 0.3.1) and release archives made here with tar.
class InstallRelease : public ::testing::Test {
 protected:
  // mkdtemp fills in the template in place and creates a unique folder. Inside it, lib holds
  // version 0.3.1 with a bin folder, a relative "current" link to it and an empty installed-files
  // list. A sibling "outside" folder serves as the target that escaping links aim at.
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvel-install-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    root_ = dir_ / "lib";
    std::filesystem::create_directories(root_ / "0.3.1" / "bin");
    std::filesystem::create_directory_symlink("0.3.1", root_ / "current");
    std::ofstream(root_ / "installed-files");
    std::filesystem::create_directories(dir_ / "outside");
  }
  // Removing the whole temporary folder also removes the source tree, the archive and anything
  // placed in outside.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Describes the fixture's layout to the installer as a per-user installation rooted at root_
  // with 0.3.1 as its present version.
  Installation per_user() const { return {InstallationKind::per_user, root_, "0.3.1", "ssh-tarvel"}; }
  // A release folder of 0.4.0 with its program; `extra` runs in it (a shell command) before packing.
  std::filesystem::path archive(const std::string& extra) {
    const auto src = dir_ / "src";
    // The source tree is rebuilt from scratch on every call, so one case's extra command never
    // leaks into the next archive.
    std::filesystem::remove_all(src);
    const auto top = src / "ssh-tarvel-0.4.0-linux-x";
    std::filesystem::create_directories(top / "bin");
    std::ofstream(top / "VERSION") << "0.4.0\n";
    std::ofstream(top / "bin" / "ssh-tarvel") << "#!/bin/sh\n";
    // owner_all makes the packed program executable, as a real release's program would be.
    std::filesystem::permissions(top / "bin" / "ssh-tarvel", std::filesystem::perms::owner_all);
    const auto file = dir_ / "release.tar.gz";
    // extra runs with the top folder as its working directory, so paths in the case commands are
    // relative to the version folder. tar packs "." from src, so the archive's single entry is the
    // top folder. The paths are wrapped in single quotes, which holds as long as they contain
    // none.
    const std::string cmd =
        "cd '" + top.string() + "' && " + extra + " && tar -czf '" + file.string() + "' -C '" + src.string() + "' .";
    // A failing command is only reported and the archive path is still returned, so the install
    // that follows runs on whatever tar left behind.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return file;
  }
  // Sorted file names of the root, so comparisons do not depend on directory order; dot-prefixed
  // names sort first.
  std::vector<std::string> root_entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::filesystem::path dir_, root_;
};

// After each refusal, current still points at 0.3.1 and the root holds only the original entries
// plus .install.lock. So a refused install leaves no version folder or temporary folder behind,
// only its lock file.
TEST_F(InstallRelease, RefusesArchivesWithLinksLeavingTheVersionFolder) {
  const std::string out = (dir_ / "outside").string();
  struct Case {
    std::string make;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"rm bin/ssh-tarvel && ln -s /bin/true bin/ssh-tarvel",
       "更新包中的链接指向版本文件夹之外: bin/ssh-tarvel -> /bin/true"},
      {"ln -s ../../outside share", "更新包中的链接指向版本文件夹之外: share -> ../../outside"},
      {"mkdir -p lib/a && ln -s ../../../outside lib/a/up",
       "更新包中的链接指向版本文件夹之外: lib/a/up -> ../../../outside"},
      // The top folder itself a link to a folder outside.
      {"cd .. && mv ssh-tarvel-0.4.0-linux-x '" + out + "/real' && ln -s '" + out + "/real' ssh-tarvel-0.4.0-linux-x",
       "更新包的内容不是一个文件夹"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    const auto file = archive(c.make);
    auto installed = install_release(per_user(), file, "0.4.0");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(std::filesystem::read_symlink(root_ / "current"), "0.3.1");
    EXPECT_EQ(root_entries(), (std::vector<std::string>{".install.lock", "0.3.1", "current", "installed-files"}));
    // Only the last case creates outside/real, and it is removed so the fixture starts each case
    // the same way.
    std::filesystem::remove_all(dir_ / "outside" / "real");
  }
  // Links that stay inside are a release's own business.
  const auto file = archive("mkdir -p lib && ln -s ../bin/ssh-tarvel lib/program && ln -s VERSION V");
  auto installed = install_release(per_user(), file, "0.4.0");
  ASSERT_TRUE(installed) << installed.error();
  // The switched link holds the bare relative name "0.4.0", like the one SetUp created.
  EXPECT_EQ(std::filesystem::read_symlink(root_ / "current"), "0.4.0");
}

// Leftovers named like an unpack folder, an install folder and a replacement link are removed both
// by clear_interrupted_install and by a later install, while the lock file stays.
TEST_F(InstallRelease, ClearsWhatAnInterruptedInstallLeft) {
  auto leave_behind = [&] {
    std::filesystem::create_directories(root_ / ".unpack-Ab12Cd" / "ssh-tarvel-0.4.0-linux-x" / "bin");
    std::filesystem::create_directories(root_ / ".install-Zz9");
    // A dangling link, since no 0.4.0 folder exists yet when it is made.
    std::filesystem::create_directory_symlink("0.4.0", root_ / ".current-new");
  };
  leave_behind();
  clear_interrupted_install(root_);  // what the program does when it starts
  EXPECT_EQ(root_entries(), (std::vector<std::string>{".install.lock", "0.3.1", "current", "installed-files"}));
  leave_behind();
  // The extra command "true" does nothing, giving a plain release archive.
  ASSERT_TRUE(install_release(per_user(), archive("true"), "0.4.0"));  // and an install
  EXPECT_EQ(root_entries(),
            (std::vector<std::string>{".install.lock", "0.3.1", "0.4.0", "current", "installed-files"}));
}

// A signature verifies only for the exact signed bytes under the matching key. An added space,
// another key's signature, one flipped bit or a signature cut to 63 bytes all fail.
TEST(ManifestSignature, VerifiesOnlyTheSignedBytesUnderTheRightKey) {
  TestSigningKey key, other;
  const std::string message = good_manifest().dump();
  const auto public_key = decode_public_key(key.public_key_base64());
  ASSERT_TRUE(public_key);
  const std::string sig = key.sign(message);
  EXPECT_TRUE(verify_ed25519(*public_key, message, sig));
  EXPECT_FALSE(verify_ed25519(*public_key, message + " ", sig));
  EXPECT_FALSE(verify_ed25519(*public_key, message, other.sign(message)));
  std::string flipped = sig;
  // Flips the lowest bit of the eleventh byte while keeping the length.
  flipped[10] ^= 1;
  EXPECT_FALSE(verify_ed25519(*public_key, message, flipped));
  EXPECT_FALSE(verify_ed25519(*public_key, message, sig.substr(0, 63)));

  // The signature file: base64 with a line end, or the raw bytes.
  EXPECT_EQ(decode_signature(base64(sig) + "\n"), sig);
  EXPECT_EQ(decode_signature(sig), sig);
  EXPECT_FALSE(decode_signature("not a signature"));
  EXPECT_FALSE(decode_signature(base64(sig.substr(0, 60))));
}

// Both the bare key in base64 and the key after a fixed prefix decode to the same raw key; a key
// one byte short, text that is not base64 and empty input are refused.
TEST(ManifestSignature, ReadsRawAndDerPublicKeys) {
  TestSigningKey key;
  const auto raw = decode_public_key(key.public_key_base64());
  ASSERT_TRUE(raw);
  const unsigned char prefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  // The fixed 12-byte prefix is placed before the raw key, and the result is base64-encoded with a
  // leading space and a trailing line end, which the decoder must skip.
  const std::string der = std::string(reinterpret_cast<const char*>(prefix), sizeof prefix) + *raw;
  EXPECT_EQ(decode_public_key(" " + base64(der) + "\n"), raw);
  // Dropping the first byte leaves a key one byte short, which is refused.
  EXPECT_FALSE(decode_public_key(base64(raw->substr(1))));
  EXPECT_FALSE(decode_public_key("!!!!"));
  EXPECT_FALSE(decode_public_key(""));
}

}  // namespace
}  // namespace tarvel::test
