// The host's side of the launcher: the launcher works on a settings block and reads a system
// descriptor; the host fills both from its configuration and its game before every launcher run
// and copies the edited block back afterwards (config.ini rewritten, key and gamepad maps
// reloaded). The records handed over are the host's own (host/launcher_records.h). The launcher,
// the netplay host, the mod runtime and the code-generation host sit above the host library: the
// program installs their entry points here. Main thread only, while no game frame runs.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherSettings;
struct LauncherSystemDescriptor;
struct VantrelLauncherCModProvider;
struct VantrelLauncherCNetplayCallbacks;

// Entry points of the layers above the host; a null entry is skipped (the launcher window then
// counts as one that could not open).
struct HostLauncherServices {
    // The launcher window; a LAUNCHER_RESULT_ code (0 play, 1 quit, 2 no window, 3 relaunch).
    int (*run_window)(const char* title, LauncherSettings* settings,
                      const LauncherSystemDescriptor* descriptor, const char* base_dir, const char* rom_path,
                      char* out_rom, size_t out_capacity);
    void (*set_preserve_sdl)(int preserve);
    // The code-generation host's setup steps into the descriptor.
    void (*codegen_autowire)(LauncherSystemDescriptor* descriptor, const char* display_name);
    // After a launcher run that asked for a relaunch; does not return.
    void (*codegen_relaunch_or_exit)(const char* rom_path);
    // Starts the launcher-facing netplay host; 0 on success.
    int (*lobby_init)(const char* game_name, const char* version, const char* room_file,
                      const char* room_title, int32_t lobby_players);
    const VantrelLauncherCNetplayCallbacks* (*lobby_callbacks)(void);
    void (*lobby_shutdown)(void);
    // The netplay identity's player name; non-zero when one was read.
    int (*identity_load)(char* out, size_t capacity);
    // The mod runtime's provider table (asked only while mods are ready).
    const VantrelLauncherCModProvider* (*mod_provider)(void);
    // Non-zero while the netplay host holds a code for the launcher to say: why the last match
    // ended, handed over by the program that ran it.
    int (*lobby_error_pending)(void);
    // Non-zero when the netplay host is in a LAN room, or the match this run came back from was
    // played in one.
    int (*lobby_lan_mode)(void);
};

// ---- launcher_bridge.cpp -----------------------------------------------------------------------
void pellory_desktop_set_launcher_services(const HostLauncherServices* services);
const HostLauncherServices* pellory_desktop_launcher_services(void);

// The ROM identity the launcher checks media against (start-up fills it from the descriptor).
extern uint8_t g_rom_sha256[32];
extern uint32_t g_rom_crc32;
extern uint8_t g_rom_identity_ok;

// Deadzone: stick units 0..32767 ↔ percent.
int32_t host_deadzone_to_percent(int32_t stick_value);
int32_t host_deadzone_from_percent(int32_t percent);
// VSync: configuration 0 off, 1 on, 2 adaptive ↔ launcher 1 on, 2 off, 3 adaptive.
int32_t host_vsync_to_launcher(int32_t config_vsync);
uint8_t host_vsync_from_launcher(int32_t launcher_vsync);

// Builds both records from the configuration and the game (g_game); `in_game` marks the
// launcher opened over a running game: no SRAM path, no netplay host, no setup steps. Out of the
// game, a launcher whose netplay host holds a code to say (lobby_error_pending) opens on its
// Netplay page, the page that says it, on LAN / Direct IP after a LAN match (lobby_lan_mode).
void FillLauncherSettings(LauncherSettings* settings, LauncherSystemDescriptor* descriptor,
                          const char* config_path, int in_game);
// Copies the edited block back into g_config (values outside the configuration's ranges are
// clamped), selects the renderer, reloads the player name, rewrites config.ini at `config_path`
// (null: "config.ini") and reloads the key and gamepad maps from it.
void ApplyLauncherSettings(const LauncherSettings* settings, const char* config_path);
// Forgets that the netplay host was started (tests).
void host_launcher_bridge_reset(void);
// The descriptor's `rom_save_file` in a program that names no game: the save.srm of the folder the
// runtime keeps the saves of the ROM at `rom_path` in, decided by the rule its run follows
// (RtlRomSavesFolder), from the ROM's SHA-256 and its cartridge's SRAM size; with `for_writing`
// the folder is claimed as that run would claim it (RtlClaimRomSavesFolder) and made.
int host_launcher_rom_save_file(const char* rom_path, int for_writing, char* out, int out_capacity,
                                int32_t* sram_size);
// The descriptor's `rom_sram_size` in a program that names a game: the SRAM size of the ROM file's
// cartridge, -1 for a file that is no ROM image it can read.
int32_t host_launcher_rom_sram_size(const char* rom_path);
// Notes the ROM that rom.cfg names now as the one that ran last, for the runtime's choice of the
// shared save folder (RtlSetLastRomFinder): called at start-up before the launcher or the start
// remembers another. A file that is missing or no ROM image gives no ROM.
void host_note_last_rom(void);
