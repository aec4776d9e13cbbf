// The player's netplay display name, kept as the key PlayerName in the [Netplay] section of
// config.ini beside the executable.
#pragma once

#include <cstddef>

// ---- snes_netplay_identity.cpp ----------------------------------------------------------
// Empties `out`, then copies the PlayerName of config.ini beside the executable (the bare name
// "config.ini" when that folder is unknown) into it, cut to fit and terminated. 1 when a
// non-empty name was found; 0 for a null buffer, a zero capacity, a missing file or key.
int snes_netplay_identity_load(char* out, size_t capacity);
// The same from the file at `path`.
int snes_netplay_identity_load_file(const char* path, char* out, size_t capacity);
// Stores `name` (null: empty) as the PlayerName of config.ini beside the executable. Control
// characters are dropped and the name is cut at 63 bytes on a character boundary; the new text
// replaces the file atomically and keeps every other byte of it. 1 when written; 0 when an
// existing file cannot be read or written, or the write fails (the file is then as it was).
int snes_netplay_identity_store(const char* name);
// The same into the file at `path`.
int snes_netplay_identity_store_file(const char* path, const char* name);
