// Host hooks the runtime calls while it runs: debugger notifications and the optional music
// player.
#pragma once

#include <cstdint>

// ---- host_main.cpp ----------------------------------------------------------------------
// Before every interpreted instruction.
void debug_on_block_enter(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
// After every byte or word stored into work RAM through the bus (offset 0-$1FFFF).
void debug_on_wram_write_byte(uint32_t offset, uint8_t old, uint8_t now);
void debug_on_wram_write_word(uint32_t offset, uint16_t old, uint16_t now);

// Optional music-player object; its third pointer-sized member is a reset function taking the
// player. Null when absent.
extern void* g_spc_player;
