#include "launcher/binds/launcher_binds.h"

// The NES keybinds writer does not exist in this build yet, and no console of this program
// has a light gun, so the switches are not stored anywhere for now.
void launcher_binds_set_zapper(int mouse, int crosshair) {
    (void)mouse;
    (void)crosshair;
}
