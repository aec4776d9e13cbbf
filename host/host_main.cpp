#include "host/host_main.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "host/config.h"
#include "host/frame_blend.h"
#include "host/framedump.h"
#include "host/host_args.h"
#include "host/host_audio.h"
#include "host/host_clock.h"
#include "host/host_commands.h"
#include "host/host_input.h"
#include "host/host_netplay.h"
#include "host/host_outputs.h"
#include "host/host_overlays.h"
#include "host/host_profile.h"
#include "host/host_report.h"
#include "host/host_state_trace.h"
#include "host/input_script.h"
#include "host/launcher_bridge.h"
#include "host/launcher_records.h"
#include "host/opengl.h"
#include "host/osd.h"
#include "host/present.h"
#include "host/renderer.h"
#include "host/rewind.h"
#include "host/runahead.h"
#include "host/savestate_menu.h"
#include "hw/audio/msu1.h"
#include "hw/cart/cart.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/tier2_capture.h"
#include "shell/host_paths.h"
#include "shell/keybinds.h"
#include "shell/rom_resolve.h"
#include "shell/util.h"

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

// A name that does not fit is not cut (false): a cut name would be some other variable.
static bool env_name(char (&var)[HOST_ENV_NAME_BYTES], const char* prefix, const char* separator,
                     const char* name) {
    const int n = std::snprintf(var, sizeof var, "%s%s%s", prefix, separator, name);
    return n >= 0 && n < static_cast<int>(sizeof var);
}

static const char* env_value(const char* prefix, const char* separator, const char* name) {
    char var[HOST_ENV_NAME_BYTES];
    if (!env_name(var, prefix, separator, name)) return nullptr;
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

void HostClearenv(const char* name) {
    if (!name) return;
    char var[HOST_ENV_NAME_BYTES];
    if (env_name(var, "PELLORY_", "", name)) platform_env_set(var, nullptr);
    const char* prefix = g_game ? g_game->env_prefix : nullptr;
    if (has_text(prefix) && env_name(var, prefix, "_", name)) platform_env_set(var, nullptr);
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

// ==== the program: start-up, main loop and shutdown ============================================

namespace {

constexpr int kRomPathBytes = 1024;
constexpr int kCwdBytes = 4064;
constexpr double kHoldUpSeconds = 0.05;
constexpr double kDisplayRateCheckSeconds = 0.25;
constexpr uint32_t kHeartbeatFrames = 3600;
constexpr int kPausedSleepMs = 16;
constexpr int32_t kNoSoundToastMs = 8000;
constexpr int32_t kResumedToastMs = 5000;
constexpr int kHitTestBorder = 20;
constexpr size_t kFrameTimingRecordBytes = sizeof(FrameTimingRecord);

HostModServices s_mods = {};
void (*s_wait_until)(double deadline) = nullptr;  // null: WaitUntil sleeps
char s_rom_path[kRomPathBytes];
char* s_rom_data = nullptr;  // the ROM image read at start-up, freed at shutdown
char s_std_out_buffer[4096];
char s_std_err_buffer[4096];

// What start-up hands to the loop and the loop to shutdown.
struct HostRun {
    HostArgs args;
    const char* program = nullptr;  // argv[0], null when there was none
    bool mods_ready = false;
    uint32_t frame_limit = 0;  // 0: none
    const char* frame_timing_path = nullptr;
    bool profile_wanted = false;
    uint32_t profile_start_frame = 1;
    double profile_start = 0;
    double loop_start = 0;
    double cpu_start = -1;
    HostClock clock{};
    int running = 0;
    const char* exit_reason = "loop ended";
    uint32_t frames = 0;
    uint64_t presentations = 0;
    bool script_failed = false;
    double present_hz = 0;
    double next_rate_check = 0;
    uint8_t last_paused = 1;
};

double now_seconds(void) {
    return host_profile_now();
}

double process_cpu_seconds(void) {
    const uint64_t ns = platform_process_cpu_ns();
    return ns ? static_cast<double>(ns) * 1e-9 : -1.0;
}

bool file_opens(const char* path) {
    FILE* f = platform_open_regular(path, nullptr);
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Ends the start-up for a ROM file that cannot be used; the exit code of a user-level failure.
int rom_refused(const char* path, const char* reason) {
    // Remembered by the launcher or from an earlier run, a ROM that does not load would be
    // started or offered again at every start.
    pellory_rom_cache_forget(path);
    char message[kRomPathBytes + 256];
    std::snprintf(message, sizeof message, "unable to load rom %s: %s", path, reason);
    return host_report_user_error(message);
}

bool is_hex_text(const char* text, size_t length) {
    if (!text || std::strlen(text) != length) return false;
    for (size_t i = 0; i < length; i++)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// The display's refresh rate, 60 when there is no window or it is unknown.
double display_refresh_hz(void) {
    const int hz = g_window ? platform_sdl_window_display_refresh_hz(g_window) : 0;
    return hz > 0 ? static_cast<double>(hz) : 60.0;
}

double presentation_rate_for(double display_hz) {
    if (g_game->presentation_rate) {
        const double rate = g_game->presentation_rate(display_hz);
        if (rate > 0) return rate;
    }
    return g_simulation_hz;
}

// The follow-up of every change of the machine state the host makes: the game's hook, a fresh
// blend and a clock reset on the loop's next pass.
void state_change_follow_up(void) {
    host_state_change_follow_up();
}

// ---- configuration folder --------------------------------------------------------------------

// Cuts `path` at its last separator; false when none is left.
bool cut_to_parent(char* path) {
    char* slash = std::strrchr(path, '/');
    char* back = std::strrchr(path, '\\');
    char* sep = slash > back ? slash : back;
    if (!sep) return false;
    *sep = 0;
    return true;
}

const char* default_config_text(void) {
    if (has_text(g_game->default_config_text)) return g_game->default_config_text;
    if (g_game->state_menu_defaults) return ConfigStateMenuDefaultText();
    return kDefaultConfigIniContent;
}

// The text goes to a temporary file renamed into place, so a crash or a full disk never leaves a
// half-written config.ini behind; an existing file (one that could not be read) is left alone.
bool create_config_file(const char* path) {
    if (platform_file_exists(path)) return false;
    const char* text = default_config_text();
    return platform_write_file_atomic(path, text, std::strlen(text));
}

void find_or_create_config(const HostRun& run) {
    const bool anchored = pellory_anchor_to_exe_dir();
    if (!anchored) {
        char cwd[kCwdBytes];
        if (platform_get_cwd(cwd, sizeof cwd)) {
            char folder[kCwdBytes];
            std::snprintf(folder, sizeof folder, "%s", cwd);
            for (int tries = 0; tries < 3; tries++) {
                char candidate[kCwdBytes + 16];
                std::snprintf(candidate, sizeof candidate, "%s/config.ini", folder);
                if (file_opens(candidate)) {
                    if (tries > 0) {
                        std::printf("Found config.ini in %s\n", folder);
                        platform_set_cwd(folder);
                    }
                    break;
                }
                if (!cut_to_parent(folder)) break;
                if (!folder[0]) std::snprintf(folder, sizeof folder, "/");
            }
        }
    }
    if (!file_opens("config.ini")) {
        if (create_config_file("config.ini")) {
            std::printf("[config.ini] Generated config.ini in the anchored directory\n");
        } else {
            char exe_folder[kRomPathBytes];
            const char* program = run.program;
            const char* sep = program ? std::strrchr(program, '/') : nullptr;
            const size_t folder_len = sep ? static_cast<size_t>(sep - program) : 0;
            if (sep && folder_len > 0 && folder_len + 12 < sizeof exe_folder) {
                std::snprintf(exe_folder, sizeof exe_folder, "%.*s", static_cast<int>(folder_len), program);
                char target[kRomPathBytes + 16];
                std::snprintf(target, sizeof target, "%s/config.ini", exe_folder);
                if (create_config_file(target)) {
                    std::printf("[config.ini] Generated %s\n", target);
                    if (!platform_set_cwd(exe_folder))
                        platform_diag(nullptr, "Warning: could not chdir to %s\n", exe_folder);
                } else {
                    platform_diag(nullptr, "Warning: could not write default config.ini to %s\n", target);
                }
            }
        }
    }
    char cwd[kCwdBytes];
    const bool have_cwd = platform_get_cwd(cwd, sizeof cwd);
    host_report_breadcrumb("config dir anchored: %s (exe-dir anchor: %s)", have_cwd ? cwd : "(unknown)",
                           anchored ? "ok" : "declined");
}

// ---- the launcher at start-up -------------------------------------------------------------------

LauncherSettings s_launcher_settings;
LauncherSystemDescriptor s_launcher_descriptor;

// Runs the launcher window before the game: its answer (LAUNCHER_RESULT_NO_WINDOW when there is
// no launcher in this program). The edited settings are applied for every answer but that one; a
// relaunch after setup ends the process here.
int run_start_launcher(const HostRun& run, const char* candidate, char* rom, size_t capacity) {
    const HostLauncherServices* services = pellory_desktop_launcher_services();
    host_report_breadcrumb("launcher: opening GUI");
    FillLauncherSettings(&s_launcher_settings, &s_launcher_descriptor, g_active_config_file, 0);
    const char* hint = nullptr;
    char cached[kRomPathBytes];
    if (run.args.rom) {
        hint = run.args.rom;
    } else if (candidate[0]) {
        hint = candidate;
    } else if (pellory_rom_cache_read(cached, sizeof cached) && cached[0]) {
        hint = cached;
    }
    rom[0] = 0;
    const int action = services->run_window
                           ? services->run_window(g_launcher_title, &s_launcher_settings,
                                                  &s_launcher_descriptor, ".", hint, rom, capacity)
                           : LAUNCHER_RESULT_NO_WINDOW;
    host_report_breadcrumb("launcher: action=%d rom=%s", action, rom[0] ? rom : "(none)");
    if (s_launcher_descriptor.view_changed &&
        !(action == LAUNCHER_RESULT_PLAY && s_launcher_settings.netplay_launch.valid))
        s_launcher_descriptor.view_changed(0, 0);
    if (action == LAUNCHER_RESULT_NO_WINDOW) return action;
    ApplyLauncherSettings(&s_launcher_settings, g_active_config_file);
    if (action == LAUNCHER_RESULT_RELAUNCH && services->codegen_relaunch_or_exit) {
        std::fflush(stdout);
        std::fflush(stderr);
        services->codegen_relaunch_or_exit(rom);
        std::exit(1);  // the relaunch never returns; a table whose entry does ends the program
    }
    return action == LAUNCHER_RESULT_RELAUNCH ? LAUNCHER_RESULT_QUIT : action;
}

// ---- the key-map dump ------------------------------------------------------------------------

void dump_keymap(void) {
    struct Probe {
        const char* name;
        int command;
    };
    static const Probe kCommands[] = {
        {"VolumeUp", kKeys_VolumeUp},
        {"VolumeDown", kKeys_VolumeDown},
        {"SaveStateMenu", kKeys_SaveStateMenu},
        {"Rewind", kKeys_Rewind},
        {"Screenshot", kKeys_Screenshot},
        {"DisplayPerf", kKeys_DisplayPerf},
        {"Pause", kKeys_Pause},
        {"Reset", kKeys_Reset},
        {"OpenLauncher", kKeys_OpenLauncher},
    };
    static const char* const kKeys[] = {"Keypad +", "Keypad -", "F11", "F12", "F", "P",
                                        "=",        "-",        "F7",  "F8",  "R", "L"};
    static const struct {
        const char* prefix;
        uint16_t mod;
    } kMods[] = {{"", 0}, {"Shift+", HOST_KMOD_LSHIFT}, {"Ctrl+", HOST_KMOD_LCTRL}};
    for (const Probe& probe : kCommands) {
        const char* prefix = nullptr;
        const char* key_name = nullptr;
        for (const char* key : kKeys) {
            const uint32_t code = ConfigKeyFromName(key);
            if (!code) continue;
            for (const auto& m : kMods) {
                if (FindCmdForSdlKey(code, m.mod) == probe.command) {
                    prefix = m.prefix;
                    key_name = platform_sdl_get_key_name(static_cast<int32_t>(code));
                }
            }
        }
        if (key_name) {
            std::printf("[keymap] %s = %s%s\n", probe.name, prefix, key_name);
        } else {
            std::printf("[keymap] %s = %s\n", probe.name, "(unbound among the probed keys)");
        }
    }
}

// ---- diagnostics switches ----------------------------------------------------------------------

// A frame count switch; a value that is no frame count is reported once and counts as absent.
uint32_t frame_count_switch(const char* name, uint32_t absent) {
    const char* text = HostGetenv(name);
    if (!text) return absent;
    uint32_t value = 0;
    if (host_parse_frame_count(text, &value)) return value;
    host_report_breadcrumb("%s: ignoring '%.64s' (not a frame count)", name, text);
    return absent;
}

bool nonzero_integer_switch(const char* name) {
    const char* text = HostGetenv(name);
    if (!text) return false;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    return end != text && *end == 0 && v != 0;
}

// ---- the loop's pieces -------------------------------------------------------------------------

void profile_stage(int stage, double since, uint32_t frame) {
    if (g_profile) host_profile_add(stage, now_seconds() - since, frame);
}

void write_state_trace(HostRun& run) {
    if (!host_state_trace_active()) return;
    const double t0 = now_seconds();
    host_state_trace_frame(run.frames);
    profile_stage(HOST_STAGE_STATE_TRACE, t0, run.frames);
}

void present(HostRun& run, double alpha, double now) {
    g_present_alpha = alpha;
    DrawPpuFrameWithPerf();
    run.presentations++;
    snes_host_clock_presentation_done(&run.clock, now);
}

// A presentation while the game stands still, dimmed again under PauseDimmed.
void present_paused(HostRun& run) {
    present(run, 1.0, now_seconds());
    if (host_pause_dimmed() && host_draw_pause_dim()) platform_sdl_render_present(SdlRenderer_Get());
}

// The pad word of a frame: the controller-present bits, player 2's stick, the guest's buttons
// and the script's.
uint32_t frame_pad_word(uint32_t guest, uint32_t script_buttons) {
    uint32_t present_bits = 0;
    if (g_script_controllers & 1) present_bits |= HOST_PAD_PLAYER1_PRESENT;
    if (g_script_controllers & 2) present_bits |= HOST_PAD_PLAYER2_PRESENT;
    if (g_gamepad[0].joystick_id >= 0 || g_config.source_p1 == 1) present_bits |= HOST_PAD_PLAYER1_PRESENT;
    if (g_gamepad[1].joystick_id >= 0 || g_config.source_p2 == 1) present_bits |= HOST_PAD_PLAYER2_PRESENT;
    return present_bits | (static_cast<uint32_t>(g_gamepad[1].stick_dpad) << HOST_PAD_PLAYER2_SHIFT) | guest |
           script_buttons;
}

// The picture of the frame that follows the machine's state, shown while the game stands still
// (after a slot load, whose state holds no picture): the frame runs as run-ahead's hidden frames
// run, its sound is taken back, and the state is put back as it was.
void show_state_standing_still(HostRun& run) {
    static std::vector<uint8_t> s_state;
    const size_t bound = RtlRollbackSnapshotBound();
    if (s_state.size() < bound) s_state.resize(bound);
    const size_t size = bound ? RtlRollbackSaveToMemory(s_state.data(), s_state.size()) : 0;
    if (size > 0) {
        const int frame_counter = snes_frame_counter;
        const uint32_t audio = RtlAudioProducerCursor();
        RtlSetSpeculativeFrame(1);
        RtlRunFrame(frame_pad_word(g_input_state | g_pad_buttons | g_gamepad[0].stick_dpad, 0));
        PreparePpuFrame();
        if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
        RtlSetSpeculativeFrame(0);
        RtlAudioRewindProducer(audio);
        if (!RtlRollbackLoadFromMemory(s_state.data(), size))
            host_report_breadcrumb("paused load: the state after its picture could not be put back");
        snes_frame_counter = frame_counter;
    }
    present_paused(run);
}

bool window_resizable_now(void) {
    if (!g_window) return false;
    const uint64_t flags = platform_sdl_get_window_flags(g_window);
    return !(flags & (PLATFORM_SDL_WINDOW_FULLSCREEN | PLATFORM_SDL_WINDOW_MINIMIZED |
                      PLATFORM_SDL_WINDOW_MAXIMIZED));
}

// Takes every pending event; false when the window was closed.
void pump_events(HostRun& run) {
    PlatformSdlEvent ev;
    while (platform_sdl_poll_event(&ev)) {
        if (HandleDeviceEvent(ev)) continue;
        switch (ev.type) {
            case PLATFORM_SDL_EVENT_KEY_DOWN:
            case PLATFORM_SDL_EVENT_KEY_UP: host_handle_key_event(ev.key); break;
            case PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN:
                if (ev.button.button == PLATFORM_SDL_BUTTON_LEFT && ev.button.clicks == 2 &&
                    (platform_sdl_get_mod_state() & PLATFORM_SDL_KMOD_SHIFT) &&
                    !(g_win_flags & HOST_WIN_FULLSCREEN)) {
                    g_win_flags ^= HOST_WIN_BORDERLESS;
                    platform_sdl_set_window_bordered(g_window, !(g_win_flags & HOST_WIN_BORDERLESS));
                }
                break;
            case PLATFORM_SDL_EVENT_MOUSE_WHEEL:
                if ((platform_sdl_get_mod_state() & PLATFORM_SDL_KMOD_CTRL) && ev.wheel.y != 0 &&
                    window_resizable_now())
                    ChangeWindowScale(ev.wheel.y > 0 ? 1 : -1);
                break;
            case PLATFORM_SDL_EVENT_QUIT:
                // In a session the close is the player's own way out, as Escape is: the glue ends
                // the match with it and its goodbye names it.
                if (rtl_netplay_active()) {
                    g_netplay_exit_request = HOST_NETPLAY_EXIT_WINDOW_CLOSED;
                    g_netplay_from_lobby = 0;
                    break;
                }
                run.running = 0;
                run.exit_reason = "SDL_QUIT event";
                break;
            default: break;
        }
    }
}

}  // namespace

void host_read_keyboard_pads(void) {
    int count = 0;
    const uint8_t* state = platform_sdl_get_keyboard_state(&count);
    if (!state || count < PLATFORM_SDL_NUM_SCANCODES) return;
    uint32_t word = 0;
    if (g_config.source_p1 == 1) word |= keybinds_read_player_runner(state, 1);
    if (g_config.source_p2 == 1)
        word |= static_cast<uint32_t>(keybinds_read_player_runner(state, 2)) << HOST_PAD_PLAYER2_SHIFT;
    if (g_config.source_p1 == 1 || g_config.source_p2 == 1) g_input_state = word;
}

void host_frame_picture(uint32_t frame) {
    PreparePpuFrame();
    if (g_game->after_frame) g_game->after_frame(frame);
    if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
    if (g_game->frame_pixels) g_game->frame_pixels(g_my_pixels, frame);
}

void host_frame_notes(void) {
    if (g_my_pixels) {
        const int width = g_game->widescreen ? g_snes_width : 256;
        snes_savestate_menu_note_frame(g_my_pixels, width, g_snes_height);
        snes_rewind_note_framebuffer(g_my_pixels, width, g_snes_height);
    }
    snes_rewind_note_frame();
}

namespace {

// Steps 1-8 of a simulated frame: the game's hooks around the runtime's frame, the picture
// prepared, the state trace. True when the frame drew its picture (false for turbo's skipped
// frames, which are not presented).
bool simulate_frame(HostRun& run, uint32_t pad_word, bool pace) {
    const double frame_start = now_seconds();
    if (g_game->before_frame) g_game->before_frame();
    g_audio_producer_active = pace && g_audio_device != 0;
    // Turbo draws one frame in HOST_TURBO_FRAMES: the others run with the machine's render-skip
    // set, and neither the game's picture hooks nor the presentation see them.
    const bool skipped = g_turbo && run.frames % HOST_TURBO_FRAMES != 0;
    snes_osd_set_turbo(g_turbo);
    // Run-ahead captures the picture to show itself.
    const bool ran_ahead = !g_turbo && snes_runahead_run_frame(pad_word);
    if (!ran_ahead) {
        snes_runahead_set_skip_render(skipped);
        RtlRunFrame(pad_word);
        snes_runahead_set_skip_render(false);
    }
    ScriptApplyForcePokes();
    snes_osd_note_frame();
    profile_stage(HOST_STAGE_GUEST, frame_start, run.frames + 1);
    run.frames++;
    g_present_frame = run.frames;
    if (g_game->frame_report) {
        const double hook_start = now_seconds();
        FrameReport report;
        report.frame = run.frames;
        report.elapsed_seconds = hook_start - run.loop_start;
        report.frame_seconds = hook_start - frame_start;
        report.audio_rate = g_audio_device ? static_cast<uint32_t>(g_audio_rate) : 0;
        g_game->frame_report(&report);
        profile_stage(HOST_STAGE_GAME_HOOK, hook_start, run.frames);
    }
    if (run.frames == 1) host_report_breadcrumb("first frame simulated");
    if (run.frames % kHeartbeatFrames == 0) host_report_breadcrumb("heartbeat: frame=%u", run.frames);
    const double raster_start = now_seconds();
    if (!ran_ahead && !skipped) host_frame_picture(run.frames);
    host_frame_notes();
    g_audio_producer_active = 0;
    profile_stage(HOST_STAGE_RASTER_CAPTURE, raster_start, run.frames);
    write_state_trace(run);
    return !skipped;
}

// One pass of the main loop: false when the loop ends.
bool loop_pass(HostRun& run) {
    // 1. Profiling start.
    if (run.profile_wanted && !g_profile && run.frames + 1 >= run.profile_start_frame) {
        g_profile = 1;
        run.profile_start = now_seconds();
    }
    // 2. A load or reset anywhere: the audio that was produced for the old state goes.
    const uint64_t generation = RtlStateGeneration();
    if (generation != g_state_generation) {
        if (g_audio_stream) host_audio_reset_output();
        if (generation != snes_rewind_commit_generation()) {
            snes_rewind_shutdown();
            snes_rewind_configure();
        }
        g_state_generation = generation;
    }
    // 3.
    host_report_crash_test_tick();
    // 4. Events.
    const double events_start = now_seconds();
    pump_events(run);
    if (!run.running) return false;
    // 5. The overlay pad self-test and the volume demo.
    host_overlays_pass_tick(run.frames);
    // 6.
    profile_stage(HOST_STAGE_EVENT_PUMP, events_start, run.frames);
    // 7. Pause. The picture stands still with "Paused" on it; it is presented again only for what
    // changes on the screen meanwhile (a toast, the volume bar) and, after a slot load, shows the
    // loaded state.
    if (g_paused != run.last_paused) {
        if (g_audio_stream) platform_sdl_pause_audio_device(g_audio_device, g_paused != 0);
        run.last_paused = g_paused;
    }
    snes_osd_set_paused(g_paused);
    if (g_paused && !g_savestate_menu_hotkey && !g_rewind_hotkey && !g_open_launcher_hotkey) {
        snes_host_clock_reset(&run.clock, now_seconds(), g_simulation_hz, run.present_hz);
        if (g_paused_preview) {
            g_paused_preview = 0;
            show_state_standing_still(run);
        } else if (snes_osd_changed()) {
            present_paused(run);
        }
        platform_sleep_ms(kPausedSleepMs);
        return true;
    }
    // 8. Keyboard over stick.
    host_input_keyboard_over_stick();
    // 9. Hold-up check.
    const double a = now_seconds();
    const double b = now_seconds();
    if (b - a > kHoldUpSeconds) g_reset_clock = 1;
    // 10. A netplay session takes the rest of the pass.
    if (rtl_netplay_active()) {
        const HostNetplayLoop loop = {&run.clock,         &run.running,    &run.exit_reason, &run.frames,
                                      &run.presentations, run.frame_limit, run.loop_start,   run.present_hz};
        return host_netplay_pass(&loop);
    }
    // 11. Pacing.
    const bool pace = !g_turbo && !g_config.disable_frame_delay;
    const bool present_separately = pace && g_game->presentation_rate && g_game->presentation_rate(0) > 0;
    // 12. Display rate, at most four times a second.
    double now = now_seconds();
    if (now >= run.next_rate_check) {
        run.next_rate_check = now + kDisplayRateCheckSeconds;
        const double rate = presentation_rate_for(display_refresh_hz());
        if (rate != run.clock.presentation_hz) {
            run.clock.presentation_hz = rate;
            run.clock.next_presentation = now;
        }
        run.present_hz = rate;
    }
    // 13.
    if (g_reset_clock) {
        snes_host_clock_reset(&run.clock, now, g_simulation_hz, run.present_hz);
        g_reset_clock = 0;
    }
    // 14. Not yet due: present on the separate clock when that is due, else wait.
    if (pace && !snes_host_clock_simulation_due(&run.clock, now)) {
        if (present_separately && snes_host_clock_presentation_due(&run.clock, now)) {
            const double alpha =
                run.clock.presentation_hz == g_simulation_hz ? 1.0 : snes_host_clock_alpha(&run.clock, now);
            present(run, alpha, now);
        }
        WaitUntil(present_separately ? snes_host_clock_next_deadline(&run.clock) : run.clock.next_simulation);
        return true;
    }
    // 15. Input.
    host_read_keyboard_pads();
    host_overlays_input_selftests(run.frames);
    uint32_t guest =
        snes_savestate_menu_filter_guest_input(g_input_state | g_pad_buttons | g_gamepad[0].stick_dpad);
    // 16. The overlays, each over the frozen frame; the buttons held when one closed stay away
    // from the game until released.
    {
        bool running = run.running != 0;
        if (host_overlays_step(&running, &run.exit_reason, &guest)) {
            run.running = running;
            return running;
        }
    }
    if (g_paused) return true;
    // 17. The input script.
    const uint32_t script_buttons = TickScript();
    if (g_script_quit) {
        run.script_failed = g_script_failed != 0;
        run.exit_reason = g_script_failed ? InputScriptFailureReason() : "script quit";
        return false;
    }
    // 18. One frame.
    const uint32_t pad_word = frame_pad_word(guest, script_buttons);
    const bool drawn = simulate_frame(run, pad_word, pace);
    now = now_seconds();
    if (!pace) {
        snes_host_clock_reset(&run.clock, now, g_simulation_hz, run.present_hz);
    } else {
        const bool keep = g_game->catch_up && g_game->catch_up() != 0;
        snes_host_clock_simulation_done(&run.clock, now, keep, RtlLastFramePeriods());
    }
    // 19. Presentation, of a frame that drew its picture.
    const bool limit_reached = run.frame_limit && run.frames >= run.frame_limit;
    if (drawn && !present_separately) {
        present(run, 1.0, now);
    } else if (drawn && (snes_host_clock_presentation_due(&run.clock, now) || limit_reached)) {
        const double alpha =
            run.clock.presentation_hz == g_simulation_hz ? 1.0 : snes_host_clock_alpha(&run.clock, now);
        present(run, alpha, now);
    }
    // 20.
    if (limit_reached) {
        run.exit_reason = "RUN_FRAMES reached";
        return false;
    }
    return true;
}

// The restart asked for, at the end of this run: false when it did not start.
bool restart_at_exit(void) {
    // The next run writes its report where this one does, and may end before this one has: this
    // run's report goes first, ending with the restart that follows it. Without a next run it is
    // written again, with the failure in place of the restart.
    host_report_write_exit_report_now(host_relaunch_restarted_text());
    const bool restarted = host_relaunch_at_shutdown(g_active_config_file);
    if (!restarted) host_report_write_exit_report_now();
    return restarted;
}

// Shutdown and the exit code.
int shut_down(HostRun& run) {
    const double end = now_seconds();
    const double cpu_end = process_cpu_seconds();
    host_state_trace_close();
    if (g_frame_timing && run.frame_timing_path) {
        if (!host_write_frame_timing(run.frame_timing_path, run.profile_start)) {
            const char* reason = std::strerror(errno);
            host_report_breadcrumb("could not write frame timing file: %s (%s)", run.frame_timing_path,
                                   reason);
            host_output_failed("frame timing file %.180s (%s)", run.frame_timing_path, reason);
        }
    }
    const double seconds = end - run.loop_start;
    host_report_breadcrumb("exit: %s after %u frames", run.exit_reason, run.frames);
    // An output the run was asked for and could not write: the run is no good one, whatever ended it.
    const char* output_failure = host_output_failure();
    if (output_failure) host_report_breadcrumb("output FAILED: %s", output_failure);
    host_report_breadcrumb("video totals: simulations=%u presentations=%llu seconds=%.3f", run.frames,
                           static_cast<unsigned long long>(run.presentations), seconds);
    double cpu_seconds = run.cpu_start >= 0 && cpu_end >= 0 ? cpu_end - run.cpu_start : -1;
    if (cpu_seconds < 0) cpu_seconds = -1;
    host_report_breadcrumb("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "HLE",
                           seconds, seconds > 0 ? run.frames / seconds : 0.0, cpu_seconds);
    if (g_profile) {
        host_report_breadcrumb("video profile window: first=%u last=%u seconds=%.6f presentations=%u",
                               run.profile_start_frame, run.frames, end - run.profile_start,
                               g_timings[HOST_STAGE_UPLOAD_PRESENT].count);
        for (int i = 0; i < HOST_STAGE_COUNT; i++) {
            const HostStageTiming& t = g_timings[i];
            host_report_breadcrumb(
                "video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
                kHostStageNames[i], t.count, t.total_seconds * 1e3,
                t.count ? t.total_seconds * 1e3 / t.count : 0.0, t.longest_seconds * 1e3, t.longest_frame);
        }
    }
    host_profile_reset();
    // A save that does not reach the disk is said so, and the exit code says it too: the player
    // would otherwise find old data.
    bool save_failed = false;
    if (g_config.autosave && !g_netplay_session) {
        if (!RtlSaveLoad(1, 0)) {
            host_report_breadcrumb("autosave FAILED: slot 0 was not written");
            save_failed = true;
        }
    }
    if (g_volume_changed || g_fullscreen_changed) WriteConfigFile(g_active_config_file);
    if (!g_netplay_session) {
        if (!RtlWriteSram()) {
            host_report_breadcrumb("SRAM write FAILED: the previous save file was kept");
            save_failed = true;
        }
    }
    host_netplay_shutdown(s_rom_path);
    if (const HostLauncherServices* services = pellory_desktop_launcher_services(); services->lobby_shutdown)
        services->lobby_shutdown();
    snes_rewind_shutdown();
    snes_runahead_shutdown();
    if (g_blend) {
        vantrel_frame_blend_destroy(g_blend);
        g_blend = nullptr;
    }
    if (g_game->shutdown) g_game->shutdown();
    if (g_audio_device) platform_sdl_pause_audio_device(g_audio_device, true);
    host_audio_close();
    g_audio_stream = nullptr;
    if (g_renderer_funcs.Destroy) g_renderer_funcs.Destroy();
    if (g_window) platform_sdl_destroy_window(g_window);
    g_window = nullptr;
    platform_sdl_quit();
    std::free(s_rom_data);
    s_rom_data = nullptr;
    const bool restarted = !g_relaunch.requested || restart_at_exit();
    std::fflush(stdout);
    std::fflush(stderr);
    if (save_failed) return kExitSaveFailed;
    if (!restarted) return 1;
    if (run.script_failed) return 3;
    return output_failure ? 1 : 0;
}

}  // namespace

void pellory_desktop_step_frame(uint32_t pad_word) {
    static HostRun run;
    simulate_frame(run, pad_word, false);
    present(run, 1.0, now_seconds());
}

void pellory_desktop_state_changed(void) {
    state_change_follow_up();
}

void pellory_desktop_set_mod_services(const HostModServices* services) {
    s_mods = services ? *services : HostModServices{};
}

bool host_parse_frame_count(const char* text, uint32_t* out) {
    if (!text || !text[0]) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

bool host_write_frame_timing(const char* path, double profile_start) {
    std::string text =
        "frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,"
        "hook_ms,"
        "events_ms,wait_ms\n";
    char line[64];
    for (uint32_t i = 0; i < g_frame_timing_count; i++) {
        const FrameTimingRecord& r = g_frame_timing[i];
        std::snprintf(line, sizeof line, "%u,%.9f,%.6f", r.frame, r.present_seconds - profile_start,
                      r.guest_periods);
        text += line;
        for (int s = 0; s < HOST_STAGE_COUNT; s++) {
            std::snprintf(line, sizeof line, ",%.6f", r.stage_seconds[s] * 1e3);
            text += line;
        }
        text += '\n';
    }
    return platform_replace_file(path, text.data(), text.size(), 0644, false);
}

void host_set_pacing_clock(double (*now)(void), void (*wait_until)(double deadline)) {
    const bool both = now && wait_until;
    host_profile_set_clock(both ? now : nullptr);
    s_wait_until = both ? wait_until : nullptr;
}

void WaitUntil(double deadline) {
    const double start = now_seconds();
    if (s_wait_until) s_wait_until(deadline);
    for (;;) {
        const double remaining_ms = (deadline - now_seconds()) * 1e3;
        if (remaining_ms <= 0) break;
        if (remaining_ms > 1.5) {
            platform_sleep_ms(static_cast<uint32_t>(remaining_ms - 0.5));
        } else {
            platform_sleep_ms(0);
        }
    }
    profile_stage(HOST_STAGE_DEADLINE_WAIT, start, g_present_frame);
}

PlatformSdlHitTestResult host_hit_test_result(int w, int h, int x, int y, bool fullscreen, bool ctrl_held) {
    if (fullscreen) return PLATFORM_SDL_HITTEST_NORMAL;
    if (ctrl_held) return PLATFORM_SDL_HITTEST_DRAGGABLE;
    const bool left = x < kHitTestBorder, right = x >= w - kHitTestBorder;
    const bool top = y < kHitTestBorder, bottom = y >= h - kHitTestBorder;
    if (top && left) return PLATFORM_SDL_HITTEST_RESIZE_TOPLEFT;
    if (top && right) return PLATFORM_SDL_HITTEST_RESIZE_TOPRIGHT;
    if (bottom && right) return PLATFORM_SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    if (bottom && left) return PLATFORM_SDL_HITTEST_RESIZE_BOTTOMLEFT;
    if (top) return PLATFORM_SDL_HITTEST_RESIZE_TOP;
    if (right) return PLATFORM_SDL_HITTEST_RESIZE_RIGHT;
    if (bottom) return PLATFORM_SDL_HITTEST_RESIZE_BOTTOM;
    if (left) return PLATFORM_SDL_HITTEST_RESIZE_LEFT;
    return PLATFORM_SDL_HITTEST_NORMAL;
}

PlatformSdlHitTestResult HitTestCallback(SDL_Window* window, const PlatformSdlPoint* point, void*) {
    if (!window || !point) return PLATFORM_SDL_HITTEST_NORMAL;
    int w = 0, h = 0;
    platform_sdl_get_window_size(window, &w, &h);
    const bool fullscreen = (platform_sdl_get_window_flags(window) & PLATFORM_SDL_WINDOW_FULLSCREEN) != 0;
    const bool ctrl = (platform_sdl_get_mod_state() & PLATFORM_SDL_KMOD_CTRL) != 0;
    return host_hit_test_result(w, h, point->x, point->y, fullscreen, ctrl);
}

int host_window_scale_bound(const PlatformSdlRect* usable, const int borders[4], int base_w, int base_h) {
    if (!usable || base_w < 1 || base_h < 1) return CONFIG_WINDOW_SCALE_MAX;
    const int top = borders[0], left = borders[1], bottom = borders[2], right = borders[3];
    const int by_w = (usable->w + base_w / 4 - left - right) / base_w;
    const int by_h = (usable->h + base_h / 4 - top - bottom) / base_h;
    return by_w < by_h ? by_w : by_h;
}

void ChangeWindowScale(int delta) {
    if (!window_resizable_now()) return;
    const int base_w = pellory_desktop_window_base_width(g_snes_width);
    const int base_h = pellory_desktop_window_base_height();
    PlatformSdlRect usable{};
    const bool have_display = platform_sdl_window_usable_bounds(g_window, &usable);
    int borders[4] = {31, 1, 1, 1};  // top, left, bottom, right when the system does not tell
    if (have_display)
        platform_sdl_get_window_borders_size(g_window, &borders[0], &borders[1], &borders[2], &borders[3]);
    const int bound = host_window_scale_bound(have_display ? &usable : nullptr, borders, base_w, base_h);
    int scale = g_current_window_scale + delta;
    if (scale > bound) scale = bound;
    if (scale < 1) scale = 1;
    g_current_window_scale = scale;
    const int w = scale * base_w, h = scale * base_h;
    platform_sdl_set_window_size(g_window, w, h);
    if (!have_display) {
        platform_sdl_set_window_position(g_window, PLATFORM_SDL_WINDOWPOS_CENTERED,
                                         PLATFORM_SDL_WINDOWPOS_CENTERED);
        return;
    }
    float mx = 0, my = 0;
    int x = usable.x + (usable.w - w) / 2, y = usable.y + (usable.h - h) / 2;
    if (platform_sdl_get_global_mouse_state(&mx, &my)) {
        x = static_cast<int>(mx) - w / 2;
        y = static_cast<int>(my) - h / 2;
    }
    const int top = borders[0], left = borders[1], bottom = borders[2], right = borders[3];
    if (x + w > usable.x + usable.w - right) x = usable.x + usable.w - right - w;
    if (x < usable.x + left) x = usable.x + left;
    if (y + h > usable.y + usable.h - bottom) y = usable.y + usable.h - bottom - h;
    if (y < usable.y + top) y = usable.y + top;
    platform_sdl_set_window_position(g_window, x, y);
}

namespace {

// A start-up step's answer when the program goes on; any other value is the exit code.
constexpr int kStartGoesOn = -1;

// What the start-up steps hand on to later ones.
struct StartUp {
    char candidate[kRomPathBytes] = {};  // the default ROM beside the program or in the working folder
    char rom[kRomPathBytes] = {};
    bool resolved = false;
    bool remember_rom = false;  // the choice goes to rom.cfg once it has loaded
    char audio_init_error[256] = "";
    int window_w = 0;
    int window_h = 0;
};

// 1-4. Text as UTF-8, the descriptor, crash hooks and the report. False when the descriptor is
// refused.
bool start_process(const DesktopGameDescriptor* game) {
    // 1. The console window of another system; a terminal here stays as it is.
    // Titles and every other text go to the window system as UTF-8 (the launcher's title holds an
    // em dash).
    platform_use_utf8_text();
    // 2-3. The descriptor, the titles, the frame size and the rate.
    if (!pellory_desktop_adopt_descriptor(game)) return false;
    pellory_opengl_set_viewport(game->gl_viewport);

    // 4. Crash hooks and the report.
    host_report_install_hooks();
    static const HostReportSdl sdl = {platform_sdl_show_simple_message_box, platform_sdl_version_compiled,
                                      platform_sdl_version_linked, platform_sdl_current_video_driver,
                                      platform_sdl_current_audio_driver};
    host_report_set_sdl(&sdl);
    // Messages on standard error go out line by line: a fully buffered one held them back until
    // 4 KiB had gathered or the program ended, so a player watching the terminal saw them late.
    std::setvbuf(stdout, s_std_out_buffer, _IOFBF, sizeof s_std_out_buffer);
    std::setvbuf(stderr, s_std_err_buffer, _IOLBF, sizeof s_std_err_buffer);
    host_report_init(game->display_name, game->version ? game->version : "dev");
    // The DSP-1's message when its command emulation stops reaches the player as a toast.
    snes_osd_install_dsp1_message_hook();
    return true;
}

// 5. The command line.
int read_command_line(HostRun& run, int* argc, char** argv) {
    // The usage, asked for or beside a refused command line, is all such a run does: it leaves
    // no report in the working folder.
    if (!pellory_host_args_parse(argc, argv, &run.args)) {
        host_report_skip_exit_report();
        return 2;
    }
    if (run.args.help) {
        pellory_host_args_help(run.program ? run.program : "pellory", kHostArgsHelpNote);
        host_report_skip_exit_report();
        return 0;
    }
    if (!pellory_host_args_reject_unknown(*argc, argv, run.program ? run.program : "pellory", "")) {
        host_report_skip_exit_report();
        return 2;
    }
    return kStartGoesOn;
}

// 6-14. The configuration: its folder, the file, migrations and what is derived from it at once.
void load_configuration(const DesktopGameDescriptor* game, HostRun& run) {
    const HostArgs& args = run.args;
    // 6. The configuration folder.
    if (!args.config) find_or_create_config(run);
    // 7. The configuration.
    if (game->state_menu_defaults) ConfigUseStateMenuDefaults();
    if (game->in_game_launcher) ConfigUseInGameLauncherDefaults();
    ParseConfigFile(args.config);
    g_active_config_file = args.config;
    // 8. The console's visibility: nothing to do with a terminal.
    // 9.
    if (game->rewind_keys) ConfigEnableRewindKeys();
    if (game->after_config) game->after_config();
    if (g_config.volume < 0) g_config.volume = 0;
    if (g_config.volume > 100) g_config.volume = 100;
    host_audio_set_volume(g_config.volume);
    // 10.
    if (HostGetenv("KEYMAP_DUMP")) dump_keymap();
    // 11. Migrations.
    if (ConfigKeyMapMigrated()) {
        host_report_breadcrumb(
            "config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - (rewriting "
            "config.ini)");
        WriteConfigFile(args.config);
    }
    if (ConfigDeadzoneMigrated()) {
        host_report_breadcrumb(
            "config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) (rewriting "
            "config.ini)",
            3277);
        WriteConfigFile(args.config);
    }
    // 12.
    host_report_breadcrumb(
        "config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
        g_config.output_method, g_config.new_renderer, g_config.window_scale, g_config.fullscreen,
        g_config.enable_audio, g_config.audio_freq, g_config.audio_samples);
    // 13. Pad gestures.
    PadGestureConfigure(&g_rewind_gesture, g_config.rewind_gesture, "Select+R3", "rewind", "RewindGesture");
    if (game->in_game_launcher)
        PadGestureConfigure(&g_launcher_gesture, g_config.launcher_gesture, "Select+L3", "launcher",
                            "LauncherGesture");
    // 14. The coverage capture, now with the configuration's say.
    tier2_capture_configure(args.expose_coverage_mod ? 1 : g_config.expose_coverage_mod,
                            g_config.coverage_capture, args.coverage_capture);
}

// 15. Mods.
void initialize_mods(const DesktopGameDescriptor* game, HostRun& run) {
    if (!has_text(game->game_id) || !s_mods.initialize) return;
    char root[kRomPathBytes];
    bool have_root = false;
    if (run.args.config) {
        std::snprintf(root, sizeof root, "mods/preloaded");
        have_root = true;
    } else {
        have_root = pellory_exe_dir_path("mods/preloaded", root, sizeof root);
    }
    if (have_root) {
        if (s_mods.initialize(root, game->game_id, game->expected_sha256 ? game->expected_sha256 : "")) {
            run.mods_ready = true;
            std::snprintf(g_mod_state_path, sizeof g_mod_state_path, "%s/state.toml", root);
        } else {
            platform_diag(nullptr, "mods: unavailable: %s\n", s_mods.last_error ? s_mods.last_error() : "");
        }
    }
}

// 16. The ROM identity.
void adopt_rom_identity(const DesktopGameDescriptor* game) {
    g_rom_identity_ok = 0;
    if (is_hex_text(game->expected_sha256, 64) && is_hex_text(game->expected_crc32, 8)) {
        for (int i = 0; i < 32; i++)
            g_rom_sha256[i] = static_cast<uint8_t>(hex_digit(game->expected_sha256[2 * i]) << 4 |
                                                   hex_digit(game->expected_sha256[2 * i + 1]));
        g_rom_crc32 = 0;
        for (int i = 0; i < 8; i++)
            g_rom_crc32 = g_rom_crc32 << 4 | static_cast<uint32_t>(hex_digit(game->expected_crc32[i]));
        g_rom_identity_ok = 1;
    }
}

// 17. The default ROM candidate.
void find_default_rom(const DesktopGameDescriptor* game, const HostRun& run, StartUp& start) {
    if (run.args.rom || !has_text(game->rom_file_name)) return;
    char beside[kRomPathBytes];
    if (pellory_exe_dir_path(game->rom_file_name, beside, sizeof beside) && file_opens(beside)) {
        std::snprintf(start.candidate, sizeof start.candidate, "%s", beside);
    } else if (file_opens(game->rom_file_name)) {
        std::snprintf(start.candidate, sizeof start.candidate, "%s", game->rom_file_name);
    }
}

// 18. Launcher or direct start.
int run_launcher_or_start_directly(const HostRun& run, StartUp& start) {
    const HostArgs& args = run.args;
    const char* video_driver = platform_env_get("SDL_VIDEODRIVER");
    const bool direct = args.framedump || args.paused || args.script ||
                        (video_driver && std::strcmp(video_driver, "dummy") == 0) || args.no_launcher ||
                        platform_env_has_value("PELLORY_NO_LAUNCHER");
    if (direct) return kStartGoesOn;
    // rom.cfg as it stood before the launcher could remember a ROM that then fails to load.
    pellory_rom_cache_hold();
    bool open_launcher = args.launcher != 0;
    if (!open_launcher && !args.rom) {
        char cached[kRomPathBytes];
        if (g_config.skip_launcher && pellory_rom_cache_read(cached, sizeof cached) && file_opens(cached)) {
            std::snprintf(start.rom, sizeof start.rom, "%s", cached);
            start.resolved = true;
            host_report_breadcrumb("launcher skipped (SkipLauncher=1, cached rom)");
        } else {
            open_launcher = true;
        }
    }
    if (open_launcher) {
        const int action = run_start_launcher(run, start.candidate, start.rom, sizeof start.rom);
        if (action == LAUNCHER_RESULT_QUIT) {
            // rom.cfg as it stood: the launcher's steps may have named a ROM there that has not
            // loaded (a quit under the hold itself writes nothing).
            pellory_rom_cache_give_back();
            host_report_breadcrumb("exit: player quit from the launcher");
            std::fflush(stdout);
            std::fflush(stderr);
            return 0;
        }
        if (action == LAUNCHER_RESULT_PLAY) {
            if (s_launcher_settings.netplay_launch.valid)
                host_netplay_take_launch(&s_launcher_settings.netplay_launch);
            if (!start.rom[0]) {
                platform_diag(
                    nullptr,
                    "launcher: LAUNCH returned without a ROM path%s; refusing to fall back to a file "
                    "picker\n",
                    s_launcher_settings.netplay_launch.valid ? " (netplay match)" : "");
                std::fflush(stderr);
                return 1;
            }
            start.remember_rom = true;
            start.resolved = true;
        }
        // Any other answer: the window did not open, and the game starts directly.
    }
    return kStartGoesOn;
}

// 19. ROM resolution, when neither the launcher nor the cache named one.
int resolve_rom(const DesktopGameDescriptor* game, const HostRun& run, StartUp& start) {
    if (start.resolved) return kStartGoesOn;
    const HostArgs& args = run.args;
    const char* path = args.rom ? args.rom : (start.candidate[0] ? start.candidate : nullptr);
    const char* resolve_argv[2] = {run.program ? run.program : "pellory", path};
    const int resolve_argc = path && path[0] ? 2 : 1;
    if (!pellory_launcher_resolve_rom_sha256(resolve_argc, resolve_argv, start.rom, sizeof start.rom,
                                             g_rom_identity_ok ? g_rom_sha256 : nullptr,
                                             &start.remember_rom)) {
        pellory_host_args_usage(run.program ? run.program : "pellory", "");
        platform_diag(nullptr, "\nYou must legally own a copy of %s.\n", game->display_name);
        std::fflush(stderr);
        return 1;
    }
    return kStartGoesOn;
}

// A netplay start that was refused (`code`, its exit code). A match the launcher's PLAY started
// goes back to the launcher's Netplay page as the end of a match does, where the player is told
// why: the program starts again into the launcher, and this run ends with 0 (1 when that restart
// failed). Any other start ends with `code`.
int end_refused_start(int code) {
    host_netplay_shutdown(s_rom_path);
    if (!g_relaunch.requested) return code;
    host_report_breadcrumb("exit: the netplay match could not start; back to the launcher");
    if (const HostLauncherServices* services = pellory_desktop_launcher_services(); services->lobby_shutdown)
        services->lobby_shutdown();
    platform_sdl_quit();
    std::fflush(stdout);
    std::fflush(stderr);
    const bool restarted = restart_at_exit();
    std::fflush(stdout);
    std::fflush(stderr);
    return restarted ? 0 : 1;
}

// 20-21. The resolved ROM, netplay preparation and the mod plan.
int prepare_netplay_and_mods(const HostRun& run, const StartUp& start) {
    const HostArgs& args = run.args;
    // 20.
    host_report_breadcrumb("rom resolved: %s", start.rom);
    std::snprintf(s_rom_path, sizeof s_rom_path, "%s", start.rom);
    g_rom_path = s_rom_path;
    // 21. Netplay preparation.
    if (const int refused = host_netplay_prepare(args.resume_state || args.paused || args.script))
        return end_refused_start(refused);
    if (run.mods_ready && s_mods.commit && !s_mods.commit(s_rom_path)) {
        platform_diag(nullptr, "mods: plan rejected: %s\n", s_mods.last_error ? s_mods.last_error() : "");
        std::fflush(stderr);
        return 1;
    }
    return kStartGoesOn;
}

// 22. Derived settings.
void derive_settings(const DesktopGameDescriptor* game) {
    g_ws_extra = game->widescreen ? (g_snes_width - 256) / 2 : 0;
    g_ws_active = g_ws_extra != 0;
    g_gamepad[0].joystick_id = g_gamepad[1].joystick_id = -1;
    g_ppu_render_flags = g_config.no_sprite_limits * 8u + g_config.new_renderer;
    if (g_config.fullscreen == 1 || g_config.fullscreen == 2) g_win_flags |= HOST_WIN_FULLSCREEN;
    g_current_window_scale = g_config.window_scale == 0                        ? 2
                             : g_config.window_scale > CONFIG_WINDOW_SCALE_MAX ? CONFIG_WINDOW_SCALE_MAX
                                                                               : g_config.window_scale;
    if (g_config.audio_freq < 11025 || g_config.audio_freq > 48000) g_config.audio_freq = 44100;
    if (g_config.audio_channels != 1 && g_config.audio_channels != 2) g_config.audio_channels = 2;
    if (g_config.audio_samples == 0 || (g_config.audio_samples & (g_config.audio_samples - 1)) != 0)
        g_config.audio_samples = 2048;
}

// 23. SDL. False when video and gamepads cannot start; sound alone failing is kept for step 34.
bool start_sdl(StartUp& start) {
    platform_sdl_set_hint(PLATFORM_SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    platform_sdl_set_main_ready();
    if (!platform_sdl_init(PLATFORM_SDL_INIT_VIDEO | PLATFORM_SDL_INIT_GAMEPAD)) {
        host_report_breadcrumb("SDL_Init FAILED: %s", platform_sdl_get_error());
        platform_diag(nullptr, "Failed to init SDL: %s\n", platform_sdl_get_error());
        std::fflush(stderr);
        return false;
    }
    // Sound on its own: a machine without a usable sound driver (a container, a remote desktop)
    // still plays, silently (step 34).
    if (g_config.enable_audio && !platform_sdl_init(PLATFORM_SDL_INIT_AUDIO))
        std::snprintf(start.audio_init_error, sizeof start.audio_init_error, "%s", platform_sdl_get_error());
    {
        const char* v = platform_sdl_current_video_driver();
        const char* a = platform_sdl_current_audio_driver();
        host_report_breadcrumb("SDL init ok: video=%s audio=%s", v ? v : "(none)", a ? a : "(none)");
    }
    return true;
}

// 24-26. Key bindings, the window size and the renderer.
void choose_window_and_renderer(const HostRun& run, StartUp& start) {
    // 24.
    // keybinds.ini lives beside the program: its own path, as argv[0] may be relative to a
    // working folder the start-up has left.
    char exe_path[kRomPathBytes];
    keybinds_init(pellory_exe_path(exe_path, sizeof exe_path) ? exe_path : run.program);
    // 25. Window size.
    if (g_config.window_width && g_config.window_height) {
        start.window_w = g_config.window_width;
        start.window_h = g_config.window_height;
    } else {
        start.window_w = g_current_window_scale * pellory_desktop_window_base_width(g_snes_width);
        start.window_h = g_current_window_scale * pellory_desktop_window_base_height();
    }
    // 26. The renderer: OpenGL, or the SDL 2D backend.
    RendererApply(RendererChoice());
    if (g_config.output_method == 2) {
        g_win_flags |= HOST_WIN_OPENGL;
        pellory_opengl_set_vsync(RendererVsyncValue());
        OpenGLRenderer_Create(&g_renderer_funcs);
    } else {
        g_renderer_funcs = kSdlRendererFuncs;
    }
}

// The saves of the ROM whose file is `rom` go to a folder of their own, found by the SHA-256 of
// the ROM data (after a copier header, as the launcher takes it).
void keep_rom_saves_apart(const uint8_t* rom, size_t size) {
    char hex[65];
    if (rom_image_sha256_hex(rom, size, hex)) RtlUseRomSaves(hex);
}

// 27. The ROM image and the machine.
int load_rom_and_machine(const DesktopGameDescriptor* game, const StartUp& start) {
    // A file that is no ROM image is the user's to mend: said plainly, and no crash report.
    char refused[192];
    if (!pellory_rom_check(s_rom_path, refused, sizeof refused)) return rom_refused(s_rom_path, refused);
    size_t rom_size = 0;
    char* rom_data = ReadWholeFile(s_rom_path, &rom_size);
    s_rom_data = rom_data;
    if (!rom_data || rom_size == 0) return rom_refused(s_rom_path, "it cannot be read");
    host_report_breadcrumb("rom loaded: %u bytes", static_cast<uint32_t>(rom_size));
    if (game->rom_loaded)
        game->rom_loaded(reinterpret_cast<const uint8_t*>(rom_data), static_cast<uint32_t>(rom_size));
    RtlRegisterGame(game->game_info);
    msu1_set_rom_path(s_rom_path);
    cart_set_rom_path(s_rom_path);
    snes_osd_install_dsp1_message_hook();  // a DSP-1 that stops says so on the screen
    const int snes_ok = SnesInit(reinterpret_cast<const uint8_t*>(rom_data), static_cast<uint32_t>(rom_size));
    host_report_breadcrumb("SnesInit: %s", snes_ok ? "ok" : "FAILED");
    if (!snes_ok) return rom_refused(s_rom_path, "the cartridge loader refused it (see the message above)");
    if (start.remember_rom) pellory_rom_cache_write(s_rom_path);
    // A program that names no game plays any ROM: each one's battery save and slots stay its own.
    if (!g_rom_identity_ok) keep_rom_saves_apart(reinterpret_cast<const uint8_t*>(rom_data), rom_size);
    return kStartGoesOn;
}

// 28-30. Mod plugins, a pending netplay session, frame blending and run-ahead.
int start_plugins_and_netplay(const HostRun& run) {
    // 28.
    if (run.mods_ready && s_mods.activate_plugins) s_mods.activate_plugins();
    // 29. A pending netplay session starts.
    if (const int refused = host_netplay_start_pending(run.mods_ready ? &s_mods : nullptr))
        return end_refused_start(refused);
    // 30.
    FrameBlendConfigure();
    snes_runahead_set_frames(g_config.run_ahead);
    snes_runahead_configure();
    return kStartGoesOn;
}

// 31-32. The window and its renderer. False when either fails.
bool open_window(const StartUp& start) {
    // 31. The window.
    uint64_t sdl_flags = 0;
    if (g_win_flags & HOST_WIN_FULLSCREEN) sdl_flags |= PLATFORM_SDL_WINDOW_FULLSCREEN;
    if (g_win_flags & HOST_WIN_BORDERLESS) sdl_flags |= PLATFORM_SDL_WINDOW_BORDERLESS;
    if (g_win_flags & HOST_WIN_RESIZABLE) sdl_flags |= PLATFORM_SDL_WINDOW_RESIZABLE;
    if (g_win_flags & HOST_WIN_OPENGL) sdl_flags |= PLATFORM_SDL_WINDOW_OPENGL;
    g_window = platform_sdl_create_window(g_window_title, PLATFORM_SDL_WINDOWPOS_CENTERED,
                                          PLATFORM_SDL_WINDOWPOS_CENTERED, start.window_w, start.window_h,
                                          sdl_flags);
    if (!g_window) {
        host_report_breadcrumb("SDL_CreateWindow FAILED: %s", platform_sdl_get_error());
        platform_diag(nullptr, "Failed to create window: %s\n", platform_sdl_get_error());
        std::fflush(stderr);
        return false;
    }
    platform_sdl_set_window_hit_test(g_window, HitTestCallback, nullptr);
    host_report_breadcrumb("window created: %dx%d flags=0x%x", start.window_w, start.window_h, g_win_flags);
    // 32. The renderer.
    if (!g_renderer_funcs.Init(g_window)) {
        host_report_breadcrumb("renderer init FAILED (output_method=%d)", g_config.output_method);
        std::fflush(stderr);
        return false;
    }
    host_report_breadcrumb("renderer initialized: %s", g_config.output_method == 2   ? "opengl"
                                                       : g_config.output_method == 1 ? "sdl-software"
                                                                                     : "sdl");
    if (g_netplay_session)
        host_report_breadcrumb(
            "netplay: VSync disabled for session (effective interval=0; saved setting preserved)");
    return true;
}

// 33. The APU lock is the core's and always exists; the music player's object, which the
// runtime resets with the console.
void start_music_player(const DesktopGameDescriptor* game) {
    if (!game->spc_player_factory) return;
    void* player = game->spc_player_factory();
    if (player) {
        typedef void (*PlayerInit)(void*);
        PlayerInit init = reinterpret_cast<PlayerInit*>(player)[2];
        if (init) init(player);
        g_spc_player = player;
        host_report_breadcrumb("SPC player initialized");
    }
}

// 34. Audio.
void open_audio(const StartUp& start) {
    if (!g_config.enable_audio) {
        host_report_breadcrumb("audio disabled in config");
        return;
    }
    g_audio_channels = 2;
    if (start.audio_init_error[0] || !host_audio_open(g_config.audio_freq)) {
        // No sound is no reason to stop the game: it runs as with EnableAudio = 0, and the
        // player is told why on the screen and in the terminal.
        const char* why = start.audio_init_error[0] ? start.audio_init_error : platform_sdl_get_error();
        host_report_breadcrumb("audio device open FAILED: %s", why);
        platform_diag(nullptr, "No sound device could be opened (%s); the game plays without sound.\n", why);
        // Short enough to fit the 256-pixel picture, where the display's text is 8 pixels a
        // character.
        snes_osd_push("No sound device: silent play", kNoSoundToastMs);
    } else {
        g_audio_stream = &g_audio_device;
        host_report_breadcrumb("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d",
                               g_audio_rate, g_config.audio_freq, g_audio_channels, g_config.audio_samples,
                               g_frames_per_block);
    }
}

// 35-40. The first picture, saves, gamepads, autosave, a resumed state, the input script and
// frame dumps.
int restore_session(const DesktopGameDescriptor* game, const HostRun& run) {
    const HostArgs& args = run.args;
    // 35.
    PreparePpuFrame();
    MkDir("saves");
    if (!g_netplay_session) RtlReadSram();
    // 36. The virtual pad of the overlay self-test.
    if (const char* pad_frame = HostGetenv("OVERLAY_SELFTEST_PAD")) {
        if (std::strtol(pad_frame, nullptr, 0) >= 0) {
            const bool attached = host_input_attach_selftest_pad();
            std::printf("[overlay_selftest_pad] virtual gamepad %s\n",
                        attached ? "attached" : "FAILED to attach");
            std::fflush(stdout);
        }
    }
    // 37.
    OpenAllGamepads();
    // The input script (of step 40) is read before any state is loaded: a run whose script
    // cannot be read ends here, as a failed script, before it changes anything (a resume state
    // is deleted once loaded) and without playing on with no input.
    if (args.script && !LoadInputScript(args.script)) {
        host_report_breadcrumb("exit: the input script %s cannot be read", args.script);
        return 3;
    }
    // 38. Autosave.
    if (g_config.autosave && !g_netplay_session) {
        RtlSaveLoad(2, 0);
        state_change_follow_up();
    }
    // 39. Resume state: the one named on the command line, else the one a restart that never
    // happened left for this start (a netplay session starts cold and leaves it for a later one).
    char left[HOST_RELAUNCH_PATH_BYTES];
    const char* resume = args.resume_state;
    const bool taken_up = !resume && host_relaunch_left_resume_state(left, sizeof left);
    if (taken_up && g_netplay_session) {
        host_report_breadcrumb("resume state %s: %s", "kept for a start without netplay", left);
    } else if (taken_up) {
        resume = left;
    }
    if (resume) {
        if (!RtlLoadSnapshot(resume)) {
            host_report_breadcrumb("resume state %s: %s", "FAILED to load (kept)", resume);
        } else {
            state_change_follow_up();
            host_report_breadcrumb("resume state %s: %s",
                                   taken_up ? "loaded, left by a restart that never took it up" : "loaded",
                                   resume);
            if (taken_up) snes_osd_push("Resumed where the game stopped", kResumedToastMs);
            platform_remove_file(resume);
        }
    }
    // 40. Frame dumps (the input script was read above).
    if (args.framedump) FrameDump_Init(args.framedump);
    if (args.paused) g_paused = 1;
    if (game->rewind_keys)
        snes_rewind_set_defaults(g_config.rewind_enabled, g_config.rewind_depth, g_config.rewind_interval);
    return kStartGoesOn;
}

// 41-44. Frame timing, the loop's diagnostics, the clock and the on-screen extras.
void prepare_main_loop(HostRun& run) {
    // 41.
    RtlEnableExtendedFrameTiming();
    run.running = 1;
    run.exit_reason = "loop ended";
    run.frames = 0;
    snes_runahead_set_capture(RunaheadCapture, &run.frames);
    // 42. Diagnostics.
    run.frame_limit = frame_count_switch("RUN_FRAMES", 0);
    if (const char* trace = HostGetenv("STATE_TRACE")) {
        if (!host_state_trace_open(trace)) {
            const char* reason = std::strerror(errno);
            host_report_breadcrumb("could not open state trace file: %s (%s)", trace, reason);
            host_output_failed("state trace %.180s (%s)", trace, reason);
        }
    }
    if (const char* timing = HostGetenv("FRAME_TIMING")) {
        g_frame_timing =
            static_cast<FrameTimingRecord*>(std::calloc(FRAME_TIMING_CAPACITY, kFrameTimingRecordBytes));
        g_frame_timing_count = 0;
        run.frame_timing_path = timing;
    }
    run.profile_wanted = g_frame_timing != nullptr || nonzero_integer_switch("HOST_PROFILE");
    run.profile_start_frame = frame_count_switch("HOST_PROFILE_START_FRAME", 1);
    if (run.profile_start_frame == 0) run.profile_start_frame = 1;
    host_overlays_configure();
    // 43. The clock.
    run.loop_start = now_seconds();
    run.cpu_start = process_cpu_seconds();
    run.present_hz = presentation_rate_for(display_refresh_hz());
    snes_host_clock_reset(&run.clock, run.loop_start, g_simulation_hz, run.present_hz);
    snes_rewind_configure();
    run.next_rate_check = 0;
    // 44.
    if (nonzero_integer_switch("OSD_FPS") || g_config.display_perf_in_title) snes_osd_set_fps_visible(1);
    g_state_generation = RtlStateGeneration();
    snes_savestate_menu_set_compose(ComposeStateThumbnail);
    host_report_breadcrumb("entering main loop");
}

}  // namespace

int pellory_desktop_main(const DesktopGameDescriptor* game, int argc, char** argv) {
    if (!start_process(game)) return 2;
    static HostRun run;
    run = HostRun{};
    run.program = argc > 0 ? argv[0] : nullptr;
    if (const int code = read_command_line(run, &argc, argv); code != kStartGoesOn) return code;
    load_configuration(game, run);
    initialize_mods(game, run);
    adopt_rom_identity(game);
    StartUp start;
    find_default_rom(game, run, start);
    // The ROM that ran last, before the launcher or this start remembers another: a save that no
    // ROM is named for in the shared save folder is taken to be its.
    if (!g_rom_identity_ok) host_note_last_rom();
    if (const int code = run_launcher_or_start_directly(run, start); code != kStartGoesOn) return code;
    if (const int code = resolve_rom(game, run, start); code != kStartGoesOn) return code;
    if (const int code = prepare_netplay_and_mods(run, start); code != kStartGoesOn) return code;
    derive_settings(game);
    if (!start_sdl(start)) return 1;
    choose_window_and_renderer(run, start);
    if (const int code = load_rom_and_machine(game, start); code != kStartGoesOn) return code;
    if (const int code = start_plugins_and_netplay(run); code != kStartGoesOn) return code;
    if (!open_window(start)) return 1;
    start_music_player(game);
    open_audio(start);
    if (const int code = restore_session(game, run); code != kStartGoesOn) return code;
    prepare_main_loop(run);

    // The loop: until a pass ends it. The audio device resumes on the first pass.
    run.last_paused = 1;
    while (loop_pass(run)) {
    }
    return shut_down(run);
}
