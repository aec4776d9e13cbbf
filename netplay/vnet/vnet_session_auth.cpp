// Binding a learned peer to proof of the match key. A session started without a peer endpoint
// used to take the source of the first datagram that carried the right magic, checksum and
// session number; anyone who had seen one such datagram (or read the session number from a room)
// could replay it from another port first and take the seat. Under a match key the learning side
// instead challenges every source that sends it a valid datagram and binds only the one whose
// answer proves the key for that challenge and that source; the side with a known peer answers
// its peer's challenges. Without a key the first valid datagram still teaches the peer. A LAN hub
// learned each guest's seat from the first datagram naming it, so the same replay took a seat
// there; under a key the hub challenges every source that holds no seat alike and gives the seat
// a proof names to the source that proved it. Its guests answer as a direct guest does. A guest
// of an online room holds its seat's own key (vnet_proto_seat_key) instead of the match key, and
// proves that seat only.
#include <cstdio>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_session_internal.h"
#include "platform/platform_diag.h"

using namespace vnet_session_detail;

namespace {

constexpr uint64_t CHALLENGE_EVERY_MS = 100;

// The candidate slot of `from`: its own, a free one, else the one challenged longest ago.
AuthCandidate& candidate_of(VNetSession* s, const VNetSockAddr& from) {
    AuthCandidate* pick = &s->auth_candidates[0];
    for (AuthCandidate& c : s->auth_candidates) {
        if (c.challenged_ms && vnet_sockaddr_equal(&c.address, &from)) return c;
        if (!c.challenged_ms) {
            if (pick->challenged_ms) pick = &c;
        } else if (pick->challenged_ms && c.challenged_ms < pick->challenged_ms) {
            pick = &c;
        }
    }
    pick->address = from;
    pick->challenged_ms = 0;
    return *pick;
}

void challenge(VNetSession* s, const VNetSockAddr& from) {
    AuthCandidate& c = candidate_of(s, from);
    const uint64_t now = now_of(s) ? now_of(s) : 1;
    if (c.challenged_ms && now - c.challenged_ms < CHALLENGE_EVERY_MS) return;
    c.challenged_ms = now;
    if (!s->auth_challenged_logged) {
        s->auth_challenged_logged = 1;
        char text[32];
        vnet_sockaddr_format(&from, text, sizeof text);
        platform_diag("vantrel-net",
                      "vantrel-net: asking %s to prove this match's key before taking it as the peer\n",
                      text);
    }
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    const int n = vnet_proto_encode_peer_auth(
        buf, sizeof buf, s->config.protocol_magic, s->config.session_number, s->wire_seat,
        VNET_PEER_AUTH_CHALLENGE, s->auth_nonce, vnet_sockaddr_address(&from), vnet_sockaddr_port(&from), 0);
    if (n > 0) vnet_transport_send_to(&s->transport, &from, buf, n);
}

// A proof under the match key stands for any seat; one under a seat's own key (what an online
// room's host hands each of its guests) for the seat it names, so that a guest holding its key
// cannot take another guest's seat.
bool proves_key(const VNetSession* s, const VNetMsg& m, const VNetSockAddr& from) {
    if (m.type != VNET_MSG_PEER_AUTH || m.kind != VNET_PEER_AUTH_PROOF || m.auth_nonce != s->auth_nonce)
        return false;
    const uint32_t address = vnet_sockaddr_address(&from);
    const uint16_t port = vnet_sockaddr_port(&from);
    if (m.auth_address != address || m.auth_port != port) return false;
    const uint64_t keys[] = {s->config.peer_key, vnet_proto_seat_key(s->config.peer_key, m.seat)};
    for (const uint64_t key : keys) {
        if (key &&
            m.auth_proof == vnet_proto_peer_proof(key, s->config.protocol_magic, s->config.session_number,
                                                  m.seat, m.auth_nonce, address, port))
            return true;
    }
    return false;
}

void answer(VNetSession* s, const VNetMsg& m) {
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    const uint64_t proof =
        vnet_proto_peer_proof(s->config.peer_key, s->config.protocol_magic, s->config.session_number,
                              s->wire_seat, m.auth_nonce, m.auth_address, m.auth_port);
    const int n = vnet_proto_encode_peer_auth(buf, sizeof buf, s->config.protocol_magic,
                                              s->config.session_number, s->wire_seat, VNET_PEER_AUTH_PROOF,
                                              m.auth_nonce, m.auth_address, m.auth_port, proof);
    if (n > 0) send_raw(s, buf, n);
}

// A datagram from a source not taken: a proof that failed is noted once, and the source is
// challenged (again at most every 100 ms).
void refuse_unproven(VNetSession* s, const VNetMsg& m, const VNetSockAddr& from) {
    if (m.type == VNET_MSG_PEER_AUTH && m.kind == VNET_PEER_AUTH_PROOF && !s->auth_unproven_logged) {
        s->auth_unproven_logged = 1;
        char text[32];
        vnet_sockaddr_format(&from, text, sizeof text);
        platform_diag("vantrel-net",
                      "vantrel-net: %s answered without proof of this match's key — not taking it as the "
                      "peer\n",
                      text);
    }
    challenge(s, from);
}

// A keyed LAN hub: a seat's own datagrams go on; a source without a seat is challenged and takes
// the guest seat its proof names.
bool hub_gate(VNetSession* s, const VNetMsg& m) {
    VNetTransport* t = &s->transport;
    if (!t->pending_known) return m.type != VNET_MSG_PEER_AUTH;
    const VNetSockAddr from = t->pending;
    if (proves_key(s, m, from)) {
        char text[32];
        vnet_sockaddr_format(&from, text, sizeof text);
        if (vnet_transport_hub_take_seat(t, m.seat, &from))
            platform_diag("vantrel-net", "vantrel-net: %s proved the match key; taking it as seat %u\n", text,
                          static_cast<unsigned>(m.seat));
        return false;
    }
    refuse_unproven(s, m, from);
    return false;
}

}  // namespace

int vnet_session_detail::auth_start(VNetSession* s) {
    for (AuthCandidate& c : s->auth_candidates) c = AuthCandidate{};
    s->auth_unproven_logged = 0;
    s->auth_challenged_logged = 0;
    s->auth_nonce = 0;
    if (!s->config.peer_key ||
        !(vnet_transport_learning(&s->transport) || vnet_transport_hub_keyed(&s->transport)))
        return 0;
    // A nonce of 0 would let a zeroed answer match: draw again (a second 0 is not a real draw).
    for (int tries = 0; tries < 2 && !s->auth_nonce; tries++)
        if (vnet_os_random_bytes(&s->auth_nonce, sizeof s->auth_nonce) != 0) return -1;
    return s->auth_nonce ? 0 : -1;
}

bool vnet_session_detail::auth_gate(VNetSession* s, const VNetMsg& m) {
    VNetTransport* t = &s->transport;
    if (vnet_transport_hub_keyed(t)) return hub_gate(s, m);
    if (!vnet_transport_learning(t)) {
        // A peer's challenge is answered under our key; nothing else of the type is handled.
        if (m.type != VNET_MSG_PEER_AUTH) return true;
        if (m.kind == VNET_PEER_AUTH_CHALLENGE && s->config.peer_key) answer(s, m);
        return false;
    }
    if (!s->config.peer_key) {
        vnet_transport_accept_pending_peer(t);
        return m.type != VNET_MSG_PEER_AUTH;
    }
    if (!t->pending_known) return false;
    const VNetSockAddr from = t->pending;
    if (proves_key(s, m, from)) {
        vnet_transport_accept_pending_peer(t);
        char text[32];
        vnet_sockaddr_format(&from, text, sizeof text);
        platform_diag("vantrel-net", "vantrel-net: %s proved the match key; taking it as the peer\n", text);
        return false;
    }
    refuse_unproven(s, m, from);
    return false;
}
