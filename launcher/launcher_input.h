// The launcher's gamepads: the set of pads it holds open, kept in step with the gamepads SDL
// lists (at most eight, first come first served), the list handed to the screens each frame
// with an optional gyro reading, and the two questions the screens ask about one pad. SDL's
// gamepad and sensor parts must run (the window platform starts them). Main thread only.
#pragma once

#include <cstdint>

struct LauncherGamepadInfo;

// ---- launcher_input.cpp ----------------------------------------------------------------------
// Lists the connected gamepads in SDL's order into `out` (at most `max`, capped at 8; the first
// `max` records are zeroed first), opening each new one in a free slot, and closes every open
// pad not listed. With `want_motion` a pad's gyro is switched on and read into its record;
// without, it is switched off again. The number of records written; 0 for a null array or
// `max` below 1 (nothing else is done then).
int launcher_input_poll(LauncherGamepadInfo* out, int max, int want_motion);
// Bit i set while button i (0..25, SDL's gamepad numbering) of the open pad `id` is held; 0
// when no open pad has that id.
uint32_t launcher_input_gamepad_button_mask(unsigned id);
// 1 when the open pad `id` holds no button and every axis lies within -7999..7999, or when no
// open pad has that id; else 0.
int launcher_input_gamepad_at_rest(unsigned id);
// Closes every open pad (its gyro switched off first) and frees all slots.
void launcher_input_shutdown(void);
