#pragma once
#include <string>
#include <string_view>

namespace tarvel {

// Turns a byte stream into valid UTF-8 text piece by piece. A sequence split between two reads is
// held back until its rest arrives; bytes that can never form a character become U+FFFD.
class Utf8Stream {
 public:
  std::string feed(std::string_view bytes);
  // What is still held back, as replacement characters: the stream has ended.
  std::string finish();

 private:
  std::string pending_;
};

// Whether `bytes` is UTF-8 text as a whole (NUL included).
bool is_utf8(std::string_view bytes);

// Length of the UTF-8 character `text` starts with, 0 when it does not start with a whole one.
size_t utf8_char_length(std::string_view text);

}  // namespace tarvel
