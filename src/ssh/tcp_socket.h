#pragma once
#include <cstdint>
#include <string>

#include "core/deadline.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace tarvel {
// Resolves host:port and connects to each address in turn until one answers or the deadline passes.
// The socket is left non-blocking with TCP_NODELAY set. The error is the detail the page shows:
// the last attempt's system message, the resolver's message, or "could not resolve to any addresses".
Result<UniqueFd> tcp_connect(const std::string& host, uint16_t port, Deadline deadline);
}  // namespace tarvel
