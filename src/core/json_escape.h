#pragma once
#include <string>
#include <string_view>

namespace tarvel {

// Appends `text` as a JSON string (quotes included) to `out`, escaped exactly as the JSON library
// writes it (quote, backslash and control characters; everything else, UTF-8 included, as is).
// Made for the shell's output, megabytes a second of mostly plain text: runs that need no escape
// are found eight bytes at a time and copied whole. Returns false, with `out` unchanged, when `text`
// is not UTF-8; the caller then lets the library decide what to write.
bool append_json_string(std::string& out, std::string_view text);

}  // namespace tarvel
