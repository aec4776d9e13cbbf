// What routers on the local network answer while this host opens its port (SSDP responses, HTTP
// answers, device descriptions, NAT-PMP datagrams), the route table, and the endpoint texts a
// player types (as the engine and the launcher read them): every step reads within its text, writes
// terminated text within the capacity it is given (buffers of exactly that size here), and answers only with
// its documented values.
//
// Input: a capacity selector, then one text that every text step reads (NAT-PMP reads its
// bytes).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/launcher_udp_port.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_host_relay.h"
#include "platform/platform_net.h"

namespace {

// A heap buffer of exactly `capacity` bytes, filled with a byte no step writes as text.
struct Out {
    explicit Out(int capacity) : bytes(static_cast<size_t>(capacity), '\xA5') {}
    char* data() { return bytes.data(); }
    int capacity() const { return static_cast<int>(bytes.size()); }
    bool terminated() const { return std::memchr(bytes.data(), 0, bytes.size()) != nullptr; }
    std::string text() const { return std::string(bytes.data()); }
    std::vector<char> bytes;
};

bool dotted_ipv4(const std::string& text) {
    uint32_t address = 0;
    return platform_net_parse_ipv4(text.c_str(), &address) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const int capacity = 1 + in.u8() % 300;
    const std::vector<uint8_t> bytes = in.rest();
    const std::string text(bytes.begin(), bytes.end());
    const char* c = text.c_str();  // the steps take terminated texts: they stop at a NUL
    const uint8_t* datagram = reinterpret_cast<const uint8_t*>(c);
    FuzzGuard guard(1u << 20);

    Out location(capacity);
    // Texts are cut to the capacity; only a buffer of one byte holds no character.
    if (vnet_hr_ssdp_location(c, location.data(), capacity))
        FUZZ_CHECK(capacity == 1 || !location.text().empty());
    FUZZ_CHECK(location.terminated());

    for (const char* name : {"controlURL", "serviceType", "URLBase", "NewExternalIPAddress"}) {
        Out value(capacity);
        (void)vnet_hr_xml_text(c, name, value.data(), capacity);
        FUZZ_CHECK(value.terminated());
    }

    // The text as a relative URL against fixed bases, and as a base for a fixed URL.
    for (const char* base : {"http://192.168.1.1:5000/rootDesc.xml", "http://10.0.0.1/", "http://h"}) {
        Out url(capacity);
        if (vnet_hr_absolute_url(c, base, url.data(), capacity))
            FUZZ_CHECK(url.text().size() < size_t(capacity));
        FUZZ_CHECK(url.terminated());
    }
    Out rebased(capacity);
    (void)vnet_hr_absolute_url("/ctl/IPConn", c, rebased.data(), capacity);
    FUZZ_CHECK(rebased.terminated());

    Out control(capacity), service(1 + capacity / 2);
    if (vnet_hr_igd_control_url(c, "http://192.168.1.1:5000/rootDesc.xml", control.data(), control.capacity(),
                                service.data(), service.capacity())) {
        FUZZ_CHECK(!control.text().empty() && (service.capacity() == 1 || !service.text().empty()));
    }
    FUZZ_CHECK(control.terminated() && service.terminated());

    int status = -1, body_length = -1;
    const char* body = nullptr;
    if (vnet_hr_http_split(c, static_cast<int>(text.size()), &status, &body, &body_length)) {
        FUZZ_CHECK(status >= 0 && status <= 999);
        FUZZ_CHECK(body >= c && body_length >= 0 && body + body_length == c + text.size());
    }

    Out gateway(capacity);
    if (vnet_hr_gateway_from_route(c, gateway.data(), capacity)) FUZZ_CHECK(dotted_ipv4(gateway.text()));
    FUZZ_CHECK(gateway.terminated());

    uint16_t port = 0;
    int result = 7;
    const int mapped = vnet_hr_natpmp_parse_mapping(datagram, static_cast<int>(bytes.size()), &port, &result);
    FUZZ_CHECK(mapped == 0 || mapped == 1);
    if (mapped) FUZZ_CHECK(result == 0);
    Out external(capacity);
    if (vnet_hr_natpmp_parse_address(datagram, static_cast<int>(bytes.size()), external.data(), capacity))
        FUZZ_CHECK(dotted_ipv4(external.text()));
    FUZZ_CHECK(external.terminated());

    // Endpoint texts typed by a player.
    Out host(capacity);
    uint16_t endpoint_port = 0;
    if (vnet_os_parse_hostport(c, host.data(), capacity, &endpoint_port) == 0)
        FUZZ_CHECK(host.terminated() && !host.text().empty());
    const int launcher_port = launcher_endpoint_port(c);
    FUZZ_CHECK(launcher_port >= 1 && launcher_port <= 65535);

    // The text with a few spare bytes behind its end, rewritten in place with a port, by the
    // engine and by the launcher.
    std::vector<char> endpoint(text.c_str(), text.c_str() + std::strlen(c) + 1);
    endpoint.resize(endpoint.size() + capacity % 8);
    std::vector<char> launcher_endpoint = endpoint;
    if (vnet_endpoint_set_port(endpoint.data(), static_cast<int>(endpoint.size()), 1 + capacity * 211) == 0)
        FUZZ_CHECK(std::memchr(endpoint.data(), 0, endpoint.size()) != nullptr);
    launcher_endpoint_set_port(launcher_endpoint.data(), static_cast<int>(launcher_endpoint.size()),
                               1 + capacity * 211);
    FUZZ_CHECK(launcher_endpoint.size() < 4 ||
               std::memchr(launcher_endpoint.data(), 0, launcher_endpoint.size()) != nullptr);
    return 0;
}
