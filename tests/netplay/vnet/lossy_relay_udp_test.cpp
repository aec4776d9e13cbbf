// Guards the lossy relay that multi-process netplay tests stand on: it must deliver both ways
// with at least its latency, lose and duplicate by its seed, and stop by itself as a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../test_support.h"
#include "lossy_relay.h"
#include "netplay/vnet/vnet_address.h"
#include "platform/platform_process.h"
#include "test_ports.h"

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001u;

// `a` and `b` are bound by the test's own sockets, while `relay_a` and `relay_b` are the ports the
// relay listens on.
struct Ports {
    int a, b, relay_a, relay_b;
};

// Finds four different ports by starting each search one past the last hit. The count shrinks by
// the same amount, so the search stays below `base` plus the span: a hit at base + 2 makes the
// next search start at base + 3 with three fewer ports to try.
Ports pick(int base) {
    Ports p{};
    int next = base;
    for (int* slot : {&p.a, &p.b, &p.relay_a, &p.relay_b}) {
        *slot = vnet_udp_find_free_port(next, base + VNET_TEST_PORT_SPAN - next);
        EXPECT_GT(*slot, 0);
        next = *slot + 1;
    }
    return p;
}

// The port is fixed because the relay is told in advance where each peer lives. The socket must be
// non-blocking, or the inner loop of `receive` would hang once the queue is empty. The caller
// destroys it.
uint64_t peer_socket(int port) {
    uint64_t s = vnet_os_socket_create_dgram();
    const VNetSockAddr at = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(port));
    EXPECT_EQ(vnet_os_bind(s, &at), 0);
    EXPECT_EQ(vnet_os_set_nonblocking(s), 0);
    return s;
}

// Receives until `want` arrived or `ms` passed; the arrival times (ms since `t0`) are kept.
std::vector<uint64_t> receive(uint64_t s, size_t want, uint64_t t0, int ms, std::vector<int>* values,
                              VNetSockAddr* from) {
    std::vector<uint64_t> times;
    // The deadline counts from this call and not from `t0`, so an older `t0` changes the reported
    // times but not the wait.
    const uint64_t end = vnet_os_monotonic_ms() + static_cast<uint64_t>(ms);
    while (times.size() < want && vnet_os_monotonic_ms() < end) {
        if (vnet_os_poll_recv(s, 5) != 1) continue;
        int v = 0;
        // Drains all that is queued before `want` is checked again, so more than `want` values can
        // come back. `from` ends up holding the sender of the last datagram read.
        while (vnet_os_recvfrom(s, &v, sizeof v, from, nullptr) == static_cast<int>(sizeof v)) {
            times.push_back(vnet_os_monotonic_ms() - t0);
            if (values) values->push_back(v);
        }
    }
    return times;
}

TEST(LossyRelay, DeliversBothWaysAfterItsLatency) {
    const Ports p = pick(VNET_TEST_PORTS_RELAY);
    // Fields not set below stay zero. The exact values and counters checked later need a relay
    // that neither drops nor repeats.
    VNetRelayConfig c{};
    c.listen_a = static_cast<uint16_t>(p.relay_a);
    c.listen_b = static_cast<uint16_t>(p.relay_b);
    c.peer_a = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(p.a));
    c.peer_b = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(p.b));
    c.delay_ms = 30;
    c.run_ms = 5000;
    std::atomic<bool> stop{false}, ready{false};
    VNetRelayStats stats{};
    // The thread works on these locals by reference, so it must be joined before they go out of
    // scope. Waiting for `ready` keeps the first datagram from being sent too early.
    std::thread relay([&] { EXPECT_EQ(vnet_relay_run(&c, &stop, &ready, &stats), 0); });
    while (!ready.load()) vnet_os_sleep_micros(1000);

    uint64_t a = peer_socket(p.a), b = peer_socket(p.b);
    const VNetSockAddr to_relay_a = vnet_sockaddr_ipv4(LOOPBACK, c.listen_a);
    const VNetSockAddr to_relay_b = vnet_sockaddr_ipv4(LOOPBACK, c.listen_b);
    // Taken before the first send, so a slow machine can only lengthen the measured times and the
    // lower bound of 30 ms still holds.
    const uint64_t t0 = vnet_os_monotonic_ms();
    for (int i = 0; i < 10; i++) ASSERT_EQ(vnet_os_sendto(a, &i, sizeof i, &to_relay_a), 4);
    VNetSockAddr from{};
    std::vector<int> values;
    const auto times = receive(b, 10, t0, 2000, &values, &from);
    ASSERT_EQ(times.size(), 10u);
    EXPECT_GE(times.front(), 30u);
    EXPECT_EQ(vnet_sockaddr_port(&from), c.listen_b);  // B sees the relay's B side
    EXPECT_EQ(values, std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    const int back = 99;
    ASSERT_EQ(vnet_os_sendto(b, &back, sizeof back, &to_relay_b), 4);
    values.clear();
    ASSERT_EQ(receive(a, 1, vnet_os_monotonic_ms(), 2000, &values, &from).size(), 1u);
    EXPECT_EQ(values[0], 99);
    EXPECT_EQ(vnet_sockaddr_port(&from), c.listen_a);

    // `stats` is read only after the join, when the relay thread can no longer write to it.
    stop.store(true);
    relay.join();
    // Ten datagrams from A and one from B share one set of counters. Equal totals mean nothing was
    // lost or doubled.
    EXPECT_EQ(stats.received, 11u);
    EXPECT_EQ(stats.forwarded, 11u);
    vnet_os_socket_destroy(&a);
    vnet_os_socket_destroy(&b);
}

// Runs the relay as a separate process, sends numbered datagrams through it, then compares what B
// received with the totals the program printed.
TEST(LossyRelay, SeededLossAndDuplicationAsAProgram) {
    const Ports p = pick(VNET_TEST_PORTS_RELAY_PROCESS);
    uint64_t a = peer_socket(p.a), b = peer_socket(p.b);
    const std::string out = pellory_test_temp_dir("relay") + "/vnet_relay_out.txt";
    const std::vector<std::string> argv = {VNET_LOSSY_RELAY,
                                           "--listen-a",
                                           std::to_string(p.relay_a),
                                           "--listen-b",
                                           std::to_string(p.relay_b),
                                           "--peer-a",
                                           "127.0.0.1:" + std::to_string(p.a),
                                           "--peer-b",
                                           "127.0.0.1:" + std::to_string(p.b),
                                           "--loss",
                                           "25",
                                           "--dup",
                                           "20",
                                           "--jitter",
                                           "5",
                                           "--delay",
                                           "5",
                                           "--seed",
                                           "1234",
                                           "--run-ms",
                                           "4000",
                                           "--max",
                                           "200"};
    int status = -1;
    // Nothing tells the program to stop, so the join below returns only once it has ended on its
    // own. Its run time has to cover the probing, the sending and the final 600 ms of receiving.
    std::thread relay([&] { status = platform_run_process(argv, out); });

    const VNetSockAddr to_relay = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(p.relay_a));
    // The program binds its ports after it starts: send the first datagram until one arrives.
    std::vector<int> values;
    VNetSockAddr from{};
    // A negative value cannot be mistaken for the numbers 0 to 199 sent later.
    int first = -1;
    for (int tries = 0; tries < 400 && values.empty(); tries++) {
        ASSERT_EQ(vnet_os_sendto(a, &first, sizeof first, &to_relay), 4);
        receive(b, 1, 0, 10, &values, &from);
    }
    ASSERT_FALSE(values.empty()) << "the relay program never forwarded";
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(vnet_os_sendto(a, &i, sizeof i, &to_relay), 4);
        // Pauses after 19, 39 and so on, so that full socket buffers do not add losses of their
        // own to the seeded ones.
        if (i % 20 == 19) vnet_os_sleep_micros(2000);
    }
    values.clear();
    // `want` is set above the expected count, so the time limit ends the wait and late copies are
    // still collected.
    receive(b, 1000, 0, 600, &values, &from);
    relay.join();
    EXPECT_EQ(status, 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    unsigned long long received = 0, forwarded = 0, lost = 0, dup = 0;
    ASSERT_EQ(std::sscanf(text.str().c_str(),
                          "vnet-lossy-relay: received=%llu forwarded=%llu lost=%llu duplicated=%llu",
                          &received, &forwarded, &lost, &dup),
              4)
        << text.str();
    // Probes that reached the relay are counted too, so the total may exceed 200.
    EXPECT_GE(received, 200u);
    EXPECT_GT(lost, 20u);  // about a quarter
    EXPECT_GT(dup, 15u);   // about a fifth
    // About 200 x 1.2 x 0.75 = 180 of the numbered datagrams arrive, none more than twice.
    std::vector<int> seen(200, 0);
    size_t numbered = 0;
    for (int v : values) {
        if (v < 0) continue;  // a late copy of the start-up probe
        ASSERT_LT(v, 200);
        seen[static_cast<size_t>(v)]++;
        numbered++;
    }
    EXPECT_GT(numbered, 120u);
    EXPECT_LT(numbered, 240u);
    EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 2);
    // Some numbers arriving twice and others not at all shows that both effects reached the
    // receiver, not just the printed counters.
    EXPECT_GT(std::count(seen.begin(), seen.end(), 2), 0);
    EXPECT_GT(std::count(seen.begin(), seen.end(), 0), 0);
    // Forwarded copies of the probe are in this total but not in `numbered`.
    EXPECT_GE(forwarded, numbered);
    vnet_os_socket_destroy(&a);
    vnet_os_socket_destroy(&b);
}

}  // namespace
