// The rollback determinism probe: after each frame, save, reload and re-simulate to check that
// the machine replays identically.
#pragma once

#include <cstdint>

// ---- snes_rb_probe.cpp ------------------------------------------------------------------
bool snes_rb_probe_armed(void);
// `pads` is the frame's 24-bit pad word.
void snes_rb_probe_after_frame(uint32_t pads);
// Gives the core the two functions above.
void snes_rb_probe_install_core_hooks(void);
