// A lossy UDP relay on 127.0.0.1 between two peer processes: what peer A sends to the relay's
// port A reaches peer B from the relay's port B, and the other way round, with seeded loss,
// latency, jitter (which reorders) and duplication per datagram. The kernel here offers no netem
// queueing discipline, so this stands in for one. Runs until its time or datagram budget is
// spent, or until asked to stop.
#pragma once

#include <atomic>
#include <cstdint>

#include "netplay/vnet/vnet_platform.h"

struct VNetRelayConfig {
    uint16_t listen_a;    // peer A sends here
    uint16_t listen_b;    // peer B sends here
    VNetSockAddr peer_a;  // gets what arrives at listen_b, from listen_a
    VNetSockAddr peer_b;  // gets what arrives at listen_a, from listen_b
    uint32_t delay_ms;
    uint32_t jitter_ms;
    uint32_t loss_pct;
    uint32_t dup_pct;
    uint32_t seed;
    uint64_t run_ms;         // stop after this long (wall time of the monotonic clock)
    uint64_t max_datagrams;  // stop after receiving this many (0: no count limit)
};

struct VNetRelayStats {
    uint64_t received;
    uint64_t forwarded;
    uint64_t lost;
    uint64_t duplicated;
};

// Binds both ports on 127.0.0.1 and relays; 0 when it ran, -1 when a port could not be bound.
// `ready` (may be null) is set once both ports are bound.
int vnet_relay_run(const VNetRelayConfig* config, const std::atomic<bool>* stop, std::atomic<bool>* ready,
                   VNetRelayStats* stats);
