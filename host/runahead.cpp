#include "host/runahead.h"

#include "runtime/rtl_services.h"

// No run-ahead is configured yet in this build.
bool snes_runahead_active(void) {
    return false;
}

void snes_runahead_install_core_hooks(void) {
    rtl_services_set_runahead(snes_runahead_active);
}
