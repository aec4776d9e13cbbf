/*
 * Builds the desktop host's descriptor at compile time: constinit makes the compiler refuse a
 * value that needs run-time work, so kGameHost is complete before any dynamic initialiser runs,
 * while kGameInfo, filled at run time, goes in by address.
 */
#include "game/game_host.h"

#include "game/game_identity.h"
#include "game/game_rtl.h"
#include "host/host_main.h"

static constexpr DesktopGameDescriptor game_host(void) {
    DesktopGameDescriptor d{};
    d.display_name = PELLORY_GAME_TITLE;
    d.window_title = PELLORY_GAME_TITLE;
    d.region = "USA";
    d.rom_file_name = PELLORY_GAME_ROM_FILE;
    d.expected_sha256 = PELLORY_GAME_SHA256;
    d.expected_crc32 = PELLORY_GAME_CRC32;
    d.game_id = PELLORY_GAME_ID;
    d.version = "0.1.0";
    d.sram_path = "saves/save.srm";
    d.game_info = &kGameInfo;
    d.lobby_players = 2;
    d.configure_launcher = TobbleConfigureLauncher;
#ifdef PELLORY_GAME_DRAW
    d.draw = PELLORY_GAME_DRAW;
#endif
    return d;
}

constinit const DesktopGameDescriptor kGameHost = game_host();
