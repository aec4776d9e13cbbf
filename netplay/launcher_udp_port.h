// UDP port helpers for the launcher's netplay screens: whether a port can be bound, a free port
// near a wished one, the guest's own local port, and the port of an endpoint text ("host:port").
// A probe binds a fresh socket and closes it at once, so its answer may be stale by the time the
// real socket binds.
#pragma once

constexpr int LAUNCHER_UDP_DEFAULT_PORT = 7777;
constexpr int LAUNCHER_UDP_GUEST_FIRST_PORT = 7778;
constexpr int LAUNCHER_UDP_GUEST_PORTS = 32;

// ---- launcher_udp_port.cpp ---------------------------------------------------------------------
// 1 when a UDP socket binds to any address on `port` (1..65535), else 0.
int launcher_udp_port_available(int port);
// The first available port of `first`, `first` + 1, ... for `count` ports, never past 65535 (a
// `first` outside 1..65535 means 7777, a `count` of 0 or less means 32); -1 when none is.
int launcher_udp_find_free_port(int first, int count);
// "0.0.0.0:<port>" for the first available port of 7778..7809. 0, or -1 when none is free, the
// buffer is missing or below 16 bytes, or the text does not fit.
int launcher_udp_prepare_guest_bind(char* buffer, int capacity);
// The number after the last colon when it is 1..65535; 7777 for anything else.
int launcher_endpoint_port(const char* text);
// Rewrites the text as its host part (before the last colon, or the whole text without one; at
// most 63 characters; empty becomes "0.0.0.0"), a colon and `port`. 0, or -1 for a missing
// text, a capacity below 4, a port outside 1..65535, or a result that does not fit (the buffer
// then holds it cut).
int launcher_endpoint_set_port(char* text, int capacity, int port);
// Starts the socket layer once; later calls return at once.
void zid_net_startup(void);
