// Program modules: trees of generated code, each with the ROM image it was compiled from. The
// generated code registers its modules at start-up (at most 16, for the life of the process);
// content variants find them by id, check the player's ROM against them and select one, whose
// dispatch and guard tables the CPU dispatcher then uses. Registration and selection happen on
// the thread that starts the game, between frames; there is no lock.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

inline constexpr uint32_t SNES_PROGRAM_MODULE_CAPACITY = 16;

// Static data of the generated code; the registry only points to it.
struct SnesProgramModule {
    const char* id;                    // unique and non-empty; "main" for the game's own tree
    const void* generator_data;        // the generated code's own; never read here
    const CpuDispatchEntry* dispatch;  // sorted by pc
    uint32_t dispatch_count;
    const CpuDispatchGuard* guards;  // for code compiled from work RAM
    uint32_t guard_count;
    uint32_t rom_size;  // bytes of the ROM image compiled from; 0 = any size
    uint8_t rom_sha256[32];
};

// ---- program_module.cpp ----------------------------------------------------------------------
// 1 when appended; 0 with one "[program-module]" line for a module without id, an id already
// registered (the first stays) or a full registry, tested in that order.
int snes_program_module_register(const SnesProgramModule* module);
uint32_t snes_program_module_count(void);
// Null when the index is not below the count.
const SnesProgramModule* snes_program_module_at(uint32_t index);
// The first module whose id equals `id` exactly; null for a null id or none.
const SnesProgramModule* snes_program_module_find(const char* id);
// 1 when the image is the module's ROM: its SHA-256 equals the module's digest. A module with
// a ROM size other than 0 refuses an image of another length without hashing it. 0 for a null
// module, null bytes or an empty image.
int snes_program_module_rom_matches(const SnesProgramModule* module, const uint8_t* image, uint64_t length);
// Makes the module active and installs its tables with cpu_select_program; null clears the
// active module and restores the build's own tables. Takes effect at the next lookup.
void snes_program_module_select(const SnesProgramModule* module);
const SnesProgramModule* snes_program_module_active(void);
