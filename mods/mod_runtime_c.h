// The mod runtime as the desktop host, the launcher and netplay reach it: initialisation on a
// mods root, the commit before the core starts, plugin activation, the last error, the
// launcher's table of mod operations, the mod set that netplay peers compare and the package
// archives they exchange.
//
// Text outputs are written only with a buffer and a non-zero capacity, cut to capacity - 1
// bytes and terminated; a function that returns a length returns the whole text's, so a result
// at or above the capacity did not fit.
#pragma once

#include <cstdint>

// ---- mod_runtime_c.cpp ------------------------------------------------------------------
struct VantrelLauncherCModProvider;

// Initialises the runtime on the mods root for a game and the ROM's SHA-256 text; 0 on failure,
// with the last error set.
int snes_mod_runtime_initialize_c(const char* root, const char* game_id, const char* rom_sha256);
// Checks the selection against the ROM and conflicts, resolves plugins and saves the state file;
// 0 rejects the plan (last error set).
int snes_mod_runtime_commit_c(const char* rom_path);
// Runs the resolved plugins' activation once the core has started.
void snes_mod_runtime_activate_plugins_c(void);
// The last failure's text, "" when there is none.
const char* snes_mod_runtime_last_error_c(void);
// A netplay match runs on a selection of its own: begin keeps the player's (1; 0 before
// initialisation), end puts it back with the files chosen meanwhile.
int snes_mod_runtime_begin_temporary_c(void);
void snes_mod_runtime_end_temporary_c(void);
// The number of features of the package whose required files are missing; their ids, comma
// separated, as far as they fit the buffer.
int snes_mod_runtime_missing_files_c(const char* package_id, char* buf, unsigned cap);
// The launcher's table of mod operations; null while the runtime is not initialised.
const VantrelLauncherCModProvider* snes_mod_runtime_launcher_provider_c(void);

// ---- mod_sets.cpp -----------------------------------------------------------------------
// One row of the lobby's package lists; every field a terminated text in a zero-filled array.
struct SnesModPackageRow {
    char id[96];
    char version[32];
    char name[64];       // the display name, or the id when the name is empty; empty when it does not fit
    char features[192];  // planned rows: the listed features' ids joined by ','
};
static_assert(sizeof(SnesModPackageRow) == 384, "the package row is 384 bytes");

// One line per enabled feature that counts ("id@version/feature", then " option=value" by
// option id), packages by id; "(none)" and a line feed when there is none.
uint32_t snes_mod_runtime_effective_set_c(char* buf, uint32_t cap);
// Compares a peer's set with the local one: 0 equal, 1 a named package is missing, 2 a named
// version is missing, 3 otherwise different, unavailable here, or no text, 4 the local set is
// too long to compare. `err` receives the message ("" for 0).
int snes_mod_runtime_check_set_c(const char* peer_set, char* err, uint32_t cap);
// Takes over the host's set and saves the state file: 0 adopted (or already equal), else a
// code and message as above.
int snes_mod_runtime_adopt_set_c(const char* host_set, char* err, uint32_t cap);
// The cosmetic allowlist: "id@version" entries with an optional "#digest", separated by ';'.
// Features that only change the presentation, in packages it names, need not match. Null is "".
void snes_mod_runtime_set_cosmetic_allow_c(const char* text);
uint32_t snes_mod_runtime_get_cosmetic_allow_c(char* buf, unsigned cap);
// Rows of the packages whose features the mod set lists, and of every installed version (the
// built-in package left out); the number of rows filled.
int snes_mod_runtime_plan_rows_c(SnesModPackageRow* rows, int count);
int snes_mod_runtime_installed_rows_c(SnesModPackageRow* rows, int count);
// "id@version#digest" lines of the packages with an enabled exempt (or built-in) feature.
uint32_t snes_mod_runtime_exempted_packages_c(char* buf, unsigned cap);
// "id@version/feature" lines of enabled presentation-only features the allowlist does not cover.
uint32_t snes_mod_runtime_unapproved_cosmetics_c(char* buf, unsigned cap);
// -1 the id is not installed; else the display name of its first version (byte order) and 1,
// or, with a version given, whether that version is installed.
int snes_mod_runtime_have_package_c(const char* id, const char* version, char* name, unsigned cap);
// The folder of the installed version (the selected one for a null or empty version); 1 when it
// fitted whole, else 0 with `dst` empty.
int snes_mod_runtime_package_root_c(const char* id, const char* version, char* dst, unsigned cap);

// ---- mod_package.cpp --------------------------------------------------------------------
// The package digest of the version (the selected one for a null or empty version) into a
// buffer of at least 65 bytes; 1 when known (also without a buffer), else 0 and `dst` empty.
int snes_mod_runtime_package_digest_c(const char* id, const char* version, char* dst, unsigned cap);
// Packs the installed version afresh into a newly allocated archive the caller returns through
// snes_mod_runtime_free_blob_c; 1 on success with the digest (a buffer of at least 65 bytes
// when given), else 0 with the message.
int snes_mod_runtime_export_package_c(const char* id, const char* version, uint8_t** blob, int* size,
                                      char* digest_out, unsigned digest_cap, char* error_out,
                                      unsigned error_cap);
void snes_mod_runtime_free_blob_c(uint8_t* blob);
