// Server messages: the dispatcher, and the connection and room messages (welcome, TURN
// credentials, created, joined, lobby_update, launch, need_mods and the room's end), the seat
// swap messages and "error"; the list, probe, pong and automatch handlers live with their
// modules. Each message is parsed once; every field is a member of that object, never found by
// searching the text, so text another player chose (a name, a package id) cannot pose as a
// field or a row.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "netplay/vnet/vnet_host_relay.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_time.h"

using nlohmann::json;

namespace {

constexpr int DEFAULT_SPECTATOR_BASE = 64;
constexpr int DEFAULT_STUN_PORT = 3478;
constexpr int DEFAULT_TTL_SECS = 86400;
// A seat row longer than this (as compact text) keeps its seat but loses its mod set.
constexpr size_t MAX_ROW_TEXT = 4607;
constexpr int64_t TURN_RENEW_MARGIN_SECS = 60;
constexpr size_t MAX_OP = 31;

// Every launch accepted in this process, whatever connection it came on.
uint32_t s_launch_serial;

void copy(char* out, size_t capacity, const char* text) {
    lobby_copy_text(out, capacity, text);
}

template <size_t N>
void read_str(const json& message, const char* key, char (&out)[N]) {
    lobby_json_str(message, key, out, N);
}

void clear_turn(void) {
    // The whole record goes, the password with it.
    std::memset(&g_lc.turn, 0, sizeof g_lc.turn);
    g_lc.turn_requested = 0;
}

bool turn_expired(int64_t now) {
    const VNetTurnCredentials& t = g_lc.turn;
    if (!t.valid || t.received <= 0 || t.ttl_secs == 0) return false;
    return now < t.received || now - t.received >= static_cast<int64_t>(t.ttl_secs);
}

void send_turn_request(void) {
    queue_send("{\"op\":\"get_turn_credentials\"}");
    if (g_lc.ws_ready) flush_pending();
    g_lc.turn_requested = 1;
}

void reset_rtts(void) {
    for (int& rtt : g_lc.member_rtt_ms) rtt = -1;
}

void announce_ready(void) {
    send_set_ready(1);
    if (g_lc.ws_ready) flush_pending();
}

// "created" and "joined" alike: a fresh room. It answers every room request this client waits
// for, so a late answer to an earlier join or create seats it nowhere else.
void enter_room(int is_host) {
    g_lc.join_asked[0] = 0;
    g_lc.create_asked = 0;
    g_lc.chat_head = 0;
    g_lc.chat_count = 0;
    ice_launch_discard();
    reset_rtts();
    g_lc.in_lobby = 1;
    g_lc.is_host = is_host;
    g_lc.join.valid = 1;
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    g_lc.next_host_ping_ms = 0;
    g_lc.match_key_valid = 0;
    g_lc.launch_taken = 0;
    g_lc.match_running = 0;
}

void read_room(const json& message, int default_slot, int default_players) {
    VNetLobbyJoinInfo& j = g_lc.join;
    read_str(message, "lobby_id", j.lobby_id);
    j.session_id = lobby_json_int(message, "session_id", 1);
    j.local_slot = lobby_json_int(message, "local_slot", default_slot);
    read_str(message, "host_endpoint", j.host_endpoint);
    read_str(message, "guest_endpoint", j.guest_endpoint);
    read_str(message, "host_player_id", g_lc.host_player_id);
    j.player_count = lobby_json_int(message, "player_count", default_players);
    j.max_slots = lobby_json_int(message, "max_slots", 2);
    j.last_error[0] = 0;
    j.host_spectates = 0;
}

void on_welcome(const json& message) {
    read_str(message, "player_id", g_lc.player_id);
    send_hello();
    platform_diag("vnet_lobby", "vnet_lobby: hello as \"%s\" for game \"%s\"", g_lc.display_name,
                  g_lc.game_name[0] ? g_lc.game_name : "(none)");
    send_list_request();
    if (vnet_lobby_connected()) send_turn_request();
}

void on_turn_credentials(const json& message) {
    const int ok = lobby_json_bool(message, "ok", 0);
    clear_turn();
    if (!ok) {
        char error[64];
        read_str(message, "error", error);
        platform_diag("vnet_lobby",
                      "vnet_lobby: turn_credentials failed (%s) — ICE will be STUN-only unless the engine's "
                      "TURN override is set",
                      error[0] ? error : "unknown");
        return;
    }
    VNetTurnCredentials& t = g_lc.turn;
    read_str(message, "stun_host", t.stun_host);
    read_str(message, "turn_host", t.turn_host);
    read_str(message, "username", t.username);
    read_str(message, "password", t.password);
    t.stun_port = lobby_json_int(message, "stun_port", DEFAULT_STUN_PORT);
    t.turn_port = lobby_json_int(message, "turn_port", DEFAULT_STUN_PORT);
    t.ttl_secs = lobby_json_int(message, "ttl_secs", DEFAULT_TTL_SECS);
    if (!t.turn_host[0] || !t.username[0] || !t.password[0]) {
        platform_diag("vnet_lobby", "vnet_lobby: turn_credentials ok but incomplete fields");
        return;
    }
    t.valid = 1;
    t.received = platform_wall_seconds();
    // The password is never written.
    platform_diag("vnet_lobby", "vnet_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%ds",
                  t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username,
                  t.ttl_secs);
}

void finish_room_entry(const json& message) {
    lobby_ingest_match_caps(message);
    fill_peer_bind_from_join();
}

// Whether a message's "lobby_id", whole, is `id` (never for an empty `id`).
bool names_room(const json& message, const char* id) {
    const json* named = lobby_json_member(message, "lobby_id");
    return id[0] && named && named->is_string() && named->get_ref<const std::string&>() == id;
}

void drop_room_entry(const json& message, const char* op, const char* why) {
    char named[sizeof g_lc.join.lobby_id];
    lobby_json_display_str(message, "lobby_id", named, sizeof named);
    platform_diag("vnet_lobby", "vnet_lobby: %s for room \"%s\" dropped - %s", op, named, why);
}

void on_created(const json& message) {
    // Only the answer to this client's own create makes it a room's host; any other changes
    // nothing.
    if (!g_lc.create_asked) {
        drop_room_entry(message, "created", "this client asked to create no room");
        return;
    }
    enter_room(1);
    read_room(message, 0, 1);
    if (!g_lc.host_player_id[0]) copy(g_lc.host_player_id, sizeof g_lc.host_player_id, g_lc.player_id);
    finish_room_entry(message);
    if (parse_slots_array(message) == 0) {
        VNetLobbyMember& m = g_lc.members[0];
        m = VNetLobbyMember{};
        m.slot = 0;
        copy(m.player_id, sizeof m.player_id, g_lc.player_id);
        copy(m.display_name, sizeof m.display_name, g_lc.display_name);
        g_lc.member_pkg_count[0] = 0;
        g_lc.member_count = 1;
        g_lc.local_ready = 0;
    }
    announce_ready();
}

void on_joined(const json& message) {
    // Only the answer to this client's own join of that room, or the room of a match offer it
    // accepted, seats it; any other changes nothing.
    if (!names_room(message, g_lc.join_asked) && !lobby_automatch_awaits_room()) {
        drop_room_entry(message, "joined", "this client asked to join no such room");
        return;
    }
    lobby_automatch_room_joined();
    enter_room(0);
    read_room(message, 1, 2);
    finish_room_entry(message);
    parse_slots_array(message);
    announce_ready();
}

void on_lobby_update(const json& message) {
    VNetLobbyJoinInfo& j = g_lc.join;
    read_str(message, "host_endpoint", j.host_endpoint);
    read_str(message, "guest_endpoint", j.guest_endpoint);
    read_str(message, "host_player_id", g_lc.host_player_id);
    j.player_count = lobby_json_int(message, "player_count", j.player_count);
    j.max_slots = lobby_json_int(message, "max_slots", j.max_slots);
    j.session_id = lobby_json_int(message, "session_id", j.session_id);
    g_lc.all_ready = lobby_json_bool(message, "all_ready", 0);
    finish_room_entry(message);
    parse_slots_array(message);
    if (g_lc.player_id[0]) {
        for (int i = 0; i < g_lc.member_count; i++) {
            const VNetLobbyMember& m = g_lc.members[i];
            if (m.spectator || std::strcmp(m.player_id, g_lc.player_id) != 0) continue;
            if (!m.path[0] && g_host_relay) vnet_host_relay_path_cleared(g_host_relay);
            break;
        }
    }
    if (g_lc.in_lobby && !g_lc.local_ready && !j.local_is_spectator && !g_launch_blocked) announce_ready();
}

void refuse_launch(const char* code) {
    copy(g_lc.join.last_error, sizeof g_lc.join.last_error, code);
    g_lc.launch_pending = 0;
}

// Whether a message names the room this client sits in (created, joined or given by automatch):
// its "lobby_id", whole, is that room's id.
bool names_own_room(const json& message) {
    return g_lc.in_lobby && names_room(message, g_lc.join.lobby_id);
}

void on_launch(const json& message) {
    if (!names_own_room(message)) {
        // A start is taken only for the room this client joined: nothing of the room, the relay or
        // the hand-over is touched, and nothing waits for the launcher.
        char named[sizeof g_lc.join.lobby_id];
        lobby_json_display_str(message, "lobby_id", named, sizeof named);
        platform_diag("vnet_lobby", "vnet_lobby: launch for room \"%s\" dropped - %s", named,
                      g_lc.in_lobby ? "not the room this client sits in" : "this client is in no room");
        return;
    }
    if (g_lc.match_running || g_lc.launch_taken) {
        // The room's match runs, or starts, on what the taken launch said; another would rewrite
        // it under the game and wait for the launcher afterwards.
        platform_diag("vnet_lobby", "vnet_lobby: launch for room \"%s\" dropped - its match is %s",
                      g_lc.join.lobby_id, g_lc.match_running ? "under way" : "starting");
        return;
    }
    VNetLobbyJoinInfo& j = g_lc.join;
    VNetMatchCaps& caps = g_lc.caps;
    char relay[64], transport[16], via[12];
    read_str(message, "host_endpoint", j.host_endpoint);
    read_str(message, "guest_endpoint", j.guest_endpoint);
    read_str(message, "relay_endpoint", relay);
    read_str(message, "transport", transport);
    j.host_transport = std::strcmp(transport, "host") == 0;
    g_launch_named_ice =
        (std::strcmp(transport, "ice") == 0 || std::strcmp(transport, "ice_p2p") == 0) && !relay[0];
    if (g_host_relay) vnet_host_relay_release_port(g_host_relay);
    ice_launch_discard();
    ice_launch_clear_error();
    j.player_count = lobby_json_int(message, "player_count", j.player_count);
    j.max_slots = lobby_json_int(message, "max_slots", j.max_slots);
    j.session_id = lobby_json_int(message, "session_id", j.session_id);
    j.host_spectates = lobby_json_bool(message, "host_spectates", 0);
    lobby_ingest_match_caps(message);
    read_str(message, "relay_via", via);
    const bool via_ice = std::strcmp(via, "ice") == 0;
    caps.relay_via_ice = via_ice;
    if (via_ice) caps.valid = 1;
    j.host_via_ice = via_ice && j.host_transport;
    const bool relay_usable = lobby_endpoint_port(relay) > 0;
    if (relay_usable) {
        copy(j.host_endpoint, sizeof j.host_endpoint, relay);
        copy(j.guest_endpoint, sizeof j.guest_endpoint, relay);
        caps.valid = 1;
    }
    if (j.host_transport) {
        j.input_relay = 0;
        caps.force_input_relay = 0;
    } else {
        if (relay_usable) caps.force_input_relay = 1;
        j.input_relay = using_server_input_relay();
    }
    fill_peer_bind_from_join();
    parse_slots_array(message);
    if (j.host_via_ice) {
        if (ice_launch_prepare() != 0) {
            refuse_launch("ice_not_connected");
            platform_diag("vnet_lobby", "vnet_lobby: launch refused - %s", vnet_lobby_ice_launch_error());
            return;
        }
    } else if (!j.host_endpoint[0] || !j.bind_endpoint[0] ||
               (!g_lc.is_host && !j.peer_endpoint[0] && !using_server_input_relay())) {
        refuse_launch("missing_endpoints");
        return;
    }
    j.valid = 1;
    j.last_error[0] = 0;
    g_lc.launch_pending = 1;
    s_launch_serial++;
    // A key handed for an earlier launch is not this one's.
    g_lc.match_key_valid = 0;
}

void on_need_mods(const json& message) {
    std::memset(g_lc.need_mods, 0, sizeof g_lc.need_mods);
    g_lc.need_mods_count = lobby_read_mod_pkg_array(message, "mods", g_lc.need_mods);
    g_lc.need_mods_can_transfer = lobby_json_bool(message, "can_transfer", 0);
    read_str(message, "lobby_id", g_lc.need_mods_lobby_id);
    read_str(message, "host_player_id", g_lc.need_mods_host_id);
    copy(g_lc.join.last_error, sizeof g_lc.join.last_error, "need_mods");
    g_lc.join_asked[0] = 0;
    g_lc.join.valid = 0;
    g_lc.in_lobby = 0;
    platform_diag("vnet_lobby",
                  "vnet_lobby: refused - this lobby needs %d mod(s) this build does not have (server "
                  "can_transfer=%d)",
                  g_lc.need_mods_count, g_lc.need_mods_can_transfer);
    for (int i = 0; i < g_lc.need_mods_count; i++) {
        const VNetModPkgRow& r = g_lc.need_mods[i];
        platform_diag("vnet_lobby", "vnet_lobby:   missing %s@%s%s%s", r.id, r.ver, r.n[0] ? " - " : "", r.n);
    }
    if (g_lc.need_mods_count == 0)
        platform_diag("vnet_lobby",
                      "vnet_lobby:   the server named none, which means it read a plan it could not parse -- "
                      "check the host's build");
}

void on_room_gone(const json&) {
    g_lc.chat_head = 0;
    g_lc.chat_count = 0;
    lobby_automatch_room_ended();
    g_lc.swap_incoming = 0;
    g_lc.swap_outgoing = 0;
    g_lc.join = VNetLobbyJoinInfo{};
    lobby_forget_room();
    reset_rtts();
    g_lc.next_host_ping_ms = 0;
}

void on_seat_swap_ask(const json& message) {
    g_lc.swap_incoming = 1;
    read_str(message, "asker_player_id", g_lc.swap_asker_id);
    lobby_json_display_str(message, "asker_name", g_lc.swap_asker_name, sizeof g_lc.swap_asker_name);
    g_lc.swap_from_slot = lobby_json_int(message, "from_slot", -1);
}

void on_seat_swap_result(const json& message) {
    g_lc.swap_outgoing = lobby_json_bool(message, "accept", 0) ? 2 : -1;
}

// Which of this client's room requests a refusal answers.
struct Refused {
    bool join, create;
};

// The service's refusal codes that answer a room request and nothing else.
struct RoomRefusal {
    const char* code;
    Refused refused;
};

const RoomRefusal k_room_refusals[] = {
    {"no_such_lobby", {true, false}},       {"room_full", {true, false}},
    {"version_mismatch", {true, false}},    {"game_mismatch", {true, false}},
    {"lobby_name_rejected", {false, true}}, {"password_invalid", {true, true}},
};

// An "error" may say what it answers: a room id it names is the room of the join it refuses, and
// a "detail" names the refused op; otherwise only a code of a room refusal answers a join or a
// create. A refusal of anything else sent just before (a chat line too soon, a list, a report)
// leaves the join or create waiting for its own answer.
Refused refused_requests(const json& message, const char* code, const char* detail) {
    if (const json* room = lobby_json_member(message, "lobby_id"); room && room->is_string())
        return {names_room(message, g_lc.join_asked), false};
    if (detail[0]) return {std::strcmp(detail, "join") == 0, std::strcmp(detail, "create") == 0};
    for (const RoomRefusal& r : k_room_refusals)
        if (std::strcmp(code, r.code) == 0) return r.refused;
    return {false, false};
}

void on_error(const json& message) {
    char detail[32];
    read_str(message, "detail", detail);
    if (std::strcmp(detail, "probe_signal") == 0) {
        lobby_list_probe_refuse();
        return;
    }
    char code[sizeof g_lc.join.last_error];
    lobby_error_text(message, "code", code, sizeof code);
    // A refusal without a code says what it refuses in its "message" alone: the launcher's error
    // line shows those words in the code's place. They are never read as a code here: what they
    // end (a join, a create, a queue) only a code or the refused request's name decides.
    if (code[0])
        copy(g_lc.join.last_error, sizeof g_lc.join.last_error, code);
    else
        lobby_error_text(message, "message", g_lc.join.last_error, sizeof g_lc.join.last_error);
    const int failed = lobby_automatch_on_error(code, lobby_json_int(message, "retry_secs", 0));
    if (!failed && !g_lc.in_lobby) {
        g_lc.join.valid = 0;
        const Refused refused = refused_requests(message, code, detail);
        if (refused.join) g_lc.join_asked[0] = 0;
        if (refused.create) g_lc.create_asked = 0;
    }
}

// The server's messages in the order they are matched. A null handler is a message this
// client takes but does nothing with yet.
struct OpHandler {
    const char* op;
    void (*handle)(const json& message);
};

const OpHandler k_handlers[] = {
    {"welcome", on_welcome},
    {"turn_credentials", on_turn_credentials},
    {"lobby_list", lobby_on_list},
    {"created", on_created},
    {"joined", on_joined},
    {"lobby_update", on_lobby_update},
    {"launch", on_launch},
    {"seat_swap_ask", on_seat_swap_ask},
    {"seat_swap_result", on_seat_swap_result},
    {"server_chat", lobby_on_server_chat},
    {"chat", lobby_on_chat},
    {"probe_signal", lobby_on_probe_signal},
    {"signal", lobby_on_signal},
    {"need_mods", on_need_mods},
    {"automatch_rulesets_ok", lobby_on_automatch_rulesets_ok},
    {"automatch_queued", lobby_on_automatch_queued},
    {"automatch_status", lobby_on_automatch_status},
    {"automatch_found", lobby_on_automatch_found},
    {"automatch_accept_ok", lobby_on_automatch_accept_ok},
    {"automatch_requeue", lobby_on_automatch_requeue},
    {"automatch_cancelled", lobby_on_automatch_cancelled},
    {"automatch_rtt_ok", nullptr},  // nothing changes
    {"pong", lobby_on_pong},
    {"error", on_error},
    {"lobby_closed", on_room_gone},
    {"left", on_room_gone},
    {"kicked", on_room_gone},
};

}  // namespace

int parse_seat_array(const json& message, const char* key, int spectator, int first) {
    int row = first < 0 ? 0 : first;
    const json* array = lobby_json_member(message, key);
    if (!array || !array->is_array()) return row;
    for (const json& element : *array) {
        if (row >= VNET_LOBBY_MEMBERS) break;
        if (!element.is_object()) continue;
        const int i = row++;
        VNetLobbyMember& m = g_lc.members[i];
        m = VNetLobbyMember{};
        m.slot = lobby_json_int(element, "slot", i);
        read_str(element, "player_id", m.player_id);
        read_str(element, "path", m.path);
        m.path_fresh = lobby_json_bool(element, "path_fresh", 0);
        g_lc.member_pkg_count[i] = 0;
        if (lobby_json_text_longer(element, MAX_ROW_TEXT)) {
            platform_diag("vnet_lobby",
                          "vnet_lobby: slot %d row did not fit; treating its mod set as unknown", i);
        } else if (const json* offer = lobby_json_member(element, "mod_offer"); offer && offer->is_object()) {
            g_lc.member_pkg_count[i] = lobby_read_mod_pkg_array(*offer, "pkgs", g_lc.member_pkgs[i]);
        }
        lobby_json_display_str(element, "display_name", m.display_name, sizeof m.display_name);
        m.ready = lobby_json_bool(element, "ready", 0);
        m.spectator = spectator ? 1 : 0;
        read_str(element, "country", m.country);
        if (g_lc.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) == 0) {
            g_lc.local_ready = m.ready;
            g_lc.join.local_slot = m.slot;
            g_lc.join.local_is_spectator = m.spectator;
        }
    }
    return row;
}

int parse_slots_array(const json& message) {
    VNetLobbyJoinInfo& j = g_lc.join;
    g_lc.member_count = 0;
    g_lc.local_ready = 0;
    j.local_is_spectator = 0;
    j.allow_spectators = lobby_json_bool(message, "allow_spectators", j.allow_spectators);
    j.max_spectators = lobby_json_int(message, "max_spectators", j.max_spectators);
    j.spectator_count = lobby_json_int(message, "spectator_count", j.spectator_count);
    j.spectator_wire_base = lobby_json_int(message, "spectator_relay_base", j.spectator_wire_base);
    j.spectator_base = lobby_json_int(message, "spectator_slot_base",
                                      j.spectator_base > 0 ? j.spectator_base : DEFAULT_SPECTATOR_BASE);
    const int players = parse_seat_array(message, "slots", 0, 0);
    g_lc.member_count = parse_seat_array(message, "spectators", 1, players);
    return g_lc.member_count;
}

uint32_t vnet_lobby_launch_serial(void) {
    return s_launch_serial;
}

void lobby_turn_expire(void) {
    if (turn_expired(platform_wall_seconds())) clear_turn();
}

int vnet_lobby_request_turn_credentials(void) {
    if (!vnet_lobby_connected()) return -1;
    const VNetTurnCredentials& t = g_lc.turn;
    const int64_t now = platform_wall_seconds();
    if (t.valid && t.received > 0 && t.ttl_secs != 0 && now >= t.received &&
        now - t.received + TURN_RENEW_MARGIN_SECS < static_cast<int64_t>(t.ttl_secs))
        return 0;
    send_turn_request();
    return 0;
}

const VNetTurnCredentials* vnet_lobby_turn_credentials(void) {
    lobby_turn_expire();
    return &g_lc.turn;
}

void handle_server_json(const char* text) {
    if (!text) return;
    json message;
    if (!lobby_json_parse(text, &message)) {
        static PlatformDiagSite s_site{PLATFORM_DIAG_PER_SECOND, 1};
        platform_diag_limited(
            &s_site, "vnet_lobby",
            "vnet_lobby: ignoring a server message that is not JSON (or not UTF-8, or nested "
            "over 32 deep)");
        return;
    }
    if (!message.is_object()) return;
    char op[MAX_OP + 1];
    read_str(message, "op", op);
    if (!op[0]) return;
    for (const OpHandler& h : k_handlers) {
        if (std::strcmp(op, h.op) != 0) continue;
        if (h.handle) h.handle(message);
        return;
    }
}
