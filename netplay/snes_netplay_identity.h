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
