/*
 * Asks a STUN server which public address and port it sees for a local UDP socket. Both discovery
 * calls go through discover, which settles the settings, resolves the server, opens and binds a
 * temporary socket, lets exchange send and listen, and formats the accepted address as text. The
 * request builder and the response parser touch no socket, so they also work on plain buffers. One
 * random transaction identifier links them: the bytes put in the request must come back in the
 * response.
 */
#include "netplay/vnet/vnet_stun.h"

#include <cstdio>
#include <cstring>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_platform.h"

namespace {

constexpr uint32_t k_magic_cookie = 0x2112A442u;
constexpr uint16_t k_binding_request = 0x0001;
constexpr uint16_t k_binding_success = 0x0101;
constexpr uint16_t k_attr_mapped = 0x0001;
constexpr uint16_t k_attr_xor_mapped = 0x0020;
constexpr int k_first_interval_ms = 250;

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// A mapped address must be a unicast IPv4 address a peer can send to.
bool usable(uint32_t address, uint16_t port) {
    const uint32_t first = address >> 24;
    // Refuses first octet 0 and everything from 224 up, which is multicast and reserved space.
    // Private ranges such as 10.x still pass.
    return first >= 1 && first <= 223 && port != 0;
}

struct Settings {
    const char* host;
    uint16_t port;
    int32_t timeout_ms;
};

Settings settings_of(const VNetExternalIpv4Config* config) {
    VNetExternalIpv4Config c;
    vnet_external_ipv4_config_init(&c);
    if (config) {
        if (config->stun_host && config->stun_host[0]) c.stun_host = config->stun_host;
        if (config->stun_port) c.stun_port = config->stun_port;
        // Copied without a test because the two checks below settle every value: -5 becomes 750
        // and 5000 becomes 1000.
        c.timeout_ms = config->timeout_ms;
    }
    if (c.timeout_ms <= 0) c.timeout_ms = VNET_STUN_TIMEOUT_DEFAULT_MS;
    if (c.timeout_ms > VNET_STUN_TIMEOUT_MAX_MS) c.timeout_ms = VNET_STUN_TIMEOUT_MAX_MS;
    return Settings{c.stun_host, c.stun_port, c.timeout_ms};
}

// Sends, waits and parses until an answer is accepted or the timeout passes.
int exchange(uint64_t sock, const VNetSockAddr* server, const uint8_t* request, const uint8_t* txn,
             int32_t timeout_ms, uint32_t* address, uint16_t* port) {
    const uint64_t start = vnet_os_monotonic_ms();
    const uint64_t deadline = start + static_cast<uint64_t>(timeout_ms);
    int64_t interval = k_first_interval_ms;
    bool malformed = false;
    uint8_t buffer[1500];
    for (uint64_t now = start; now < deadline; now = vnet_os_monotonic_ms()) {
        // Each resend carries the same transaction identifier, so a late answer to an earlier send
        // is still accepted. A short send counts as a failure.
        if (vnet_os_sendto(sock, request, VNET_STUN_REQUEST_BYTES, server) != VNET_STUN_REQUEST_BYTES)
            return VNET_STUN_SOCKET_FAILED;
        uint64_t wait_end = now + static_cast<uint64_t>(interval);
        // Keeps the last wait from running past the caller's timeout.
        if (wait_end > deadline) wait_end = deadline;
        for (;;) {
            const uint64_t t = vnet_os_monotonic_ms();
            if (t >= wait_end) break;
            const int ready = vnet_os_poll_recv(sock, static_cast<int>(wait_end - t));
            if (ready < 0) return VNET_STUN_SOCKET_FAILED;
            if (ready == 0) break;
            // Drains every queued datagram before polling again. This ends on would_block, so the
            // socket must be non-blocking or the loop could hang past the deadline.
            for (;;) {
                VNetSockAddr from{};
                int would_block = 0;
                const int n = vnet_os_recvfrom(sock, buffer, sizeof buffer, &from, &would_block);
                if (n < 0) {
                    if (would_block) break;
                    return VNET_STUN_SOCKET_FAILED;
                }
                // Datagrams from any other sender are ignored and do not affect the malformed
                // flag.
                if (!vnet_sockaddr_equal(&from, server)) continue;
                const int r =
                    vnet_stun_parse_binding_response_ex(buffer, static_cast<size_t>(n), txn, address, port);
                if (r == 0) return VNET_STUN_OK;
                // A malformed answer only changes the final error; listening goes on and a later
                // good answer still wins. A result of 1, another transaction, leaves no trace.
                if (r < 0) malformed = true;
            }
        }
        // Doubles the wait, then jumps to the full timeout. With 1000 ms and no answer, sends go
        // out at about 0, 250 and 750; with 750 ms, at about 0 and 250.
        interval = interval < timeout_ms / 2 ? interval * 2 : timeout_ms;
    }
    return malformed ? VNET_STUN_MALFORMED : VNET_STUN_NO_ANSWER;
}

int discover(const VNetExternalIpv4Config* config, const char* bind_hostport, bool with_port, char* out,
             int capacity) {
    if (!out || capacity <= 0) return VNET_STUN_BAD_ARGUMENT;
    out[0] = '\0';
    const Settings s = settings_of(config);

    // Everything up to the socket's creation may return directly, as there is nothing to close
    // yet. After it, failures are stored in result so that the single destroy call below is always
    // reached.
    if (!s.host || !s.host[0]) return VNET_STUN_UNRESOLVED;
    VNetSockAddr server{};
    if (vnet_os_resolve_sockaddr(s.host, s.port, &server) != 0 || vnet_sockaddr_address(&server) == 0)
        return VNET_STUN_UNRESOLVED;

    uint8_t txn[VNET_STUN_TXN_BYTES];
    if (vnet_os_random_bytes(txn, sizeof txn) != 0) return VNET_STUN_NO_RANDOM;
    uint8_t request[VNET_STUN_REQUEST_BYTES];
    vnet_stun_build_binding_request(txn, request);

    uint64_t sock = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(sock)) return VNET_STUN_SOCKET_FAILED;
    int result = VNET_STUN_OK;
    // Address 0 and port 0 let the system choose both when no bind text is given.
    VNetSockAddr local = vnet_sockaddr_ipv4(0, 0);
    if (vnet_os_setsockopt_reuseaddr(sock, 1) != 0 || vnet_os_set_nonblocking(sock) != 0) {
        result = VNET_STUN_SOCKET_FAILED;
    } else if (bind_hostport) {
        char host[256];
        uint16_t port = 0;
        if (vnet_os_parse_hostport(bind_hostport, host, sizeof host, &port) != 0)
            result = VNET_STUN_BAD_ARGUMENT;
        else if (vnet_os_resolve_sockaddr(host, port, &local) != 0)
            result = VNET_STUN_UNRESOLVED;
    }
    if (result == VNET_STUN_OK && vnet_os_bind(sock, &local) != 0) result = VNET_STUN_BIND_FAILED;

    uint32_t address = 0;
    uint16_t port = 0;
    // Runs only on a bound, non-blocking socket, since any earlier failure has already changed
    // result.
    if (result == VNET_STUN_OK) result = exchange(sock, &server, request, txn, s.timeout_ms, &address, &port);
    vnet_os_socket_destroy(&sock);
    if (result != VNET_STUN_OK) return result;

    char text[32];
    if (with_port)
        std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 0xFF,
                      (address >> 8) & 0xFF, address & 0xFF, static_cast<unsigned>(port));
    else
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                      (address >> 8) & 0xFF, address & 0xFF);
    const size_t len = std::strlen(text);
    if (len >= static_cast<size_t>(capacity)) return VNET_STUN_BAD_ARGUMENT;
    std::memcpy(out, text, len + 1);
    return VNET_STUN_OK;
}

}  // namespace

const char* vnet_stun_default_host() {
    return PELLORY_PUBLIC_STUN_HOST;
}

void vnet_external_ipv4_config_init(VNetExternalIpv4Config* config) {
    if (!config) return;
    config->stun_host = vnet_stun_default_host();
    config->stun_port = VNET_STUN_DEFAULT_PORT;
    config->timeout_ms = VNET_STUN_TIMEOUT_DEFAULT_MS;
}

int vnet_external_ipv4_discover(const VNetExternalIpv4Config* config, char* out, int capacity) {
    return discover(config, nullptr, false, out, capacity);
}

int vnet_external_udp_endpoint_discover(const VNetExternalIpv4Config* config, const char* bind_hostport,
                                        char* out, int capacity) {
    // Checked here because discover takes a null bind text to mean any local address, and would
    // quietly report the mapping of an unrelated port.
    if (!bind_hostport) {
        if (out && capacity > 0) out[0] = '\0';
        return VNET_STUN_BAD_ARGUMENT;
    }
    return discover(config, bind_hostport, true, out, capacity);
}

void vnet_stun_build_binding_request(const uint8_t txn[VNET_STUN_TXN_BYTES],
                                     uint8_t out[VNET_STUN_REQUEST_BYTES]) {
    out[0] = k_binding_request >> 8;
    out[1] = k_binding_request & 0xFF;
    // The length field counts the bytes after the 20-byte header; this request has no attributes,
    // so it is zero.
    out[2] = 0;
    out[3] = 0;
    out[4] = static_cast<uint8_t>(k_magic_cookie >> 24);
    out[5] = static_cast<uint8_t>(k_magic_cookie >> 16);
    out[6] = static_cast<uint8_t>(k_magic_cookie >> 8);
    out[7] = static_cast<uint8_t>(k_magic_cookie);
    std::memcpy(out + 8, txn, VNET_STUN_TXN_BYTES);
}

int vnet_stun_parse_binding_response_ex(const uint8_t* data, size_t length,
                                        const uint8_t txn[VNET_STUN_TXN_BYTES], uint32_t* address_out,
                                        uint16_t* port_out) {
    // 20 bytes is the fixed header; the reads before the attribute loop depend on it.
    if (!data || !txn || length < 20) return -1;
    if (be16(data) != k_binding_success || be32(data + 4) != k_magic_cookie) return -1;
    const size_t declared = be16(data + 2);
    // The declared length must match the datagram exactly. A response with one 8-byte address
    // attribute declares 12 (4 of attribute header, 8 of value) and is 32 bytes long.
    if (declared == 0 || declared % 4 != 0 || declared != length - 20) return -1;
    if (std::memcmp(data + 8, txn, VNET_STUN_TXN_BYTES) != 0) return 1;

    bool have_xor = false, have_plain = false;
    uint32_t xor_addr = 0, plain_addr = 0;
    uint16_t xor_port = 0, plain_port = 0;
    size_t at = 20;
    while (at < length) {
        if (length - at < 4) return -1;
        const uint16_t type = be16(data + at);
        const size_t attr_len = be16(data + at + 2);
        // Attributes are padded to a multiple of four, so a 5-byte value occupies 8.
        const size_t padded = (attr_len + 3) & ~static_cast<size_t>(3);
        const uint8_t* value = data + at + 4;
        // Comparing against the bytes left, not adding to at, avoids overflow, and checking the
        // padded size keeps at from passing length.
        if (attr_len > length - at - 4 || padded > length - at - 4) return -1;
        if (type == k_attr_mapped || type == k_attr_xor_mapped) {
            // The value is a zero byte, family 1 for IPv4, a 2-byte port and a 4-byte address.
            // Another family rejects the whole response.
            if (attr_len != 8 || value[0] != 0 || value[1] != 1) return -1;
            uint16_t port = be16(value + 2);
            uint32_t address = be32(value + 4);
            if (type == k_attr_xor_mapped) {
                // The port is masked with the cookie's upper half: 0x3112 on the wire becomes
                // 0x1000, port 4096.
                port ^= static_cast<uint16_t>(k_magic_cookie >> 16);
                address ^= k_magic_cookie;
            }
            if (!usable(address, port)) return -1;
            if (type == k_attr_xor_mapped) {
                have_xor = true;
                xor_addr = address;
                xor_port = port;
            } else {
                have_plain = true;
                plain_addr = address;
                plain_port = port;
            }
        }
        // Other attribute types are stepped over unread. If an address type repeats, the last one
        // counts.
        at += 4 + padded;
    }
    if (!have_xor && !have_plain) return -1;
    // The XOR form is preferred because some NATs rewrite plain addresses they find inside
    // packets. The outputs are written only on success.
    if (address_out) *address_out = have_xor ? xor_addr : plain_addr;
    if (port_out) *port_out = have_xor ? xor_port : plain_port;
    return 0;
}

int vnet_stun_parse_binding_response(const uint8_t* data, size_t length,
                                     const uint8_t txn[VNET_STUN_TXN_BYTES], uint32_t* address_out) {
    return vnet_stun_parse_binding_response_ex(data, length, txn, address_out, nullptr);
}
