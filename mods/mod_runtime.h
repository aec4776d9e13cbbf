// The mod runtime as the emulation core sees it: the per-frame tick of active plugins and the
// filter that lets plugins swallow APU port writes, and the cartridge SRAM a plugin asks for.
#pragma once

#include <cstdint>

// ---- mod_runtime.cpp --------------------------------------------------------------------
// Calls the frame callbacks of active mod plugins, in registration order.
void snes_mod_runtime_frame_tick_c(void);
// Offers a CPU write to an APU port to the plugins; nonzero means one swallowed it.
int snes_mod_runtime_filter_apu_write_c(uint16_t port, uint8_t value);

// Asks for battery-backed cartridge memory of `size` bytes for a cartridge that brings none:
// a power of two from 1,024 to 131,072. The first accepted size holds; asking again for the
// same size is accepted, any other refused. 1 accepted, 0 refused.
int snes_mod_request_synthetic_sram_c(uint32_t size);
// The accepted request, 0 when none. The ROM loader reads it while it loads the ROM.
uint32_t snes_mod_runtime_synthetic_sram_size_c(void);
// Gives the core the frame tick, the APU-port filter and the synthetic SRAM size above.
void snes_mod_runtime_install_core_hooks(void);
