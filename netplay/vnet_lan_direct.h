// Direct IP rooms: a guest that knows a LAN host's address and port joins its room with short
// text datagrams ("VNETDJ1", a type line, field lines, each ended by LF), and the same pair of
// sockets then carries the room until the match starts or a side leaves: pings, chat, seat
// swaps, room and match settings, start, kick, close and leave. One guest per room.
//
// Both contexts are pumped by the netplay host on its thread; sockets are non-blocking and only
// the blocking join waits. Sockets go through the engine's OS layer. What arrives from a port
// other than the peer's is not acted on (the guest accepts its join answer only from the address
// and port it dialled), and a host refuses an address that guessed the password wrong ten times
// within a minute until that minute is over. Datagrams dropped unread are counted by reason.
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lan_lobby.h"

// Results.
enum : int {
    VNET_LAN_DIRECT_OK = 0,
    VNET_LAN_DIRECT_FAILED = -1,    // socket or resource failure, unknown refusal, send failure
    VNET_LAN_DIRECT_FULL = -2,      // the room has its guest
    VNET_LAN_DIRECT_PASSWORD = -3,  // wrong password
    VNET_LAN_DIRECT_IDENTITY = -4,  // another game or version
    VNET_LAN_DIRECT_STARTED = -5,   // the match has started
    VNET_LAN_DIRECT_TIMEOUT = -6,   // the join timed out
    VNET_LAN_DIRECT_INVALID = -7,   // invalid argument, or a message too long
};

// Guest pump results beside 0 and -1.
enum : int {
    VNET_LAN_GUEST_STARTED = 1,
    VNET_LAN_GUEST_REMOVED = 2,  // kicked, or the room closed
    VNET_LAN_GUEST_ROUND_TRIP = 3,
};

constexpr int VNET_LAN_DATAGRAM_MAX = 2046;  // text bytes a sender may send
constexpr int VNET_LAN_CHAT_LINES = 16;
constexpr int VNET_LAN_CHAT_TEXT = 255;
// Wrong passwords from one address within the window that close the door to it until the
// window is over.
constexpr int VNET_LAN_PASSWORD_TRIES = 10;
constexpr uint64_t VNET_LAN_PASSWORD_WINDOW_MS = 60000;
constexpr int VNET_LAN_PASSWORD_ADDRESSES = 32;

struct VNetLanChatLine {
    char sender_id[64];
    char sender_name[64];
    char text[256];
};

// The oldest line is taken first; a push into a full ring replaces the oldest.
struct VNetLanChatRing {
    VNetLanChatLine lines[VNET_LAN_CHAT_LINES];
    int head;
    int count;
};

// Why a datagram was dropped without being acted on.
enum VNetLanDropReason : int {
    VNET_LAN_DROP_OVERSIZE = 0,  // longer than 2048 bytes: cut by the read
    VNET_LAN_DROP_MAGIC,         // another first line
    VNET_LAN_DROP_NO_TYPE,       // no second line
    VNET_LAN_DROP_UNKNOWN_TYPE,  // a type this side does not take (now)
    VNET_LAN_DROP_FOREIGN,       // from an address and port other than the peer's
    VNET_LAN_DROP_REASONS,
};

struct VNetLanDropCounts {
    uint32_t counts[VNET_LAN_DROP_REASONS];
};

// Wrong passwords seen from one IPv4 address since `window_start_ms`.
struct VNetLanPasswordTries {
    uint32_t address;  // host order; 0 marks a free entry
    uint32_t failures;
    uint64_t window_start_ms;
};

struct VNetLanDirectHost {
    uint64_t socket;
    VNetSockAddr peer;
    int32_t connected;
    VNetLanChatRing chat;
    int32_t swap_requested;
    VNetLanDropCounts drops;
    VNetLanPasswordTries tries[VNET_LAN_PASSWORD_ADDRESSES];
    // A datagram came from the connected guest (its join included) since the host application
    // last took the flag.
    int32_t guest_heard;
};

struct VNetLanDirectGuest {
    uint64_t socket;
    VNetSockAddr host;  // the dialled address; the join answer must come from it
    char dialled[64];
    VNetLanChatRing chat;
    int32_t swap_result_waiting;
    int32_t swap_result;
    int32_t joining;
    int32_t join_error;
    uint64_t last_join_request_ms;
    char join_request[VNET_LAN_DATAGRAM_MAX + 1];
    char game_name[64];
    char game_version[32];
    char player_name[64];
    VNetLanDropCounts drops;
};

// ---- vnet_lan_direct.cpp: host ------------------------------------------------------------------
// Binds "host:port" (empty host: any address; port 1..65535) with address reuse, non-blocking.
// The room is not consulted. 0, -7 or -1 (nothing left open).
int vnet_lan_direct_host_open(VNetLanDirectHost** out, const char* bind_endpoint, const VNetLanRoom* room);
void vnet_lan_direct_host_close(VNetLanDirectHost** host);
// Handles every waiting datagram; 1 when a guest joined or left (the room changed), else 0.
// A measured round trip goes to `round_trip_ms` when given.
int vnet_lan_direct_host_pump(VNetLanDirectHost* host, VNetLanRoom* room, int* round_trip_ms);
int vnet_lan_direct_host_ping(VNetLanDirectHost* host);
int vnet_lan_direct_host_notify_start(VNetLanDirectHost* host, const VNetLanRoom* room);
int vnet_lan_direct_host_notify_caps(VNetLanDirectHost* host, const VNetLanRoom* room);
int vnet_lan_direct_host_notify_room(VNetLanDirectHost* host, const VNetLanRoom* room);
int vnet_lan_direct_host_notify_kick(VNetLanDirectHost* host);
int vnet_lan_direct_host_notify_close(VNetLanDirectHost* host);
int vnet_lan_direct_host_send_chat(VNetLanDirectHost* host, const char* sender_id, const char* sender_name,
                                   const char* text);
int vnet_lan_direct_host_take_chat(VNetLanDirectHost* host, VNetLanChatLine* out);
int vnet_lan_direct_host_take_swap_request(VNetLanDirectHost* host);
// 1 once after anything came from the connected guest's address and port (its join, a ping, a
// pong, a message of any kind), else 0: how the host application tells a guest that went
// silent.
int vnet_lan_direct_host_take_heard(VNetLanDirectHost* host);
int vnet_lan_direct_host_send_swap_result(VNetLanDirectHost* host, int accepted);
// Datagrams dropped so far, by reason (zeros for a null host).
VNetLanDropCounts vnet_lan_direct_host_drops(const VNetLanDirectHost* host);

// ---- vnet_lan_direct.cpp: guest -----------------------------------------------------------------
int vnet_lan_direct_guest_join_begin(const char* host_endpoint, const char* game_name,
                                     const char* game_version, const char* password, const char* player_name,
                                     const char* local_bind, VNetLanDirectGuest** out);
// 0 joined (the room filled), 1 still waiting (JOIN_REQ resent every 400 ms), or a refusal.
int vnet_lan_direct_guest_join_poll(VNetLanDirectGuest* guest, VNetLanRoom* room);
// Waits up to `timeout_ms` (2000 when 0 or less) for the join; on any failure nothing is left
// open and the room is cleared.
int vnet_lan_direct_guest_join(const char* host_endpoint, const char* game_name, const char* game_version,
                               const char* password, const char* player_name, const char* local_bind,
                               int timeout_ms, VNetLanRoom* room, VNetLanDirectGuest** out);
void vnet_lan_direct_guest_close(VNetLanDirectGuest** guest);
// Handles at most one datagram: VNET_LAN_GUEST_* or 0, -1 without a guest or on a failed read.
int vnet_lan_direct_guest_pump(VNetLanDirectGuest* guest, VNetLanRoom* room, int* round_trip_ms);
int vnet_lan_direct_guest_ping(VNetLanDirectGuest* guest);
int vnet_lan_direct_guest_send_chat(VNetLanDirectGuest* guest, const char* sender_id, const char* text);
int vnet_lan_direct_guest_take_chat(VNetLanDirectGuest* guest, VNetLanChatLine* out);
int vnet_lan_direct_guest_send_swap_request(VNetLanDirectGuest* guest);
int vnet_lan_direct_guest_take_swap_result(VNetLanDirectGuest* guest, int* accepted);
int vnet_lan_direct_guest_leave(VNetLanDirectGuest* guest);
VNetLanDropCounts vnet_lan_direct_guest_drops(const VNetLanDirectGuest* guest);

// ---- vnet_lan_direct.cpp: chat text ---------------------------------------------------------------
// Chat text as every receiver keeps it: CR and LF as blanks, other control bytes dropped, at most
// 255 bytes; `out` holds 256.
void vnet_lan_chat_sanitise(const char* text, char* out);
