// The rollback host binding as the desktop host sets it up before a session starts: the local
// mod set with its compare and adopt callbacks, and the host's replay step.
#pragma once

#include <cstdint>

// Compare and adopt callbacks of the mod set: 0 when equal (or adopted), else a code with the
// message in `error`.
typedef int (*SnesModSetFn)(const char* set, char* error, uint32_t capacity);
// Runs one re-simulated frame for the rollback driver with the given input word and tick.
typedef int (*SnesReplayFrameFn)(uint32_t inputs, uint32_t tick);

// ---- snes_netplay_rb.cpp ----------------------------------------------------------------
void snes_netplay_rb_set_modset(const char* set, SnesModSetFn check, SnesModSetFn adopt);
void snes_netplay_rb_set_replay_frame(SnesReplayFrameFn step);
