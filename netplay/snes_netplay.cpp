#include "netplay/snes_netplay.h"

#include "runtime/rtl_services.h"

// No netplay session can be started in this build.
bool snes_netplay_active(void) {
    return false;
}

void snes_netplay_install_core_hooks(void) {
    rtl_services_set_netplay(snes_netplay_active);
}
