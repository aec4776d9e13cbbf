// The client's requests to the lobby service: each composes one JSON text with its keys in a
// fixed order and no white space, and hands it to queue_send. Every text value is escaped into
// a buffer of a fixed size, so a long value is cut (at a character boundary) and never widens
// the message past its limit.
#include <cstdio>
#include <cstring>

#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet_auth.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"

namespace {

// These limits are checked against the length snprintf returns, which is the full length even when
// the buffer cut the text, so an oversized message is noticed and not sent in part.
constexpr size_t MAX_CREATE = 5119;
constexpr size_t MAX_JOIN = 5887;
constexpr size_t MAX_SET_READY = 4351;
constexpr size_t MAX_SET_MATCH_CAPS = 4351;
constexpr size_t MAX_DESYNC = 1023;
constexpr size_t MAX_BLOCKS_ARRAY = 10495;
// The search for a guest's port starts one above 7777, the port in create's default bind address.
constexpr int JOIN_PORT_FIRST = 7778;
constexpr int JOIN_PORT_SPAN = 32;

// The session token of the signed-in account; empty while signed out. Never written to a line.
const char* (*s_session_source)(void) = vnet_account_session;

// One message buffer for every request; the client is single-threaded.
char s_message[VNET_LOBBY_PENDING_BYTES];

// While the socket is not ready the message stays queued, and a later flush has to send it.
void send_now(const char* text) {
    queue_send(text);
    if (g_lc.ws_ready) flush_pending();
}

bool ascii_ieq(const char* a, const char* b) {
    for (; *a && *b; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    // The loop ends when either text does, so this is true only if both ended together:
    // "LocalHost" equals "localhost", but "local" does not.
    return *a == *b;
}

// A dotted IPv4 literal in 127.0.0.0/8.
bool ipv4_loopback(const char* host) {
    int parts = 0;
    long first = -1;
    const char* p = host;
    while (parts < 4) {
        if (*p < '0' || *p > '9') return false;
        long v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p++ - '0');
            if (++digits > 3 || v > 255) return false;
        }
        if (parts == 0) first = v;
        parts++;
        if (parts < 4) {
            if (*p != '.') return false;
            p++;
        }
    }
    return *p == 0 && first == 127;
}

bool host_is_loopback(const char* host) {
    return ascii_ieq(host, "localhost") || ipv4_loopback(host) || std::strcmp(host, "::1") == 0 ||
           std::strcmp(host, "[::1]") == 0;
}

}  // namespace

void vnet_lobby_set_session_source(const char* (*source)(void)) {
    // Null puts the account's own source back, so send_hello can call the pointer without a test.
    s_session_source = source ? source : vnet_account_session;
}

void send_hello(void) {
    char name[136], game[136], session[2048];
    vnet_lobby_json_escape(g_lc.display_name, name, sizeof name);
    vnet_lobby_json_escape(g_lc.game_name, game, sizeof game);
    session[0] = 0;
    const char* token = s_session_source();
    if (token && token[0]) {
        // The token is the account's key for this session: only over TLS, or to this machine.
        if (g_lc.secure || host_is_loopback(g_lc.server_host)) {
            vnet_lobby_json_escape(token, session, sizeof session);
        } else {
            platform_diag(
                "vnet_lobby",
                "vnet_lobby: sign-in needs a wss:// lobby address; saying hello without the account "
                "session");
        }
    }
    std::snprintf(s_message, sizeof s_message,
                  "{\"op\":\"hello\",\"display_name\":\"%s\",\"game_name\":\"%s\"%s%s%s}", name, game,
                  session[0] ? ",\"session\":\"" : "", session, session[0] ? "\"" : "");
    send_now(s_message);
}

void send_list_request(void) {
    char game[136], version[72];
    vnet_lobby_json_escape(g_lc.game_name, game, sizeof game);
    // Without the strict filter the version is left out, and so is an empty game name. With it
    // both keys are sent, even when the name is empty.
    if (!vnet_lobby_version_filter_strict()) {
        // Rooms of every build of this game: asked by name only.
        if (game[0]) {
            std::snprintf(s_message, sizeof s_message, "{\"op\":\"list\",\"game_name\":\"%s\"}", game);
        } else {
            std::snprintf(s_message, sizeof s_message, "{\"op\":\"list\"}");
        }
    } else {
        vnet_lobby_json_escape(vnet_lobby_game_version(), version, sizeof version);
        std::snprintf(s_message, sizeof s_message,
                      "{\"op\":\"list\",\"game_name\":\"%s\",\"game_version\":\"%s\"}", game, version);
    }
    send_now(s_message);
}

int vnet_lobby_create(const char* room_name, const char* game_name, const char* game_version,
                      const char* password, const char* host_bind, const VNetMatchCaps* caps, int seats) {
    if (!vnet_lobby_connected()) return -1;
    // Saved before vnet_lobby_set_game_identity, which is given a new identity below, so a caller
    // who names a game but no version keeps the earlier one. With none stored, the room is created
    // as "dev".
    char version_before[sizeof g_lc.game_version];
    lobby_copy_text(version_before, sizeof version_before, g_lc.game_version[0] ? g_lc.game_version : "dev");
    const bool version_given = game_version && *game_version;
    const char* message_game;
    if (game_name && *game_name) {
        vnet_lobby_set_game_identity(game_name, version_given ? game_version : version_before);
        message_game = game_name;
    } else {
        message_game = g_lc.game_name[0] ? g_lc.game_name : "Game";
    }
    const char* message_version = version_given ? game_version : version_before;
    // Raised to two first and capped second, so the configured maximum has the last word: with a
    // maximum of 4, 1 becomes 2 and 9 becomes 4.
    int max_slots = seats < 2 ? 2 : seats;
    if (max_slots > g_cfg.max_seats) max_slots = g_cfg.max_seats;
    lobby_copy_text(g_lc.local_bind, sizeof g_lc.local_bind,
                    host_bind && *host_bind ? host_bind : "0.0.0.0:7777");
    g_lc.join.last_error[0] = 0;

    char name[264], game[136], version[72], pass[264], bind[136], display[136];
    vnet_lobby_json_escape(room_name && *room_name ? room_name : "Lobby", name, sizeof name);
    vnet_lobby_json_escape(message_game, game, sizeof game);
    vnet_lobby_json_escape(message_version, version, sizeof version);
    vnet_lobby_json_escape(password ? password : "", pass, sizeof pass);
    vnet_lobby_json_escape(host_bind && *host_bind ? host_bind : "0.0.0.0:7777", bind, sizeof bind);
    vnet_lobby_json_escape(g_lc.display_name[0] ? g_lc.display_name : "Host", display, sizeof display);
    char caps_text[4096];
    lobby_request_caps_text(caps, "create", caps_text, sizeof caps_text);
    // caps_text follows the last value directly, so it has to be empty or begin with its own
    // comma.
    const int length = std::snprintf(
        s_message, sizeof s_message,
        "{\"op\":\"create\",\"name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\",\"password\":\"%s\","
        "\"max_slots\":%d,\"allow_spectators\":%s,\"host_bind\":\"%s\",\"display_name\":\"%s\"%s}",
        name, game, version, pass, max_slots, g_allow_spectators_pref ? "true" : "false", bind, display,
        caps_text);
    if (length < 0 || static_cast<size_t>(length) > MAX_CREATE) return -1;
    send_now(s_message);
    // The player's new room request ends a join still waiting: its answer seats no one.
    g_lc.create_asked = 1;
    g_lc.join_asked[0] = 0;
    return 0;
}

int vnet_lobby_join(const char* lobby_id, const char* password, const char* bind) {
    if (!vnet_lobby_connected() || !lobby_id) return -1;
    char guest_bind[sizeof g_lc.local_bind];
    if (bind && lobby_endpoint_port(bind) > 0) {
        lobby_copy_text(guest_bind, sizeof guest_bind, bind);
    } else {
        const int port = vnet_udp_find_free_port(JOIN_PORT_FIRST, JOIN_PORT_SPAN);
        std::snprintf(guest_bind, sizeof guest_bind, "0.0.0.0:%d", port > 0 ? port : JOIN_PORT_FIRST);
    }
    lobby_copy_text(g_lc.local_bind, sizeof g_lc.local_bind, guest_bind);
    g_lc.join.last_error[0] = 0;

    char offer[2048] = "";
    // A mod list that does not fit stops the join here, with a code in last_error for the caller,
    // whereas send_set_ready logs the problem and carries on.
    if (g_mod_offer_fn && !append_mod_offer(offer, sizeof offer)) {
        lobby_copy_text(g_lc.join.last_error, sizeof g_lc.join.last_error, "mod_offer_too_large");
        return -1;
    }
    char id[88], pass[264], bind_text[136], display[136], game[136], version[72];
    vnet_lobby_json_escape(lobby_id, id, sizeof id);
    vnet_lobby_json_escape(password ? password : "", pass, sizeof pass);
    vnet_lobby_json_escape(guest_bind, bind_text, sizeof bind_text);
    vnet_lobby_json_escape(g_lc.display_name[0] ? g_lc.display_name : "Guest", display, sizeof display);
    vnet_lobby_json_escape(g_lc.game_name, game, sizeof game);
    vnet_lobby_json_escape(vnet_lobby_game_version(), version, sizeof version);
    const int length =
        std::snprintf(s_message, sizeof s_message,
                      "{\"op\":\"join\",\"lobby_id\":\"%s\",\"password\":\"%s\",\"guest_bind\":\"%s\","
                      "\"display_name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\"%s}",
                      id, pass, bind_text, display, game, version, offer);
    if (length < 0 || static_cast<size_t>(length) > MAX_JOIN) {
        lobby_copy_text(g_lc.join.last_error, sizeof g_lc.join.last_error, "join_too_large");
        return -1;
    }
    send_now(s_message);
    // An id too long to keep whole names no room this client can sit in: nothing is awaited.
    const bool fits = std::strlen(lobby_id) < sizeof g_lc.join_asked;
    lobby_copy_text(g_lc.join_asked, sizeof g_lc.join_asked, fits ? lobby_id : "");
    // The player's new room request ends a create still waiting: its answer makes this client
    // host of no room.
    g_lc.create_asked = 0;
    return 0;
}

// Only queues the message; vnet_lobby_set_ready and the mod installation flush it themselves. A
// blocked launch turns any ready state into false.
void send_set_ready(int ready) {
    const char* flag = ready && !g_launch_blocked ? "true" : "false";
    char offer[2048] = "";
    if (g_mod_offer_fn && !append_mod_offer(offer, sizeof offer))
        platform_diag(
            "vnet_lobby",
            "vnet_lobby: could not announce the installed mod set (too large); the host will see this peer "
            "as having none");
    const int length =
        std::snprintf(s_message, sizeof s_message, "{\"op\":\"set_ready\",\"ready\":%s%s}", flag, offer);
    // The message is composed anew without the mod list when it is too long, so the ready state
    // itself still reaches the lobby.
    if (length < 0 || static_cast<size_t>(length) > MAX_SET_READY)
        std::snprintf(s_message, sizeof s_message, "{\"op\":\"set_ready\",\"ready\":%s}", flag);
    queue_send(s_message);
}

int vnet_lobby_set_ready(int ready) {
    if (!vnet_lobby_connected() || !g_lc.in_lobby) return -1;
    send_set_ready(ready);
    if (g_lc.ws_ready) flush_pending();
    return 0;
}

int vnet_lobby_set_match_caps(const VNetMatchCaps* caps) {
    if (!vnet_lobby_connected() || !g_lc.in_lobby || !g_lc.is_host || !caps || !caps->valid) return -1;
    // The host's stored copy is also the plan that a guest's mod request is looked up in, so new
    // caps change at once which packages can be asked for.
    g_lc.caps = *caps;
    char caps_text[4096] = "";
    if (!append_match_caps_json(caps_text, sizeof caps_text, &g_lc.caps))
        platform_diag("vnet_lobby",
                      "vnet_lobby: match caps would not serialise for `%s` -- sending it without them",
                      "set_match_caps");
    const int length = std::snprintf(s_message, sizeof s_message, "{\"op\":\"set_match_caps\"%s}", caps_text);
    if (length < 0 || static_cast<size_t>(length) > MAX_SET_MATCH_CAPS) return -1;
    send_now(s_message);
    return 0;
}

int vnet_lobby_report_desync(const VNetDesyncReport* report) {
    if (!report || !vnet_lobby_connected()) return -1;
    char lobby[88], version[68], partition[96], exempt[512];
    // Outside a room the id is sent as an empty string, so a report can still be made after
    // leaving.
    vnet_lobby_json_escape(g_lc.in_lobby ? g_lc.join.lobby_id : "", lobby, sizeof lobby);
    vnet_lobby_json_escape(vnet_lobby_game_version(), version, sizeof version);
    vnet_lobby_json_escape(report->partition ? report->partition : "?", partition, sizeof partition);
    vnet_lobby_json_escape(report->mod_exempt ? report->mod_exempt : "", exempt, sizeof exempt);
    // The two hashes are written as eight hex digits with leading zeros, so 0x1a2b becomes
    // "00001a2b" and both sides' values compare as plain text.
    const int length = std::snprintf(
        s_message, sizeof s_message,
        "{\"op\":\"desync_report\",\"v\":1,\"lobby_id\":\"%s\",\"game_version\":\"%s\",\"tick\":%u,"
        "\"partition\":"
        "\"%s\",\"mine\":\"%08x\",\"theirs\":\"%08x\",\"role\":\"%s\",\"disc_fp\":\"%s\",\"mod_exempt\":\"%"
        "s\"}",
        lobby, version, static_cast<unsigned>(report->tick), partition, static_cast<unsigned>(report->mine),
        static_cast<unsigned>(report->theirs), report->host ? "host" : "guest", g_disc_fp, exempt);
    if (length < 0 || static_cast<size_t>(length) > MAX_DESYNC) return -1;
    send_now(s_message);
    return 0;
}

int vnet_lobby_set_blocks(const char* accounts) {
    // Asks only for an open client and not for a finished connection, as the message can wait in
    // the queue until the socket is ready.
    if (!g_lc.open) return -1;
    char array[MAX_BLOCKS_ARRAY + 1] = "[";
    size_t at = 1;
    int written = 0;
    // The ids are separated by semicolons. Empty entries and those over 39 characters are skipped,
    // so "a;;b" gives ["a","b"]. Null or empty input sends [], an empty list, and not nothing.
    for (const char* p = accounts ? accounts : ""; *p;) {
        const char* end = std::strchr(p, ';');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n >= 1 && n <= 39) {
            char id[40], escaped[88];
            std::memcpy(id, p, n);
            id[n] = 0;
            const size_t e = vnet_lobby_json_escape(id, escaped, sizeof escaped);
            // The element, its quotes, a comma before it and the closing bracket.
            const size_t need = e + 2 + (written ? 1 : 0);
            // The extra 1 keeps room for the closing bracket. For a first id "abc", need is 3 + 2
            // = 5 and at moves from 1 to 6. An id that does not fit is left out whole, so the
            // array stays valid JSON, and a shorter one after it may still fit.
            if (at + need + 1 <= MAX_BLOCKS_ARRAY) {
                at += static_cast<size_t>(
                    std::snprintf(array + at, sizeof array - at, "%s\"%s\"", written ? "," : "", escaped));
                written++;
            }
        }
        if (!end) break;
        p = end + 1;
    }
    array[at++] = ']';
    array[at] = 0;
    std::snprintf(s_message, sizeof s_message, "{\"op\":\"set_blocks\",\"accounts\":%s}", array);
    send_now(s_message);
    return 0;
}
