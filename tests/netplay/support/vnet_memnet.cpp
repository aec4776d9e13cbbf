/*
 * Plays the part of the operating system's UDP sockets, clock, random source and name look-up
 * inside one VNetMemNet, which every table function receives as its user pointer. A send picks the
 * receiving socket and the arrival time at once and puts the bytes straight into that socket's
 * queue; a receive takes out what has fallen due. Time moves only when a poll waits, a sleep is
 * asked for or a test advances it. Chance, from link faults to random bytes, comes from one seeded
 * generator, so a run repeats only if the calls come in the same order. Install the network before
 * the library opens sockets, since handles live in its own map.
 */
#include "vnet_memnet.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

// Named: VNetMemNet, declared in the header, holds these types, and a member of a type from the
// unnamed namespace would tie it to one file (GCC warns once a batch of test sources includes this).
namespace vnet_memnet_parts {

constexpr uint32_t k_loopback = 0x7F000001u;

struct Datagram {
    uint64_t due_ns;
    uint64_t seq;  // ties keep sending order
    VNetSockAddr from;
    std::vector<uint8_t> bytes;
};

// Holds the datagrams already sent to it, including those not yet due. Until bound is set the port
// means nothing, and port_taken and m_sendto pass the socket over.
struct Socket {
    bool bound = false;
    uint32_t address = 0;  // host order; 0 = any
    uint16_t port = 0;
    bool reuse = false;
    bool connected = false;
    std::vector<Datagram> queue;
};

struct Rule {
    uint16_t from_port;
    uint16_t to_port;
    VNetMemLink link;
};

}  // namespace vnet_memnet_parts

struct VNetMemNet {
    uint64_t now_ns = 0;
    uint32_t rng = 0;
    uint64_t seq = 0;
    // Counts up and is never reused, so a closed handle fails with EBADF instead of reaching a
    // newer socket.
    uint64_t next_handle = 3;
    uint16_t next_ephemeral = 49152;
    int last_error = 0;
    bool installed = false;
    // The table that was in force at install, put back by uninstall.
    VNetOsTable previous{};
    std::map<uint64_t, vnet_memnet_parts::Socket> sockets;
    std::vector<vnet_memnet_parts::Rule> rules;
    VNetMemStats stats{};
    std::vector<VNetOsInterface> interfaces;
};

namespace {

using vnet_memnet_parts::Datagram;
using vnet_memnet_parts::k_loopback;
using vnet_memnet_parts::Rule;
using vnet_memnet_parts::Socket;

// A 32-bit xorshift step. A state of zero would stay zero for good, which is why
// vnet_memnet_create swaps a zero seed for a constant.
uint32_t draw(VNetMemNet* n) {
    uint32_t x = n->rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    n->rng = x;
    return x;
}

VNetMemNet* net_of(void* user) {
    return static_cast<VNetMemNet*>(user);
}

Socket* find_socket(VNetMemNet* n, uint64_t h) {
    auto it = n->sockets.find(h);
    return it == n->sockets.end() ? nullptr : &it->second;
}

bool port_taken(VNetMemNet* n, uint32_t address, uint16_t port, bool reuse, uint64_t self) {
    for (auto& [h, s] : n->sockets) {
        if (h == self || !s.bound || s.port != port) continue;
        if (s.address != 0 && address != 0 && s.address != address) continue;
        if (!(reuse && s.reuse)) return true;
    }
    return false;
}

int fail(VNetMemNet* n, int error) {
    n->last_error = error;
    return -1;
}

// Gives an unbound socket a port on first use, leaving a bound one alone. The 16384 tries cover
// 49152 to 65535 exactly once, so false means every port there is taken. The check uses the
// wildcard address, so the port must be free on all addresses, whatever address the socket has.
bool autobind(VNetMemNet* n, uint64_t h, Socket* s) {
    if (s->bound) return true;
    for (int tries = 0; tries < 16384; tries++) {
        const uint16_t port = n->next_ephemeral;
        n->next_ephemeral = n->next_ephemeral == 65535 ? 49152 : n->next_ephemeral + 1;
        if (!port_taken(n, 0, port, false, h)) {
            s->bound = true;
            s->port = port;
            return true;
        }
    }
    return false;
}

const VNetMemLink* link_for(VNetMemNet* n, uint16_t from, uint16_t to) {
    static const VNetMemLink k_direct{};
    const VNetMemLink* found = &k_direct;
    // Runs through all rules without stopping, so a later match replaces an earlier one. The
    // result points into the rules vector and goes stale once vnet_memnet_set_link adds another.
    for (const Rule& r : n->rules)
        if ((r.from_port == 0 || r.from_port == from) && (r.to_port == 0 || r.to_port == to)) found = &r.link;
    return found;
}

// An empty queue gives UINT64_MAX, which m_poll_recv reads as nothing coming.
uint64_t next_due_ns(VNetMemNet* n, const Socket* s) {
    uint64_t best = UINT64_MAX;
    for (const Datagram& d : s->queue) best = d.due_ns < best ? d.due_ns : best;
    (void)n;
    return best;
}

// ---- the table --------------------------------------------------------------------------

int m_startup(void*) {
    return 1;
}
uint64_t m_socket_create(void* u) {
    VNetMemNet* n = net_of(u);
    const uint64_t h = n->next_handle++;
    n->sockets[h] = Socket{};
    return h;
}
void m_socket_close(void* u, uint64_t h) {
    net_of(u)->sockets.erase(h);
}
int m_set_option(void* u, uint64_t h, VNetOsOption option, int value) {
    Socket* s = find_socket(net_of(u), h);
    if (!s) return fail(net_of(u), EBADF);
    // Other options are accepted and have no effect.
    if (option == VNET_OS_OPT_REUSEADDR) s->reuse = value != 0;
    return 0;
}
int m_bind(void* u, uint64_t h, const VNetSockAddr* a) {
    VNetMemNet* n = net_of(u);
    Socket* s = find_socket(n, h);
    if (!s) return fail(n, EBADF);
    // Also refuses a socket that a send or connect has already given a port.
    if (s->bound) return fail(n, EINVAL);
    const uint32_t address = vnet_sockaddr_address(a);
    const uint16_t port = vnet_sockaddr_port(a);
    if (address != 0 && (address >> 24) != 127) return fail(n, EADDRNOTAVAIL);
    if (port == 0) {
        s->address = address;
        return autobind(n, h, s) ? 0 : fail(n, EADDRINUSE);
    }
    if (port_taken(n, address, port, s->reuse, h)) return fail(n, EADDRINUSE);
    s->bound = true;
    s->address = address;
    s->port = port;
    return 0;
}
// The peer address is checked but not stored, so connecting filters no datagrams; it binds the
// socket and lets m_local_address report loopback instead of the wildcard.
int m_connect(void* u, uint64_t h, const VNetSockAddr* a) {
    VNetMemNet* n = net_of(u);
    Socket* s = find_socket(n, h);
    if (!s) return fail(n, EBADF);
    if ((vnet_sockaddr_address(a) >> 24) != 127) return fail(n, ENETUNREACH);
    if (!autobind(n, h, s)) return fail(n, EADDRINUSE);
    s->connected = true;
    return 0;
}
int m_local_address(void* u, uint64_t h, VNetSockAddr* out) {
    VNetMemNet* n = net_of(u);
    Socket* s = find_socket(n, h);
    if (!s) return fail(n, EBADF);
    *out = vnet_sockaddr_ipv4(s->connected && s->address == 0 ? k_loopback : s->address, s->port);
    return 0;
}
int m_set_nonblocking(void* u, uint64_t h) {
    return find_socket(net_of(u), h) ? 0 : EBADF;
}
int m_recvfrom(void* u, uint64_t h, void* buf, int cap, VNetSockAddr* from, int* would_block) {
    VNetMemNet* n = net_of(u);
    Socket* s = find_socket(n, h);
    if (!s) return fail(n, EBADF);
    // The queue is in sending order, but jitter can make a later datagram due first, so the whole
    // queue is searched for the earliest due one, with seq settling ties.
    size_t best = SIZE_MAX;
    for (size_t i = 0; i < s->queue.size(); i++) {
        const Datagram& d = s->queue[i];
        if (d.due_ns > n->now_ns) continue;
        if (best == SIZE_MAX || d.due_ns < s->queue[best].due_ns ||
            (d.due_ns == s->queue[best].due_ns && d.seq < s->queue[best].seq))
            best = i;
    }
    if (best == SIZE_MAX) {
        if (would_block) *would_block = 1;
        return fail(n, EAGAIN);
    }
    Datagram d = std::move(s->queue[best]);
    s->queue.erase(s->queue.begin() + static_cast<long>(best));
    // A datagram longer than the buffer is cut and its remainder lost, since the entry has already
    // left the queue.
    const int len = static_cast<int>(d.bytes.size()) < cap ? static_cast<int>(d.bytes.size()) : cap;
    if (len > 0) std::memcpy(buf, d.bytes.data(), static_cast<size_t>(len));
    if (from) *from = d.from;
    n->stats.delivered++;
    return len;
}
int m_sendto(void* u, uint64_t h, const void* bytes, int len, const VNetSockAddr* to) {
    VNetMemNet* n = net_of(u);
    Socket* s = find_socket(n, h);
    if (!s) return fail(n, EBADF);
    if (!autobind(n, h, s)) return fail(n, EADDRINUSE);
    const uint32_t to_addr = vnet_sockaddr_address(to);
    const uint16_t to_port = vnet_sockaddr_port(to);
    if ((to_addr >> 24) != 127) return fail(n, ENETUNREACH);
    n->stats.sent++;
    // The receiver is fixed at sending time: a socket bound while the datagram would be in flight
    // gets nothing. If several sockets share the port, the lowest handle wins.
    Socket* target = nullptr;
    for (auto& [th, ts] : n->sockets) {
        if (ts.bound && ts.port == to_port && (ts.address == 0 || ts.address == to_addr)) {
            target = &ts;
            break;
        }
    }
    const VNetMemLink* link = link_for(n, s->port, to_port);
    // A percentage of zero draws no number, so a link without faults leaves the random sequence
    // untouched.
    const int copies = (link->dup_pct && draw(n) % 100u < link->dup_pct) ? 2 : 1;
    if (copies == 2) n->stats.duplicated++;
    for (int c = 0; c < copies; c++) {
        // Each copy is tried for loss separately, and before the missing-receiver check, so a
        // datagram to nowhere can count as lost.
        if (link->loss_pct && draw(n) % 100u < link->loss_pct) {
            n->stats.lost++;
            continue;
        }
        if (!target) {
            n->stats.unroutable++;
            continue;
        }
        int64_t delay_ms = link->delay_ms;
        if (link->jitter_ms) {
            // With a delay of 10 and jitter of 3 the draw modulo 7 gives 0 to 6, hence 7 to 13 ms.
            // When jitter exceeds the delay, a negative result becomes 0.
            delay_ms += static_cast<int64_t>(draw(n) % (2u * link->jitter_ms + 1u)) - link->jitter_ms;
            if (delay_ms < 0) delay_ms = 0;
        }
        Datagram d;
        d.due_ns = n->now_ns + static_cast<uint64_t>(delay_ms) * 1000000ull;
        d.seq = n->seq++;
        d.from = vnet_sockaddr_ipv4(s->address ? s->address : k_loopback, s->port);
        d.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + len);
        target->queue.push_back(std::move(d));
    }
    return len;
}
// Waiting is a jump of the clock. At 5 ms with a datagram due at 12, a timeout of 10 moves time to
// 12 and returns 1; a timeout of 3 moves it to 8 and returns 0.
int m_poll_recv(void* u, uint64_t h, int timeout_ms) {
    VNetMemNet* n = net_of(u);
    Socket* s = find_socket(n, h);
    if (!s) return fail(n, EBADF);
    const uint64_t due = next_due_ns(n, s);
    if (due <= n->now_ns) return 1;
    const uint64_t limit = n->now_ns + static_cast<uint64_t>(timeout_ms) * 1000000ull;
    if (due <= limit) {
        n->now_ns = due;
        return 1;
    }
    n->now_ns = limit;
    return 0;
}
int m_last_error(void* u) {
    return net_of(u)->last_error;
}
uint64_t m_monotonic_ns(void* u) {
    return net_of(u)->now_ns;
}
uint64_t m_wall_ms(void* u) {
    return 1700000000000ull + net_of(u)->now_ns / 1000000ull;
}
void m_sleep_micros(void* u, uint64_t us) {
    net_of(u)->now_ns += us * 1000ull;
}
// Shares the generator with the links, so asking for more bytes changes later losses and delays.
int m_random_bytes(void* u, void* buf, size_t len) {
    auto* p = static_cast<uint8_t*>(buf);
    for (size_t i = 0; i < len; i++) p[i] = static_cast<uint8_t>(draw(net_of(u)));
    return 0;
}
int m_lookup_ipv4(void* u, const char* host, uint16_t port, VNetSockAddr* out) {
    if (std::strcmp(host, "localhost") != 0) return fail(net_of(u), ENOENT);
    *out = vnet_sockaddr_ipv4(k_loopback, port);
    return 0;
}
// Returns the full number of interfaces even when capacity let fewer be copied.
int m_ipv4_interfaces(void* u, VNetOsInterface* out, int capacity) {
    VNetMemNet* n = net_of(u);
    const int count = static_cast<int>(n->interfaces.size());
    for (int i = 0; i < count && i < capacity; i++) out[i] = n->interfaces[static_cast<size_t>(i)];
    return count;
}

}  // namespace

VNetMemNet* vnet_memnet_create(uint32_t seed) {
    auto* n = new VNetMemNet;
    n->rng = seed ? seed : 0x9E3779B9u;
    VNetOsInterface lo{};
    lo.addr = k_loopback;
    std::strcpy(lo.name, "lo");
    n->interfaces.push_back(lo);
    return n;
}

void vnet_memnet_destroy(VNetMemNet* n) {
    if (!n) return;
    // The installed table carries this network as its user pointer, so it must go before the
    // memory does.
    vnet_memnet_uninstall(n);
    delete n;
}

void vnet_memnet_install(VNetMemNet* n) {
    if (!n || n->installed) return;
    const VNetOsTable table = {
        n,
        m_startup,
        m_socket_create,
        m_socket_close,
        m_set_option,
        m_bind,
        m_connect,
        m_local_address,
        m_set_nonblocking,
        m_recvfrom,
        m_sendto,
        m_poll_recv,
        m_last_error,
        m_monotonic_ns,
        m_wall_ms,
        m_sleep_micros,
        m_random_bytes,
        m_lookup_ipv4,
        m_ipv4_interfaces,
        nullptr,  // no batch receive: the session reads the in-memory network one datagram at a time
    };
    n->previous = vnet_os_set_table(&table);
    n->installed = true;
}

// Restores what was in force at install, so networks installed over one another must be
// uninstalled in reverse order.
void vnet_memnet_uninstall(VNetMemNet* n) {
    if (!n || !n->installed) return;
    vnet_os_set_table(&n->previous);
    n->installed = false;
}

void vnet_memnet_set_link(VNetMemNet* n, uint16_t from_port, uint16_t to_port, const VNetMemLink& link) {
    n->rules.push_back(Rule{from_port, to_port, link});
}

uint64_t vnet_memnet_now_ms(const VNetMemNet* n) {
    return n->now_ns / 1000000ull;
}

uint64_t vnet_memnet_now_ms_hook(void* user) {
    return vnet_memnet_now_ms(static_cast<VNetMemNet*>(user));
}

void vnet_memnet_advance_ms(VNetMemNet* n, uint64_t ms) {
    n->now_ns += ms * 1000000ull;
}

size_t vnet_memnet_in_flight(const VNetMemNet* n) {
    size_t count = 0;
    for (const auto& [h, s] : n->sockets) count += s.queue.size();
    return count;
}

VNetMemStats vnet_memnet_stats(const VNetMemNet* n) {
    return n->stats;
}

void vnet_memnet_set_interfaces(VNetMemNet* n, const std::vector<VNetOsInterface>& interfaces) {
    n->interfaces = interfaces;
}
