// The mod runtime as the desktop host, the launcher and netplay reach it: initialisation on a
// mods root, the commit before the core starts, plugin activation, the last error, the mod set
// that netplay peers compare, and the launcher's table of mod operations.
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
// The effective mod set as text lines ("(none)" and a line feed when nothing is enabled),
// cut to `capacity` - 1 bytes and terminated; returns the full length, so a result at or above
// the capacity did not fit.
uint32_t snes_mod_runtime_effective_set_c(char* buffer, uint32_t capacity);
// Compares a peer's set with the local one: 0 equal, 1 a named package is missing, 2 a named
// version is missing, 3 otherwise different or no text, 4 the local set is too long to compare.
// `error` receives the message ("" for 0).
int snes_mod_runtime_check_set_c(const char* peer_set, char* error, uint32_t capacity);
// Takes over the host's set and saves it: 0 adopted, else a code and message as above.
int snes_mod_runtime_adopt_set_c(const char* host_set, char* error, uint32_t capacity);
// The launcher's table of mod operations; null while the runtime is not initialised.
const VantrelLauncherCModProvider* snes_mod_runtime_launcher_provider_c(void);
