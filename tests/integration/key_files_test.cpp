// Public-key logins against the private sshd with key files of every form the program reads (PuTTY's
// .ppk among them), with OpenSSH user certificates, and the key files it cannot use, each failing
// with its own text.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>

#include "ssh/key_file_errors.h"
#include "support/test_backend.h"
#include "support/test_servers.h"

namespace tarvel::test {
namespace {

using nlohmann::json;

struct KeyLogin {
  std::string name;
  std::string key;  // a key of the test servers' env, or a path under PUTTY_KEYS or BAD_KEYS
  bool with_passphrase = false;
  std::optional<std::string> certificate = std::nullopt;  // an env key naming the certificate file
};

std::string path_of(const std::string& key) {
  const auto& s = TestServers::get();
  if (key.rfind("putty/", 0) == 0) return s.at("PUTTY_KEYS") + "/" + key.substr(6);
  if (key.rfind("bad/", 0) == 0) return s.at("BAD_KEYS") + "/" + key.substr(4);
  return s.at(key);
}

// A connect request logging in to `server` with the key, in the form the page sends for the target.
json key_config(const std::string& id, const std::string& server, const std::string& key_path,
                const std::optional<std::string>& passphrase, const std::optional<std::string>& certificate) {
  json c = TestServers::get().config(id, server, "KEY_ED25519");
  c["private_key_path"] = key_path;
  if (passphrase) c["passphrase"] = *passphrase;
  if (certificate) c["certificate_path"] = *certificate;
  return c;
}

void expect_working_shell(TestBackend& b, const std::string& id) {
  ASSERT_EQ(answer_text(b.call("send_input", {{"id", id}, {"data", "echo key''s-$((6*7))\r"}})), "ok:null");
  EXPECT_TRUE(b.events.wait_for_output(id, "keys-42")) << b.events.output_of(id);
  EXPECT_EQ(answer_text(b.call("disconnect", {{"id", id}})), "ok:null");
}

// The reproduction: a key whose public half the server does not list logs in through the
// certificate beside it, as it does with OpenSSH ("Username/PublicKey combination invalid" before).
TEST(Certificates, AKeyOnlyTheCertificateAdmitsLogsIn) {
  const auto& s = TestServers::get();
  TestBackend b;
  auto r = b.call("connect", {{"config", key_config("cert", "sshd", s.at("KEY_CERTIFIED"), {}, {})}});
  ASSERT_EQ(answer_text(r), "ok:\"cert\"");
  expect_working_shell(b, "cert");
}

class KeyLogins : public ::testing::TestWithParam<KeyLogin> {};

TEST_P(KeyLogins, OpenAWorkingShell) {
  const auto& s = TestServers::get();
  const auto& p = GetParam();
  TestBackend b;
  const std::optional<std::string> passphrase =
      p.with_passphrase ? std::optional<std::string>(s.at("PASSPHRASE")) : std::nullopt;
  const std::optional<std::string> certificate =
      p.certificate ? std::optional<std::string>(s.at(*p.certificate)) : std::nullopt;
  auto r = b.call("connect", {{"config", key_config("k", "sshd", path_of(p.key), passphrase, certificate)}});
  ASSERT_EQ(answer_text(r), "ok:\"k\"");
  expect_working_shell(b, "k");
  // The page asks for a pass phrase first exactly when the file is locked.
  EXPECT_EQ(answer_text(b.call("key_file_needs_passphrase", {{"path", path_of(p.key)}})),
            p.with_passphrase ? "ok:true" : "ok:false");
}

std::vector<KeyLogin> key_logins() {
  std::vector<KeyLogin> out;
  for (std::string type : {"rsa", "ed25519", "ecdsa"}) {
    for (std::string version : {"v2", "v3"}) {
      out.push_back({"putty_" + type + "_" + version, "putty/" + type + "-" + version + ".ppk"});
      out.push_back(
          {"putty_" + type + "_" + version + "_locked", "putty/" + type + "-" + version + "-locked.ppk", true});
    }
  }
  // Version 3 files name their Argon2 variant.
  out.push_back({"putty_argon2i", "putty/ed25519-v3-argon2i-locked.ppk", true});
  out.push_back({"putty_argon2d", "putty/ed25519-v3-argon2d-locked.ppk", true});
  out.push_back({"pem_locked", "KEY_PEM_LOCKED", true});
  out.push_back({"pkcs8_locked", "KEY_PKCS8_LOCKED", true});
  out.push_back({"openssh_locked", "KEY_ENCRYPTED", true});
  out.push_back({"rsa_certificate_beside", "KEY_CERTIFIED_RSA"});
  out.push_back({"certificate_chosen", "KEY_CERTIFIED_APART", false, "CERTIFICATE_APART"});
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryForm, KeyLogins, ::testing::ValuesIn(key_logins()),
                         [](const auto& info) { return info.param.name; });

// A certificate the server refuses (it names another user) does not stop the key itself, which the
// server lists, from logging in after it; the server saw the certificate first.
TEST(Certificates, TheKeyItselfFollowsARefusedCertificate) {
  const auto& s = TestServers::get();
  TestBackend b;
  auto r = b.call("connect", {{"config", key_config("other", "sshd", s.at("KEY_OTHER_PRINCIPAL"), {}, {})}});
  ASSERT_EQ(answer_text(r), "ok:\"other\"");
  expect_working_shell(b, "other");
  std::ifstream log(s.at("SSHD_LOG"));
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ID tarvel-other"), std::string::npos) << "sshd never saw the certificate";
}

TEST(Certificates, WithoutItsCertificateTheKeyIsRefused) {
  const auto& s = TestServers::get();
  TestBackend b;
  auto r = b.call("connect", {{"config", key_config("bare", "sshd", s.at("KEY_CERTIFIED_APART"), {}, {})}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "私钥认证失败: [Session(-18)] Username/PublicKey combination invalid");
}

// Certificates serve the jump host as well: a jump host that admits a certificate only, in front of
// a target that does too.
TEST(Certificates, JumpHostAndTargetLogInThroughTheirCertificates) {
  const auto& s = TestServers::get();
  TestBackend b;
  json c = key_config("through", "sshd", s.at("KEY_CERTIFIED"), {}, {});
  json jump = s.jump_host("sshd", "KEY_CERTIFIED_APART");
  jump["certificatePath"] = s.at("CERTIFICATE_APART");
  c["jumpHost"] = jump;
  auto r = b.call("connect", {{"config", c}});
  ASSERT_EQ(answer_text(r), "ok:\"through\"");
  expect_working_shell(b, "through");

  c["jumpHost"].erase("certificatePath");
  r = b.call("connect", {{"config", c}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "跳板机私钥认证失败: [Session(-18)] Username/PublicKey combination invalid");
}

struct BadKey {
  std::string name;
  std::string key;
  std::optional<std::string> passphrase;  // "PASSPHRASE" for the right one, else the text given
  std::string expected;                   // the error after "私钥认证失败: "; a regex when it starts with '^'
  std::optional<std::string> certificate = std::nullopt;  // a path under BAD_KEYS or an env key
};

class BadKeyFiles : public ::testing::TestWithParam<BadKey> {};

TEST_P(BadKeyFiles, FailWithTheirOwnText) {
  const auto& s = TestServers::get();
  const auto& p = GetParam();
  std::optional<std::string> passphrase = p.passphrase;
  if (passphrase == "PASSPHRASE") passphrase = s.at("PASSPHRASE");
  std::optional<std::string> certificate;
  if (p.certificate) certificate = path_of(*p.certificate);
  TestBackend b;
  auto r = b.call("connect", {{"config", key_config("bad", "sshd", path_of(p.key), passphrase, certificate)}});
  ASSERT_FALSE(r.ok());
  const std::string prefix = "私钥认证失败: ";
  ASSERT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
  const std::string rest = r.error().substr(prefix.size());
  if (!p.expected.empty() && p.expected[0] == '^')
    EXPECT_TRUE(std::regex_search(rest, std::regex(p.expected))) << rest;
  else
    EXPECT_EQ(rest, p.expected);
  EXPECT_EQ(answer_text(b.call("send_input", {{"id", "bad"}, {"data", "x"}})), "连接不存在");
}

namespace errors = key_file_errors;

const BadKey kBadKeys[] = {
    {"dsa_openssh", "bad/dsa", {}, errors::kDsaKey},
    {"dsa_pem", "bad/dsa.pem", {}, errors::kDsaKey},
    {"dsa_putty", "bad/dsa.ppk", {}, errors::kDsaKey},
    {"ed25519_pkcs8", "bad/ed25519-pkcs8.pem", {}, "^这是 PKCS#8 格式的 Ed25519 私钥[\\s\\S]*PrivateFormat\\.OpenSSH"},
    {"openssh_without_passphrase", "KEY_ENCRYPTED", {}, errors::kNeedsPassphrase},
    {"openssh_empty_passphrase", "KEY_ENCRYPTED", "", errors::kNeedsPassphrase},
    {"openssh_wrong_passphrase", "KEY_ENCRYPTED", "not-the-passphrase", errors::kWrongPassphrase},
    {"openssh_wrong_passphrase_with_certificate", "KEY_ENCRYPTED", "not-the-passphrase", errors::kWrongPassphrase,
     "CERTIFICATE_APART"},
    {"pem_wrong_passphrase", "KEY_PEM_LOCKED", "not-the-passphrase", errors::kWrongPassphrase},
    {"pkcs8_wrong_passphrase", "KEY_PKCS8_LOCKED", "not-the-passphrase", errors::kWrongPassphrase},
    {"putty_v3_without_passphrase", "putty/ed25519-v3-locked.ppk", {}, errors::kNeedsPassphrase},
    {"putty_v3_wrong_passphrase", "putty/ed25519-v3-locked.ppk", "not-the-passphrase", errors::kWrongPassphrase},
    {"putty_v2_wrong_passphrase", "putty/rsa-v2-locked.ppk", "not-the-passphrase", errors::kWrongPassphrase},
    {"putty_corrupted_mac", "bad/bad-mac.ppk", {}, errors::kPuttyMacMismatch},
    {"garbage", "bad/garbage", {}, errors::kNotAKeyFile},
    {"public_half", "bad/dsa.pub", {}, "^这是公钥文件"},
    {"missing", "bad/no-such-file", {}, "^无法读取私钥文件 .*/no-such-file: No such file or directory$"},
    {"certificate_not_a_certificate", "KEY_ED25519", {}, "^证书文件 .*garbage 不是 OpenSSH 证书", "bad/garbage"},
    {"server_refuses_the_key", "KEY_NOT_AUTHORIZED", {}, "[Session(-18)] Username/PublicKey combination invalid"},
};

INSTANTIATE_TEST_SUITE_P(Table, BadKeyFiles, ::testing::ValuesIn(kBadKeys),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvel::test
