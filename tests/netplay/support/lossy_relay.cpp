/*
 * Passes datagrams between two loopback sockets while losing, delaying, reordering and doubling
 * some of them. One thread does it all: each round empties both sockets into a queue ordered by
 * due time, sends what has come due, and sleeps briefly. The random choices come from one seeded
 * generator, so they depend on the seed and on the order of arrivals.
 */
#include "lossy_relay.h"

#include <cstring>
#include <queue>
#include <vector>

#include "netplay/vnet/vnet_address.h"

namespace {

constexpr uint32_t k_loopback = 0x7F000001u;

struct Pending {
    uint64_t due_ms;
    uint64_t order;  // arrival order, so datagrams due at the same time leave in it
    int out_socket;  // 0: send from socket A, 1: from socket B
    std::vector<uint8_t> bytes;
};

// The queue is a heap on the due time: with thousands of datagrams held (a peer that repeats
// itself every millisecond while the other stalls) the relay must not fall behind its own clock.
struct DueLater {
    // priority_queue puts its greatest element on top, so "greater" has to mean due later for the
    // earliest datagram to come out first.
    bool operator()(const Pending& a, const Pending& b) const {
        return a.due_ms != b.due_ms ? a.due_ms > b.due_ms : a.order > b.order;
    }
};

// A xorshift generator: a state of zero would stay zero for good, which is why a zero seed is
// replaced before the first draw.
uint32_t draw(uint32_t* s) {
    uint32_t x = *s;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *s = x;
    return x;
}

}  // namespace

int vnet_relay_run(const VNetRelayConfig* c, const std::atomic<bool>* stop, std::atomic<bool>* ready,
                   VNetRelayStats* stats) {
    if (!c) return -1;
    VNetRelayStats local{};
    VNetRelayStats& st = stats ? *stats : local;
    st = VNetRelayStats{};
    uint64_t sockets[2] = {vnet_os_socket_create_dgram(), vnet_os_socket_create_dgram()};
    const uint16_t ports[2] = {c->listen_a, c->listen_b};
    const VNetSockAddr targets[2] = {c->peer_b, c->peer_a};  // where each side's arrivals go
    bool ok = true;
    for (int i = 0; i < 2 && ok; i++) {
        const VNetSockAddr at = vnet_sockaddr_ipv4(k_loopback, ports[i]);
        ok = vnet_os_socket_valid(sockets[i]) && vnet_os_bind(sockets[i], &at) == 0 &&
             vnet_os_set_nonblocking(sockets[i]) == 0;
    }
    if (!ok) {
        vnet_os_socket_destroy(&sockets[0]);
        vnet_os_socket_destroy(&sockets[1]);
        return -1;
    }
    if (ready) ready->store(true);
    uint32_t rng = c->seed ? c->seed : 0x5EED1234u;
    std::priority_queue<Pending, std::vector<Pending>, DueLater> queue;
    uint64_t arrivals = 0;
    const uint64_t start = vnet_os_monotonic_ms();
    uint8_t buf[2048];
    for (;;) {
        const uint64_t now = vnet_os_monotonic_ms();
        if ((stop && stop->load()) || now - start >= c->run_ms) break;
        // Once the count is reached, datagrams still held are sent before the relay ends. A stop
        // request or the end of the run time drops them instead, without counting them as lost.
        if (c->max_datagrams && st.received >= c->max_datagrams && queue.empty()) break;
        for (int side = 0; side < 2; side++) {
            for (;;) {
                VNetSockAddr from;
                int would_block = 0;
                const int n = vnet_os_recvfrom(sockets[side], buf, sizeof buf, &from, &would_block);
                if (n < 0) break;
                st.received++;
                const int copies = (c->dup_pct && draw(&rng) % 100u < c->dup_pct) ? 2 : 1;
                if (copies == 2) st.duplicated++;
                // Each copy draws its own loss and delay, so one datagram can count as received,
                // duplicated and lost once each and still be forwarded once.
                for (int k = 0; k < copies; k++) {
                    if (c->loss_pct && draw(&rng) % 100u < c->loss_pct) {
                        st.lost++;
                        continue;
                    }
                    int64_t delay = c->delay_ms;
                    // The offset is even over -jitter to +jitter. With delay 20 and jitter 30,
                    // draw % 61 gives 0 to 60, the sum runs from -10 to 50, and negative results
                    // become 0 below.
                    if (c->jitter_ms)
                        delay += static_cast<int64_t>(draw(&rng) % (2u * c->jitter_ms + 1u)) - c->jitter_ms;
                    if (delay < 0) delay = 0;
                    queue.push(Pending{now + static_cast<uint64_t>(delay), arrivals++, 1 - side,
                                       std::vector<uint8_t>(buf, buf + n)});
                }
            }
        }
        while (!queue.empty() && queue.top().due_ms <= now) {
            const Pending& p = queue.top();
            // A datagram that arrived on socket A (side 0) has out_socket 1, so targets[0], which
            // is peer B, receives it from socket B.
            if (vnet_os_sendto(sockets[p.out_socket], p.bytes.data(), static_cast<int>(p.bytes.size()),
                               &targets[1 - p.out_socket]) >= 0)
                st.forwarded++;
            // p refers into the queue and is invalid from here on.
            queue.pop();
        }
        vnet_os_sleep_micros(250);
    }
    vnet_os_socket_destroy(&sockets[0]);
    vnet_os_socket_destroy(&sockets[1]);
    return 0;
}
