// The game host's lobby glue: starting the launcher-facing netplay host once per process and
// handing its table of netplay operations to the launcher.
#pragma once

#include <cstdint>

struct SnesMatchCaps;
struct VantrelLauncherCNetplayCallbacks;

// The game as the netplay host matches rooms on it.
struct SnesHostLobbyConfig {
    const char* game_name;     // required, non-empty
    const char* game_version;  // "dev" when the game has none
    const char* room_file;     // "netplay_lan_lobby.txt"
    const char* room_title;    // "Netplay Lobby"
};

// May be null, then all zero.
struct SnesHostLobbyOptions {
    int32_t auto_ready;
    int32_t ready_after_rematch;
    // May adjust the caps before they are published; `caps_arg` is the launcher's settings block.
    void (*fill_caps)(void* user, const void* caps_arg, SnesMatchCaps* caps);
    void* fill_caps_user;
    // Non-zero blocks automatch queueing, with the reason in `reason`.
    int (*mod_check)(void* user, const char* ruleset_id, char* reason, int capacity);
    void* mod_check_user;
    const char* cosmetic_allowlist;
    int32_t lobby_players;  // default player count when 2..4, else 4
};

// ---- snes_host_lobby.cpp ----------------------------------------------------------------
// 0 on success.
int snes_host_lobby_init(const SnesHostLobbyConfig* config, const SnesHostLobbyOptions* options);
// The netplay host's table; null when there is none.
const VantrelLauncherCNetplayCallbacks* snes_host_lobby_callbacks(void);
void snes_host_lobby_shutdown(void);
