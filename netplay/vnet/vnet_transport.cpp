#include "netplay/vnet/vnet_transport.h"

#include <cstdio>
#include <cstring>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_protocol.h"
#include "platform/platform_diag.h"

namespace {

// START and DELAY_SYNC carry no sender seat in byte 10, and only seat 0 sends them.
bool seatless_type(const uint8_t* d) {
    const int type = d[4] | d[5] << 8;
    return type == VNET_MSG_START || type == VNET_MSG_DELAY_SYNC;
}

// The seats of the session a hub serves: its seat count once set, else every seat.
int hub_seats(const VNetTransport* t) {
    return t->seat_count ? t->seat_count : VNET_TRANSPORT_SEATS;
}

// Both hubs' rule for a datagram of a source that holds `seat`: a guest speaks for its own seat
// only. True when it names any other (another player's, the host's, or one at or above the
// count, which no guest of the hub holds); it is then counted, and the first of a start logged.
bool names_another_seat(VNetTransport* t, const uint8_t* d, int seat) {
    if (seatless_type(d) || d[10] == seat) return false;
    if (t->foreign_seat_drops++ == 0)
        platform_diag("vantrel-net",
                      "vantrel-net: hub dropped a datagram from seat %d naming seat %u — a guest speaks only "
                      "for its own seat (later ones are dropped without a line)\n",
                      seat, static_cast<unsigned>(d[10]));
    return true;
}

// Closes and frees what the record holds and zeroes it; the session filter stays.
void reset_record(VNetTransport* t) {
    vnet_os_socket_destroy(&t->socket);
    vnet_netsim_destroy(t->netsim);
    const uint32_t magic = t->filter_magic, session = t->filter_session;
    const uint8_t set = t->filter_set, seats = t->seat_count;
    std::memset(t, 0, sizeof *t);
    t->socket = VNET_OS_INVALID_SOCKET;
    t->filter_magic = magic;
    t->filter_session = session;
    t->filter_set = set;
    t->seat_count = seats;
}

// Keeps why a start failed (vnet_transport_start_error): what failed, the endpoint and why.
int start_failed(VNetTransport* t, const char* what, const char* endpoint, const char* why) {
    std::snprintf(t->start_error, sizeof t->start_error, "%s %s: %s", what, endpoint ? endpoint : "(none)",
                  why);
    return -1;
}

int bind_udp(VNetTransport* t, const char* bind_endpoint) {
    reset_record(t);
    char host[256];
    uint16_t port = 0;
    VNetSockAddr addr;
    if (!bind_endpoint || vnet_os_parse_hostport(bind_endpoint, host, sizeof host, &port) != 0)
        return start_failed(t, "cannot bind", bind_endpoint, "not an address:port");
    if (vnet_os_resolve_sockaddr(host, port, &addr) != 0)
        return start_failed(t, "cannot bind", bind_endpoint, vnet_os_resolve_error());
    uint64_t s = vnet_os_socket_create_dgram();
    if (!vnet_os_socket_valid(s))
        return start_failed(t, "cannot bind", bind_endpoint, vnet_os_error_text(vnet_os_last_error()));
    if (vnet_os_setsockopt_reuseaddr(s, 1) != 0 ||
        vnet_os_setsockopt_recvbuf(s, VNET_TRANSPORT_RECVBUF) != 0 || vnet_os_bind(s, &addr) != 0 ||
        vnet_os_set_nonblocking(s) != 0) {
        const int error = vnet_os_last_error();
        vnet_os_socket_destroy(&s);
        return start_failed(t, "cannot bind", bind_endpoint, vnet_os_error_text(error));
    }
    t->socket = s;
    t->mode = VNET_TRANSPORT_UDP;
    return 0;
}

int seat_of_address(const VNetTransport* t, const VNetSockAddr* a) {
    for (int s = 0; s < VNET_TRANSPORT_SEATS; s++)
        if (t->seat_known[s] && vnet_sockaddr_equal(&t->seat_addr[s], a)) return s;
    return -1;
}

// The LAN hub's rule for one datagram from `src`: true when it is taken (learning its seat and
// forwarding it to the other known seats). Only datagrams that decode with the session's magic
// and number count, a guest seat (1..7 below the seat count; 0 is the hub's own) is learned once, from a
// datagram naming it, a seat's source speaks for that seat alone, and only known seat addresses are
// forwarded, so a stranger can neither take a seat's address nor use the hub to reach the guests, and a guest
// cannot speak for another. Under a match key a seat is not learned here: a datagram from a source without a
// seat is taken unforwarded, for the session to challenge its source.
bool lan_hub_take(VNetTransport* t, const uint8_t* d, int n, const VNetSockAddr* src) {
    if (!t->filter_set) return false;
    VNetMsg msg;
    if (vnet_proto_decode(d, n, t->filter_magic, &msg) != 0 || msg.session != t->filter_session) return false;
    const bool seatless = seatless_type(d);
    int from = seat_of_address(t, src);
    if (from < 0 && t->hub_keyed) return true;
    if (from < 0 && !seatless && d[10] >= 1 && d[10] < hub_seats(t) && !t->seat_known[d[10]]) {
        from = d[10];
        t->seat_known[from] = 1;
        t->seat_addr[from] = *src;
    }
    if (from < 0 || names_another_seat(t, d, from)) return false;
    // A guest's answers to the hub's challenges are for the hub alone.
    if (!seatless && msg.type != VNET_MSG_PEER_AUTH) {
        for (int s = 0; s < VNET_TRANSPORT_SEATS; s++) {
            if (t->seat_known[s] && !vnet_sockaddr_equal(&t->seat_addr[s], src))
                vnet_os_sendto(t->socket, d, n, &t->seat_addr[s]);
        }
    }
    return true;
}

// The next datagram of a UDP socket, from the batch taken last or a new one: its length, 0 when
// nothing waits, -1 on a socket error. A datagram longer than `cap` is cut, as recvfrom cuts.
// Measured on a two-seat LAN session (the glue's frame benchmark, Release, load 5-6 on 8 cores):
// one read per pump instead of three (two datagrams and the one that found nothing) took the
// frame's median from 17.7-19.9 us to 15.5-16.7 us.
int udp_next(VNetTransport* t, uint8_t* buf, int cap, VNetSockAddr* src) {
    if (t->rx_next >= t->rx_count) {
        if (t->rx_in_pass && t->rx_drained) return 0;
        if (cap > VNET_TRANSPORT_RX_BYTES) {
            int would_block = 0;
            const int n = vnet_os_recvfrom(t->socket, buf, cap, src, &would_block);
            return n < 0 ? (would_block ? 0 : -1) : n;
        }
        PlatformNetDatagram batch[VNET_TRANSPORT_RX_BATCH];
        for (int i = 0; i < VNET_TRANSPORT_RX_BATCH; i++)
            batch[i] = {t->rx_data[i], VNET_TRANSPORT_RX_BYTES, 0, {}};
        const int n = vnet_os_recv_batch(t->socket, batch, VNET_TRANSPORT_RX_BATCH);
        if (n <= 0) return n;
        for (int i = 0; i < n; i++) {
            t->rx_length[i] = static_cast<uint16_t>(batch[i].length);
            t->rx_from[i] = batch[i].from;
        }
        t->rx_next = 0;
        t->rx_count = static_cast<uint8_t>(n);
        t->rx_drained = n < VNET_TRANSPORT_RX_BATCH;
    }
    const int i = t->rx_next++;
    const int n = t->rx_length[i] < cap ? t->rx_length[i] : cap;
    std::memcpy(buf, t->rx_data[i], static_cast<size_t>(n));
    *src = t->rx_from[i];
    return n;
}

// One datagram from the carrier: its length, 0 when nothing waits, -1 on a socket error.
// `src` and `from_socket` tell where a socket datagram came from.
int raw_recv(VNetTransport* t, uint8_t* buf, int cap, VNetSockAddr* src, bool* from_socket) {
    *from_socket = false;
    switch (t->mode) {
        case VNET_TRANSPORT_UDP:
            for (;;) {
                const int n = udp_next(t, buf, cap, src);
                if (n <= 0) return n;
                if (t->hub) {
                    if (!lan_hub_take(t, buf, n, src)) continue;
                } else if (t->peer_known && !vnet_sockaddr_equal(src, &t->peer)) {
                    continue;
                }
                *from_socket = true;
                return n;
            }
        case VNET_TRANSPORT_ICE: {
            int len = 0;
            if (!t->recv_fn || !t->agent || t->recv_fn(t->agent, buf, cap, &len) != 0) return 0;
            return len > 0 ? len : 0;
        }
        case VNET_TRANSPORT_ICE_HUB: {
            for (int step = 0; step < VNET_TRANSPORT_SEATS; step++) {
                const int slot = (t->hub_next + step) % VNET_TRANSPORT_SEATS;
                VNetIceAgent* agent = t->hub_agents[slot];
                if (slot == 0 || !agent) continue;
                int len = 0;
                while (t->recv_fn(agent, buf, cap, &len) == 0) {
                    if (len <= 13) continue;
                    if (names_another_seat(t, buf, slot)) continue;
                    t->seat_known[slot] = 1;
                    if (!seatless_type(buf)) {
                        for (int other = 1; other < VNET_TRANSPORT_SEATS; other++)
                            if (other != slot && t->hub_agents[other])
                                t->send_fn(t->hub_agents[other], buf, len);
                    }
                    t->hub_next = (slot + 1) % VNET_TRANSPORT_SEATS;
                    return len;
                }
            }
            return 0;
        }
        default: return -1;
    }
}

// A learning UDP transport remembers where the last datagram came from until it knows its peer;
// a keyed hub, whether the last one came from a source without a seat.
void note_pending(VNetTransport* t, const VNetSockAddr* src) {
    if (t->mode == VNET_TRANSPORT_UDP && t->hub && t->hub_keyed) {
        t->pending = *src;
        t->pending_known = seat_of_address(t, src) < 0 ? 1 : 0;
        return;
    }
    if (t->mode == VNET_TRANSPORT_UDP && !t->hub && t->learn_peer && !t->peer_known) {
        t->pending = *src;
        t->pending_known = 1;
    }
}

}  // namespace

void vnet_transport_init(VNetTransport* t) {
    if (!t) return;
    std::memset(t, 0, sizeof *t);
    t->socket = VNET_OS_INVALID_SOCKET;
}

void vnet_transport_shutdown(VNetTransport* t) {
    if (t) reset_record(t);
}

const char* vnet_transport_start_error(const VNetTransport* t) {
    return t ? t->start_error : "";
}

void vnet_transport_set_session(VNetTransport* t, uint32_t magic, uint32_t session, int seat_count) {
    if (!t) return;
    t->filter_magic = magic;
    t->filter_session = session;
    t->filter_set = 1;
    t->seat_count = static_cast<uint8_t>(seat_count < 1 ? 0 : seat_count > 8 ? 8 : seat_count);
}

int vnet_transport_start_lan(VNetTransport* t, const char* bind_endpoint, const char* peer_endpoint) {
    if (!t || bind_udp(t, bind_endpoint) != 0) return -1;
    if (!peer_endpoint || !peer_endpoint[0]) {
        t->learn_peer = 1;
        return 0;
    }
    char host[256];
    uint16_t port = 0;
    const bool parsed = vnet_os_parse_hostport(peer_endpoint, host, sizeof host, &port) == 0 && port != 0;
    if (!parsed || vnet_os_resolve_sockaddr(host, port, &t->peer) != 0) {
        reset_record(t);
        return start_failed(t, "cannot reach the peer", peer_endpoint,
                            parsed ? vnet_os_resolve_error() : "not an address:port");
    }
    t->peer_known = 1;
    return 0;
}

int vnet_transport_start_lan_hub(VNetTransport* t, const char* bind_endpoint) {
    if (!t || bind_udp(t, bind_endpoint) != 0) return -1;
    t->hub = 1;
    return 0;
}

int vnet_transport_start_ice(VNetTransport* t, VNetTransportSendFn send, VNetTransportRecvFn recv,
                             VNetIceAgent* agent) {
    if (!t || !send || !recv || !agent) return -1;
    reset_record(t);
    t->mode = VNET_TRANSPORT_ICE;
    t->send_fn = send;
    t->recv_fn = recv;
    t->agent = agent;
    return 0;
}

int vnet_transport_start_ice_hub(VNetTransport* t, VNetTransportSendFn send, VNetTransportRecvFn recv,
                                 VNetIceAgent* const agents[VNET_TRANSPORT_SEATS]) {
    if (!t || !send || !recv || !agents) return -1;
    bool any = false;
    for (int s = 1; s < VNET_TRANSPORT_SEATS; s++) any = any || agents[s];
    if (!any) return -1;
    reset_record(t);
    t->mode = VNET_TRANSPORT_ICE_HUB;
    t->send_fn = send;
    t->recv_fn = recv;
    for (int s = 1; s < VNET_TRANSPORT_SEATS; s++) t->hub_agents[s] = agents[s];
    return 0;
}

int vnet_transport_send(VNetTransport* t, const void* bytes, int length) {
    return vnet_transport_send_seats(t, ~0u, bytes, length);
}

int vnet_transport_send_seats(VNetTransport* t, uint32_t seats, const void* bytes, int length) {
    if (!t || !bytes || length <= 0) return -1;
    if (!seats) return 0;
    switch (t->mode) {
        case VNET_TRANSPORT_UDP: {
            if (!t->hub) return t->peer_known ? vnet_os_sendto(t->socket, bytes, length, &t->peer) : -1;
            int last = 0;
            for (int s = 1; s < VNET_TRANSPORT_SEATS; s++) {
                if (!t->seat_known[s] || !(seats >> s & 1u)) continue;
                const int r = vnet_os_sendto(t->socket, bytes, length, &t->seat_addr[s]);
                if (r >= 0) last = r;
            }
            return last;
        }
        case VNET_TRANSPORT_ICE: return t->send_fn && t->agent ? t->send_fn(t->agent, bytes, length) : -1;
        case VNET_TRANSPORT_ICE_HUB: {
            int last = 0;
            for (int s = 1; s < VNET_TRANSPORT_SEATS; s++) {
                if (!t->hub_agents[s] || !(seats >> s & 1u)) continue;
                const int r = t->send_fn(t->hub_agents[s], bytes, length);
                if (r >= 0) last = r;
            }
            return last;
        }
        default: return -1;
    }
}

int vnet_transport_recv(VNetTransport* t, void* buffer, int capacity) {
    if (!t || !buffer || capacity <= 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    VNetSockAddr src{};
    bool from_socket = false;
    if (t->mode == VNET_TRANSPORT_ICE_HUB) return raw_recv(t, out, capacity, &src, &from_socket);
    if (t->mode == VNET_TRANSPORT_NONE) return -1;
    if (!t->netsim_tried) {
        t->netsim_tried = 1;
        t->netsim = vnet_netsim_create();
    }
    if (!t->netsim) {
        const int n = raw_recv(t, out, capacity, &src, &from_socket);
        if (n > 0 && from_socket) note_pending(t, &src);
        return n;
    }
    vnet_netsim_heartbeat(t->netsim);
    uint8_t scratch[VNET_PROTO_MAX_DATAGRAM];
    int n;
    for (;;) {
        n = raw_recv(t, scratch, sizeof scratch, &src, &from_socket);
        if (n <= 0) break;
        if (vnet_netsim_hold(t->netsim, scratch, n, from_socket ? &src : nullptr)) continue;
        if (n > capacity) continue;
        std::memcpy(out, scratch, static_cast<size_t>(n));
        if (from_socket) note_pending(t, &src);
        return n;
    }
    for (;;) {
        VNetSockAddr held_src{};
        const int r = vnet_netsim_due(t->netsim, out, capacity, &held_src);
        if (r < 0) continue;
        if (r == 0) return n;
        // A datagram held before the peer was learned may come from someone else.
        if (t->mode == VNET_TRANSPORT_UDP && !t->hub && t->peer_known &&
            !vnet_sockaddr_equal(&held_src, &t->peer))
            continue;
        if (t->mode == VNET_TRANSPORT_UDP) note_pending(t, &held_src);
        return r;
    }
}

void vnet_transport_begin_recv_pass(VNetTransport* t) {
    if (!t) return;
    t->rx_in_pass = 1;
    t->rx_drained = 0;
}

void vnet_transport_end_recv_pass(VNetTransport* t) {
    if (!t) return;
    t->rx_in_pass = 0;
    t->rx_drained = 0;
}

bool vnet_transport_has_queued(const VNetTransport* t) {
    return t && t->rx_next < t->rx_count;
}

void vnet_transport_accept_pending_peer(VNetTransport* t) {
    if (!t || t->mode != VNET_TRANSPORT_UDP || t->hub || !t->learn_peer || t->peer_known || !t->pending_known)
        return;
    t->peer = t->pending;
    t->peer_known = 1;
    t->pending_known = 0;
}

bool vnet_transport_learning(const VNetTransport* t) {
    return t && t->mode == VNET_TRANSPORT_UDP && !t->hub && t->learn_peer && !t->peer_known;
}

bool vnet_transport_hub_keyed(const VNetTransport* t) {
    return t && t->mode == VNET_TRANSPORT_UDP && t->hub && t->hub_keyed;
}

void vnet_transport_set_hub_keyed(VNetTransport* t) {
    if (t && t->mode == VNET_TRANSPORT_UDP && t->hub) t->hub_keyed = 1;
}

bool vnet_transport_hub_take_seat(VNetTransport* t, int seat, const VNetSockAddr* from) {
    if (!vnet_transport_hub_keyed(t) || !from || seat < 1 || seat >= hub_seats(t) || t->seat_known[seat] ||
        seat_of_address(t, from) >= 0)
        return false;
    t->seat_known[seat] = 1;
    t->seat_addr[seat] = *from;
    t->pending_known = 0;
    return true;
}

int vnet_transport_send_to(VNetTransport* t, const VNetSockAddr* to, const void* bytes, int length) {
    if (!t || !to || !bytes || length <= 0 || t->mode != VNET_TRANSPORT_UDP) return -1;
    return vnet_os_sendto(t->socket, bytes, length, to);
}
