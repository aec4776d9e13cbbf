// Guards the transport on real loopback sockets: a learning host that answers its first guest
// only, and a LAN hub that forwards between its guests while a stranger's forged datagrams go
// nowhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_transport.h"
#include "test_ports.h"

namespace {

constexpr uint32_t M = VNET_PROTO_MAGIC;
constexpr uint32_t SESSION = 77;
using Bytes = std::vector<uint8_t>;

// Every READY carries the same M and SESSION, so two calls with the same seat give identical
// bytes. The copy is cut to the length the encoder returns, not the full 32.
Bytes ready(uint8_t seat) {
    uint8_t b[32];
    return Bytes(b, b + vnet_proto_encode_ready(b, sizeof b, M, SESSION, seat));
}

std::string endpoint(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Reads what arrives within ~200 ms (loopback delivers at once; the wait covers a busy machine).
std::vector<Bytes> collect(VNetTransport* t, size_t want) {
    std::vector<Bytes> got;
    uint8_t buf[1200];
    // Each empty pass waits up to 1 ms, so 200 passes bound the wait. The loop stops early once
    // `want` datagrams are in; a caller expecting none still passes 1, because 0 would skip this
    // wait.
    for (int spins = 0; spins < 200 && got.size() < want; spins++) {
        const int n = vnet_transport_recv(t, buf, sizeof buf);
        if (n > 0) {
            got.emplace_back(buf, buf + n);
        } else {
            vnet_os_poll_recv(t->socket, 1);
        }
    }
    // Anything more that was on its way.
    vnet_os_sleep_micros(20000);
    // The result can therefore exceed `want`, which lets the exact size checks catch a duplicate
    // or stray datagram.
    for (int n; (n = vnet_transport_recv(t, buf, sizeof buf)) > 0;) got.emplace_back(buf, buf + n);
    return got;
}

int ports(int base, int* out, int count) {
    int next = base;
    for (int i = 0; i < count; i++) {
        // Each search starts just past the last port found, so the ports differ, and the count
        // shrinks to stay inside the span. With base 100 and span 20, finding 103 leaves 16
        // candidates from 104.
        out[i] = vnet_udp_find_free_port(next, base + VNET_TEST_PORT_SPAN - next);
        if (out[i] < 0) return -1;
        next = out[i] + 1;
    }
    return 0;
}

void send(VNetTransport* t, const Bytes& b) {
    EXPECT_EQ(vnet_transport_send(t, b.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
}

TEST(VnetTransportUdp, LearningHostAnswersItsFirstGuestOnly) {
    int p[3];
    ASSERT_EQ(ports(VNET_TEST_PORTS_TRANSPORT_PEER, p, 3), 0);
    VNetTransport host, guest, stranger;
    vnet_transport_init(&host);
    vnet_transport_init(&guest);
    vnet_transport_init(&stranger);
    // The empty peer address makes this the learning side; the other two are given its endpoint.
    ASSERT_EQ(vnet_transport_start_lan(&host, endpoint(p[0]).c_str(), ""), 0);
    ASSERT_EQ(vnet_transport_start_lan(&guest, endpoint(p[1]).c_str(), endpoint(p[0]).c_str()), 0);
    ASSERT_EQ(vnet_transport_start_lan(&stranger, endpoint(p[2]).c_str(), endpoint(p[0]).c_str()), 0);

    send(&guest, ready(1));
    ASSERT_EQ(collect(&host, 1).size(), 1u);
    // The guest's datagram has to be read first: it supplies the pending peer accepted here.
    vnet_transport_accept_pending_peer(&host);
    // Same bytes as the guest's next datagram, so only the source address can tell them apart.
    send(&stranger, ready(1));
    send(&guest, ready(1));
    EXPECT_EQ(collect(&host, 2).size(), 1u);  // the guest's only

    send(&host, ready(0));
    EXPECT_EQ(collect(&guest, 1).size(), 1u);
    EXPECT_EQ(collect(&stranger, 1).size(), 0u);
    for (VNetTransport* t : {&host, &guest, &stranger}) vnet_transport_shutdown(t);
}

TEST(VnetTransportUdp, HubOverThreeLoopbackEndpointsIgnoresAForger) {
    int p[4];
    ASSERT_EQ(ports(VNET_TEST_PORTS_TRANSPORT_HUB, p, 4), 0);
    VNetTransport hub, one, two, forger;
    for (VNetTransport* t : {&hub, &one, &two, &forger}) vnet_transport_init(t);
    // The hub gets the same magic and session that ready() writes.
    vnet_transport_set_session(&hub, M, SESSION, 3);
    ASSERT_EQ(vnet_transport_start_lan_hub(&hub, endpoint(p[0]).c_str()), 0);
    ASSERT_EQ(vnet_transport_start_lan(&one, endpoint(p[1]).c_str(), endpoint(p[0]).c_str()), 0);
    ASSERT_EQ(vnet_transport_start_lan(&two, endpoint(p[2]).c_str(), endpoint(p[0]).c_str()), 0);
    ASSERT_EQ(vnet_transport_start_lan(&forger, endpoint(p[3]).c_str(), endpoint(p[0]).c_str()), 0);

    send(&one, ready(1));
    send(&two, ready(2));
    EXPECT_EQ(collect(&hub, 2).size(), 2u);
    // Drops whatever the hub forwarded while the guests were joining, so the later counts for
    // `one` start from nothing.
    collect(&one, 1);

    send(&forger, ready(1));  // claims seat 1, whose address is known
    send(&forger, ready(2));
    // Reading the hub comes before checking the guests, since collect() is what runs its receive
    // path.
    EXPECT_EQ(collect(&hub, 2).size(), 0u);
    EXPECT_EQ(collect(&one, 1).size(), 0u);
    EXPECT_EQ(collect(&two, 1).size(), 0u);

    send(&one, ready(1));
    EXPECT_EQ(collect(&hub, 1).size(), 1u);
    EXPECT_EQ(collect(&two, 1).size(), 1u);
    // The sender must not get its own datagram back.
    EXPECT_EQ(collect(&one, 1).size(), 0u);

    const Bytes host_ready = ready(0);
    // The result is the size of one datagram, 18 bytes, although both guests receive a copy.
    EXPECT_EQ(vnet_transport_send(&hub, host_ready.data(), static_cast<int>(host_ready.size())), 18);
    EXPECT_EQ(collect(&one, 1).size(), 1u);
    EXPECT_EQ(collect(&two, 1).size(), 1u);
    EXPECT_EQ(collect(&forger, 1).size(), 0u);
    for (VNetTransport* t : {&hub, &one, &two, &forger}) vnet_transport_shutdown(t);
}

}  // namespace
