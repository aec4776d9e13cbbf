// The Genesis game runtime's bindings in its settings.ini, [input.p1] to [input.p4]: a key and
// a gamepad input for each of the twelve buttons of a six-button pad. A change rewrites only
// the player's own 24 lines; every other line of the runtime's settings stays. One process-wide
// copy, loaded on first use. One thread.
#pragma once

#include <cstdint>

inline constexpr int VUI_GENESIS_PLAYERS = 4;
inline constexpr int VUI_GENESIS_BUTTONS = 12;

extern "C" {

// ---- genesis_binds.cpp -----------------------------------------------------------------------
// Players 0..3; buttons Up, Down, Left, Right, A, B, C, Start, X, Y, Z, Mode. The path is used
// as given. Operations that write answer 1, or 0 when the file could not be written: memory
// then holds what the file holds.

// Defaults, then the file; writes nothing.
void vui_genesis_binds_init(const char* path);
int32_t vui_genesis_binds_get_key(const char* path, int player, int button);
// Kind 0 none, 1 gamepad button, 2 gamepad axis; direction -1 or +1 for axes, else 0. All 0 out
// of range (each output may be null).
void vui_genesis_binds_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index,
                               int32_t* direction);
int vui_genesis_binds_set_key(const char* path, int player, int button, int32_t code);
int vui_genesis_binds_set_pad(const char* path, int player, int button, int32_t kind, int32_t index,
                              int32_t sign);
// Players 0 and 1 to their default keys, 2 and 3 to none; every player to the default pad.
int vui_genesis_binds_reset(const char* path, int player);

}  // extern "C"
