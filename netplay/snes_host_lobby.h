// The game host's lobby glue: starting the launcher-facing netplay host once per process and
// handing its table of netplay operations to the launcher.
#pragma once

#include <cstdint>

struct SnesMatchCaps;
struct VantrelLauncherCNetplayCallbacks;
struct VantrelLauncherCNetplayLaunch;
struct VantrelNetplayModOps;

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
// Starts the netplay host with the SNES configuration: 0, or -1 for a null record, an empty game
// name, or a configuration the host refuses.
int snes_host_lobby_init(const SnesHostLobbyConfig* config, const SnesHostLobbyOptions* options);
// The options of the last init (all zero before one); never null.
const SnesHostLobbyOptions* snes_host_lobby_options(void);
// The mod runtime as the netplay host reaches it.
extern const VantrelNetplayModOps g_snes_mods;

// The netplay host's entry points under the game's names.
const VantrelLauncherCNetplayCallbacks* snes_host_lobby_callbacks(void);
void snes_host_lobby_shutdown(void);
int snes_host_lobby_prepare_rematch(void);
int snes_host_lobby_leave(void);
void snes_host_lobby_disconnect(void);
const char* snes_host_lobby_resume_endpoint(void);
int snes_host_lobby_in_lan(void);
// 1 in a LAN room, or when the match this run came back from was played in one.
int snes_host_lobby_lan_mode(void);
// The refusal code the launcher shows next: cut at 63 bytes, control characters dropped.
void snes_host_lobby_set_runtime_error(const char* code);
// 1 while the host holds a code the launcher has not shown yet (the table's last_error is not
// empty): at start-up, why the match the program was started again after ended.
int snes_host_lobby_error_pending(void);
// The scripted two-process launch: 0, or the negative code of the stage that failed.
int snes_host_lobby_auto_launch(const char* role, const char* player_name, const char* room_name,
                                int timeout_ms, VantrelLauncherCNetplayLaunch* launch);

// The configuration's hooks.
// 1 when `name` joined to the executable's folder fits `out`.
int snes_exe_dir_path(void* user, const char* name, char* out, int capacity);
int snes_name_load(void* user, char* out, int capacity);
void snes_name_store(void* user, const char* name);
// The options' mod-check hook, else 0 (queueing never blocked).
int snes_mods_enabled(void* user, const char* ruleset_id, char* reason, int capacity);
// The rollback binding's last recorded fork with its digests: 1 when there is one.
int snes_last_fork(void* user, uint32_t* tick, const char** partition, uint32_t* local_digest,
                   uint32_t* peer_digest);
