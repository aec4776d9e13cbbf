// The lifetime of the game's netplay session: start from a configuration, the roles it gives
// this peer, the return-to-lobby request and shutdown.
#pragma once

#include <cstdint>

struct SnesNetplayConfig;

// ---- snes_host_session.cpp ----------------------------------------------------------------
// 0 on success, else an error code.
int snes_netplay_start(const SnesNetplayConfig* config);
// Netplay is active and this peer is the host.
int32_t snes_netplay_is_host(void);
// The local input player, 0 or 1.
int32_t snes_netplay_input_player(void);
bool snes_netplay_return_to_lobby_requested(void);
void snes_netplay_shutdown(void);
