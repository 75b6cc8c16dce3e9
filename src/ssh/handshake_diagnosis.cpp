#include "ssh/handshake_diagnosis.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tarvel {
namespace {

constexpr uint8_t kKexInit = 20;
// The name-lists of a key-exchange offer, in their order on the wire (RFC 4253, 7.1).
enum List { Kex, HostKey, CipherCs, CipherSc, MacCs, MacSc, CompCs, CompSc, kListCount = 10 };

struct ServerHello {
  std::string version;                                       // empty: no whole version line arrived
  std::optional<std::array<std::string, kListCount>> lists;  // the key-exchange offer, when it arrived whole
};

uint32_t read_u32(std::string_view s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
      (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
      (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) | static_cast<uint8_t>(s[at + 3]);
}

ServerHello parse_hello(std::string_view in) {
  ServerHello hello;
  // Lines before the version line are allowed (RFC 4253, 4.2).
  size_t pos = 0;
  for (;;) {
    const size_t end = in.find('\n', pos);
    if (end == std::string_view::npos) return hello;
    std::string_view line = in.substr(pos, end - pos);
    pos = end + 1;
    if (line.substr(0, 4) == "SSH-") {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      hello.version = std::string(line);
      break;
    }
  }
  // The first binary packet, unencrypted: length, padding length, payload.
  std::string_view rest = in.substr(pos);
  if (rest.size() < 5) return hello;
  const uint32_t length = read_u32(rest, 0);
  if (length < 2 || rest.size() - 4 < length) return hello;
  const uint8_t padding = static_cast<uint8_t>(rest[4]);
  if (padding >= length - 1) return hello;
  std::string_view payload = rest.substr(5, length - 1 - padding);
  if (payload.size() < 17 || static_cast<uint8_t>(payload[0]) != kKexInit) return hello;
  size_t at = 17;  // message number and cookie
  std::array<std::string, kListCount> lists;
  for (auto& list : lists) {
    if (payload.size() - at < 4) return hello;
    const uint32_t n = read_u32(payload, at);
    at += 4;
    if (payload.size() - at < n) return hello;
    list = std::string(payload.substr(at, n));
    at += n;
  }
  hello.lists = std::move(lists);
  return hello;
}

// The names of a list, without the markers some implementations put among real algorithms.
std::vector<std::string_view> names(std::string_view list) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view name = list.substr(pos, end - pos);
    const bool marker = name.substr(0, 9) == "ext-info-" || name.substr(0, 11) == "kex-strict-";
    if (!name.empty() && !marker) out.push_back(name);
    pos = end + 1;
  }
  return out;
}

std::string joined(std::string_view list) {
  std::string out;
  for (auto name : names(list)) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out.empty() ? "（无）" : out;
}

// The algorithm both sides would agree on: the client's first that the server also offers.
std::optional<std::string_view> agreed(std::string_view client, std::string_view server) {
  const auto offered = names(server);
  for (auto name : names(client))
    for (auto s : offered)
      if (s == name) return name;
  return std::nullopt;
}

bool authenticated_cipher(std::string_view cipher) {
  return cipher.find("-gcm@openssh.com") != std::string_view::npos || cipher == "chacha20-poly1305@openssh.com";
}

std::string no_common(const char* category, std::string_view server, std::string_view client) {
  return std::string("与服务器没有共同的") + category + "。服务器提供: " + joined(server) +
      "；本程序支持: " + joined(client);
}

}  // namespace

std::optional<std::string> diagnose_handshake(std::string_view received, bool server_closed, const ClientOffer& ours) {
  const ServerHello hello = parse_hello(received);
  if (hello.lists) {
    const auto& l = *hello.lists;
    if (!agreed(ours.kex, l[Kex])) return no_common("密钥交换算法", l[Kex], ours.kex);
    if (!agreed(ours.host_key, l[HostKey])) return no_common("主机密钥类型", l[HostKey], ours.host_key);
    const auto cipher_cs = agreed(ours.cipher, l[CipherCs]);
    if (!cipher_cs) return no_common("加密算法", l[CipherCs], ours.cipher);
    const auto cipher_sc = agreed(ours.cipher, l[CipherSc]);
    if (!cipher_sc) return no_common("加密算法", l[CipherSc], ours.cipher);
    // An authenticated cipher carries its own integrity check; the MAC lists then do not matter.
    if (!authenticated_cipher(*cipher_cs) && !agreed(ours.mac, l[MacCs]))
      return no_common("消息认证算法（MAC）", l[MacCs], ours.mac);
    if (!authenticated_cipher(*cipher_sc) && !agreed(ours.mac, l[MacSc]))
      return no_common("消息认证算法（MAC）", l[MacSc], ours.mac);
    if (!agreed(ours.compression, l[CompCs])) return no_common("压缩方式", l[CompCs], ours.compression);
    if (!agreed(ours.compression, l[CompSc])) return no_common("压缩方式", l[CompSc], ours.compression);
  }
  if (!server_closed) return std::nullopt;
  if (hello.version.empty()) return std::string("服务器未发送版本信息就关闭了连接");
  if (!hello.lists) return "服务器发送版本信息（" + hello.version + "）后关闭了连接";
  return "服务器在密钥交换中关闭了连接（" + hello.version + "）";
}

}  // namespace tarvel
