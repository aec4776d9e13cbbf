// The server list: the list request and its answer, the online players, the service ping and
// its smoothing, and the latency of each listed room: an estimate from the service's round trips,
// or a measurement by a short ICE round-trip probe to the room's host, signalled through the
// service with "probe_signal". Both sides of the probe live here: this client probing listed
// rooms, and the host of a room answering probers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet/vnet_ice_rtt.h"
#include "netplay/vnet/vnet_stun.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"

using nlohmann::json;

// Turns the service's list answers into the room and player rows in g_lc and gives each room a
// latency. vnet_lobby_request_list arms probing, the next room list marks slots in g_lp as wanted,
// and lobby_pump_list_probes opens, advances and ends them, so it has to run repeatedly. ICE
// signals leave through the two emit callbacks and come back through lobby_on_probe_signal, which
// hands them to a slot in g_la when this client hosts the named room, else to the running probe
// with the same token. g_list_host_rtt runs parallel to g_lc.list: entry i belongs to row i.
int g_list_host_rtt[VNET_LOBBY_LIST_ROWS];
VNetListProbe g_lp[VNET_LIST_PROBE_SLOTS];
VNetListAnswer g_la[VNET_LIST_ANSWER_SLOTS];
int g_list_probe_armed = 0;
int g_list_probe_unsupported = 0;
int g_list_probe_gen = 0;

namespace {

constexpr size_t PLAYER_ROW_CHARS = 511;
constexpr size_t ROOM_ROW_CHARS = 1023;
constexpr int PING_SAMPLE_MAX_MS = 2000;
constexpr int RTT_REPORT_STEP_MS = 5;
// Counted from the start of the last probe, not its end: one that ran for 4 seconds may be wanted
// again by the next requested list.
constexpr uint64_t PROBE_AGAIN_MS = 3000;
constexpr uint64_t PROBE_LIFETIME_MS = 6000;
// Compared with >, so it is the fourth sample that ends a probe early.
constexpr uint32_t PROBE_ENOUGH_SAMPLES = 3;
constexpr int PROBES_AT_ONCE = 4;
constexpr uint64_t ANSWER_LIFETIME_MS = 15000;
constexpr uint32_t ICE_FAILED = 5;
constexpr int DEFAULT_STUN_PORT = 3478;
// Room and player ids sit in 40-byte fields, so at most 39 bytes double to 78 when escaped; with
// the escaper's spare byte and terminator that is 80, and no id is cut.
constexpr size_t ID_ESCAPED = 88;
constexpr size_t TEXT_ESCAPED = 4096;

template <size_t N>
void read_str(const json& object, const char* key, char (&out)[N]) {
    lobby_json_str(object, key, out, N);
}

// Used in both directions: the peer also sends under its own LOCAL types, so an inbound message
// passes the same test before it is translated.
bool is_signal_sent(uint32_t type) {
    return type == VNET_ICE_SIGNAL_LOCAL_DESCRIPTION || type == VNET_ICE_SIGNAL_LOCAL_CANDIDATE ||
           type == VNET_ICE_SIGNAL_GATHERING_DONE;
}

// The token travels in the "flag" member; the signal's own flag is not sent. The two static
// buffers are shared by all calls, so calls must not overlap. A signal text that outgrows s_text
// once escaped is cut at a character boundary.
void send_probe_signal(const char* lobby_id, const char* to, const VNetIceSignal* signal, int token) {
    if (!vnet_lobby_connected() || !is_signal_sent(signal->type)) return;
    static char s_text[TEXT_ESCAPED];
    static char s_message[TEXT_ESCAPED + 2 * ID_ESCAPED + 128];
    char lobby[ID_ESCAPED], recipient[ID_ESCAPED];
    vnet_lobby_json_escape(lobby_id, lobby, sizeof lobby);
    vnet_lobby_json_escape(to, recipient, sizeof recipient);
    vnet_lobby_json_escape(signal->text, s_text, sizeof s_text);
    std::snprintf(
        s_message, sizeof s_message,
        "{\"op\":\"probe_signal\",\"lobby_id\":\"%s\",\"to_player_id\":\"%s\",\"type\":%d,\"flag\":%d,"
        "\"text\":\"%s\"}",
        lobby, recipient, static_cast<int>(signal->type), token, s_text);
    queue_send(s_message);
    if (g_lc.ws_ready) flush_pending();
}

// The STUN server of a probe: the service's when it handed out credentials that are still good,
// else the built-in one (none when the build names none: host candidates only).
VNetIceConfig probe_config(bool initiating) {
    // Has to come before t.valid is read, or credentials past their lifetime could still choose
    // the STUN server.
    lobby_turn_expire();
    const VNetTurnCredentials& t = g_lc.turn;
    VNetIceConfig c{};
    if (t.valid && t.stun_host[0]) {
        c.stun_host = t.stun_host;
        // A port outside 1..65535 would be mangled by the cast to 16 bits, so 0 or 70000 becomes
        // 3478 instead.
        c.stun_port =
            static_cast<uint16_t>(t.stun_port > 0 && t.stun_port <= 65535 ? t.stun_port : DEFAULT_STUN_PORT);
    } else if (vnet_stun_default_host()[0]) {
        c.stun_host = vnet_stun_default_host();
        c.stun_port = VNET_STUN_DEFAULT_PORT;
    }
    c.gather_early = initiating ? 1 : 0;
    return c;
}

// The handle is closed before the reset overwrites it. rtt_ms must then go to -1, because a zeroed
// slot would read as a measured 0 ms.
void clear_probe(VNetListProbe* p) {
    vnet_ice_rtt_close(&p->probe);
    *p = VNetListProbe{};
    p->rtt_ms = -1;
}

void clear_answer(VNetListAnswer* a) {
    vnet_ice_rtt_close(&a->probe);
    *a = VNetListAnswer{};
}

// The result is read before the close destroys its source. A negative result leaves rtt_ms alone,
// so a room measured at 42 ms earlier still shows 42 after a later probe fails. The slot stays
// active to keep that value readable.
void finish_probe(VNetListProbe* p) {
    const int32_t ms = vnet_ice_rtt_ms(p->probe);
    if (ms >= 0) p->rtt_ms = ms;
    vnet_ice_rtt_close(&p->probe);
    p->state = LIST_PROBE_DONE;
}

bool listed(const char* lobby_id) {
    for (int i = 0; i < g_lc.list_count; i++)
        if (std::strcmp(g_lc.list[i].lobby_id, lobby_id) == 0) return true;
    return false;
}

bool sits_in(const char* lobby_id) {
    return g_lc.in_lobby && g_lc.join.lobby_id[0] && std::strcmp(g_lc.join.lobby_id, lobby_id) == 0;
}

// Turns false as soon as a launch is pending; pump_answers then drops its answer probes and new
// probers are no longer served.
bool hosting_now(void) {
    return g_lc.in_lobby && g_lc.is_host && !g_lc.launch_pending;
}

VNetListProbe* probe_for(const char* lobby_id) {
    for (VNetListProbe& p : g_lp)
        if (p.active && std::strcmp(p.lobby_id, lobby_id) == 0) return &p;
    return nullptr;
}

// Two passes: the first advances running probes, ends those that are finished and counts the rest;
// the second fills the places left. With four running and one ending, the count is 3 and one
// wanted probe starts in the same pump.
void pump_probes(uint64_t now) {
    int running = 0;
    for (VNetListProbe& p : g_lp) {
        if (!p.active || p.state != LIST_PROBE_RUNNING) continue;
        vnet_ice_rtt_pump(p.probe);
        if (vnet_ice_rtt_samples(p.probe) > PROBE_ENOUGH_SAMPLES || now - p.started_ms > PROBE_LIFETIME_MS ||
            vnet_ice_rtt_state(p.probe) == ICE_FAILED) {
            finish_probe(&p);
        } else {
            running++;
        }
    }
    for (VNetListProbe& p : g_lp) {
        if (running >= PROBES_AT_ONCE) break;
        if (!p.active || p.state != LIST_PROBE_WANTED) continue;
        // Cycles through 1..255: a counter of 0 gives 1, 254 gives 255, and 255 gives 1 again. 0
        // is never used, since it is what a message without "flag" reads as. The token is stored
        // before the open because list_probe_emit takes it from the slot.
        p.token = g_list_probe_gen % 255 + 1;
        g_list_probe_gen = p.token;
        // Set before the open so that a room whose probe fails to open also waits PROBE_AGAIN_MS
        // before its next try.
        p.started_ms = now;
        const VNetIceConfig config = probe_config(true);
        // The slot's address is the callback's user pointer; g_lp is a fixed array, so it stays
        // valid for as long as the probe is open.
        if (vnet_ice_rtt_open(&p.probe, &config, list_probe_emit, &p) != 0) {
            p.state = LIST_PROBE_DONE;
            continue;
        }
        p.state = LIST_PROBE_RUNNING;
        running++;
    }
}

// The host reads no result from these probes, so age ends them: each is dropped after 15 seconds,
// or at once when this client stops hosting.
void pump_answers(uint64_t now) {
    const bool hosting = hosting_now();
    for (VNetListAnswer& a : g_la) {
        if (!a.active) continue;
        if (hosting && now - a.created_ms <= ANSWER_LIFETIME_MS) {
            vnet_ice_rtt_pump(a.probe);
        } else {
            clear_answer(&a);
        }
    }
}

// A prober's signal for the room this client hosts.
void answer_signal(const char* from, int token, const VNetIceSignal& signal, uint32_t sent_type) {
    VNetListAnswer* slot = nullptr;
    for (VNetListAnswer& a : g_la)
        if (a.active && std::strcmp(a.player_id, from) == 0) slot = &a;
    if (!slot) {
        // Only a description may claim a slot. A candidate that arrives after its slot expired is
        // dropped instead of opening a probe that has no description to work with.
        if (sent_type != VNET_ICE_SIGNAL_LOCAL_DESCRIPTION) return;
        for (VNetListAnswer& a : g_la) {
            if (!a.active) {
                slot = &a;
                break;
            }
        }
        if (!slot) {
            // With all slots taken, the one created longest ago gives way to the new prober.
            slot = &g_la[0];
            for (VNetListAnswer& a : g_la)
                if (a.created_ms < slot->created_ms) slot = &a;
        }
    }
    // Another token means the prober has begun a new probe, so the old one is closed and the slot
    // starts over with a fresh lifetime. Token and player id are filled in before the open because
    // list_answer_emit reads them from the slot.
    if (!slot->probe || slot->token != token) {
        clear_answer(slot);
        slot->active = 1;
        slot->token = token;
        slot->created_ms = lobby_now_ms();
        lobby_copy_text(slot->player_id, sizeof slot->player_id, from);
        const VNetIceConfig config = probe_config(false);
        if (vnet_ice_rtt_open(&slot->probe, &config, list_answer_emit, slot) != 0) {
            clear_answer(slot);
            return;
        }
    }
    if (slot->token == token) vnet_ice_rtt_push_signal(slot->probe, &signal);
}

void copy_row(const json& object, VNetOnlinePlayer* r) {
    *r = VNetOnlinePlayer{};
    lobby_json_display_str(object, "display_name", r->display_name, sizeof r->display_name);
    read_str(object, "country", r->country);
    read_str(object, "lobby_id", r->lobby_id);
    lobby_json_display_str(object, "lobby_name", r->lobby_name, sizeof r->lobby_name);
    r->hosting = lobby_json_bool(object, "hosting", 0);
    read_str(object, "tag", r->tag);
    lobby_json_account(object, "account", r->account, sizeof r->account);
    read_str(object, "game_name", r->game_name);
}

// The count drops to 0 first, so a message without a "players" array empties the list. Each row is
// written into the next free entry and counted only once it passes the checks; a rejected row is
// overwritten by the one after it.
void read_players(const json& message) {
    g_lc.online_count = 0;
    const json* players = lobby_json_member(message, "players");
    if (!players || !players->is_array()) return;
    for (const json& object : *players) {
        if (g_lc.online_count >= VNET_LOBBY_ONLINE_ROWS) break;
        // A row that does not fit its copy size is passed over whole, never read in part.
        if (!object.is_object() || lobby_json_text_longer(object, PLAYER_ROW_CHARS)) continue;
        VNetOnlinePlayer& r = g_lc.online[g_lc.online_count];
        copy_row(object, &r);
        // A player without a game name is kept, unlike a room, which room_wanted rejects when this
        // client has a game name set.
        if (g_lc.game_name[0] && r.game_name[0] && std::strcmp(r.game_name, g_lc.game_name) != 0) continue;
        if (!r.display_name[0]) continue;
        g_lc.online_count++;
    }
}

// Whether a room row belongs to this client's game (and, while the filter is strict, version).
bool room_wanted(const VNetLobbyListRow& r) {
    if (g_lc.game_name[0] && std::strcmp(r.game_name, g_lc.game_name) != 0) return false;
    if (vnet_lobby_version_filter_strict() && std::strcmp(r.game_version, vnet_lobby_game_version()) != 0)
        return false;
    return true;
}

// False means there was no "lobbies" array: the rows are emptied, but the caller then leaves the
// probes and the armed flag alone. An empty array returns true, and the probes of all rooms are
// cleared.
bool read_rooms(const json& message) {
    g_lc.list_count = 0;
    const json* lobbies = lobby_json_member(message, "lobbies");
    if (!lobbies || !lobbies->is_array()) return false;
    for (const json& object : *lobbies) {
        if (g_lc.list_count >= VNET_LOBBY_LIST_ROWS) break;
        if (!object.is_object() || lobby_json_text_longer(object, ROOM_ROW_CHARS)) continue;
        const int i = g_lc.list_count;
        VNetLobbyListRow& r = g_lc.list[i];
        r = VNetLobbyListRow{};
        read_str(object, "lobby_id", r.lobby_id);
        lobby_json_display_str(object, "name", r.name, sizeof r.name);
        read_str(object, "game_name", r.game_name);
        read_str(object, "game_version", r.game_version);
        // Filled in before room_wanted, so under the strict filter a room without a version
        // matches only clients whose version is "dev".
        if (!r.game_version[0]) lobby_copy_text(r.game_version, sizeof r.game_version, "dev");
        if (!room_wanted(r)) continue;
        r.player_count = lobby_json_int(object, "player_count", 0);
        r.max_slots = lobby_json_int(object, "max_slots", 2);
        r.has_password = lobby_json_bool(object, "has_password", 0);
        read_str(object, "host_country", r.host_country);
        r.allow_spectators = lobby_json_bool(object, "allow_spectators", 0);
        r.max_spectators = lobby_json_int(object, "max_spectators", 0);
        r.spectator_count = lobby_json_int(object, "spectator_count", 0);
        // Stored under the row's own index. -1 for a missing value keeps the estimate unknown
        // instead of counting the host's part as 0 ms.
        g_list_host_rtt[i] = lobby_json_int(object, "host_rtt_ms", -1);
        g_lc.list_count++;
    }
    return true;
}

}  // namespace

// ---- List and online rows ----------------------------------------------------------------

int vnet_lobby_request_list(void) {
    send_list_request();
    // The latency estimate adds this client's own round trip to the service, so a new list asks
    // for a new ping as well.
    g_srv_ping_wanted = 1;
    g_list_probe_armed = 1;
    return 0;
}

int vnet_lobby_list_count(void) {
    return g_lc.list_count;
}

// The output is zeroed before the index is checked, so a bad index returns 0 with an empty row,
// not the caller's old contents.
int vnet_lobby_list_get(int index, VNetLobbyListRow* out) {
    if (!out) return 0;
    *out = VNetLobbyListRow{};
    if (index < 0 || index >= g_lc.list_count) return 0;
    *out = g_lc.list[index];
    return 1;
}

int vnet_lobby_online_count(void) {
    return g_lc.online_count;
}

int vnet_lobby_online_get(int index, VNetOnlinePlayer* out) {
    if (!out) return 0;
    *out = VNetOnlinePlayer{};
    if (index < 0 || index >= g_lc.online_count) return 0;
    *out = g_lc.online[index];
    return 1;
}

void lobby_on_list(const json& message) {
    read_players(message);
    if (read_rooms(message)) list_probe_on_list();
}

// ---- Service round trip ------------------------------------------------------------------

void lobby_on_pong(const json&) {
    // No ping is outstanding: a repeated or unexpected pong must not become a sample.
    if (g_srv_ping_sent_ms == 0) return;
    const uint64_t now = lobby_now_ms();
    const uint64_t waited = now > g_srv_ping_sent_ms ? now - g_srv_ping_sent_ms : 0;
    const int sample = waited > PING_SAMPLE_MAX_MS ? PING_SAMPLE_MAX_MS : static_cast<int>(waited);
    // The first sample is taken whole; later ones weigh a quarter, with + 2 to round to nearest.
    // From 100, a sample of 140 gives (140 + 300 + 2) / 4 = 110.
    g_srv_rtt_ms = g_srv_rtt_ms < 0 ? sample : (sample + 3 * g_srv_rtt_ms + 2) / 4;
    g_srv_ping_sent_ms = 0;
    // Compared with the last reported value, not the previous one, so slow drift is reported in
    // the end. After a report of 100, 105 stays quiet and 106 is sent.
    if (g_srv_rtt_reported < 0 || std::abs(g_srv_rtt_ms - g_srv_rtt_reported) > RTT_REPORT_STEP_MS) {
        char text[64];
        std::snprintf(text, sizeof text, "{\"op\":\"automatch_rtt\",\"rtt_ms\":%d}", g_srv_rtt_ms);
        queue_send(text);
        if (g_lc.ws_ready) flush_pending();
        g_srv_rtt_reported = g_srv_rtt_ms;
    }
}

int vnet_lobby_server_rtt_ms(void) {
    return vnet_lobby_connected() ? g_srv_rtt_ms : -1;
}

// ---- Latency -----------------------------------------------------------------------------

int vnet_lobby_list_latency_estimate_ms(int index) {
    if (index < 0 || index >= g_lc.list_count || !vnet_lobby_connected()) return -1;
    const int host = g_list_host_rtt[index];
    // Either part unknown makes the whole unknown. Otherwise the two legs through the service are
    // added: 30 ms for the host and 45 ms for this client give 75.
    if (host < 0 || g_srv_rtt_ms < 0) return -1;
    return host + g_srv_rtt_ms;
}

// A probe's result wins over the estimate, and stays in use while the same room is being probed
// again. *measured is 1 only for a probe's result; an estimate or -1 leaves it 0.
int vnet_lobby_list_latency_ms(int index, int* measured) {
    if (measured) *measured = 0;
    if (index < 0 || index >= g_lc.list_count) return -1;
    const VNetListProbe* p = probe_for(g_lc.list[index].lobby_id);
    if (p && p->rtt_ms >= 0) {
        if (measured) *measured = 1;
        return p->rtt_ms;
    }
    return vnet_lobby_list_latency_estimate_ms(index);
}

// ---- Probes ------------------------------------------------------------------------------

void list_probe_on_list(void) {
    // Taken and cleared ahead of the early returns, so one request allows one round of probing. A
    // list that arrives unasked only drops the probes of rooms that are gone.
    const int armed = g_list_probe_armed;
    g_list_probe_armed = 0;
    // Runs before slots are handed out, so the slots of vanished rooms are free for new ones.
    for (VNetListProbe& p : g_lp)
        if (p.active && !listed(p.lobby_id)) clear_probe(&p);
    if (!armed || g_list_probe_unsupported || !vnet_host_ice_available()) return;
    const uint64_t now = lobby_now_ms();
    for (int i = 0; i < g_lc.list_count; i++) {
        const VNetLobbyListRow& r = g_lc.list[i];
        if (!r.lobby_id[0] || r.has_password || sits_in(r.lobby_id)) continue;
        VNetListProbe* p = probe_for(r.lobby_id);
        if (!p) {
            for (VNetListProbe& free_slot : g_lp) {
                if (!free_slot.active) {
                    p = &free_slot;
                    break;
                }
            }
            if (!p) return;
            // Needed even for a slot never used: it sets rtt_ms to -1, where the zeroed global
            // would show as a measured 0 ms.
            clear_probe(p);
            p->active = 1;
            lobby_copy_text(p->lobby_id, sizeof p->lobby_id, r.lobby_id);
        }
        if (p->state == LIST_PROBE_WANTED || p->state == LIST_PROBE_RUNNING) continue;
        // With a probe started at 10,000 ms, lists before 13,000 keep its result and the first
        // requested one from then on wants a new probe.
        if (p->state == LIST_PROBE_DONE && now - p->started_ms < PROBE_AGAIN_MS) continue;
        p->state = LIST_PROBE_WANTED;
    }
}

void lobby_on_probe_signal(const json& message) {
    static VNetIceSignal s_signal;
    char from[40], lobby_id[40];
    read_str(message, "from_player_id", from);
    read_str(message, "lobby_id", lobby_id);
    const int token = lobby_json_int(message, "flag", 0);
    const int type = lobby_json_int(message, "type", 0);
    if (!from[0] || !lobby_id[0] || token < 1 || token > 255) return;
    if (!is_signal_sent(static_cast<uint32_t>(type))) return;
    s_signal = VNetIceSignal{};
    // What is local to the sender is remote here, so descriptions and candidates swap sides; the
    // end of gathering has one type for both.
    s_signal.type = type == VNET_ICE_SIGNAL_LOCAL_DESCRIPTION ? VNET_ICE_SIGNAL_REMOTE_DESCRIPTION
                    : type == VNET_ICE_SIGNAL_LOCAL_CANDIDATE ? VNET_ICE_SIGNAL_REMOTE_CANDIDATE
                                                              : VNET_ICE_SIGNAL_GATHERING_DONE;
    // The message's "flag" held the token, so it must not be passed on as the signal's flag.
    s_signal.flag = 0;
    s_signal.sender = VNET_ICE_SENDER_UNKNOWN;
    read_str(message, "text", s_signal.text);
    if (hosting_now() && std::strcmp(lobby_id, g_lc.join.lobby_id) == 0) {
        answer_signal(from, token, s_signal, static_cast<uint32_t>(type));
        return;
    }
    // Room and token must both match a running probe, so late signals of an earlier probe of the
    // same room are dropped.
    for (VNetListProbe& p : g_lp) {
        if (p.active && p.state == LIST_PROBE_RUNNING && p.token == token &&
            std::strcmp(p.lobby_id, lobby_id) == 0) {
            vnet_ice_rtt_push_signal(p.probe, &s_signal);
            return;
        }
    }
}

void list_probe_emit(const VNetIceSignal* signal, void* user) {
    const VNetListProbe* p = static_cast<const VNetListProbe*>(user);
    if (!signal || !p) return;
    // The recipient is left empty: a list row gives the prober a room id but no player id for its
    // host.
    send_probe_signal(p->lobby_id, "", signal, p->token);
}

void list_answer_emit(const VNetIceSignal* signal, void* user) {
    const VNetListAnswer* a = static_cast<const VNetListAnswer*>(user);
    if (!signal || !a) return;
    send_probe_signal(g_lc.join.lobby_id, a->player_id, signal, a->token);
}

// Running probes keep whatever they have measured so far, and wanted ones become done so that the
// next pump starts none. The flag holds until lobby_clear_list_probes resets it for the next
// connection.
void lobby_list_probe_refuse(void) {
    g_list_probe_unsupported = 1;
    for (VNetListProbe& p : g_lp) {
        if (!p.active) continue;
        if (p.state == LIST_PROBE_RUNNING) {
            finish_probe(&p);
        } else if (p.state == LIST_PROBE_WANTED) {
            p.state = LIST_PROBE_DONE;
        }
    }
}

void lobby_pump_list_probes(void) {
    const uint64_t now = lobby_now_ms();
    pump_probes(now);
    pump_answers(now);
}

// g_list_probe_gen is left as it is, so the first probes after a reconnect carry on from the last
// token instead of repeating the early ones.
void lobby_clear_list_probes(void) {
    for (VNetListProbe& p : g_lp)
        if (p.active || p.probe) clear_probe(&p);
    for (VNetListAnswer& a : g_la)
        if (a.active || a.probe) clear_answer(&a);
    g_list_probe_armed = 0;
    g_list_probe_unsupported = 0;
}
