// The mod runtime's one process-wide record: where the mods live, which game and ROM the
// catalog is matched against, the catalog of installed package versions, the player's
// selection and the outcome of the last validation and commit.
#pragma once

#include <filesystem>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_toml.h"

// Plugin entry points as compiled-in plugins write them.
typedef void (*SnesModActivateFn)(void);
typedef void (*SnesModCallbackFn)(void);
// Nonzero swallows the write.
typedef int (*SnesModApuWriteFn)(uint16_t address, uint8_t value);

namespace Pellory {

// Package id -> version text -> Package, both levels in plain byte order, so versions sort
// as text (1.10.0 before 1.9.0).
using Catalog = std::map<std::string, std::map<std::string, Package>>;

struct FeatureSelection {
    bool enabled = false;
    bool has_choice = false;                    // false while `enabled` only mirrors the manifest's default
    std::map<std::string, std::string> values;  // option id -> value text
    std::map<std::string, std::string> resource_paths;  // resource id -> chosen path
};

struct PackageSelection {
    std::string version;  // empty until something fills it
    std::map<std::string, FeatureSelection> feature_selections;
};

// One finding of a validation; every one is an error.
struct Diagnostic {
    std::string package_id;
    std::string feature_id;
    std::string other_package_id;  // for a plugin claimed twice: the other claimant
    std::string other_feature_id;
    std::string key;  // "target:GAME", "resource:ID" or "plugin:ID"
    std::string message;
};

// A plugin of an enabled feature, bound to the function the executable registered.
struct ResolvedPlugin {
    std::string plugin_id;
    std::string package_id;
    std::string feature_id;
    SnesModActivateFn activate = nullptr;
};

struct Validation {
    bool ok = true;
    std::vector<Diagnostic> diagnostics;  // in the order raised
    std::vector<ResolvedPlugin> plugins;  // ascending plugin id
};

// What the reading of "state.toml" found damaged, for the player: its damaged lines and the
// first of them, and, once a save has written over it, the name its copy is kept under (or that
// none could be made).
struct StateDamage {
    int lines = 0;
    int first_line = 0;
    std::string kept_as;
    bool keeping_failed = false;
};

struct Runtime {
    std::filesystem::path root;  // the mods root folder
    std::string game_id;
    std::string rom_sha256;  // 64 lower-case hexadecimal digits
    Catalog catalog;
    std::map<std::string, PackageSelection> selections;
    std::map<std::string, PackageSelection> kept_selections;  // the player's own, during a temporary one
    bool temporary = false;
    std::map<std::string, std::string> shared_resources;  // shared key -> chosen path
    Validation validation;
    Validation committed;
    std::string last_error;
    bool initialized = false;
    std::string cosmetic_allow;
    std::map<std::string, std::string> digest_cache;  // "id@version" -> package digest
    std::map<std::string, bool> claim_memo;           // "id@version" -> folder verdict
    std::vector<std::string> skipped;                 // the installed versions the last scan left out
    bool state_damaged = false;  // "state.toml" was read with damaged lines and is not kept aside yet
    StateDamage state_damage;    // of the reading at initialisation
};

// ---- mod_state.cpp ------------------------------------------------------------------------------
// The process's Runtime, built on first use.
Runtime& state();

// ---- mod_state.cpp: the state file "state.toml" in the mods root ---------------------------------
// The selection as the state file holds it: during a temporary selection the player's own
// selection with the current resource choices merged in, else the current one.
std::string state_file_text(const Runtime& runtime);
// Replaces "state.toml" as a whole (written to a temporary of its own, synced, renamed over it).
// A file that was read with damaged lines is first copied beside it, once, to the first of
// "state.toml.damaged", "state.toml.damaged.1", ... that names nothing. On false `error` holds
// one message, the previous file is still in place and no temporary is left.
bool save_state(Runtime& runtime, std::string& error);
// Refills `selections` and `shared_resources` from the text of a state file. Malformed lines are
// skipped one by one, each said with `name` and its line number, and so is a last line the file
// ends inside (it is read all the same); a key this build does not know is said and passed over,
// which is no damage. A resource block without its feature looks the feature up in the catalog.
// The number of damaged lines; `first_damaged`, when not null, takes the first one's number (0
// for none). `quiet` says nothing.
int read_state_stream(Runtime& runtime, std::istream& in, const std::string& name = "state.toml",
                      int* first_damaged = nullptr, bool quiet = false);
// The same from "state.toml": a missing file gives an empty selection; anything there that is not
// a readable file fails with "cannot read mod state". Sets `state_damaged` when a line was, and,
// unless `quiet`, `state_damage`.
bool read_state(Runtime& runtime, std::string& error, bool quiet = false);
// Takes a package that is no longer installed out of the selection and out of the state file as
// it stands on the disk, which otherwise keeps what it held (the selection's other changes are
// saved by a commit). False, with `error`, when that file cannot be read or written.
bool forget_package_choices(Runtime& runtime, const std::string& package_id, std::string& error);
// The sentence for the Mods page about a damaged state file, empty when it was whole.
std::string state_notice(const Runtime& runtime);
// Copies the resource choices of `current` into `kept`, creating the entries they need, and
// leaves its versions, switches and option values alone.
void merge_resource_choices(std::map<std::string, PackageSelection>& kept,
                            const std::map<std::string, PackageSelection>& current);

}  // namespace Pellory
