// The lobby view's copy of the room for one frame: who sits where, who watches, who is not ready,
// which files are still missing, and whether this player may start. The lobby page and its footer
// each build one from the netplay table at the start of their frame and draw only from it, so a
// frame never shows two states of the room. Texts are joined with bounded formatting: an item that
// does not fit is cut on a character boundary and the text stays terminated.
#pragma once

#include <cstddef>

#include "netplay/launcher_netplay_callbacks.h"

struct LauncherModel;

constexpr int kLobbySeats = 8;       // seat numbers 0..7
constexpr int kLobbySpectators = 4;  // spectator entries shown at most

struct LobbySnapshot {
    VantrelLauncherCNetplayMember seats[kLobbySeats];            // by seat number
    bool seat_present[kLobbySeats];                              // the seat's member has a name
    VantrelLauncherCNetplayMember spectators[kLobbySpectators];  // by seat number minus the base
    bool spectator_present[kLobbySpectators];
    int seat_count;          // seats shown, 2..8
    int spectator_capacity;  // 0..4; 0 when the room has no spectators
    int spectator_base;      // seat number of spectator entry 0
    int seated_count;        // occupied seats among the first seat_count
    int not_ready_count;     // seated members, host excluded, that block the start
    char not_ready_names[160];
    int files_pending_count;       // seated guests that still have to select files for the room's mods
    char files_pending_text[256];  // "name (label, label)" items joined by ", "
    int local_missing_count;       // files this player still has to select
    char local_missing_names[160];
    bool cannot_launch;  // this player's game copy cannot be launched
    bool cb_is_host;     // this player hosts the room
    bool linked_consoles;
};

// ---- lobby_snapshot.cpp ------------------------------------------------------------------------
// Fills `out` completely from the table (every slot tested before its call; a null table gives
// an empty room of two seats). Stores the seat count the room announces in the model's
// np_room_max_players, and falls back on it when the room announces none.
void np_lobby_snapshot(LauncherModel* model, const VantrelLauncherCNetplayCallbacks* cb, LobbySnapshot* out);

// Appends `item` to the terminated text `text` of `capacity` bytes, after `separator` when the
// text is not empty; what does not fit is cut on a character boundary. A null separator or item
// adds nothing.
void lobby_text_append(char* text, size_t capacity, const char* separator, const char* item);
