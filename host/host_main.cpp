#include "host/host_main.h"

// This program has no debugger attached to these hooks; they stay empty.
void debug_on_block_enter(uint32_t, uint16_t, uint16_t, uint16_t) {}
void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}

// No music player is created in this build.
void* g_spc_player = nullptr;
