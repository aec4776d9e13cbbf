/*
 * Runs one record per lobby client through the host and guest roles: a host keeps its match port
 * open and sends the endpoint found to the lobby service, and a guest probes the host's advertised
 * endpoint over UDP and reports the outcome. Each update picks the role from the configuration and
 * first tears down what the other role held, so a port and a probe are not kept side by side. The
 * status block is working state as well: its advertised and probe_target texts are what the next
 * update compares with to notice a change.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet/vnet_host_relay.h"
#include "netplay/vnet/vnet_platform.h"

namespace {

constexpr uint64_t k_port_retry_ms = 5000;
constexpr uint64_t k_direct_again_ms = 45000;
constexpr uint64_t k_fail_again_ms = 20000;
// Larger than any answer, so a longer datagram reads as longer and fails the length check instead
// of being cut down to a match.
constexpr int k_answer_read = 256;
// The acknowledgement is the longer text: 21 characters of prefix, at most 10 digits and the
// terminator make 32 bytes.
constexpr int k_probe_text = 48;

// Cuts text that is too long and takes null as empty. The capacity must be at least 1, because
// capacity - 1 would wrap at 0.
void copy_text(char* out, size_t capacity, const char* text) {
    if (!text) text = "";
    const size_t n = strnlen(text, capacity - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

struct VNetHostProbe {
    uint64_t socket;
    VNetSockAddr target;
    char request[k_probe_text];
    char answer[k_probe_text];
    int sent;
    int attempts;
    // Starts at zero, so the first pump sends at once.
    uint64_t next_send_ms;
};

struct VNetHostRelay {
    VNetHostPort* port;
    VNetHostProbe* probe;
    uint64_t retry_at;
    // The earliest time for a guest's next probe; zero lets the next update start one.
    uint64_t next_at;
    VNetHostRelayStatus status;
};

int vnet_host_probe_open(VNetHostProbe** out, const char* target, int attempts) {
    if (!out) return -1;
    *out = nullptr;
    char host[128];
    uint16_t port = 0;
    VNetSockAddr addr{};
    // A zero port or address is refused along with text that does not parse, since neither names a
    // host to send to.
    if (!target || vnet_os_parse_hostport(target, host, sizeof host, &port) != 0 || port == 0 ||
        vnet_os_resolve_sockaddr(host, port, &addr) != 0 || vnet_sockaddr_address(&addr) == 0)
        return -1;
    uint32_t nonce = 0;
    // The random number ties answers to this probe, so a late answer to an earlier one is not
    // counted.
    if (vnet_os_random_bytes(&nonce, sizeof nonce) != 0) return -1;
    uint64_t s = vnet_os_socket_create_dgram();
    const VNetSockAddr any = vnet_sockaddr_ipv4(0, 0);
    if (!vnet_os_socket_valid(s) || vnet_os_bind(s, &any) != 0 || vnet_os_set_nonblocking(s) != 0) {
        vnet_os_socket_destroy(&s);
        return -1;
    }
    VNetHostProbe* p = new (std::nothrow) VNetHostProbe();
    if (!p) {
        vnet_os_socket_destroy(&s);
        return -1;
    }
    p->socket = s;
    p->target = addr;
    std::snprintf(p->request, sizeof p->request, "%s%u", VNET_HOST_PROBE_PREFIX, nonce);
    std::snprintf(p->answer, sizeof p->answer, "%s%u", VNET_HOST_PROBE_ACK_PREFIX, nonce);
    p->attempts = attempts > 0 ? attempts : VNET_HOST_PROBE_ATTEMPTS;
    *out = p;
    return 0;
}

// Reads what has arrived, then sends if a request is due. With six attempts the requests go out at
// about 0, 400, 800, 1200, 1600 and 2000 ms, and -1 follows at about 2400 ms.
int vnet_host_probe_pump(VNetHostProbe* p) {
    if (!p) return -1;
    const size_t answer_length = std::strlen(p->answer);
    char data[k_answer_read];
    int n;
    // Datagrams that do not match are discarded, and an empty one (length 0) does not end the
    // loop.
    while ((n = vnet_os_recvfrom(p->socket, data, sizeof data, nullptr, nullptr)) >= 0)
        if (static_cast<size_t>(n) == answer_length && std::memcmp(data, p->answer, answer_length) == 0)
            return 1;
    const uint64_t now = vnet_os_monotonic_ms();
    if (now < p->next_send_ms) return 0;
    // Tested only after the interval has passed, so the last request also gets its 400 ms to be
    // answered.
    if (p->sent >= p->attempts) return -1;
    vnet_os_sendto(p->socket, p->request, static_cast<int>(std::strlen(p->request)), &p->target);
    p->sent++;
    p->next_send_ms = now + VNET_HOST_PROBE_INTERVAL_MS;
    return 0;
}

void vnet_host_probe_close(VNetHostProbe** p) {
    if (!p || !*p) return;
    vnet_os_socket_destroy(&(*p)->socket);
    delete *p;
    *p = nullptr;
}

namespace {

void stop_probing(VNetHostRelay* r) {
    vnet_host_probe_close(&r->probe);
    r->status.probing = 0;
}

// A guest's probe toward the current target; a target that cannot be probed is tried again in
// 20 s.
void start_probe(VNetHostRelay* r, uint64_t now) {
    if (vnet_host_probe_open(&r->probe, r->status.probe_target, VNET_HOST_PROBE_ATTEMPTS) == 0)
        r->status.probing = 1;
    else
        r->next_at = now + k_fail_again_ms;
}

void update_host(VNetHostRelay* r, const VNetHostRelayConfig* c, uint64_t now) {
    r->status.mode = VNET_HOST_RELAY_HOST;
    // A host has no use for guest state; clearing it makes a later switch to guest start with a
    // fresh probe.
    stop_probing(r);
    r->status.probe_target[0] = r->status.last_path[0] = '\0';
    r->next_at = 0;
    if (!r->port) {
        if (now < r->retry_at) return;
        if (vnet_host_port_open(&r->port, c->port, c->stun_server, 1) != 0) {
            r->port = nullptr;
            r->status.port = VNetHostPortStatus{};
            r->retry_at = now + k_port_retry_ms;
            std::snprintf(r->status.port.message, sizeof r->status.port.message,
                          "UDP port %u is in use; retrying.", static_cast<unsigned>(c->port));
            return;
        }
    }
    vnet_host_port_pump(r->port);
    vnet_host_port_status(r->port, &r->status.port);
    const char* endpoint = r->status.port.endpoint;
    if (!r->status.port.done || !endpoint[0] || std::strcmp(endpoint, r->status.advertised) == 0 || !c->send)
        return;
    char text[160];
    std::snprintf(text, sizeof text, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", endpoint);
    // The endpoint is recorded only once the send succeeded, so a failed send is repeated by the
    // next update.
    if (c->send(text, c->user) == 0) copy_text(r->status.advertised, sizeof r->status.advertised, endpoint);
}

void update_guest(VNetHostRelay* r, const VNetHostRelayConfig* c, uint64_t now) {
    r->status.mode = VNET_HOST_RELAY_GUEST;
    vnet_host_port_release(&r->port);
    r->status.advertised[0] = '\0';
    const char* target = c->probe_target ? c->probe_target : "";
    if (!target[0]) {
        stop_probing(r);
        r->status.probe_target[0] = r->status.last_path[0] = '\0';
        r->next_at = 0;
        return;
    }
    // Compares 63 characters, as many as the stored copy can hold; a longer target would otherwise
    // look changed on each update and restart the probe.
    if (std::strncmp(r->status.probe_target, target, sizeof r->status.probe_target - 1) != 0) {
        stop_probing(r);
        r->status.last_path[0] = '\0';
        copy_text(r->status.probe_target, sizeof r->status.probe_target, target);
        r->next_at = 0;
        start_probe(r, now);
        return;
    }
    if (!r->probe) {
        if (now >= r->next_at) start_probe(r, now);
        return;
    }
    const int result = vnet_host_probe_pump(r->probe);
    if (result == 0) return;
    stop_probing(r);
    const char* path = result == 1 ? "direct" : "fail";
    char text[64];
    vnet_path_report_text(path, nullptr, text, sizeof text);
    // last_path and the report count change only when the message was sent, but the next probe is
    // scheduled either way.
    if (c->send && c->send(text, c->user) == 0) {
        copy_text(r->status.last_path, sizeof r->status.last_path, path);
        r->status.reports++;
    }
    r->next_at = now + (result == 1 ? k_direct_again_ms : k_fail_again_ms);
}

}  // namespace

VNetHostRelay* vnet_host_relay_create(void) {
    return new (std::nothrow) VNetHostRelay();
}

void vnet_host_relay_update(VNetHostRelay* r, const VNetHostRelayConfig* c) {
    if (!r) return;
    const uint64_t now = vnet_os_monotonic_ms();
    if (!c || !c->enabled) {
        vnet_host_port_release(&r->port);
        stop_probing(r);
        r->status.probe_target[0] = r->status.last_path[0] = '\0';
        r->next_at = 0;
        r->status.mode = VNET_HOST_RELAY_OFF;
        return;
    }
    if (c->is_host)
        update_host(r, c, now);
    else
        update_guest(r, c, now);
}

void vnet_host_relay_status(const VNetHostRelay* r, VNetHostRelayStatus* out) {
    if (!out) return;
    *out = r ? r->status : VNetHostRelayStatus{};
}

void vnet_host_relay_release_port(VNetHostRelay* r) {
    if (!r) return;
    vnet_host_port_release(&r->port);
    stop_probing(r);
}

// Unlike vnet_host_relay_release_port, this may wait for the router, and it clears the status and
// both timers so that the record can be used again.
void vnet_host_relay_leave(VNetHostRelay* r) {
    if (!r) return;
    vnet_host_port_unmap_release(&r->port);
    stop_probing(r);
    r->status = VNetHostRelayStatus{};
    r->next_at = r->retry_at = 0;
}

void vnet_host_relay_destroy(VNetHostRelay** r) {
    if (!r || !*r) return;
    vnet_host_relay_leave(*r);
    delete *r;
    *r = nullptr;
}

void vnet_host_relay_path_cleared(VNetHostRelay* r) {
    if (!r || r->status.mode != VNET_HOST_RELAY_GUEST || r->probe || !r->status.last_path[0]) return;
    r->status.last_path[0] = '\0';
    r->next_at = 0;
}
