// Content variants: the playable forms of the game, the title's own and those that selected mod
// packages declare, each run by a program module and saved in a folder of its own with three
// profiles. The registry checks a declared variant against the player's files, prepares one for
// launch (module, boot policy, game record, save root) and remembers the last choice. Everything
// runs on the thread that starts and switches the game, between frames; there is no lock.
#pragma once

#include <cstdint>

#include "content/program_module.h"
#include "mods/mod_commit.h"
#include "runtime/common_rtl.h"
#include "runtime/generic_frame_driver.h"

inline constexpr uint32_t SNES_VARIANT_CAPACITY = 32;
inline constexpr uint32_t SNES_VARIANT_GAME_INFO_CAPACITY = 16;

// ---- content_variant.cpp: registry ----------------------------------------------------------
SnesVariant* snes_variant_register_builtin(const char* id, const char* display_name, const char* module_id,
                                           const char* selector_group, int selector_order, int selector_on,
                                           int selector_wram_offset, int selector_wram_value);
SnesVariant* snes_variant_register_declared(const SnesVariant* declaration);
void snes_variant_clear_declared(void);
uint32_t snes_variant_count(void);
SnesVariant* snes_variant_at(uint32_t index);
SnesVariant* snes_variant_find(const char* id);
SnesVariant* snes_variant_active(void);
int snes_variant_active_profile(void);
// Back to the state at start: no variants, bindings or base root, profile 1.
void snes_variant_registry_reset(void);

// ---- content_variant.cpp: game records ------------------------------------------------------
void snes_variant_bind_game_info(const char* module_id, const RtlGameInfo* info);
// The bound record of the variant's module, else the generic frame driver's titled with its id.
const RtlGameInfo* snes_variant_game_info_for(const SnesVariant* variant);

// ---- content_variant.cpp: check and prepare -------------------------------------------------
// Checks a declared variant against the player's files; 1 when it can run. With `out_image`,
// the new image (malloc) goes to the caller; without, it is released.
int snes_variant_check_declared(SnesVariant* variant, const uint8_t* rom, uint64_t rom_length,
                                uint8_t** out_image, uint64_t* out_length);
void snes_variant_refresh(const uint8_t* rom, uint64_t rom_length);
// 1 when the variant is prepared and active; the image to run goes to the out arguments, owned
// (free) when *out_owned is 1. On 0 the message says why and nothing else changed.
int snes_variant_prepare(const char* id, int profile, const uint8_t* rom, uint64_t rom_length,
                         uint8_t** out_image, uint64_t* out_length, int* out_owned, char* message,
                         uint32_t message_size);

// ---- content_variant.cpp: save folders and the last selection ---------------------------------
// The variant's save folder for the profile under `base` ("saves" when null or empty); the
// formatted length.
int snes_variant_save_root(const SnesVariant* variant, int profile, const char* base, char* buf,
                           uint32_t size);
// 1 when "<base>/variants/last-selection.txt" was replaced whole.
int snes_variant_store_last_selection(const char* base, const SnesVariant* variant, int profile);
// 1 when the id was copied to `id` and names a registered variant; the profile (1 unless the
// second line says 1, 2 or 3) goes to *out_profile whenever the first line is read.
int snes_variant_load_last_selection(const char* base, char* id, uint32_t id_size, int* out_profile);
