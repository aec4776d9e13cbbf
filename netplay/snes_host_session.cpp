// No netplay session can be started in this build.
#include "netplay/snes_host_session.h"

// The code a start answers when this build cannot run a session at all.
static constexpr int NETPLAY_NOT_IN_BUILD = -1;

int snes_netplay_start(const SnesNetplayConfig*) {
    return NETPLAY_NOT_IN_BUILD;
}

int32_t snes_netplay_is_host(void) {
    return 0;
}

int32_t snes_netplay_input_player(void) {
    return 0;
}

bool snes_netplay_return_to_lobby_requested(void) {
    return false;
}

void snes_netplay_shutdown(void) {}
