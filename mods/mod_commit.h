// The mod runtime's life over one run: initialisation on a mods root for one game and ROM,
// the commit that checks the chosen ROM and fixes the selection before the console starts,
// plugin activation once the ROM is loaded, temporary selections for a netplay match, and the
// content variants the selected packages declare.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_state.h"

struct SnesVariant;

// The content-variant registry stands above the mod runtime; the program hands its two entry
// points over here. Until then (or with a null entry) declared variants are not published.
struct ModVariantPublisher {
    void (*clear_declared)(void);
    SnesVariant* (*register_declared)(const SnesVariant* declaration);
};
void snes_mod_runtime_set_variant_publisher(const ModVariantPublisher* publisher);

namespace Pellory {

// ---- mod_commit.cpp ---------------------------------------------------------------------------
// Resets the runtime, checks the target identity, scans the store, reads the state file,
// validates and publishes the declared variants. On false `error` (when given) and the last
// error hold the message and the runtime stays uninitialised.
bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id,
                            const std::string& rom_sha256, std::string* error);
// Checks the ROM (an empty path skips it) and the selection, saves it, fixes the plugins to
// activate, points "PELLORY_MSU1" at the enabled MSU-1 pack (empty when none) and publishes the
// declared variants. True at once when the runtime is not initialised.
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
