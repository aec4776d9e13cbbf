// Game-side netplay state as the runtime and the host's main loop ask for it: the per-frame
// input admission and the save-state menu that a session's peers share.
#pragma once

#include <cstdint>

// ---- snes_netplay.cpp -------------------------------------------------------------------
// Netplay is enabled and a session exists.
bool snes_netplay_active(void);

// Advances the session; once per main-loop pass.
void snes_netplay_pump(void);
// Stages the local 12-bit pad mask for the next tick.
void snes_netplay_stage_local(uint16_t bits);
// 1 when one more tick is admitted and its inputs published; 1 at once with netplay off.
int snes_netplay_poll_admit(void);
void snes_netplay_finish_frame(void);
// Seat 1 << 12 | seat 0 of the last published tick, and the controller-present bits.
uint32_t snes_netplay_published_inputs(void);
uint32_t snes_netplay_active_mask(void);

// The shared save-state menu: only the session's host opens, saves, loads and closes it, and
// every peer pauses on a common frame meanwhile.
int32_t snes_netplay_menu_open(void);
int32_t snes_netplay_menu_paused(void);
int32_t snes_netplay_menu_ready(void);
int32_t snes_netplay_menu_idle(void);
void snes_netplay_menu_cursor(int32_t slot);
int32_t snes_netplay_menu_save(uint32_t slot);
int32_t snes_netplay_menu_load(uint32_t slot);
int32_t snes_netplay_menu_close(void);
