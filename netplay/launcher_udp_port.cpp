/*
 * Finds bindable UDP ports and edits the port of an endpoint text in place. The port probes start
 * the socket layer before they call into vnet, so their callers need no start-up call of their
 * own, and the guest bind text builds on the free-port search. The endpoint functions work on text
 * alone and skip that start-up.
 */
#include "netplay/launcher_udp_port.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_platform.h"

namespace {

constexpr size_t kHostPartMax = 63;

}  // namespace

int launcher_udp_port_available(int port) {
    zid_net_startup();
    return vnet_udp_port_available(port);
}

int launcher_udp_find_free_port(int first, int count) {
    zid_net_startup();
    return vnet_udp_find_free_port(first, count);
}

int launcher_udp_prepare_guest_bind(char* buffer, int capacity) {
    if (!buffer || capacity < 16) return -1;
    const int port = launcher_udp_find_free_port(LAUNCHER_UDP_GUEST_FIRST_PORT, LAUNCHER_UDP_GUEST_PORTS);
    if (port < 0) return -1;
    const int n = std::snprintf(buffer, static_cast<size_t>(capacity), "0.0.0.0:%d", port);
    // snprintf returns the full length wanted, without the terminator, so n equal to capacity
    // already means a cut text.
    return n > 0 && n < capacity ? 0 : -1;
}

int launcher_endpoint_port(const char* text) {
    uint16_t port = 0;
    if (!text || vnet_os_parse_hostport(text, nullptr, 0, &port) != 0 || port == 0)
        return LAUNCHER_UDP_DEFAULT_PORT;
    return port;
}

int launcher_endpoint_set_port(char* text, int capacity, int port) {
    if (!text || capacity < 4 || port < 1 || port > 65535) return -1;
    // The text may not be terminated within the buffer.
    std::string host(text, strnlen(text, static_cast<size_t>(capacity)));
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos) host.resize(colon);
    if (host.size() > kHostPartMax) host.resize(kHostPartMax);
    if (host.empty()) host = "0.0.0.0";
    // host is a separate copy, so printing into text does not overwrite its own source.
    const int n = std::snprintf(text, static_cast<size_t>(capacity), "%s:%d", host.c_str(), port);
    return n > 0 && n < capacity ? 0 : -1;
}

void zid_net_startup(void) {
    vnet_os_startup();
}
