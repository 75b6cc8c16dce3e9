#pragma once
#include <cstdint>
#include <string>

#include "core/cancel_token.h"
#include "core/deadline.h"
#include "core/result.h"
#include "core/unique_fd.h"

#include <netdb.h>

#include <memory>

namespace tarvel {

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// The TCP addresses of host:port (for binding when `passive`). The error is the resolver's message.
Result<AddressList> resolve_tcp(const std::string& host, uint16_t port, bool passive);

// Resolves host:port and connects to each address in turn until one answers or the deadline passes.
// The socket is left non-blocking with TCP_NODELAY set. The error is the detail the page shows:
// the last attempt's system message, the resolver's message, or "could not resolve to any addresses".
// A cancelled `cancel` (may be null) ends the attempt at once.
Result<UniqueFd> tcp_connect(const std::string& host, uint16_t port, Deadline deadline,
                             const CancelToken* cancel = nullptr);
}  // namespace tarvel
