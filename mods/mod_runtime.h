// The mod runtime as the emulation core sees it: the per-frame tick of active plugins and the
// filter that lets plugins swallow APU port writes.
#pragma once

#include <cstdint>

// ---- mod_runtime.cpp --------------------------------------------------------------------
// Calls the frame callbacks of active mod plugins, in registration order.
void snes_mod_runtime_frame_tick_c(void);
// Offers a CPU write to an APU port to the plugins; nonzero means one swallowed it.
int snes_mod_runtime_filter_apu_write_c(uint16_t port, uint8_t value);
