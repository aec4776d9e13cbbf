// The host's side of a netplay session: the game's netplay glue decides when a frame may run and
// with which inputs; the host gives it the local input, an event pump for the times it waits and
// a replay step for its rollbacks, and the main loop takes the session's own pass. Also the
// session's start and end at start-up and shutdown, the host's half of the save-state menu that
// the session's peers share, and the menu self-test (SNES_NET_MENU_SELFTEST). Main thread only:
// the glue calls back into the host from inside its own calls, never from another thread.
#pragma once

#include <cstdint>

#include "host/savestate_menu.h"

struct HostClock;
struct HostModServices;
struct VantrelLauncherCNetplayLaunch;

// ---- what crosses between the host and the game's netplay glue ------------------------------------
// The glue stands above the host: it takes these records from here and defines the entry points
// of HostNetplayGlue below.

constexpr int SNES_NETPLAY_ENDPOINT_BYTES = 64;

// A session's configuration. Texts are always terminated; copies into them are cut at 63
// characters.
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
    uint64_t match_key;  // the room's key for binding a learned peer; 0: none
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

// The mod-set gate's callbacks: 0 when this peer can run, or has adopted, the host's set.
typedef int (*SnesModSetFn)(const char* host_text, char* reason, int capacity);
typedef int (*SnesModSetAdoptFn)(const char* host_text, char* out, int capacity);
// Runs one re-simulated or live tick for the rollback with the given input word and tick.
typedef int (*SnesReplayFrameFn)(uint32_t inputs, uint32_t tick);

// The game's netplay glue, installed by the program (netplay stands above the host). A null
// entry is skipped, and its query answers 0; without a glue no session ever starts. Whether a
// session is active is the core's netplay query.
struct HostNetplayGlue {
    // Start-up.
    void (*config_defaults)(SnesNetplayConfig* config);
    void (*apply_env)(SnesNetplayConfig* config);
    void (*apply_launch)(const VantrelLauncherCNetplayLaunch* launch, SnesHostLaunchPlan* plan);
    void (*set_replay_frame)(SnesReplayFrameFn step);
    void (*set_modset)(const char* text, SnesModSetFn check, SnesModSetAdoptFn adopt);
    int (*start)(const SnesNetplayConfig* config);  // 0 on success
    // A lobby match that could not start (the host's reason in `why`, null for the glue's own
    // start): the player goes back to the lobby with it as after a match (return_to_lobby_requested).
    void (*start_refused)(const char* why);
    // The session's pass.
    int32_t (*input_player)(void);
    void (*pump)(void);
    int (*barrier_admit)(int from_lobby, int* keep_running, const SnesHostBarrierHooks* hooks);
    int (*catchup_budget)(void);
    void (*stage_local)(uint16_t bits);
    int (*poll_admit)(void);
    void (*finish_frame)(void);
    uint32_t (*published_inputs)(void);
    uint32_t (*active_mask)(void);
    // While the session's transport has not come up, who it waits for (a line for the screen);
    // null once it runs.
    const char* (*waiting_for)(void);
    // The shared save-state menu (its is_host also answers for the pass and the hotkeys).
    SnesSavestateMenuNetplay menu;
    int32_t (*menu_idle)(void);
    // Shutdown.
    bool (*return_to_lobby_requested)(void);
    void (*shutdown)(void);
    // The state trace's numbering in a session: the session tick the next admitted frame runs;
    // and 1 while a rollback may run ticks again, with the number of leading ticks of the current
    // ones it can no longer reach (0: every tick run is final).
    uint32_t (*sim_tick)(void);
    int32_t (*settled_ticks)(uint32_t* ticks);
};

// The barrier's connect timeout.
constexpr uint32_t HOST_NETPLAY_CONNECT_TIMEOUT_MS = 30000;
// The mod set published to the peers, terminator included.
constexpr int HOST_NETPLAY_MODSET_BYTES = 2048;
// The toast while the session's host keeps the shared menu open.
constexpr int32_t HOST_NETPLAY_MENU_TOAST_MS = 3000;
// The exit code of a guest whose menu self-test saw one of its menu calls accepted.
constexpr int HOST_NETPLAY_SELFTEST_FAILED_EXIT = 4;

// ---- host_netplay.cpp: the session's state ------------------------------------------------------
extern SnesNetplayConfig g_netplay_cfg;
extern uint8_t g_netplay_pending;     // a session is still to be started
extern uint8_t g_netplay_from_lobby;  // the session came from a lobby match; cleared by a quit

// Installs the glue, its menu half into the save-state menu and its is_host into the hotkeys;
// null removes it.
void host_netplay_set_glue(const HostNetplayGlue* glue);

// ---- host_netplay.cpp: start-up and shutdown ---------------------------------------------------
// A launcher "play" with a match's launch record: the session's configuration from it, pending,
// from the lobby when the record says so.
void host_netplay_take_launch(const VantrelLauncherCNetplayLaunch* launch);
// Netplay preparation after the ROM is known: without a pending launch, the configuration from
// the glue's defaults and the environment; then the game's launch gate and the refusal of local
// state, pause and input scripts (`has_local_state`). 0 to go on, else the exit code (1) after
// the message; a refused lobby match has asked the glue to go back to the lobby
// (host_netplay_shutdown then asks for the restart into the launcher).
int host_netplay_prepare(bool has_local_state);
// Starts a pending session once the game is registered: the game's required mods, the replay
// step, the published mod set (`mods` when mods are ready, else null) and the glue's start. 0 to
// go on, else the exit code (1) after the message, a lobby match sent back as above.
int host_netplay_start_pending(const HostModServices* mods);
// Shutdown: a lobby session that asked to go back to the lobby relaunches into the launcher with
// `rom`; then the glue's shutdown.
void host_netplay_shutdown(const char* rom);

// ---- host_netplay.cpp: the loop --------------------------------------------------------------
// What the session's pass shares with the main loop.
struct HostNetplayLoop {
    HostClock* clock;
    int* running;
    const char** exit_reason;
    uint32_t* frames;
    uint64_t* presentations;
    uint32_t frame_limit;  // 0: none
    double loop_start;     // seconds, for the frame report
    double present_hz;     // the clock's presentation rate
};
// One pass of the main loop in a session, after its events and pause: false when the loop ends.
bool host_netplay_pass(const HostNetplayLoop* loop);

// The local 12-bit pad of the session's input player: the keyboard read again, the gamepads, and
// that player's stick, without the buttons still held since an overlay or the shared menu closed.
uint16_t netplay_capture_pad(void* user);
// The barrier's event pump: a way out the main loop took first (Escape: request 1, a closed
// window: request 2), then every pending event (a quit: request 2 and no return to the lobby).
void netplay_poll_events(void* user, int* request);
// The rollback's replay of one frame: the game's hooks around the runtime's frame and the
// picture prepared, numbered tick + 1, and the frame's line of the state trace again. Always 0:
// the descriptor's frame_pixels hook gives no result.
int NetplayReplayFrame(uint32_t inputs, uint32_t tick);

// ---- host_netplay.cpp: the menu self-test ------------------------------------------------------
// One step per session pass at simulated frame `frame` (nothing unless SNES_NET_MENU_SELFTEST is
// set).
void NetplayMenuSelftest(uint32_t frame);
// The menu's panel as "<SNES_NET_MENU_SELFTEST_SHOTS>/menu-<name>-<n>.bmp" while it is shown.
void NetplayMenuSelftestShot(const char* name, int n);
