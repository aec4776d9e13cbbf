// Guards the in-memory test network that later netplay suites rely on: it must repeat itself
// exactly for a seed, deliver nothing before its time, and behave like UDP where the library
// looks (would-block, unbound destinations, port conflicts).
#include "vnet_memnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "netplay/vnet/rbe_mono_ms.h"

namespace {

uint64_t bound_socket(uint16_t port) {
    uint64_t s = vnet_os_socket_create_dgram();
    const VNetSockAddr at = vnet_sockaddr_ipv4(0x7F000001u, port);
    EXPECT_EQ(vnet_os_bind(s, &at), 0);
    return s;
}

// Sends 300 numbered datagrams over an impaired link and returns what arrived, in order.
std::vector<int> run_link(uint32_t seed, VNetMemStats* stats) {
    VNetMemNet* net = vnet_memnet_create(seed);
    vnet_memnet_install(net);
    vnet_memnet_set_link(net, 9001, 9002, VNetMemLink{30, 20, 10, 10});
    uint64_t a = bound_socket(9001), b = bound_socket(9002);
    const VNetSockAddr to_b = vnet_sockaddr_ipv4(0x7F000001u, 9002);
    std::vector<int> got;
    for (int i = 0; i < 300; i++) {
        const uint16_t v = static_cast<uint16_t>(i);
        vnet_os_sendto(a, &v, 2, &to_b);
        vnet_memnet_advance_ms(net, 1);
        uint16_t in = 0;
        while (vnet_os_recvfrom(b, &in, 2, nullptr, nullptr) == 2) got.push_back(in);
    }
    while (vnet_os_poll_recv(b, 1000) == 1) {
        uint16_t in = 0;
        EXPECT_EQ(vnet_os_recvfrom(b, &in, 2, nullptr, nullptr), 2);
        got.push_back(in);
    }
    *stats = vnet_memnet_stats(net);
    vnet_os_socket_destroy(&a);
    vnet_os_socket_destroy(&b);
    vnet_memnet_destroy(net);
    return got;
}

TEST(VnetMemNet, ImpairmentsRepeatForASeed) {
    VNetMemStats s1{}, s2{}, s3{};
    const std::vector<int> first = run_link(11, &s1);
    const std::vector<int> again = run_link(11, &s2);
    const std::vector<int> other = run_link(12, &s3);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(s1.sent, 300u);
    EXPECT_GT(s1.lost, 10u);
    EXPECT_GT(s1.duplicated, 10u);
    EXPECT_EQ(first.size(), 300u + s1.duplicated - s1.lost);
    EXPECT_FALSE(std::is_sorted(first.begin(), first.end()));  // jitter reorders
}

TEST(VnetMemNet, VirtualClockAndUdpBehaviour) {
    VNetMemNet* net = vnet_memnet_create(5);
    vnet_memnet_install(net);
    vnet_memnet_set_link(net, 0, 9102, VNetMemLink{40, 0, 0, 0});
    uint64_t a = bound_socket(9101), b = bound_socket(9102);
    const VNetSockAddr to_b = vnet_sockaddr_ipv4(0x7F000001u, 9102);
    const VNetSockAddr nowhere = vnet_sockaddr_ipv4(0x7F000001u, 9199);

    EXPECT_EQ(vnet_os_monotonic_ms(), 0u);
    EXPECT_EQ(vnet_os_sendto(a, "hi", 2, &nowhere), 2);  // UDP: an unbound port swallows it
    EXPECT_EQ(vnet_memnet_stats(net).unroutable, 1u);
    EXPECT_EQ(vnet_os_sendto(a, "hi", 2, &to_b), 2);
    char buf[8];
    int would_block = 0;
    EXPECT_EQ(vnet_os_recvfrom(b, buf, sizeof buf, nullptr, &would_block), -1);
    EXPECT_EQ(would_block, 1);
    EXPECT_EQ(vnet_os_poll_recv(b, 10), 0);  // waits 10 virtual ms
    EXPECT_EQ(vnet_os_monotonic_ms(), 10u);
    EXPECT_EQ(vnet_os_poll_recv(b, 100), 1);  // wakes at the arrival, t = 40
    EXPECT_EQ(vnet_memnet_now_ms(net), 40u);
    EXPECT_EQ(vnet_memnet_now_ms_hook(net), 40u);
    EXPECT_EQ(rbe_mono_ms(), 40u);
    VNetSockAddr from{};
    EXPECT_EQ(vnet_os_recvfrom(b, buf, 1, &from, nullptr), 1);  // cut to the capacity
    EXPECT_EQ(vnet_sockaddr_port(&from), 9101);
    vnet_os_sleep_micros(2500);
    EXPECT_EQ(vnet_os_monotonic_ns(), 42500000u);

    uint64_t c = vnet_os_socket_create_dgram();
    const VNetSockAddr same = vnet_sockaddr_ipv4(0, 9101);
    EXPECT_EQ(vnet_os_bind(c, &same), -1);  // taken, and no reuse on either
    vnet_os_socket_destroy(&c);
    EXPECT_EQ(vnet_os_poll_recv(VNET_OS_INVALID_SOCKET, 0), -1);

    vnet_os_socket_destroy(&a);
    vnet_os_socket_destroy(&b);
    vnet_memnet_destroy(net);
    EXPECT_EQ(vnet_os_table()->user, nullptr);  // the system's table is back
}

}  // namespace
