// Each socket test takes its ports from a range of its own, so tests never meet each other's
// ports even where no private network namespace could be had. A test asks
// vnet_udp_find_free_port(base, span) inside its range rather than assuming a port is free.
#pragma once

#include "netplay/vnet/vnet_platform.h"

constexpr int VNET_TEST_PORTS_SOCKETS = 21000;
constexpr int VNET_TEST_PORTS_TRANSPORT_PEER = 21100;
constexpr int VNET_TEST_PORTS_TRANSPORT_HUB = 21200;
constexpr int VNET_TEST_PORTS_RELAY = 21300;
constexpr int VNET_TEST_PORTS_RELAY_PROCESS = 21400;
constexpr int VNET_TEST_PORTS_BENCH = 21500;
constexpr int VNET_TEST_PORTS_TURN = 21600;        // coturn's listening and relay ports
constexpr int VNET_TEST_PORTS_ICE_AGENTS = 21700;  // agents bound to exact ports, NAT stand-ins
constexpr int VNET_TEST_PORTS_PEERS = 21800;       // peer processes and their relays
constexpr int VNET_TEST_PORTS_STUN = 21900;        // the STUN tests' servers
constexpr int VNET_TEST_PORT_SPAN = 100;

// A port the kernel has just handed out on 127.0.0.1 and that is free again, for a socket that
// must be bound to a stated port: tests running side by side get different ones, where two
// scanning one fixed range could pick the same. 0 when no socket could be had.
inline int vnet_test_ephemeral_port(void) {
    uint64_t s = vnet_os_socket_create_dgram();
    const VNetSockAddr any = vnet_sockaddr_ipv4(0x7F000001u, 0);
    VNetSockAddr local{};
    const bool ok = vnet_os_bind(s, &any) == 0 && vnet_os_local_address(s, &local) == 0;
    vnet_os_socket_destroy(&s);
    return ok ? vnet_sockaddr_port(&local) : 0;
}
