// Guards the batch receive of UDP datagrams against datagrams taken out of order, lengths or
// senders mixed up between them, a datagram longer than its buffer overrunning it, and an empty
// socket reported as a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform_net.h"

namespace {

PlatformSockAddrIn loopback(uint16_t port_be) {
    PlatformSockAddrIn a{};
    a.family = PLATFORM_NET_AF_INET;
    a.port_be = port_be;
    const uint8_t b[4] = {127, 0, 0, 1};
    std::memcpy(&a.addr_be, b, 4);
    return a;
}

int64_t bound_socket(PlatformSockAddrIn* at) {
    const int64_t fd = platform_net_udp_socket();
    EXPECT_GE(fd, 0);
    const PlatformSockAddrIn any_port = loopback(0);
    EXPECT_EQ(platform_net_bind(fd, &any_port), 0);
    EXPECT_EQ(platform_net_set_nonblocking(fd), 0);
    EXPECT_EQ(platform_net_local_address(fd, at), 0);
    return fd;
}

TEST(PlatformNetUdp, ABatchTakesWaitingDatagramsInOrderAndCutsOnlyTheLongOne) {
    PlatformSockAddrIn to{}, from{};
    const int64_t receiver = bound_socket(&to);
    const int64_t sender = bound_socket(&from);
    const std::string sent[3] = {"a", "bb", std::string(40, 'c')};
    for (const std::string& d : sent)
        ASSERT_EQ(platform_net_sendto(sender, d.data(), d.size(), &to), static_cast<int>(d.size()));
    ASSERT_EQ(platform_net_poll_readable(receiver, 1000), 1);

    char bytes[4][16];
    std::memset(bytes, '#', sizeof bytes);
    PlatformNetDatagram batch[4];
    for (int i = 0; i < 4; i++) batch[i] = {bytes[i], 8, 0, {}};
    // Two asked for while three wait: the first two, each with its own length and sender.
    ASSERT_EQ(platform_net_recv_batch(receiver, batch, 2), 2);
    EXPECT_EQ(std::string(bytes[0], batch[0].length), "a");
    EXPECT_EQ(std::string(bytes[1], batch[1].length), "bb");
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(batch[i].from.port_be, from.port_be);
        EXPECT_EQ(batch[i].from.addr_be, from.addr_be);
    }
    // Four asked for while one waits: the 40-byte datagram cut at its buffer's 8 bytes.
    ASSERT_EQ(platform_net_recv_batch(receiver, batch, 4), 1);
    EXPECT_EQ(batch[0].length, 8u);
    EXPECT_EQ(std::string(bytes[0], 16), std::string(8, 'c') + std::string(8, '#'))
        << "nothing past the buffer";
    // Nothing waits: 0, not a failure; a closed socket fails.
    EXPECT_EQ(platform_net_recv_batch(receiver, batch, 4), 0);
    platform_net_close(receiver);
    EXPECT_EQ(platform_net_recv_batch(receiver, batch, 4), -1);
    platform_net_close(sender);
}

}  // namespace
