#pragma once
#include <libssh2.h>

#include <memory>

#include "core/unique_fd.h"
#include "ssh/session_handle.h"

namespace tarvel {

// Carries bytes both ways between a local stream socket and an SSH channel until both sides are done,
// on two threads of its own, each direction moving while the other is silent. End-of-file passes
// through in each direction; the relay frees the channel and lets go of its session when it ends.
// Used for forwarded connections and for the hop through a jump host.
void start_channel_relay(std::shared_ptr<SessionHandle> session, LIBSSH2_CHANNEL* channel, UniqueFd socket);

}  // namespace tarvel
