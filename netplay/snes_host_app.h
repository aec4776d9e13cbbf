// The desktop host's side of the game's netplay glue: the session configuration it fills from
// a lobby launch or from the environment, and the per-step barrier that decides between running
// a frame, stalling and ending the match.
#pragma once

#include <cstdint>

struct VantrelLauncherCNetplayLaunch;

constexpr int SNES_NETPLAY_ENDPOINT_BYTES = 64;

// Texts are always terminated; copies into them are cut at 63 characters.
struct SnesNetplayConfig {
    int32_t enabled;               // netplay is wanted for this run
    int32_t local_seat;            // 0 = host
    int32_t seats;                 // playing seats, 2..8
    int32_t spectator;             // this peer only watches
    int32_t spectator_relay_seat;  // wire seat under which a spectator receives the inputs
    int32_t input_player;          // 1: the second pad's bindings; anything else the first
    int32_t input_delay;           // frames, 0..20
    int32_t prediction;            // rollback prediction window in ticks; 0: the engine chooses
    int32_t rollback;              // 0: delay-sync lockstep
    uint32_t session_id;
    char bind[SNES_NETPLAY_ENDPOINT_BYTES];  // local UDP endpoint "address:port"
    char peer[SNES_NETPLAY_ENDPOINT_BYTES];  // remote endpoint of a direct session
    int32_t transport;                       // 0 automatic, 1 ICE through the lobby, 2 LAN
    int32_t force_turn;
    int32_t force_input_relay;
    int32_t lan_hub;
    int32_t ice_hub;
};

// What a lobby launch asks of the host.
struct SnesHostLaunchPlan {
    uint8_t reserved[8];
    int32_t pending;     // a match is to be started
    int32_t from_lobby;  // the end of the match returns to the lobby
    SnesNetplayConfig config;
    int32_t ws_extra;  // the room's widescreen extra columns, -1 when it gives none
};

// What the host lends the barrier for one step.
struct SnesHostBarrierHooks {
    uint16_t (*sample_pad)(void* user);  // the local 12-bit pad mask
    // Pumps the window events: *code 0 go on, 2 the window was closed, anything else Escape.
    void (*poll_quit)(void* user, int* code);
    void* user;
    uint32_t peer_silence_ms;     // 0 means 1,500
    uint32_t connect_timeout_ms;  // 0 disables it
    void (*on_connect_timeout)(void* user);
};

// A relaunch into the launcher after a match: whether it goes back to the lobby, and the room
// endpoint a LAN guest re-joins (null when none).
struct SnesHostRelaunch {
    int32_t return_to_lobby;
    const char* endpoint;
};

// ---- snes_host_app.cpp ------------------------------------------------------------------
// The defaults: disabled, two seats, input player -1, delay 2, rollback on, session 1,
// "0.0.0.0:7777" and "127.0.0.1:7778". Nothing for null.
void snes_netplay_config_defaults(SnesNetplayConfig* config);
// Overrides fields from SNES_NETPLAY and the SNES_NET_ variables; unset or empty ones leave the
// field. Nothing for null.
void snes_netplay_apply_env(SnesNetplayConfig* config);
// Turns the launcher's launch record into a plan; the plan is cleared first (ws_extra -1), and
// stays so for a missing or invalid record.
void snes_host_app_apply_launch(const VantrelLauncherCNetplayLaunch* launch, SnesHostLaunchPlan* plan);
// Clears the return-to-lobby request; with a relaunch record and `resume`, marks it as going back
// to the lobby and points it at the resume endpoint when there is one. The resume endpoint, or
// null.
const char* snes_host_app_begin_soft_return(SnesHostRelaunch* relaunch, int resume);
