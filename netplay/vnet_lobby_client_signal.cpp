// The match's paths as the lobby describes them: signals between members (routed by type),
// the seat round trips, the host relay's and the ICE hub's configuration each pump, the local
// bind and peer endpoints derived from a launch, the server-input-relay test, and the ICE
// hand-over that keeps the hub's connected agents for the game's netplay glue between the
// launch message and the session start.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet/vnet_host_relay.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lan_lobby.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"

using nlohmann::json;

// Both helpers are created by the first pump that finds them null. Having one does not mean it is
// active; that is decided anew in each pump's configuration.
VNetHostRelay* g_host_relay = nullptr;
VNetHostIce* g_host_ice = nullptr;
// While this is set, using_server_input_relay answers 0 and fill_peer_bind_from_join skips its
// relay branch, even if both endpoints are the same.
int g_launch_named_ice = 0;

namespace {

constexpr int ICE_SEATS = 8;
// How long agents kept for a launch may wait for the session to take them; pump_hub destroys them
// after that.
constexpr uint64_t HANDOVER_LIFETIME_MS = 60000;
constexpr uint64_t SEAT_PING_INTERVAL_MS = 1000;
// Upper limit for a round trip: this client's own measurement is capped to it, while a larger
// value in another member's report is refused.
constexpr int MAX_RTT_MS = 60000;
constexpr int DEFAULT_SPECTATOR_BASE = 64;
constexpr int DEFAULT_STUN_PORT = 3478;
constexpr int SPECTATOR_PLACES = 4;
// The highest session seat a match key is handed for (seat 0 is the host's own).
constexpr int MAX_KEY_SEAT = 7;

// Signal types: the seat round trip, and the game session's own ICE signals.
constexpr int SIG_HOST_PING = 100;
constexpr int SIG_HOST_ECHO = 101;
constexpr int SIG_RTT_REPORT = 102;
constexpr int SIG_GAME_ICE_FIRST = 1;
constexpr int SIG_GAME_ICE_LAST = 6;

// Null selects the system's monotonic clock; lobby_set_clock can put another source in its place.
// Time in this code is read through now_ms, so pings and the hand-over's lifetime follow the same
// source.
uint64_t (*s_clock)(void) = nullptr;

uint64_t now_ms(void) {
    return s_clock ? s_clock() : vnet_os_monotonic_ms();
}

// One hand-over between launch message and session start. On a host the first `seats` entries each
// own an agent; on a guest only guest_agent is used. The error text outlives the rest, so it can
// still be read after a failed attempt has given its agents up.
struct VNetIceLaunch {
    int ready;
    int is_host;
    int seats;
    VNetIceLaunchSeat seat[ICE_SEATS];
    VNetIceAgent* guest_agent;
    uint64_t started_ms;
    char error[200];
};

VNetIceLaunch g_ice_launch;

void set_ice_error(const char* text) {
    lobby_copy_text(g_ice_launch.error, sizeof g_ice_launch.error, text);
}

// Destroys every agent the record holds and clears it, keeping its error text.
void release_held(void) {
    for (int i = 0; i < g_ice_launch.seats && i < ICE_SEATS; i++)
        if (g_ice_launch.seat[i].agent) vnet_host_ice_destroy_agent(g_ice_launch.seat[i].agent);
    if (g_ice_launch.guest_agent) vnet_host_ice_destroy_agent(g_ice_launch.guest_agent);
    // The error is saved around the reset because ice_launch_prepare releases its agents after
    // writing the reason, and vnet_lobby_ice_launch_error must still find it.
    char error[sizeof g_ice_launch.error];
    std::memcpy(error, g_ice_launch.error, sizeof error);
    g_ice_launch = VNetIceLaunch{};
    std::memcpy(g_ice_launch.error, error, sizeof error);
}

bool is_self_id(const char* id) {
    return g_lc.player_id[0] && std::strcmp(id, g_lc.player_id) == 0;
}

// The same-endpoint condition: both endpoints end in a usable port and are the same text.
bool same_endpoints(void) {
    const VNetLobbyJoinInfo& j = g_lc.join;
    return lobby_endpoint_port(j.host_endpoint) > 0 && lobby_endpoint_port(j.guest_endpoint) > 0 &&
           std::strcmp(j.host_endpoint, j.guest_endpoint) == 0;
}

// The size used is that of bind_endpoint, so out must be at least that large.
void copy_endpoint(char* out, const char* text) {
    lobby_copy_text(out, sizeof g_lc.join.bind_endpoint, text);
}

int member_rows(void) {
    return g_lc.member_count < 0                    ? 0
           : g_lc.member_count > VNET_LOBBY_MEMBERS ? VNET_LOBBY_MEMBERS
                                                    : g_lc.member_count;
}

// The first member row carrying `id`; null for an empty id or none.
const VNetLobbyMember* member_row(const char* id) {
    if (!id || !id[0]) return nullptr;
    for (int i = 0; i < member_rows(); i++)
        if (std::strcmp(g_lc.members[i].player_id, id) == 0) return &g_lc.members[i];
    return nullptr;
}

bool in_room(void) {
    return vnet_lobby_connected() && g_lc.in_lobby;
}

// Where a seat's round trip is kept: seats 0-7 themselves, the four spectator places after
// them; -1 for any other seat.
int rtt_index(int seat) {
    // Seats 8 to 11 have no entry and give -1. With base 64, seat 66 gives 8 + 2 = 10.
    if (seat >= 0 && seat < 8) return seat;
    const int base = g_lc.join.spectator_base > 0 ? g_lc.join.spectator_base : DEFAULT_SPECTATOR_BASE;
    if (seat >= base && seat - base < SPECTATOR_PLACES) return 8 + (seat - base);
    return -1;
}

// A text of decimal digits only (at most 19 of them) as a number; false otherwise.
bool read_decimal(const char* text, uint64_t* out) {
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop below
    // cannot overflow; twenty could.
    if (!text[0] || std::strlen(text) > 19) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    *out = value;
    return true;
}

// An optional leading '-' and decimal digits, within int range; false otherwise.
bool read_int(const char* text, int* out) {
    const bool negative = text[0] == '-';
    uint64_t magnitude = 0;
    // A lone "-" fails because read_decimal refuses an empty text. The limit applies to the
    // magnitude, so -2147483647 is the lowest value accepted.
    if (!read_decimal(text + (negative ? 1 : 0), &magnitude) || magnitude > 2147483647u) return false;
    *out = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    return true;
}

// A full ring gives up its oldest entry, so the newest signals are kept and the sender never
// waits. The count tells full from empty, since head and tail are equal in both cases.
void ring_push(int type, int flag, const char* text) {
    if (g_lc.sig_count >= VNET_LOBBY_SIGNAL_RING) {
        g_lc.sig_count--;
        g_lc.sig_head = (g_lc.sig_head + 1) % VNET_LOBBY_SIGNAL_RING;
    }
    VNetLobbySignal& entry = g_lc.sig_ring[g_lc.sig_tail];
    entry.type = type;
    entry.flag = flag;
    lobby_copy_text(entry.text, sizeof entry.text, text);
    g_lc.sig_count++;
    g_lc.sig_tail = (g_lc.sig_tail + 1) % VNET_LOBBY_SIGNAL_RING;
}

// The one member whose game ICE signals this client takes: on a guest the room's host, on the
// host its one seated guest. Null when there is none (or, on the host, more than one).
const char* expected_ice_peer(void) {
    if (!g_lc.is_host) return g_lc.host_player_id[0] ? g_lc.host_player_id : nullptr;
    const char* peer = nullptr;
    for (int i = 0; i < member_rows(); i++) {
        const VNetLobbyMember& m = g_lc.members[i];
        if (m.spectator || !m.player_id[0] || is_self_id(m.player_id)) continue;
        // Two different guests leave no single peer, so the host then takes game ICE signals from
        // neither. A repeated row with the same id does no harm.
        if (peer && std::strcmp(peer, m.player_id) != 0) return nullptr;
        peer = m.player_id;
    }
    return peer;
}

// The text is this client's own clock value, sent in lobby_pump_seat_ping and returned unchanged
// by the host, so the two machines' clocks need not agree.
void on_host_echo(const char* text) {
    uint64_t sent = 0;
    if (!read_decimal(text, &sent)) return;
    const uint64_t now = now_ms();
    // A value ahead of the clock cannot be an echo of this client's ping, and the unsigned
    // subtraction below would wrap to a huge number.
    if (sent > now) return;
    const uint64_t elapsed = now - sent;
    // Compared as 64 bits before the cast: 75000 ms elapsed becomes 60000, and a very long wait
    // cannot overflow int.
    const int rtt = elapsed > static_cast<uint64_t>(MAX_RTT_MS) ? MAX_RTT_MS : static_cast<int>(elapsed);
    if (const VNetLobbyMember* own = member_row(g_lc.player_id)) {
        const int index = rtt_index(own->slot);
        if (index >= 0) g_lc.member_rtt_ms[index] = rtt;
    }
    char report[16];
    std::snprintf(report, sizeof report, "%d", rtt);
    // The other side cannot measure this trip itself, so the number is sent on; the receiver
    // stores it in on_rtt_report.
    vnet_lobby_send_signal(SIG_RTT_REPORT, 0, report);
}

void on_rtt_report(const char* from, const char* text) {
    const VNetLobbyMember* sender = member_row(from);
    if (!sender) return;
    // The seat comes from the sender's member row and not from the text, so a report changes only
    // the entry of the member that sent it.
    const int index = rtt_index(sender->slot);
    int rtt = 0;
    if (index < 0 || !read_int(text, &rtt) || rtt < 0 || rtt > MAX_RTT_MS) return;
    g_lc.member_rtt_ms[index] = rtt;
}

// Hub signals go straight to the hub under the sender's id and seat, and never enter the ring the
// game polls. A sender that has no row, has a negative seat or is a spectator is refused, as is
// everything while no hub exists.
void on_hub_signal(const char* from, int type, int flag, const char* text) {
    const VNetLobbyMember* sender = member_row(from);
    if (g_host_ice && sender && sender->slot >= 0 && !sender->spectator) {
        vnet_host_ice_push_signal(g_host_ice, from, sender->slot, type, flag, text);
        return;
    }
    platform_diag("vnet_lobby", "vnet_lobby: host-ice signal from \"%s\" refused (not a seated player)",
                  from);
}

// Three tests stand before the ring: this client must not be spectating, the sender must not be a
// spectator, and the sender must be the one expected peer.
void on_game_ice_signal(const char* from, int type, int flag, const char* text) {
    const VNetLobbyMember* own = member_row(g_lc.player_id);
    if (own && own->spectator) {
        platform_diag(
            "vnet_lobby",
            "vnet_lobby: dropping ICE signal type=%d \u2014 this build is spectating and negotiates "
            "with nobody",
            type);
        return;
    }
    const VNetLobbyMember* sender = member_row(from);
    if (sender && sender->spectator) {
        platform_diag("vnet_lobby",
                      "vnet_lobby: dropping ICE signal type=%d from a spectator \u2014 the gallery does not "
                      "negotiate with a player's agent",
                      type);
        return;
    }
    // Only the match's peer negotiates with this client's agent: anyone else's candidates
    // would steer the session towards an address of their choosing.
    const char* peer = expected_ice_peer();
    if (!peer || std::strcmp(peer, from) != 0) {
        platform_diag("vnet_lobby",
                      "vnet_lobby: dropping ICE signal type=%d from \"%s\" - not this match's peer", type,
                      from);
        return;
    }
    ring_push(type, flag, text);
}

int relay_send(const char* text, void*) {
    return host_relay_send(text);
}

int hub_report(const char* text, void*) {
    return host_relay_send(text);
}

int hub_emit(const char* peer_key, int type, int generation, const char* text, void*) {
    return host_ice_send_signal(peer_key, type, generation, text);
}

void pump_relay(void) {
    if (!g_host_relay) g_host_relay = vnet_host_relay_create();
    if (!g_host_relay) return;
    const VNetMatchCaps& caps = g_lc.caps;
    // Relay hosting stops once a launch is pending, and it gives way to the hub when the caps ask
    // for relaying over ICE.
    int active = vnet_lobby_connected() && g_lc.in_lobby && caps.valid && caps.relay_host &&
                 !g_lc.launch_pending && !g_lc.join.local_is_spectator && !caps.relay_via_ice;
    const int port = lobby_endpoint_port(g_lc.local_bind);
    // A host without a usable port in its local bind has nothing to offer, so the relay stays off.
    // A guest does not need one.
    if (g_lc.is_host && port == 0) active = 0;
    VNetHostRelayConfig config{};
    config.enabled = active;
    config.is_host = g_lc.is_host;
    config.port = static_cast<uint16_t>(port);
    config.probe_target = g_lc.join.host_endpoint;
    config.send = relay_send;
    // Called even when inactive: the update with enabled at 0 is how the relay learns that it is
    // no longer wanted.
    vnet_host_relay_update(g_host_relay, &config);
}

void pump_hub(void) {
    if (!g_host_ice) g_host_ice = vnet_host_ice_create();
    if (!g_host_ice) return;
    // A hand-over made at 5000 ms is kept up to 65000 and released at the first pump after that,
    // so agents nobody takes do not live on.
    if (g_ice_launch.ready && now_ms() - g_ice_launch.started_ms > HANDOVER_LIFETIME_MS) release_held();
    const VNetLobbyMember* own = member_row(g_lc.player_id);
    const int local_slot = own ? own->slot : -1;
    const VNetMatchCaps& caps = g_lc.caps;
    // Without a member row of its own the client has no seat number, so the hub stays off. As with
    // the relay, a pending launch turns it off too.
    int active = own && vnet_lobby_connected() && g_lc.in_lobby && local_slot >= 0 && !g_lc.launch_pending &&
                 !g_lc.join.local_is_spectator && caps.valid && caps.relay_via_ice;
    VNetHostIcePeer peers[VNET_HOST_ICE_SLOTS];
    int count = 0;
    if (g_lc.is_host) {
        for (int i = 0; i < member_rows() && count < VNET_HOST_ICE_SLOTS; i++) {
            const VNetLobbyMember& m = g_lc.members[i];
            if (m.spectator || !m.player_id[0] || is_self_id(m.player_id)) continue;
            // The peers hold pointers to ids inside the member table and the array lives on the
            // stack, so both are good only for the update call below.
            peers[count++] = VNetHostIcePeer{m.player_id, m.slot};
        }
    } else {
        // A guest has the host as its only peer, and without a seated host there is nobody to
        // connect to.
        const VNetLobbyMember* host = member_row(g_lc.host_player_id);
        if (host && host->slot >= 0) {
            peers[count++] = VNetHostIcePeer{host->player_id, host->slot};
        } else {
            active = 0;
        }
    }
    // Comes before the credentials are read, so the hub is not configured from ones that have just
    // run out.
    lobby_turn_expire();
    const VNetTurnCredentials& turn = g_lc.turn;
    // Without valid credentials the host is null and the port 0; with a host but no positive port,
    // the default port is used.
    const bool stun = turn.valid && turn.stun_host[0];
    VNetHostIceConfig config{};
    config.enabled = active;
    config.is_host = g_lc.is_host;
    config.session = static_cast<uint32_t>(local_slot);
    config.peers = peers;
    config.peer_count = count;
    config.stun_host = stun ? turn.stun_host : nullptr;
    config.stun_port = static_cast<uint16_t>(!stun                ? 0
                                             : turn.stun_port > 0 ? turn.stun_port
                                                                  : DEFAULT_STUN_PORT);
    config.emit = hub_emit;
    config.report = hub_report;
    vnet_host_ice_update(g_host_ice, &config);
}

// "<session> <seat> <key>": a decimal session number (at most 4294967295), one space, a seat of
// 1..7, one space, exactly sixteen hex digits of a key other than 0, and nothing more.
bool read_match_key(const char* text, uint32_t* session, int* seat, uint64_t* key) {
    const char* p = text;
    uint64_t number = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        number = number * 10 + static_cast<uint64_t>(*p - '0');
        // The digit limit catches long runs of leading zeros, which would keep the number small.
        // At ten digits, 4294967295 passes and 4294967296 does not.
        if (++digits > 10 || number > 0xFFFFFFFFull) return false;
    }
    // The step past the space happens inside the test, so p stands on the seat digit afterwards.
    if (digits == 0 || *p++ != ' ') return false;
    // The terminator is below '1' and fails the first comparison, so p[1] is read only when a
    // digit stands before it. The text "7 3 " followed by a key gives session 7 and seat 3.
    if (*p < '1' || *p > '0' + MAX_KEY_SEAT || p[1] != ' ') return false;
    const int s = *p - '0';
    // Exactly sixteen hex digits to the end, as a LAN room's key is read; 0 for anything else.
    const uint64_t k = vnet_lan_match_key_parse(p + 2);
    // The outputs are written only after this last test, so a refused text leaves them as they
    // were.
    if (!k) return false;
    *session = static_cast<uint32_t>(number);
    *seat = s;
    *key = k;
    return true;
}

// The room's host hands this guest its seat's key for a match on the host's port: taken only
// from that host, while in its room, and only as "<session> <seat 1..7> <16 hex digits>".
void on_match_key(const char* from, const char* text) {
    static PlatformDiagSite s_site{PLATFORM_DIAG_PER_SECOND, 1};
    if (!g_lc.in_lobby || g_lc.is_host || !from[0] || std::strcmp(from, g_lc.host_player_id) != 0) {
        platform_diag_limited(&s_site, "vnet_lobby",
                              "vnet_lobby: match key dropped - not from this room's host");
        return;
    }
    uint32_t session = 0;
    int seat = 0;
    uint64_t key = 0;
    if (!read_match_key(text, &session, &seat, &key)) {
        platform_diag_limited(&s_site, "vnet_lobby",
                              "vnet_lobby: match key dropped - not a session, seat and key");
        return;
    }
    // A later key replaces the earlier one; only one is kept. It is handed out solely for the
    // session number stored with it, and forgetting the room makes it invalid.
    g_lc.match_key_valid = 1;
    g_lc.match_key_session = session;
    g_lc.match_key_seat = seat;
    g_lc.match_key = key;
}

}  // namespace

// Takes what follows the last colon, so colons within the host part do no harm. "host:7777" gives
// 7777; "host:", "host:77x" and "host:70000" all give 0, so 0 means no usable port.
int lobby_endpoint_port(const char* text) {
    if (!text) return 0;
    const char* colon = std::strrchr(text, ':');
    if (!colon || !colon[1]) return 0;
    long port = 0;
    for (const char* p = colon + 1; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        port = port * 10 + (*p - '0');
        // Checked after each digit, so a long run of digits ends here before it could overflow.
        if (port > 65535) return 0;
    }
    return static_cast<int>(port);
}

// A launch over ICE overrules everything, then a forced relay counts, and only then are the
// endpoints compared.
int using_server_input_relay(void) {
    if (g_launch_named_ice) return 0;
    if (g_lc.caps.valid && g_lc.caps.force_input_relay) return 1;
    if (!same_endpoints()) return 0;
    // One endpoint for both sides means the server's relay, unless it is this client's own local
    // bind. With an empty local bind nothing speaks against the relay.
    return !g_lc.local_bind[0] || std::strcmp(g_lc.local_bind, g_lc.join.host_endpoint) != 0;
}

// Derives the two endpoints from the join record, the caps and g_launch_named_ice, so these must
// be set before the call. Both outputs are cleared first, and a peer left empty means that this
// path has no address to name.
void fill_peer_bind_from_join(void) {
    VNetLobbyJoinInfo& j = g_lc.join;
    j.bind_endpoint[0] = 0;
    j.peer_endpoint[0] = 0;
    const bool forced = g_lc.caps.valid && g_lc.caps.force_input_relay;
    const bool same = same_endpoints();
    if (!j.host_transport && !g_launch_named_ice && (forced || same)) {
        // The server named this client's own endpoint for both: a direct match after all.
        const bool own_endpoint = !forced && g_lc.local_bind[0] &&
                                  std::strcmp(g_lc.local_bind, j.host_endpoint) == 0 && !j.host_via_ice;
        // On the relay path this client only sends outwards, so it binds to port 0 and lets the
        // system choose. The peer is then the shared endpoint, or stays empty if ICE carries the
        // traffic.
        if (!own_endpoint) {
            copy_endpoint(j.bind_endpoint, "0.0.0.0:0");
            if (!j.host_via_ice) copy_endpoint(j.peer_endpoint, j.host_endpoint);
            return;
        }
    }
    if (j.host_via_ice) {
        copy_endpoint(j.bind_endpoint, "0.0.0.0:0");
        return;
    }
    if (g_lc.is_host) {
        const char* colon = std::strrchr(g_lc.local_bind, ':');
        char bind[64];
        if (colon && colon[1]) {
            // The host listens on all interfaces and keeps only the port of its local bind:
            // "host:7777" becomes the wildcard address with port 7777.
            std::snprintf(bind, sizeof bind, "0.0.0.0:%s", colon + 1);
        } else {
            lobby_copy_text(bind, sizeof bind, g_lc.local_bind);
        }
        copy_endpoint(j.bind_endpoint, bind);
        // With host transport, or without a usable guest endpoint, the peer stays empty;
        // vnet_lobby_try_fill_launch accepts that for seat 0.
        if (!j.host_transport && lobby_endpoint_port(j.guest_endpoint) > 0)
            copy_endpoint(j.peer_endpoint, j.guest_endpoint);
        return;
    }
    copy_endpoint(j.bind_endpoint, g_lc.local_bind);
    copy_endpoint(j.peer_endpoint, j.host_endpoint);
}

void ice_launch_discard(void) {
    release_held();
}

void ice_launch_clear_error(void) {
    g_ice_launch.error[0] = 0;
}

// Moves the hub's connected agents into the hand-over record. It is all or nothing: if one guest
// is not connected, the agents already taken are destroyed and only the error stays. An earlier
// hand-over is released first, so no agent is lost by overwriting.
int ice_launch_prepare(void) {
    release_held();
    g_ice_launch.error[0] = 0;
    g_ice_launch.is_host = g_lc.is_host;
    g_ice_launch.started_ms = now_ms();
    if (!g_host_ice) {
        set_ice_error("no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    } else if (g_lc.is_host) {
        for (int i = 0; i < member_rows(); i++) {
            const VNetLobbyMember& m = g_lc.members[i];
            if (m.spectator || !m.player_id[0] || is_self_id(m.player_id)) continue;
            if (g_ice_launch.seats >= ICE_SEATS) {
                set_ice_error("too many guests for the ICE hub");
                break;
            }
            // Taking an agent makes this record responsible for it, so each one must end up in a
            // seat entry or be destroyed.
            VNetIceAgent* agent = vnet_host_ice_take_completed(g_host_ice, m.player_id);
            if (!agent) {
                std::snprintf(g_ice_launch.error, sizeof g_ice_launch.error,
                              "\"%s\" (seat %d) is not connected over ICE",
                              m.display_name[0] ? m.display_name : m.player_id, m.slot);
                break;
            }
            // The seat count rises only once an agent is in hand, so release_held and the later
            // take see filled entries only.
            VNetIceLaunchSeat& seat = g_ice_launch.seat[g_ice_launch.seats++];
            seat.slot = m.slot;
            lobby_copy_text(seat.player_id, sizeof seat.player_id, m.player_id);
            seat.agent = agent;
        }
        if (!g_ice_launch.error[0] && g_ice_launch.seats == 0) set_ice_error("no guest is seated");
    } else {
        g_ice_launch.guest_agent = vnet_host_ice_take_completed(g_host_ice, g_lc.host_player_id);
        if (!g_ice_launch.guest_agent) set_ice_error("this client is not connected to the host over ICE");
    }
    if (g_ice_launch.error[0]) {
        // Returns the record to empty with ready at 0, so neither take function can hand out part
        // of a launch.
        release_held();
        return -1;
    }
    g_ice_launch.ready = 1;
    return 0;
}

const char* vnet_lobby_ice_launch_error(void) {
    return g_ice_launch.error;
}

// Passing null returns to the system clock.
void lobby_set_clock(uint64_t (*now)(void)) {
    s_clock = now;
}

uint64_t lobby_now_ms(void) {
    return now_ms();
}

// Runs both updates each time: their conditions on relay_via_ice are opposite, so at most one is
// enabled and the other is told to stay off.
void lobby_pump_host_paths(void) {
    pump_relay();
    pump_hub();
}

void lobby_pump_seat_ping(void) {
    // Only guests measure, since the host answers pings. Pinging stops once a launch is pending.
    if (!g_lc.in_lobby || g_lc.is_host || g_lc.launch_pending) return;
    const uint64_t now = now_ms();
    // Zero means no ping has been sent yet, so the first goes out at once. After a ping at 10000
    // ms the next is due at 11000.
    if (g_lc.next_host_ping_ms != 0 && now < g_lc.next_host_ping_ms) return;
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(now));
    vnet_lobby_send_signal(SIG_HOST_PING, 0, text);
    g_lc.next_host_ping_ms = now + SEAT_PING_INTERVAL_MS;
}

void lobby_on_signal(const json& message) {
    const int type = lobby_json_int(message, "type", 0);
    const int flag = lobby_json_int(message, "flag", 0);
    // Both buffers take their size from the fields they are later copied into or compared with.
    char text[sizeof g_lc.sig_ring[0].text];
    char from[sizeof g_lc.player_id];
    lobby_json_str(message, "text", text, sizeof text);
    lobby_json_str(message, "from_player_id", from, sizeof from);
    if (type == SIG_HOST_PING) {
        // The echo names the guest that pinged: with several guests pinging at once, the
        // service's routing of an unaddressed signal (to the latest pinger) would hand one
        // guest's echo to another.
        if (g_lc.is_host) vnet_lobby_send_signal_to(from, SIG_HOST_ECHO, 0, text);
    } else if (type == SIG_HOST_ECHO) {
        on_host_echo(text);
    } else if (type == SIG_RTT_REPORT) {
        on_rtt_report(from, text);
    } else if (type == VNET_LOBBY_SIGNAL_MATCH_KEY) {
        on_match_key(from, text);
    } else if (type == 110 || type == 111 || (type >= 121 && type <= 126)) {
        // The mod transfer's request, refusal and channel signals: never the game's.
        lobby_on_mod_signal(from, type, flag, text);
    } else if (vnet_host_ice_sig_is_ours(type)) {
        on_hub_signal(from, type, flag, text);
    } else if (type >= SIG_GAME_ICE_FIRST && type <= SIG_GAME_ICE_LAST) {
        on_game_ice_signal(from, type, flag, text);
    } else {
        // Types that no branch above claims go to the ring, together with accepted game ICE
        // signals, and wait there for vnet_lobby_poll_signal.
        ring_push(type, flag, text);
    }
}

// An empty or null recipient leaves the routing to the service. Room membership is required,
// because the message carries the id of the current lobby.
int vnet_lobby_send_signal_to(const char* to, int type, int flag, const char* text) {
    if (!in_room()) return -1;
    char lobby_id[88], recipient[88], body[4096];
    vnet_lobby_json_escape(g_lc.join.lobby_id, lobby_id, sizeof lobby_id);
    vnet_lobby_json_escape(to ? to : "", recipient, sizeof recipient);
    vnet_lobby_json_escape(text ? text : "", body, sizeof body);
    // Large enough for the parts at their fullest: 87 + 87 + 4095 characters of text, two numbers
    // of up to 11 and 73 fixed characters make 4364.
    char message[4400];
    std::snprintf(message, sizeof message,
                  "{\"op\":\"signal\",\"lobby_id\":\"%s\",\"to_player_id\":\"%s\",\"type\":%d,\"flag\":%d,"
                  "\"text\":\"%s\"}",
                  lobby_id, recipient, type, flag, body);
    // With the socket ready the signal is written directly and a failure is reported; it does not
    // wait behind queued messages. Otherwise it is queued and 0 means only that.
    if (g_lc.ws_ready && g_lc.sock >= 0) return ws_send(message) == 0 ? 0 : -1;
    queue_send(message);
    return 0;
}

int vnet_lobby_send_signal(int type, int flag, const char* text) {
    return vnet_lobby_send_signal_to("", type, flag, text);
}

int vnet_lobby_send_match_key(const char* to_player_id, uint32_t session, int seat, uint64_t key) {
    // Refuses what read_match_key would refuse on the other side: seat 0, seats above 7 and a key
    // of 0.
    if (!to_player_id || !to_player_id[0] || seat < 1 || seat > MAX_KEY_SEAT || !key) return -1;
    char text[48];
    // The key is padded with zeros because the reader wants exactly sixteen digits: session 7,
    // seat 3 and key 31 give "7 3 000000000000001f".
    std::snprintf(text, sizeof text, "%" PRIu32 " %d %016" PRIx64, session, seat, key);
    return vnet_lobby_send_signal_to(to_player_id, VNET_LOBBY_SIGNAL_MATCH_KEY, 0, text);
}

int vnet_lobby_match_key(uint32_t session, int* seat, uint64_t* key) {
    // A key from another session is not handed out, even though it stays stored. Reading does not
    // use the key up, so it can be fetched again.
    if (!g_lc.match_key_valid || g_lc.match_key_session != session) return 0;
    if (seat) *seat = g_lc.match_key_seat;
    if (key) *key = g_lc.match_key;
    return 1;
}

int host_ice_send_signal(const char* to, int type, int flag, const char* text) {
    return vnet_lobby_send_signal_to(to, type, flag, text);
}

// A null text adds nothing but still flushes what is waiting.
int host_relay_send(const char* text) {
    if (!in_room()) return -1;
    if (text) queue_send(text);
    if (g_lc.ws_ready) flush_pending();
    return 0;
}

int vnet_lobby_poll_signal(int* type, int* flag, char* text, size_t capacity) {
    if (g_lc.sig_count <= 0) return 0;
    const VNetLobbySignal& entry = g_lc.sig_ring[g_lc.sig_head];
    if (type) *type = entry.type;
    if (flag) *flag = entry.flag;
    // The entry leaves the ring even if the caller passes no text buffer, so its text is then
    // lost.
    if (text && capacity > 0) lobby_copy_text(text, capacity, entry.text);
    g_lc.sig_count--;
    g_lc.sig_head = (g_lc.sig_head + 1) % VNET_LOBBY_SIGNAL_RING;
    return 1;
}

// Hands the whole set to the caller and returns the number of seats. Works once per hand-over,
// since the record is empty afterwards.
int vnet_lobby_ice_take_hub(VNetIceLaunchSeat* out, int capacity) {
    if (!out || capacity <= 0) return -1;
    if (g_ice_launch.ready && g_ice_launch.is_host) {
        // Tested before anything is copied, so the agents stay held and the caller can try again
        // with a larger array.
        if (capacity < g_ice_launch.seats) {
            std::snprintf(g_ice_launch.error, sizeof g_ice_launch.error,
                          "output array too small for %d seats", g_ice_launch.seats);
            return -1;
        }
        const int seats = g_ice_launch.seats;
        for (int i = 0; i < seats; i++) out[i] = g_ice_launch.seat[i];
        // A plain reset and not release_held, which would destroy the agents just handed over.
        g_ice_launch = VNetIceLaunch{};  // the caller owns the agents now
        return seats;
    }
    // An earlier error is kept, because it says more about why nothing is pending than this
    // general text does.
    if (!g_ice_launch.error[0]) set_ice_error("no ICE hub handover is pending");
    return -1;
}

VNetIceAgent* vnet_lobby_ice_take_guest_agent(void) {
    // The is_host test keeps the two takes apart: a host's record is never given out here, nor a
    // guest's by vnet_lobby_ice_take_hub.
    if (g_ice_launch.ready && !g_ice_launch.is_host && g_ice_launch.guest_agent) {
        VNetIceAgent* agent = g_ice_launch.guest_agent;
        g_ice_launch = VNetIceLaunch{};  // the caller owns the agent now
        return agent;
    }
    if (!g_ice_launch.error[0]) set_ice_error("no ICE guest handover is pending");
    return nullptr;
}

void vnet_lobby_ice_discard(void) {
    release_held();
}

int vnet_lobby_try_fill_launch(VNetLobbyJoinInfo* out) {
    const VNetLobbyJoinInfo& j = g_lc.join;
    // The bind endpoint is filled by fill_peer_bind_from_join, so an empty one means the launch
    // cannot be used yet. The launch stays pending; vnet_lobby_take_launch is what ends that.
    if (!out || !g_lc.launch_pending || !j.bind_endpoint[0]) return 0;
    // Seat 0 may start without a peer address, and so may a launch over ICE; any other seat needs
    // one.
    if (j.local_slot != 0 && !j.peer_endpoint[0] && !j.host_via_ice) return 0;
    *out = j;
    return 1;
}

int vnet_lobby_set_relay_host_pref(int on) {
    // Any value other than 0 is stored as 1, so the returned preference can be compared directly.
    g_relay_host_pref = on ? 1 : 0;
    return g_relay_host_pref;
}

int vnet_lobby_relay_host_pref(void) {
    return g_relay_host_pref;
}

int vnet_lobby_set_relay_via_ice(int on) {
    g_relay_via_ice_pref = on ? 1 : 0;
    return g_relay_via_ice_pref;
}

int vnet_lobby_relay_via_ice(void) {
    return g_relay_via_ice_pref;
}

int vnet_lobby_host_relay_status(VNetHostRelayStatus* out) {
    if (!out) return 0;
    vnet_host_relay_status(g_host_relay, out);
    // The full status is written to out either way; the result only tells whether its mode is
    // other than 0.
    return out->mode != 0;
}

int vnet_lobby_host_ice_status(VNetHostIceStatus* out) {
    if (!out) return 0;
    vnet_host_ice_status(g_host_ice, out);
    return out->mode != 0;
}

// Gives up the port while the relay object itself stays for later pumps.
void vnet_lobby_host_relay_release_port(void) {
    if (g_host_relay) vnet_host_relay_release_port(g_host_relay);
}

void lobby_relay_leave(void) {
    if (g_host_relay) vnet_host_relay_leave(g_host_relay);
}

void lobby_hub_destroy(void) {
    // The pointer goes by address so that the callee can reset it; pump_hub creates a new hub only
    // when it finds null.
    vnet_host_ice_destroy(&g_host_ice);
}
