// The launcher's table of netplay operations, the row records its getters fill and the launch
// record of a match. The netplay host fills one table; the launcher reaches netplay through
// nothing else. Every slot is called with the table's user data first and may be null (its
// controls then stay hidden). Getters zero the caller's row first; texts are terminated within
// their arrays and cut silently at their width.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

constexpr int VANTREL_NETPLAY_ENDPOINT_BYTES = 64;
constexpr int VANTREL_NETPLAY_SEATS = 8;

// The record between the netplay host and the game's netplay glue at launch; its order and
// widths are fixed. A record whose `valid` word is 0 carries no launch.
struct VantrelLauncherCNetplayLaunch {
    int32_t valid;
    int32_t local_slot;  // for a spectator the lobby seat or -1
    int32_t input_player;
    char bind[VANTREL_NETPLAY_ENDPOINT_BYTES];  // host and port the local session socket binds
    char peer[VANTREL_NETPLAY_ENDPOINT_BYTES];  // empty for a LAN host
    uint32_t session_number;
    int32_t input_delay;       // 2..20
    int32_t input_prediction;  // 0, or 2..16
    int32_t seat_count;
    int32_t seats_present;
    int32_t present_mask;  // bit n: slot n is occupied
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t reserved_a;  // 0
    int32_t spectator;
    int32_t spectator_wire_seat;
    int32_t reserved_b;  // 0
    int32_t host_spectates;
    int32_t seat_map_valid;
    int32_t seat_map[VANTREL_NETPLAY_SEATS];  // lobby seat of each slot, -1 unused
    int32_t reserved_slot;                    // -1
    int32_t session_variant;
    int32_t lan_hub;
    int32_t ice_hub;
};
static_assert(sizeof(VantrelLauncherCNetplayLaunch) == 248, "the launch record is 248 bytes");
static_assert(offsetof(VantrelLauncherCNetplayLaunch, session_number) == 140,
              "the session number is at byte 140");

struct VantrelLauncherCNetplayRoomRow {
    char room_id[40];  // lobby id, "lan:" and the host endpoint, or the beacon's room id
    char name[64];
    char game_name[64];
    char game_version[32];
    int32_t players;
    int32_t max_players;
    int32_t has_password;
    int32_t latency_ms;  // -1 unknown
    int32_t room_kind;
    char host_country[4];
    int32_t allow_spectators;
    int32_t spectator_limit;
    int32_t spectator_count;
    int32_t latency_measured;  // from a completed probe
};

struct VantrelLauncherCNetplayMember {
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

struct VantrelLauncherCNetplayChatLine {
    char sender[64];
    char message_id[40];
    char sender_account[40];
    char text[256];  // already filtered
    int32_t own_line;
    int32_t system_line;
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

struct VantrelLauncherCNetplayNeedMod {
    char package_id[96];
    char version[32];
    char name[64];
    uint8_t reserved[8];
};

struct VantrelLauncherCNetplayLobbyMod {
    char package_id[96];
    char version[32];
    char name[64];
    int32_t installed;
    char status[96];
    int32_t builtin;
    int32_t reserved;
    char host_features[192];
    char plan_features[192];
};

struct VantrelLauncherCNetplayAutomatchRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char game_version[48];
    int32_t max_players;
};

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

// A user-data word, then 124 function slots (slot n at n pointer sizes). `caps` arguments are
// the launcher's working settings block, which the host may read to publish the match's caps.
struct VantrelLauncherCNetplayCallbacks {
    void* user_data;
    const char* (*default_url)(void* user);  // 1
    int (*set_url)(void* user, const char* url);
    int (*connect)(void* user);
    int (*connected)(void* user);
    void (*pump)(void* user);  // 5
    void (*set_player_name)(void* user, const char* name);
    const char* (*player_name)(void* user);
    int (*request_list)(void* user);
    int (*list_count)(void* user);
    int (*list_get)(void* user, int index, VantrelLauncherCNetplayRoomRow* out);  // 10
    int (*local_ip)(void* user, char* buffer, int capacity);
    int (*external_ip)(void* user, char* buffer, int capacity);
    // `bind` holds 64 bytes; an empty one receives the default endpoint.
    int (*create)(void* user, const char* room_name, char* bind, const char* password, const void* caps,
                  int lan, int seats);
    int (*join)(void* user, const char* room_id, const char* password, const char* bind);
    int (*leave)(void* user);  // 15
    int (*in_lobby)(void* user);
    int (*is_host)(void* user);
    int (*member_count)(void* user);
    int (*member_get)(void* user, int index, VantrelLauncherCNetplayMember* out);
    int (*move_member)(void* user, int from_seat, int to_seat);  // 20
    int (*local_ready)(void* user);
    int (*all_ready)(void* user);
    int (*set_ready)(void* user, int ready);
    int (*request_start)(void* user, const void* caps);
    int (*launch_pending)(void* user);  // 25
    int (*clear_launch_pending)(void* user);
    int (*fill_launch)(void* user, VantrelLauncherCNetplayLaunch* out);
    int (*local_address_get)(void* user, int index, VantrelLauncherCNetplayLocalAddress* out);
    int (*kick_member)(void* user, int seat);
    const char* (*last_error)(void* user);  // 30
    void (*clear_last_error)(void* user);
    int (*input_delay_get)(void* user);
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
    void* reserved_49;
    void (*mod_xfer_cancel)(void* user);   // 50
    int (*mod_xfer_progress)(void* user);  // 0..100 while active, -1 idle, -2 failed
    int (*mod_xfer_failed)(void* user, char* buffer, int capacity);
    int (*lobby_kind_available)(void* user);
    int (*lobby_kind_get)(void* user);
    int (*lobby_kind_set)(void* user, int kind);  // 55
    int (*push_match_caps)(void* user);
    int (*lobby_mods_count)(void* user);
    int (*lobby_mods_get)(void* user, int index, VantrelLauncherCNetplayLobbyMod* out);
    int (*lobby_mods_missing)(void* user);
    int (*lobby_mods_download)(void* user);  // 60
    int (*lobby_mods_can_download)(void* user);
    int (*lobby_mods_download_one)(void* user, int index);
    int (*lobby_mods_progress_one)(void* user, int index);
    int (*seat_move_self)(void* user, int seat);
    int (*seat_swap_request)(void* user, int seat);  // 65
    int (*seat_swap_incoming)(void* user, char* name, int capacity, int* seat);
    int (*seat_swap_respond)(void* user, int accept);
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
    int (*chat_report)(void* user, const char* const* message_ids, int id_count, const char* reason,
                       const char* note);
    int (*set_blocks)(void* user, const char* blocked);
    int (*list_scope_set)(void* user, int scope);  // 100
    int (*automatch_available)(void* user);
    int (*automatch_ruleset_count)(void* user);
    int (*automatch_ruleset_get)(void* user, int index, VantrelLauncherCNetplayAutomatchRuleset* out);
    int (*automatch_queue)(void* user, const char* ruleset_id);
    int (*automatch_cancel)(void* user);  // 105
    int (*automatch_state)(void* user);
    int (*automatch_queued_secs)(void* user);
    int (*automatch_pool)(void* user);
    int (*automatch_found_get)(void* user, VantrelLauncherCNetplayAutomatchFound* out);
    int (*automatch_accept)(void* user, int accept);  // 110
    const char* (*automatch_error)(void* user);
    int (*session_variant_count)(void* user);
    const char* (*session_variant_label)(void* user, int index, int* id);
    int (*session_variant_get)(void* user);
    int (*session_variant_set)(void* user, int id);  // 115
    int (*create_max_slots)(void* user, int lan);
    int (*create_default_rollback)(void* user, int seats);  // negative: no answer
    // 0 accepted; non-zero refused, with an optional message in `error` (capacity 512).
    int (*accept_launch_record)(void* user, const char* text, char* error, int capacity);
    int (*relay_host_get)(void* user);
    int (*relay_host_set)(void* user, int on);  // 120
    int (*relay_status)(void* user, char* buffer, int capacity);
    void (*local_launch_gate_set)(void* user, int launch_possible);
    int (*relay_via_ice_get)(void* user);
    int (*relay_via_ice_set)(void* user, int on);  // 124
};

static_assert(sizeof(void*) != 8 || sizeof(VantrelLauncherCNetplayCallbacks) == 125 * 8,
              "a user-data word and 124 slots");
static_assert(sizeof(void*) != 8 || offsetof(VantrelLauncherCNetplayCallbacks, in_lobby) == 16 * 8,
              "slot 16");
static_assert(sizeof(void*) != 8 || offsetof(VantrelLauncherCNetplayCallbacks, fill_launch) == 27 * 8,
              "slot 27");
static_assert(sizeof(void*) != 8 || offsetof(VantrelLauncherCNetplayCallbacks, rollback_get) == 39 * 8,
              "slot 39");
static_assert(sizeof(void*) != 8 ||
                  offsetof(VantrelLauncherCNetplayCallbacks, accept_launch_record) == 118 * 8,
              "slot 118");

}  // extern "C"
