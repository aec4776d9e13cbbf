// Small pieces the session, scheduler and driver tests share: datagrams built into a vector,
// quiet session hooks on the in-memory network's clock, and a two-seat pair brought to running.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_session.h"
#include "vnet_memnet.h"

using VNetBytes = std::vector<uint8_t>;

// What an encoder `f(buffer, capacity)` wrote; empty when it refused.
template <typename F>
VNetBytes vnet_test_build(F f) {
    uint8_t b[VNET_PROTO_MAX_DATAGRAM];
    const int n = f(b, static_cast<int>(sizeof b));
    return n > 0 ? VNetBytes(b, b + n) : VNetBytes();
}

// Rows of length 0, nothing published, the network's clock.
inline VNetSessionHooks vnet_test_quiet_hooks(VNetMemNet* net) {
    VNetSessionHooks h{};
    h.sample_local = [](uint32_t, VNetInputRow* row, void*) { row->payload_length = 0; };
    h.publish = [](uint32_t, const VNetInputRow*, int, void*) {};
    h.now_ms = vnet_memnet_now_ms_hook;
    h.user = net;
    return h;
}

inline VNetSession* vnet_test_session(const VNetSessionHooks& hooks, int seats, int seat, int delay,
                                      uint32_t session_number) {
    VNetSessionConfig c{};
    c.seat_count = static_cast<uint8_t>(seats);
    c.local_seat = static_cast<uint8_t>(seat);
    c.input_delay = static_cast<uint8_t>(delay);
    c.input_redundancy = 3;
    c.session_number = session_number;
    c.protocol_magic = VNET_PROTO_MAGIC;
    return vnet_session_create(&c, &hooks);
}

// Host on 127.0.0.1:`port` learning its peer, guest on port + 1; both pumped 1 ms at a time until
// running. False when they did not get there within `max_ms`.
inline bool vnet_test_run_pair(VNetMemNet* net, VNetSession* host, VNetSession* guest, int port,
                               int max_ms = 500) {
    const std::string h = "127.0.0.1:" + std::to_string(port), g = "127.0.0.1:" + std::to_string(port + 1);
    if (vnet_session_start_lan(host, h.c_str(), "") != 0 ||
        vnet_session_start_lan(guest, g.c_str(), h.c_str()) != 0)
        return false;
    for (int i = 0; i < max_ms && !(vnet_session_is_running(host) && vnet_session_is_running(guest)); i++) {
        vnet_session_pump(host);
        vnet_session_pump(guest);
        vnet_memnet_advance_ms(net, 1);
    }
    return vnet_session_is_running(host) && vnet_session_is_running(guest);
}
