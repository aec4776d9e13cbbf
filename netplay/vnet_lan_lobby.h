// LAN rooms: the room record that the Direct IP protocol carries and the netplay host keeps, and
// the same-machine room file through which a second instance on one computer lists, joins,
// leaves and sees the start of a room. The module keeps no state: each operation reads and/or
// replaces the whole file named by its first argument.
//
// The file is replaced through a temporary file renamed over it, so a reader sees either the old
// room or the new one, never part of one; it is created readable by its owner only, as it holds
// the room's password.
#pragma once

#include <cstdint>

// Two seats: the host and one guest. Texts are terminated byte strings without line breaks.
struct VNetLanRoom {
    char room_name[96];  // "LAN Lobby" when a peer sent none
    char game_name[64];  // must match between host and joiner
    char game_version[32];
    char host_endpoint[64];  // "a.b.c.d:port"
    char host_name[64];
    char guest_name[64];  // empty: the second seat is free
    char password[64];    // empty: none
    int32_t started;
    int32_t host_seat;    // 1: the host sits in the second seat
    int32_t input_delay;  // 2..20
    int32_t rollback;
    int32_t prediction;  // 2..16
    uint32_t session_number;
    int32_t session_variant;
    char mod_set[512];
    // The key of the current start, handed to both seats so the host binds only the guest that
    // proves it (0: none). The room file carries it on line 17 and the Direct IP start as its
    // last field, each as 16 hex digits; older readers stop before either.
    uint64_t match_key;
};

// Results of the room-file operations.
enum : int {
    VNET_LAN_LOBBY_OK = 0,
    VNET_LAN_LOBBY_IO = -1,        // cannot open, read or write, or a required line is missing
    VNET_LAN_LOBBY_FULL = -2,      // the room already has a guest
    VNET_LAN_LOBBY_PASSWORD = -3,  // wrong password
    VNET_LAN_LOBBY_REFUSED = -4,   // not a room file, no host endpoint, another game or version
};

// ---- vnet_lan_lobby.cpp ----------------------------------------------------------------------
// Bounds a record for writing: every text terminated within its field with CR and LF as blanks,
// started and rollback 0/1, host seat 1 only when it was 1, input delay 2..20, a prediction below
// 2 as 4 and above 16 as 16.
void vnet_lan_room_normalise(VNetLanRoom* room);
// Replaces the file with the normalised room; the game name, version and host endpoint must be
// non-empty (else REFUSED, the file untouched).
int vnet_lan_lobby_publish(const char* path, const VNetLanRoom* room);
// Reads the file ("VNET_LAN_LOBBY_1" to "_3"); a non-empty filter must equal the game name or
// version exactly. A failed read leaves `out` untouched.
int vnet_lan_lobby_read(const char* path, const char* game_filter, const char* version_filter,
                        VNetLanRoom* out);
// Takes the free seat with the room's password (null reads as empty) under `player_name`
// ("Player" when null or empty), and hands the updated room back when `out` is given.
int vnet_lan_lobby_join(const char* path, const char* game, const char* version, const char* password,
                        const char* player_name, VNetLanRoom* out);
// `remove` non-zero deletes the file (the host closing its room); zero frees the guest's seat and
// clears the start (a same-machine guest leaving).
int vnet_lan_lobby_leave(const char* path, int remove);
int vnet_lan_lobby_kick(const char* path);
int vnet_lan_lobby_set_started(const char* path, int started);
// Seat 1 puts the host in the second seat; the start is cleared.
int vnet_lan_lobby_set_host_slot(const char* path, int slot);
// A match key as its text (16 lower-case hex digits) and back: parsing takes exactly 16 hex
// digits, else the key is 0.
void vnet_lan_match_key_text(uint64_t key, char out[17]);
uint64_t vnet_lan_match_key_parse(const char* text);
