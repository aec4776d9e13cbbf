// The desktop host's side of the game's netplay glue: the session configuration it fills from
// a lobby launch or from the environment, and the per-step barrier that decides between running
// a frame, stalling and ending the match.
#pragma once

#include <cstdint>

// SnesNetplayConfig, SnesHostLaunchPlan and SnesHostBarrierHooks are the host's records.
#include "host/host_netplay.h"

struct VantrelLauncherCNetplayLaunch;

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
