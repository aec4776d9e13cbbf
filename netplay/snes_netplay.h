// Game-side netplay state as the runtime asks for it.
#pragma once

// ---- snes_netplay.cpp -------------------------------------------------------------------
// Netplay is enabled and a session exists.
bool snes_netplay_active(void);
// Gives the core snes_netplay_active as its netplay query.
void snes_netplay_install_core_hooks(void);
