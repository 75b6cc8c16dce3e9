#pragma once
#include <libssh2.h>

#include <cstddef>
#include <memory>

#include "core/unique_fd.h"
#include "ssh/session_handle.h"

namespace tarvel {

// Carries bytes both ways between a local stream socket and an SSH channel until both sides are done.
// End-of-file passes through in each direction; the relay then closes and frees the channel. Used
// for forwarded connections and for the hop through a jump host.
//
// Every relay of one session is served by one thread for that session (it exists while the session
// has relays), so a forward costs no thread per client. `hold` is kept until the relay has ended
// (a forward counts its clients with it).
void start_channel_relay(std::shared_ptr<SessionHandle> session, LIBSSH2_CHANNEL* channel, UniqueFd socket,
                         std::shared_ptr<void> hold = nullptr);

// The relays running now, over all sessions (for tests and logs).
size_t running_channel_relays();

}  // namespace tarvel
