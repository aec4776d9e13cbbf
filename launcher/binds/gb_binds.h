// The Game Boy runtime's keyboard bindings among its other preferences in runtime_prefs.ini:
// eight actions with two key slots each, one "keyboard.<action>.<slot>" line per slot. A key is
// bound to at most one place; a change rewrites only these sixteen lines. One process-wide
// copy, loaded on first use. One thread.
#pragma once

#include <cstdint>

inline constexpr int VUI_GB_ACTIONS = 8;
inline constexpr int VUI_GB_SLOTS = 2;

extern "C" {

// ---- gb_binds.cpp ----------------------------------------------------------------------------
// Actions up, down, left, right, a, b, start, select. A null path works on memory alone.
// Operations that write answer 1, or 0 when the file could not be written: memory then holds
// what the file holds.

// Defaults, then the file, then each key left in one place only (see the source); writes nothing.
void vui_gb_binds_init(const char* path);
int32_t vui_gb_binds_get_slot(const char* path, int action, int slot);
int32_t vui_gb_binds_get(const char* path, int action);
// Codes 0..511 only (mouse codes are refused); a non-zero code leaves every other place first.
int vui_gb_binds_set_slot(const char* path, int action, int slot, int32_t code);
int vui_gb_binds_set(const char* path, int action, int32_t code);
int vui_gb_binds_reset(const char* path);

}  // extern "C"
