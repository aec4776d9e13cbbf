// This build has no netplay host: the start fails and there is no table, so the launcher
// offers no netplay page.
#include "netplay/snes_host_lobby.h"

int snes_host_lobby_init(const SnesHostLobbyConfig*, const SnesHostLobbyOptions*) {
    return -1;
}

const VantrelLauncherCNetplayCallbacks* snes_host_lobby_callbacks(void) {
    return nullptr;
}

void snes_host_lobby_shutdown(void) {}
