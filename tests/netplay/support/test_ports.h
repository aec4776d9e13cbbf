// Each socket test takes its ports from a range of its own, so tests never meet each other's
// ports even where no private network namespace could be had. A test asks
// vnet_udp_find_free_port(base, span) inside its range rather than assuming a port is free.
#pragma once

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
constexpr int VNET_TEST_PORTS_LAN = 22000;         // Direct IP hosts
constexpr int VNET_TEST_PORT_SPAN = 100;
