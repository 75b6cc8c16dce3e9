#pragma once
// Standard base64, with padding.
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

// Bytes of base64 text; nothing when it is not base64 (no blanks or line breaks allowed).
std::optional<std::string> base64_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);

}  // namespace tarvel
