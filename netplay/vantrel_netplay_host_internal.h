// Inside the netplay host only: the state its source files share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/vantrel_netplay_host.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet_lan_direct.h"
#include "netplay/vnet_lan_lobby.h"
#include "netplay/vnet_lobby_client.h"

constexpr int VANTREL_HOST_LOCAL_ADDRESSES = 16;
constexpr int VANTREL_HOST_CHAT_LINES = 64;
constexpr int VANTREL_HOST_DOWNLOADS = 16;

// One address of this machine's adapters.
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
    int lan_guest_rtt_ms;  // -1 unknown
    int room_scope;        // 0 all, 1 LAN, 2 online
    // Lobby mod downloads queued by the player.
    char dl_ids[VANTREL_HOST_DOWNLOADS][96];
    char dl_versions[VANTREL_HOST_DOWNLOADS][32];
    int dl_count;
    int dl_next;
    char adopted_set[512];
    char published_set[1024];
};

extern VantrelNetplayHostState g_vnh;

// The ways the host reaches the machine, replaceable by tests: the STUN server external-address
// discovery asks (null or empty host: the engine's built-in server; port 0: its default) and the
// adapter enumeration.
struct VantrelNetplayHostSeams {
    const char* stun_host;
    uint16_t stun_port;
    int (*enumerate_ipv4)(VNetIpv4Row* rows, int capacity);
};
extern VantrelNetplayHostSeams g_vnh_seams;

// The back end a slot serves, from the mode flags.
enum VantrelHostMode : int {
    VNH_ONLINE = 0,
    VNH_LAN_HOST,
    VNH_LAN_FILE_GUEST,    // joined through the same-machine room file
    VNH_LAN_DIRECT_GUEST,  // joined through Direct IP
};

// ---- vantrel_netplay_host.cpp -----------------------------------------------------------------
VantrelHostMode vnh_mode(void);
// Whether setters of room settings may act: 0 for a LAN guest and for an online member of a room
// who is not its host.
int vnh_may_change_room(void);
// Copies at most capacity - 1 bytes of `src` (null: empty) without ending inside a UTF-8
// sequence, and terminates.
void vnh_copy(char* dst, size_t capacity, const char* src);
// The game name of the configuration, "Game" when empty; its version, "0.0.0" when empty.
const char* vnh_game_name(void);
const char* vnh_game_version(void);
// The room file's path: 1 when it fits `out`.
int vnh_room_file_path(char* out, int capacity);
