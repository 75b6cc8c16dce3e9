#include "ssh/login_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <spdlog/spdlog.h>

#include "ssh/private_key_file.h"
#include "ssh/key_file_errors.h"

namespace tarvel {
namespace {

// No key or certificate file comes near this; a larger file is something else.
constexpr size_t kMaxKeyFileBytes = 1 << 20;

constexpr std::string_view kCertificateSuffix = "-cert-v01@openssh.com";

struct FileText {
  std::string text;
  std::string problem;  // why it could not be read, empty when it was
};

FileText read_small_file(const std::string& path) {
  FileText out;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.problem = std::strerror(errno);
    return out;
  }
  out.text.resize(kMaxKeyFileBytes + 1);
  in.read(out.text.data(), static_cast<std::streamsize>(out.text.size()));
  if (in.bad()) {
    out.problem = std::strerror(errno);
    return out;
  }
  out.text.resize(static_cast<size_t>(in.gcount()));
  if (out.text.size() > kMaxKeyFileBytes) out.problem = "文件过大";
  return out;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

int pass_phrase_callback(char* buffer, int size, int, void* user) {
  const auto* passphrase = static_cast<const std::string*>(user);
  if (!passphrase || passphrase->size() > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, passphrase->data(), passphrase->size());
  return static_cast<int>(passphrase->size());
}

// A path as one word of a POSIX shell command line.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string pkcs8_ed25519_text(const std::string& path) {
  return "这是 PKCS#8 格式的 Ed25519 私钥，无法直接用于登录：请先把它转换成 OpenSSH 格式，再选择转换后的文件，例如\n"
         "python3 -c 'import os,sys;from cryptography.hazmat.primitives import serialization as s;os.umask(63);"
         "k=s.load_pem_private_key(open(sys.argv[1],\"rb\").read(),None);open(sys.argv[2],\"wb\").write("
         "k.private_bytes(s.Encoding.PEM,s.PrivateFormat.OpenSSH,s.NoEncryption()))' " +
      shell_quoted(path) + " " + shell_quoted(path + ".openssh");
}

// PEM and PKCS#8 keys are opened with OpenSSL first: a wrong pass phrase and the kinds of key that
// libssh2 cannot sign with are found here instead of after the server accepted the key.
Result<Unit> check_pem_key(const std::string& path, const std::string& text, const KeyFileDescription& d,
                           const std::optional<std::string>& passphrase) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return make_error(key_file_errors::kNotAKeyFile);
  ERR_clear_error();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(
      bio.get(), nullptr, pass_phrase_callback, const_cast<std::string*>(passphrase ? &*passphrase : nullptr)));
  ERR_clear_error();
  if (!key) return make_error(d.encrypted ? key_file_errors::kWrongPassphrase : key_file_errors::kNotAKeyFile);
  switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_EC: return Unit{};
    case EVP_PKEY_DSA: return make_error(key_file_errors::kDsaKey);
    case EVP_PKEY_ED25519: return make_error(pkcs8_ed25519_text(path));
    default:
      return make_error(std::string("不支持此类型的私钥: ") + EVP_PKEY_get0_type_name(key.get()) +
                        "（可用 RSA、Ed25519 和 ECDSA 密钥）");
  }
}

bool is_certificate_line(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || space < kCertificateSuffix.size()) return false;
  return line.substr(space - kCertificateSuffix.size(), kCertificateSuffix.size()) == kCertificateSuffix;
}

std::string first_line(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  return std::string(text.substr(0, text.find_first_of("\r\n")));
}

Result<std::optional<std::string>> read_certificate(const std::string& key_path,
                                                    const std::optional<std::string>& chosen) {
  if (chosen && !chosen->empty()) {
    auto file = read_small_file(*chosen);
    if (!file.problem.empty()) return make_error("无法读取证书文件 " + *chosen + ": " + file.problem);
    std::string line = first_line(file.text);
    if (!is_certificate_line(line)) return make_error("证书文件 " + *chosen + " 不是 OpenSSH 证书（*-cert.pub）");
    return std::optional<std::string>(std::move(line));
  }
  // As OpenSSH does, a certificate beside the key is used when there is one; anything else there is
  // passed over.
  const std::string beside = key_path + "-cert.pub";
  auto file = read_small_file(beside);
  if (!file.problem.empty()) return std::optional<std::string>();
  std::string line = first_line(file.text);
  if (!is_certificate_line(line)) {
    spdlog::warn("{} is no OpenSSH certificate; the key is offered without it", beside);
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(line));
}

}  // namespace

Result<LoginKey> load_login_key(const std::string& key_path, const std::optional<std::string>& given_passphrase,
                                const std::optional<std::string>& certificate_path) {
  std::optional<std::string> passphrase;
  if (given_passphrase && !given_passphrase->empty()) passphrase = given_passphrase;

  auto file = read_small_file(key_path);
  SecretText text(std::move(file.text));
  if (!file.problem.empty()) return make_error("无法读取私钥文件 " + key_path + ": " + file.problem);

  LoginKey key;
  const KeyFileDescription d = describe_private_key(text.text());
  switch (d.format) {
    case KeyFileFormat::Putty: {
      auto putty = read_putty_key(text.text(), passphrase);
      if (!putty) return std::move(putty).take_error();
      auto converted = putty_key_as_openssh(*putty);
      if (!converted) return std::move(converted).take_error();
      key.private_key = std::move(*converted);
      key.public_key_line = putty_public_key_line(*putty);
      break;
    }
    case KeyFileFormat::OpenSsh:
      if (d.key_type == "ssh-dss") return make_error(key_file_errors::kDsaKey);
      if (d.encrypted && !passphrase) return make_error(key_file_errors::kNeedsPassphrase);
      key.private_key = std::move(text);
      key.locked = d.encrypted;
      break;
    case KeyFileFormat::Pem:
    case KeyFileFormat::Pkcs8: {
      if (d.key_type == "DSA") return make_error(key_file_errors::kDsaKey);
      if (d.encrypted && !passphrase) return make_error(key_file_errors::kNeedsPassphrase);
      if (auto st = check_pem_key(key_path, text.text(), d, passphrase); !st) return std::move(st).take_error();
      key.private_key = std::move(text);
      key.locked = d.encrypted;
      break;
    }
    case KeyFileFormat::PublicKey:
      return make_error("这是公钥文件，请选择与它对应的私钥文件（通常是去掉 .pub 的同名文件）");
    case KeyFileFormat::Unknown: return make_error(key_file_errors::kNotAKeyFile);
  }

  auto certificate = read_certificate(key_path, certificate_path);
  if (!certificate) return std::move(certificate).take_error();
  key.certificate_line = std::move(*certificate);
  return key;
}

}  // namespace tarvel
