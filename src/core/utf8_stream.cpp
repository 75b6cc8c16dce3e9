#include "core/utf8_stream.h"

#include <cstdint>
#include <cstring>

namespace tarvel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts, 0 for a byte that cannot start one.
size_t sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether `b` may follow `lead` as the continuation byte at position `pos` (1-based).
bool valid_continuation(unsigned char lead, size_t pos, unsigned char b) {
  if ((b & 0xC0) != 0x80) return false;
  if (pos != 1) return true;
  switch (lead) {
    case 0xE0: return b >= 0xA0;  // no overlong forms
    case 0xED: return b <= 0x9F;  // no surrogates
    case 0xF0: return b >= 0x90;
    case 0xF4: return b <= 0x8F;  // nothing above U+10FFFF
    default: return true;
  }
}

}  // namespace

std::string Utf8Stream::feed(std::string_view bytes) {
  std::string in;
  std::string_view data = bytes;
  if (!pending_.empty()) {
    in = std::move(pending_);
    in.append(bytes);
    pending_.clear();
    data = in;
  }
  std::string out;
  out.reserve(data.size());
  size_t i = 0;
  while (i < data.size()) {
    const auto lead = static_cast<unsigned char>(data[i]);
    if (lead < 0x80) {
      // Fast path for runs of ASCII, most of what a terminal prints: eight bytes at a time.
      size_t j = i + 1;
      for (uint64_t w; j + 8 <= data.size(); j += 8) {
        std::memcpy(&w, data.data() + j, 8);
        if (w & 0x8080808080808080ULL) break;
      }
      while (j < data.size() && static_cast<unsigned char>(data[j]) < 0x80) ++j;
      out.append(data.substr(i, j - i));
      i = j;
      continue;
    }
    const size_t len = sequence_length(lead);
    if (len == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    while (k < len && i + k < data.size() && valid_continuation(lead, k, static_cast<unsigned char>(data[i + k]))) ++k;
    if (k == len) {
      out.append(data.substr(i, len));
      i += len;
    } else if (i + k == data.size()) {
      pending_.assign(data.substr(i));  // the rest may come with the next read
      break;
    } else {
      out.append(kReplacement);  // a broken sequence counts once, then its next byte starts afresh
      i += k;
    }
  }
  return out;
}

std::string Utf8Stream::finish() {
  std::string out = pending_.empty() ? std::string() : std::string(kReplacement);
  pending_.clear();
  return out;
}

size_t utf8_char_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t len = sequence_length(lead);
  if (len == 0 || text.size() < len) return 0;
  for (size_t k = 1; k < len; ++k)
    if (!valid_continuation(lead, k, static_cast<unsigned char>(text[k]))) return 0;
  return len;
}

bool is_utf8(std::string_view bytes) {
  Utf8Stream stream;
  return stream.feed(bytes) + stream.finish() == bytes;
}

}  // namespace tarvel
