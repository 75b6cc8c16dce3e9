#pragma once
// The SSH wire encoding of key blobs (RFC 4251 section 5): big-endian 32-bit numbers and
// length-prefixed strings. The reader takes outside input: every length is checked against what
// is left before anything is read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

class WireReader {
 public:
  explicit WireReader(std::string_view data) : rest_(data) {}

  std::optional<uint32_t> u32() {
    if (rest_.size() < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(rest_.data());
    rest_.remove_prefix(4);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  // A string's bytes, a view into the data given.
  std::optional<std::string_view> string() {
    auto length = u32();
    if (!length || *length > rest_.size()) return std::nullopt;
    std::string_view out = rest_.substr(0, *length);
    rest_.remove_prefix(*length);
    return out;
  }
  bool empty() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

class WireWriter {
 public:
  WireWriter& u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((v >> shift) & 0xff));
    return *this;
  }
  WireWriter& string(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    out_.append(s);
    return *this;
  }
  WireWriter& raw(std::string_view s) {
    out_.append(s);
    return *this;
  }
  std::string& text() { return out_; }
  size_t size() const { return out_.size(); }

 private:
  std::string out_;
};

}  // namespace tarvel
