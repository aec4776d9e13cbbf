#include "mods/mod_runtime.h"

// No mod plugins are registered in this build: there is nothing to tick and nothing that
// could swallow a port write.
void snes_mod_runtime_frame_tick_c(void) {}

int snes_mod_runtime_filter_apu_write_c(uint16_t, uint8_t) {
    return 0;
}
