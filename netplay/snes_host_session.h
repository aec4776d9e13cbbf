// The desktop host's side of a netplay session: the per-step barrier that decides between
// running a frame, stalling and ending the match, the catch-up budget, the connect time-out's
// codes and texts, SDL for a session started from the lobby, and the session's soft reset.
#pragma once

#include <cstdint>

struct SnesHostBarrierHooks;

// ---- snes_host_session.cpp ----------------------------------------------------------------
// 1: run one frame now; 0: no frame this step. Ending the match clears *keep_running (when
// given) and, for a match from the lobby, raises the return-to-lobby request.
int snes_host_barrier_admit(int from_lobby, int* keep_running, const SnesHostBarrierHooks* hooks);
// Extra frames allowed this pass to catch up (delay-sync with SNES_NET_CATCHUP_CAP only).
int snes_host_catchup_budget(void);
// "connect_timeout_ice" or "connect_timeout_lan".
const char* snes_host_connect_timeout_error_code(int online);
// The player's sentence for a connect time-out.
const char* snes_host_connect_timeout_message(int online);
// 0 when SDL's video, audio and gamepad subsystems run (started now if needed), -1 otherwise.
int snes_host_ensure_sdl(void);
// The registered game's soft reset; nothing without one.
void snes_host_session_reset(void);
