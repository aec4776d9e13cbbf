// The launcher's table of netplay operations and the row records its getters fill (the launch
// record of a match is the host's: host/launcher_records.h). The netplay host fills one table;
// the launcher reaches netplay through nothing else. Every slot is called with the table's user
// data first and may be null (its controls then stay hidden). Getters zero the caller's row
// first; texts are terminated within their arrays and cut silently at their width. The field
// order and widths of every record are pinned at their byte offsets (VANTREL_NETPLAY_PIN).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/launcher_records.h"

extern "C" {

// The four texts take 40 + 64 + 64 + 32 = 200 bytes; ten four-byte fields follow, so there is no
// padding and the row is 240 bytes. Flags are int32_t rather than bool to keep their width the
// same on both sides of the C boundary. A new field shifts the ones behind it, which the checks
// below refuse.
struct VantrelLauncherCNetplayRoomRow {
    // The id that join takes as its room_id: at most 39 bytes of text plus the terminator.
    char room_id[40];  // lobby id, "lan:" and the host endpoint, or the beacon's room id
    char name[64];
    char game_name[64];
    char game_version[32];
    int32_t players;
    int32_t max_players;
    int32_t has_password;
    // The row starts out zeroed, and 0 would read as a real time, so an unknown latency has to be
    // written as -1.
    int32_t latency_ms;  // -1 unknown
    int32_t room_kind;
    // Three characters and a terminator. Four bytes also keep the int32_t behind it aligned
    // without padding.
    char host_country[4];
    int32_t allow_spectators;
    int32_t spectator_limit;
    int32_t spectator_count;
    // Tells a measured latency_ms from one that came some other way.
    int32_t latency_measured;  // from a completed probe
};

// The seat comes first, so the texts start at 4 rather than 0. From ready to memcard_offered there
// are eleven int32_t fields, bytes 108 to 151, then country, three more numbers and the readiness
// text, 424 bytes together.
struct VantrelLauncherCNetplayMember {
    // Seat 0 is a real seat, so a zeroed field does not mean seatless; that has to be written as a
    // negative number. The slots that take a seat, such as kick_member, want this value and not
    // the member_get index.
    int32_t seat;  // lobby seat 0..7, negative without one
    char name[64];
    char account_id[40];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;  // -1 unknown
    int32_t is_local;
    int32_t bios_known;
    int32_t bios_has_dump;
    int32_t bios_open;
    int32_t spectator;
    int32_t memcard_can_bring;
    int32_t memcard_has_slot1;
    int32_t memcard_offered;
    char country[4];
    int32_t mod_ready_code;
    int32_t missing_mods;
    int32_t missing_files;
    char readiness_text[256];
};

// One record for two lists: chat_get fills it for the room and server_chat_get for the server.
struct VantrelLauncherCNetplayChatLine {
    char sender[64];
    char message_id[40];
    char sender_account[40];
    char text[256];  // already filtered
    int32_t own_line;
    int32_t system_line;
    // Lets a reader notice new lines even when the line count stays the same, as it would in a
    // list that drops old lines.
    int32_t sequence;  // increasing per received line
};

struct VantrelLauncherCNetplayOnlinePlayer {
    char name[64];
    char account[40];
    char country[4];
    char room_name[64];
    int32_t in_room;
    int32_t hosting;
    int32_t is_local;
};

// Filled by need_mods_get. The eight reserved bytes belong to the 200-byte size, so they can be
// given a meaning without moving a field.
struct VantrelLauncherCNetplayNeedMod {
    char package_id[96];
    char version[32];
    char name[64];
    uint8_t reserved[8];
};

// The lobby list's own record, not interchangeable with the need-mods row: only the first 192
// bytes, package id, version and name, are laid out alike.
struct VantrelLauncherCNetplayLobbyMod {
    char package_id[96];
    char version[32];
    char name[64];
    int32_t installed;
    char status[96];
    int32_t builtin;
    // Keeps host_features at 300; dropping it would pull both feature texts four bytes forward.
    int32_t reserved;
    char host_features[192];
    char plan_features[192];
};

// Filled by automatch_ruleset_get; its id is the text that automatch_queue takes to pick this
// ruleset.
struct VantrelLauncherCNetplayAutomatchRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char game_version[48];
    int32_t max_players;
};

// Filled by automatch_found_get, which takes no index, so there is one found match at a time.
struct VantrelLauncherCNetplayAutomatchFound {
    char opponent_name[64];
    char opponent_handle[64];
    char opponent_country[4];
    char label[64];
    int32_t round_trip_ms;  // -1 unknown
    int32_t seconds_left;
};

struct VantrelLauncherCNetplayLocalAddress {
    char address[64];
    char adapter[64];
};

// Each offset is the sum of the widths before it: game_name sits at 40 + 64 = 104, players at 40 +
// 64 + 64 + 32 = 200. A widened or reordered field stops the build here instead of letting
// launcher and host read different bytes. A deliberate change has to be made on both sides and in
// these numbers.
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, room_id, 0);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, name, 40);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, game_name, 104);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, game_version, 168);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, players, 200);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, max_players, 204);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, has_password, 208);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, latency_ms, 212);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, room_kind, 216);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, host_country, 220);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, allow_spectators, 224);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, spectator_limit, 228);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, spectator_count, 232);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayRoomRow, latency_measured, 236);
// The size check adds what offsets cannot show: a field appended after latency_measured moves none
// of the others, but makes the record larger than 236 + 4.
static_assert(sizeof(VantrelLauncherCNetplayRoomRow) == 240, "VantrelLauncherCNetplayRoomRow is 240 bytes");
// name starts at 4 behind seat, and its 64 bytes with the 40 of account_id put ready at 108.
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, seat, 0);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, name, 4);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, account_id, 68);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, ready, 108);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, is_host, 112);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, latency_ms, 116);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, is_local, 120);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, bios_known, 124);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, bios_has_dump, 128);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, bios_open, 132);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, spectator, 136);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, memcard_can_bring, 140);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, memcard_has_slot1, 144);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, memcard_offered, 148);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, country, 152);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, mod_ready_code, 156);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, missing_mods, 160);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, missing_files, 164);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayMember, readiness_text, 168);
static_assert(sizeof(VantrelLauncherCNetplayMember) == 424, "VantrelLauncherCNetplayMember is 424 bytes");
// The 256-byte text starts at 64 + 40 + 40 = 144, which puts the three numbers at 400, 404 and
// 408.
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayChatLine, sender, 0);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayChatLine, message_id, 64);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayChatLine, sender_account, 104);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayChatLine, text, 144);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayChatLine, own_line, 400);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayChatLine, system_line, 404);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayChatLine, sequence, 408);
static_assert(sizeof(VantrelLauncherCNetplayChatLine) == 412, "VantrelLauncherCNetplayChatLine is 412 bytes");
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayOnlinePlayer, name, 0);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayOnlinePlayer, account, 64);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayOnlinePlayer, country, 104);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayOnlinePlayer, room_name, 108);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayOnlinePlayer, in_room, 172);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayOnlinePlayer, hosting, 176);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayOnlinePlayer, is_local, 180);
static_assert(sizeof(VantrelLauncherCNetplayOnlinePlayer) == 184,
              "VantrelLauncherCNetplayOnlinePlayer is 184 bytes");
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayNeedMod, package_id, 0);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayNeedMod, version, 96);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayNeedMod, name, 128);
// The reserved bytes are pinned like the live fields, as they hold the record at 192 + 8 = 200.
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayNeedMod, reserved, 192);
static_assert(sizeof(VantrelLauncherCNetplayNeedMod) == 200, "VantrelLauncherCNetplayNeedMod is 200 bytes");
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLobbyMod, package_id, 0);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLobbyMod, version, 96);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLobbyMod, name, 128);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLobbyMod, installed, 192);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLobbyMod, status, 196);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLobbyMod, builtin, 292);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLobbyMod, reserved, 296);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLobbyMod, host_features, 300);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLobbyMod, plan_features, 492);
// The two 192-byte feature texts close the record: 300 + 192 + 192 = 684.
static_assert(sizeof(VantrelLauncherCNetplayLobbyMod) == 684, "VantrelLauncherCNetplayLobbyMod is 684 bytes");
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayAutomatchRuleset, id, 0);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayAutomatchRuleset, label, 48);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayAutomatchRuleset, caps_summary, 112);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayAutomatchRuleset, game_version, 240);
// 48 + 64 + 128 + 48 = 288, a multiple of four, so the one number lands aligned.
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayAutomatchRuleset, max_players, 288);
static_assert(sizeof(VantrelLauncherCNetplayAutomatchRuleset) == 292,
              "VantrelLauncherCNetplayAutomatchRuleset is 292 bytes");
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayAutomatchFound, opponent_name, 0);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayAutomatchFound, opponent_handle, 64);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayAutomatchFound, opponent_country, 128);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayAutomatchFound, label, 132);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayAutomatchFound, round_trip_ms, 196);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayAutomatchFound, seconds_left, 200);
// The texts take 64 + 64 + 4 + 64 = 196 bytes and the two numbers 8 more.
static_assert(sizeof(VantrelLauncherCNetplayAutomatchFound) == 204,
              "VantrelLauncherCNetplayAutomatchFound is 204 bytes");
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLocalAddress, address, 0);
VANTREL_NETPLAY_PIN(VantrelLauncherCNetplayLocalAddress, adapter, 64);
static_assert(sizeof(VantrelLauncherCNetplayLocalAddress) == 128,
              "VantrelLauncherCNetplayLocalAddress is 128 bytes");

// A user-data word, then 126 function slots (slot n at n pointer sizes). `caps` arguments are
// the launcher's working settings block, which the host may read to publish the match's caps.
struct VantrelLauncherCNetplayCallbacks {
    // Position 0 of the table, which is why the slots count from 1. The launcher hands this word
    // back as the first argument of a call and need not know what it points to.
    void* user_data;
    // The table has no slot that frees a text, so a returned const char* is not the launcher's to
    // release. The same goes for the other slots returning one.
    const char* (*default_url)(void* user);  // 1
    int (*set_url)(void* user, const char* url);
    int (*connect)(void* user);
    int (*connected)(void* user);
    void (*pump)(void* user);  // 5
    void (*set_player_name)(void* user, const char* name);
    const char* (*player_name)(void* user);
    int (*request_list)(void* user);
    int (*list_count)(void* user);
    // Copies one row into the caller's record, so the launcher holds no pointer into the host's
    // list. list_count is the companion that gives the number of rows.
    int (*list_get)(void* user, int index, VantrelLauncherCNetplayRoomRow* out);  // 10
    int (*local_ip)(void* user, char* buffer, int capacity);
    int (*external_ip)(void* user, char* buffer, int capacity);
    // `bind` holds 64 bytes; an empty one receives the default endpoint.
    int (*create)(void* user, const char* room_name, char* bind, const char* password, const void* caps,
                  int lan, int seats);
    // 0 joined; -2 wrong password; -3 no room at that address; VANTREL_NETPLAY_JOIN_NOT_DIALLED:
    // a LAN room's address was not dialled and no room was found otherwise, why in slots 30 and
    // 125; VANTREL_NETPLAY_JOIN_LOOKING_UP: the LAN room's host name is still being looked up,
    // nothing changed (the same join asked again, once a frame, answers when it is done); any
    // other value: refused.
    int (*join)(void* user, const char* room_id, const char* password, const char* bind);
    int (*leave)(void* user);  // 15
    int (*in_lobby)(void* user);
    int (*is_host)(void* user);
    int (*member_count)(void* user);
    // `index` runs over members, not seats; the row says which seat the member has, if one.
    int (*member_get)(void* user, int index, VantrelLauncherCNetplayMember* out);
    int (*move_member)(void* user, int from_seat, int to_seat);  // 20
    int (*local_ready)(void* user);
    int (*all_ready)(void* user);
    int (*set_ready)(void* user, int ready);
    int (*request_start)(void* user, const void* caps);
    // First step of a launch: launch_pending reports it, fill_launch copies its record, and then
    // take_launch ends it when the game got the record, or clear_launch_pending when the launcher
    // refused it or take_launch is null.
    int (*launch_pending)(void* user);  // 25
    // Drops the pending launch the launcher refused or left: the room takes the next one.
    int (*clear_launch_pending)(void* user);
    // Has to come before take_launch or clear_launch_pending, which consume the launch it reads.
    int (*fill_launch)(void* user, VantrelLauncherCNetplayLaunch* out);
    int (*local_address_get)(void* user, int index, VantrelLauncherCNetplayLocalAddress* out);
    int (*kick_member)(void* user, int seat);
    // Tells the last error; last_error_detail in slot 125 adds the particulars when there are any,
    // so a full message needs both.
    const char* (*last_error)(void* user);  // 30
    void (*clear_last_error)(void* user);
    // From here on many settings come as a pair of get and set slots. As a slot may be null by
    // itself, test the one about to be called, not its partner.
    int (*input_delay_get)(void* user);
    // Counted in frames, not milliseconds like the latencies in the rows.
    int (*input_delay_set)(void* user, int frames);
    int (*force_input_relay_get)(void* user);
    int (*force_input_relay_set)(void* user, int on);  // 35
    int (*lobby_max_slots)(void* user);
    int (*force_turn_get)(void* user);
    int (*force_turn_set)(void* user, int on);
    int (*rollback_get)(void* user);
    int (*rollback_set)(void* user, int on);  // 40
    int (*input_prediction_get)(void* user);
    int (*input_prediction_set)(void* user, int frames);
    int (*multitap_analog_get)(void* user);
    int (*multitap_analog_set)(void* user, int on);
    int (*connecting)(void* user);  // 45
    int (*need_mods_count)(void* user);
    int (*need_mods_get)(void* user, int index, VantrelLauncherCNetplayNeedMod* out);
    int (*need_mods_can_transfer)(void* user);
    // Not a function, and not to be called: it holds place 49, so slots 50 to 126 keep their
    // numbers. Removing it would shift them all by one pointer.
    void* reserved_49;
    void (*mod_xfer_cancel)(void* user);   // 50
    // 0 is a transfer still active, so only a negative value means that none is running.
    int (*mod_xfer_progress)(void* user);  // 0..100 while active, -1 idle, -2 failed
    int (*mod_xfer_failed)(void* user, char* buffer, int capacity);
    int (*lobby_kind_available)(void* user);
    int (*lobby_kind_get)(void* user);
    int (*lobby_kind_set)(void* user, int kind);  // 55
    int (*push_match_caps)(void* user);
    // A list apart from need_mods_count and need_mods_get, with its own record type; an index into
    // one says nothing about the other.
    int (*lobby_mods_count)(void* user);
    int (*lobby_mods_get)(void* user, int index, VantrelLauncherCNetplayLobbyMod* out);
    int (*lobby_mods_missing)(void* user);
    int (*lobby_mods_download)(void* user);  // 60
    int (*lobby_mods_can_download)(void* user);
    // Takes a row index, where lobby_mods_download takes none. lobby_mods_progress_one is likewise
    // asked row by row.
    int (*lobby_mods_download_one)(void* user, int index);
    int (*lobby_mods_progress_one)(void* user, int index);
    int (*seat_move_self)(void* user, int seat);
    int (*seat_swap_request)(void* user, int seat);  // 65
    // Two results beside the return value: the name goes into the buffer and the seat through the
    // pointer.
    int (*seat_swap_incoming)(void* user, char* name, int capacity, int* seat);
    int (*seat_swap_respond)(void* user, int accept);
    // Refused is -1, which counts as true in C, so compare with the exact value instead of testing
    // for non-zero.
    int (*seat_swap_outgoing)(void* user);  // 0 none, 1 pending, 2 accepted, -1 refused
    int (*seat_swap_clear)(void* user);
    int (*allow_spectators_get)(void* user);  // 70
    int (*allow_spectators_set)(void* user, int on);
    int (*lobby_allow_spectators)(void* user);
    int (*lobby_max_spectators)(void* user);
    int (*lobby_spectator_count)(void* user);
    int (*local_is_spectator)(void* user);  // 75
    int (*spectator_slot)(void* user, int index);
    int (*memcard_share_set)(void* user, int card, int offered);
    int (*memcard_share_get)(void* user);
    int (*memcard_share_local_set)(void* user, int card_in);
    int (*chat_send)(void* user, const char* text);  // 80
    // Pairs with chat_get. The server_chat slots 86 to 88 repeat the send, count and get trio with
    // the same row type but a list of their own.
    int (*chat_count)(void* user);
    int (*chat_get)(void* user, int index, VantrelLauncherCNetplayChatLine* out);
    int (*host_spectate_supported)(void* user);
    int (*online_count)(void* user);
    int (*online_get)(void* user, int index, VantrelLauncherCNetplayOnlinePlayer* out);  // 85
    int (*server_chat_send)(void* user, const char* text);
    int (*server_chat_count)(void* user);
    int (*server_chat_get)(void* user, int index, VantrelLauncherCNetplayChatLine* out);
    int (*name_rejected)(void* user, const char* name);
    int (*account_available)(void* user);  // 90
    int (*account_login_begin)(void* user);
    int (*account_state)(void* user);
    const char* (*account_handle)(void* user);
    const char* (*account_username)(void* user);
    const char* (*account_error)(void* user);  // 95
    int (*account_sign_out)(void* user);
    int (*account_set_handle)(void* user, const char* handle);
    // `message_ids` is an array of `id_count` texts, the form in which ids stand in the chat rows.
    int (*chat_report)(void* user, const char* const* message_ids, int id_count, const char* reason,
                       const char* note);
    int (*set_blocks)(void* user, const char* blocked);
    int (*list_scope_set)(void* user, int scope);  // 100
    int (*automatch_available)(void* user);
    int (*automatch_ruleset_count)(void* user);
    int (*automatch_ruleset_get)(void* user, int index, VantrelLauncherCNetplayAutomatchRuleset* out);
    // Wants the id text of a ruleset row, not its index.
    int (*automatch_queue)(void* user, const char* ruleset_id);
    int (*automatch_cancel)(void* user);  // 105
    int (*automatch_state)(void* user);
    int (*automatch_queued_secs)(void* user);
    int (*automatch_pool)(void* user);
    int (*automatch_found_get)(void* user, VantrelLauncherCNetplayAutomatchFound* out);
    // One slot gives both answers, by the value of `accept`; there is no separate one to decline.
    int (*automatch_accept)(void* user, int accept);  // 110
    const char* (*automatch_error)(void* user);
    int (*session_variant_count)(void* user);
    // Returns the label and writes the variant's id through `id`. That id, not the index, is what
    // session_variant_get and session_variant_set deal in.
    const char* (*session_variant_label)(void* user, int index, int* id);
    int (*session_variant_get)(void* user);
    int (*session_variant_set)(void* user, int id);  // 115
    // The answer may depend on the kind of room, so pass the same `lan` that create will get.
    int (*create_max_slots)(void* user, int lan);
    // 0 is an answer here, so test for negative before using it as an on or off.
    int (*create_default_rollback)(void* user, int seats);  // negative: no answer
    // 0 accepted; non-zero refused, with an optional message in `error` (capacity 512).
    int (*accept_launch_record)(void* user, const char* text, char* error, int capacity);
    int (*relay_host_get)(void* user);
    int (*relay_host_set)(void* user, int on);  // 120
    int (*relay_status)(void* user, char* buffer, int capacity);
    void (*local_launch_gate_set)(void* user, int launch_possible);
    int (*relay_via_ice_get)(void* user);
    int (*relay_via_ice_set)(void* user, int on);  // 124
    // What the last error code is said with (the address and the system's words of a match that
    // could not start, or of a host name a LAN join could not look up); empty when the code's own
    // sentence says it all.
    const char* (*last_error_detail)(void* user);  // 125
    // The launcher handed the pending launch's filled record to the game: the launch is consumed
    // and the room drops a further one until the match has run. Without it the launcher consumes
    // the launch through clear_launch_pending.
    int (*take_launch)(void* user);  // 126
};

// Both are negative and apart from -2 and -3, so the answers of join stay distinct. Their meaning
// differs: NOT_DIALLED ends the attempt, while LOOKING_UP asks the caller to repeat the same join
// on a later frame.
constexpr int VANTREL_NETPLAY_JOIN_NOT_DIALLED = -4;
constexpr int VANTREL_NETPLAY_JOIN_LOOKING_UP = -5;

// Slot n sits n pointers into the table.
#define VANTREL_NETPLAY_SLOT(slot, n)                                                      \
    static_assert(offsetof(VantrelLauncherCNetplayCallbacks, slot) == (n) * sizeof(void*), \
                  "slot " #n " moved")
// 1 + 126 = 127 words, 1016 bytes with eight-byte pointers. This catches a slot appended at the
// end, which would leave the offsets below unchanged.
static_assert(sizeof(VantrelLauncherCNetplayCallbacks) == 127 * sizeof(void*),
              "a user-data word and 126 slots");
// A slot put in or taken out makes the ones behind it fail as well, so the first message in the
// list shows where the shift began. Position is the only thing compared: changed arguments pass
// unnoticed here and have to be matched by hand on both sides.
VANTREL_NETPLAY_SLOT(default_url, 1);
VANTREL_NETPLAY_SLOT(set_url, 2);
VANTREL_NETPLAY_SLOT(connect, 3);
VANTREL_NETPLAY_SLOT(connected, 4);
VANTREL_NETPLAY_SLOT(pump, 5);
VANTREL_NETPLAY_SLOT(set_player_name, 6);
VANTREL_NETPLAY_SLOT(player_name, 7);
VANTREL_NETPLAY_SLOT(request_list, 8);
VANTREL_NETPLAY_SLOT(list_count, 9);
VANTREL_NETPLAY_SLOT(list_get, 10);
VANTREL_NETPLAY_SLOT(local_ip, 11);
VANTREL_NETPLAY_SLOT(external_ip, 12);
VANTREL_NETPLAY_SLOT(create, 13);
VANTREL_NETPLAY_SLOT(join, 14);
VANTREL_NETPLAY_SLOT(leave, 15);
VANTREL_NETPLAY_SLOT(in_lobby, 16);
VANTREL_NETPLAY_SLOT(is_host, 17);
VANTREL_NETPLAY_SLOT(member_count, 18);
VANTREL_NETPLAY_SLOT(member_get, 19);
VANTREL_NETPLAY_SLOT(move_member, 20);
VANTREL_NETPLAY_SLOT(local_ready, 21);
VANTREL_NETPLAY_SLOT(all_ready, 22);
VANTREL_NETPLAY_SLOT(set_ready, 23);
VANTREL_NETPLAY_SLOT(request_start, 24);
VANTREL_NETPLAY_SLOT(launch_pending, 25);
VANTREL_NETPLAY_SLOT(clear_launch_pending, 26);
VANTREL_NETPLAY_SLOT(fill_launch, 27);
VANTREL_NETPLAY_SLOT(local_address_get, 28);
VANTREL_NETPLAY_SLOT(kick_member, 29);
VANTREL_NETPLAY_SLOT(last_error, 30);
VANTREL_NETPLAY_SLOT(clear_last_error, 31);
VANTREL_NETPLAY_SLOT(input_delay_get, 32);
VANTREL_NETPLAY_SLOT(input_delay_set, 33);
VANTREL_NETPLAY_SLOT(force_input_relay_get, 34);
VANTREL_NETPLAY_SLOT(force_input_relay_set, 35);
VANTREL_NETPLAY_SLOT(lobby_max_slots, 36);
VANTREL_NETPLAY_SLOT(force_turn_get, 37);
VANTREL_NETPLAY_SLOT(force_turn_set, 38);
VANTREL_NETPLAY_SLOT(rollback_get, 39);
VANTREL_NETPLAY_SLOT(rollback_set, 40);
VANTREL_NETPLAY_SLOT(input_prediction_get, 41);
VANTREL_NETPLAY_SLOT(input_prediction_set, 42);
VANTREL_NETPLAY_SLOT(multitap_analog_get, 43);
VANTREL_NETPLAY_SLOT(multitap_analog_set, 44);
VANTREL_NETPLAY_SLOT(connecting, 45);
VANTREL_NETPLAY_SLOT(need_mods_count, 46);
VANTREL_NETPLAY_SLOT(need_mods_get, 47);
VANTREL_NETPLAY_SLOT(need_mods_can_transfer, 48);
// The placeholder is checked too, since it is what keeps mod_xfer_cancel at 50.
VANTREL_NETPLAY_SLOT(reserved_49, 49);
VANTREL_NETPLAY_SLOT(mod_xfer_cancel, 50);
VANTREL_NETPLAY_SLOT(mod_xfer_progress, 51);
VANTREL_NETPLAY_SLOT(mod_xfer_failed, 52);
VANTREL_NETPLAY_SLOT(lobby_kind_available, 53);
VANTREL_NETPLAY_SLOT(lobby_kind_get, 54);
VANTREL_NETPLAY_SLOT(lobby_kind_set, 55);
VANTREL_NETPLAY_SLOT(push_match_caps, 56);
VANTREL_NETPLAY_SLOT(lobby_mods_count, 57);
VANTREL_NETPLAY_SLOT(lobby_mods_get, 58);
VANTREL_NETPLAY_SLOT(lobby_mods_missing, 59);
VANTREL_NETPLAY_SLOT(lobby_mods_download, 60);
VANTREL_NETPLAY_SLOT(lobby_mods_can_download, 61);
VANTREL_NETPLAY_SLOT(lobby_mods_download_one, 62);
VANTREL_NETPLAY_SLOT(lobby_mods_progress_one, 63);
VANTREL_NETPLAY_SLOT(seat_move_self, 64);
VANTREL_NETPLAY_SLOT(seat_swap_request, 65);
VANTREL_NETPLAY_SLOT(seat_swap_incoming, 66);
VANTREL_NETPLAY_SLOT(seat_swap_respond, 67);
VANTREL_NETPLAY_SLOT(seat_swap_outgoing, 68);
VANTREL_NETPLAY_SLOT(seat_swap_clear, 69);
VANTREL_NETPLAY_SLOT(allow_spectators_get, 70);
VANTREL_NETPLAY_SLOT(allow_spectators_set, 71);
VANTREL_NETPLAY_SLOT(lobby_allow_spectators, 72);
VANTREL_NETPLAY_SLOT(lobby_max_spectators, 73);
VANTREL_NETPLAY_SLOT(lobby_spectator_count, 74);
VANTREL_NETPLAY_SLOT(local_is_spectator, 75);
VANTREL_NETPLAY_SLOT(spectator_slot, 76);
VANTREL_NETPLAY_SLOT(memcard_share_set, 77);
VANTREL_NETPLAY_SLOT(memcard_share_get, 78);
VANTREL_NETPLAY_SLOT(memcard_share_local_set, 79);
VANTREL_NETPLAY_SLOT(chat_send, 80);
VANTREL_NETPLAY_SLOT(chat_count, 81);
VANTREL_NETPLAY_SLOT(chat_get, 82);
VANTREL_NETPLAY_SLOT(host_spectate_supported, 83);
VANTREL_NETPLAY_SLOT(online_count, 84);
VANTREL_NETPLAY_SLOT(online_get, 85);
VANTREL_NETPLAY_SLOT(server_chat_send, 86);
VANTREL_NETPLAY_SLOT(server_chat_count, 87);
VANTREL_NETPLAY_SLOT(server_chat_get, 88);
VANTREL_NETPLAY_SLOT(name_rejected, 89);
VANTREL_NETPLAY_SLOT(account_available, 90);
VANTREL_NETPLAY_SLOT(account_login_begin, 91);
VANTREL_NETPLAY_SLOT(account_state, 92);
VANTREL_NETPLAY_SLOT(account_handle, 93);
VANTREL_NETPLAY_SLOT(account_username, 94);
VANTREL_NETPLAY_SLOT(account_error, 95);
VANTREL_NETPLAY_SLOT(account_sign_out, 96);
VANTREL_NETPLAY_SLOT(account_set_handle, 97);
VANTREL_NETPLAY_SLOT(chat_report, 98);
VANTREL_NETPLAY_SLOT(set_blocks, 99);
VANTREL_NETPLAY_SLOT(list_scope_set, 100);
VANTREL_NETPLAY_SLOT(automatch_available, 101);
VANTREL_NETPLAY_SLOT(automatch_ruleset_count, 102);
VANTREL_NETPLAY_SLOT(automatch_ruleset_get, 103);
VANTREL_NETPLAY_SLOT(automatch_queue, 104);
VANTREL_NETPLAY_SLOT(automatch_cancel, 105);
VANTREL_NETPLAY_SLOT(automatch_state, 106);
VANTREL_NETPLAY_SLOT(automatch_queued_secs, 107);
VANTREL_NETPLAY_SLOT(automatch_pool, 108);
VANTREL_NETPLAY_SLOT(automatch_found_get, 109);
VANTREL_NETPLAY_SLOT(automatch_accept, 110);
VANTREL_NETPLAY_SLOT(automatch_error, 111);
VANTREL_NETPLAY_SLOT(session_variant_count, 112);
VANTREL_NETPLAY_SLOT(session_variant_label, 113);
VANTREL_NETPLAY_SLOT(session_variant_get, 114);
VANTREL_NETPLAY_SLOT(session_variant_set, 115);
VANTREL_NETPLAY_SLOT(create_max_slots, 116);
VANTREL_NETPLAY_SLOT(create_default_rollback, 117);
VANTREL_NETPLAY_SLOT(accept_launch_record, 118);
VANTREL_NETPLAY_SLOT(relay_host_get, 119);
VANTREL_NETPLAY_SLOT(relay_host_set, 120);
VANTREL_NETPLAY_SLOT(relay_status, 121);
VANTREL_NETPLAY_SLOT(local_launch_gate_set, 122);
VANTREL_NETPLAY_SLOT(relay_via_ice_get, 123);
VANTREL_NETPLAY_SLOT(relay_via_ice_set, 124);
// Slots 125 and 126 stand at the end rather than beside last_error and fill_launch, which they
// belong with: placing them there would renumber what follows.
VANTREL_NETPLAY_SLOT(last_error_detail, 125);
// A new slot goes after this one, with a check of its own and the word count raised from 127.
VANTREL_NETPLAY_SLOT(take_launch, 126);

}  // extern "C"
