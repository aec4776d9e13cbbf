// The netplay host's online rooms: the slots that pass through to the lobby client and the
// account module, the conversion of the lobby client's records into the launcher's rows, room
// creation and joining, the settings only a room's host may change (republished as match caps),
// the start, the relay status text and the automatch admission checks.
#include <cstdio>
#include <cstring>
#include <string>

#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet/vnet_host_relay.h"
#include "netplay/vnet/vnet_ice_state.h"
#include "netplay/vnet_auth.h"
#include "netplay/vnet_chat_report.h"

namespace {

// Any mode other than NETPLAY_HOST_ONLINE counts as LAN, so a mode added later would be treated as
// LAN by every slot that asks here.
bool lan() {
    return netplay_host_mode() != NETPLAY_HOST_ONLINE;
}

// Online mode alone is not enough: the player may be browsing the list with no room entered. Both
// conditions must hold before the room's caps or host role mean anything.
bool online_room() {
    return !lan() && vnet_lobby_in_lobby();
}

// Gates the setters that publish to the room. It is false outside a room as well as for a guest,
// so callers that must tell the two apart test online_room() and the host role separately.
bool online_host() {
    return online_room() && vnet_lobby_is_host();
}

// Any nonzero value becomes exactly 1, so a flag of 4 or -1 is stored and published as 1.
int bit01(int v) {
    return v ? 1 : 0;
}

// The caps of the online room the getters read, or null outside a room or without valid caps.
const VNetMatchCaps* room_caps_online() {
    // The pointer belongs to the lobby client and is not a copy. The callers here read one field
    // at once and do not keep it.
    if (!online_room()) return nullptr;
    const VNetMatchCaps* caps = vnet_lobby_match_caps();
    return caps && caps->valid ? caps : nullptr;
}

// Builds the host's caps, lets `pin` overwrite the field just set, and hands them to the lobby
// client.
template <typename Pin>
int republish(Pin pin) {
    // The lobby client takes a whole caps record, so changing one setting means rebuilding all the
    // others first. `pin` has to run after default_caps, or its value would be overwritten. The
    // lobby client's result becomes the setter's result.
    VNetMatchCaps caps;
    default_caps(&caps, nullptr);
    pin(&caps);
    return vnet_lobby_set_match_caps(&caps);
}

void copy_chat(const VNetChatLine& in, VantrelLauncherCNetplayChatLine* out) {
    // Zeroing the whole record first means that no bytes from an earlier line remain in the
    // launcher's reused buffer.
    std::memset(out, 0, sizeof *out);
    netplay_host_copy(out->sender, sizeof out->sender, in.from);
    netplay_host_copy(out->message_id, sizeof out->message_id, in.mid);
    netplay_host_copy(out->sender_account, sizeof out->sender_account, in.from_account);
    netplay_host_copy(out->text, sizeof out->text, in.text);
    out->own_line = bit01(in.is_self);
    out->system_line = bit01(in.system);
    out->sequence = in.seq;
}

// ---- connection and lists ---------------------------------------------------------------------

int cb_connect(void*) {
    vnet_lobby_set_game_identity(netplay_host_game_name(), netplay_host_game_version());
    // An empty configured url falls back to the lobby client's default. The result is held in a
    // variable so that the second identity call does not come between the connect's outcome and
    // the caller.
    const int result =
        vnet_lobby_connect(g_netplay_host.url[0] ? g_netplay_host.url : vnet_lobby_default_url());
    vnet_lobby_set_game_identity(netplay_host_game_name(), netplay_host_game_version());
    return result;
}

int cb_connected(void*) {
    return vnet_lobby_connected();
}

int cb_connecting(void*) {
    // Covers only the span in which the link is up but the lobby client is not ready yet. A 0
    // therefore means either no link or a finished connect, and cb_connected tells those apart.
    return vnet_lobby_connected() && !vnet_lobby_ready() ? 1 : 0;
}

int cb_request_list(void*) {
    return vnet_lobby_request_list();
}

// Returns 1 only when the row was filled. On a bad index the caller's record is left as it was,
// because it is zeroed only after the lobby client has delivered a row.
int cb_list_get(void*, int index, VantrelLauncherCNetplayRoomRow* out) {
    if (!out) return 0;
    VNetLobbyListRow row{};
    if (!vnet_lobby_list_get(index, &row)) return 0;
    std::memset(out, 0, sizeof *out);
    netplay_host_copy(out->room_id, sizeof out->room_id, row.lobby_id);
    netplay_host_copy(out->name, sizeof out->name, row.name);
    netplay_host_copy(out->game_name, sizeof out->game_name, row.game_name);
    netplay_host_copy(out->game_version, sizeof out->game_version, row.game_version);
    out->players = row.player_count;
    out->max_players = row.max_slots;
    out->has_password = bit01(row.has_password);
    netplay_host_copy(out->host_country, sizeof out->host_country, row.host_country);
    out->allow_spectators = bit01(row.allow_spectators);
    out->spectator_limit = row.max_spectators;
    out->spectator_count = row.spectator_count;
    // The latency counts as measured only when the lobby client says so and the number is not
    // negative. A measured 0 ms is valid, while a measured flag alongside -1 yields
    // latency_measured 0.
    int measured = 0;
    out->latency_ms = vnet_lobby_list_latency_ms(index, &measured);
    out->latency_measured = measured && out->latency_ms >= 0 ? 1 : 0;
    return 1;
}

int cb_list_count(void*) {
    return vnet_lobby_list_count();
}

}  // namespace

// Searches through cb_list_get and not the raw lobby rows, so the id is compared in the form the
// launcher was given, including any cut to the row's room_id size. A null or empty id is never
// listed.
int netplay_host_online_lists_room(const char* room_id) {
    if (!room_id || !room_id[0]) return 0;
    const int count = vnet_lobby_list_count();
    for (int i = 0; i < count; i++) {
        // A fresh row for each pass keeps a failed read from being compared against the previous
        // room's id.
        VantrelLauncherCNetplayRoomRow row{};
        if (cb_list_get(nullptr, i, &row) && std::strcmp(row.room_id, room_id) == 0) return 1;
    }
    return 0;
}

namespace {

// ---- rooms ------------------------------------------------------------------------------------

// Leaves every LAN role without telling a peer: the player is opening an online room instead.
void leave_lan_for_online() {
    vnet_lan_direct_host_close(&g_netplay_host.direct_host);
    vnet_lan_direct_guest_close(&g_netplay_host.direct_guest);
    g_netplay_host.swap_incoming = g_netplay_host.swap_outgoing = 0;
    std::memset(g_netplay_host.chat, 0, sizeof g_netplay_host.chat);
    // The ring's position and count are reset along with its storage, otherwise the count would
    // still claim lines that are now blank.
    g_netplay_host.chat_head = g_netplay_host.chat_count = 0;
    char path[1024];
    // This reads hosting_lan, so it must run before the role flags are cleared below; afterwards
    // the room file would no longer be recognised as this player's to leave.
    if (g_netplay_host.hosting_lan && netplay_host_room_file_path(path, sizeof path))
        vnet_lan_lobby_leave(path, 1);
    // Reset directly and not through drop_lan_launch, so no session number is recorded as spent
    // here.
    g_netplay_host.lan_launch = VantrelLauncherCNetplayLaunch{};
    g_netplay_host.hosting_lan = g_netplay_host.joined_lan = g_netplay_host.joined_direct = 0;
    g_netplay_host.rejoin = g_netplay_host.reopen = 0;
}

// Every refusal returns -1 before leave_lan_for_online runs, so a refused create leaves the LAN
// state untouched. `bind` is both input and output: an empty string is replaced with the default
// endpoint, so the buffer must hold VANTREL_NETPLAY_ENDPOINT_BYTES.
int cb_create(void*, const char* room_name, char* bind, const char* password, const void* caps_arg,
              int lan_flag, int seats) {
    // Rooms on the LAN are served by the LAN side of the host.
    if (lan_flag) return -1;
    VNetMatchCaps caps;
    default_caps(&caps, caps_arg);
    // A seat count below 2 means unspecified and gives 2: 0 and 1 both open a two-seat room.
    // Larger requests go through the shared seat limit.
    int count = 2;
    if (seats >= 2) count = netplay_host_limit_seats(seats);
    if (!bind) return -1;
    if (!bind[0]) netplay_host_copy(bind, VANTREL_NETPLAY_ENDPOINT_BYTES, "0.0.0.0:7777");

    leave_lan_for_online();
    // The title is chosen in order: the caller's, then the configured default, then the fixed
    // text. Empty strings are skipped just like null ones.
    const char* name =
        room_name && room_name[0] ? room_name
        : g_netplay_host.config.default_room_title && g_netplay_host.config.default_room_title[0]
            ? g_netplay_host.config.default_room_title
            : "Netplay Lobby";
    // Remembered because cb_lobby_max_slots falls back to it while the join info carries no usable
    // seat count.
    g_netplay_host.max_seats = count;
    return vnet_lobby_create(name, netplay_host_game_name(), netplay_host_game_version(),
                             password ? password : "", bind, &caps, count);
}

int cb_join(void*, const char* room_id, const char* password, const char* bind) {
    // Dropped before the refusal below, so even a join that returns -1 has discarded the LAN
    // launch record.
    g_netplay_host.lan_launch = VantrelLauncherCNetplayLaunch{};
    // Rooms on the LAN are served by the LAN side of the host; an id of that form is the online
    // service's only when the service lists it.
    if (room_id && std::strncmp(room_id, "lan:", 4) == 0 && !netplay_host_online_lists_room(room_id))
        return -1;
    // The role flags are cleared only once the join is known to be for the online service, so a
    // refused LAN id keeps the current role for the LAN side to work with.
    g_netplay_host.hosting_lan = g_netplay_host.joined_lan = g_netplay_host.joined_direct = 0;
    return vnet_lobby_join(room_id, password ? password : "", bind);
}

int cb_in_lobby(void*) {
    // A LAN mode counts as being in a room by itself, so the lobby client is not asked.
    return lan() ? 1 : vnet_lobby_in_lobby();
}

int cb_is_host(void*) {
    return lan() ? g_netplay_host.hosting_lan : vnet_lobby_is_host();
}

int cb_member_count(void*) {
    // A LAN room is fixed at two places and this reports 2 even before a guest has arrived;
    // cb_all_ready is the one that looks for the guest.
    return lan() ? 2 : vnet_lobby_member_count();
}

int cb_member_get(void*, int index, VantrelLauncherCNetplayMember* out) {
    // LAN members are not served here, although cb_member_count reports 2 on LAN. A loop over the
    // count has to accept a 0 for a row.
    if (!out || lan()) return 0;
    VNetLobbyMember m{};
    if (!vnet_lobby_member_get(index, &m)) return 0;
    std::memset(out, 0, sizeof *out);
    out->seat = m.slot;
    netplay_host_copy(out->name, sizeof out->name, m.display_name);
    out->ready = bit01(m.ready);
    out->spectator = bit01(m.spectator);
    netplay_host_copy(out->country, sizeof out->country, m.country);
    out->is_host = bit01(vnet_lobby_member_is_host(&m));
    // The local player is recognised by id and not by name, so two members with the same display
    // name stay distinct. While the own id is unknown or empty no row is marked local; without
    // that test an empty id would match a member whose id is also empty.
    const char* me = vnet_lobby_player_id();
    out->is_local = me && me[0] && std::strcmp(me, m.player_id) == 0 ? 1 : 0;
    // Latency is looked up by seat, while the mod readiness below is looked up by position in the
    // member list. The two numbers can differ, so exchanging them would show another member's
    // data.
    out->latency_ms = vnet_lobby_member_latency_ms(m.slot);
    int missing_mods = 0, missing_files = 0;
    out->mod_ready_code = vnet_lobby_member_mod_readiness(index, &missing_mods, &missing_files,
                                                          out->readiness_text, sizeof out->readiness_text);
    // The lobby client writes straight into the row's text, so the last byte is forced to zero to
    // keep it a bounded string whatever was written.
    out->readiness_text[sizeof out->readiness_text - 1] = 0;
    out->missing_mods = missing_mods;
    out->missing_files = missing_files;
    return 1;
}

int cb_move_member(void*, int from_seat, int to_seat) {
    return lan() ? -1 : vnet_lobby_move(from_seat, to_seat);
}

int cb_local_ready(void*) {
    // There is no ready toggle on LAN: the local player always counts as ready, and cb_set_ready
    // accepts the call without storing anything.
    return lan() ? 1 : vnet_lobby_local_ready();
}

int cb_all_ready(void*) {
    // On LAN the match can go ahead as soon as a guest has joined, which a nonempty guest name
    // shows.
    if (lan()) return g_netplay_host.lan_room.guest_name[0] ? 1 : 0;
    return vnet_lobby_all_ready();
}

int cb_set_ready(void*, int ready) {
    return lan() ? 0 : vnet_lobby_set_ready(ready);
}

int cb_request_start(void*, const void* caps_arg) {
    // A LAN room's start is the LAN side's.
    if (lan()) return -1;
    // Unlike republish, this passes the launcher's own caps argument on to default_caps, so the
    // start carries what the launcher supplied with the request.
    VNetMatchCaps caps;
    default_caps(&caps, caps_arg);
    return vnet_lobby_request_start(&caps);
}

int cb_launch_pending(void*) {
    // The LAN record is checked first and is enough by itself; the lobby client is asked only when
    // no LAN launch is held.
    if (g_netplay_host.lan_launch.valid) return 1;
    return vnet_lobby_launch_pending();
}

// Drops the LAN launch record, whose start is then spent; whether there was one.
bool drop_lan_launch(void) {
    // The validity and session number must be read before the record is overwritten below. With a
    // valid record for session 7, lan_spent_session becomes 7, lan_spent becomes 1 and the result
    // is true. A second call returns false and leaves that spent pair alone.
    const bool lan_record = g_netplay_host.lan_launch.valid != 0;
    if (lan_record) {
        g_netplay_host.lan_spent_session = g_netplay_host.lan_launch.session_number;
        g_netplay_host.lan_spent = 1;
    }
    g_netplay_host.lan_launch = VantrelLauncherCNetplayLaunch{};
    return lan_record;
}

// Drops the launch from both sources without marking the room as held, which is the difference
// from cb_take_launch.
int cb_clear_launch_pending(void*) {
    drop_lan_launch();
    vnet_lobby_clear_launch_pending();
    return 0;
}

int cb_take_launch(void*) {
    // A room's launch whose record the launcher was given and handed to the game holds the room:
    // the lobby drops a further one until the match has run, as it does while the match runs.
    if (!drop_lan_launch() && netplay_host_online_launch_filled()) {
        vnet_lobby_take_launch();
    } else {
        vnet_lobby_clear_launch_pending();
    }
    return 0;
}

int cb_kick_member(void*, int seat) {
    return lan() ? -1 : vnet_lobby_kick(seat);
}

// ---- room settings ----------------------------------------------------------------------------

int cb_input_delay_get(void*) {
    // The value in force is the LAN room's on LAN, the published caps' online, and the local
    // setting when no valid caps exist. It is clamped on every read, so a number that came from
    // another machine still falls within this host's range.
    if (lan()) return netplay_host_clamp_delay(g_netplay_host.lan_room.input_delay);
    const VNetMatchCaps* caps = vnet_lobby_match_caps();
    return netplay_host_clamp_delay(caps && caps->valid ? caps->input_delay : g_netplay_host.input_delay);
}

int cb_input_delay_set(void*, int frames) {
    // The clamped value is stored before the role is checked. A -1 online therefore means that
    // nothing was published, not that the local setting was left unchanged.
    g_netplay_host.input_delay = netplay_host_clamp_delay(frames);
    if (lan()) return 0;
    if (!online_host()) return -1;
    const int delay = g_netplay_host.input_delay;
    return republish([delay](VNetMatchCaps* c) { c->input_delay = delay; });
}

int cb_rollback_get(void*) {
    // Valid room caps win over the local setting, so a guest sees the host's choice and not its
    // own.
    if (const VNetMatchCaps* caps = room_caps_online()) return bit01(caps->rollback);
    return g_netplay_host.rollback;
}

int cb_rollback_set(void*, int on) {
    // A LAN guest is refused before anything is stored, because the setting belongs to the LAN
    // host.
    if (netplay_host_mode() == NETPLAY_HOST_LAN_FILE_GUEST ||
        netplay_host_mode() == NETPLAY_HOST_LAN_DIRECT_GUEST)
        return -1;
    // Stored before the online host check: an online guest gets -1 but keeps the value as its own
    // setting. A LAN host or a player outside a room gets 0, with nothing to publish.
    g_netplay_host.rollback = bit01(on);
    if (!online_room()) return 0;
    if (!vnet_lobby_is_host()) return -1;
    const int rollback = g_netplay_host.rollback;
    return republish([rollback](VNetMatchCaps* c) { c->rollback = rollback; });
}

int cb_input_prediction_get(void*) {
    // The published value is returned as it stands, while the local one is normalised on the way
    // out.
    if (const VNetMatchCaps* caps = room_caps_online()) return caps->input_prediction;
    return netplay_host_normalise_prediction(g_netplay_host.prediction);
}

int cb_input_prediction_set(void*, int frames) {
    if (netplay_host_mode() == NETPLAY_HOST_LAN_FILE_GUEST ||
        netplay_host_mode() == NETPLAY_HOST_LAN_DIRECT_GUEST)
        return -1;
    // Follows the same order as cb_rollback_set: LAN guests are turned away first, then the value
    // is stored, and only an online host publishes it. The normalised number is what goes into the
    // caps, not the caller's raw one.
    g_netplay_host.prediction = netplay_host_normalise_prediction(frames);
    if (!online_room()) return 0;
    if (!vnet_lobby_is_host()) return -1;
    const int prediction = g_netplay_host.prediction;
    return republish([prediction](VNetMatchCaps* c) { c->input_prediction = prediction; });
}

int cb_force_turn_get(void*) {
    // The setting does not apply on LAN, so it reads 0 there whatever was stored earlier for
    // online play.
    if (lan()) return 0;
    const VNetMatchCaps* caps = vnet_lobby_match_caps();
    return caps && caps->valid ? bit01(caps->force_turn) : g_netplay_host.force_turn;
}

int cb_force_turn_set(void*, int on) {
    if (lan()) return 0;
    // Here the role is checked before storing, unlike the rollback and prediction setters. Anyone
    // who is not hosting an online room gets -1 with the old value intact, including a player who
    // is online but in no room. On LAN the call is accepted and ignored.
    if (!online_host()) return -1;
    g_netplay_host.force_turn = bit01(on);
    const int v = g_netplay_host.force_turn;
    return republish([v](VNetMatchCaps* c) { c->force_turn = v; });
}

int cb_force_input_relay_get(void*) {
    if (lan()) return 0;
    // Published caps take precedence and the local value is only the fallback, so a guest reads
    // what the host enforces.
    const VNetMatchCaps* caps = vnet_lobby_match_caps();
    return caps && caps->valid ? bit01(caps->force_input_relay) : g_netplay_host.force_input_relay;
}

int cb_force_input_relay_set(void*, int on) {
    if (lan()) return 0;
    // As with force_turn, nothing is stored unless this player hosts an online room, so the local
    // value changes only together with a publish attempt.
    if (!online_host()) return -1;
    g_netplay_host.force_input_relay = bit01(on);
    const int v = g_netplay_host.force_input_relay;
    return republish([v](VNetMatchCaps* c) { c->force_input_relay = v; });
}

int cb_session_variant_get(void*) {
    // On LAN the variant comes from the room record, which a guest shares with its host, and not
    // from the local setting.
    if (lan()) return g_netplay_host.lan_room.session_variant;
    if (const VNetMatchCaps* caps = room_caps_online()) return caps->session_variant;
    return g_netplay_host.session_variant;
}

// Every refusal comes before the store, so a -1 leaves the variant unchanged for a LAN guest, an
// online guest or an unknown id alike. This differs from cb_rollback_set, which stores for an
// online guest before refusing.
int cb_session_variant_set(void*, int id) {
    if (!netplay_host_variant_known(id)) return -1;
    if (netplay_host_mode() == NETPLAY_HOST_LAN_FILE_GUEST ||
        netplay_host_mode() == NETPLAY_HOST_LAN_DIRECT_GUEST)
        return -1;
    // Once a LAN launch record is held or the hosted LAN room has started, the variant is frozen:
    // a change now could leave the two sides starting with different variants.
    if (g_netplay_host.lan_launch.valid ||
        (netplay_host_mode() == NETPLAY_HOST_LAN_HOST && g_netplay_host.lan_room.started))
        return -1;
    if (online_room() && !vnet_lobby_is_host()) return -1;
    g_netplay_host.session_variant = id;
    // On LAN or outside a room the stored value is enough. Only an online room has caps to
    // republish.
    if (!online_room()) return 0;
    return republish([id](VNetMatchCaps* c) { c->session_variant = id; });
}

int cb_relay_host_get(void*) {
    if (const VNetMatchCaps* caps = room_caps_online()) return bit01(caps->relay_host);
    return vnet_lobby_relay_host_pref();
}

int cb_relay_host_set(void*, int on) {
    // The preference is handed to the lobby client first, and the value it returns, not the raw
    // argument, is what gets published. Not hosting is no failure: the preference is kept and the
    // result is 0.
    const int v = vnet_lobby_set_relay_host_pref(on);
    if (!online_host()) return 0;
    return republish([v](VNetMatchCaps* c) { c->relay_host = v; });
}

int cb_relay_via_ice_get(void*) {
    // Without ICE support this reads 0 even if the room's caps ask for it, since this machine
    // could not take part that way.
    if (!vnet_host_ice_available()) return 0;
    // Inside a room the ICE flag counts only together with relay_host. Caps with relay_host 0 and
    // relay_via_ice 1 read as 0, because there is no hosting relay for ICE to carry.
    if (const VNetMatchCaps* caps = room_caps_online())
        return caps->relay_host && caps->relay_via_ice ? 1 : 0;
    return vnet_lobby_relay_via_ice();
}

int cb_relay_via_ice_set(void*, int on) {
    // Works like cb_relay_host_set: the lobby client's returned value is published, and a player
    // who is not hosting only changes the preference.
    const int v = vnet_lobby_set_relay_via_ice(on);
    if (!online_host()) return 0;
    return republish([v](VNetMatchCaps* c) { c->relay_via_ice = v; });
}

// Republishes the host's current settings with no field pinned. Anyone else gets 0 and sends
// nothing, so the launcher may call it without checking the role first.
int cb_push_match_caps(void*) {
    if (lan() || !online_host()) return 0;
    VNetMatchCaps caps;
    default_caps(&caps, nullptr);
    return vnet_lobby_set_match_caps(&caps);
}

int cb_lobby_max_slots(void*) {
    // A return of 0 means no room, so callers can use the result as a presence test as well as a
    // size.
    if (lan()) return g_netplay_host.joined_lan || g_netplay_host.hosting_lan ? 2 : 0;
    if (!vnet_lobby_in_lobby()) return 0;
    const VNetLobbyJoinInfo* info = vnet_lobby_join_info();
    // A seat count of 0 or 1 in the join info counts as not known yet. With max_slots 4 the result
    // is 4; with max_slots 0 it is the remembered max_seats, say 6; and with that unset too it is
    // 2. The shared limit is applied last in each case.
    const int seats =
        info->max_slots > 1 ? info->max_slots : (g_netplay_host.max_seats < 2 ? 2 : g_netplay_host.max_seats);
    return netplay_host_limit_seats(seats);
}

// ---- relay status text ------------------------------------------------------------------------

const char* ice_state_text(const VNetHostIceStatusRow& row, char* buf, size_t capacity) {
    // CONNECTED and COMPLETED both mean that the link works, so they share one text. Any state
    // other than these and FAILED reads as "connecting", including one that has not begun.
    const bool connected = row.state == VNET_ICE_STATE_CONNECTED || row.state == VNET_ICE_STATE_COMPLETED;
    char kind[sizeof row.kind];
    netplay_host_copy_clean(kind, sizeof kind, row.kind);
    if (connected && kind[0])
        std::snprintf(buf, capacity, "connected (%s)", kind);
    else if (connected)
        std::snprintf(buf, capacity, "connected");
    else if (row.state == VNET_ICE_STATE_FAILED)
        std::snprintf(buf, capacity, "failed");
    else
        std::snprintf(buf, capacity, "connecting");
    // Returning the caller's buffer lets the function be used directly as a snprintf argument or
    // in a string expression.
    return buf;
}

int ice_status_text(const VNetHostIceStatus& s, std::string* out) {
    char state[48];
    // The row count is forced into the array's bounds before any row is read: -3 becomes 0, and a
    // count past VNET_HOST_ICE_SLOTS becomes that limit.
    const int rows = s.rows < 0 ? 0 : s.rows > VNET_HOST_ICE_SLOTS ? VNET_HOST_ICE_SLOTS : s.rows;
    // Mode 2 is the view from a guest, which has one link, to the host, so only the first row is
    // used. Every other mode falls through to the host's list of guests.
    if (s.mode == 2) {
        if (rows == 0) {
            *out = "Connecting to the host...";
        } else if (s.row[0].state == VNET_ICE_STATE_FAILED) {
            *out = "Connection to the host failed. Check that your firewall allows the game, then rejoin.";
        } else {
            *out =
                std::string("Connection to the host: ") + ice_state_text(s.row[0], state, sizeof state) + ".";
        }
        return 1;
    }
    if (rows == 0) {
        *out = "Waiting for guests to connect through you...";
        return 1;
    }
    int connected = 0;
    // At most eight rows are listed, and only listed rows are counted as connected. Both numbers
    // thus cover the same rows when they are compared below.
    const int shown = rows > 8 ? 8 : rows;
    for (int i = 0; i < shown; i++) {
        const VNetHostIceStatusRow& row = s.row[i];
        if (row.state == VNET_ICE_STATE_CONNECTED || row.state == VNET_ICE_STATE_COMPLETED) connected++;
        char line[96];
        // Seats count from 0 inside and from 1 on screen, so seat 0 prints as "Seat 1". The line
        // break is put before every line but the first, which leaves none trailing. The lines are
        // appended, so `out` has to arrive empty.
        std::snprintf(line, sizeof line, "%sSeat %d: %s", i ? "\n" : "", row.seat + 1,
                      ice_state_text(row, state, sizeof state));
        *out += line;
    }
    // The advice appears only while some listed seat is missing: with three rows and two connected
    // it is added, and with all three connected the list stands alone.
    if (connected < shown)
        *out +=
            "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check "
            "its "
            "firewall.";
    return 1;
}

int relay_status_text(const VNetHostRelayStatus& r, std::string* out) {
    char line[512];
    if (r.mode == VNET_HOST_RELAY_HOST) {
        const char* me = vnet_lobby_player_id();
        // Counts the players who need to reach this host, leaving out spectators and the host
        // itself. A guest counts as reaching only if its path is "direct" and still fresh, so an
        // old measurement does not. With four members, one of them a spectator, `others` is 2, and
        // one fresh direct path gives "1 of 2".
        int others = 0, reach = 0;
        for (int i = 0; i < vnet_lobby_member_count(); i++) {
            VNetLobbyMember m{};
            if (!vnet_lobby_member_get(i, &m) || m.spectator) continue;
            if (me && std::strcmp(m.player_id, me) == 0) continue;
            others++;
            if (std::strcmp(m.path, "direct") == 0 && m.path_fresh) reach++;
        }
        // Each buffer takes its size from the field it copies. The cleaned copies, not the raw
        // fields, go into the text shown to the player.
        char progress[sizeof r.port.message], endpoint[sizeof r.port.endpoint], method[sizeof r.port.method];
        netplay_host_copy_clean(progress, sizeof progress, r.port.message);
        netplay_host_copy_clean(endpoint, sizeof endpoint, r.port.endpoint);
        netplay_host_copy_clean(method, sizeof method, r.port.method);
        // There are three outcomes: the port is still being opened, it is open with a known
        // endpoint, or the attempt ended without one. In the last case the port's own message is
        // all there is to show.
        if (!r.port.done) {
            std::snprintf(line, sizeof line, "You carry the match. Opening UDP port %u (%s)...",
                          static_cast<unsigned>(r.port.port), progress[0] ? progress : "starting");
        } else if (endpoint[0]) {
            // The relay sentence is added only when someone cannot reach the host. 1 of 2 adds it,
            // while 2 of 2, or 0 of 0 in an empty room, ends with a full stop.
            std::snprintf(
                line, sizeof line, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s",
                endpoint, method, reach, others,
                reach < others ? ". Any guest who cannot sends the match through the lobby server's relay."
                               : ".");
        } else {
            // The message is passed as an argument and not as the format, so a percent sign in it
            // is printed as it is.
            std::snprintf(line, sizeof line, "%s", progress);
        }
        *out = line;
        return 1;
    }
    if (r.mode == VNET_HOST_RELAY_GUEST) {
        char target[sizeof r.probe_target];
        netplay_host_copy_clean(target, sizeof target, r.probe_target);
        // Probing is tested before the last result, so a repeated check shows the checking text
        // even if the previous one found a direct path. The target may still be unknown at this
        // point, hence the fallback wording.
        if (r.probing) {
            std::snprintf(line, sizeof line, "The host carries the match. Checking you can reach %s...",
                          target[0] ? target : "the host");
        } else if (std::strcmp(r.last_path, "direct") == 0) {
            std::snprintf(line, sizeof line, "The host carries the match; you reach it directly (%s).",
                          target);
        } else {
            std::snprintf(
                line, sizeof line,
                "The host's port did not answer (%s): the lobby server will relay this match. Retrying.",
                target);
        }
        *out = line;
        return 1;
    }
    // In any other relay mode there is nothing to report: `out` keeps its content and the 0 tells
    // the caller so.
    return 0;
}

int cb_relay_status(void*, char* buffer, int capacity) {
    if (!buffer || capacity <= 0) return 0;
    // Emptied before the room check, so a return of 0 still leaves the launcher with a valid empty
    // string.
    buffer[0] = 0;
    if (!online_room()) return 0;
    VNetHostIceStatus ice{};
    const int hub = vnet_lobby_host_ice_status(&ice);
    VNetHostRelayStatus relay{};
    vnet_lobby_host_relay_status(&relay);
    // The ICE status is passed on only when the lobby client reports one and its mode is nonzero.
    // Otherwise null selects the UDP port text, built from the relay status fetched above.
    return netplay_host_relay_status_text(hub && ice.mode ? &ice : nullptr, &relay, buffer, capacity);
}

void cb_local_launch_gate_set(void*, int launch_possible) {
    // The sense is reversed: the launcher says whether a launch is possible, while the lobby
    // client stores whether it is blocked, so 1 becomes 0 and 0 becomes 1.
    vnet_lobby_set_launch_blocked(launch_possible ? 0 : 1);
}

// ---- spectators, seats, chat ------------------------------------------------------------------

int cb_allow_spectators_get(void*) {
    // Reads the preference in any mode, LAN included, whereas cb_lobby_allow_spectators below asks
    // about the current room and answers 0 on LAN.
    return vnet_lobby_allow_spectators_pref();
}
int cb_allow_spectators_set(void*, int on) {
    return lan() ? -1 : vnet_lobby_set_allow_spectators(on);
}
int cb_lobby_allow_spectators(void*) {
    return lan() ? 0 : vnet_lobby_allow_spectators();
}
int cb_lobby_max_spectators(void*) {
    return lan() ? 0 : vnet_lobby_max_spectators();
}
int cb_lobby_spectator_count(void*) {
    return lan() ? 0 : vnet_lobby_spectator_count();
}
int cb_local_is_spectator(void*) {
    return lan() ? 0 : vnet_lobby_local_is_spectator();
}
int cb_spectator_slot(void*, int index) {
    // LAN answers -1 and not 0 because seats count from 0, so 0 would name a real seat.
    return lan() ? -1 : vnet_lobby_spectator_slot(index);
}
int cb_seat_move_self(void*, int seat) {
    return lan() ? -1 : vnet_lobby_seat_move_self(seat);
}
int cb_seat_swap_request(void*, int seat) {
    return lan() ? -1 : vnet_lobby_seat_swap_request(seat);
}
int cb_seat_swap_incoming(void*, char* name, int capacity, int* seat) {
    if (lan()) return 0;
    // A negative capacity is turned into 0 before the cast; otherwise -1 would become a huge
    // unsigned size and the name could be written past the buffer.
    return vnet_lobby_seat_swap_incoming(name, capacity > 0 ? static_cast<size_t>(capacity) : 0, seat);
}
int cb_seat_swap_respond(void*, int accept) {
    return lan() ? -1 : vnet_lobby_seat_swap_respond(accept);
}
int cb_seat_swap_outgoing(void*) {
    return lan() ? g_netplay_host.swap_outgoing : vnet_lobby_seat_swap_outgoing();
}
int cb_seat_swap_clear(void*) {
    if (lan()) {
        // On LAN a value of 1 is kept and any other value is reset to 0. The result also tells the
        // cases apart: 1 when the LAN state was handled here, 0 when the lobby client was asked.
        if (g_netplay_host.swap_outgoing != 1) g_netplay_host.swap_outgoing = 0;
        return 1;
    }
    vnet_lobby_seat_swap_clear();
    return 0;
}
int cb_chat_send(void*, const char* text) {
    return lan() ? -1 : vnet_lobby_send_chat(text);
}
int cb_chat_count(void*) {
    return lan() ? 0 : vnet_lobby_chat_count();
}
int cb_chat_get(void*, int index, VantrelLauncherCNetplayChatLine* out) {
    if (!out || lan()) return 0;
    VNetChatLine line{};
    if (!vnet_lobby_chat_get(index, &line)) return 0;
    // The launcher's line is written only after a successful read, so a failed index leaves its
    // record unchanged.
    copy_chat(line, out);
    return 1;
}
int cb_online_count(void*) {
    // Without a connection the count is 0, so the launcher shows no players left over from an
    // earlier one.
    return vnet_lobby_connected() ? vnet_lobby_online_count() : 0;
}
int cb_online_get(void*, int index, VantrelLauncherCNetplayOnlinePlayer* out) {
    if (!out) return 0;
    VNetOnlinePlayer p{};
    if (!vnet_lobby_online_get(index, &p)) return 0;
    std::memset(out, 0, sizeof *out);
    netplay_host_copy(out->name, sizeof out->name, p.display_name);
    netplay_host_copy(out->account, sizeof out->account, p.account);
    netplay_host_copy(out->country, sizeof out->country, p.country);
    netplay_host_copy(out->room_name, sizeof out->room_name, p.lobby_name);
    // Being in a room is judged by the room id and not by its name, so a player in a room with an
    // empty name still counts.
    out->in_room = p.lobby_id[0] ? 1 : 0;
    out->hosting = bit01(p.hosting);
    const char* me = vnet_lobby_player_id();
    // The tag is matched as a prefix of the local player id: tag "ab12" matches id "ab12cd". The
    // length is bounded by the field in case it has no terminator. An empty tag must be ruled out,
    // because comparing zero characters would mark every player as local.
    const size_t tag = strnlen(p.tag, sizeof p.tag);
    out->is_local = tag && me && std::strncmp(me, p.tag, tag) == 0 ? 1 : 0;
    return 1;
}
int cb_server_chat_send(void*, const char* text) {
    // Server chat is refused on LAN even if the lobby connection is up, which matches the count
    // and get slots that show no lines there.
    if (lan() || !vnet_lobby_connected()) return -1;
    return vnet_lobby_send_server_chat(text);
}
int cb_server_chat_count(void*) {
    return lan() ? 0 : vnet_lobby_server_chat_count();
}
int cb_server_chat_get(void*, int index, VantrelLauncherCNetplayChatLine* out) {
    if (!out || lan()) return 0;
    VNetChatLine line{};
    if (!vnet_lobby_server_chat_get(index, &line)) return 0;
    copy_chat(line, out);
    return 1;
}
int cb_chat_report(void*, const char* const* ids, int count, const char* reason, const char* note) {
    return vnet_lobby_report_chat(ids, count, reason, note);
}
int cb_set_blocks(void*, const char* blocked) {
    return vnet_lobby_set_blocks(blocked);
}
int cb_list_scope_set(void*, int scope) {
    // Only 1 and 2 are kept as given; anything else, such as 3 or -1, falls back to 0. The slot
    // reports success either way.
    g_netplay_host.room_scope = scope == 1 || scope == 2 ? scope : 0;
    return 0;
}

// ---- account ----------------------------------------------------------------------------------

int cb_account_available(void*) {
    return vnet_account_available();
}
int cb_account_login_begin(void*) {
    return vnet_account_login_begin();
}
int cb_account_state(void*) {
    return vnet_account_state();
}
// The text pointers in this section are passed on without a copy, so they remain the account
// module's and the launcher must not free them.
const char* cb_account_handle(void*) {
    return vnet_account_handle();
}
const char* cb_account_username(void*) {
    return vnet_account_username();
}
const char* cb_account_error(void*) {
    return vnet_account_error();
}
int cb_account_sign_out(void*) {
    return vnet_account_sign_out();
}
int cb_account_set_handle(void*, const char* handle) {
    return vnet_account_set_handle(handle);
}

// ---- automatch --------------------------------------------------------------------------------

int cb_automatch_available(void*) {
    // Asking for availability also triggers the fetch. While the connection is up and no rulesets
    // are held, each call requests them, so the launcher has to ask again later to see the answer
    // turn to 1.
    if (vnet_lobby_connected() && vnet_lobby_automatch_ruleset_count() == 0)
        vnet_lobby_automatch_request_rulesets();
    return vnet_lobby_automatch_ruleset_count() > 0 ? 1 : 0;
}
int cb_automatch_ruleset_count(void*) {
    return vnet_lobby_automatch_ruleset_count();
}
int cb_automatch_ruleset_get(void*, int index, VantrelLauncherCNetplayAutomatchRuleset* out) {
    if (!out) return 0;
    VNetAutomatchRuleset r{};
    if (!vnet_lobby_automatch_ruleset_get(index, &r)) return 0;
    std::memset(out, 0, sizeof *out);
    netplay_host_copy_clean(out->id, sizeof out->id, r.id);
    netplay_host_copy_clean(out->label, sizeof out->label, r.label);
    netplay_host_copy_clean(out->caps_summary, sizeof out->caps_summary, r.caps_summary);
    netplay_host_copy_clean(out->game_version, sizeof out->game_version, r.game_version);
    // Set here and not read from the ruleset: automatch pairs two players, and
    // cb_automatch_found_get likewise has room for one opponent.
    out->max_players = 2;
    return 1;
}

// Refuses a queueing locally: the reason becomes the automatch error; nothing is sent.
int refuse_automatch(const char* reason) {
    // The reason is cut to 159 characters and a terminator, so a message built from a long mod
    // name may lose its end. Returning -1 lets each check refuse and leave in one statement.
    char text[160];
    netplay_host_copy(text, sizeof text, reason);
    vnet_lobby_automatch_refuse_local(text);
    return -1;
}

int cb_automatch_queue(void*, const char* ruleset_id) {
    // Stays empty when no ruleset matches, and that empty list is still handed to the mod check
    // below, replacing the one set for an earlier queue.
    char allow[512] = "";
    const int count = vnet_lobby_automatch_ruleset_count();
    for (int i = 0; i < count; i++) {
        VNetAutomatchRuleset r{};
        if (!vnet_lobby_automatch_ruleset_get(i, &r)) continue;
        // Without a ruleset id the first readable ruleset is used. With one, only an exact id
        // match is accepted, and the loop stops at the first hit.
        if (ruleset_id && ruleset_id[0] && std::strcmp(r.id, ruleset_id) != 0) continue;
        netplay_host_copy(allow, sizeof allow, r.caps.mod_cosmetic_allow);
        break;
    }
    const VantrelNetplayModOps* ops = g_netplay_host.mod_ops;
    if (ops) {
        // The allow list has to be set before `unapproved` is asked, so that the mods are judged
        // by this queue's list and not by one set earlier.
        if (ops->set_cosmetic_allow) ops->set_cosmetic_allow(ops->user, allow);
        if (ops->unapproved) {
            char list[512] = "";
            const int n = ops->unapproved(ops->user, list, sizeof list);
            list[sizeof list - 1] = 0;
            if (n > 0 && list[0]) {
                // The names are separated by line breaks and only the first is reported:
                // "modA\nmodB" gives "modA is not on this queue's approved list". Once that one is
                // removed, the next attempt names the other.
                if (char* nl = std::strchr(list, '\n')) *nl = 0;
                char reason[600];
                std::snprintf(reason, sizeof reason, "%s is not on this queue's approved list", list);
                return refuse_automatch(reason);
            }
        }
    }
    if (g_netplay_host.config.mods_block_automatch) {
        char reason[160] = "";
        // A nonzero return means that the mods block queueing. The callback may leave the reason
        // empty, in which case the general text is shown. The ruleset id is passed as an empty
        // string and never as null.
        if (g_netplay_host.config.mods_block_automatch(g_netplay_host.config.user,
                                                       ruleset_id ? ruleset_id : "", reason, sizeof reason)) {
            reason[sizeof reason - 1] = 0;
            return refuse_automatch(reason[0] ? reason : "Turn off sim-affecting mods to queue");
        }
    }
    char exempt[768] = "";
    if (ops && ops->exempted) {
        const int n = ops->exempted(ops->user, exempt, sizeof exempt);
        exempt[sizeof exempt - 1] = 0;
        // The buffer holds 767 characters and a terminator, so a larger count means the list did
        // not fit. 767 is accepted and 768 is refused, since a shortened list would declare fewer
        // exemptions than are in use.
        if (n > 767) return refuse_automatch("too many mod exemptions to declare to the server");
    }
    // Reached only when every local check has passed. Any nonzero result from the lobby client
    // becomes -1, and `exempt` is an empty string when there is no `exempted` operation.
    return vnet_lobby_automatch_queue(ruleset_id, 0, exempt) == 0 ? 0 : -1;
}
int cb_automatch_cancel(void*) {
    return vnet_lobby_automatch_cancel();
}
int cb_automatch_state(void*) {
    return vnet_lobby_automatch_state();
}
int cb_automatch_queued_secs(void*) {
    return vnet_lobby_automatch_queued_secs();
}
int cb_automatch_pool(void*) {
    return vnet_lobby_automatch_pool();
}
int cb_automatch_found_get(void*, VantrelLauncherCNetplayAutomatchFound* out) {
    if (!out) return 0;
    VNetAutomatchFound f{};
    if (!vnet_lobby_automatch_found_get(&f)) return 0;
    std::memset(out, 0, sizeof *out);
    netplay_host_copy(out->opponent_name, sizeof out->opponent_name, f.opponent);
    netplay_host_copy(out->opponent_country, sizeof out->opponent_country, f.opponent_country);
    netplay_host_copy_clean(out->label, sizeof out->label, f.label);
    // An estimate of 0 or less means unknown and is given to the launcher as -1, while 45 stays
    // 45.
    out->round_trip_ms = f.est_rtt_ms > 0 ? f.est_rtt_ms : -1;
    out->seconds_left = f.accept_secs;
    return 1;
}
int cb_automatch_accept(void*, int accept) {
    return vnet_lobby_automatch_accept(accept);
}
const char* cb_automatch_error(void*) {
    return vnet_lobby_automatch_error();
}

}  // namespace

int netplay_host_relay_status_text(const VNetHostIceStatus* ice, const VNetHostRelayStatus* relay,
                                   char* buffer, int capacity) {
    if (!buffer || capacity <= 0) return 0;
    // Cleared here as well as in cb_relay_status, because this function can be called directly and
    // returns early below.
    buffer[0] = 0;
    std::string text;
    int result = 0;
    if (ice) {
        result = ice_status_text(*ice, &text);
    } else {
        const VNetMatchCaps* caps = vnet_lobby_match_caps();
        // The room is set to relay over ICE but no ICE status is available yet. The UDP port text
        // would describe a route the match does not use, so nothing is shown.
        if (caps && caps->valid && caps->relay_host && caps->relay_via_ice) return 0;
        if (relay) result = relay_status_text(*relay, &text);
    }
    // The text is cut to the caller's capacity. When neither source had anything to report, this
    // copies an empty string and the result stays 0.
    netplay_host_copy(buffer, static_cast<size_t>(capacity), text.c_str());
    return result;
}

// Assigns only the slots named here and leaves the rest of the table as the caller had it. The
// callbacks ignore their void* argument and work on the one g_netplay_host, so every table filled
// here shares the same state. A slot's number is its position in the launcher's table, and the
// gaps are slots this function does not set.
void netplay_host_fill_online_slots(VantrelLauncherCNetplayCallbacks* t) {
    t->connect = cb_connect;                                  // 3
    t->connected = cb_connected;                              // 4
    t->request_list = cb_request_list;                        // 8
    t->list_count = cb_list_count;                            // 9
    t->list_get = cb_list_get;                                // 10
    t->create = cb_create;                                    // 13
    t->join = cb_join;                                        // 14
    t->in_lobby = cb_in_lobby;                                // 16
    t->is_host = cb_is_host;                                  // 17
    t->member_count = cb_member_count;                        // 18
    t->member_get = cb_member_get;                            // 19
    t->move_member = cb_move_member;                          // 20
    t->local_ready = cb_local_ready;                          // 21
    t->all_ready = cb_all_ready;                              // 22
    t->set_ready = cb_set_ready;                              // 23
    t->request_start = cb_request_start;                      // 24
    t->launch_pending = cb_launch_pending;                    // 25
    t->clear_launch_pending = cb_clear_launch_pending;        // 26
    t->kick_member = cb_kick_member;                          // 29
    t->input_delay_get = cb_input_delay_get;                  // 32
    t->input_delay_set = cb_input_delay_set;                  // 33
    t->force_input_relay_get = cb_force_input_relay_get;      // 34
    t->force_input_relay_set = cb_force_input_relay_set;      // 35
    t->lobby_max_slots = cb_lobby_max_slots;                  // 36
    t->force_turn_get = cb_force_turn_get;                    // 37
    t->force_turn_set = cb_force_turn_set;                    // 38
    t->rollback_get = cb_rollback_get;                        // 39
    t->rollback_set = cb_rollback_set;                        // 40
    t->input_prediction_get = cb_input_prediction_get;        // 41
    t->input_prediction_set = cb_input_prediction_set;        // 42
    t->connecting = cb_connecting;                            // 45
    t->push_match_caps = cb_push_match_caps;                  // 56
    t->seat_move_self = cb_seat_move_self;                    // 64
    t->seat_swap_request = cb_seat_swap_request;              // 65
    t->seat_swap_incoming = cb_seat_swap_incoming;            // 66
    t->seat_swap_respond = cb_seat_swap_respond;              // 67
    t->seat_swap_outgoing = cb_seat_swap_outgoing;            // 68
    t->seat_swap_clear = cb_seat_swap_clear;                  // 69
    t->allow_spectators_get = cb_allow_spectators_get;        // 70
    t->allow_spectators_set = cb_allow_spectators_set;        // 71
    t->lobby_allow_spectators = cb_lobby_allow_spectators;    // 72
    t->lobby_max_spectators = cb_lobby_max_spectators;        // 73
    t->lobby_spectator_count = cb_lobby_spectator_count;      // 74
    t->local_is_spectator = cb_local_is_spectator;            // 75
    t->spectator_slot = cb_spectator_slot;                    // 76
    t->chat_send = cb_chat_send;                              // 80
    t->chat_count = cb_chat_count;                            // 81
    t->chat_get = cb_chat_get;                                // 82
    t->online_count = cb_online_count;                        // 84
    t->online_get = cb_online_get;                            // 85
    t->server_chat_send = cb_server_chat_send;                // 86
    t->server_chat_count = cb_server_chat_count;              // 87
    t->server_chat_get = cb_server_chat_get;                  // 88
    t->account_available = cb_account_available;              // 90
    t->account_login_begin = cb_account_login_begin;          // 91
    t->account_state = cb_account_state;                      // 92
    t->account_handle = cb_account_handle;                    // 93
    t->account_username = cb_account_username;                // 94
    t->account_error = cb_account_error;                      // 95
    t->account_sign_out = cb_account_sign_out;                // 96
    t->account_set_handle = cb_account_set_handle;            // 97
    t->chat_report = cb_chat_report;                          // 98
    t->set_blocks = cb_set_blocks;                            // 99
    t->list_scope_set = cb_list_scope_set;                    // 100
    t->automatch_available = cb_automatch_available;          // 101
    t->automatch_ruleset_count = cb_automatch_ruleset_count;  // 102
    t->automatch_ruleset_get = cb_automatch_ruleset_get;      // 103
    t->automatch_queue = cb_automatch_queue;                  // 104
    t->automatch_cancel = cb_automatch_cancel;                // 105
    t->automatch_state = cb_automatch_state;                  // 106
    t->automatch_queued_secs = cb_automatch_queued_secs;      // 107
    t->automatch_pool = cb_automatch_pool;                    // 108
    t->automatch_found_get = cb_automatch_found_get;          // 109
    t->automatch_accept = cb_automatch_accept;                // 110
    t->automatch_error = cb_automatch_error;                  // 111
    t->session_variant_get = cb_session_variant_get;          // 114
    t->session_variant_set = cb_session_variant_set;          // 115
    t->relay_host_get = cb_relay_host_get;                    // 119
    t->relay_host_set = cb_relay_host_set;                    // 120
    t->relay_status = cb_relay_status;                        // 121
    t->local_launch_gate_set = cb_local_launch_gate_set;      // 122
    t->relay_via_ice_get = cb_relay_via_ice_get;              // 123
    t->relay_via_ice_set = cb_relay_via_ice_set;              // 124
    t->take_launch = cb_take_launch;                          // 126
}
