#include "host/launcher_bridge.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "host/config.h"
#include "host/host_audio.h"
#include "host/host_main.h"
#include "host/launcher_records.h"
#include "host/renderer.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "runtime/common_rtl.h"
#include "runtime/snes.h"
#include "shell/host_paths.h"
#include "shell/keybinds.h"
#include "shell/rom_resolve.h"

uint8_t g_rom_sha256[32];
uint32_t g_rom_crc32 = 0;
uint8_t g_rom_identity_ok = 0;

namespace {

HostLauncherServices s_services = {};
bool s_lobby_started = false;  // tried once per process, failed or not
char s_region_label[64];
char s_shader_path[512];

constexpr int32_t kDeadzoneFull = 32767;

const char* const kBuiltinAspectLabels[3] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};

int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

bool has_text(const char* s) {
    return s && s[0];
}

void copy_text(char* out, size_t capacity, const char* text) {
    std::snprintf(out, capacity, "%s", text ? text : "");
}

// What a program that names no game keeps the saves of the ROM file at `path` by: the SHA-256 of
// its ROM data (after a copier header; not taken for a null `hex`) and its cartridge's SRAM size.
// False for a file that is no ROM image it can read.
bool rom_file_save_key(const char* path, char hex[65], int32_t* sram) {
    char refused[192];
    if (!pellory_rom_check(path, refused, sizeof refused)) return false;
    RomImage image{};
    if (!rom_image_load(path, &image)) return false;
    const size_t file_size = image.size + static_cast<size_t>(image.data - image.file);
    uint32_t sram_size = 0;
    const bool known = (!hex || rom_image_sha256_hex(image.file, file_size, hex)) && file_size <= INT_MAX &&
                       snes_rom_sram_size(image.file, static_cast<int>(file_size), &sram_size) &&
                       sram_size <= INT32_MAX;
    rom_image_free(&image);
    *sram = static_cast<int32_t>(sram_size);
    return known;
}

// The ROM rom.cfg named when the program started, and its key once it was asked for.
struct LastRom {
    char path[ROM_CACHE_PATH_BYTES] = "";
    bool looked = false;
    bool known = false;
    char hex[65] = "";
    int32_t sram = 0;
};
LastRom s_last_rom;

// The runtime's finder: the ROM is read and hashed the first time it is asked for, which is only
// while the shared save folder names no ROM and holds a save.
bool last_rom_finder(char sha256_hex[65], int32_t* sram_size) {
    if (!s_last_rom.looked) {
        s_last_rom.looked = true;
        s_last_rom.known =
            s_last_rom.path[0] && rom_file_save_key(s_last_rom.path, s_last_rom.hex, &s_last_rom.sram);
    }
    if (!s_last_rom.known) return false;
    std::memcpy(sha256_hex, s_last_rom.hex, sizeof s_last_rom.hex);
    *sram_size = s_last_rom.sram;
    return true;
}

}  // namespace

void host_note_last_rom(void) {
    s_last_rom = LastRom{};
    char remembered[ROM_CACHE_PATH_BYTES];
    // Made absolute now: the ROM is read later, perhaps from another working folder.
    if (pellory_rom_cache_read(remembered, sizeof remembered) &&
        !pellory_abspath(remembered, s_last_rom.path, sizeof s_last_rom.path))
        s_last_rom.path[0] = '\0';
    RtlSetLastRomFinder(last_rom_finder);
}

int host_launcher_rom_save_file(const char* rom_path, int for_writing, char* out, int out_capacity,
                                int32_t* sram_size) {
    if (sram_size) *sram_size = -1;
    if (!out || out_capacity <= 0) return 0;
    out[0] = '\0';
    // The digest and the SRAM size the ROM's run keeps its saves by (keep_rom_saves_apart).
    char hex[65];
    int32_t sram = 0;
    if (!rom_file_save_key(rom_path, hex, &sram)) return 0;
    char folder[RTL_SAVE_ROOT_BYTES];
    if (!(for_writing ? RtlClaimRomSavesFolder(hex, sram, folder, sizeof folder)
                      : RtlRomSavesFolder(hex, sram, folder, sizeof folder)))
        return 0;
    if (for_writing) {
        platform_mkdir("saves");
        platform_mkdir(folder);
    }
    const int n = std::snprintf(out, static_cast<size_t>(out_capacity), "%s/save.srm", folder);
    if (n < 0 || n >= out_capacity) {
        out[0] = '\0';
        return 0;
    }
    if (sram_size) *sram_size = sram;
    return 1;
}

int32_t host_launcher_rom_sram_size(const char* rom_path) {
    int32_t sram = 0;
    return rom_path && rom_file_save_key(rom_path, nullptr, &sram) ? sram : -1;
}

void pellory_desktop_set_launcher_services(const HostLauncherServices* services) {
    s_services = services ? *services : HostLauncherServices{};
}

const HostLauncherServices* pellory_desktop_launcher_services(void) {
    return &s_services;
}

void host_launcher_bridge_reset(void) {
    s_lobby_started = false;
}

int32_t host_deadzone_to_percent(int32_t stick_value) {
    const int32_t v = clamp(stick_value, 0, kDeadzoneFull);
    return (v * 100 + 16383) / kDeadzoneFull;
}

int32_t host_deadzone_from_percent(int32_t percent) {
    const int32_t p = clamp(percent, 0, 100);
    return (p * kDeadzoneFull + 50) / 100;
}

int32_t host_vsync_to_launcher(int32_t config_vsync) {
    switch (config_vsync) {
        case 0: return 2;
        case 2: return 3;
        default: return 1;
    }
}

uint8_t host_vsync_from_launcher(int32_t launcher_vsync) {
    switch (launcher_vsync) {
        case 2: return 0;
        case 3: return 2;
        default: return 1;
    }
}

void FillLauncherSettings(LauncherSettings* settings, LauncherSystemDescriptor* descriptor,
                          const char* config_path, int in_game) {
    if (!settings || !descriptor || !g_game) return;
    const Config& c = g_config;
    const DesktopGameDescriptor& game = *g_game;
    std::memset(settings, 0, sizeof *settings);
    settings->output_method = c.output_method;
    settings->window_scale = c.window_scale ? c.window_scale : 2;
    settings->fullscreen = c.fullscreen;
    settings->ignore_aspect_ratio = c.ignore_aspect_ratio;
    settings->linear_filtering = c.linear_filtering;
    settings->display_aspect = c.display_aspect > 2 ? 0 : c.display_aspect;
    if (c.shader) copy_text(settings->shader_path, sizeof settings->shader_path, c.shader);
    settings->enable_audio = c.enable_audio;
    settings->audio_freq = c.audio_freq;
    settings->volume = c.volume;
    settings->player_source[0] = ConfigHasPlayerSource(0) ? static_cast<int32_t>(c.source_p1)
                                 : c.enable_gamepad1      ? 2
                                                          : 1;
    settings->player_source[1] = ConfigHasPlayerSource(1) ? static_cast<int32_t>(c.source_p2)
                                 : c.enable_gamepad2      ? 2
                                                          : 0;
    settings->deadzone_pct[0] = settings->deadzone_pct[1] = host_deadzone_to_percent(c.gamepad_deadzone);
    settings->skip_launcher = c.skip_launcher;
    settings->msu1_enabled = 0;  // the launcher reads its own key
    settings->enable_log = c.enable_log;
    settings->frame_blend = c.frame_blend;
    settings->run_ahead = c.run_ahead;
    settings->vsync_mode = host_vsync_to_launcher(c.vsync);
    settings->renderer_index = RendererChoice();
    if (game.rewind_keys) {
        settings->rewind_enabled = c.rewind_enabled;
        settings->rewind_depth = c.rewind_depth;
        settings->rewind_interval = c.rewind_interval;
    }

    std::memset(descriptor, 0, sizeof *descriptor);
    // 1. Names.
    descriptor->console_name = "SUPER NINTENDO";
    descriptor->media_noun = "ROM";
    descriptor->title = game.display_name;
    if (has_text(game.region)) {
        std::snprintf(s_region_label, sizeof s_region_label, "(%s)", game.region);
        descriptor->region_label = s_region_label;
    }
    // 2-3.
    descriptor->sram_path = in_game ? nullptr : game.sram_path;
    // A program that names no game keeps each ROM's saves apart: the save shown is the chosen ROM's.
    if (!in_game && !g_rom_identity_ok) descriptor->rom_save_file = host_launcher_rom_save_file;
    if (!in_game && g_rom_identity_ok) descriptor->rom_sram_size = host_launcher_rom_sram_size;
    descriptor->max_players = game.lobby_players < 1 ? 1 : game.lobby_players;
    // 4. The identity.
    descriptor->expected_crc32 = g_rom_crc32;
    descriptor->expected_crc32_known = g_rom_identity_ok ? 1 : 0;
    if (g_rom_identity_ok) {
        descriptor->expected_sha256 = g_rom_sha256;
        descriptor->expected_sha256_count = 1;
    }
    if (game.accepted_sha1) {
        descriptor->expected_sha1 = game.accepted_sha1;
        descriptor->expected_sha1_count = game.accepted_sha1_count > 0 ? game.accepted_sha1_count : 0;
    }
    // 5.
    descriptor->widescreen_offered = game.widescreen_offered ? 1 : 0;
    descriptor->msu1_supported = game.msu1_supported ? 1 : 0;
    descriptor->frame_blend_offered = 1;
    // 6. Aspect and shader.
    descriptor->shader_offered = game.shader_presets_offered ? 1 : 0;
    if (game.shader_presets_offered)
        copy_text(settings->shader_path, sizeof settings->shader_path, c.shader ? c.shader : "");
    if (game.aspect_options && game.aspect_option_count > 0) {
        descriptor->aspect_labels = game.aspect_options;
        descriptor->aspect_count = game.aspect_option_count;
        descriptor->aspect_title = game.aspect_option_label ? game.aspect_option_label : "Aspect ratio";
        descriptor->aspect_help = game.aspect_option_help;
    } else if (game.display_aspect_offered) {
        descriptor->aspect_labels = kBuiltinAspectLabels;
        descriptor->aspect_count = 3;
        descriptor->aspect_builtin = 1;
        descriptor->aspect_title = "Display aspect";
        descriptor->aspect_help =
            "4:3 recreates a traditional TV. 8:7 uses square pixels. 1:1 presents the native picture in a "
            "square. Also controls pixel proportions in adaptive widescreen.";
        settings->display_aspect = c.display_aspect > 2 ? 0 : c.display_aspect;
    }
    // 7.
    descriptor->run_ahead_offered = 1;
    descriptor->vsync_offered = 1;
    descriptor->renderer_offered = 1;
    descriptor->rewind_offered = game.rewind_keys ? 1 : 0;
    // 8. Renderers.
    if (g_renderer_count == 0) RendererEnumerate();
    descriptor->renderer_count = g_renderer_count;
    descriptor->renderer_labels = g_renderer_label_ptr;
    // 9. The launcher edits the keyboard bindings where the game reads them: beside the program,
    // also when --config names a file in another folder (the working folder is not anchored then).
    descriptor->config_path = config_path;
    static char s_keybinds_file[512];
    char exe[1024];
    keybinds_path_beside(pellory_exe_path(exe, sizeof exe) ? exe : nullptr, s_keybinds_file,
                         sizeof s_keybinds_file);
    descriptor->keybinds_path = s_keybinds_file;
    // 10. Mods: the game's provider, else the mod runtime's while it is ready.
    descriptor->mod_provider = game.mod_provider ? game.mod_provider() : nullptr;
    if (!descriptor->mod_provider && g_mod_state_path[0] && s_services.mod_provider)
        descriptor->mod_provider = s_services.mod_provider();
    // 11.
    descriptor->in_game = in_game ? 1 : 0;
    descriptor->in_game_launcher_offered = game.in_game_launcher ? 1 : 0;
    // 12. Out of the game: netplay and the setup steps.
    if (!in_game) {
        descriptor->netplay_enabled = 1;
        if (!s_lobby_started) {
            s_lobby_started = true;
            if (s_services.lobby_init &&
                s_services.lobby_init(game.display_name, game.version ? game.version : "dev",
                                      "netplay_lan_lobby.txt", "Netplay Lobby", game.lobby_players) != 0) {
                platform_diag(nullptr, "netplay: snes_host_lobby_init failed\n");
                std::fflush(stderr);
            }
        }
        descriptor->netplay_callbacks = s_services.lobby_callbacks ? s_services.lobby_callbacks() : nullptr;
        // Why the last match ended is said on the Netplay page, not on the page the launcher opens on.
        const bool to_say = s_services.lobby_error_pending && s_services.lobby_error_pending() != 0;
        descriptor->open_netplay_at_start = descriptor->netplay_callbacks && to_say ? 1 : 0;
        descriptor->netplay_lan_at_start =
            descriptor->open_netplay_at_start && s_services.lobby_lan_mode && s_services.lobby_lan_mode() ? 1
                                                                                                          : 0;
        if (s_services.codegen_autowire) s_services.codegen_autowire(descriptor, descriptor->title);
    }
    // 13. The game has the last word.
    if (game.configure_launcher) game.configure_launcher(descriptor);
}

void ApplyLauncherSettings(const LauncherSettings* settings, const char* config_path) {
    if (!settings || !g_game) return;
    Config& c = g_config;
    const DesktopGameDescriptor& game = *g_game;
    const LauncherSettings& s = *settings;
    // Values outside what the configuration holds are brought into its ranges: a cut byte or a
    // negative count would otherwise be written to config.ini and read back as something else.
    c.output_method = static_cast<uint8_t>(clamp(s.output_method, 0, 2));
    c.window_scale = static_cast<uint8_t>(s.window_scale == 0 ? 2 : clamp(s.window_scale, 1, 10));
    c.fullscreen = static_cast<uint8_t>(clamp(s.fullscreen, 0, 2));
    c.ignore_aspect_ratio = s.ignore_aspect_ratio != 0;
    c.linear_filtering = s.linear_filtering != 0;
    if (game.display_aspect_offered)
        c.display_aspect =
            static_cast<uint8_t>(s.display_aspect < 0 || s.display_aspect >= 3 ? 0 : s.display_aspect);
    if (game.shader_presets_offered) {
        std::memcpy(
            s_shader_path, s.shader_path,
            sizeof s_shader_path < sizeof s.shader_path ? sizeof s_shader_path : sizeof s.shader_path);
        s_shader_path[sizeof s_shader_path - 1] = 0;
        c.shader = s_shader_path[0] ? s_shader_path : nullptr;
    }
    // The launcher has its own EnableAudio row: the player's choice stands.
    c.enable_audio = s.enable_audio != 0;
    c.audio_freq = clamp(s.audio_freq, 11025, 48000);
    c.volume = clamp(s.volume, 0, 100);
    host_audio_set_volume(c.volume);
    c.source_p1 = static_cast<uint32_t>(clamp(s.player_source[0], 0, 2));
    c.source_p2 = static_cast<uint32_t>(clamp(s.player_source[1], 0, 2));
    c.enable_gamepad1 = c.source_p1 == 2;
    c.enable_gamepad2 = c.source_p2 == 2;
    c.gamepad_deadzone = host_deadzone_from_percent(s.deadzone_pct[0]);
    c.skip_launcher = s.skip_launcher != 0;
    c.enable_log = s.enable_log != 0;
    c.frame_blend = s.frame_blend != 0;
    c.run_ahead = clamp(s.run_ahead, 0, 4);
    if (game.rewind_keys) {
        c.rewind_enabled = s.rewind_enabled != 0;
        if (s.rewind_depth > 0) c.rewind_depth = s.rewind_depth;
        if (s.rewind_interval > 0) c.rewind_interval = s.rewind_interval;
    }
    c.vsync = host_vsync_from_launcher(s.vsync_mode);
    // 1. The console window of another system: nothing to show or hide with a terminal.
    // 2. The renderer.
    RendererApply(s.renderer_index);
    // 3. The launcher's netplay pages may have renamed the player.
    if (s_services.identity_load) {
        char name[sizeof c.player_name];
        if (s_services.identity_load(name, sizeof name))
            std::snprintf(c.player_name, sizeof c.player_name, "%.63s", name);
    }
    // 4.
    WriteConfigFile(config_path);
    ConfigReloadKeyMap(config_path);
    ConfigReloadGamepadMap(config_path);
}
