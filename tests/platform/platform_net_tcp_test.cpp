// Guards the TCP calls against a connect that blocks past its time limit or reports a refused
// port as connected, sends that raise SIGPIPE on a closed peer, a would-block reported as an
// error (or an error as a would-block), an orderly close not told apart from a failure, and a
// name look-up that returns nothing usable.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform_net.h"
#include "platform/platform_time.h"
#include "test_wait.h"

namespace {

PlatformSockAddrIn loopback(uint16_t port) {
    PlatformSockAddrIn a{};
    a.family = PLATFORM_NET_AF_INET;
    a.port_be = static_cast<uint16_t>((port >> 8) | (port << 8));
    const uint8_t b[4] = {127, 0, 0, 1};
    __builtin_memcpy(&a.addr_be, b, 4);
    return a;
}

uint16_t port_of(int64_t fd) {
    PlatformSockAddrIn a{};
    EXPECT_EQ(platform_net_local_address(fd, &a), 0);
    return static_cast<uint16_t>((a.port_be >> 8) | (a.port_be << 8));
}

int64_t accept_within(int64_t listener, int ms) {
    const uint64_t end = platform_ticks_ms() + static_cast<uint64_t>(ms);
    while (platform_ticks_ms() < end) {
        int would_block = 0;
        const int64_t c = platform_net_tcp_accept(listener, &would_block);
        if (c >= 0) return c;
        if (!would_block) return -1;
        platform_sleep_ms(2);
    }
    return -1;
}

TEST(PlatformNetTcp, ConnectSendReceiveAndClose) {
    const PlatformSockAddrIn any = loopback(0);
    const int64_t listener = platform_net_tcp_listen(&any, 4);
    ASSERT_GE(listener, 0);
    const PlatformSockAddrIn to = loopback(port_of(listener));
    const int64_t client = platform_net_tcp_connect(&to, PELLORY_TEST_PATIENCE_MS);
    ASSERT_GE(client, 0);
    const int64_t server = accept_within(listener, PELLORY_TEST_PATIENCE_MS);
    ASSERT_GE(server, 0);

    char buffer[64];
    int would_block = 0;
    EXPECT_EQ(platform_net_recv(client, buffer, sizeof buffer, &would_block), -1);
    EXPECT_EQ(would_block, 1) << "an empty socket is a would-block, not an error";

    ASSERT_EQ(platform_net_send(client, "hello", 5, &would_block), 5);
    EXPECT_EQ(platform_net_poll_readable(server, PELLORY_TEST_PATIENCE_MS), 1);
    EXPECT_EQ(platform_net_recv(server, buffer, sizeof buffer, &would_block), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // Filling the peer: the send side reports would-block, and never blocks.
    const std::string block(65536, 'b');
    int total = 0;
    for (int i = 0; i < 10000; i++) {
        const int n = platform_net_send(client, block.data(), block.size(), &would_block);
        if (n < 0) break;
        total += n;
    }
    EXPECT_EQ(would_block, 1);
    EXPECT_GT(total, 0);
    EXPECT_EQ(platform_net_poll_writable(client, 0), 0);

    // An orderly close reads as 0 once the data is taken; a send to the closed peer is -1 and
    // raises no signal.
    platform_net_close(client);
    int got = 0;
    for (;;) {
        const int n = platform_net_recv(server, buffer, sizeof buffer, &would_block);
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && would_block) {
            ASSERT_EQ(platform_net_poll_readable(server, PELLORY_TEST_PATIENCE_MS), 1);
            continue;
        }
        EXPECT_EQ(n, 0);
        break;
    }
    EXPECT_EQ(got, total);
    int send_result = 0;
    for (int i = 0; i < 50 && send_result >= 0; i++) {
        send_result = platform_net_send(server, "x", 1, &would_block);
        platform_sleep_ms(5);  // the peer's reset arrives after the first byte
    }
    EXPECT_EQ(send_result, -1);
    EXPECT_EQ(would_block, 0);
    platform_net_close(server);
    platform_net_close(listener);
}

TEST(PlatformNetTcp, RefusedAndTimedOutConnects) {
    // A port nobody listens on: refused at once, not when the limit runs out.
    const PlatformSockAddrIn any = loopback(0);
    const int64_t probe = platform_net_tcp_listen(&any, 1);
    ASSERT_GE(probe, 0);
    const PlatformSockAddrIn closed = loopback(port_of(probe));
    platform_net_close(probe);
    uint64_t start = platform_ticks_ms();
    EXPECT_EQ(platform_net_tcp_connect(&closed, PELLORY_TEST_PATIENCE_MS), -1);
    EXPECT_EQ(platform_net_last_error(), ECONNREFUSED);
    EXPECT_LT(platform_ticks_ms() - start, static_cast<uint64_t>(PELLORY_TEST_PATIENCE_MS));

    // A listener whose accept queue is full drops further connection attempts; the connect
    // gives up at its limit.
    const int64_t listener = platform_net_tcp_listen(&any, 0);
    ASSERT_GE(listener, 0);
    const PlatformSockAddrIn to = loopback(port_of(listener));
    std::vector<int64_t> held;
    int64_t last = 0;
    for (int i = 0; i < 8 && last >= 0; i++) {
        start = platform_ticks_ms();
        last = platform_net_tcp_connect(&to, 300);
        if (last >= 0) held.push_back(last);
    }
    ASSERT_EQ(last, -1) << "the accept queue never filled";
    EXPECT_EQ(platform_net_last_error(), ETIMEDOUT);
    // It waited its limit, and gave up (how much later depends on the machine's load).
    const uint64_t waited = platform_ticks_ms() - start;
    EXPECT_GE(waited, 290u);
    EXPECT_LT(waited, static_cast<uint64_t>(PELLORY_TEST_PATIENCE_MS));
    for (int64_t fd : held) platform_net_close(fd);
    platform_net_close(listener);
}

TEST(PlatformNetTcp, StreamLookup) {
    PlatformSockAddrIn out[4];
    ASSERT_EQ(platform_net_lookup_ipv4_stream("127.0.0.1", 8765, out, 4), 1);
    EXPECT_EQ(out[0].port_be, loopback(8765).port_be);
    EXPECT_EQ(out[0].addr_be, loopback(0).addr_be);
    EXPECT_EQ(platform_net_lookup_ipv4_stream("[::1]", 80, out, 4), -1);
    EXPECT_EQ(platform_net_lookup_ipv4_stream("127.0.0.1", 80, out, 0), -1);
    EXPECT_EQ(platform_net_lookup_ipv4_stream(nullptr, 80, out, 4), -1);
}

}  // namespace
