#pragma once
#include <chrono>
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

// How long an attempt on one address has before the next address is tried beside it (RFC 8305's
// connection attempt delay): a first address that never answers (a broken IPv6 route) costs this
// much, not the whole time limit.
inline constexpr std::chrono::milliseconds kConnectionAttemptDelay{250};

// Resolves host:port ("[::1]" stands for ::1) and connects, trying the addresses in the resolver's
// order: each next one after kConnectionAttemptDelay or as soon as the attempts under way failed;
// the first to answer wins. The socket is left non-blocking with TCP_NODELAY set. The error is the
// detail the page shows: the last attempt's system message, the resolver's message, or "could not
// resolve to any addresses". A cancelled `cancel` (may be null) ends the attempt at once.
Result<UniqueFd> tcp_connect(const std::string& host, uint16_t port, Deadline deadline,
                             const CancelToken* cancel = nullptr);
// The same from resolved addresses.
Result<UniqueFd> connect_first_answering(const addrinfo* addresses, Deadline deadline, const CancelToken* cancel);
}  // namespace tarvel
