// What the netplay benchmarks share: two sessions on loopback UDP brought to running.
#pragma once

#include <string>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_session.h"

inline std::string bench_vnet_endpoint(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Binds s[0] and s[1] to two free ports from `port_base` on, each the other's peer, and pumps
// them (with short sleeps) until both run. False when no ports were free or they never ran.
inline bool bench_vnet_start_loopback_pair(VNetSession* s[2], int port_base) {
    const int a = vnet_udp_find_free_port(port_base, 20);
    const int b = a < 0 ? -1 : vnet_udp_find_free_port(a + 1, 20);
    if (a < 0 || b < 0 || !s[0] || !s[1] ||
        vnet_session_start_lan(s[0], bench_vnet_endpoint(a).c_str(), bench_vnet_endpoint(b).c_str()) != 0 ||
        vnet_session_start_lan(s[1], bench_vnet_endpoint(b).c_str(), bench_vnet_endpoint(a).c_str()) != 0)
        return false;
    for (int i = 0; i < 1000 && !(vnet_session_is_running(s[0]) && vnet_session_is_running(s[1])); i++) {
        vnet_session_pump(s[0]);
        vnet_session_pump(s[1]);
        vnet_os_sleep_micros(500);
    }
    return vnet_session_is_running(s[0]) && vnet_session_is_running(s[1]);
}
