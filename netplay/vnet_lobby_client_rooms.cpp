// Room membership as this client sees it: seats and their moves, the swap handshake, spectator
// places, readiness, the launch-blocked flag, the three counts that keep the host from starting
// (unready players, missing packages, missing resource files) and the start request itself.
#include <cstdio>
#include <cstring>

#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"

namespace {

// Used while the server has named no positive base: places 0 to 3 then sit at seats 64 to 67.
constexpr int DEFAULT_SPECTATOR_BASE = 64;
constexpr size_t MAX_START = 5119;

// The functions that send requests need a live connection as well as the room flag; the counting
// functions below look at g_lc.in_lobby alone.
bool in_room(void) {
    return vnet_lobby_connected() && g_lc.in_lobby;
}

void set_error(const char* code) {
    lobby_copy_text(g_lc.join.last_error, sizeof g_lc.join.last_error, code);
}

// A null or zero-sized buffer counts as not wanted, so callers can pass null for a text they do
// not need.
void clear_text(char* out, size_t capacity) {
    if (out && capacity) out[0] = 0;
}

// With the default spectator base, seats 12 to 63 fall in neither range, and vnet_lobby_seat_valid
// refuses them.
bool is_player_seat(int seat) {
    return seat >= 0 && seat <= 11;
}

bool is_spectator_seat(int seat) {
    const int base = vnet_lobby_spectator_slot_base();
    return seat >= base && seat <= base + 3;
}

// An empty own id matches nobody. Without that test, a row with an empty player_id would pass for
// this client before its id is known.
bool is_self(const VNetLobbyMember& m) {
    return g_lc.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) == 0;
}

// Clamped to 0..VNET_MOD_PLAN_ROWS, so a loop bounded by it stays within the plan rows even if the
// stored count is negative or too large.
int plan_count(void) {
    const int n = g_lc.caps.mod_plan_count;
    return n < 0 ? 0 : (n > VNET_MOD_PLAN_ROWS ? VNET_MOD_PLAN_ROWS : n);
}

int member_rows(void) {
    const int n = g_lc.member_count;
    return n < 0 ? 0 : (n > VNET_LOBBY_MEMBERS ? VNET_LOBBY_MEMBERS : n);
}

// The member's announced row of a package id, or null.
const VNetModPkgRow* announced(int member, const char* id) {
    // The member index is not checked here; both callers test its range first.
    const int count = g_lc.member_pkg_count[member];
    for (int k = 0; k < count && k < VNET_MOD_PLAN_ROWS; k++)
        if (std::strcmp(g_lc.member_pkgs[member][k].id, id) == 0) return &g_lc.member_pkgs[member][k];
    return nullptr;
}

// Planned packages member row i lacks; the first one into *first (may be null).
int missing_packages(int member, const VNetModPkgRow** first) {
    // Cleared before the early return, so a caller finds null and not a stale pointer when nothing
    // is missing.
    if (first) *first = nullptr;
    const int plan = plan_count();
    if (plan == 0 || member < 0 || member >= VNET_LOBBY_MEMBERS) return 0;
    int missing = 0;
    for (int p = 0; p < plan; p++) {
        const VNetModPkgRow& row = g_lc.caps.mod_plan[p];
        // A member that has announced nothing lacks the whole plan: with three planned packages
        // and a count of 0, the result is 3.
        if (g_lc.member_pkg_count[member] > 0 && announced(member, row.id)) continue;
        // The pointer leads into g_lc.caps, so it must be used before the caps are replaced or
        // cleared.
        if (first && !*first) *first = &row;
        missing++;
    }
    return missing;
}

// Whether `item` (n bytes) is a whole item of the comma-separated list.
bool list_has(const char* list, const char* item, size_t n) {
    for (const char* p = list; *p;) {
        const char* end = std::strchr(p, ',');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // Comparing the lengths first keeps a prefix from matching: in "maps,hud" the item "map"
        // fails, 3 against 4, although its three characters agree.
        if (len == n && std::strncmp(p, item, n) == 0) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

// Appends to out whatever fits, keeping it terminated.
void append(char* out, size_t capacity, const char* fmt, const char* a, const char* b, int n, const char* c) {
    if (!out || capacity == 0) return;
    const size_t at = std::strlen(out);
    // A full buffer takes nothing more: with capacity 8 and 7 characters held, 7 + 1 >= 8 returns
    // here. With some room left, the entry is cut to fit.
    if (at + 1 >= capacity) return;
    // The arguments have one fixed order because the format in use ends in %.*s. Its precision n
    // stops the read at the end of the item, which is followed by the rest of a comma list and not
    // by a terminator.
    std::snprintf(out + at, capacity - at, fmt, a, b, n, c);
}

}  // namespace

// Resource files member row i has not selected for the planned features; entries go to `text`
// as "id/feature" separated by ';'.
int member_files_missing_count(int member, char* text, size_t capacity) {
    clear_text(text, capacity);
    const int plan = plan_count();
    if (member < 0 || member >= VNET_LOBBY_MEMBERS || plan == 0) return 0;
    // Such a member is already counted by missing_packages for the whole plan, so no files are
    // counted on top.
    if (g_lc.member_pkg_count[member] <= 0) return 0;
    int count = 0;
    for (int p = 0; p < plan; p++) {
        const VNetModPkgRow& row = g_lc.caps.mod_plan[p];
        const VNetModPkgRow* theirs = announced(member, row.id);
        // An item counts only if it is in both the plan's list f and the member's list nf, so an
        // empty list on either side ends the matter. A package the member lacks is left to
        // missing_packages.
        if (!theirs || !theirs->nf[0] || !row.f[0]) continue;
        // With f "maps,hud" and nf "hud,sound", only "hud" is counted, and the entry is the
        // package id followed by "/hud".
        for (const char* f = row.f; *f;) {
            const char* end = std::strchr(f, ',');
            const size_t n = end ? static_cast<size_t>(end - f) : std::strlen(f);
            // n is 0 between doubled commas; such empty items are not counted.
            if (n > 0 && list_has(theirs->nf, f, n)) {
                // The separator depends on count before it is raised, so the first entry gets
                // none. Once the text is full the count still goes on, so the result can exceed
                // the entries that can be read in the text.
                append(text, capacity, "%s%s/%.*s", count ? ";" : "", row.id, static_cast<int>(n), f);
                count++;
            }
            if (!end) break;
            f = end + 1;
        }
    }
    return count;
}

int member_slot_for_player(const char* player_id) {
    if (!player_id) return -1;
    for (int i = 0; i < member_rows(); i++)
        if (std::strcmp(g_lc.members[i].player_id, player_id) == 0) return g_lc.members[i].slot;
    return -1;
}

// An unknown id also gives 0, so 0 does not prove that the player is seated, or even in the room.
int member_is_spectator(const char* player_id) {
    if (!player_id) return 0;
    for (int i = 0; i < member_rows(); i++)
        if (std::strcmp(g_lc.members[i].player_id, player_id) == 0) return g_lc.members[i].spectator;
    return 0;
}

// Tells only that the number lies in one of the two ranges, not whether somebody sits there.
int vnet_lobby_seat_valid(int seat) {
    return is_player_seat(seat) || is_spectator_seat(seat) ? 1 : 0;
}

// Resets this client's view of the room and queues no message; vnet_lobby_leave is what tells the
// server. Agents still held for an ICE launch are destroyed first, as no session of this room will
// take them.
void lobby_forget_room(void) {
    ice_launch_discard();
    g_lc.in_lobby = 0;
    g_lc.is_host = 0;
    g_lc.host_player_id[0] = 0;
    g_lc.member_count = 0;
    g_lc.local_ready = 0;
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    g_lc.match_key_valid = 0;
    g_lc.launch_taken = 0;
    g_lc.match_running = 0;
    // This also clears caps.valid and the mod plan, which brings the package and file counts to 0.
    // The input delay rests at a value other than 0, so it has to be set after the memset.
    std::memset(&g_lc.caps, 0, sizeof g_lc.caps);
    g_lc.caps.input_delay = 6;
}

int vnet_lobby_leave(void) {
    // Not tied to being in a room, so leaving also drops a join or create that was asked for but
    // has not led to one. If the socket is not ready, the message stays queued.
    queue_send("{\"op\":\"leave\"}");
    if (g_lc.ws_ready) flush_pending();
    g_lc.join_asked[0] = 0;
    g_lc.create_asked = 0;
    lobby_forget_room();
    return 0;
}

namespace {

// Both numbers go to every format; one with a single %d ignores the second, so those callers pass
// 0. The result 0 means the request was queued, not that the server carried it out.
int send_seat_request(const char* fmt, int a, int b) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, a, b);
    queue_send(text);
    if (g_lc.ws_ready) flush_pending();
    return 0;
}

}  // namespace

// The member table is left alone here: only the request goes out, and the seat still shows its
// member when this returns.
int vnet_lobby_kick(int seat) {
    if (!in_room() || !g_lc.is_host || !vnet_lobby_seat_valid(seat)) return -1;
    return send_seat_request("{\"op\":\"kick\",\"slot\":%d}", seat, 0);
}

int vnet_lobby_move(int from, int to) {
    if (!in_room() || !g_lc.is_host) return -1;
    if (!vnet_lobby_seat_valid(from) || !vnet_lobby_seat_valid(to)) return -1;
    // A seat never moves onto itself; a player may go to any valid seat, a spectator to a
    // player seat or another spectator place.
    if (is_player_seat(from) && is_player_seat(to) && from == to) return -1;
    if (is_spectator_seat(from) && is_spectator_seat(to) && from == to) return -1;
    return send_seat_request("{\"op\":\"move\",\"from_slot\":%d,\"to_slot\":%d}", from, to);
}

// Unlike vnet_lobby_move this is open to members who are not the host, and it names only the
// target seat.
int vnet_lobby_seat_move_self(int seat) {
    if (!in_room() || !vnet_lobby_seat_valid(seat)) return -1;
    return send_seat_request("{\"op\":\"seat_move\",\"to_slot\":%d}", seat, 0);
}

int vnet_lobby_seat_swap_request(int seat) {
    // The value 1 marks a request that is still out and bars a second one until swap_outgoing
    // changes.
    if (!in_room() || !vnet_lobby_seat_valid(seat) || g_lc.swap_outgoing == 1) return -1;
    g_lc.swap_outgoing = 1;
    return send_seat_request("{\"op\":\"seat_swap_request\",\"target_slot\":%d}", seat, 0);
}

// With no request waiting it returns 0 and leaves name and seat untouched. Reading does not use
// the request up; only the answer does.
int vnet_lobby_seat_swap_incoming(char* name, size_t capacity, int* seat) {
    if (!g_lc.swap_incoming) return 0;
    if (name && capacity) lobby_copy_text(name, capacity, g_lc.swap_asker_name);
    if (seat) *seat = g_lc.swap_from_slot;
    return 1;
}

int vnet_lobby_seat_swap_respond(int accept) {
    if (!g_lc.swap_incoming) return -1;
    // Cleared before the room test, so a question left over from a room that is gone can be
    // dismissed: the call then returns 0 without sending anything.
    g_lc.swap_incoming = 0;
    if (!in_room()) return 0;
    char asker[88];
    // The id is put into hand-written JSON, so quotes and backslashes in it have to be escaped
    // first.
    vnet_lobby_json_escape(g_lc.swap_asker_id, asker, sizeof asker);
    char text[160];
    std::snprintf(text, sizeof text, "{\"op\":\"seat_swap_answer\",\"accept\":%s,\"asker_player_id\":\"%s\"}",
                  accept ? "true" : "false", asker);
    queue_send(text);
    if (g_lc.ws_ready) flush_pending();
    return 0;
}

int vnet_lobby_seat_swap_outgoing(void) {
    return g_lc.swap_outgoing;
}

void vnet_lobby_seat_swap_clear(void) {
    // A request still out (1) survives this call, so clearing a shown result cannot open the way
    // for a second request.
    if (g_lc.swap_outgoing != 1) g_lc.swap_outgoing = 0;
}

int vnet_lobby_allow_spectators(void) {
    return g_lc.join.allow_spectators;
}

int vnet_lobby_max_spectators(void) {
    return g_lc.join.max_spectators;
}

int vnet_lobby_spectator_count(void) {
    return g_lc.join.spectator_count;
}

int vnet_lobby_local_is_spectator(void) {
    return g_lc.join.local_is_spectator;
}

int vnet_lobby_spectator_slot_base(void) {
    return g_lc.join.spectator_base > 0 ? g_lc.join.spectator_base : DEFAULT_SPECTATOR_BASE;
}

int vnet_lobby_spectator_slot(int place) {
    // With base 64, place 2 gives seat 66, and place 4 gives -1.
    return place >= 0 && place <= 3 ? vnet_lobby_spectator_slot_base() + place : -1;
}

// Maps the local spectator seat to the same place counted from the wire base. With spectator base
// 64, wire base 8 and local seat 66, the offset is 2 and the result 10. Players, and spectators
// without a wire base, get -1.
int vnet_lobby_local_wire_slot(void) {
    if (!g_lc.join.local_is_spectator || g_lc.join.spectator_wire_base <= 0) return -1;
    const int offset = g_lc.join.local_slot - vnet_lobby_spectator_slot_base();
    return offset >= 0 && offset <= 3 ? g_lc.join.spectator_wire_base + offset : -1;
}

int vnet_lobby_member_count(void) {
    return member_rows();
}

int vnet_lobby_member_get(int index, VNetLobbyMember* out) {
    if (!out) return 0;
    // Zeroed before the index test, so a caller that ignores the result 0 reads an empty member,
    // not old memory.
    std::memset(out, 0, sizeof *out);
    if (index < 0 || index >= member_rows()) return 0;
    *out = g_lc.members[index];
    return 1;
}

int vnet_lobby_member_is_host(const VNetLobbyMember* member) {
    // Both ids must be non-empty; otherwise a row without an id would count as host while no host
    // is known.
    return member && member->player_id[0] && g_lc.host_player_id[0] &&
                   std::strcmp(member->player_id, g_lc.host_player_id) == 0
               ? 1
               : 0;
}

// Gives the round trip kept for a seat, or -1 for this client's own seat and for seats that have
// no entry. The table has seats 0 to 7 first and the four spectator places after them.
int vnet_lobby_member_latency_ms(int seat) {
    if (seat < 0) return -1;
    const bool spectator = is_spectator_seat(seat);
    if (seat >= 8 && !spectator) return -1;
    const int own = g_lc.player_id[0] ? member_slot_for_player(g_lc.player_id) : -1;
    if (g_lc.player_id[0] && seat == own) return -1;
    // The host ICE hub's own measurement comes first once this client holds a hub.
    for (int i = 0; i < member_rows(); i++) {
        const VNetLobbyMember& m = g_lc.members[i];
        if (m.slot != seat || !vnet_lobby_member_is_host(&m)) continue;
        // The host's row is answered with this client's own entry, because on_host_echo stores the
        // measured trip to the host under the seat of the client that measured it.
        if (own < 0) return -1;
        const int own_index = own < 8 ? own : 8 + (own - vnet_lobby_spectator_slot_base());
        return own_index >= 0 && own_index < VNET_LOBBY_MEMBERS ? g_lc.member_rtt_ms[own_index] : -1;
    }
    // With spectator base 64, seat 65 reads entry 8 + 1 = 9.
    const int index = spectator ? 8 + (seat - vnet_lobby_spectator_slot_base()) : seat;
    return g_lc.member_rtt_ms[index];
}

int vnet_lobby_local_ready(void) {
    return g_lc.local_ready;
}

int vnet_lobby_all_ready(void) {
    // The flag alone is not enough: a lone player, or a client outside a room, gets 0.
    return g_lc.all_ready && g_lc.in_lobby && g_lc.join.player_count > 1 ? 1 : 0;
}

void vnet_lobby_set_launch_blocked(int blocked) {
    blocked = blocked ? 1 : 0;
    // Only a change is announced, so calling this repeatedly with the same state sends nothing.
    if (blocked == g_launch_blocked) return;
    g_launch_blocked = blocked;
    platform_diag(
        "vnet_lobby", "vnet_lobby: %s",
        blocked ? "no bootable game image; announcing not ready" : "game image ready; announcing ready");
    // Outside a room only the flag is stored, and vnet_lobby_request_start reads it later.
    // Spectators announce no readiness.
    if (in_room() && !g_lc.join.local_is_spectator) {
        send_set_ready(!blocked);
        if (g_lc.ws_ready) flush_pending();
    }
}

int vnet_lobby_match_blocked_by_unready(char* name, size_t capacity) {
    clear_text(name, capacity);
    if (!g_lc.in_lobby) return 0;
    int count = 0;
    for (int i = 0; i < member_rows(); i++) {
        const VNetLobbyMember& m = g_lc.members[i];
        // This client is left out because vnet_lobby_request_start checks its own state through
        // g_launch_blocked.
        if (is_self(m) || m.spectator || m.ready) continue;
        // The name belongs to the first unready player, while the count covers them all.
        if (count++ == 0 && name && capacity) lobby_copy_text(name, capacity, m.display_name);
    }
    return count;
}

int vnet_lobby_match_blocked_by_mods(char* name, size_t name_capacity, char* text, size_t text_capacity) {
    clear_text(name, name_capacity);
    clear_text(text, text_capacity);
    if (!g_lc.in_lobby || plan_count() == 0) return 0;
    int total = 0;
    for (int i = 0; i < member_rows(); i++) {
        // Spectators are not skipped here, unlike in the file and readiness counts, so a spectator
        // without a planned package also holds up the start.
        if (is_self(g_lc.members[i])) continue;
        const VNetModPkgRow* first = nullptr;
        const int missing = missing_packages(i, &first);
        // Name and text describe the same member, the first one lacking anything; total is still 0
        // only until then. The text has the form "id@ver".
        if (missing > 0 && total == 0) {
            if (name && name_capacity) lobby_copy_text(name, name_capacity, g_lc.members[i].display_name);
            if (text && text_capacity && first)
                std::snprintf(text, text_capacity, "%s@%s", first->id, first->ver);
        }
        // Adds packages, not members: two members lacking two packages each give 4.
        total += missing;
    }
    return total;
}

int vnet_lobby_match_blocked_by_files(char* name, size_t name_capacity, char* text, size_t text_capacity) {
    clear_text(name, name_capacity);
    clear_text(text, text_capacity);
    if (!g_lc.in_lobby || plan_count() == 0) return 0;
    int total = 0;
    for (int i = 0; i < member_rows(); i++) {
        const VNetLobbyMember& m = g_lc.members[i];
        if (is_self(m) || m.spectator) continue;
        char entries[1024];
        const int count = member_files_missing_count(i, entries, sizeof entries);
        if (count > 0 && total == 0) {
            if (name && name_capacity) lobby_copy_text(name, name_capacity, m.display_name);
            if (text && text_capacity) {
                // Only the first entry is reported: "a/x;b/y" is cut to "a/x".
                char* semicolon = std::strchr(entries, ';');
                if (semicolon) *semicolon = 0;
                lobby_copy_text(text, text_capacity, entries);
            }
        }
        total += count;
    }
    return total;
}

// Counts against this client's own announced rows, so it gives 0 while its id is unknown or its
// row is not in the table.
int vnet_lobby_local_missing_mods(void) {
    if (plan_count() == 0 || !g_lc.player_id[0]) return 0;
    for (int i = 0; i < member_rows(); i++)
        if (is_self(g_lc.members[i])) return missing_packages(i, nullptr);
    return 0;
}

// The member argument is a row index, not a seat. The result 1 says that the numbers were worked
// out, even if both are 0; a result of 0 leaves the outputs cleared.
int vnet_lobby_member_mod_readiness(int member, int* missing_mods, int* missing_files, char* text,
                                    size_t capacity) {
    if (missing_mods) *missing_mods = 0;
    if (missing_files) *missing_files = 0;
    clear_text(text, capacity);
    if (!g_lc.in_lobby || member < 0 || member >= member_rows() || plan_count() == 0) return 0;
    const int mods = missing_packages(member, nullptr);
    char entries[1024];
    const int files = member_files_missing_count(member, entries, sizeof entries);
    if (missing_mods) *missing_mods = mods;
    if (missing_files) *missing_files = files;
    if (text && capacity) lobby_copy_text(text, capacity, entries);
    return 1;
}

// Tests run in a fixed order and the first failure sets the error code: packages, files, this
// client's own game image, then unready players. A member short of a package is therefore reported
// as such even if it is also unready.
int vnet_lobby_request_start(const VNetMatchCaps* caps) {
    if (!in_room() || !g_lc.is_host) return -1;
    char name[64], what[200];
    if (vnet_lobby_match_blocked_by_mods(name, sizeof name, what, sizeof what) > 0) {
        set_error("peer_needs_mods");
        platform_diag(
            "vnet_lobby",
            "vnet_lobby: not starting -- %s does not have %s (and possibly more). They can download it "
            "from you in the lobby.",
            name[0] ? name : "a player", what[0] ? what : "a required mod");
        return -1;
    }
    if (vnet_lobby_match_blocked_by_files(name, sizeof name, what, sizeof what) > 0) {
        set_error("peer_needs_files");
        platform_diag(
            "vnet_lobby",
            "vnet_lobby: not starting -- %s has not selected the files %s needs (and possibly more).",
            name[0] ? name : "a player", what[0] ? what : "a required mod");
        return -1;
    }
    if (g_launch_blocked) {
        set_error("local_not_ready");
        platform_diag("vnet_lobby", "vnet_lobby: not starting -- this peer has no bootable game image.");
        return -1;
    }
    if (vnet_lobby_match_blocked_by_unready(name, sizeof name) > 0) {
        set_error("peer_not_ready");
        platform_diag(
            "vnet_lobby",
            "vnet_lobby: not starting -- %s is not ready (no game image selected, or still settling).",
            name[0] ? name : "a player");
        return -1;
    }
    char caps_text[4096];
    lobby_request_caps_text(caps, "start", caps_text, sizeof caps_text);
    char text[4200];
    const int length = std::snprintf(text, sizeof text, "{\"op\":\"start\"%s}", caps_text);
    if (length < 0 || static_cast<size_t>(length) > MAX_START) return -1;
    queue_send(text);
    if (g_lc.ws_ready) flush_pending();
    return 0;
}

int vnet_lobby_launch_pending(void) {
    return g_lc.launch_pending;
}

void vnet_lobby_clear_launch_pending(void) {
    // Drops the launch without marking it as taken, which is the difference from
    // vnet_lobby_take_launch.
    g_lc.launch_pending = 0;
}

void vnet_lobby_take_launch(void) {
    // With nothing pending, launch_taken keeps its value, so a second call changes nothing.
    if (!g_lc.launch_pending) return;
    g_lc.launch_pending = 0;
    g_lc.launch_taken = 1;
}

void vnet_lobby_set_match_running(int running) {
    // Running, the match holds the launch the game took; ended, the room waits for a new one.
    g_lc.launch_taken = 0;
    g_lc.match_running = running ? 1 : 0;
}

int vnet_lobby_need_mods_count(void) {
    return g_lc.need_mods_count;
}

const VNetModPkgRow* vnet_lobby_need_mods_get(int index) {
    // Tested against the row limit as well as the count, in case the count exceeds the rows that
    // are kept.
    if (index < 0 || index >= g_lc.need_mods_count || index >= VNET_MOD_PLAN_ROWS) return nullptr;
    return &g_lc.need_mods[index];
}

int vnet_lobby_need_mods_can_transfer(void) {
    return g_lc.need_mods_can_transfer;
}

const VNetMatchCaps* vnet_lobby_match_caps(void) {
    // Points at the live record and not at a copy: leaving the room zeroes it under the caller.
    return &g_lc.caps;
}
