// The launcher's files: the one-line sidecars rom.cfg, disc.cfg and bios.cfg that hand the
// user's media and BIOS picks to the game runtime and the rebuilt program, the ROM cache file
// read back at start-up, the transfer-pak inspection, and the small file and text utilities
// the model's operations share.
//
// Every file written here goes to a temporary name first and replaces the old one by a
// rename, so a failed write leaves the previous file whole; a sidecar that holds its text
// already is not written, and a replaced one keeps its permissions. File operations fail silently:
// an unopenable or oversized file, or a path that does not fit, is skipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"

extern "C" {

// Largest file the launcher reads or copies whole.
constexpr size_t LM_MAX_FILE_BYTES = size_t{1} << 30;
// Room for a sidecar's or cache candidate's path, terminator included.
constexpr size_t LM_SIDECAR_PATH_BYTES = 1100;
// Room for a ROM path read from or written to the ROM cache file, terminator included.
constexpr size_t LM_CACHED_ROM_BYTES = 1024;

// ---- launcher_files.cpp: the program's own path ------------------------------------------
// Full path of the running program, or of the path set below. False when it is not known.
bool lm_program_path(char* out, size_t size);
// Makes lm_program_path answer `path` instead (tests point it into a temporary folder); null
// goes back to the running program.
void lm_set_program_path(const char* path);

// ---- launcher_files.cpp: sidecars and the ROM cache --------------------------------------
// Writes rom.cfg, disc.cfg and bios.cfg in the working folder, the program's folder and the
// rebuilt program's folder (unless the host keeps the picks itself), then tells the host.
// A null model removes the three files.
void lm_persist_setup_sidecars(const LauncherModel* model);
// Copies the working settings to `settings_out` (when not null), then lm_persist_cart_rom.
void launcher_model_commit(const LauncherModel* model, LauncherSettings* settings_out);
// Records a verified cartridge ROM's full path in the ROM cache file, as named and in the
// program's folder; for the SNES only a file that can be a ROM image.
void lm_persist_cart_rom(const LauncherModel* model);
// 1 with the path of an existing ROM in `out` (LM_CACHED_ROM_BYTES at least), read from the
// first line of the cache file `name`, else of the file so named in the program's folder.
int lm_try_cached_rom_name(const char* name, char* out);
// Replaces `dir`/`name` with the one line `value`; an empty or null value removes the file.
// A value holding a line break, an empty name or a path of LM_SIDECAR_PATH_BYTES or more
// leaves everything as it was. An empty or null `dir` means the working folder.
void lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value);
// `name` itself when it has a separator or a drive letter or no folder is given, else `dir`,
// "/" and `name`. 1 when the result is non-empty and fits; 0 for an empty name.
int lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t capacity);
// 1 when the file-name parts of both paths match ignoring ASCII case; 0 when either is empty.
int lm_same_cache_name(const char* a, const char* b);
// 1 when the texts match ignoring ASCII case (null reads as empty).
int lps_streq_ci(const char* a, const char* b);

// ---- launcher_files.cpp: files -----------------------------------------------------------
// 1 with the whole file in a new malloc'd buffer (one byte for an empty file; the caller
// frees it) and its size; 0 for a folder, a file above LM_MAX_FILE_BYTES or any failed step.
int lm_read_whole_file(const char* path, uint8_t** out_data, size_t* out_size);
// The same with a smaller size limit.
int lm_read_file_at_most(const char* path, size_t limit, uint8_t** out_data, size_t* out_size);
// 1 when `destination` was replaced by a complete copy of `source`; otherwise the
// destination is left as it was.
int lm_copy_file(const char* source, const char* destination);
// Copies at most capacity - 1 characters of `text` (null reads as empty) and terminates the
// buffer; returns the number of characters copied.
size_t safe_copy(char* buffer, size_t capacity, const char* text);
// True when `path` names a file that opens for reading (not a folder).
bool lm_file_readable(const char* path);

// ---- launcher_files.cpp: transfer paks ----------------------------------------------------
// Clears player 0..3's transfer-pak result and asks the host's inspection again when the
// player has a pak ROM.
void lm_inspect_tpak(LauncherModel* model, int player);

}  // extern "C"
