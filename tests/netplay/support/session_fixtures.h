// Small pieces the session, scheduler and driver tests share: datagrams built into a vector,
// quiet session hooks on the in-memory network's clock, a two-seat pair brought to running, and
// one session fed by hand through a bare socket.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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
                                      uint32_t session_number, uint32_t seat_mask = 0) {
    VNetSessionConfig c{};
    c.seat_mask = seat_mask;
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

// One session on the in-memory network (127.0.0.1:7700) whose one peer address (7701) is a bare
// socket the test writes and reads, speaking for any seat.
class VNetFedSession : public ::testing::Test {
   protected:
    void open(uint32_t seed, int seats, int local, int delay, uint32_t session_number,
              uint32_t seat_mask = 0) {
        net = vnet_memnet_create(seed);
        vnet_memnet_install(net);
        vnet_memnet_advance_ms(net, 1000);
        s = vnet_test_session(vnet_test_quiet_hooks(net), seats, local, delay, session_number, seat_mask);
        ASSERT_TRUE(s);
        ASSERT_EQ(vnet_session_start_lan(s, "127.0.0.1:7700", "127.0.0.1:7701"), 0);
        raw = vnet_os_socket_create_dgram();
        const VNetSockAddr at = vnet_sockaddr_ipv4(0x7F000001u, 7701);
        ASSERT_EQ(vnet_os_bind(raw, &at), 0);
    }
    void TearDown() override {
        vnet_session_destroy(s);
        vnet_os_socket_destroy(&raw);
        vnet_memnet_destroy(net);
    }
    // Sends the datagram to the session and pumps it once.
    void deliver(const VNetBytes& b) {
        ASSERT_FALSE(b.empty());
        const VNetSockAddr to = vnet_sockaddr_ipv4(0x7F000001u, 7700);
        vnet_os_sendto(raw, b.data(), static_cast<int>(b.size()), &to);
        vnet_session_pump(s);
    }
    // Every datagram of `type` the session sent since the last call.
    std::vector<VNetMsg> drain(uint16_t type) {
        std::vector<VNetMsg> got;
        uint8_t buf[1500];
        int n;
        while ((n = vnet_os_recvfrom(raw, buf, sizeof buf, nullptr, nullptr)) >= 0) {
            auto m = std::make_unique<VNetMsg>();
            if (vnet_proto_decode(buf, n, VNET_PROTO_MAGIC, m.get()) == 0 && m->type == type)
                got.push_back(*m);
        }
        return got;
    }

    VNetMemNet* net = nullptr;
    VNetSession* s = nullptr;
    uint64_t raw = VNET_OS_INVALID_SOCKET;
};
