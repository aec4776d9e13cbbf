// Guards endpoint parsing and rewriting against accepting malformed ports or overrunning host
// buffers, and the interface list against a wrong order or repeated addresses.
#include "netplay/vnet/vnet_address.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_env.h"
#include "vnet_memnet.h"

namespace {

// The accepted rows show that the last colon separates host and port, so "a:b:7777" has the host
// "a:b", and that a missing host becomes 0.0.0.0. The refused rows show that the port must be
// plain digits no greater than 65535.
TEST(VnetAddress, ParseHostPortTable) {
    struct Case {
        const char* text;
        int result;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"192.168.1.5:7777", 0, "192.168.1.5", 7777},
        {":7777", 0, "0.0.0.0", 7777},
        {"a:b:7777", 0, "a:b", 7777},
        {"host:0", 0, "host", 0},  // callers that need a port refuse 0 themselves
        {"host:65535", 0, "host", 65535},
        {"host:", -1, "", 0},
        {"host:77x", -1, "", 0},
        {"host:70000", -1, "", 0},
        {"host:65536", -1, "", 0},
        {"host: 80", -1, "", 0},
        {"host:+80", -1, "", 0},
        {"host", -1, "", 0},
        {"", -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start with values that no accepted row expects, so a call that reports
        // success without writing them fails the test. For refused rows only the result is
        // checked.
        char host[64] = "untouched";
        uint16_t port = 1;
        ASSERT_EQ(vnet_os_parse_hostport(c.text, host, sizeof host, &port), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    uint16_t port = 0;
    // A null text or a null port pointer is refused, whereas the host buffer is optional.
    EXPECT_EQ(vnet_os_parse_hostport(nullptr, nullptr, 0, &port), -1);
    EXPECT_EQ(vnet_os_parse_hostport("a:1", nullptr, 0, nullptr), -1);
    EXPECT_EQ(vnet_os_parse_hostport("example.org:99", nullptr, 0, &port), 0);  // no host wanted
    EXPECT_EQ(port, 99);
}

TEST(VnetAddress, HostLongerThanTheBufferIsRefusedUntouched) {
    char host[8];
    std::memset(host, 'Z', sizeof host);
    uint16_t port = 0;
    EXPECT_EQ(vnet_os_parse_hostport("1234567:80", host, sizeof host, &port), 0);  // 7 + NUL fits
    EXPECT_STREQ(host, "1234567");
    std::memset(host, 'Z', sizeof host);
    EXPECT_EQ(vnet_os_parse_hostport("12345678:80", host, sizeof host, &port), -1);
    // All eight bytes must keep their fill, so the length has to be checked before anything is
    // copied.
    for (char c : host) EXPECT_EQ(c, 'Z');
    const std::string huge(5000, 'h');
    EXPECT_EQ(vnet_os_parse_hostport((huge + ":1").c_str(), host, sizeof host, &port), -1);
}

// The endpoint is rewritten in place: the old port is replaced, or a port is appended if there was
// none. Ports outside 1 to 65535 are refused.
TEST(VnetAddress, EndpointSetPortTable) {
    struct Case {
        const char* before;
        // This is the capacity the function is told, not the real one. `buf` always has 64 bytes,
        // so the rows with a small size test the limit without risking other memory.
        int size;
        int port;
        int result;
        // Null means that the buffer's contents after the call are not checked.
        const char* after;
    };
    const Case cases[] = {
        {"example:1234", 64, 80, 0, "example:80"},
        {":1234", 64, 80, 0, "0.0.0.0:80"},
        {"example", 64, 81, 0, "example:81"},
        {"host:bad", 64, 82, 0, "host:82"},  // unparsable port: the text up to its last ':'
        {"", 64, 83, 0, "0.0.0.0:83"},
        {":", 64, 84, 0, "0.0.0.0:84"},
        {"abc", 4, 80, -1, nullptr},  // "abc:80" does not fit
        {"abc", 3, 80, -1, "abc"},    // size below 4 is refused untouched
        {"abc", 64, 0, -1, "abc"},
        {"abc", 64, 65536, -1, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.before);
        // With a size of 4, "abc:80" would need 7 bytes including its terminator, so the call must
        // fail.
        EXPECT_EQ(vnet_endpoint_set_port(buf, c.size, c.port), c.result);
        if (c.after) {
            EXPECT_STREQ(buf, c.after);
        }
    }
    // A host over 63 characters keeps its first 63.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s:1", std::string(70, 'q').c_str());
    ASSERT_EQ(vnet_endpoint_set_port(buf, sizeof buf, 9), 0);
    EXPECT_EQ(std::string(buf), std::string(63, 'q') + ":9");
    std::snprintf(buf, sizeof buf, "%s", std::string(70, 'w').c_str());  // no colon: all of it
    ASSERT_EQ(vnet_endpoint_set_port(buf, sizeof buf, 9), 0);
    EXPECT_EQ(std::string(buf), std::string(70, 'w') + ":9");
    EXPECT_EQ(vnet_endpoint_set_port(nullptr, 64, 9), -1);
}

// Packs the octets with the first in the top byte, so ip(10, 0, 0, 2) is 0x0A000002. Each argument
// must be at most 255, or it would spill into the octet above.
uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// A name longer than the field is cut to fit and still terminated.
VNetIpv4Candidate cand(uint32_t address, const char* name) {
    VNetIpv4Candidate c{};
    c.address = address;
    std::snprintf(c.name, sizeof c.name, "%s", name);
    return c;
}

TEST(VnetAddress, InterfacesSortPreferredThenClassThenAddress) {
    std::vector<VNetIpv4Candidate> list = {
        cand(ip(127, 0, 0, 1), "lo"),          cand(ip(169, 254, 3, 3), "eth9"),
        cand(ip(203, 0, 113, 7), "wan"),       cand(ip(100, 64, 0, 9), "cgnat"),
        cand(ip(10, 0, 0, 2), "b-second"),     cand(ip(192, 168, 1, 5), "wlan0"),
        cand(ip(10, 0, 0, 2), "a-first"),  // same address twice
        cand(ip(0, 1, 2, 3), "zero-net"),      cand(ip(224, 0, 0, 1), "multicast"),
        cand(ip(255, 255, 255, 255), "bcast"),
    };
    VNetIpv4Row rows[8];
    const int n =
        vnet_ipv4_normalise(list.data(), static_cast<int>(list.size()), ip(192, 168, 1, 5), rows, 8);
    ASSERT_EQ(n, 6);
    const char* want[6][2] = {{"192.168.1.5", "wlan0"}, {"10.0.0.2", "a-first"}, {"100.64.0.9", "cgnat"},
                              {"203.0.113.7", "wan"},   {"169.254.3.3", "eth9"}, {"127.0.0.1", "lo"}};
    for (int i = 0; i < 6; i++) {
        EXPECT_STREQ(rows[i].address, want[i][0]) << i;
        EXPECT_STREQ(rows[i].name, want[i][1]) << i;
    }
}

TEST(VnetAddress, AddressClasses) {
    struct Case {
        uint32_t address;
        int cls;
    };
    const Case cases[] = {
        {ip(10, 1, 2, 3), 0},        {ip(172, 16, 0, 1), 0},  {ip(172, 31, 255, 255), 0},
        {ip(172, 32, 0, 1), 2},      {ip(192, 168, 0, 1), 0}, {ip(100, 64, 0, 1), 1},
        {ip(100, 127, 255, 1), 1},   {ip(100, 128, 0, 1), 2}, {ip(169, 254, 1, 1), 3},
        {ip(127, 5, 5, 5), 4},       {ip(0, 0, 0, 0), -1},    {ip(224, 0, 0, 1), -1},
        {ip(223, 255, 255, 255), 2},
    };
    for (const Case& c : cases) EXPECT_EQ(vnet_ipv4_address_class(c.address), c.cls) << std::hex << c.address;
}

// The whole enumeration over a replaced OS table: a preferred address learned through the probe
// socket, a count beyond the capacity, and the list growing past its first 16 entries.
TEST(VnetAddress, EnumerateThroughTheOsTable) {
    VNetMemNet* net = vnet_memnet_create(1);
    std::vector<VNetOsInterface> ifs;
    for (unsigned i = 0; i < 20; i++) {
        VNetOsInterface f{};
        f.addr = ip(10, 0, 1, 200 - i);
        std::snprintf(f.name, sizeof f.name, "if%u", i);
        ifs.push_back(f);
    }
    VNetOsInterface lo{};
    lo.addr = ip(127, 0, 0, 1);
    ifs.push_back(lo);  // no name: "Unnamed interface"
    vnet_memnet_set_interfaces(net, ifs);
    vnet_memnet_install(net);
    platform_env_set(VNET_IPV4_PROBE_ADDRESS_ENV, "127.0.0.9");  // the memory network answers 127.0.0.1
    VNetIpv4Row rows[2];
    // The result is the number of interfaces found, 20 plus loopback, even though only two rows
    // fit.
    EXPECT_EQ(vnet_ipv4_enumerate(rows, 2), 21);
    EXPECT_STREQ(rows[0].address, "127.0.0.1");  // preferred first, whatever its class
    EXPECT_STREQ(rows[0].name, "Unnamed interface");
    EXPECT_STREQ(rows[1].address, "10.0.1.181");
    // No rows and no capacity is a plain count, but a null array with a capacity is refused.
    EXPECT_EQ(vnet_ipv4_enumerate(nullptr, 0), 21);
    EXPECT_EQ(vnet_ipv4_enumerate(nullptr, 1), -1);
    platform_env_set(VNET_IPV4_PROBE_ADDRESS_ENV, "198.51.100.1");  // unreachable: no preferred address
    EXPECT_EQ(vnet_ipv4_enumerate(rows, 1), 21);
    // Without a preferred address the class decides again, so loopback loses the first place to
    // the lowest private address.
    EXPECT_STREQ(rows[0].address, "10.0.1.181");
    // The environment belongs to the whole process, so the setting would otherwise carry over into
    // later tests.
    platform_env_set(VNET_IPV4_PROBE_ADDRESS_ENV, nullptr);
    vnet_memnet_destroy(net);
}

TEST(VnetAddress, ResolveLiteralsAnyAndNames) {
    VNetMemNet* net = vnet_memnet_create(1);
    vnet_memnet_install(net);
    VNetSockAddr a;
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile here.
    for (const char* any : {static_cast<const char*>(nullptr), "", "0.0.0.0"}) {
        ASSERT_EQ(vnet_os_resolve_sockaddr(any, 7777, &a), 0);
        EXPECT_EQ(vnet_sockaddr_address(&a), 0u);
        EXPECT_EQ(vnet_sockaddr_port(&a), 7777);
        EXPECT_EQ(a.family, PLATFORM_NET_AF_INET);
    }
    ASSERT_EQ(vnet_os_resolve_sockaddr("10.20.30.40", 1, &a), 0);
    EXPECT_EQ(vnet_sockaddr_address(&a), ip(10, 20, 30, 40));
    char text[32];
    vnet_sockaddr_format(&a, text, sizeof text);
    EXPECT_STREQ(text, "10.20.30.40:1");
    ASSERT_EQ(vnet_os_resolve_sockaddr("localhost", 2, &a), 0);  // through the table's look-up
    EXPECT_EQ(vnet_sockaddr_address(&a), ip(127, 0, 0, 1));
    EXPECT_EQ(vnet_sockaddr_port(&a), 2);
    // A name the table does not know is an error, as is a null output on the next line, even for a
    // valid literal.
    EXPECT_EQ(vnet_os_resolve_sockaddr("no.such.host", 2, &a), -1);
    EXPECT_EQ(vnet_os_resolve_sockaddr("1.2.3.4", 2, nullptr), -1);
    vnet_memnet_destroy(net);
}

// A room typed in by name is dialled at the address the name resolves to; text that is no address
// (or that the look-up would read as another one) is never looked up; only a name is
// (vnet_endpoint_names_host tells it beforehand).
TEST(VnetAddress, EndpointResolvesDottedAddressesAndNames) {
    VNetMemNet* net = vnet_memnet_create(1);
    vnet_memnet_install(net);
    struct Case {
        const char* text;
        int result;
        const char* out;
        int name = 0;  // a name is looked up (vnet_endpoint_names_host)
    } const cases[] = {
        {"10.20.30.40:7777", 0, "10.20.30.40:7777"},
        {"localhost:7790", 0, "127.0.0.1:7790", 1},
        {"no-such_host.example:7777", -2, "", 1},
        {"192.168.1:7777", -1, ""},  // read by the look-up as 192.168.0.1
        {"10.1:7777", -1, ""},
        {"1.2.3.4.5:7777", -1, ""},
        {"the host:7777", -1, ""},
        {"host/x:7777", -1, ""},
        {"caf\xc3\xa9:7777", -1, ""},
        {"localhost:0", -1, ""},
        {"localhost:65536", -1, ""},
        {"localhost", -1, ""},
        {":7777", -1, ""},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[22];
        // With this fill, the comparison below passes only if the call wrote `out`, on the failing
        // rows as well.
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(vnet_endpoint_names_host(c.text), c.name);
        // -1 means the text itself was refused without a look-up, while -2 means a proper name was
        // looked up and not found.
        ASSERT_EQ(vnet_endpoint_resolve_ipv4(c.text, out, sizeof out), c.result);
        EXPECT_STREQ(out, c.out);
    }
    // The rows after the unknown name are refused before any look-up, so they leave this message
    // in place.
    EXPECT_STREQ(vnet_os_resolve_error(), "no such host");  // the last failed look-up's words
    // One byte short of the longest endpoint is refused, even though this 16-character one would
    // fit.
    char small[21];
    EXPECT_EQ(vnet_endpoint_resolve_ipv4("10.20.30.40:7777", small, sizeof small), -1);
    EXPECT_EQ(vnet_endpoint_resolve_ipv4(nullptr, small, 0), -1);
    vnet_memnet_destroy(net);
}

// One socket holds 7777 in the memory network, so the results do not depend on which ports the
// real machine has in use.
TEST(VnetAddress, FreePortSearchOverTheOsTable) {
    VNetMemNet* net = vnet_memnet_create(1);
    vnet_memnet_install(net);
    uint64_t held = vnet_os_socket_create_dgram();
    VNetSockAddr at = vnet_sockaddr_ipv4(0, 7777);
    ASSERT_EQ(vnet_os_bind(held, &at), 0);
    EXPECT_EQ(vnet_udp_port_available(7777), 0);
    // A start of 0 falls back to 7777, which is held, so the search moves on to the next port.
    EXPECT_EQ(vnet_udp_find_free_port(0, 0), 7778);
    // A count of 1 tries only the held port and finds nothing.
    EXPECT_EQ(vnet_udp_find_free_port(7777, 1), -1);
    EXPECT_EQ(vnet_udp_find_free_port(70000, 2), 7778);  // a start outside 1..65535 is 7777
    // The search may not run past the last valid port, although the count asks for ten.
    EXPECT_EQ(vnet_udp_find_free_port(65535, 10), 65535);
    EXPECT_EQ(vnet_udp_port_available(0), 0);
    EXPECT_EQ(vnet_udp_port_available(65536), 0);
    // Destroying takes the handle by pointer and resets it to the invalid value.
    vnet_os_socket_destroy(&held);
    EXPECT_EQ(held, VNET_OS_INVALID_SOCKET);
    // The same call as before now returns 7777, so closing the socket released the port.
    EXPECT_EQ(vnet_udp_find_free_port(0, 0), 7777);
    vnet_memnet_destroy(net);
}

TEST(VnetPlatform, RandomBytesArguments) {
    EXPECT_EQ(vnet_os_random_bytes(nullptr, 0), 0);
    EXPECT_EQ(vnet_os_random_bytes(nullptr, 4), -1);
    // Both arrays start as zeros, so a call that reported success without writing anything would
    // leave them equal and fail the comparison.
    uint8_t a[64] = {}, b[64] = {};
    ASSERT_EQ(vnet_os_random_bytes(a, sizeof a), 0);
    ASSERT_EQ(vnet_os_random_bytes(b, sizeof b), 0);
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));  // 2^-512 to fail by chance
}

}  // namespace
