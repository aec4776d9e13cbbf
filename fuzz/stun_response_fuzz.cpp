// STUN answers from the network, as address discovery meets them: datagrams from the server and
// from elsewhere, answers to other transactions, damaged and hostile ones. Discovery takes the
// first acceptable answer from the server and nothing else, reports every other outcome with
// one of its result codes, and writes its text within the caller's buffer. The answer parser
// never reads outside the datagram.
//
// Input: a bind text length (u8, its text follows), then datagrams: a flag byte (bit 0: carry
// the request's transaction; bit 1: come from another address; bit 2: make the header a Binding
// success with the right length), a u16 length and the bytes. The network is scripted: a
// virtual clock, one socket, the datagrams handed out after the first request.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet/vnet_stun.h"
#include "platform/platform_net.h"

namespace {

constexpr uint32_t SERVER = 0x0A000001;  // 10.0.0.1
constexpr uint16_t SERVER_PORT = 3478;

struct Datagram {
    std::vector<uint8_t> bytes;
    bool from_server;
    bool carry_txn;
};

struct Script {
    std::deque<Datagram> pending;
    std::vector<Datagram> delivered;  // what recvfrom handed out, in order
    uint8_t txn[VNET_STUN_TXN_BYTES] = {};
    bool requested = false;
    uint64_t now_ns = 1000000000ull;
};

Script s_script;

int ok(void*) {
    return 0;
}
uint64_t create(void*) {
    return 7;
}
void close_socket(void*, uint64_t) {}
int set_option(void*, uint64_t, VNetOsOption, int) {
    return 0;
}
int bind_socket(void*, uint64_t, const VNetSockAddr*) {
    return 0;
}
int set_nonblocking(void*, uint64_t) {
    return 0;
}
int send_to(void*, uint64_t, const void* bytes, int length, const VNetSockAddr*) {
    if (length >= 20) std::memcpy(s_script.txn, static_cast<const uint8_t*>(bytes) + 8, VNET_STUN_TXN_BYTES);
    s_script.requested = true;
    return length;
}
int poll_recv(void*, uint64_t, int timeout_ms) {
    if (s_script.requested && !s_script.pending.empty()) return 1;
    s_script.now_ns += static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 1) * 1000000ull;
    return 0;
}
int recv_from(void*, uint64_t, void* buffer, int capacity, VNetSockAddr* from, int* would_block) {
    if (s_script.pending.empty()) {
        *would_block = 1;
        return -1;
    }
    Datagram d = s_script.pending.front();
    s_script.pending.pop_front();
    if (d.carry_txn && d.bytes.size() >= 20) std::memcpy(&d.bytes[8], s_script.txn, VNET_STUN_TXN_BYTES);
    *from = vnet_sockaddr_ipv4(d.from_server ? SERVER : SERVER + 1, SERVER_PORT);
    const int n = static_cast<int>(std::min<size_t>(d.bytes.size(), static_cast<size_t>(capacity)));
    std::copy_n(d.bytes.begin(), n, static_cast<uint8_t*>(buffer));
    d.bytes.resize(static_cast<size_t>(n));
    s_script.delivered.push_back(d);
    return n;
}
int last_error(void*) {
    return 0;
}
uint64_t monotonic_ns(void*) {
    return s_script.now_ns += 1000;
}
uint64_t wall_ms(void*) {
    return s_script.now_ns / 1000000;
}
void sleep_micros(void*, uint64_t micros) {
    s_script.now_ns += micros * 1000;
}
int random_bytes(void*, void* buffer, size_t length) {
    for (size_t i = 0; i < length; i++) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(0xA0 + i);
    return 0;
}
int lookup(void*, const char*, uint16_t port, VNetSockAddr* out) {
    *out = vnet_sockaddr_ipv4(SERVER, port);
    return 0;
}
int interfaces(void*, VNetOsInterface*, int) {
    return 0;
}

int connect_socket(void*, uint64_t, const VNetSockAddr*) {
    return -1;
}
int local_address(void*, uint64_t, VNetSockAddr* out) {
    *out = vnet_sockaddr_ipv4(0x0A000002, 40000);
    return 0;
}

const VNetOsTable TABLE = {.user = nullptr,
                           .startup = ok,
                           .socket_create_dgram = create,
                           .socket_close = close_socket,
                           .set_option = set_option,
                           .bind = bind_socket,
                           .connect = connect_socket,
                           .local_address = local_address,
                           .set_nonblocking = set_nonblocking,
                           .recvfrom = recv_from,
                           .sendto = send_to,
                           .poll_recv = poll_recv,
                           .last_error = last_error,
                           .monotonic_ns = monotonic_ns,
                           .wall_ms = wall_ms,
                           .sleep_micros = sleep_micros,
                           .random_bytes = random_bytes,
                           .lookup_ipv4 = lookup,
                           .ipv4_interfaces = interfaces,
                           .recv_batch = nullptr};

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const std::vector<uint8_t> bind_bytes = in.bytes(in.u8() % 32);
    const std::string bind(bind_bytes.begin(), bind_bytes.end());
    s_script = Script();
    while (in.left() > 0 && s_script.pending.size() < 16) {
        const uint8_t flags = in.u8();
        Datagram d;
        d.bytes = in.bytes(in.u16() % 1600);
        d.carry_txn = flags & 1;
        d.from_server = !(flags & 2);
        if ((flags & 4) && d.bytes.size() >= 20) {
            put16(&d.bytes[0], 0x0101);
            const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
            std::memcpy(&d.bytes[4], cookie, 4);
            put16(&d.bytes[2], static_cast<uint16_t>(d.bytes.size() - 20));
        }
        s_script.pending.push_back(d);
    }

    // The parser alone on each datagram as it stands, against a transaction of its own.
    for (const Datagram& d : s_script.pending) {
        const uint8_t* txn = d.bytes.size() >= 20 ? &d.bytes[8] : s_script.txn;
        uint32_t address = 0, plain_address = 0;
        uint16_t port = 0;
        const int r =
            vnet_stun_parse_binding_response_ex(d.bytes.data(), d.bytes.size(), txn, &address, &port);
        FUZZ_CHECK(r == -1 || r == 0 || r == 1);
        FUZZ_CHECK(vnet_stun_parse_binding_response(d.bytes.data(), d.bytes.size(), txn, &plain_address) ==
                   r);
        if (r == 0) FUZZ_CHECK(plain_address == address && port != 0);
    }

    const VNetOsTable previous = vnet_os_set_table(&TABLE);
    VNetExternalIpv4Config config;
    vnet_external_ipv4_config_init(&config);
    config.stun_host = "stun.invalid";
    config.stun_port = SERVER_PORT;
    char out[24];
    int result;
    {
        FuzzGuard guard(1u << 16);
        result = bind.empty() ? vnet_external_ipv4_discover(&config, out, sizeof out)
                              : vnet_external_udp_endpoint_discover(&config, bind.c_str(), out, sizeof out);
    }
    vnet_os_set_table(&previous);
    FUZZ_CHECK(result <= 0 && result >= VNET_STUN_BIND_FAILED);
    FUZZ_CHECK(std::memchr(out, 0, sizeof out) != nullptr);
    if (result != VNET_STUN_OK) {
        FUZZ_CHECK(out[0] == 0);
        return 0;
    }
    // The answer is the last datagram handed out, from the server, accepted for this request, and
    // none before it was.
    FUZZ_CHECK(!s_script.delivered.empty());
    for (size_t i = 0; i + 1 < s_script.delivered.size(); i++) {
        const Datagram& d = s_script.delivered[i];
        FUZZ_CHECK(!d.from_server ||
                   vnet_stun_parse_binding_response_ex(d.bytes.data(), d.bytes.size(), s_script.txn, nullptr,
                                                       nullptr) != 0);
    }
    const Datagram& taken = s_script.delivered.back();
    uint32_t address = 0;
    uint16_t port = 0;
    FUZZ_CHECK(taken.from_server);
    FUZZ_CHECK(vnet_stun_parse_binding_response_ex(taken.bytes.data(), taken.bytes.size(), s_script.txn,
                                                   &address, &port) == 0);
    char expected[32];
    if (bind.empty()) {
        std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                      (address >> 8) & 0xFF, address & 0xFF);
    } else {
        std::snprintf(expected, sizeof expected, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 0xFF,
                      (address >> 8) & 0xFF, address & 0xFF, static_cast<unsigned>(port));
    }
    FUZZ_CHECK(std::strcmp(out, expected) == 0);
    return 0;
}
