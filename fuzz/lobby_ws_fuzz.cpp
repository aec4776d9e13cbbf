// What a lobby server sends down the websocket, as the lobby client reads it over a real TCP
// connection: the upgrade answer, then frames of every kind, split, fragmented, oversized or
// hostile, and the JSON messages inside them. The client never reserves more than the largest
// message allows, keeps its texts terminated, and once the server has closed the connection it
// lets go of it.
//
// Input: a flag byte (bit 0: a correct upgrade answer goes first and the rest is frames; else
// the rest is the whole stream, "@ACCEPT@" standing for the accept value the client expects),
// then the bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_net.h"
#include "platform/platform_time.h"

namespace {

int64_t listener(uint16_t* port) {
    static int64_t fd = -1;
    static uint16_t bound = 0;
    if (fd < 0) {
        PlatformSockAddrIn any{};
        any.family = PLATFORM_NET_AF_INET;
        const uint8_t loopback[4] = {127, 0, 0, 1};
        std::memcpy(&any.addr_be, loopback, 4);
        fd = platform_net_tcp_listen(&any, 4);
        FUZZ_CHECK(fd >= 0);
        PlatformSockAddrIn local{};
        FUZZ_CHECK(platform_net_local_address(fd, &local) == 0);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&local.port_be);
        bound = static_cast<uint16_t>(p[0] << 8 | p[1]);
    }
    *port = bound;
    return fd;
}

int64_t accept_one(int64_t fd) {
    for (int tries = 0; tries < 200; tries++) {
        int would_block = 0;
        const int64_t c = platform_net_tcp_accept(fd, &would_block);
        if (c >= 0) return c;
        platform_net_poll_readable(fd, 10);
    }
    return -1;
}

// The upgrade request, read up to its blank line.
bool read_request(int64_t sock) {
    std::string request;
    const uint64_t deadline = platform_ticks_ms() + 2000;
    while (request.find("\r\n\r\n") == std::string::npos && platform_ticks_ms() < deadline) {
        char buffer[1024];
        int would_block = 0;
        const int n = platform_net_recv(sock, buffer, sizeof buffer, &would_block);
        if (n > 0) {
            request.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || !would_block) {
            return false;
        } else {
            platform_net_poll_readable(sock, 10);
        }
    }
    return request.find("\r\n\r\n") != std::string::npos;
}

void send_all(int64_t sock, const std::string& bytes) {
    size_t done = 0;
    const uint64_t deadline = platform_ticks_ms() + 2000;
    while (done < bytes.size() && platform_ticks_ms() < deadline) {
        int would_block = 0;
        const int n = platform_net_send(sock, bytes.data() + done, bytes.size() - done, &would_block);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (!would_block) {
            return;
        } else {
            // The client reads only while pumped.
            vnet_lobby_pump();
            platform_net_poll_writable(sock, 5);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
    uint16_t port = 0;
    const int64_t fd = listener(&port);
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";

    FuzzGuard guard(2 * (VNET_LOBBY_MAX_MESSAGE + 16) + (1u << 16));
    FUZZ_CHECK(vnet_lobby_connect(url.c_str()) == 0);
    const int64_t server = accept_one(fd);
    FUZZ_CHECK(server >= 0);
    FUZZ_CHECK(read_request(server));

    std::string stream;
    const std::string accept = g_lc.ws_accept;
    if (flags & 1) {
        stream =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            accept + "\r\n\r\n" + payload;
    } else {
        stream = payload;
        for (size_t at = stream.find("@ACCEPT@"); at != std::string::npos; at = stream.find("@ACCEPT@", at))
            stream.replace(at, 8, accept);
    }
    send_all(server, stream);
    platform_net_close(server);

    // With the server gone, the client must read what came and then drop the connection.
    const uint64_t deadline = platform_ticks_ms() + 3000;
    while (vnet_lobby_connected() && platform_ticks_ms() < deadline) {
        vnet_lobby_pump();
        platform_sleep_ms(1);
    }
    FUZZ_CHECK(!vnet_lobby_connected());
    const char* player = vnet_lobby_player_id();
    FUZZ_CHECK(player && std::strlen(player) < sizeof g_lc.player_id);
    vnet_lobby_disconnect();
    return 0;
}
