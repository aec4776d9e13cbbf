#include "host/host_main.h"

#include <cstdio>

#include "host/config.h"
#include "launcher/launcher_model.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"

const DesktopGameDescriptor* g_game = nullptr;
char g_window_title[HOST_WINDOW_TITLE_BYTES];
char g_launcher_title[HOST_LAUNCHER_TITLE_BYTES];
int g_snes_width = 0;
int g_snes_height = 0;
double g_simulation_hz = HOST_DEFAULT_SIMULATION_HZ;
SDL_Window* g_window = nullptr;
uint32_t g_win_flags = HOST_WIN_RESIZABLE;
uint8_t g_cursor = 1;
int g_current_window_scale = 0;
uint8_t g_paused = 0;
uint8_t g_turbo = 0;
uint8_t g_reset_clock = 0;
uint32_t g_input_state = 0;
uint32_t g_pad_buttons = 0;
HostGamepad g_gamepad[2] = {{0, -1, nullptr, 0, 0, 0, {}, 0, 0}, {0, -1, nullptr, 0, 1, 0, {}, 0, 0}};
uint8_t g_overlay_modal = 0;
uint32_t g_overlay_release_mask = 0;
int g_ws_extra = 0;
uint8_t g_ws_active = 0;
uint32_t g_ppu_render_flags = 0;
uint8_t g_new_ppu = 0;
double g_present_alpha = 1.0;
uint32_t g_present_frame = 0;
uint8_t g_netplay_session = 0;
const char* g_rom_path = nullptr;
const char* g_active_config_file = nullptr;
char g_mod_state_path[1100];
uint64_t g_state_generation = 0;
void* g_audio_stream = nullptr;
uint8_t g_savestate_menu_hotkey = 0;
uint8_t g_rewind_hotkey = 0;
uint8_t g_open_launcher_hotkey = 0;
uint8_t g_volume_changed = 0;
uint8_t g_fullscreen_changed = 0;
void (*g_host_r_key_observer)(int pressed, uint64_t counter) = nullptr;

static bool has_text(const char* s) {
    return s && s[0];
}

bool pellory_desktop_adopt_descriptor(const DesktopGameDescriptor* game) {
    if (!game || !game->game_info || !game->display_name) {
        platform_diag(nullptr, "pellory_desktop_main: descriptor needs display_name and game_info\n");
        return false;
    }
    g_game = game;
    if (has_text(game->window_title)) {
        std::snprintf(g_window_title, sizeof g_window_title, "%s", game->window_title);
    } else {
        std::snprintf(g_window_title, sizeof g_window_title, "%s (Zorazeiled)", game->display_name);
    }
    if (has_text(game->launcher_title)) {
        std::snprintf(g_launcher_title, sizeof g_launcher_title, "%s", game->launcher_title);
    } else {
        std::snprintf(g_launcher_title, sizeof g_launcher_title, "%s \xE2\x80\x94 Launcher",
                      game->display_name);
    }
    g_snes_width = game->frame_width < 1 ? HOST_DEFAULT_FRAME_WIDTH : game->frame_width;
    g_snes_height = game->frame_height < 1 ? HOST_DEFAULT_FRAME_HEIGHT : game->frame_height;
    g_simulation_hz = game->simulation_hz > 0 ? game->simulation_hz : HOST_DEFAULT_SIMULATION_HZ;
    return true;
}

int pellory_desktop_window_base_width(int frame_width) {
    if (g_game && g_game->window_base_width) return g_game->window_base_width(frame_width);
    return (frame_width * 5 + 2) / 4;
}

int pellory_desktop_window_base_height(void) {
    if (g_game && g_game->window_base_height) return g_game->window_base_height();
    return HOST_DEFAULT_WINDOW_BASE_HEIGHT;
}

// A name that does not fit is not cut: a cut name would read some other variable.
static const char* env_value(const char* prefix, const char* separator, const char* name) {
    char var[HOST_ENV_NAME_BYTES];
    const int n = std::snprintf(var, sizeof var, "%s%s%s", prefix, separator, name);
    if (n < 0 || n >= static_cast<int>(sizeof var)) return nullptr;
    const char* value = platform_env_get(var);
    return has_text(value) ? value : nullptr;
}

const char* HostGetenv(const char* name) {
    if (!name) return nullptr;
    if (const char* value = env_value("PELLORY_", "", name)) return value;
    const char* prefix = g_game ? g_game->env_prefix : nullptr;
    if (!has_text(prefix)) return nullptr;
    return env_value(prefix, "_", name);
}

int pellory_desktop_frame_width(void) {
    return g_snes_width > 0 ? g_snes_width : HOST_DEFAULT_FRAME_WIDTH;
}

int pellory_desktop_frame_height(void) {
    return g_snes_height > 0 ? g_snes_height : HOST_DEFAULT_FRAME_HEIGHT;
}

void pellory_desktop_request_clock_reset(void) {
    g_reset_clock = 1;
}

void pellory_desktop_set_widescreen(int on) {
    g_config.widescreen = on != 0;
    WriteConfigFile(g_active_config_file);
}

int MkDir(const char* path) {
    return path && platform_mkdir(path) ? 0 : -1;
}

void TobbleConfigureLauncher(LauncherSystemDescriptor* descriptor) {
    if (descriptor) descriptor->run_ahead_offered = 0;
}
