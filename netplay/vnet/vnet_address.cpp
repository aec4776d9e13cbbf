/*
 * Turns endpoint texts into a host and a port, hosts into IPv4 socket addresses and interface
 * lists into sorted rows, and tests UDP ports by binding them. The text functions share one
 * parser, vnet_os_parse_hostport, and add their own limits on top, such as refusing port 0 or an
 * empty host. Dotted addresses and the any-address are converted here, so only names go on to the
 * system table's look-up. The one state kept between calls is a per-thread error text, which a
 * failing look-up fills.
 */
#include "netplay/vnet/vnet_address.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_env.h"

// Checks the host before the port, so after a bad port host_out may already be written while
// port_out is untouched. Port 0 passes here; callers that need a real port test for it themselves.
// host_out may be null when only the port is wanted.
int vnet_os_parse_hostport(const char* text, char* host_out, int host_capacity, uint16_t* port_out) {
    if (!text || !port_out) return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon) return -1;
    const size_t host_len = static_cast<size_t>(colon - text);
    if (host_out) {
        // Strictly less, to leave room for the terminator: a 15-character address fits a 16-byte
        // buffer, a 16-character host does not.
        if (host_capacity <= 0 || host_len >= static_cast<size_t>(host_capacity)) return -1;
        if (host_len == 0) {
            if (host_capacity < 8) return -1;
            std::memcpy(host_out, "0.0.0.0", 8);
        } else {
            std::memcpy(host_out, text, host_len);
            host_out[host_len] = '\0';
        }
    }
    const char* p = colon + 1;
    if (*p == '\0') return -1;
    uint32_t port = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9') return -1;
        port = port * 10u + static_cast<uint32_t>(*p - '0');
        // Testing after every digit keeps the value at 65535 or less before the next
        // multiplication, so it can reach 655359 at most and a long run of digits cannot wrap
        // round to a valid port.
        if (port > 65535u) return -1;
    }
    *port_out = static_cast<uint16_t>(port);
    return 0;
}

int vnet_endpoint_ipv4_valid(const char* text) {
    char host[16];
    uint16_t port = 0;
    if (!text || text[0] == ':' || vnet_os_parse_hostport(text, host, sizeof host, &port) != 0 || port == 0)
        return 0;
    return platform_net_parse_ipv4(host, nullptr) == 0 ? 1 : 0;
}

namespace {
// Per thread, so a look-up on another thread cannot overwrite the words this one is about to read.
// vnet_os_resolve_error returns this very buffer, so its text changes with the thread's next
// look-up.
thread_local char s_resolve_error[128] = "";
}  // namespace

const char* vnet_os_resolve_error(void) {
    return s_resolve_error;
}

void vnet_os_note_resolve_error(const char* words) {
    std::snprintf(s_resolve_error, sizeof s_resolve_error, "%s", words ? words : "");
}

int vnet_os_resolve_sockaddr(const char* host, uint16_t port, VNetSockAddr* out) {
    if (!out) return -1;
    *out = vnet_sockaddr_ipv4(0, port);
    if (!host || !host[0] || std::strcmp(host, "0.0.0.0") == 0) return 0;
    uint32_t literal = 0;
    if (platform_net_parse_ipv4(host, &literal) == 0) {
        *out = vnet_sockaddr_ipv4(literal, port);
        return 0;
    }
    vnet_os_startup();
    const VNetOsTable* t = vnet_os_table();
    VNetSockAddr found{};
    // Cleared so that the test below can tell whether this look-up noted its own words; those are
    // kept, and the general text is used only when there are none.
    s_resolve_error[0] = 0;
    if (t->lookup_ipv4(t->user, host, port, &found) != 0) {
        if (!s_resolve_error[0]) vnet_os_note_resolve_error("no such host");
        return -1;
    }
    // Only the address is taken over. Family and port stay as set at the top, whatever the look-up
    // put in its own result.
    out->addr_be = found.addr_be;
    return 0;
}

namespace {

// The host and port of an endpoint vnet_endpoint_resolve_ipv4 takes: 0 a dotted address, 1 a
// name to look up, -1 no such endpoint.
int endpoint_host(const char* text, char* host, int capacity, uint16_t* port) {
    if (!text || text[0] == ':' || vnet_os_parse_hostport(text, host, capacity, port) != 0 || *port == 0)
        return -1;
    if (platform_net_parse_ipv4(host, nullptr) == 0) return 0;
    bool name = true, numeric = true;
    for (const char* p = host; *p && name; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool digit = c >= '0' && c <= '9';
        name = digit || c == '.' || c == '-' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!digit && c != '.') numeric = false;
    }
    return name && !numeric ? 1 : -1;
}

}  // namespace

int vnet_endpoint_resolve_ipv4(const char* text, char* out, int capacity) {
    if (!out || capacity < 22) return -1;
    out[0] = '\0';
    char host[256];
    uint16_t port = 0;
    if (endpoint_host(text, host, sizeof host, &port) < 0) return -1;
    VNetSockAddr at{};
    if (vnet_os_resolve_sockaddr(host, port, &at) != 0) return -2;
    vnet_sockaddr_format(&at, out, capacity);
    return 0;
}

int vnet_endpoint_names_host(const char* text) {
    char host[256];
    uint16_t port = 0;
    return endpoint_host(text, host, sizeof host, &port) == 1 ? 1 : 0;
}

int vnet_ipv4_address_class(uint32_t a) {
    const uint32_t first = a >> 24;
    if (first == 0 || first >= 224) return -1;
    if (first == 10 || (a & 0xFFF00000u) == 0xAC100000u || (a & 0xFFFF0000u) == 0xC0A80000u) return 0;
    if ((a & 0xFFC00000u) == 0x64400000u) return 1;
    if ((a & 0xFFFF0000u) == 0xA9FE0000u) return 3;
    if (first == 127) return 4;
    return 2;
}

// The count returned includes distinct addresses beyond `capacity`, so null rows with capacity 0
// just ask for the number. Any address_class and preferred values the caller set are overwritten.
int vnet_ipv4_normalise(VNetIpv4Candidate* candidates, int count, uint32_t preferred, VNetIpv4Row* rows,
                        int capacity) {
    if ((!rows && capacity > 0) || (!candidates && count > 0)) return -1;
    int kept = 0;
    for (int i = 0; i < count; i++) {
        VNetIpv4Candidate c = candidates[i];
        const int cls = vnet_ipv4_address_class(c.address);
        if (cls < 0) continue;
        c.address_class = static_cast<uint32_t>(cls);
        c.preferred = (preferred != 0 && c.address == preferred) ? 1u : 0u;
        // kept never runs ahead of i, so packing the usable entries to the front overwrites only
        // entries already read.
        candidates[kept++] = c;
    }
    // Class and preference both follow from the address, so equal addresses end up next to each
    // other, which the duplicate test below relies on. Among them the name decides, so the row
    // kept does not depend on the order the system listed them in.
    std::sort(candidates, candidates + kept, [](const VNetIpv4Candidate& a, const VNetIpv4Candidate& b) {
        if (a.preferred != b.preferred) return a.preferred > b.preferred;
        if (a.address_class != b.address_class) return a.address_class < b.address_class;
        if (a.address != b.address) return a.address < b.address;
        return std::strncmp(a.name, b.name, sizeof a.name) < 0;
    });
    long long distinct = 0;
    bool have_last = false;
    uint32_t last = 0;
    for (int i = 0; i < kept; i++) {
        const VNetIpv4Candidate& c = candidates[i];
        if (have_last && c.address == last) continue;
        have_last = true;
        last = c.address;
        if (distinct < capacity) {
            VNetIpv4Row& r = rows[distinct];
            std::snprintf(r.address, sizeof r.address, "%u.%u.%u.%u", c.address >> 24,
                          (c.address >> 16) & 0xFF, (c.address >> 8) & 0xFF, c.address & 0xFF);
            // The precision stops the read at 127 bytes, so a name that fills its array without a
            // terminator is not read past the end.
            std::snprintf(r.name, sizeof r.name, "%.*s", static_cast<int>(sizeof c.name) - 1, c.name);
        }
        distinct++;
    }
    return distinct > INT_MAX ? -1 : static_cast<int>(distinct);
}

namespace {

// The local address a UDP socket connected toward the probe address gets; 0 when none.
uint32_t preferred_address(void) {
    const char* probe = platform_env_get(VNET_IPV4_PROBE_ADDRESS_ENV);
    if (!probe || !probe[0]) probe = VNET_IPV4_PROBE_ADDRESS_DEFAULT;
    VNetSockAddr target;
    if (vnet_os_resolve_sockaddr(probe, 53, &target) != 0) return 0;
    uint64_t s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s)) return 0;
    uint32_t result = 0;
    VNetSockAddr local;
    // Connecting a datagram socket makes the system choose a route and with it a local address,
    // which is then read back. If either call fails the result stays 0, which the normaliser takes
    // as no preference, so the list is still produced.
    if (vnet_os_connect(s, &target) == 0 && vnet_os_local_address(s, &local) == 0)
        result = vnet_sockaddr_address(&local);
    vnet_os_socket_destroy(&s);
    return result;
}

}  // namespace

int vnet_ipv4_enumerate(VNetIpv4Row* rows, int capacity) {
    if (!rows && capacity != 0) return -1;
    if (capacity < 0) capacity = 0;
    const VNetOsTable* t = vnet_os_table();
    std::vector<VNetOsInterface> found(16);
    int n = 0;
    for (;;) {
        // A count above the room given means the list did not fit, so the buffer is doubled until
        // it would and the query is repeated. With 40 interfaces, 16 grows to 64 and the second
        // call fits, unless more than 64 have appeared meanwhile.
        n = t->ipv4_interfaces(t->user, found.data(), static_cast<int>(found.size()));
        if (n < 0) return -1;
        if (static_cast<size_t>(n) <= found.size()) break;
        size_t size = found.size();
        while (size < static_cast<size_t>(n)) size *= 2;
        found.resize(size);
    }
    std::vector<VNetIpv4Candidate> candidates(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        candidates[i] = VNetIpv4Candidate{};
        candidates[i].address = found[i].addr;
        std::snprintf(candidates[i].name, sizeof candidates[i].name, "%s",
                      found[i].name[0] ? found[i].name : "Unnamed interface");
    }
    return vnet_ipv4_normalise(candidates.data(), n, preferred_address(), rows, capacity);
}

int vnet_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    // The test socket is closed again before returning, so the answer describes this moment only
    // and the caller's own bind can still fail.
    uint64_t s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s)) return 0;
    VNetSockAddr any;
    vnet_os_resolve_sockaddr(nullptr, static_cast<uint16_t>(port), &any);
    const int ok = vnet_os_bind(s, &any) == 0;
    vnet_os_socket_destroy(&s);
    return ok ? 1 : 0;
}

int vnet_udp_find_free_port(int start, int span) {
    if (start < 1 || start > 65535) start = 7777;
    if (span <= 0) span = 32;
    // Wider than int, so a start near 65535 with a very large span does not overflow.
    const long long end = static_cast<long long>(start) + span;
    for (long long port = start; port < end && port <= 65535; port++) {
        if (vnet_udp_port_available(static_cast<int>(port))) return static_cast<int>(port);
    }
    return -1;
}

int vnet_endpoint_set_port(char* text, int size, int port) {
    if (!text || size < 4 || port < 1 || port > 65535) return -1;
    char parsed[64];
    uint16_t old_port = 0;
    // The text may not be terminated within `size` (a caller's buffer); never read past it.
    const std::string copy(text, strnlen(text, static_cast<size_t>(size)));
    std::string host;
    // A text the parser refuses still keeps its host, cut out by hand below: with port 7000, "box"
    // and "box:abc" both become "box:7000". A text that begins with ':' ends up with 0.0.0.0.
    if (vnet_os_parse_hostport(copy.c_str(), parsed, sizeof parsed, &old_port) == 0 && parsed[0]) {
        host = parsed;
    } else if (!copy.empty() && copy[0] != ':') {
        const size_t colon = copy.rfind(':');
        host = colon == std::string::npos ? copy : copy.substr(0, std::min<size_t>(colon, sizeof parsed - 1));
    }
    if (host.empty()) host = "0.0.0.0";
    // `host` is a separate copy, so `text` can be overwritten directly. On truncation -1 is
    // returned, but `text` already holds the shortened form.
    const int n = std::snprintf(text, static_cast<size_t>(size), "%s:%d", host.c_str(), port);
    return (n >= 0 && n < size) ? 0 : -1;
}

void vnet_sockaddr_format(const VNetSockAddr* addr, char* out, int capacity) {
    if (!out || capacity <= 0) return;
    if (!addr) {
        out[0] = '\0';
        return;
    }
    const uint32_t a = vnet_sockaddr_address(addr);
    std::snprintf(out, static_cast<size_t>(capacity), "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF,
                  (a >> 8) & 0xFF, a & 0xFF, static_cast<unsigned>(vnet_sockaddr_port(addr)));
}

int vnet_sockaddr_equal(const VNetSockAddr* a, const VNetSockAddr* b) {
    if (!a || !b) return 0;
    return a->family == b->family && a->port_be == b->port_be && a->addr_be == b->addr_be ? 1 : 0;
}
