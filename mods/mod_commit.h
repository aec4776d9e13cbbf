// The mod runtime's life over one run: initialisation on a mods root for one game and ROM,
// the commit that checks the chosen ROM and fixes the selection before the console starts,
// plugin activation once the ROM is loaded, temporary selections for a netplay match, and the
// content variants the selected packages declare.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_state.h"
#include "runtime/generic_frame_driver.h"

struct SnesProgramModule;

// A content variant as the registry keeps it: the declaration a selected package makes, then what
// the registry adds.
struct SnesVariant {
    // Declaration part: what the mod runtime fills.
    char id[64];
    char display_name[64];
    char module_id[64];
    char save_namespace[64];  // folder name under "variants"
    char selector_group[64];
    int32_t selector_order;
    int32_t selector_on;            // nonzero: the selector may show while this variant runs
    uint32_t selector_wram_offset;  // 0x00000-0x1FFFF; others never match
    uint8_t selector_wram_value;
    char package_id[64];
    char feature_id[64];
    char source_rom_resource_id[64];  // empty: the launched ROM
    uint8_t source_sha256[32];
    int32_t source_sha256_given;
    char patch_path[1024];  // IPS or BPS; empty: none
    uint8_t patched_sha256[32];
    int32_t patched_sha256_given;
    FrameDriverBootPolicy boot_policy;
    // Registry part.
    uint32_t builtin;
    int32_t ready;
    char status[160];  // "" when ready
    const SnesProgramModule* module;
};

// The content-variant registry stands above the mod runtime; the program hands its entry points
// over here. Until then (or with a null entry) declared variants are not published, and a commit
// does not check them.
struct ModVariantPublisher {
    void (*clear_declared)(void);
    SnesVariant* (*register_declared)(const SnesVariant* declaration);
    // 1 when the declared variant can be played with the player's files and the launched ROM's
    // image; else 0 with the reason in its status. With `out_image`, the image (malloc) goes to the
    // caller.
    int (*check_declared)(SnesVariant* variant, const uint8_t* rom, uint64_t rom_length, uint8_t** out_image,
                          uint64_t* out_length);
};
void snes_mod_runtime_set_variant_publisher(const ModVariantPublisher* publisher);

namespace Pellory {

// ---- mod_commit.cpp ---------------------------------------------------------------------------
// Resets the runtime, checks the target identity, scans the store, reads the state file,
// validates and publishes the declared variants. On false `error` (when given) and the last
// error hold the message and the runtime stays uninitialised.
bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id,
                            const std::string& rom_sha256, std::string* error);
// Checks the ROM (an empty path skips it) and the selection, and that each declared variant of
// an enabled feature can be played with that ROM (a finding of its feature when not, said on
// standard error too); saves the selection, fixes the plugins to activate, points "PELLORY_MSU1"
// at the enabled MSU-1 pack (empty when none) and publishes the declared variants. True at once
// when the runtime is not initialised.
bool mod_runtime_commit(const std::filesystem::path& rom_path, std::string* error);
// Empties the frame and APU-write lists and the synthetic SRAM request, then runs the reset
// callbacks and the committed plugins' activation. Nothing before initialisation.
void mod_runtime_activate_plugins();
// Fills a declaration for every variant of every selected package and hands it to the
// content-variant registry, after removing the ones published before.
void publish_variants(Runtime& runtime);
// A temporary selection keeps the player's own while a match changes the current one.
bool begin_temporary(Runtime& runtime);
void end_temporary(Runtime& runtime);
// Features of the package's selected version, in manifest order, with a required file missing.
std::vector<std::string> features_missing_files(Runtime& runtime, const std::string& package_id);

}  // namespace Pellory
