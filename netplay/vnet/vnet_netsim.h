// The link simulator: delays, jitters and drops received datagrams for testing, configured from
// VNET_SIM_LATENCY_MS, VNET_SIM_JITTER_MS, VNET_SIM_LOSS_PCT and VNET_SIM_SEED. Its clock is
// vnet_os_monotonic_ms.
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_platform.h"

static constexpr int VNET_NETSIM_SLOTS = 256;
static constexpr uint32_t VNET_NETSIM_MAX_LATENCY_MS = 2000;
static constexpr uint32_t VNET_NETSIM_MAX_LOSS_PCT = 90;
static constexpr uint32_t VNET_NETSIM_DEFAULT_SEED = 0x5EED1234u;
static constexpr uint64_t VNET_NETSIM_REPORT_MS = 10000;

struct VNetNetsimSlot {
    uint8_t data[1200];
    int length;
    uint64_t release_ms;
    VNetSockAddr source;
    uint8_t used;
};

struct VNetNetsim {
    uint32_t latency_ms;
    uint32_t jitter_ms;
    uint32_t loss_pct;
    uint32_t rng;  // xorshift32 state
    VNetNetsimSlot slots[VNET_NETSIM_SLOTS];
    uint64_t held;
    uint64_t dropped;
    uint64_t overflow;
    uint32_t depth;
    uint32_t peak;
    uint64_t next_report_ms;
};

// ---- vnet_netsim.cpp --------------------------------------------------------------------
// A simulator from the environment, or null when none is configured (or it is refused).
VNetNetsim* vnet_netsim_create(void);
// Prints the final counters and frees it; null is ignored.
void vnet_netsim_destroy(VNetNetsim* sim);
// 1 when the datagram was consumed (held or dropped), 0 when it passes through.
int vnet_netsim_hold(VNetNetsim* sim, const void* datagram, int length, const VNetSockAddr* source);
// The earliest due datagram: its length, 0 when none is due, -1 when the due one was larger
// than `capacity` and was discarded.
int vnet_netsim_due(VNetNetsim* sim, void* buffer, int capacity, VNetSockAddr* source);
// Repeats the banner with the counters every ten seconds.
void vnet_netsim_heartbeat(VNetNetsim* sim);
