// The NES game runtime's bindings in keybinds.ini: keyboard keys of up to four players, the
// light-gun switches and the keys of twelve camera actions. Single keys are rewritten in place
// so the gamepad sections and every other line stay as they are. One process-wide copy, loaded
// on first use. One thread.
#pragma once

#include <cstdint>

inline constexpr int VUI_NES_PLAYERS = 4;
inline constexpr int VUI_NES_BUTTONS = 8;
inline constexpr int VUI_NES_CAMERA_ACTIONS = 12;

extern "C" {

// ---- nes_binds.cpp ---------------------------------------------------------------------------
// Players 0..3; buttons up, down, left, right, a, b, start, select; camera actions look_up,
// look_down, look_left, look_right, roll_left, roll_right, zoom_in, zoom_out, sprite_smaller,
// sprite_larger, reset, toggle. The path is used as given. Operations that write answer 1, or 0
// when a line could not be written: memory then holds what the file holds.

// Loads the file, adding the camera keys it lacks; a missing file is created with the defaults.
void vui_nes_binds_init(const char* path);
int32_t vui_nes_binds_get(const char* path, int player, int button);
int vui_nes_binds_set(const char* path, int player, int button, int32_t code);
// Players 0 and 1 to their defaults, 2 and 3 to unbound.
int vui_nes_binds_reset(const char* path, int player);
void vui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
// Writes both switches without loading first.
int vui_nes_zapper_set(const char* path, int mouse, int crosshair);
int32_t vui_nes_camera_bind_get(const char* path, int action);
int vui_nes_camera_bind_set(const char* path, int action, int32_t code);
int vui_nes_camera_bind_reset(const char* path);

}  // extern "C"
