// Inside the netplay host only: the state its source files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/vantrel_netplay_host.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet_lan_direct.h"
#include "netplay/vnet_lan_lobby.h"
#include "netplay/vnet_lobby_client.h"
#include "platform/platform_diag.h"

constexpr int VANTREL_HOST_LOCAL_ADDRESSES = 16;
constexpr int VANTREL_HOST_CHAT_LINES = 64;
constexpr int VANTREL_HOST_DOWNLOADS = 16;

// One address of this machine's adapters.
struct VNetHostIceStatus;
struct VNetHostRelayStatus;
struct VNetLanBeacon;

struct VantrelHostLocalAddress {
    char address[16];
    char adapter[128];
};

// The host's one state record, changed only by the host's own operations.
struct VantrelNetplayHostState {
    int initialised;
    VantrelNetplayHostConfig config;
    const VantrelNetplayModOps* mod_ops;
    // Mode: all clear is online; joined_direct implies joined_lan.
    int hosting_lan;
    int joined_lan;
    int joined_direct;
    VNetLanRoom lan_room;
    VantrelLauncherCNetplayLaunch lan_launch;  // valid: a LAN launch is armed
    VNetLanDirectHost* direct_host;
    VNetLanDirectGuest* direct_guest;
    // A Direct IP join, kept for a rematch re-join.
    char guest_peer[64];
    char guest_bind[64];
    char guest_password[64];
    char resume_endpoint[64];
    char url[256];  // empty: the lobby client's default
    char runtime_error[64];
    // What the runtime error code is said with (the address and the system's words of a start
    // that failed); empty: the code's own sentence.
    char runtime_error_detail[160];
    // This run came back from a LAN match (its room may be gone since): the Netplay page opens on
    // LAN / Direct IP.
    int rematch_lan;
    char external_ip[16];
    VantrelHostLocalAddress local[VANTREL_HOST_LOCAL_ADDRESSES];
    int local_count;
    // Room settings.
    int input_delay;
    int rollback;
    int max_seats;
    int prediction;
    int force_turn;
    int force_input_relay;
    int session_variant;
    // LAN room chat.
    VNetChatLine chat[VANTREL_HOST_CHAT_LINES];
    int chat_head, chat_count, chat_seq;
    // Seat swap: outgoing 0 none, 1 pending, 2 accepted, -1 refused.
    int swap_incoming;
    int swap_outgoing;
    // Direct IP re-open and rematch re-join.
    int reopen;
    uint64_t reopen_next_ms;
    int rejoin;
    uint64_t rejoin_deadline_ms;
    uint32_t lan_session_counter;
    int lan_start_seen;
    // The session number of a LAN start whose launch was taken or refused: a room that stays
    // started does not arm that start again.
    uint32_t lan_spent_session;
    int lan_spent;
    int lan_guest_rtt_ms;  // -1 unknown
    int room_scope;        // 0 all, 1 LAN, 2 online
    // Lobby mod downloads queued by the player.
    char dl_ids[VANTREL_HOST_DOWNLOADS][96];
    char dl_versions[VANTREL_HOST_DOWNLOADS][32];
    int dl_count;
    int dl_next;
    char adopted_set[512];
    char published_set[1024];
    // The pump's own.
    char account_url[256];  // the URL the account module was last pointed at
    int account_secret_set;
    int desync_reported;  // cleared while not connected
    int reopen_warned;    // the re-listen failure line of this rematch was printed
};

extern VantrelNetplayHostState g_netplay_host;

// The ways the host reaches the machine, replaceable by tests: the STUN server external-address
// discovery asks (null or empty host: the engine's built-in server; port 0: its default) and the
// adapter enumeration.
struct VantrelNetplayHostSeams {
    const char* stun_host;
    uint16_t stun_port;
    int (*enumerate_ipv4)(VNetIpv4Row* rows, int capacity);
    uint64_t (*now_ms)(void);  // null: the monotonic clock
};
extern VantrelNetplayHostSeams g_netplay_host_seams;

// The back end a slot serves, from the mode flags.
enum VantrelHostMode : int {
    NETPLAY_HOST_ONLINE = 0,
    NETPLAY_HOST_LAN_HOST,
    NETPLAY_HOST_LAN_FILE_GUEST,    // joined through the same-machine room file
    NETPLAY_HOST_LAN_DIRECT_GUEST,  // joined through Direct IP
};

// ---- vantrel_netplay_host.cpp -----------------------------------------------------------------
VantrelHostMode netplay_host_mode(void);
// The player's name: the lobby's display name, else the one stored in the settings; may be empty.
const char* netplay_host_player_name(void);
// Whether setters of room settings may act: 0 for a LAN guest and for an online member of a room
// who is not its host.
int netplay_host_may_change_room(void);
// Copies at most capacity - 1 bytes of `src` (null: empty) without ending inside a UTF-8
// sequence, and terminates.
void netplay_host_copy(char* dst, size_t capacity, const char* src);
// The game name of the configuration, "Game" when empty; its version, "0.0.0" when empty.
const char* netplay_host_game_name(void);
const char* netplay_host_game_version(void);
// The room file's path: 1 when it fits `out`.
int netplay_host_room_file_path(char* out, int capacity);
// Reports one line of the host's own through the diagnostics sink.
void netplay_host_diag(const char* fmt, ...) PLATFORM_PRINTF(1, 2);
// Copies like netplay_host_copy, leaving out control characters: for texts that come from a peer or the
// service and end up in the launcher's rows and status lines.
void netplay_host_copy_clean(char* dst, size_t capacity, const char* src);

// ---- vantrel_netplay_host_slots.cpp -----------------------------------------------------------
// How the lobby seats of a starting match become session slots.
struct VantrelSlotPlan {
    int local_slot;                       // -1 when the local player has none
    int slot_count;                       // at least 2
    int present_mask;                     // bit n: slot n is occupied
    int seat_map[VANTREL_NETPLAY_SEATS];  // lobby seat of each slot, -1 unused
    int reserved_slot;                    // always -1
};
void plan_session_slots(const int* seats, int count, int host_seat, int local_seat, int local_is_host,
                        VantrelSlotPlan* out);
// The caps a host publishes; `caps_arg` goes unchanged to the fill_caps hook.
void default_caps(VNetMatchCaps* out, const void* caps_arg);
// A new match key for each start (a LAN room's, or an online match's on the host's own port):
// random bytes, or 0 (no key: the first valid guest datagram teaches the peer) only when none
// could be had.
uint64_t netplay_host_fresh_match_key(void);
// The caps of the current room: a LAN room's built from its record, else the lobby client's.
const VNetMatchCaps* room_caps(void);
// An input delay held to 2..20; a prediction of 0 or less as 0, 1 as 2, above 16 as 16.
int netplay_host_clamp_delay(int frames);
int netplay_host_normalise_prediction(int frames);
// 1 when `id` is an id of the variant table, or 0 when there is no table.
int netplay_host_variant_known(int id);
// A seat count limited by the configuration's player counts (2 to 8).
int netplay_host_limit_seats(int seats);
int cb_fill_launch(void* user, VantrelLauncherCNetplayLaunch* out);
// 1 while the lobby's pending launch is the one whose record slot 27 last filled.
int netplay_host_online_launch_filled(void);

// ---- vantrel_netplay_host_mods.cpp ------------------------------------------------------------
// Adopts the host's mod set when this peer is a guest; run by the pump and before a launch.
void mod_set_sync_step(void);
// 1 when the local mods match the room's set, else 0 with the runtime error code set.
int room_mods_ready(void);
// This peer's installed packages as offer rows (one per package id): the lobby client's offer.
int mod_offer_rows(VNetModPkgRow* rows, int capacity);
// Refreshes the LAN room record's mod set text.
void fill_lan_mod_set(void);
// The pump's steps: a host republishes when its mods change, a guest re-announces its offer
// every 60th pump when its files changed, and the download-all queue moves on.
void host_caps_watch_step(void);
void reannounce_offer_on_change(void);
void dl_queue_step(void);
// Installs the offer supplier and, when the mod runtime can export and install, the transfer
// hooks (else removes them): 1 when installed.
int netplay_host_install_mod_hooks(void);
// Takes them out of the lobby client again: once the host is shut down they would read its
// mod runtime, which its caller may have ended.
void netplay_host_remove_mod_hooks(void);

// ---- vantrel_netplay_host_online.cpp ----------------------------------------------------------
// The relay status text of an online room from the hub's status (null: the hub has no role)
// and the host relay's: 1 when written.
int netplay_host_relay_status_text(const VNetHostIceStatus* ice, const VNetHostRelayStatus* relay,
                                   char* buffer, int capacity);
// 1 when the lobby client's room list holds a row of `room_id` (as the list slot gives it).
int netplay_host_online_lists_room(const char* room_id);
// Fills the slots of online rooms (and their neutral answers in LAN) into the table.
void netplay_host_fill_online_slots(VantrelLauncherCNetplayCallbacks* table);
// Fills the lobby mod slots into the table.
void netplay_host_fill_mod_slots(VantrelLauncherCNetplayCallbacks* table);

// ---- vantrel_netplay_host_lan.cpp -------------------------------------------------------------
// The beacon port the host announces and listens on (0: the standard 48777); tests set their own.
extern uint16_t g_netplay_host_beacon_port;
// Puts the LAN slots in front of the online ones already in the table (the online slots serve
// every call outside a LAN room).
void netplay_host_fill_lan_slots(VantrelLauncherCNetplayCallbacks* table);
// The pump's LAN step: the guest's upkeep, the Direct IP sockets (chat, seat swaps, pings), the
// beacon announcement and listening.
void netplay_host_lan_pump_step(void);
// The beacon listener once the pump opened it, else null.
VNetLanBeacon* netplay_host_lan_beacon_listener(void);
// Closes the LAN sockets and forgets the session numbers and once-only messages.
void netplay_host_lan_reset(void);
// For the rematch steps: rewrites the room file from the record (0, or -1), the port text after
// the last ':' of an endpoint ("7777" when none), and a LAN guest leaving its room.
int netplay_host_lan_write_room(void);
void netplay_host_lan_port_text(const char* endpoint, char* out, size_t capacity);
void netplay_host_lan_drop_guest_state(void);

// ---- vantrel_netplay_host_pump.cpp ------------------------------------------------------------
// The monotonic clock, or the seam's.
uint64_t netplay_host_now_ms(void);
// The rematch step machines: the host's Direct IP re-listen and the guest's re-join.
void netplay_host_reopen_step(void);
void netplay_host_rejoin_step(void);
void cb_pump(void* user);
