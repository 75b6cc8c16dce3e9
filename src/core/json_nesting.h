#pragma once
// A bound on how deeply JSON text may nest arrays and objects. Values are copied, compared and
// written out recursively, so text nested thousands deep would exhaust the stack; it is refused
// before it is parsed.
#include <cstddef>
#include <string_view>

namespace tarvel {

// Far deeper than any request or stored file of this program, far shallower than the stack allows.
inline constexpr size_t kMaxJsonNesting = 128;

// Whether `text` opens more than `limit` arrays or objects inside one another (brackets inside
// strings do not count). Linear, and it stops at the first level beyond the limit.
bool json_nesting_exceeds(std::string_view text, size_t limit = kMaxJsonNesting);

}  // namespace tarvel
