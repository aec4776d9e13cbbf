// The entry points the host takes from the layers above it for a netplay session: the game's
// netplay glue and the mod runtime's, and the start of the launcher's lobby host. The program
// installs them from netplay/ and mods/; the host tests' netplay program installs the same names
// from its scripted glue.
#pragma once

#include "host/host_main.h"
#include "host/host_netplay.h"
#include "mods/mod_runtime_c.h"
#include "netplay/snes_host_app.h"
#include "netplay/snes_host_lobby.h"
#include "netplay/snes_host_session.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_rb.h"

// The game's netplay glue as the program installs it.
inline const HostNetplayGlue& pellory_host_netplay_glue(void) {
    static const HostNetplayGlue netplay = {
        snes_netplay_config_defaults,
        snes_netplay_apply_env,
        snes_host_app_apply_launch,
        snes_netplay_rb_set_replay_frame,
        snes_netplay_rb_set_modset,
        snes_netplay_start,
        snes_netplay_start_refused,
        snes_netplay_input_player,
        snes_netplay_pump,
        snes_host_barrier_admit,
        snes_host_catchup_budget,
        snes_netplay_stage_local,
        snes_netplay_poll_admit,
        snes_netplay_finish_frame,
        snes_netplay_published_inputs,
        snes_netplay_active_mask,
        snes_netplay_waiting_for,
        {snes_netplay_is_host, snes_netplay_menu_open, snes_netplay_menu_paused, snes_netplay_menu_ready,
         snes_netplay_menu_cursor, snes_netplay_menu_save, snes_netplay_menu_load, snes_netplay_menu_close},
        snes_netplay_menu_idle,
        snes_netplay_return_to_lobby_requested,
        snes_netplay_shutdown,
        snes_netplay_sim_tick,
        snes_netplay_settled_ticks};
    return netplay;
}

inline void pellory_install_host_glue(void) {
    static const HostModServices mods = {
        snes_mod_runtime_initialize_c,       snes_mod_runtime_last_error_c,    snes_mod_runtime_commit_c,
        snes_mod_runtime_activate_plugins_c, snes_mod_runtime_effective_set_c, snes_mod_runtime_check_set_c,
        snes_mod_runtime_adopt_set_c};
    pellory_desktop_set_mod_services(&mods);
    host_netplay_set_glue(&pellory_host_netplay_glue());
}

// The launcher services' lobby_init: the SNES lobby host with the program's options.
inline int pellory_lobby_host_init(const char* game_name, const char* version, const char* room_file,
                                   const char* room_title, int32_t lobby_players) {
    const SnesHostLobbyConfig config = {game_name, version, room_file, room_title};
    SnesHostLobbyOptions options{};
    options.ready_after_rematch = 1;
    options.lobby_players = lobby_players;
    return snes_host_lobby_init(&config, &options);
}
