#include "netplay/snes_rb_probe.h"

#include "runtime/rtl_services.h"

// The determinism probe cannot be armed in this build: nothing is checked after a frame.
bool snes_rb_probe_armed(void) {
    return false;
}

void snes_rb_probe_after_frame(uint32_t) {}

void snes_rb_probe_install_core_hooks(void) {
    rtl_services_set_rb_probe(snes_rb_probe_armed, snes_rb_probe_after_frame);
}
