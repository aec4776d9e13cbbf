// The bindings facade the launcher model calls: loads and writes the binding files of the
// chosen console family.
#pragma once

extern "C" {

// ---- launcher_binds.cpp --------------------------------------------------------------------
// Stores the NES light-gun switches (mouse aiming, crosshair; each 0 off, non-zero on) in the
// keybinds file.
void launcher_binds_set_zapper(int mouse, int crosshair);

}  // extern "C"
