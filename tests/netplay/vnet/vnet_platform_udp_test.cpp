// Guards the OS layer's real sockets and clocks: would-block told apart from failure, readiness
// within the timeout, a free-port search that skips a taken port, and clocks that go forward.
#include <gtest/gtest.h>

#include <cstring>

#include "netns.h"
#include "netplay/vnet/rbe_mono_ms.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_platform.h"
#include "platform/platform_env.h"
#include "test_ports.h"

namespace {

// The OS layer is exercised here on real sockets and clocks, with traffic kept to the loopback
// address. Sockets are opened, bound and made non-blocking, then polled and read, and each test
// destroys those it opened so that their ports become free again. Port 7777 and the machine's
// interfaces are shared with other programs unless the test has its own network namespace, so some
// checks depend on that.
constexpr uint32_t LOOPBACK = 0x7F000001u;

// The caller owns the returned socket. Failures are recorded with EXPECT because the ASSERT macros
// cannot be used in a function that returns a value.
uint64_t loopback_socket(int port) {
    uint64_t s = vnet_os_socket_create_dgram();
    const VNetSockAddr at = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(port));
    EXPECT_EQ(vnet_os_bind(s, &at), 0) << port;
    EXPECT_EQ(vnet_os_set_nonblocking(s), 0);
    return s;
}

TEST(VnetPlatformUdp, FreePortSearchSkipsATakenPort) {
    uint64_t held = vnet_os_socket_create_dgram();
    const VNetSockAddr any7777 = vnet_sockaddr_ipv4(0, 7777);
    if (vnet_os_bind(held, &any7777) != 0) {
        vnet_os_socket_destroy(&held);
        // In a private namespace no other program can hold the port, so a failed bind is a real
        // failure; in the shared one it only skips the test.
        ASSERT_FALSE(vnet_test_private_namespace()) << "7777 taken inside the test's own namespace";
        GTEST_SKIP() << "port 7777 is used by another program in the shared namespace";
    }
    EXPECT_EQ(vnet_udp_port_available(7777), 0);
    // In the shared namespace 7778 may be taken too, and the search would then rightly go past it.
    if (vnet_test_private_namespace() || vnet_udp_port_available(7778)) {
        EXPECT_EQ(vnet_udp_find_free_port(0, 0), 7778);
    }
    // A range of one port, and that one taken, leaves nothing to find.
    EXPECT_EQ(vnet_udp_find_free_port(7777, 1), -1);
    vnet_os_socket_destroy(&held);
    EXPECT_EQ(vnet_udp_port_available(7777), 1);
}

TEST(VnetPlatformUdp, LoopbackDatagramsPollAndWouldBlock) {
    const int pa = vnet_udp_find_free_port(VNET_TEST_PORTS_SOCKETS, VNET_TEST_PORT_SPAN);
    ASSERT_GT(pa, 0);
    // Port pa is not bound yet, so a search from the same start could return it again.
    const int pb = vnet_udp_find_free_port(pa + 1, VNET_TEST_PORT_SPAN - 1);
    ASSERT_GT(pb, 0);
    uint64_t a = loopback_socket(pa), b = loopback_socket(pb);
    EXPECT_EQ(vnet_os_setsockopt_reuseaddr(a, 1), 0);
    EXPECT_EQ(vnet_os_setsockopt_broadcast(a, 1), 0);
    EXPECT_EQ(vnet_os_setsockopt_recvbuf(b, 262144), 0);

    char buf[64];
    // Starting from 7, a value neither outcome uses, shows that the call itself writes the flag.
    int would_block = 7;
    EXPECT_EQ(vnet_os_recvfrom(b, buf, sizeof buf, nullptr, &would_block), -1);
    EXPECT_EQ(would_block, 1);
    EXPECT_EQ(vnet_os_poll_recv(b, 0), 0);
    EXPECT_EQ(vnet_os_poll_recv(b, -5), 0);  // negative counts as 0: returns at once

    const VNetSockAddr to_b = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(pb));
    ASSERT_EQ(vnet_os_sendto(a, "datagram", 8, &to_b), 8);
    EXPECT_EQ(vnet_os_poll_recv(b, 1000), 1);
    VNetSockAddr from{};
    ASSERT_EQ(vnet_os_recvfrom(b, buf, sizeof buf, &from, &would_block), 8);
    EXPECT_EQ(would_block, 0);
    EXPECT_EQ(0, std::memcmp(buf, "datagram", 8));
    EXPECT_EQ(vnet_sockaddr_port(&from), pa);
    EXPECT_EQ(vnet_sockaddr_address(&from), LOOPBACK);

    // A second socket on a taken port fails; its error code is the system's.
    uint64_t c = vnet_os_socket_create_dgram();
    const VNetSockAddr at_b = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(pb));
    // Port reuse was enabled on a alone. Linux lets two UDP sockets share an address when both ask
    // for reuse, so setting it on b and c would defeat this check.
    EXPECT_EQ(vnet_os_bind(c, &at_b), -1);
    EXPECT_NE(vnet_os_last_error(), 0);
    vnet_os_socket_destroy(&c);

    vnet_os_socket_destroy(&a);
    vnet_os_socket_destroy(&b);
    // Destroying through the pointer also resets the handle, which is what makes the second
    // destroy harmless.
    EXPECT_EQ(a, VNET_OS_INVALID_SOCKET);
    vnet_os_socket_destroy(&a);  // already invalid: ignored
    vnet_os_socket_destroy(nullptr);
    EXPECT_EQ(vnet_os_poll_recv(VNET_OS_INVALID_SOCKET, 0), -1);
    EXPECT_EQ(vnet_os_socket_valid(VNET_OS_INVALID_SOCKET), 0);
    EXPECT_EQ(vnet_os_startup(), 1);  // the sockets above started it
}

TEST(VnetPlatformUdp, ClocksAndSleep) {
    const uint64_t wall = vnet_os_wall_ms();
    EXPECT_GT(wall, 1600000000000ull);  // after 2020
    const uint64_t t0 = vnet_os_monotonic_ns();
    vnet_os_sleep_micros(700);
    const uint64_t t1 = vnet_os_monotonic_ns();
    EXPECT_GE(t1 - t0, 700000u);
    vnet_os_sleep_micros(0);
    const uint64_t ms = vnet_os_monotonic_ms();
    // Read after ms, so on a shared time base it can only be equal or slightly later; swapping the
    // two reads could make the unsigned difference wrap.
    const uint64_t rbe = rbe_mono_ms();
    EXPECT_GE(rbe, ms);
    EXPECT_LE(rbe - ms, 5u);
}

TEST(VnetPlatformUdp, InterfacesAndNamesOfThisMachine) {
    platform_env_set(VNET_IPV4_PROBE_ADDRESS_ENV, "127.0.0.1");
    VNetIpv4Row rows[16];
    const int n = vnet_ipv4_enumerate(rows, 16);
    // Cleared before the first ASSERT, which would leave the function on failure and let the probe
    // address reach later tests.
    platform_env_set(VNET_IPV4_PROBE_ADDRESS_ENV, nullptr);
    ASSERT_GE(n, 1);
    EXPECT_STREQ(rows[0].address, "127.0.0.1");  // the probe's route makes loopback the preferred one
    EXPECT_STREQ(rows[0].name, "lo");
    VNetSockAddr a;
    ASSERT_EQ(vnet_os_resolve_sockaddr("localhost", 53, &a), 0);
    EXPECT_EQ(vnet_sockaddr_address(&a) >> 24, 127u);
}

}  // namespace
