/*
 * Turns key events and numbered commands into changes of the host's state. A key event enters at
 * host_handle_key_event, which gives the netplay session's menu and Escape their turn;
 * host_key_command_path then finds the bound command and filters automatic repeats, and
 * HandleCommand carries it out. HandleCommand tests in a fixed order: pad bits and Turbo first,
 * because they also need the release, then the netplay filter, then slot ranges and single
 * commands. Some commands act at once, others just raise a global flag. Slot loads and console
 * resets both run host_state_change_follow_up.
 */
#include "host/host_commands.h"

#include <cstdio>

#include "core/rtl_services.h"
#include "host/config.h"
#include "host/frame_blend.h"
#include "host/host_audio.h"
#include "host/host_main.h"
#include "host/host_profile.h"
#include "host/opengl.h"
#include "host/osd.h"
#include "host/renderer.h"
#include "host/savestate_menu.h"
#include "platform/platform_diag.h"
#include "platform/platform_sdl.h"
#include "platform/platform_time.h"
#include "runtime/common_rtl.h"

uint8_t g_netplay_exit_request = 0;
uint8_t g_paused_preview = 0;

namespace {

constexpr int kVolumeStep = 5;
// Blending with alpha 159 keeps (255 - 159) / 255, about 38 percent, of the picture below: a
// channel at 200 comes out near 75.
constexpr uint8_t kDimAlpha = 0x9F;

int32_t (*s_netplay_is_host)(void) = nullptr;
double (*s_clock)(void) = nullptr;
bool s_screenshot_taken = false;
// Holds a time only while s_screenshot_taken is true. Zero alone could not mean "none yet": a
// first request at 0.2 seconds would seem closer than the interval and be dropped.
double s_last_screenshot = 0;
// Tells how the last toggle paused, not whether the game is paused now; host_pause_dimmed tests it
// together with g_paused.
bool s_pause_dimmed = false;

// Bits of the pad word of commands Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
constexpr uint32_t kCommandPadBits[12] = {HOST_PAD_UP,     HOST_PAD_DOWN,  HOST_PAD_LEFT, HOST_PAD_RIGHT,
                                          HOST_PAD_SELECT, HOST_PAD_START, HOST_PAD_A,    HOST_PAD_B,
                                          HOST_PAD_X,      HOST_PAD_Y,     HOST_PAD_L,    HOST_PAD_R};

double clock_now(void) {
    return s_clock ? s_clock() : host_profile_now();
}

// What a netplay session lets through besides the pad buttons.
bool allowed_in_session(unsigned command) {
    switch (command) {
        case kKeys_Fullscreen:
        case kKeys_WindowBigger:
        case kKeys_WindowSmaller:
        case kKeys_DisplayPerf:
        case kKeys_VolumeUp:
        case kKeys_VolumeDown:
        case kKeys_Screenshot: return true;
        case kKeys_SaveStateMenu: return s_netplay_is_host && s_netplay_is_host() != 0;
        // Slot hotkeys, reset, pause and rewind end up here, so a session refuses them to the host
        // as well as to a guest.
        default: return false;
    }
}

void toggle_fullscreen(void) {
    g_win_flags ^= HOST_WIN_FULLSCREEN;
    const bool fullscreen = (g_win_flags & HOST_WIN_FULLSCREEN) != 0;
    if (g_window) platform_sdl_set_window_fullscreen(g_window, fullscreen);
    // The cursor flips from its own last value and does not follow `fullscreen`, so the two stay
    // in step as long as nothing else changes just one of them.
    g_cursor = g_cursor ? 0 : 1;
    platform_sdl_show_cursor(g_cursor != 0);
    g_fullscreen_changed = 1;
    g_config.fullscreen = fullscreen ? 1 : 0;
}

void toggle_pause(bool dimmed) {
    // Both pause commands share this flag, so either one resumes a game that the other paused. On
    // a resume it becomes 0, which also clears the dim mark below and ends at the early return.
    g_paused = g_paused ? 0 : 1;
    // Output method 2 is OpenGL; there a dimmed pause acts as a plain one, since the dim is drawn
    // through the SDL renderer.
    s_pause_dimmed = g_paused && dimmed && g_config.output_method != 2;
    host_report_breadcrumb(g_paused ? "paused" : "resumed");
    if (!s_pause_dimmed) return;
    if (host_draw_pause_dim()) platform_sdl_render_present(SdlRenderer_Get());
}

// A slot save from a hotkey: said on the screen as the save-state menu says it, and given the
// picture the menu shows beside the slot.
void save_slot(int32_t slot) {
    // The first argument of RtlSaveLoad is 1 for a save and 2 for a load; a zero result means
    // failure.
    if (!RtlSaveLoad(1, static_cast<uint32_t>(slot))) {
        snes_osd_push_slot_save_failed(slot);
        return;
    }
    snes_savestate_menu_note_saved(slot);
    snes_osd_push_slot_saved(slot);
}

// A slot load from a hotkey, said on the screen. While the game stands still, the loop shows
// the loaded state's picture.
void load_slot(int32_t slot) {
    // Asked before the load, so that a failure can be told apart afterwards: a slot with a state
    // reports a failed load, one without reports an empty slot.
    const bool had_state = snes_savestate_slot_has_state(slot);
    const bool loaded = RtlSaveLoad(2, static_cast<uint32_t>(slot)) != 0;
    // Runs before the result is looked at, so a failed load restarts the blend and the clock too.
    host_state_change_follow_up();
    if (!loaded) {
        if (had_state) {
            snes_osd_push_slot_load_failed(slot);
        } else {
            snes_osd_push_slot_empty(slot);
        }
        return;
    }
    snes_osd_push_slot_loaded(slot);
    if (g_paused) g_paused_preview = 1;
}

void change_volume(int delta) {
    // The sum is clamped, not refused: 98 + 5 ends at 100 and 3 - 5 at 0. From 100 the next step
    // down gives 95, not 98 again.
    int volume = g_config.volume + delta;
    if (volume < 0) volume = 0;
    if (volume > 100) volume = 100;
    g_config.volume = volume;
    host_audio_set_volume(volume);
    host_report_breadcrumb("volume %d", volume);
    g_volume_changed = 1;
    snes_osd_note_volume(volume);
}

void request_screenshot(void) {
    const double now = clock_now();
    // A dropped request leaves the stored time alone, so the wait counts from the last accepted
    // one: after a shot at 10.0, 10.4 is dropped and 10.5 passes. The time is stored before the
    // output method is tested, which limits the message below to the same pace.
    if (s_screenshot_taken && now - s_last_screenshot < HOST_SCREENSHOT_INTERVAL_SECONDS) return;
    s_screenshot_taken = true;
    s_last_screenshot = now;
    if (g_config.output_method != 2) {
        platform_diag(nullptr,
                      "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same "
                      "limitation).\n");
        return;
    }
    OpenGLRenderer_RequestScreenshot();
}

}  // namespace

bool host_draw_pause_dim(void) {
    SDL_Renderer* renderer = SdlRenderer_Get();
    if (!renderer) return false;
    // What the target holds after a present is the driver's affair: the dim goes over the last
    // frame drawn again.
    SdlRenderer_DrawLast();
    // Without blend mode the fill would ignore its alpha and paint the whole target solid black.
    platform_sdl_set_render_draw_blend_mode(renderer, PLATFORM_SDL_BLENDMODE_BLEND);
    platform_sdl_set_render_draw_color(renderer, 0, 0, 0, kDimAlpha);
    platform_sdl_render_fill_rect(renderer, nullptr);
    return true;
}

void host_state_change_follow_up(void) {
    if (g_game && g_game->after_state_change) g_game->after_state_change();
    if (g_blend) vantrel_frame_blend_reset(g_blend);
    g_blend_frame = 0;
    g_reset_clock = 1;
}

bool host_pause_dimmed(void) {
    return g_paused && s_pause_dimmed;
}

void host_commands_set_netplay_host_query(int32_t (*is_host)(void)) {
    s_netplay_is_host = is_host;
}

void host_commands_set_clock(double (*now)(void)) {
    s_clock = now;
}

void host_commands_reset_screenshot_limit(void) {
    s_screenshot_taken = false;
    s_last_screenshot = 0;
}

uint32_t host_command_pad_bit(unsigned command) {
    // The arithmetic below relies on exactly 24 consecutive commands, 12 for each player. Command
    // 15 has index 14: 14 % 12 = 2 picks Left, and 14 >= 12 shifts it to player 2.
    if (command < kKeys_Controls || command >= kKeys_Load) return 0;
    const unsigned index = command - kKeys_Controls;
    return kCommandPadBits[index % 12] << (index >= 12 ? HOST_PAD_PLAYER2_SHIFT : 0);
}

bool host_command_repeats(unsigned command) {
    if (command >= kKeys_Controls && command < kKeys_Load) return true;
    return command == kKeys_VolumeUp || command == kKeys_VolumeDown || command == kKeys_WindowBigger ||
           command == kKeys_WindowSmaller;
}

void HandleCommand(unsigned command, bool pressed) {
    // Zero doubles as "not a pad command". Pad bits are handled ahead of the session filter, so
    // they keep working in netplay, and setting a bit twice changes nothing, which makes key
    // repeats harmless.
    if (const uint32_t bit = host_command_pad_bit(command)) {
        if (pressed) {
            g_input_state |= bit;
        } else {
            g_input_state &= ~bit;
        }
        return;
    }
    if (command == kKeys_Turbo) {
        // Has to stay above the press-only test below, or letting go of the key would not end
        // turbo.
        if (!g_netplay_session) g_turbo = pressed ? 1 : 0;
        return;
    }
    if (!pressed || command == kKeys_Null || command >= kKeys_Total) return;
    if (g_netplay_session && !allowed_in_session(command)) return;
    // The slot number is the distance from the start of its range, so the load, save and
    // Fullscreen ids must keep this order.
    if (command >= kKeys_Load && command < kKeys_Save) {
        load_slot(static_cast<int32_t>(command - kKeys_Load));
        return;
    }
    if (command >= kKeys_Save && command < kKeys_Fullscreen) {
        save_slot(static_cast<int32_t>(command - kKeys_Save));
        return;
    }
    switch (command) {
        case kKeys_Fullscreen: toggle_fullscreen(); break;
        case kKeys_Reset:
            host_report_breadcrumb("console reset");
            RtlReset(1);
            host_state_change_follow_up();
            break;
        case kKeys_Pause: toggle_pause(false); break;
        case kKeys_PauseDimmed: toggle_pause(true); break;
        case kKeys_WindowBigger: ChangeWindowScale(1); break;
        case kKeys_WindowSmaller: ChangeWindowScale(-1); break;
        case kKeys_DisplayPerf: snes_osd_toggle_fps(); break;
        case kKeys_ToggleRenderer: {
            g_ppu_render_flags ^= 1u;
            const unsigned bit = g_ppu_render_flags & 1u;
            std::printf("New renderer = %x\n", bit);
            std::fflush(stdout);
            // While g_ws_active is set the new renderer stays selected, although the flag bit
            // still flips and is printed.
            g_new_ppu = g_ws_active ? 1 : static_cast<uint8_t>(bit);
            break;
        }
        case kKeys_ToggleWidescreen:
            std::printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
            std::fflush(stdout);
            break;
        case kKeys_VolumeUp: change_volume(kVolumeStep); break;
        case kKeys_VolumeDown: change_volume(-kVolumeStep); break;
        case kKeys_SaveStateMenu: g_savestate_menu_hotkey = 1; break;
        case kKeys_Rewind: g_rewind_hotkey = 1; break;
        case kKeys_Screenshot: request_screenshot(); break;
        case kKeys_OpenLauncher:
            if (g_game && g_game->in_game_launcher) g_open_launcher_hotkey = 1;
            break;
        default: break;
    }
}

void host_handle_key_event(const PlatformSdlKeyboardEvent& key) {
    // An open menu takes Escape as an ordinary key, so the first Escape does not also leave the
    // session. The event goes on to the command path afterwards.
    if (g_netplay_session && key.down && snes_savestate_menu_is_open()) {
        snes_savestate_menu_handle_key(static_cast<int32_t>(key.key), key.repeat ? 1 : 0);
    } else if (g_netplay_session && key.key == 0x1B) {  // Escape: the session's way out, nothing else
        // A request already pending is kept, and both the press and the release of Escape stop
        // here without reaching a bound command.
        if (key.down && !g_netplay_exit_request) g_netplay_exit_request = HOST_NETPLAY_EXIT_ESCAPE;
        return;
    }
    host_key_command_path(key);
}

void host_key_command_path(const PlatformSdlKeyboardEvent& key) {
    // Compares the scancode, while the command lookup below goes by key code and modifiers.
    // Standing before the lookup, the observer also hears repeats and an R that is bound to
    // nothing.
    if (key.scancode == platform_sdl_get_scancode_from_name("R") && g_host_r_key_observer)
        g_host_r_key_observer(key.down ? 1 : 0, pellory_host_now_ns());
    const int command = FindCmdForSdlKey(key.key, key.mod);
    if (command == 0) return;
    if (key.down && key.repeat && !host_command_repeats(static_cast<unsigned>(command))) return;
    HandleCommand(static_cast<unsigned>(command), key.down);
}
