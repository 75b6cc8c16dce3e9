#pragma once
#include <libssh2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
//
// What the relays of one session hold (bytes the server may still send into their receive windows,
// bytes arrived and not yet passed to their sockets, and bytes read from their sockets not yet
// written to their channels) stays within kRelayBudget plus a floor of kRelayFloor per relay,
// however many clients stop reading: each relay gets an equal share of the budget, and one whose
// client does not take what it has is granted no more window, so its server stops sending. A relay
// whose client reads keeps at least its floor and gets its share back as the budget frees.
void start_channel_relay(std::shared_ptr<SessionHandle> session, LIBSSH2_CHANNEL* channel, UniqueFd socket,
                         std::shared_ptr<void> hold = nullptr);

// The relays running now, over all sessions (for tests and logs).
size_t running_channel_relays();

// What all relays of one session may hold together: four clients at once get the full 4 MiB share a
// fast sender needs. Measured with bench/forward_clients.py (64 and 256 clients of 2 MB, against
// `ssh -L`): 16 MiB kept pace with `ssh -L` at 64 clients (peak 39 MB) and beat it at 256 (48 MB);
// 64 MiB and 256 MiB were no faster but grew to 107 and 200 MB: the one relay thread drains what it
// can, and a larger budget only lets the server pile more into libssh2's queue, whose length every
// channel read walks.
inline constexpr size_t kRelayBudget = 16 * 1024 * 1024;
// What each relay may hold on top, whatever the budget: a 32 KiB window and one 32 KiB client read.
inline constexpr size_t kRelayFloor = 64 * 1024;

// What the relays of every session hold now, as counted against their budgets (for tests and logs).
size_t channel_relays_held_bytes();

// Opens a direct-tcpip channel to host:port for a relay: with no receive window, so that what the
// server sends on it is granted out of the session's budget.
SshOutcome<LIBSSH2_CHANNEL*> open_relay_channel(SessionHandle& session, const std::string& host, uint16_t port,
                                                const std::string& origin_host, uint16_t origin_port,
                                                Deadline deadline = {});

}  // namespace tarvel
