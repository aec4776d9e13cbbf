// Endpoint texts and IPv4 addresses: host:port parsing, resolution, the machine's interface
// addresses for the lobby and LAN screens, free UDP ports.
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_platform.h"

// A row of vnet_ipv4_enumerate.
struct VNetIpv4Row {
    char address[16];  // "%u.%u.%u.%u"
    char name[128];    // interface name, UTF-8
};

// One interface address before normalisation.
struct VNetIpv4Candidate {
    uint32_t address;  // host order
    char name[128];
    uint32_t preferred;  // the address this machine would use toward the public network
    uint32_t address_class;
};

// Setting: the public address the interface probe connects a UDP socket to (port 53; nothing is
// sent) to learn which local address the machine prefers.
#define VNET_IPV4_PROBE_ADDRESS_ENV "VNET_IPV4_PROBE_ADDRESS"
#define VNET_IPV4_PROBE_ADDRESS_DEFAULT "8.8.8.8"

// ---- vnet_address.cpp -------------------------------------------------------------------
// "host:port" split at the last ':'; an empty host becomes "0.0.0.0". 0 or -1.
int vnet_os_parse_hostport(const char* text, char* host_out, int host_capacity, uint16_t* port_out);
// 1 when `text` is exactly a dotted IPv4 address, ':' and a port 1..65535 (what a LAN room names
// as its host endpoint), else 0.
int vnet_endpoint_ipv4_valid(const char* text);
// "host:port" whose host is a dotted IPv4 address or a host name, with a port 1..65535, as
// "a.b.c.d:port" in `out` (22 bytes hold any; less is refused). A name is made of letters,
// digits, '-', '_' and '.' and is not digits and dots alone: the look-up reads "192.168.1" as
// 192.168.0.1, so a mistyped address is refused rather than dialled elsewhere. 0; -1 when the
// text names no such endpoint (nothing looked up, `out` empty); -2 when the name did not resolve
// (vnet_os_resolve_error says why). A name's look-up blocks.
int vnet_endpoint_resolve_ipv4(const char* text, char* out, int capacity);
// 1 when vnet_endpoint_resolve_ipv4 would look `text`'s host up (a name, not a dotted address),
// else 0; nothing is looked up.
int vnet_endpoint_names_host(const char* text);
// Fills an IPv4 socket address; a null, empty or "0.0.0.0" host is the any-address, a dotted
// literal is converted, any other name is looked up (blocking). 0 or -1.
int vnet_os_resolve_sockaddr(const char* host, uint16_t port, VNetSockAddr* out);
// Why this thread's last failed vnet_os_resolve_sockaddr failed: what the look-up said of it
// (vnet_os_note_resolve_error; the system's own words through the system table), else "no such
// host".
const char* vnet_os_resolve_error(void);
// Called by a table's failing look-up with its words (null or empty: none).
void vnet_os_note_resolve_error(const char* words);
// The number of distinct usable interface addresses (the first `capacity` written), or -1.
int vnet_ipv4_enumerate(VNetIpv4Row* rows, int capacity);
// Class 0 private, 1 shared address space, 2 other, 3 link-local, 4 loopback; -1 unusable.
int vnet_ipv4_address_class(uint32_t address);
// The enumeration's last steps on a given candidate list (reordered in place): drops unusable
// addresses, marks the preferred one (0: none), sorts, writes distinct addresses. Same result
// as vnet_ipv4_enumerate.
int vnet_ipv4_normalise(VNetIpv4Candidate* candidates, int count, uint32_t preferred, VNetIpv4Row* rows,
                        int capacity);
// 1 when a UDP socket binds 0.0.0.0:port; 0 outside 1..65535 or when binding fails.
int vnet_udp_port_available(int port);
// The first bindable port of start .. start+span-1 (start outside 1..65535 is 7777; span of 0
// or less is 32), stopping at 65535; -1 when none binds.
int vnet_udp_find_free_port(int start, int span);
// Rewrites `text` as its host, ':' and `port`. 0, or -1 when refused or truncated.
int vnet_endpoint_set_port(char* text, int size, int port);
// "a.b.c.d:port" of a socket address into `out` (at least 22 bytes).
void vnet_sockaddr_format(const VNetSockAddr* addr, char* out, int capacity);
// Family, port and address equal.
int vnet_sockaddr_equal(const VNetSockAddr* a, const VNetSockAddr* b);
