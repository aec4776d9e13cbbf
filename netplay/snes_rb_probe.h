// The rollback determinism probe: armed by PELLORY_RB_PROBE ("N" or "N:D"), it checks every N
// frames that a rollback snapshot of the running machine restores exactly and that re-running D
// frames from it reproduces the same states, and reports on standard error where not.
#pragma once

#include <cstdint>

// ---- snes_rb_probe.cpp ------------------------------------------------------------------
// Reads the setting on first use (again after an environment reset).
bool snes_rb_probe_armed(void);
// Called by the runtime's frame step after every frame; `pads` is the frame's 24-bit pad word.
void snes_rb_probe_after_frame(uint32_t pads);
// Gives the core the two functions above.
void snes_rb_probe_install_core_hooks(void);

// The setting as read (period 0: disarmed) and the probes run and failed so far.
int snes_rb_probe_period(void);
int snes_rb_probe_depth(void);
int snes_rb_probe_runs(void);
int snes_rb_probe_failures(void);
