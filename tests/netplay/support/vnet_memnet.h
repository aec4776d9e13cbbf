// An in-memory IPv4 network that replaces the netplay library's OS table for tests: virtual
// UDP endpoints on the loopback range, a virtual clock (also a session's now_ms), and seeded
// loss, delay, jitter (which reorders) and duplication per link. Exactly repeatable for a seed;
// single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_platform.h"

struct VNetMemNet;

// What happens to a datagram on its way; percentages 0..100.
struct VNetMemLink {
    uint32_t delay_ms;
    uint32_t jitter_ms;  // each datagram's delay is delay +/- up to jitter, so later ones can overtake
    uint32_t loss_pct;
    uint32_t dup_pct;  // a second copy, with its own delay
};

struct VNetMemStats {
    uint64_t sent;
    uint64_t delivered;  // taken by a receiver
    uint64_t lost;
    uint64_t duplicated;
    uint64_t unroutable;  // no socket bound at the destination
};

VNetMemNet* vnet_memnet_create(uint32_t seed);
// Uninstalls it when installed, then frees it.
void vnet_memnet_destroy(VNetMemNet* net);
// Puts the network's table in place of the current one, and back.
void vnet_memnet_install(VNetMemNet* net);
void vnet_memnet_uninstall(VNetMemNet* net);
// The link for datagrams from `from_port` to `to_port` (0 matches any); the last matching rule
// set wins, the default link (all zero) delivers at once.
void vnet_memnet_set_link(VNetMemNet* net, uint16_t from_port, uint16_t to_port, const VNetMemLink& link);
uint64_t vnet_memnet_now_ms(const VNetMemNet* net);
// For a session's now_ms hook: `user` is the network.
uint64_t vnet_memnet_now_ms_hook(void* user);
void vnet_memnet_advance_ms(VNetMemNet* net, uint64_t ms);
// Datagrams waiting anywhere (due or not).
size_t vnet_memnet_in_flight(const VNetMemNet* net);
VNetMemStats vnet_memnet_stats(const VNetMemNet* net);
// What vnet_ipv4_enumerate sees: address (host order) and name per entry.
void vnet_memnet_set_interfaces(VNetMemNet* net, const std::vector<VNetOsInterface>& interfaces);
