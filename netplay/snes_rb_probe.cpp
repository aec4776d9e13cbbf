#include "netplay/snes_rb_probe.h"

// The determinism probe cannot be armed in this build: nothing is checked after a frame.
bool snes_rb_probe_armed(void) {
    return false;
}

void snes_rb_probe_after_frame(uint32_t) {}
