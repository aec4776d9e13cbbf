/*
 * Freezes the guest while the rewind filmstrip, the save-state browser or the in-game launcher is
 * up, then hands control back to the main loop. host_overlays_step opens at most one of them per
 * pass and runs it to its end; the two picture overlays repaint the frozen frame in their own
 * loops, and all three finish through host_overlay_leave, which restarts sound and masks the
 * buttons still held. The self-tests drive the same paths: host_overlays_configure must read their
 * switches first, then host_overlays_pass_tick presses chords on a virtual pad and
 * OverlaySelftestPadTick carries on from inside the loops.
 */
#include "host/host_overlays.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config.h"
#include "host/frame_blend.h"
#include "host/host_audio.h"
#include "host/host_commands.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_relaunch.h"
#include "host/host_report.h"
#include "host/launcher_bridge.h"
#include "host/launcher_records.h"
#include "host/opengl.h"
#include "host/present.h"
#include "host/renderer.h"
#include "host/rewind.h"
#include "host/runahead.h"
#include "host/savestate_menu.h"
#include "platform/platform_fs.h"
#include "platform/platform_gamepad.h"
#include "platform/platform_sdl.h"
#include "platform/platform_time.h"
#include "runtime/common_rtl.h"
#include "shell/host_paths.h"
#include "shell/keybinds.h"
#include "shell/overlay.h"
#include "shell/rom_resolve.h"

namespace {

// A direction held on the filmstrip from 1000 ms steps at 1000, then at 1350, 1440, 1530 and so
// on.
constexpr uint32_t kRepeatFirstMs = 350;
constexpr uint32_t kRepeatNextMs = 90;
// Keeps an overlay loop from spinning: at 8 ms or more per pass it makes at most about 125 passes
// a second.
constexpr int kOverlaySleepMs = 8;
constexpr int kSelftestPresentPasses = 30;
constexpr uint32_t kBrowserChord = 0x804;  // Select+R
constexpr uint32_t kPadA = 0x100, kPadX = 0x200;

constexpr int kRomPathBytes = 1024;

// Self-test switches, read once per run (-1: absent).
long s_pad_frame = -1;
// Each of these switches goes back to -1 when its frame comes, so its test runs once even if the
// same frame number is seen on several passes.
long s_loadat_frame = -1;
long s_selftest_frame = -1;
long s_ingame_frame = -1;
long s_volume_demo_frame = -1;
// No frame handled yet; a start value of 0 would make host_overlays_pass_tick skip frame 0.
uint32_t s_last_tick_frame = UINT32_MAX;
int s_pad_phase = 0;   // 1 browser, 2 rewind
int s_pad_opened = 0;  // bit 0 browser seen open, bit 1 rewind seen open
bool s_pad_failed = false;
bool s_dumped_browser = false;
bool s_dumped_rewind = false;

// Base 0 lets a switch be decimal, hexadecimal or octal: "600" gives 600, "0x10" gives 16 and
// "010" gives 8. Text with no number at the front counts as absent, while "12abc" gives 12. A
// negative value also leaves the test off, since the users ask for >= 0.
long selftest_switch(const char* name) {
    const char* text = HostGetenv(name);
    if (!text) return -1;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 0);
    return end == text ? -1 : v;
}

// Keyboard, pad buttons and the first pad's stick are joined, so an overlay can be steered with
// whichever the player has in hand.
uint32_t held_buttons(void) {
    return g_input_state | g_pad_buttons | g_gamepad[0].stick_dpad;
}

// Pad buttons 0..14 of the virtual self-test pad.
void pad_set(int button, bool down) {
    // Does nothing when no virtual pad was attached; s_pad_failed then already holds the failure.
    if (g_selftest_pad >= 0) platform_gamepad_set_virtual_button(g_selftest_pad, button, down);
}

void pad_release_all(void) {
    for (int b = 0; b < HOST_SELFTEST_PAD_BUTTONS; b++) pad_set(b, false);
}

// Counterpart of host_overlay_leave: each call must be followed by one, or the overlay flag stays
// set and the sound stays paused.
void overlay_enter(void) {
    g_overlay_modal = 1;
    if (g_audio_stream) platform_sdl_pause_audio_device(g_audio_device, true);
}

// The composed picture as a binary PPM, once per run per overlay.
void dump_once(const char* name, bool* done, const char* what, const uint32_t* pixels, int pitch, int w,
               int h) {
    if (*done) return;
    const char* path = HostGetenv(name);
    // With no path given the flag stays clear; with one it is set before the write, so a write
    // that fails is not tried again on every later pass.
    if (!path) return;
    *done = true;
    if (WritePpm(path, pixels, pitch, w, h, g_present_frame, 0)) {
        std::printf("[overlay_dump] wrote %s (%dx%d, %s)\n", path, w, h, what);
        std::fflush(stdout);
    }
}

}  // namespace

// ---- the in-game launcher's comparisons ----------------------------------------------------------

HostFileSnapshot host_file_snapshot(const char* path) {
    // Separates a missing file, one that is there but cannot be read whole, and one whose bytes
    // are known, because host_file_snapshot_changed treats the three differently.
    HostFileSnapshot s;
    if (!path || !path[0]) return s;
    FILE* f = platform_open_regular(path, nullptr);
    if (!f) {
        // Something that exists but does not open as a regular file is still present, with no
        // bytes to compare.
        s.present = platform_file_exists(path);
        return s;
    }
    s.present = true;
    std::string buffer(65536, '\0');
    size_t n = 0;
    bool too_large = false;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
        // Tested before the append, so the text never grows past the cap; a file of exactly the
        // cap's size is still taken whole.
        if (s.bytes.size() + n > HOST_FILE_SNAPSHOT_CAP) {
            too_large = true;
            break;
        }
        s.bytes.append(buffer.data(), n);
    }
    s.readable = !too_large && !std::ferror(f);
    std::fclose(f);
    // Part of a file must not be compared as if it were all of it.
    if (!s.readable) s.bytes.clear();
    return s;
}

// Two missing files are equal. If either side could not be read, equality cannot be shown and the
// answer is "changed": for the mods that costs a restart, where the other answer could leave a
// change unnoticed.
bool host_file_snapshot_changed(const HostFileSnapshot& before, const HostFileSnapshot& after) {
    if (before.present != after.present) return true;
    if (!before.present) return false;
    if (!before.readable || !after.readable) return true;
    return before.bytes != after.bytes;
}

// Compares block by block without loading either file whole. A null path or a file that does not
// open gives false, and so does a read error; two empty files are the same.
bool host_files_same_contents(const char* a, const char* b) {
    FILE* fa = a ? platform_open_regular(a, nullptr) : nullptr;
    FILE* fb = fa && b ? platform_open_regular(b, nullptr) : nullptr;
    bool same = fa && fb;
    std::string ba(65536, '\0'), bb(65536, '\0');
    while (same) {
        const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0 || std::ferror(fa) || std::ferror(fb))
            same = false;
        // Reached with `same` still true only when both files ended together. Files of exactly
        // 65536 bytes need a second round, in which both reads give 0; if one file is longer, na
        // and nb differ there.
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

namespace {

// FillLauncherSettings fills this pair, the launcher window works on it, and ApplyLauncherSettings
// reads the settings back out of it.
LauncherSettings s_settings;
LauncherSystemDescriptor s_descriptor;

}  // namespace

// ---- presentation ----------------------------------------------------------------------------------

void PresentFrozenWithOverlay(void) {
    // Repaints the last guest frame at twice its size with the open overlay over it. The browser
    // is asked first and wins over the filmstrip; with neither, the frame is shown alone. A frozen
    // frame of 256x224 gives a 512x448 surface.
    uint32_t* overlay = nullptr;
    int32_t ow = 0, oh = 0;
    bool browser = snes_savestate_menu_overlay_image(&overlay, &ow, &oh) != 0 && overlay;
    if (!browser && !(snes_rewind_overlay_image(&overlay, &ow, &oh) != 0 && overlay)) overlay = nullptr;
    // Without a captured frame the desktop's frame size is used and the background is black.
    const bool frozen = g_frozen_w > 0 && g_frozen_h > 0;
    const int W = 2 * (frozen ? g_frozen_w : pellory_desktop_frame_width());
    const int H = 2 * (frozen ? g_frozen_h : pellory_desktop_frame_height());
    if (!g_renderer_funcs.BeginDraw) return;
    uint8_t* surface = nullptr;
    int32_t pitch = 0;
    g_renderer_funcs.BeginDraw(W, H, &surface, &pitch);
    // A renderer that gives no surface skips the drawing, but EndDraw below still pairs with
    // BeginDraw.
    if (surface) {
        uint32_t* dst = reinterpret_cast<uint32_t*>(surface);
        if (frozen) {
            snes_ovl_upscale_frame(dst, pitch, W, H, g_frozen_frame, g_frozen_w * 4, g_frozen_w, g_frozen_h);
        } else {
            // Cleared row by row because the pitch may be wider than the W * 4 bytes of a row.
            for (int y = 0; y < H; y++) std::memset(surface + static_cast<size_t>(y) * pitch, 0, W * 4u);
        }
        if (overlay) {
            if (browser) {
                snes_ovl_blit_panel_rect(dst, pitch, W, H, overlay, ow, oh, 0, 0, W, H);
            } else {
                const int frozen_h = frozen ? g_frozen_h : pellory_desktop_frame_height();
                // The filmstrip sits at the bottom edge, at its own height if that fits the guest
                // frame, else on a third of the surface. With H = 448 and a frame height of 224,
                // an image 100 high starts at row 348; one 300 high is squeezed into 149 rows from
                // row 299.
                const int strip_h = oh >= 1 && oh <= frozen_h ? oh : H / 3;
                snes_ovl_blit_panel_rect(dst, pitch, W, H, overlay, ow, oh, 0, H - strip_h, W, strip_h);
            }
        }
        ComposeOsd(dst, pitch, W, H, W < 511 ? 2 : 1);
        // Dumped after ComposeOsd, so the file also has what that drew.
        if (overlay && browser)
            dump_once("OVERLAY_DUMP", &s_dumped_browser, "save-state browser", dst, pitch, W, H);
        if (overlay && !browser)
            dump_once("REWIND_DUMP", &s_dumped_rewind, "rewind filmstrip", dst, pitch, W, H);
    }
    if (g_renderer_funcs.EndDraw) g_renderer_funcs.EndDraw();
}

// ---- leaving an overlay ------------------------------------------------------------------------------

void host_overlay_leave(void) {
    // Gives the guest its sound and input back after any overlay, whether it was closed, committed
    // or ended by a quit.
    g_overlay_modal = 0;
    if (g_audio_stream) {
        // The output is reset while the device is still paused. A game that was paused before the
        // overlay opened stays silent afterwards.
        host_audio_reset_output();
        platform_sdl_pause_audio_device(g_audio_device, g_paused != 0);
    }
    // The button that closed the overlay is usually still down; host_overlay_mask_guest hides it
    // from the guest until it is let go.
    g_overlay_release_mask |= held_buttons();
    // Time spent in the overlay is not guest time, so the clock has to start afresh.
    g_reset_clock = 1;
}

// A button leaves the mask at the first poll that finds it up, and its next press goes through.
// With mask 0x100, guest 0x180 returns 0x080; a following 0x000 empties the mask, and then 0x100
// returns 0x100.
uint32_t host_overlay_mask_guest(uint32_t guest) {
    g_overlay_release_mask &= guest;
    return guest & ~g_overlay_release_mask;
}

// ---- the filmstrip ---------------------------------------------------------------------------------

int32_t host_filmstrip_nav(HostFilmstripNav* nav, uint32_t buttons, uint32_t now_ms, int32_t steps[3],
                           int32_t* count) {
    *count = 0;
    // Only buttons that were up at the previous poll count as pressed. Left and Right going down
    // in the same poll give two steps, -1 then 1, and no repeat.
    const uint32_t pressed = buttons & ~nav->previous;
    nav->previous = buttons;
    if (pressed & HOST_PAD_LEFT) steps[(*count)++] = -1;
    if (pressed & HOST_PAD_RIGHT) steps[(*count)++] = 1;
    const uint32_t dirs = buttons & (HOST_PAD_LEFT | HOST_PAD_RIGHT);
    const int32_t dir = dirs == HOST_PAD_LEFT ? -1 : dirs == HOST_PAD_RIGHT ? 1 : 0;
    if (dir != nav->repeat_dir) {
        // A new lone direction starts its delay now; two or none held do not repeat.
        nav->repeat_dir = dir;
        nav->repeat_due = now_ms + kRepeatFirstMs;
    } else if (dir != 0 && static_cast<int32_t>(now_ms - nav->repeat_due) >= 0) {
        // The signed difference stays right when the millisecond counter wraps: with a due time of
        // 0x10, a now of 0xFFFFFFF0 gives -32, which is not due yet.
        steps[(*count)++] = dir;
        // Counted from the due time and not from now, so slow polls do not lower the rate: due at
        // 1350 and polled at 1500, the next step is due at 1440 and comes with the next poll.
        nav->repeat_due += kRepeatNextMs;
    }
    // A and B pressed in the same poll commit.
    if (pressed & HOST_PAD_A) return HOST_FILMSTRIP_COMMIT;
    if (pressed & HOST_PAD_B) return HOST_FILMSTRIP_CLOSE;
    return HOST_FILMSTRIP_NONE;
}

// Runs until the filmstrip closes or the player quits. Keys act on it directly, pads go through
// host_filmstrip_nav, and both may act in one pass.
void RunRewindLoop(bool* running) {
    host_report_breadcrumb(
        "rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or "
        "Enter "
        "commits)");
    overlay_enter();
    unsigned pumps = 0;
    // Starting from the buttons held now keeps the opening gesture from counting as a press. A
    // direction held since before the opening makes no step at once; its first repeat comes after
    // the usual delay.
    HostFilmstripNav nav{held_buttons(), 0, 0};
    while (snes_rewind_is_open() && *running) {
        PlatformSdlEvent ev;
        while (platform_sdl_poll_event(&ev)) {
            if (HandleDeviceEvent(ev)) continue;
            if (ev.type == PLATFORM_SDL_EVENT_QUIT) {
                *running = false;
            } else if (ev.type == PLATFORM_SDL_EVENT_KEY_DOWN) {
                switch (ev.key.key) {
                    case 0x0D:
                    case 0x20: snes_rewind_commit(); break;
                    case 0x1B: snes_rewind_close(); break;
                    // Key repeats are not filtered out, so a held arrow key keeps stepping at the
                    // system's rate; kRepeatNextMs is for the pad path.
                    case HOST_KEYSYM_SCANCODE_FLAG | 79: snes_rewind_step(1); break;
                    case HOST_KEYSYM_SCANCODE_FLAG | 80: snes_rewind_step(-1); break;
                    default: break;
                }
            } else if (ev.type == PLATFORM_SDL_EVENT_KEY_UP) {
                // Releases still take the normal way, so a game key held at the opening and let go
                // here does not stay down in g_input_state.
                host_handle_key_event(ev.key);
            }
        }
        // Closed before the loop ends, so that a quit does not leave an open filmstrip behind.
        if (!*running) snes_rewind_close();
        OverlaySelftestPadTick(pumps);
        int32_t steps[3];
        int32_t count = 0;
        const int32_t action = host_filmstrip_nav(&nav, held_buttons(), platform_ticks_ms(), steps, &count);
        // A key, the self-test or an earlier step of this pass may have closed the filmstrip
        // already, so every step and action asks again.
        for (int32_t i = 0; i < count && snes_rewind_is_open(); i++) snes_rewind_step(steps[i]);
        if (action == HOST_FILMSTRIP_COMMIT && snes_rewind_is_open()) snes_rewind_commit();
        if (action == HOST_FILMSTRIP_CLOSE && snes_rewind_is_open()) snes_rewind_close();
        PresentFrozenWithOverlay();
        platform_sleep_ms(kOverlaySleepMs);
        pumps++;
    }
    host_report_breadcrumb("rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
    host_overlay_leave();
    host_state_change_follow_up();
    g_state_generation = RtlStateGeneration();
}

// ---- the save-state browser ---------------------------------------------------------------------------

void RunSaveStateBrowserLoop(bool* running) {
    // Same shape as RunRewindLoop, but the browser keeps its own navigation state: it gets the
    // held buttons and the time on each pass and finds presses and repeats itself.
    host_report_breadcrumb(
        "save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the "
        "keyboard)");
    overlay_enter();
    unsigned pumps = 0;
    while (snes_savestate_menu_is_open() && *running) {
        PlatformSdlEvent ev;
        while (platform_sdl_poll_event(&ev)) {
            if (HandleDeviceEvent(ev)) continue;
            if (ev.type == PLATFORM_SDL_EVENT_QUIT) {
                *running = false;
            } else if (ev.type == PLATFORM_SDL_EVENT_KEY_DOWN) {
                const int command = FindCmdForSdlKey(ev.key.key, ev.key.mod);
                // Commands 1 to 12 are the pad buttons. Setting their bits lets the player's own
                // pad keys steer the browser through held_buttons() below; other commands are not
                // run while the guest is frozen.
                if (command >= 1 && command <= 12) g_input_state |= host_command_pad_bit(command);
                // The raw key goes to the menu as well, for keys such as Escape and Backspace that
                // need no pad binding.
                snes_savestate_menu_handle_key(static_cast<int32_t>(ev.key.key), ev.key.repeat ? 1 : 0);
            } else if (ev.type == PLATFORM_SDL_EVENT_KEY_UP) {
                host_handle_key_event(ev.key);
            }
        }
        if (!*running) snes_savestate_menu_close();
        OverlaySelftestPadTick(pumps);
        snes_savestate_menu_poll_nav(held_buttons(), platform_ticks_ms());
        PresentFrozenWithOverlay();
        platform_sleep_ms(kOverlaySleepMs);
        pumps++;
    }
    host_report_breadcrumb("save-state browser CLOSED after %u pumps - guest resuming", pumps);
    host_overlay_leave();
    host_state_change_follow_up();
}

// ---- the in-game launcher ---------------------------------------------------------------------------------

void ApplyLiveSettings(const Config* before) {
    // g_config already holds the new values here, and `before` is the copy taken when the launcher
    // opened. Most steps act only on a difference, which spares the window and the pads needless
    // changes.
    const Config& c = g_config;
    const Config& b = *before;
    // 1.
    if (c.fullscreen != b.fullscreen) {
        const bool on = c.fullscreen != 0;
        platform_sdl_set_window_fullscreen(g_window, on);
        // Must be up to date before step 2, which reads this flag to tell whether the window may
        // be resized.
        g_win_flags = on ? (g_win_flags | HOST_WIN_FULLSCREEN) : (g_win_flags & ~HOST_WIN_FULLSCREEN);
        g_cursor = !on;
        platform_sdl_show_cursor(g_cursor != 0);
    }
    // 2. An automatic window size follows the scale.
    if (c.window_width == 0 && c.window_height == 0 && !(g_win_flags & HOST_WIN_FULLSCREEN) &&
        (c.window_scale != b.window_scale || c.display_aspect != b.display_aspect ||
         c.fullscreen != b.fullscreen) &&
        c.window_scale != 0) {
        // A fullscreen change leads here too, so a window that leaves fullscreen gets the size of
        // the current scale even if the scale itself did not change.
        g_current_window_scale =
            c.window_scale > CONFIG_WINDOW_SCALE_MAX ? CONFIG_WINDOW_SCALE_MAX : c.window_scale;
        // The window's real state is asked as well, since the player can maximize or minimize it
        // without the config knowing. The new scale is kept even when the resize is skipped.
        const uint64_t flags = g_window ? platform_sdl_get_window_flags(g_window) : 0;
        if (g_window && !(flags & (PLATFORM_SDL_WINDOW_FULLSCREEN | PLATFORM_SDL_WINDOW_MINIMIZED |
                                   PLATFORM_SDL_WINDOW_MAXIMIZED)))
            platform_sdl_set_window_size(
                g_window, g_current_window_scale * pellory_desktop_window_base_width(g_snes_width),
                g_current_window_scale * pellory_desktop_window_base_height());
    }
    // 3. VSync as at start-up.
    pellory_opengl_set_vsync(RendererVsyncValue());
    if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();
    // 4.
    if (c.frame_blend != b.frame_blend) FrameBlendConfigure();
    if (c.run_ahead != b.run_ahead) snes_runahead_set_frames(c.run_ahead);
    if (g_game && g_game->rewind_keys &&
        (c.rewind_enabled != b.rewind_enabled || c.rewind_depth != b.rewind_depth ||
         c.rewind_interval != b.rewind_interval)) {
        // The new values go in before the restart, because snes_rewind_configure is not passed
        // them.
        snes_rewind_set_defaults(c.rewind_enabled, c.rewind_depth, c.rewind_interval);
        snes_rewind_shutdown();
        snes_rewind_configure();
    }
    // 5.
    char exe_path[kRomPathBytes];
    // Done without a comparison, as none of the settings compared here tells whether the bindings
    // changed.
    if (pellory_exe_path(exe_path, sizeof exe_path)) keybinds_init(exe_path);
    // 6.
    if (c.source_p1 != b.source_p1 || c.source_p2 != b.source_p2 || c.enable_gamepad1 != b.enable_gamepad1 ||
        c.enable_gamepad2 != b.enable_gamepad2) {
        host_input_close_all();
        // A button held on a pad that is being closed may never report its release, and would
        // otherwise stay down.
        g_pad_buttons = 0;
        OpenAllGamepads();
    }
}

// Hides the game window, runs the launcher in its place and acts on the result. Quit ends the run.
// Play either applies the changes to the running game or, for one it cannot take, asks for a
// relaunch, from a snapshot of this moment if the ROM is the same. Other results just resume the
// guest.
void RunInGameLauncher(bool* running, const char** exit_reason) {
    const HostLauncherServices* services = pellory_desktop_launcher_services();
    // 1.
    host_report_breadcrumb(
        "in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)");
    // Both the choice of a restart and ApplyLiveSettings compare against this copy, so it must be
    // taken before the launcher's settings are applied.
    const Config before = g_config;
    g_turbo = 0;
    // Taken before the window opens, as the launcher may rewrite the file while it is up.
    const HostFileSnapshot mods_before = host_file_snapshot(g_mod_state_path[0] ? g_mod_state_path : nullptr);
    // 2.
    overlay_enter();
    platform_sdl_hide_window(g_window);
    if (services->set_preserve_sdl) services->set_preserve_sdl(1);
    // 3. rom.cfg as it stood, before the launcher remembers a ROM that has not loaded yet.
    pellory_rom_cache_hold();
    FillLauncherSettings(&s_settings, &s_descriptor, g_active_config_file, 1);
    static char chosen[kRomPathBytes];
    // The buffer is static and would otherwise still hold the ROM chosen the last time.
    chosen[0] = 0;
    // An empty path counts as no ROM, and the comparisons with the chosen one are then skipped.
    const char* current = g_rom_path && g_rom_path[0] ? g_rom_path : nullptr;
    const int action = services->run_window
                           ? services->run_window(g_launcher_title, &s_settings, &s_descriptor, ".", current,
                                                  chosen, sizeof chosen)
                           : LAUNCHER_RESULT_NO_WINDOW;
    if (services->set_preserve_sdl) services->set_preserve_sdl(0);
    host_report_breadcrumb("in-game launcher: action=%d rom=%s", action, chosen[0] ? chosen : "(unchanged)");
    // 4.
    if (action != LAUNCHER_RESULT_NO_WINDOW) ApplyLauncherSettings(&s_settings, g_active_config_file);
    // 5.
    platform_sdl_show_and_raise_window(g_window);
    // A quit event left over from the launcher's window would otherwise end the game as soon as
    // the main loop polls.
    platform_sdl_flush_quit_events();
    platform_sdl_show_cursor(g_cursor != 0);
    if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();
    // 6.
    if (action == LAUNCHER_RESULT_QUIT) {
        // rom.cfg as it stood: the launcher's steps may have named a ROM there that has not
        // loaded (a quit under the hold itself writes nothing).
        pellory_rom_cache_give_back();
        *running = false;
        *exit_reason = "player quit from the in-game launcher";
    } else if (action == LAUNCHER_RESULT_PLAY) {
        // 7. The first change a running game cannot take.
        const char* restart = nullptr;
        if (chosen[0] && current && std::strcmp(chosen, current) != 0 &&
            !host_files_same_contents(chosen, current)) {
            // A copy of the running ROM under another path does not count, since the contents are
            // compared when the paths differ.
            restart = "a different ROM";
        } else if (g_config.enable_audio != before.enable_audio) {
            restart = "audio output";
        } else if (g_config.output_method != before.output_method ||
                   std::strcmp(g_config.renderer, before.renderer) != 0) {
            restart = "the renderer";
        } else if (g_config.audio_freq != before.audio_freq) {
            restart = "the audio rate";
        } else if (host_file_snapshot_changed(
                       mods_before, host_file_snapshot(g_mod_state_path[0] ? g_mod_state_path : nullptr))) {
            // Tested after the settings, so the file is read a second time only when none of them
            // has already called for a restart.
            restart = "the mods";
        } else if (HostGetenv("INGAME_LAUNCHER_SELFTEST_RESTART")) {
            // Both are cleared so that a new run inheriting this environment does not open the
            // launcher and restart again without end.
            HostClearenv("INGAME_LAUNCHER_SELFTEST");
            HostClearenv("INGAME_LAUNCHER_SELFTEST_RESTART");
            restart = "the self-test";
        }
        if (!restart) {
            ApplyLiveSettings(&before);
            host_report_breadcrumb("in-game launcher CLOSED - settings applied, guest resuming");
            if (HostGetenv("INGAME_LAUNCHER_SELFTEST")) HandleCommand(kKeys_Screenshot, true);
        } else {
            const bool other_rom = chosen[0] && current && std::strcmp(chosen, current) != 0 &&
                                   !host_files_same_contents(chosen, current);
            const char* rom = chosen[0] ? chosen : (current ? current : "");
            char resume_path[HOST_RELAUNCH_PATH_BYTES];
            bool resume = false;
            bool go = true;
            if (!other_rom) {
                // A snapshot belongs to the ROM it was made with, so one is written only when the
                // ROM stays. If the path cannot be built, no save is tried.
                resume = pellory_abspath(HOST_RELAUNCH_RESUME_FILE, resume_path, sizeof resume_path) &&
                         RtlSaveSnapshot(resume_path);
                if (!resume) {
                    go = false;
                    host_report_breadcrumb(
                        "in-game launcher: %s changed but the game could not be saved to restart; it applies "
                        "next time the game starts",
                        restart);
                    // Without a snapshot a restart would lose the player's progress, so the game
                    // goes on with the changes it can take now.
                    ApplyLiveSettings(&before);
                }
            }
            // Another ROM is remembered by the new run once it has loaded there.
            if (other_rom) pellory_rom_cache_forget(rom);
            // With another ROM `resume` is false, the snapshot argument is null, and the new run
            // starts that game from its beginning.
            if (go && host_relaunch_request(0, rom, resume ? resume_path : nullptr, restart)) {
                *running = false;
                *exit_reason = "in-game launcher: restarting to apply a setting";
                host_report_breadcrumb(
                    "in-game launcher: %s changed, which a running game cannot take; restarting%s", restart,
                    resume ? " from this moment" : "");
            } else if (go) {
                // The game goes on: the snapshot written for the restart would take the next start
                // back to this moment.
                if (resume) platform_remove_file(resume_path);
                host_report_breadcrumb(
                    "in-game launcher: the restart for %s FAILED (its ROM path is too long); it applies next "
                    "time the game starts",
                    restart);
                ApplyLiveSettings(&before);
            }
        }
    }
    // 8.
    host_overlay_leave();
}

// ---- the main loop's steps -------------------------------------------------------------------------------

void host_overlays_configure(void) {
    // Must run after the game and the virtual pad are set up, because the switches for the
    // launcher and the pad test depend on them.
    s_pad_frame = selftest_switch("OVERLAY_SELFTEST_PAD");
    s_loadat_frame = selftest_switch("OVERLAY_SELFTEST_LOADAT");
    s_selftest_frame = selftest_switch("OVERLAY_SELFTEST");
    s_ingame_frame = g_game && g_game->in_game_launcher ? selftest_switch("INGAME_LAUNCHER_SELFTEST") : -1;
    s_volume_demo_frame = selftest_switch("VOLUME_DEMO");
    s_last_tick_frame = UINT32_MAX;
    s_pad_phase = s_pad_opened = 0;
    // A virtual pad that did not attach fails the self-test (it reports at its last frame).
    s_pad_failed = s_pad_frame >= 0 && g_selftest_pad < 0;
    s_dumped_browser = s_dumped_rewind = false;
}

// A chord stays held until its overlay has opened: when the host is behind it may run several guest
// frames between two input polls, and a chord held for one frame would then never be seen.
static bool PadChordAwaitingOverlay(uint32_t since_start) {
    // Two windows of 50 frames, from 0 and from 60. In the gap between them the pad is released,
    // so the second chord arrives as a new press even when the first never opened anything.
    const bool in_window = since_start < 50 || (since_start >= 60 && since_start < 110);
    if (!in_window) return false;
    if (s_pad_phase == 1) return !(s_pad_opened & 1);
    if (s_pad_phase == 2) return !(s_pad_opened & 2);
    return false;
}

void host_overlays_pass_tick(uint32_t frames) {
    // The main loop can pass several times on one frame number; only the first pass counts.
    if (frames == s_last_tick_frame) return;
    s_last_tick_frame = frames;
    if (s_volume_demo_frame >= 0 && frames == static_cast<uint32_t>(s_volume_demo_frame)) {
        s_volume_demo_frame = -1;
        HandleCommand(kKeys_VolumeDown, true);
    }
    if (s_pad_frame < 0) return;
    const uint32_t f = static_cast<uint32_t>(s_pad_frame);
    // The pad test runs on a fixed timetable from its frame f: with f = 100 the browser chord goes
    // down at frame 100, the rewind chord at 160, and the result is printed at 220.
    if (frames == f) {
        std::printf("[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", frames);
        s_pad_phase = 1;
        pad_set(4, true);
        pad_set(10, true);
    } else if (frames == f + 60) {
        std::printf("[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", frames);
        s_pad_phase = 2;
        pad_set(4, true);
        pad_set(8, true);
    } else if (frames == f + 120) {
        // 3 means both bits are set, that is, each overlay's loop was entered during its own
        // phase.
        if (s_pad_opened != 3) {
            std::printf("[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
                        !(s_pad_opened & 1) ? "the save-state browser" : "rewind");
            s_pad_failed = true;
        }
        std::printf("[overlay_selftest_pad] %s\n",
                    s_pad_failed ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
        s_pad_frame = -1;
    } else if (!PadChordAwaitingOverlay(frames - f)) {
        // Before frame f the unsigned difference wraps (f = 100, frames = 99 gives 4294967295) and
        // falls outside both windows, so the pad is released then too.
        pad_release_all();
    }
    std::fflush(stdout);
}

// Plays a script counted in passes since the overlay opened: note the opening, let go of the
// chord, tap one direction, then press button 0, after which the overlay should close.
// host_overlays_pass_tick holds the chord until the opening is noted here.
void OverlaySelftestPadTick(unsigned pump) {
    if (s_pad_frame < 0 || s_pad_phase == 0) return;
    const bool browser = s_pad_phase == 1;
    switch (pump) {
        case 0: s_pad_opened |= browser ? 1 : 2; break;
        // The chord must be up before the next presses, so that they are seen on their own.
        case 2: pad_release_all(); break;
        case 6: pad_set(browser ? 12 : 13, true); break;
        case 9: pad_set(browser ? 12 : 13, false); break;
        case 14: pad_set(0, true); break;
        case 40:
            std::printf("[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
                        browser ? "save-state browser" : "rewind");
            std::fflush(stdout);
            s_pad_failed = true;
            // Closed from here so that the frozen run can go on to the frame where the result is
            // printed.
            if (browser) {
                snes_savestate_menu_close();
            } else {
                snes_rewind_close();
            }
            break;
        default: break;
    }
}

void host_overlays_input_selftests(uint32_t frames) {
    // The real time is only the start; each poll below adds 1, so the menu sees time move on
    // although the calls follow each other at once.
    uint32_t tick = platform_ticks_ms();
    if (s_loadat_frame >= 0 && frames == static_cast<uint32_t>(s_loadat_frame)) {
        std::printf("[overlay_selftest] loading the state saved earlier, at frame %ld\n", s_loadat_frame);
        s_loadat_frame = -1;
        // An empty poll first, so that the chord after it counts as a new press whatever was held
        // before.
        snes_savestate_menu_poll_open(0);
        if (snes_savestate_menu_poll_open(kBrowserChord)) {
            snes_savestate_menu_poll_nav(kPadA, tick++);
            snes_savestate_menu_poll_nav(0, tick++);
            // Closed in any case, so the test does not depend on the load having closed the menu.
            snes_savestate_menu_close();
            host_state_change_follow_up();
            std::printf("[overlay_selftest] load issued\n");
        }
        std::fflush(stdout);
    }
    if (s_selftest_frame >= 0 && frames == static_cast<uint32_t>(s_selftest_frame)) {
        std::printf("[overlay_selftest] opening save-state browser at frame %ld\n", s_selftest_frame);
        s_selftest_frame = -1;
        snes_savestate_menu_poll_open(0);
        snes_savestate_menu_poll_open(kBrowserChord);
        if (!snes_savestate_menu_is_open()) {
            std::printf("[overlay_selftest] FAILED: gesture did not open it\n");
        } else {
            for (int i = 0; i < kSelftestPresentPasses; i++) PresentFrozenWithOverlay();
            // Starts the presses below from no button held, as the empty poll after each of them
            // does for the next.
            snes_savestate_menu_poll_nav(0, tick++);
            // When both variables are set, the save-only test is the one that runs.
            if (HostGetenv("OVERLAY_SELFTEST_SAVEONLY")) {
                std::printf("[overlay_selftest] pad X (save) only\n");
                snes_savestate_menu_poll_nav(kPadX, tick++);
                snes_savestate_menu_poll_nav(0, tick++);
            } else if (HostGetenv("OVERLAY_SELFTEST_SAVELOAD")) {
                std::printf("[overlay_selftest] pad X (save)...\n");
                snes_savestate_menu_poll_nav(kPadX, tick++);
                snes_savestate_menu_poll_nav(0, tick++);
                PresentFrozenWithOverlay();
                std::printf("[overlay_selftest] pad A (load)...\n");
                snes_savestate_menu_poll_nav(kPadA, tick++);
                snes_savestate_menu_poll_nav(0, tick++);
                std::printf("[overlay_selftest] after load, menu is %s\n",
                            snes_savestate_menu_is_open() ? "open" : "closed");
            }
            snes_savestate_menu_close();
            std::printf("[overlay_selftest] pumped 30 present passes, closed: %s\n",
                        snes_savestate_menu_is_open() ? "STILL OPEN" : "ok");
            host_state_change_follow_up();
        }
        std::fflush(stdout);
    }
    if (s_ingame_frame >= 0 && frames == static_cast<uint32_t>(s_ingame_frame)) {
        std::printf("[ingame_launcher_selftest] opening the launcher at frame %ld\n", s_ingame_frame);
        std::fflush(stdout);
        s_ingame_frame = -1;
        // Only raises the hotkey's flag; host_overlays_step then opens the launcher the way it
        // does for a player.
        g_open_launcher_hotkey = 1;
    }
}

// Tries the launcher, the filmstrip and the browser in that order. True means an overlay has run
// and the input in *guest is out of date; false means none opened, with *guest masked for the
// frame to come.
bool host_overlays_step(bool* running, const char** exit_reason, uint32_t* guest) {
    // The in-game launcher.
    if (g_game && g_game->in_game_launcher) {
        // Asked into a variable first, so the gesture's state advances even on a pass where the
        // hotkey alone would decide.
        const bool gesture = PadGestureFire(&g_launcher_gesture);
        if ((g_open_launcher_hotkey || gesture) && !snes_rewind_is_open() && !snes_savestate_menu_is_open()) {
            g_open_launcher_hotkey = 0;
            RunInGameLauncher(running, exit_reason);
            return true;
        }
    }
    // A hotkey that could not open anything now is dropped, so it does not take effect at some
    // later moment.
    g_open_launcher_hotkey = 0;
    // The filmstrip.
    const bool rewind_gesture = PadGestureFire(&g_rewind_gesture);
    if ((g_rewind_hotkey || rewind_gesture) && !snes_rewind_is_open() && !snes_savestate_menu_is_open()) {
        g_rewind_hotkey = 0;
        // If the rewind does not open, the pass goes on to the browser as if nothing had been
        // asked.
        if (snes_rewind_open()) {
            RunRewindLoop(running);
            return true;
        }
    }
    g_rewind_hotkey = 0;
    // The save-state browser.
    *guest = host_overlay_mask_guest(*guest);
    // Polled with the masked buttons, so a chord still held from the last overlay cannot open the
    // browser again.
    snes_savestate_menu_poll_open(*guest);
    if (g_savestate_menu_hotkey) {
        g_savestate_menu_hotkey = 0;
        if (!snes_savestate_menu_is_open()) {
            // The hotkey plays the pad gesture, nothing held and then Select+R, so both ways of
            // opening share the menu's own checks.
            snes_savestate_menu_poll_open(0);
            snes_savestate_menu_poll_open(kBrowserChord);
        }
    }
    if (snes_savestate_menu_is_open()) {
        RunSaveStateBrowserLoop(running);
        return true;
    }
    return false;
}
