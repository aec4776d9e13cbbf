// What a lobby server (or another player through it) writes into the JSON the lobby client
// reads: the dispatcher (rooms, lists, chat, probe signals, automatch, errors), the match caps
// reader, the mod package arrays, the object extraction
// and the member readers. Nothing is read past the text, every field comes out terminated and
// whole UTF-8 within its width, the caps keep their clamps, only complete package rows are kept
// and never more than sixteen, the signal ring keeps its bounds and round trips their range, an
// account id is kept only when the moderation list can hold it, a start is taken only in the
// room this client sits in, a room is entered only as the answer to this client's own join,
// create or accepted match offer, a match key is kept only whole, and a string read and escaped
// again reads back the same.
//
// Input: a byte whose low six bits size the string reader's output (bit 6: a join of room "L1"
// waits for its answer, bit 7: a create does), then the JSON text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "netplay/vantrel_moderation.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"

namespace {

// Whole UTF-8 characters only (the readers never cut one in half).
bool utf8_whole(const char* s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        int n = *p < 0x80 ? 1 : (*p >> 5) == 0x6 ? 2 : (*p >> 4) == 0xE ? 3 : (*p >> 3) == 0x1E ? 4 : 0;
        if (n == 0) return false;
        for (int k = 1; k < n; k++)
            if ((p[k] & 0xC0) != 0x80) return false;
        p += n;
    }
    return true;
}

void check_rows(const VNetModPkgRow* rows, int count) {
    FUZZ_CHECK(count >= 0 && count <= VNET_MOD_PLAN_ROWS);
    for (int i = 0; i < count; i++) {
        const VNetModPkgRow& r = rows[i];
        FUZZ_CHECK(fuzz_terminated(r.id) && fuzz_terminated(r.ver) && fuzz_terminated(r.n));
        FUZZ_CHECK(fuzz_terminated(r.f) && fuzz_terminated(r.nf));
        FUZZ_CHECK(r.id[0] && r.ver[0]);
        for (const char* t : {r.id, r.ver, r.n, r.f, r.nf}) FUZZ_CHECK(utf8_whole(t));
    }
}

void check_caps(const VNetMatchCaps& c) {
    FUZZ_CHECK(c.valid == 1);
    FUZZ_CHECK(c.input_delay >= 2 && c.input_delay <= 20);
    FUZZ_CHECK(c.input_prediction == 0 || (c.input_prediction >= 2 && c.input_prediction <= 16));
    FUZZ_CHECK(c.rollback == 0 || c.rollback == 1);
    FUZZ_CHECK(fuzz_terminated(c.mod_set) && fuzz_terminated(c.mod_cosmetic_allow));
    check_rows(c.mod_plan, c.mod_plan_count);
}

// What the room and launch messages leave: at most twelve whole rows, terminated texts, flags
// of 0 or 1, a launch only with the endpoints it needs.
void check_room() {
    FUZZ_CHECK(g_lc.member_count >= 0 && g_lc.member_count <= VNET_LOBBY_MEMBERS);
    for (int i = 0; i < g_lc.member_count; i++) {
        const VNetLobbyMember& m = g_lc.members[i];
        FUZZ_CHECK(fuzz_terminated(m.player_id) && fuzz_terminated(m.display_name));
        FUZZ_CHECK(fuzz_terminated(m.country) && fuzz_terminated(m.path));
        FUZZ_CHECK(m.spectator == 0 || m.spectator == 1);
        FUZZ_CHECK(m.ready == 0 || m.ready == 1);
        check_rows(g_lc.member_pkgs[i], g_lc.member_pkg_count[i]);
    }
    const VNetLobbyJoinInfo& j = g_lc.join;
    FUZZ_CHECK(fuzz_terminated(j.lobby_id) && fuzz_terminated(j.host_endpoint));
    FUZZ_CHECK(fuzz_terminated(j.guest_endpoint) && fuzz_terminated(j.bind_endpoint));
    FUZZ_CHECK(fuzz_terminated(j.peer_endpoint) && fuzz_terminated(j.last_error));
    for (const char* t : {j.lobby_id, j.host_endpoint, j.guest_endpoint, j.bind_endpoint, j.peer_endpoint})
        FUZZ_CHECK(utf8_whole(t));
    if (g_lc.launch_pending) FUZZ_CHECK(j.bind_endpoint[0] && (j.host_endpoint[0] || j.host_via_ice));
    // A start is only ever taken for the room this client sits in.
    if (g_lc.launch_pending) FUZZ_CHECK(g_lc.in_lobby && j.lobby_id[0]);
    const VNetTurnCredentials& t = g_lc.turn;
    FUZZ_CHECK(fuzz_terminated(t.stun_host) && fuzz_terminated(t.turn_host));
    FUZZ_CHECK(fuzz_terminated(t.username) && fuzz_terminated(t.password));
    if (t.valid) FUZZ_CHECK(t.turn_host[0] && t.username[0] && t.password[0]);
    check_rows(g_lc.need_mods, g_lc.need_mods_count);
    // The signal ring: indices in range, its count at most 32, every text terminated.
    FUZZ_CHECK(g_lc.sig_count >= 0 && g_lc.sig_count <= VNET_LOBBY_SIGNAL_RING);
    FUZZ_CHECK(g_lc.sig_head >= 0 && g_lc.sig_head < VNET_LOBBY_SIGNAL_RING);
    FUZZ_CHECK(g_lc.sig_tail >= 0 && g_lc.sig_tail < VNET_LOBBY_SIGNAL_RING);
    FUZZ_CHECK((g_lc.sig_head + g_lc.sig_count) % VNET_LOBBY_SIGNAL_RING == g_lc.sig_tail);
    for (const VNetLobbySignal& s : g_lc.sig_ring) FUZZ_CHECK(fuzz_terminated(s.text) && utf8_whole(s.text));
    for (int rtt : g_lc.member_rtt_ms) FUZZ_CHECK(rtt >= -1 && rtt <= 60000);
    // A match key is kept only whole: a guest seat and a key.
    if (g_lc.match_key_valid)
        FUZZ_CHECK(g_lc.match_key_seat >= 1 && g_lc.match_key_seat <= 7 && g_lc.match_key);
}

// What the list, chat, probe, automatch and error messages leave: counts within their arrays,
// terminated whole texts, named players only, rulesets with ids, a probe port that is a port,
// and a last_error without control characters.
void check_lists() {
    FUZZ_CHECK(g_lc.list_count >= 0 && g_lc.list_count <= VNET_LOBBY_LIST_ROWS);
    for (int i = 0; i < g_lc.list_count; i++) {
        const VNetLobbyListRow& r = g_lc.list[i];
        FUZZ_CHECK(fuzz_terminated(r.lobby_id) && fuzz_terminated(r.name) && fuzz_terminated(r.game_name));
        FUZZ_CHECK(fuzz_terminated(r.game_version) && fuzz_terminated(r.host_country));
        FUZZ_CHECK(r.game_version[0] != 0);
        for (const char* t : {r.lobby_id, r.name, r.game_name, r.game_version, r.host_country})
            FUZZ_CHECK(utf8_whole(t));
    }
    FUZZ_CHECK(g_lc.online_count >= 0 && g_lc.online_count <= VNET_LOBBY_ONLINE_ROWS);
    for (int i = 0; i < g_lc.online_count; i++) {
        const VNetOnlinePlayer& p = g_lc.online[i];
        FUZZ_CHECK(fuzz_terminated(p.display_name) && p.display_name[0]);
        for (const char* t :
             {p.display_name, p.country, p.lobby_id, p.lobby_name, p.tag, p.account, p.game_name})
            FUZZ_CHECK(utf8_whole(t));
        FUZZ_CHECK(!p.account[0] || vantrel_moderation_id_usable(p.account));
    }
    for (int n : {g_lc.chat_count, g_lc.server_chat_count}) FUZZ_CHECK(n >= 0 && n <= VNET_LOBBY_CHAT_LINES);
    for (const VNetChatLine* ring : {g_lc.chat, g_lc.server_chat})
        for (int i = 0; i < VNET_LOBBY_CHAT_LINES; i++)
            FUZZ_CHECK(fuzz_terminated(ring[i].text) && utf8_whole(ring[i].text) &&
                       fuzz_terminated(ring[i].mid) &&
                       (!ring[i].from_account[0] || vantrel_moderation_id_usable(ring[i].from_account)));
    FUZZ_CHECK(g_am.ruleset_count >= 0 && g_am.ruleset_count <= VNET_AUTOMATCH_RULESETS);
    for (int i = 0; i < g_am.ruleset_count; i++) {
        FUZZ_CHECK(fuzz_terminated(g_am.rulesets[i].id) && g_am.rulesets[i].id[0]);
        if (g_am.rulesets[i].caps.valid) check_caps(g_am.rulesets[i].caps);
    }
    FUZZ_CHECK(g_am.state >= VNET_AUTOMATCH_IDLE && g_am.state <= VNET_AUTOMATCH_FAILED);
    FUZZ_CHECK(fuzz_terminated(g_am.probe_host) && fuzz_terminated(g_am.error));
    FUZZ_CHECK(g_am.probe_port >= 0 && g_am.probe_port <= 65535);
    FUZZ_CHECK(g_am.probe_type >= 0 && g_am.probe_type <= 65535);
    for (const char* p = g_lc.join.last_error; *p; p++)
        FUZZ_CHECK(static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F);
    for (const VNetListAnswer& a : g_la) FUZZ_CHECK(!a.active || (a.token >= 1 && a.token <= 255));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const uint8_t first = in.u8();
    const size_t capacity = 1 + first % 64;
    const std::vector<uint8_t> rest = in.rest();
    const std::string text(rest.begin(), rest.end());
    FuzzGuard guard(32u << 20);

    // A launch vouches for its endpoints when it is accepted; a later room update may rewrite
    // them before the launch is taken. So only a launch in this very input is checked.
    g_lc.launch_pending = 0;
    // A known round trip: no automatch probe datagram (or name look-up) leaves a fuzzing run.
    g_am.rtt_ms = 0;
    std::strcpy(g_lc.join_asked, first & 0x40 ? "L1" : "");
    g_lc.create_asked = first & 0x80 ? 1 : 0;
    const bool offer_accepted = g_am.state == VNET_AUTOMATCH_ACCEPTED;
    const int was_host = g_lc.is_host;
    const bool was_in_room = g_lc.in_lobby != 0;
    char room_before[sizeof g_lc.join.lobby_id];
    std::memcpy(room_before, g_lc.join.lobby_id, sizeof room_before);
    handle_server_json(text.c_str());
    FUZZ_CHECK(fuzz_terminated(g_lc.player_id));
    // A room entered in this input was asked for: a host's by the create, a guest's by the join
    // of that room or an accepted offer.
    if (g_lc.in_lobby && (!was_in_room || std::strcmp(room_before, g_lc.join.lobby_id) != 0)) {
        if (g_lc.is_host) {
            FUZZ_CHECK(first & 0x80);
        } else {
            FUZZ_CHECK(offer_accepted || ((first & 0x40) && std::strcmp(g_lc.join.lobby_id, "L1") == 0));
        }
    }
    if (g_lc.is_host && !was_host) FUZZ_CHECK(first & 0x80);
    check_room();
    check_lists();
    // A probe signal to a hosted room opens a probe; none outlives its input.
    lobby_clear_list_probes();

    VNetMatchCaps caps;
    std::memset(&caps, 0x5A, sizeof caps);
    parse_match_caps_object(text.c_str(), &caps);
    check_caps(caps);
    g_lc.caps = VNetMatchCaps{};
    ingest_match_caps_from_json(text.c_str());
    if (g_lc.caps.valid) check_caps(g_lc.caps);

    VNetModPkgRow rows[VNET_MOD_PLAN_ROWS];
    check_rows(rows, parse_mod_pkg_array(text.c_str(), "pkgs", rows));

    char object[4159];
    if (json_extract_object(text.c_str(), "mod_offer", object, sizeof object)) {
        FUZZ_CHECK(std::memchr(object, 0, sizeof object) != nullptr);
        check_rows(rows, parse_mod_pkg_array(object, "pkgs", rows));
    }

    std::vector<char> out(capacity + 8, '\x5A');
    const char* got = vnet_lobby_json_get_str(text.c_str(), "name", out.data(), capacity);
    for (size_t i = capacity; i < out.size(); i++) FUZZ_CHECK(out[i] == '\x5A');
    FUZZ_CHECK(std::memchr(out.data(), 0, capacity) != nullptr);
    FUZZ_CHECK(utf8_whole(out.data()));
    if (got) {
        // Escaped and read back, the text is the same (control characters other than the three
        // escaped ones are dropped by the escaper, so only texts without them are compared).
        bool plain = true;
        for (const char* p = out.data(); *p; p++)
            if (static_cast<unsigned char>(*p) < 0x20 && *p != '\n' && *p != '\r' && *p != '\t')
                plain = false;
        char escaped[160];
        const size_t n = vnet_lobby_json_escape(out.data(), escaped, sizeof escaped);
        FUZZ_CHECK(n + 2 <= sizeof escaped && std::strlen(escaped) == n);
        char back[64];
        const std::string message = "{\"name\":\"" + std::string(escaped) + "\"}";
        FUZZ_CHECK(vnet_lobby_json_get_str(message.c_str(), "name", back, sizeof back) == back);
        if (plain) FUZZ_CHECK(std::strcmp(back, out.data()) == 0);
    }
    (void)vnet_lobby_json_get_int(text.c_str(), "slot", 0);
    (void)vnet_lobby_json_get_bool(text.c_str(), "ready", 0);
    return 0;
}
