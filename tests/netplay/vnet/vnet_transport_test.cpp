// Guards the transport against adopting or answering the wrong peer, a hub that lets a stranger
// take a seat's address or reflect traffic to the guests, a hub that forwards a guest speaking
// for another seat, datagrams handed over before the link simulator's delay, and a
// batched socket read that loses, reorders or holds back a datagram.
#include "netplay/vnet/vnet_transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "netplay/vnet/vnet_protocol.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "vnet_memnet.h"

namespace {

constexpr uint32_t M = VNET_PROTO_MAGIC;
constexpr uint32_t SESSION = 0x5E55;
using Bytes = std::vector<uint8_t>;

Bytes hello(uint8_t seat, uint32_t session = SESSION) {
    uint8_t b[32];
    return Bytes(b, b + vnet_proto_encode_hello(b, sizeof b, M, session, seat, 3, 2));
}
Bytes ready(uint8_t seat) {
    uint8_t b[32];
    return Bytes(b, b + vnet_proto_encode_ready(b, sizeof b, M, SESSION, seat));
}
Bytes start() {
    uint8_t b[32];
    return Bytes(b, b + vnet_proto_encode_start(b, sizeof b, M, SESSION, 0));
}
Bytes delay_sync() {
    uint8_t b[32];
    return Bytes(b, b + vnet_proto_encode_delay_sync(b, sizeof b, M, SESSION, 1, 40));  // byte 10: delay 1
}

// A bare socket on the memory network, standing for another peer.
struct Peer {
    uint64_t socket = VNET_OS_INVALID_SOCKET;
    uint16_t port = 0;
    explicit Peer(uint16_t p) : port(p) {
        socket = vnet_os_socket_create_dgram();
        const VNetSockAddr at = vnet_sockaddr_ipv4(0x7F000001u, p);
        EXPECT_EQ(vnet_os_bind(socket, &at), 0);
    }
    ~Peer() { vnet_os_socket_destroy(&socket); }
    void send_to(uint16_t to, const Bytes& b) const {
        const VNetSockAddr dst = vnet_sockaddr_ipv4(0x7F000001u, to);
        ASSERT_EQ(vnet_os_sendto(socket, b.data(), static_cast<int>(b.size()), &dst),
                  static_cast<int>(b.size()));
    }
    std::vector<Bytes> drain() const {
        std::vector<Bytes> got;
        uint8_t buf[1500];
        int n;
        while ((n = vnet_os_recvfrom(socket, buf, sizeof buf, nullptr, nullptr)) >= 0)
            got.emplace_back(buf, buf + n);
        return got;
    }
};

std::vector<Bytes> drain(VNetTransport* t) {
    std::vector<Bytes> got;
    uint8_t buf[1200];
    int n;
    while ((n = vnet_transport_recv(t, buf, sizeof buf)) > 0) got.emplace_back(buf, buf + n);
    return got;
}

class Transport : public ::testing::Test {
   protected:
    void SetUp() override {
        for (const char* n :
             {"VNET_SIM_LATENCY_MS", "VNET_SIM_JITTER_MS", "VNET_SIM_LOSS_PCT", "VNET_SIM_SEED"})
            platform_env_set(n, nullptr);
        net = vnet_memnet_create(3);
        vnet_memnet_install(net);
        vnet_transport_init(&t);
    }
    void TearDown() override {
        vnet_transport_shutdown(&t);
        vnet_memnet_destroy(net);
        for (const char* n : {"VNET_SIM_LATENCY_MS", "VNET_SIM_LOSS_PCT"}) platform_env_set(n, nullptr);
    }
    VNetMemNet* net = nullptr;
    VNetTransport t;
};

TEST_F(Transport, LearningPeerAdoptsOnlyWhenToldAndThenIgnoresOthers) {
    ASSERT_EQ(vnet_transport_start_lan(&t, "127.0.0.1:5000", ""), 0);
    Peer guest(5001), stranger(5002);
    const Bytes answer = ready(0);
    EXPECT_EQ(vnet_transport_send(&t, answer.data(), static_cast<int>(answer.size())), -1);  // no peer yet

    guest.send_to(5000, hello(1));
    ASSERT_EQ(drain(&t).size(), 1u);
    ASSERT_TRUE(t.pending_known);
    EXPECT_EQ(vnet_sockaddr_port(&t.pending), 5001);
    EXPECT_FALSE(t.peer_known);  // stray traffic never becomes the peer by itself
    vnet_transport_accept_pending_peer(&t);
    ASSERT_TRUE(t.peer_known);

    stranger.send_to(5000, hello(1));
    stranger.send_to(5000, ready(1));
    EXPECT_EQ(drain(&t).size(), 0u);  // a second address, even with valid datagrams
    vnet_transport_accept_pending_peer(&t);
    EXPECT_EQ(vnet_sockaddr_port(&t.peer), 5001);

    EXPECT_EQ(vnet_transport_send(&t, answer.data(), static_cast<int>(answer.size())), 18);
    EXPECT_EQ(guest.drain().size(), 1u);
    EXPECT_EQ(stranger.drain().size(), 0u);
}

TEST_F(Transport, StartsRefuseBadEndpoints) {
    struct Case {
        const char* bind;
        const char* peer;
    };
    const Case cases[] = {{"127.0.0.1:5100", "no-colon"},
                          {"127.0.0.1:5100", "127.0.0.1:0"},
                          {"127.0.0.1:5100", "1.2.3.4:77x"},
                          {"127.0.0.1:5100", "unknown.invalid:5"},
                          {"no-colon", ""},
                          {"127.0.0.1:99999", ""},
                          {"198.51.100.1:5100", ""}};  // not an address of this machine
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bind) + " -> " + c.peer);
        EXPECT_EQ(vnet_transport_start_lan(&t, c.bind, c.peer), -1);
        EXPECT_EQ(t.mode, VNET_TRANSPORT_NONE);
        EXPECT_FALSE(vnet_os_socket_valid(t.socket));
    }
    // The port of a failed start is free again.
    EXPECT_EQ(vnet_transport_start_lan(&t, "127.0.0.1:5100", "127.0.0.1:5101"), 0);
    EXPECT_EQ(vnet_transport_send(&t, "x", 1), 1);
    EXPECT_EQ(vnet_transport_send(&t, nullptr, 1), -1);
    EXPECT_EQ(vnet_transport_send(&t, "x", 0), -1);
    uint8_t buf[4];
    EXPECT_EQ(vnet_transport_recv(&t, buf, 0), -1);
    EXPECT_EQ(vnet_transport_recv(nullptr, buf, 4), -1);
}

TEST_F(Transport, LanHubForwardsBetweenKnownSeatsOnly) {
    vnet_transport_set_session(&t, M, SESSION, 4);
    ASSERT_EQ(vnet_transport_start_lan_hub(&t, "127.0.0.1:6000"), 0);
    Peer seat1(6001), seat2(6002), stranger(6003);

    // A START (no sender seat) from an unknown address teaches nothing.
    seat1.send_to(6000, start());
    EXPECT_EQ(drain(&t).size(), 0u);
    EXPECT_FALSE(t.seat_known[0]);

    seat1.send_to(6000, hello(1));
    seat2.send_to(6000, hello(2));
    EXPECT_EQ(drain(&t).size(), 2u);
    ASSERT_TRUE(t.seat_known[1] && t.seat_known[2]);
    EXPECT_EQ(seat1.drain().size(), 1u);  // seat 2's HELLO, forwarded once seat 2 was known
    EXPECT_EQ(seat2.drain().size(), 0u);  // seat 1 spoke before seat 2 was known

    seat1.send_to(6000, ready(1));
    EXPECT_EQ(drain(&t).size(), 1u);
    EXPECT_EQ(seat2.drain().size(), 1u);
    EXPECT_EQ(seat1.drain().size(), 0u);  // never back to its source

    // START and DELAY_SYNC from a guest reach the host but no other guest.
    seat1.send_to(6000, start());
    seat1.send_to(6000, delay_sync());
    EXPECT_EQ(drain(&t).size(), 2u);
    EXPECT_EQ(seat2.drain().size(), 0u);

    // The stranger: forged seat 1, a wrong session, a bad trailer, garbage. None is learned,
    // forwarded or handed to the host, and seat 1 keeps its address.
    Bytes bad = hello(3);
    bad.back() ^= 1;
    for (const Bytes& b : {hello(1), ready(2), hello(3, SESSION + 1), bad, Bytes(40, 0x55)})
        stranger.send_to(6000, b);
    EXPECT_EQ(drain(&t).size(), 0u);
    EXPECT_EQ(seat1.drain().size(), 0u);
    EXPECT_EQ(seat2.drain().size(), 0u);
    EXPECT_EQ(vnet_sockaddr_port(&t.seat_addr[1]), 6001);
    EXPECT_FALSE(t.seat_known[3]);

    // The host's own sends go to every known seat.
    const Bytes from_host = ready(0);
    EXPECT_EQ(vnet_transport_send(&t, from_host.data(), static_cast<int>(from_host.size())), 18);
    EXPECT_EQ(seat1.drain().size(), 1u);
    EXPECT_EQ(seat2.drain().size(), 1u);
    EXPECT_EQ(stranger.drain().size(), 0u);
}

TEST_F(Transport, LanHubWithoutItsSessionTakesNothing) {
    ASSERT_EQ(vnet_transport_start_lan_hub(&t, "127.0.0.1:6100"), 0);
    Peer seat1(6101);
    seat1.send_to(6100, hello(1));
    EXPECT_EQ(drain(&t).size(), 0u);
    EXPECT_EQ(vnet_transport_send(&t, "x", 1), 0);  // no seat known: nothing sent, not a failure
}

// ICE agents stand in as queues; the transport only passes their pointers to these functions.
struct FakeAgent {
    std::deque<Bytes> inbox;
    std::vector<Bytes> sent;
};
VNetIceAgent* as_agent(FakeAgent* a) {
    return reinterpret_cast<VNetIceAgent*>(a);
}
int fake_send(VNetIceAgent* agent, const void* bytes, int length) {
    auto* a = reinterpret_cast<FakeAgent*>(agent);
    a->sent.emplace_back(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
    return length;
}
int fake_recv(VNetIceAgent* agent, void* buffer, int capacity, int* length) {
    auto* a = reinterpret_cast<FakeAgent*>(agent);
    if (a->inbox.empty()) return -1;
    const Bytes b = a->inbox.front();
    a->inbox.pop_front();
    *length = static_cast<int>(b.size()) < capacity ? static_cast<int>(b.size()) : capacity;
    std::memcpy(buffer, b.data(), static_cast<size_t>(*length));
    return 0;
}

TEST_F(Transport, IceHubDropsGuestsSpeakingForAnotherPlayer) {
    FakeAgent one, three;
    VNetIceAgent* agents[8] = {};
    EXPECT_EQ(vnet_transport_start_ice_hub(&t, fake_send, fake_recv, agents), -1);  // no agent in 1..7
    agents[0] = as_agent(&one);
    EXPECT_EQ(vnet_transport_start_ice_hub(&t, fake_send, fake_recv, agents), -1);  // slot 0 is unused
    agents[0] = nullptr;
    agents[1] = as_agent(&one);
    agents[3] = as_agent(&three);
    EXPECT_EQ(vnet_transport_start_ice_hub(&t, nullptr, fake_recv, agents), -1);
    vnet_transport_set_session(&t, M, SESSION, 3);
    ASSERT_EQ(vnet_transport_start_ice_hub(&t, fake_send, fake_recv, agents), 0);

    uint8_t buf[1200];
    three.inbox.push_back(Bytes(10, 0x77));  // too short to be anything
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 0);
    EXPECT_TRUE(three.inbox.empty());

    one.inbox.push_back(hello(2));  // slot 1 speaking for player 2
    one.inbox.push_back(hello(0));  // ... or for the host
    one.inbox.push_back(hello(1));
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 18);
    EXPECT_EQ(buf[10], 1);
    ASSERT_EQ(three.sent.size(), 1u);
    EXPECT_EQ(three.sent[0], hello(1));
    EXPECT_TRUE(one.sent.empty());

    three.inbox.push_back(hello(5));  // a seat at or above the seat count is no guest's either
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 0);
    EXPECT_TRUE(one.sent.empty());

    three.inbox.push_back(start());  // returned to the host, forwarded to no guest
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 18);
    EXPECT_TRUE(one.sent.empty());

    // Round robin: after slot 3 was served, slot 1 is looked at first.
    one.inbox.push_back(ready(1));
    three.inbox.push_back(ready(3));
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 18);
    EXPECT_EQ(buf[10], 1);
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 18);
    EXPECT_EQ(buf[10], 3);

    EXPECT_EQ(vnet_transport_send(&t, "ping", 4), 4);
    EXPECT_EQ(one.sent.back(), Bytes({'p', 'i', 'n', 'g'}));
    EXPECT_EQ(three.sent.back(), Bytes({'p', 'i', 'n', 'g'}));
}

Bytes bye(uint8_t seat) {
    uint8_t b[32];
    return Bytes(b, b + vnet_proto_encode_bye(b, sizeof b, M, SESSION, seat));
}

// Regression: the LAN hub took the seat byte of a datagram from a known seat's address as it
// stood, so a guest spoke for another guest (or for the host, the hub's own seat 0, which an
// unkeyed hub also let a stranger take). Both hubs now drop such a datagram unforwarded, count
// it, and log the first of a start. Regression: a seat at or above the count passed both hubs,
// so a guest's goodbye naming seat 5 was heard as a goodbye (and an unkeyed hub seated a
// stranger there); no guest holds such a seat.
TEST_F(Transport, HubsDropAGuestSpeakingForAnotherSeatAndSayItOnce) {
    const std::vector<Bytes> forged = {hello(2), ready(2), hello(0), ready(0), hello(5), bye(5)};

    vnet_transport_set_session(&t, M, SESSION, 3);
    ASSERT_EQ(vnet_transport_start_lan_hub(&t, "127.0.0.1:6200"), 0);
    Peer seat1(6201), seat2(6202), stranger(6203);
    stranger.send_to(6200, hello(0));  // the hub's own seat is no guest's to take
    stranger.send_to(6200, bye(5));    // nor one past the count
    EXPECT_EQ(drain(&t).size(), 0u);
    EXPECT_FALSE(t.seat_known[0]);
    EXPECT_FALSE(t.seat_known[5]);
    seat1.send_to(6200, hello(1));
    seat2.send_to(6200, hello(2));
    EXPECT_EQ(drain(&t).size(), 2u);
    seat1.drain();
    {
        PlatformDiagCapture diag;
        for (const Bytes& b : forged) seat1.send_to(6200, b);
        EXPECT_EQ(drain(&t).size(), 0u);
        EXPECT_EQ(seat2.drain().size(), 0u);
        EXPECT_EQ(t.foreign_seat_drops, forged.size());
        EXPECT_EQ(diag.count_containing("hub dropped a datagram from seat 1 naming seat 2"), 1u);
        EXPECT_EQ(diag.lines().size(), 1u);
    }
    EXPECT_EQ(vnet_sockaddr_port(&t.seat_addr[1]), 6201);
    EXPECT_EQ(vnet_sockaddr_port(&t.seat_addr[2]), 6202);
    seat1.send_to(6200, ready(1));
    EXPECT_EQ(drain(&t).size(), 1u);
    EXPECT_EQ(seat2.drain().size(), 1u);

    FakeAgent one, two;
    VNetIceAgent* agents[8] = {};
    agents[1] = as_agent(&one);
    agents[2] = as_agent(&two);
    ASSERT_EQ(vnet_transport_start_ice_hub(&t, fake_send, fake_recv, agents), 0);
    EXPECT_EQ(t.foreign_seat_drops, 0u) << "a start counts afresh";
    PlatformDiagCapture diag;
    for (const Bytes& b : forged) one.inbox.push_back(b);
    one.inbox.push_back(ready(1));
    uint8_t buf[1200];
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 18);
    EXPECT_EQ(buf[10], 1);
    ASSERT_EQ(two.sent.size(), 1u);
    EXPECT_EQ(two.sent[0], ready(1));
    EXPECT_EQ(t.foreign_seat_drops, forged.size());
    EXPECT_EQ(diag.count_containing("hub dropped a datagram from seat 1 naming seat 2"), 1u);
}

// A keyed hub gives a proven source only a guest seat of its session: none at or above the count.
TEST_F(Transport, AKeyedHubSeatsOnlyWithinTheSeatCount) {
    vnet_transport_set_session(&t, M, SESSION, 3);
    ASSERT_EQ(vnet_transport_start_lan_hub(&t, "127.0.0.1:6300"), 0);
    vnet_transport_set_hub_keyed(&t);
    const VNetSockAddr from = vnet_sockaddr_ipv4(0x7F000001u, 6301);
    for (const int seat : {0, 3, 5, 7, 8})
        EXPECT_FALSE(vnet_transport_hub_take_seat(&t, seat, &from)) << seat;
    EXPECT_TRUE(vnet_transport_hub_take_seat(&t, 2, &from));
    EXPECT_FALSE(vnet_transport_hub_take_seat(&t, 1, &from)) << "one seat per source";
}

TEST_F(Transport, SingleAgentCarriesBothWays) {
    FakeAgent agent;
    ASSERT_EQ(vnet_transport_start_ice(&t, fake_send, fake_recv, as_agent(&agent)), 0);
    EXPECT_EQ(vnet_transport_send(&t, "abc", 3), 3);
    ASSERT_EQ(agent.sent.size(), 1u);
    agent.inbox.push_back(hello(1));
    uint8_t buf[64];
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 18);
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 0);
}

TEST_F(Transport, SimulatorDelaysReceiveUntilTheDueTime) {
    platform_env_set("VNET_SIM_LATENCY_MS", "100");
    PlatformDiagCapture capture;
    ASSERT_EQ(vnet_transport_start_lan(&t, "127.0.0.1:5200", "127.0.0.1:5201"), 0);
    Peer peer(5201);
    uint8_t buf[1200];
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 0);  // creates the simulator
    EXPECT_EQ(capture.count_containing("LINK SIMULATOR ENGAGED"), 1u);
    peer.send_to(5200, hello(1));
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 0);  // held at t = 0
    vnet_memnet_advance_ms(net, 99);
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 0);
    vnet_memnet_advance_ms(net, 1);
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 18);

    // Every start frees the simulator; the next receive makes a fresh one.
    ASSERT_EQ(vnet_transport_start_lan(&t, "127.0.0.1:5200", "127.0.0.1:5201"), 0);
    EXPECT_EQ(capture.count_containing("link simulator released — held=1"), 1u);
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 0);
    EXPECT_EQ(capture.count_containing("LINK SIMULATOR ENGAGED"), 2u);
}

TEST_F(Transport, HeldDatagramFromAStrangerIsDroppedOnceThePeerIsKnown) {
    platform_env_set("VNET_SIM_LATENCY_MS", "50");
    PlatformDiagCapture capture;
    ASSERT_EQ(vnet_transport_start_lan(&t, "127.0.0.1:5300", ""), 0);
    Peer guest(5301), stranger(5302);
    uint8_t buf[1200];
    guest.send_to(5300, hello(1));
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 0);  // held until t = 50
    vnet_memnet_advance_ms(net, 10);
    stranger.send_to(5300, hello(1));
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 0);  // held until t = 60, peer still unknown
    vnet_memnet_advance_ms(net, 40);
    ASSERT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 18);
    EXPECT_EQ(vnet_sockaddr_port(&t.pending), 5301);
    vnet_transport_accept_pending_peer(&t);
    vnet_memnet_advance_ms(net, 10);
    EXPECT_EQ(vnet_transport_recv(&t, buf, sizeof buf), 0);  // the stranger's, released now, is dropped
    EXPECT_EQ(vnet_sockaddr_port(&t.peer), 5301);
    vnet_transport_shutdown(&t);
}

// Reads of the socket through a batch call that counts them, over the memory network.
struct CountingBatch {
    static inline VNetOsTable inner{};
    static inline int reads = 0;
    static int batch(void*, uint64_t handle, PlatformNetDatagram* out, int count) {
        reads++;
        int n = 0;
        for (; n < count; n++) {
            int would_block = 0;
            const int got = inner.recvfrom(inner.user, handle, out[n].buffer,
                                           static_cast<int>(out[n].capacity), &out[n].from, &would_block);
            if (got < 0) break;
            out[n].length = static_cast<size_t>(got);
        }
        return n;
    }
};

TEST_F(Transport, ABatchThatEmptiedTheSocketEndsItsReceivePassAndTheNextPassReadsAgain) {
    CountingBatch::inner = *vnet_os_table();
    CountingBatch::reads = 0;
    VNetOsTable counted = CountingBatch::inner;
    counted.recv_batch = CountingBatch::batch;
    vnet_os_set_table(&counted);
    ASSERT_EQ(vnet_transport_start_lan(&t, "127.0.0.1:7000", "127.0.0.1:7001"), 0);
    Peer peer(7001), stranger(7002);
    auto pass = [&] {
        vnet_transport_begin_recv_pass(&t);
        std::vector<Bytes> got = drain(&t);
        vnet_transport_end_recv_pass(&t);
        return got;
    };

    // A stranger's datagram between the peer's is dropped from the batch; the rest keep their order
    // and the pass ends on the batch's word that the socket is empty, without reading it again.
    peer.send_to(7000, hello(1));
    stranger.send_to(7000, ready(2));
    peer.send_to(7000, ready(1));
    EXPECT_EQ(pass(), (std::vector<Bytes>{hello(1), ready(1)}));
    EXPECT_EQ(CountingBatch::reads, 1);

    // What arrives after that pass is read by the next one.
    peer.send_to(7000, start());
    EXPECT_EQ(pass(), std::vector<Bytes>{start()});
    EXPECT_EQ(CountingBatch::reads, 2);

    // Outside a pass every receive that finds nothing taken asks the socket.
    peer.send_to(7000, hello(1));
    uint8_t buf[1200];
    EXPECT_GT(vnet_transport_recv(&t, buf, sizeof buf), 0);
    EXPECT_FALSE(vnet_transport_has_queued(&t));
    peer.send_to(7000, ready(1));
    EXPECT_GT(vnet_transport_recv(&t, buf, sizeof buf), 0);
    EXPECT_EQ(CountingBatch::reads, 4);

    // Datagrams taken and not yet handed out are known to wait (a waiter must not sleep on them).
    peer.send_to(7000, hello(1));
    peer.send_to(7000, ready(1));
    EXPECT_GT(vnet_transport_recv(&t, buf, sizeof buf), 0);
    EXPECT_TRUE(vnet_transport_has_queued(&t));
    EXPECT_EQ(drain(&t), std::vector<Bytes>{ready(1)});
    vnet_os_set_table(&CountingBatch::inner);
}

}  // namespace
