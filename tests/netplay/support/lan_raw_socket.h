// A bare UDP socket on 127.0.0.1 that sends and reads whatever a test writes, for the tests that
// stand in for a LAN peer datagram by datagram.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "netplay/vnet/vnet_address.h"

class RawSocket {
   public:
    static constexpr uint32_t kLoopback = 0x7F000001u;

    RawSocket() {
        m_socket = vnet_os_socket_create_dgram();
        const VNetSockAddr at = vnet_sockaddr_ipv4(kLoopback, 0);
        EXPECT_EQ(vnet_os_bind(m_socket, &at), 0);
        EXPECT_EQ(vnet_os_set_nonblocking(m_socket), 0);
        VNetSockAddr local{};
        vnet_os_local_address(m_socket, &local);
        m_port = vnet_sockaddr_port(&local);
    }
    ~RawSocket() { vnet_os_socket_destroy(&m_socket); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    int port() const { return m_port; }
    void send(const std::string& text, int port) const {
        const VNetSockAddr to = vnet_sockaddr_ipv4(kLoopback, static_cast<uint16_t>(port));
        EXPECT_EQ(vnet_os_sendto(m_socket, text.data(), static_cast<int>(text.size()), &to),
                  static_cast<int>(text.size()));
    }
    // The next datagram within `ms` (empty when none came), and its source port.
    std::string receive(int ms, int* from_port = nullptr, const std::function<void()>& idle = {}) const {
        for (int waited = 0; waited <= ms; waited += 2) {
            char buffer[70000];
            VNetSockAddr from{};
            int would_block = 0;
            const int n = vnet_os_recvfrom(m_socket, buffer, sizeof buffer, &from, &would_block);
            if (n >= 0) {
                if (from_port) *from_port = vnet_sockaddr_port(&from);
                return std::string(buffer, static_cast<size_t>(n));
            }
            if (idle) idle();
            vnet_os_poll_recv(m_socket, 2);
        }
        return std::string();
    }

   private:
    uint64_t m_socket = VNET_OS_INVALID_SOCKET;
    int m_port = 0;
};
