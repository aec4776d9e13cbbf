// No netplay session can be started in this build: nothing is ever admitted or published by a
// session, and the shared save-state menu refuses every request.
#include "netplay/snes_netplay.h"

// Both controller-present bits, set on every netplay input word.
static constexpr uint32_t NETPLAY_ACTIVE_MASK = 0xC0000000u;

bool snes_netplay_active(void) {
    return false;
}

void snes_netplay_pump(void) {}

void snes_netplay_stage_local(uint16_t) {}

int snes_netplay_poll_admit(void) {
    return 1;
}

void snes_netplay_finish_frame(void) {}

uint32_t snes_netplay_published_inputs(void) {
    return 0;
}

uint32_t snes_netplay_active_mask(void) {
    return NETPLAY_ACTIVE_MASK;
}

int32_t snes_netplay_menu_open(void) {
    return 0;
}

int32_t snes_netplay_menu_paused(void) {
    return 0;
}

int32_t snes_netplay_menu_ready(void) {
    return 0;
}

int32_t snes_netplay_menu_idle(void) {
    return 1;
}

void snes_netplay_menu_cursor(int32_t) {}

int32_t snes_netplay_menu_save(uint32_t) {
    return 0;
}

int32_t snes_netplay_menu_load(uint32_t) {
    return 0;
}

int32_t snes_netplay_menu_close(void) {
    return 0;
}
