#include "ssh/putty_key.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "core/base64.h"
#include "ssh/key_file_errors.h"
#include "core/ssh_wire.h"

namespace tarvel {

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

void SecretText::wipe() {
  if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
  text_.clear();
}

namespace {

constexpr std::string_view kHeaderPrefix = "PuTTY-User-Key-File-";
// Far above any real key (a 16384-bit RSA key takes some 60 lines of 64 characters).
constexpr uint32_t kMaxLines = 1024;
// Argon2 costs a file may ask for: PuTTY's own defaults are 8 MiB and a pass count measured to take
// a tenth of a second; these bounds keep a hostile file from taking gigabytes or minutes.
constexpr uint32_t kMaxArgon2MemoryKib = 1u << 20;
constexpr uint32_t kMaxArgon2Passes = 1000;
constexpr uint64_t kMaxArgon2Work = uint64_t{1} << 24;  // memory (KiB) times passes
constexpr uint32_t kMaxArgon2Parallelism = 64;
constexpr size_t kMaxSaltBytes = 256;

Error malformed(std::string_view detail) {
  return make_error(std::string(key_file_errors::kPuttyMalformed) + std::string(detail));
}

// The file's lines in order, each without its line end (LF or CR LF).
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    if (end == std::string_view::npos) {
      done_ = true;
      rest_ = {};
    } else {
      rest_.remove_prefix(end + 1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  // The value of the next line, which must be "NAME: VALUE".
  std::optional<std::string_view> header(std::string_view name) {
    auto line = next();
    if (!line || line->size() < name.size() + 2 || line->substr(0, name.size()) != name ||
        line->substr(name.size(), 2) != ": ")
      return std::nullopt;
    return line->substr(name.size() + 2);
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

std::optional<uint32_t> decimal(std::string_view text, uint32_t max) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

std::optional<std::string> hex_bytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

// "NAME-Lines: N" followed by N lines of base64.
Result<std::string> base64_section(Lines& lines, std::string_view name) {
  const std::string header = std::string(name) + "-Lines";
  auto count_text = lines.header(header);
  if (!count_text) return malformed("缺少 " + header + " 行");
  auto count = decimal(*count_text, kMaxLines);
  if (!count) return malformed(header + " 的行数不合法");
  std::string joined;
  for (uint32_t i = 0; i < *count; ++i) {
    auto line = lines.next();
    if (!line) return malformed(std::string(name) + " 部分比 " + header + " 所说的短");
    joined.append(*line);
  }
  auto bytes = base64_decode(joined);
  if (!bytes) return malformed(std::string(name) + " 部分不是 base64");
  return std::move(*bytes);
}

struct KeyDerivation {
  argon2_type type = Argon2_id;
  uint32_t memory_kib = 0;
  uint32_t passes = 0;
  uint32_t parallelism = 0;
  std::string salt;
};

Result<KeyDerivation> read_key_derivation(Lines& lines) {
  KeyDerivation d;
  auto kind = lines.header("Key-Derivation");
  if (!kind) return malformed("缺少 Key-Derivation 行");
  if (*kind == "Argon2id")
    d.type = Argon2_id;
  else if (*kind == "Argon2i")
    d.type = Argon2_i;
  else if (*kind == "Argon2d")
    d.type = Argon2_d;
  else
    return malformed("不支持的密钥派生方法 " + std::string(*kind));
  auto number = [&](const char* name, uint32_t min, uint32_t max, uint32_t& out) -> std::optional<Error> {
    auto text = lines.header(name);
    if (!text) return malformed(std::string("缺少 ") + name + " 行");
    auto v = decimal(*text, max);
    if (!v || *v < min) return malformed(std::string(name) + " 的值不合法或超出范围");
    out = *v;
    return std::nullopt;
  };
  if (auto e = number("Argon2-Memory", ARGON2_MIN_MEMORY, kMaxArgon2MemoryKib, d.memory_kib)) return *e;
  if (auto e = number("Argon2-Passes", 1, kMaxArgon2Passes, d.passes)) return *e;
  if (auto e = number("Argon2-Parallelism", 1, kMaxArgon2Parallelism, d.parallelism)) return *e;
  if (uint64_t{d.memory_kib} * d.passes > kMaxArgon2Work) return malformed("Argon2 的计算量超出范围");
  if (d.memory_kib < 8 * d.parallelism) return malformed("Argon2-Memory 小于并行度所需");
  auto salt_text = lines.header("Argon2-Salt");
  if (!salt_text) return malformed("缺少 Argon2-Salt 行");
  auto salt = hex_bytes(*salt_text);
  if (!salt || salt->size() < ARGON2_MIN_SALT_LENGTH || salt->size() > kMaxSaltBytes)
    return malformed("Argon2-Salt 不合法");
  d.salt = std::move(*salt);
  return d;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

bool aes256_cbc_decrypt(const unsigned char* key, const unsigned char* iv, std::string& data) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  int out = 0, tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), bytes, &out, bytes, static_cast<int>(data.size())) != 1) return false;
  if (EVP_DecryptFinal_ex(ctx.get(), bytes + out, &tail) != 1) return false;
  return static_cast<size_t>(out + tail) == data.size();
}

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// SHA-1 of the parts one after the other.
std::array<unsigned char, 20> sha1(std::initializer_list<std::string_view> parts) {
  std::array<unsigned char, 20> out{};
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
  for (auto part : parts) EVP_DigestUpdate(ctx.get(), part.data(), part.size());
  EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr);
  return out;
}

// Version 2's cipher key: SHA-1 of a counter and the pass phrase, twice; the IV is zero.
std::array<unsigned char, 40> v2_cipher_key(std::string_view passphrase) {
  std::array<unsigned char, 40> key{};
  for (char counter = 0; counter < 2; ++counter) {
    const char prefix[4] = {0, 0, 0, counter};
    auto half = sha1({std::string_view(prefix, 4), passphrase});
    std::copy(half.begin(), half.end(), key.begin() + 20 * counter);
    OPENSSL_cleanse(half.data(), half.size());
  }
  return key;
}

}  // namespace

bool looks_like_putty_key(std::string_view text) {
  // A byte order mark from an editor would not hide the header.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text.substr(0, kHeaderPrefix.size()) == kHeaderPrefix;
}

Result<PuttyKey> read_putty_key(std::string_view text, std::optional<std::string_view> passphrase) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Lines lines(text);
  PuttyKey key;
  auto first = lines.next();
  if (!first || first->substr(0, kHeaderPrefix.size()) != kHeaderPrefix) return malformed("缺少文件头");
  const std::string_view rest = first->substr(kHeaderPrefix.size());
  if (rest.substr(0, 3) == "2: ")
    key.version = 2;
  else if (rest.substr(0, 3) == "3: ")
    key.version = 3;
  else
    return malformed("不支持的文件版本（可用版本 2 和 3）");
  key.algorithm = std::string(rest.substr(3));
  if (key.algorithm.empty()) return malformed("文件头没有密钥类型");

  auto encryption = lines.header("Encryption");
  if (!encryption) return malformed("缺少 Encryption 行");
  if (*encryption != "none" && *encryption != "aes256-cbc")
    return malformed("不支持的加密方式 " + std::string(*encryption));
  key.encryption = std::string(*encryption);
  const bool locked = key.encryption != "none";

  auto comment = lines.header("Comment");
  if (!comment) return malformed("缺少 Comment 行");
  key.comment = std::string(*comment);

  auto public_blob = base64_section(lines, "Public");
  if (!public_blob) return std::move(public_blob).take_error();
  key.public_blob = std::move(*public_blob);
  {
    WireReader r(key.public_blob);
    auto type = r.string();
    if (!type || *type != key.algorithm) return malformed("公钥与文件头的密钥类型不符");
  }

  std::optional<KeyDerivation> derivation;
  if (key.version == 3 && locked) {
    auto d = read_key_derivation(lines);
    if (!d) return std::move(d).take_error();
    derivation = std::move(*d);
  }

  auto private_blob = base64_section(lines, "Private");
  if (!private_blob) return std::move(private_blob).take_error();
  key.private_blob = SecretText(std::move(*private_blob));

  auto mac_text = lines.header("Private-MAC");
  if (!mac_text) return malformed("缺少 Private-MAC 行");
  const size_t mac_size = key.version == 2 ? 20 : 32;
  auto stored_mac = hex_bytes(*mac_text);
  if (!stored_mac || stored_mac->size() != mac_size) return malformed("Private-MAC 不合法");

  if (locked && !passphrase) return make_error(key_file_errors::kNeedsPassphrase);
  const std::string_view secret = locked ? *passphrase : std::string_view{};

  SecretText mac_key;
  if (locked) {
    std::string& blob = key.private_blob.text();
    if (blob.empty() || blob.size() % 16 != 0) return malformed("加密的 Private 部分长度不是 16 的倍数");
    if (key.version == 2) {
      auto cipher_key = v2_cipher_key(secret);
      const unsigned char iv[16] = {};
      const bool decrypted = aes256_cbc_decrypt(cipher_key.data(), iv, blob);
      OPENSSL_cleanse(cipher_key.data(), cipher_key.size());
      if (!decrypted) return malformed("解密失败");
    } else {
      // 32 bytes of cipher key, 16 of IV, 32 of MAC key.
      std::array<unsigned char, 80> derived{};
      const int rc = argon2_hash(derivation->passes, derivation->memory_kib, derivation->parallelism, secret.data(),
                                 secret.size(), derivation->salt.data(), derivation->salt.size(), derived.data(),
                                 derived.size(), nullptr, 0, derivation->type, ARGON2_VERSION_13);
      if (rc != ARGON2_OK) return malformed(std::string("Argon2 失败: ") + argon2_error_message(rc));
      const bool decrypted = aes256_cbc_decrypt(derived.data(), derived.data() + 32, blob);
      mac_key = SecretText(std::string(reinterpret_cast<const char*>(derived.data()) + 48, 32));
      OPENSSL_cleanse(derived.data(), derived.size());
      if (!decrypted) return malformed("解密失败");
    }
  }
  if (key.version == 2) {
    static constexpr std::string_view kMacKeyPrefix = "putty-private-key-file-mac-key";
    auto digest = sha1({kMacKeyPrefix, secret});
    mac_key = SecretText(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
    OPENSSL_cleanse(digest.data(), digest.size());
  }

  // The MAC covers the header's fields and both blobs, the private one unlocked and padded.
  WireWriter macked;
  macked.string(key.algorithm)
      .string(key.encryption)
      .string(key.comment)
      .string(key.public_blob)
      .string(key.private_blob.text());
  SecretText macked_text(std::move(macked.text()));
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_length = 0;
  const std::string& mk = mac_key.text();
  if (!HMAC(key.version == 2 ? EVP_sha1() : EVP_sha256(), mk.data(), static_cast<int>(mk.size()),
            reinterpret_cast<const unsigned char*>(macked_text.text().data()), macked_text.text().size(), mac,
            &mac_length) ||
      mac_length != mac_size)
    return malformed("无法计算校验值");
  if (CRYPTO_memcmp(mac, stored_mac->data(), mac_size) != 0)
    return make_error(locked ? key_file_errors::kWrongPassphrase : key_file_errors::kPuttyMacMismatch);
  return key;
}

namespace {

void append_padded_openssh_body(WireWriter& out, std::string_view public_blob, std::string_view private_fields,
                                std::string_view comment) {
  static constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  uint32_t check = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
  WireWriter inner;
  inner.u32(check).u32(check).raw(private_fields).string(comment);
  // Padded to the block size of the "none" cipher, 8, with the bytes 1, 2, 3, ...
  for (char pad = 1; inner.size() % 8 != 0; ++pad) inner.raw(std::string_view(&pad, 1));
  out.raw(kMagic).string("none").string("none").string("").u32(1).string(public_blob).string(inner.text());
  OPENSSL_cleanse(inner.text().data(), inner.text().size());
}

SecretText openssh_private_key_text(std::string_view public_blob, std::string_view private_fields,
                                    std::string_view comment) {
  WireWriter body;
  append_padded_openssh_body(body, public_blob, private_fields, comment);
  SecretText body_text(std::move(body.text()));
  SecretText encoded(base64_encode(body_text.text()));
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t at = 0; at < encoded.text().size(); at += 70) out += encoded.text().substr(at, 70) + "\n";
  out += "-----END OPENSSH PRIVATE KEY-----\n";
  return SecretText(std::move(out));
}

Error damaged_fields() { return malformed("私钥字段不完整"); }

}  // namespace

Result<SecretText> putty_key_as_openssh(const PuttyKey& key) {
  WireReader pub(key.public_blob);
  WireReader priv(key.private_blob.text());
  pub.string();  // the key type, checked when the file was read
  WireWriter fields;
  if (key.algorithm == "ssh-rsa") {
    // PuTTY keeps e, n | d, p, q, iqmp; OpenSSH wants n, e, d, iqmp, p, q.
    auto e = pub.string(), n = pub.string();
    auto d = priv.string(), p = priv.string(), q = priv.string(), iqmp = priv.string();
    if (!e || !n || !d || !p || !q || !iqmp) return damaged_fields();
    fields.string(key.algorithm).string(*n).string(*e).string(*d).string(*iqmp).string(*p).string(*q);
  } else if (key.algorithm == "ssh-ed25519") {
    // OpenSSH keeps the 32-byte seed followed by the public key.
    auto public_key = pub.string();
    auto seed = priv.string();
    if (!public_key || public_key->size() != 32 || !seed || seed->size() != 32) return damaged_fields();
    std::string secret(*seed);
    secret.append(*public_key);
    fields.string(key.algorithm).string(*public_key).string(secret);
    OPENSSL_cleanse(secret.data(), secret.size());
  } else if (key.algorithm.rfind("ecdsa-sha2-nistp", 0) == 0) {
    auto curve = pub.string(), point = pub.string();
    auto scalar = priv.string();
    if (!curve || !point || !scalar) return damaged_fields();
    fields.string(key.algorithm).string(*curve).string(*point).string(*scalar);
  } else if (key.algorithm == "ssh-dss") {
    return make_error(key_file_errors::kDsaKey);
  } else {
    return make_error("不支持此类型的 PuTTY 私钥: " + key.algorithm + "（可用 RSA、Ed25519 和 ECDSA 密钥）");
  }
  SecretText fields_text(std::move(fields.text()));
  return openssh_private_key_text(key.public_blob, fields_text.text(), key.comment);
}

std::string putty_public_key_line(const PuttyKey& key) {
  return key.algorithm + " " + base64_encode(key.public_blob) + (key.comment.empty() ? "" : " " + key.comment);
}

}  // namespace tarvel
