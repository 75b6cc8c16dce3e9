// PuTTY key files read from text: files puttygen made (versions 2 and 3, plain and locked), and
// damaged copies of them, every one of which gives an error instead of reading past its data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ssh/private_key_file.h"
#include "ssh/key_file_errors.h"
#include "ssh/putty_key.h"

namespace tarvel {
namespace {

namespace errors = key_file_errors;

// Made by puttygen 0.78; the locked ones with the pass phrase "pw" (the ECDSA one with a small
// Argon2 memory so that the test runs fast).
constexpr char kEd25519V3[] =
    "PuTTY-User-Key-File-3: ssh-ed25519\n"
    "Encryption: none\n"
    "Comment: sample-ed25519\n"
    "Public-Lines: 2\n"
    "AAAAC3NzaC1lZDI1NTE5AAAAIMCaxdTXfBpJ/QuBRTSfmrZSHGOYobSN3gN12KQY\n"
    "bg6o\n"
    "Private-Lines: 1\n"
    "AAAAIEHEnkHTTvk9OwSD7N4ItN/8St5SYYYDMVoTzwo4jxog\n"
    "Private-MAC: 49ecdf0e32f1b31051113207911c43ff576ac1df725a63fbf9cfb1d6b9a5b190\n";
constexpr char kEd25519V2Locked[] =
    "PuTTY-User-Key-File-2: ssh-ed25519\n"
    "Encryption: aes256-cbc\n"
    "Comment: sample-ed25519\n"
    "Public-Lines: 2\n"
    "AAAAC3NzaC1lZDI1NTE5AAAAIMCaxdTXfBpJ/QuBRTSfmrZSHGOYobSN3gN12KQY\n"
    "bg6o\n"
    "Private-Lines: 1\n"
    "C80GN/JwmfA9PNiv1czuso3WxgIqkoKHp7YsromlKnGKqT65rJxuIdSVj7QbXWpp\n"
    "Private-MAC: 02070af5117b59012e266717ad03ea31dc222b6a\n";
constexpr char kRsaV2[] =
    "PuTTY-User-Key-File-2: ssh-rsa\n"
    "Encryption: none\n"
    "Comment: sample-rsa\n"
    "Public-Lines: 4\n"
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQCxUvluRZziPp7xhqz1zPkB888yf93CCY9y\n"
    "R2rDwOiVYoey4cfrjVnqwhSfn6GSL9xpqo+MWl2Pt1JjFtN+1Blafbdt18EK6Mld\n"
    "W8MIZvCZKeYjJ8x0/Pjee5Gw9Kg6JKW86sMHQetp+LUE8ItoA+gx3MtAdje4EGgT\n"
    "uYbNlYT/uw==\n"
    "Private-Lines: 8\n"
    "AAAAgChSC7GNVq0DPDUDQJTrtLtC6xw6gvw6HEoJ/zbfyIMfUmfUexcOnyGIXBQn\n"
    "wh9xjpbgV5+8dIXXU36AlDrEk7bkA2ve0+WpR3BiGJ6WM8g1MGoFi4JJbOkPPGdo\n"
    "PtFNf4iuUjsF7ib1kQ09l/eBMnHVPrMtBvqevHp5skP9BEMBAAAAQQD1B9vRMkhv\n"
    "ypIrBTh9OMtRz4UQ+SrisdhBIciSYS718Y5Da5gO2nDgfTK51retTullO00qUvsl\n"
    "DpxwPchgzBf7AAAAQQC5Qyxs4RKTKDNfCd5dDQEfpRznjpxxN2rk5TqFslEGxASi\n"
    "9mKEyIgP8Aio4/JAO5JXdoS0EE9J2VMsV95Kd2tBAAAAQGAgwEGVyeEVjOI/Vs52\n"
    "6B1kGxJdzY5Fp12ReQfvpoW5ZnWD+Alp05QtRbAJ4DMJOK7+Cn3RKUWvcoZnk+gO\n"
    "rVQ=\n"
    "Private-MAC: 15c47ad55135041554d3ca75cdd483a52548ae98\n";
constexpr char kEcdsaV3Locked[] =
    "PuTTY-User-Key-File-3: ecdsa-sha2-nistp256\n"
    "Encryption: aes256-cbc\n"
    "Comment: sample-ecdsa\n"
    "Public-Lines: 3\n"
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBI5b4OYjPsEl\n"
    "1dg1vGWhcbq2L1imq9d/U9QM+w2kAZwDCLpfvjStMgCvBOaNLtKcQ99iG7TF+yco\n"
    "kAaS8uXGCh8=\n"
    "Key-Derivation: Argon2id\n"
    "Argon2-Memory: 64\n"
    "Argon2-Passes: 1\n"
    "Argon2-Parallelism: 1\n"
    "Argon2-Salt: bcd450ca44b37c4249adb79eb0dbb313\n"
    "Private-Lines: 1\n"
    "QgqY0xTFodUeW4/MolDBiZuIm6iv8FqdWmdz5F9TDgQIPrRoY1wM39cUYUEeuOnR\n"
    "Private-MAC: c158dd01b0ead47f78428e513175dabe585ad6b71b0961ea0b1982a118f59d55\n";

constexpr char kEd25519Public[] = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIMCaxdTXfBpJ/QuBRTSfmrZSHGOYobSN3gN12KQYbg6o";
constexpr char kRsaPublic[] =
    "ssh-rsa "
    "AAAAB3NzaC1yc2EAAAADAQABAAAAgQCxUvluRZziPp7xhqz1zPkB888yf93CCY9yR2rDwOiVYoey4cfrjVnqwhSfn6GSL9xpqo+MWl2Pt1Jj"
    "FtN+1Blafbdt18EK6MldW8MIZvCZKeYjJ8x0/Pjee5Gw9Kg6JKW86sMHQetp+LUE8ItoA+gx3MtAdje4EGgTuYbNlYT/uw==";
constexpr char kEcdsaPublic[] =
    "ecdsa-sha2-nistp256 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBI5b4OYjPsEl1dg1vGWhcbq2L1imq9d/U9QM+w2kAZwDCLp"
    "fvjStMgCvBOaNLtKcQ99iG7TF+ycokAaS8uXGCh8=";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// What libssh2 will be handed, checked by OpenSSH's own reader: the public key it derives from the
// private one must be the file's.
std::string public_key_by_ssh_keygen(const std::string& openssh_private_key) {
  const auto path = std::filesystem::temp_directory_path() / ("tarvel-ppk-" + std::to_string(::getpid()));
  { std::ofstream(path) << openssh_private_key; }
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string out_path = path.string() + ".pub";
  const std::string command = "ssh-keygen -y -f '" + path.string() + "' > '" + out_path + "' 2>/dev/null";
  const int rc = std::system(command.c_str());
  std::ifstream in(out_path);
  std::string line;
  std::getline(in, line);
  std::filesystem::remove(path);
  std::filesystem::remove(out_path);
  return rc == 0 ? line : "ssh-keygen failed";
}

struct Readable {
  const char* name;
  const char* file;
  const char* passphrase;  // null for none
  const char* public_key;
  int version;
};

TEST(PuttyKey, FilesOfEveryVersionAndKindBecomeOpenSshKeys) {
  const Readable cases[] = {
      {"ed25519 v3", kEd25519V3, nullptr, kEd25519Public, 3},
      {"ed25519 v2 locked", kEd25519V2Locked, "pw", kEd25519Public, 2},
      {"rsa v2", kRsaV2, nullptr, kRsaPublic, 2},
      {"ecdsa v3 locked (Argon2id)", kEcdsaV3Locked, "pw", kEcdsaPublic, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(looks_like_putty_key(c.file));
    EXPECT_EQ(private_key_needs_passphrase(c.file), c.passphrase != nullptr);
    auto key = read_putty_key(c.file, c.passphrase ? std::optional<std::string_view>(c.passphrase) : std::nullopt);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->version, c.version);
    EXPECT_EQ(putty_public_key_line(*key).rfind(std::string(c.public_key) + " sample-", 0), 0u);
    auto openssh = putty_key_as_openssh(*key);
    ASSERT_TRUE(openssh.ok()) << openssh.error();
    EXPECT_EQ(openssh->text().rfind("-----BEGIN OPENSSH PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(public_key_by_ssh_keygen(openssh->text()).rfind(c.public_key, 0), 0u);
    // Line ends written by Windows are read the same.
    std::string crlf;
    for (char ch : std::string(c.file)) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_TRUE(read_putty_key(crlf, c.passphrase ? std::optional<std::string_view>(c.passphrase) : std::nullopt).ok());
  }
}

TEST(PuttyKey, PassPhrasesMissingOrWrongAreToldApartFromDamage) {
  for (const char* locked : {kEd25519V2Locked, kEcdsaV3Locked}) {
    EXPECT_EQ(read_putty_key(locked, std::nullopt).error(), errors::kNeedsPassphrase);
    EXPECT_EQ(read_putty_key(locked, "wrong").error(), errors::kWrongPassphrase);
  }
  // A plain file needs no pass phrase and ignores one given.
  EXPECT_TRUE(read_putty_key(kEd25519V3, "anything").ok());
  // A plain file whose content no longer matches its MAC: a changed comment, or a changed MAC.
  EXPECT_EQ(read_putty_key(replaced(kEd25519V3, "sample-ed25519", "sample-ed25518"), std::nullopt).error(),
            errors::kPuttyMacMismatch);
  EXPECT_EQ(read_putty_key(replaced(kRsaV2, "Private-MAC: 15c4", "Private-MAC: 05c4"), std::nullopt).error(),
            errors::kPuttyMacMismatch);
}

TEST(PuttyKey, MalformedFilesGiveTheirReason) {
  struct Case {
    const char* name;
    std::string text;
    const char* passphrase;
    std::string reason;  // after kPuttyMalformed
  };
  const std::string v3(kEd25519V3), locked(kEcdsaV3Locked);
  const Case cases[] = {
      {"version 1", replaced(v3, "File-3:", "File-1:"), nullptr, "不支持的文件版本（可用版本 2 和 3）"},
      {"no key type", replaced(v3, "File-3: ssh-ed25519", "File-3: "), nullptr, "文件头没有密钥类型"},
      {"unknown cipher", replaced(v3, "Encryption: none", "Encryption: aes128-ctr"), nullptr,
       "不支持的加密方式 aes128-ctr"},
      {"headers out of order",
       replaced(v3, "Encryption: none\nComment: sample-ed25519", "Comment: sample-ed25519\nEncryption: none"), nullptr,
       "缺少 Encryption 行"},
      {"line count not a number", replaced(v3, "Public-Lines: 2", "Public-Lines: -2"), nullptr,
       "Public-Lines 的行数不合法"},
      {"huge line count", replaced(v3, "Public-Lines: 2", "Public-Lines: 4294967297"), nullptr,
       "Public-Lines 的行数不合法"},
      {"more lines than the file", replaced(v3, "Private-Lines: 1", "Private-Lines: 9"), nullptr,
       "Private 部分比 Private-Lines 所说的短"},
      {"not base64", replaced(v3, "bg6o", "bg6*"), nullptr, "Public 部分不是 base64"},
      {"public key of another type", replaced(v3, "File-3: ssh-ed25519", "File-3: ssh-rsa"), nullptr,
       "公钥与文件头的密钥类型不符"},
      {"short MAC", replaced(v3, "Private-MAC: 49ec", "Private-MAC: "), nullptr, "Private-MAC 不合法"},
      {"MAC not hex", replaced(v3, "Private-MAC: 49ec", "Private-MAC: 49eg"), nullptr, "Private-MAC 不合法"},
      {"unknown key derivation", replaced(locked, "Argon2id", "scrypt"), "pw", "不支持的密钥派生方法 scrypt"},
      {"Argon2 memory past the bound", replaced(locked, "Argon2-Memory: 64", "Argon2-Memory: 99999999"), "pw",
       "Argon2-Memory 的值不合法或超出范围"},
      {"Argon2 passes of zero", replaced(locked, "Argon2-Passes: 1", "Argon2-Passes: 0"), "pw",
       "Argon2-Passes 的值不合法或超出范围"},
      {"Argon2 work past the bound",
       replaced(replaced(locked, "Argon2-Memory: 64", "Argon2-Memory: 1048576"), "Argon2-Passes: 1",
                "Argon2-Passes: 100"),
       "pw", "Argon2 的计算量超出范围"},
      {"short salt", replaced(locked, "Argon2-Salt: bcd450ca44b37c4249adb79eb0dbb313", "Argon2-Salt: bcd4"), "pw",
       "Argon2-Salt 不合法"},
      {"locked blob not whole blocks",
       replaced(locked, "QgqY0xTFodUeW4/MolDBiZuIm6iv8FqdWmdz5F9TDgQIPrRoY1wM39cUYUEeuOnR",
                "QgqY0xTFodUeW4/MolDBiZuIm6iv8FqdWmdz5F9TDgQIPrRoY1wM39cUYUEe"),
       "pw", "加密的 Private 部分长度不是 16 的倍数"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = read_putty_key(c.text, c.passphrase ? std::optional<std::string_view>(c.passphrase) : std::nullopt);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), errors::kPuttyMalformed + c.reason);
  }
}

// Every prefix of every file, and every file with one byte changed, is an error (or, for the few
// changes that keep the content and its MAC, a key), and never a read past the text.
TEST(PuttyKey, CutOrChangedFilesNeverReadPastTheirText) {
  for (const char* file : {kEd25519V3, kRsaV2, kEd25519V2Locked}) {
    const std::string text(file);
    const auto passphrase =
        std::string_view(file) == kEd25519V2Locked ? std::optional<std::string_view>("pw") : std::nullopt;
    for (size_t n = 0; n + 1 < text.size(); ++n) {
      // The last line may lose its line end only.
      EXPECT_FALSE(read_putty_key(text.substr(0, n), passphrase).ok()) << n;
    }
    for (size_t i = 0; i < text.size(); ++i) {
      std::string changed = text;
      changed[i] = static_cast<char>(changed[i] ^ 0x01);
      auto key = read_putty_key(changed, passphrase);
      if (key.ok()) (void)putty_key_as_openssh(*key);
    }
  }
}

TEST(PuttyKey, PrivateFieldsThatAreCutShortAreRefused) {
  auto key = read_putty_key(kRsaV2, std::nullopt);
  ASSERT_TRUE(key.ok());
  key->private_blob.text().resize(40);
  EXPECT_EQ(putty_key_as_openssh(*key).error(), errors::kPuttyMalformed + std::string("私钥字段不完整"));
  auto ed = read_putty_key(kEd25519V3, std::nullopt);
  ASSERT_TRUE(ed.ok());
  ed->private_blob.text().resize(20);
  EXPECT_FALSE(putty_key_as_openssh(*ed).ok());
  ed->algorithm = "ssh-ed448";
  EXPECT_EQ(putty_key_as_openssh(*ed).error().rfind("不支持此类型的 PuTTY 私钥: ssh-ed448", 0), 0u);
}

}  // namespace
}  // namespace tarvel
