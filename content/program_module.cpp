/*
 * Keeps a fixed list of program modules and remembers which one is active. Registration appends
 * pointers, lookups scan them in order of registration, and selecting a module hands its dispatch
 * and guard tables to the CPU dispatcher. Checking a ROM image is a separate step that changes no
 * state, so callers do it before selecting.
 */
#include "content/program_module.h"

#include <cstring>

#include "platform/platform_diag.h"
#include "runtime/checksum.h"

// Entries below s_count are non-null and have a non-empty id, which lets the lookup compare ids
// without checks.
static const SnesProgramModule* s_modules[SNES_PROGRAM_MODULE_CAPACITY];
static uint32_t s_count = 0;
static const SnesProgramModule* s_active = nullptr;

int snes_program_module_register(const SnesProgramModule* module) {
    if (!module || !module->id || !module->id[0]) {
        platform_diag(nullptr, "[program-module] refusing a module with no id\n");
        return 0;
    }
    if (snes_program_module_find(module->id)) {
        platform_diag(nullptr,
                      "[program-module] duplicate module id '%s' -- two generated trees claim the same "
                      "identity; the second is ignored\n",
                      module->id);
        return 0;
    }
    if (s_count >= SNES_PROGRAM_MODULE_CAPACITY) {
        platform_diag(nullptr, "[program-module] registry full (%u); module '%s' dropped\n",
                      SNES_PROGRAM_MODULE_CAPACITY, module->id);
        return 0;
    }
    // Only the pointer is kept, so the module must stay in place for as long as the registry is
    // used.
    s_modules[s_count++] = module;
    return 1;
}

uint32_t snes_program_module_count(void) {
    return s_count;
}

const SnesProgramModule* snes_program_module_at(uint32_t index) {
    return index < s_count ? s_modules[index] : nullptr;
}

const SnesProgramModule* snes_program_module_find(const char* id) {
    if (!id) return nullptr;
    for (uint32_t i = 0; i < s_count; i++) {
        if (std::strcmp(s_modules[i]->id, id) == 0) return s_modules[i];
    }
    return nullptr;
}

int snes_program_module_rom_matches(const SnesProgramModule* module, const uint8_t* image, uint64_t length) {
    if (!module || !image || length == 0) return 0;
    // A whole ROM takes milliseconds to hash; a wrong size is known without it.
    if (module->rom_size != 0 && module->rom_size != length) return 0;
    uint8_t digest[32];
    sha256_compute(image, static_cast<size_t>(length), digest);
    // All 32 digest bytes must agree, so an image with a single changed byte does not match.
    return std::memcmp(digest, module->rom_sha256, sizeof digest) == 0;
}

// Takes the module as given: neither its registration nor the ROM is tested here.
void snes_program_module_select(const SnesProgramModule* module) {
    s_active = module;
    if (module) {
        cpu_select_program(module->dispatch, module->dispatch_count, module->guards, module->guard_count);
    } else {
        cpu_select_program(nullptr, 0, nullptr, 0);
    }
}

const SnesProgramModule* snes_program_module_active(void) {
    return s_active;
}
