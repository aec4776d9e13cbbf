#include "host/host_netplay.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/rtl_services.h"
#include "host/host_audio.h"
#include "host/host_clock.h"
#include "host/host_commands.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/host_overlays.h"
#include "host/host_profile.h"
#include "host/host_relaunch.h"
#include "host/host_report.h"
#include "host/host_state_trace.h"
#include "host/osd.h"
#include "host/post_mortem.h"
#include "host/present.h"
#include "host/savestate_menu.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_sdl.h"
#include "platform/platform_time.h"
#include "runtime/common_rtl.h"

SnesNetplayConfig g_netplay_cfg;
uint8_t g_netplay_pending = 0;
uint8_t g_netplay_from_lobby = 0;

namespace {

constexpr uint32_t kMenuChord = SAVESTATE_PAD_SELECT | SAVESTATE_PAD_R;
constexpr uint32_t kEscape = 0x1B;
constexpr int32_t kSelftestSlotKey = '=';  // selects slot 12 (index 11)
constexpr uint32_t kSelftestGuestSlot = 11;
constexpr uint32_t kSelftestGuestStart = 30;
constexpr uint32_t kSelftestReopenFrames = 60;
constexpr size_t kBmpHeaderBytes = 54;

HostNetplayGlue s_glue = {};
const HostModServices* s_mods = nullptr;  // the mod runtime's set callbacks, while a session runs
// When the stalled pass next shows the frozen picture again, in the loop's seconds.
double s_stalled_present_at = 0;

int32_t glue_is_host(void) {
    return s_glue.menu.is_host ? s_glue.menu.is_host() : 0;
}

int32_t glue_menu_paused(void) {
    return s_glue.menu.menu_paused ? s_glue.menu.menu_paused() : 0;
}

void glue_pump(void) {
    if (s_glue.pump) s_glue.pump();
}

// A start the lobby launched and the host refused (`why`), or the glue's own (null): the player
// goes back to the lobby, told why. Always 1, the exit code of a refused start.
int refuse_start(const char* why) {
    if (g_netplay_from_lobby && s_glue.start_refused) s_glue.start_refused(why);
    return 1;
}

// The mod runtime's compare and adopt callbacks in the rollback driver's types.
int modset_check(const char* host_text, char* reason, int capacity) {
    if (!s_mods || !s_mods->check_set) return -1;
    return s_mods->check_set(host_text, reason, capacity > 0 ? static_cast<uint32_t>(capacity) : 0);
}

int modset_adopt(const char* host_text, char* out, int capacity) {
    if (!s_mods || !s_mods->adopt_set) return -1;
    return s_mods->adopt_set(host_text, out, capacity > 0 ? static_cast<uint32_t>(capacity) : 0);
}

// Every pad bit held now: keyboard, gamepads and both sticks.
uint32_t held_pad_bits(void) {
    return g_input_state | g_pad_buttons | g_gamepad[0].stick_dpad |
           static_cast<uint32_t>(g_gamepad[1].stick_dpad) << HOST_PAD_PLAYER2_SHIFT;
}

// The frozen overlay while the save-state menu is shown, else the frame.
void present_frame(const HostNetplayLoop* loop) {
    g_present_alpha = 1.0;
    if (snes_savestate_menu_is_open()) {
        PresentFrozenWithOverlay();
    } else {
        DrawPpuFrameWithPerf();
    }
    (*loop->presentations)++;
    s_stalled_present_at = host_profile_now() + 1.0 / loop->clock->presentation_hz;
}

// ---- the menu self-test -------------------------------------------------------------------------

struct Selftest {
    bool read = false;
    bool enabled = false;
    uint32_t hold_ms = 1000;
    uint32_t start = 60;
    int phase = 0;
    uint32_t remembered = 0;
    bool idle_seen = false;
    uint64_t idle_since = 0;
    // The guest's mirror of one opening of the host's menu.
    bool mirror_announced = false;
    bool mirror_shot = false;
};
Selftest s_test;

uint32_t positive_env(const char* name, uint32_t fallback) {
    const char* text = platform_env_get(name);
    if (!text || !text[0]) return fallback;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || v <= 0 || v > 0x7FFFFFFF) return fallback;
    return static_cast<uint32_t>(v);
}

void selftest_read(void) {
    if (s_test.read) return;
    s_test.read = true;
    s_test.enabled = platform_env_get("SNES_NET_MENU_SELFTEST") != nullptr;
    s_test.hold_ms = positive_env("SNES_NET_MENU_SELFTEST_HOLD_MS", 1000);
    s_test.start = positive_env("SNES_NET_MENU_SELFTEST_START", 60);
}

// The glue's idle state has held for the hold time.
bool selftest_idle(void) {
    const bool idle = s_glue.menu_idle && s_glue.menu_idle();
    const uint64_t now = platform_ticks_ms();
    if (!idle) {
        s_test.idle_seen = false;
        return false;
    }
    if (!s_test.idle_seen) {
        s_test.idle_seen = true;
        s_test.idle_since = now;
    }
    return now - s_test.idle_since >= s_test.hold_ms;
}

void selftest_next(int phase) {
    s_test.phase = phase;
    s_test.idle_seen = false;
}

void selftest_open_menu(void) {
    snes_savestate_menu_poll_open(0);
    snes_savestate_menu_poll_open(kMenuChord);
}

void selftest_press(uint32_t button) {
    const uint32_t now = static_cast<uint32_t>(platform_ticks_ms());
    snes_savestate_menu_poll_nav(button, now);
    snes_savestate_menu_poll_nav(0, now);
}

void selftest_action(uint32_t button, const char* action, uint32_t frame, int shot) {
    snes_savestate_menu_handle_key(kSelftestSlotKey, 0);
    snes_savestate_menu_poll_nav(0, static_cast<uint32_t>(platform_ticks_ms()));
    NetplayMenuSelftestShot("host", shot);
    selftest_press(button);
    std::printf("[netplay_menu_test] action=%s frame=%u\n", action, frame);
    std::fflush(stdout);
}

void selftest_host(uint32_t frame) {
    switch (s_test.phase) {
        case 0:
            if (frame >= s_test.start && !glue_menu_paused()) {
                selftest_open_menu();
                selftest_next(1);
            }
            break;
        case 1:
            if (selftest_idle()) {
                selftest_action(SAVESTATE_PAD_X, "save", frame, 1);
                selftest_next(2);
            }
            break;
        case 2:
            if (selftest_idle()) {
                selftest_press(SAVESTATE_PAD_B);
                selftest_next(9);
            }
            break;
        case 9:
        case 5:
            if (!glue_menu_paused()) {
                s_test.remembered = frame;
                selftest_next(s_test.phase == 9 ? 3 : 6);
            }
            break;
        case 3:
        case 6:
            if (frame >= s_test.remembered + kSelftestReopenFrames) {
                selftest_open_menu();
                selftest_next(s_test.phase == 3 ? 4 : 7);
            }
            break;
        case 4:
            if (selftest_idle()) {
                selftest_action(SAVESTATE_PAD_A, "load", frame, 4);
                selftest_next(5);
            }
            break;
        case 7:
            if (selftest_idle()) {
                snes_savestate_menu_handle_key(static_cast<int32_t>(kEscape), 0);
                std::printf("[netplay_menu_test] action=cancel frame=%u\n", frame);
                std::fflush(stdout);
                selftest_next(8);
            }
            break;
        case 8:
            if (!glue_menu_paused()) selftest_next(10);
            break;
        default: break;
    }
}

// Any accepted guest call is a broken session protocol: the report says so and the run ends.
void selftest_guest(uint32_t frame) {
    if (s_test.phase == 0) {
        if (frame < kSelftestGuestStart) return;
        bool accepted = false;
        if (s_glue.menu.menu_open && s_glue.menu.menu_open()) accepted = true;
        if (s_glue.menu.menu_save && s_glue.menu.menu_save(kSelftestGuestSlot)) accepted = true;
        if (s_glue.menu.menu_load && s_glue.menu.menu_load(kSelftestGuestSlot)) accepted = true;
        if (s_glue.menu.menu_close && s_glue.menu.menu_close()) accepted = true;
        if (accepted) {
            std::printf("[netplay_menu_test] a guest menu action was accepted\n");
            std::fflush(stdout);
            std::fflush(stderr);
            vantrel_post_mortem_dump("signal", nullptr);
            std::_Exit(HOST_NETPLAY_SELFTEST_FAILED_EXIT);
        }
        std::printf("[netplay_menu_test] guest actions refused\n");
        std::fflush(stdout);
        s_test.phase = 1;
        return;
    }
    if (!snes_savestate_menu_is_open()) {
        s_test.mirror_announced = false;
        s_test.mirror_shot = false;
        return;
    }
    if (!s_test.mirror_announced) {
        s_test.mirror_announced = true;
        std::printf("[netplay_menu_test] guest mirror open frame=%u\n", frame);
        std::fflush(stdout);
    }
    if (!s_test.mirror_shot && snes_savestate_menu_selected() == static_cast<int32_t>(kSelftestGuestSlot)) {
        s_test.mirror_shot = true;
        s_test.phase++;
        NetplayMenuSelftestShot("guest", s_test.phase);
    }
}

// ---- the state trace in a session -------------------------------------------------------------------
// In a rollback session the trace numbers a frame by its session tick (tick + 1), counted on from
// the frames of earlier epochs (a shared load replaces the machine state and starts the ticks
// again), so a replayed tick's line replaces the one of its earlier run; the lines are held until
// the rollback can no longer reach their ticks. Otherwise a frame's line is written when it ran,
// numbered as outside a session.

struct TraceTicks {
    uint32_t base = 0;       // frames of the epochs before this one
    uint32_t last_tick = 0;  // of the last live frame
    bool live_seen = false;
    bool replayed = false;  // a replay ran since the last live frame
    uint32_t last_replayed = 0;
};
TraceTicks s_trace;

// Whether the trace follows the session's ticks; the ticks no rollback can reach into *settled.
bool trace_by_tick(uint32_t* settled) {
    uint32_t ticks = 0;
    if (!host_state_trace_active() || !s_glue.settled_ticks || !s_glue.settled_ticks(&ticks)) return false;
    if (settled) *settled = ticks;
    host_state_trace_hold(true);
    return true;
}

void trace_live_frame(uint32_t frames, uint32_t tick) {
    if (!host_state_trace_active()) return;
    if (!trace_by_tick(nullptr)) {
        host_state_trace_frame(frames);
        return;
    }
    // A tick that comes again is the tick after a replay, else the first of a new epoch.
    const bool after_replay = s_trace.replayed && tick == s_trace.last_replayed + 1;
    if (s_trace.live_seen && tick <= s_trace.last_tick && !after_replay) {
        host_state_trace_settle(UINT32_MAX);
        s_trace.base = host_state_trace_last_frame();
    }
    s_trace.live_seen = true;
    s_trace.last_tick = tick;
    s_trace.replayed = false;
    host_state_trace_frame(s_trace.base + tick + 1);
}

void trace_replayed_frame(uint32_t tick) {
    if (!trace_by_tick(nullptr)) return;
    s_trace.replayed = true;
    s_trace.last_replayed = tick;
    host_state_trace_frame(s_trace.base + tick + 1);
}

void trace_settle(void) {
    uint32_t settled = 0;
    if (trace_by_tick(&settled)) host_state_trace_settle(s_trace.base + settled);
}

// ---- one frame of the session ---------------------------------------------------------------------

void run_admitted_frame(const HostNetplayLoop* loop) {
    const uint32_t pad_word = (s_glue.published_inputs ? s_glue.published_inputs() : 0) |
                              (s_glue.active_mask ? s_glue.active_mask() : 0);
    const uint32_t tick = s_glue.sim_tick ? s_glue.sim_tick() : 0;
    const double start = host_profile_now();
    if (g_game->before_frame) g_game->before_frame();
    RtlRunFrame(pad_word);
    uint32_t& frames = *loop->frames;
    if (g_profile) host_profile_add(HOST_STAGE_GUEST, host_profile_now() - start, frames + 1);
    frames++;
    g_present_frame = frames;
    if (g_game->frame_report) {
        FrameReport report;
        report.frame = frames;
        report.elapsed_seconds = host_profile_now() - loop->loop_start;
        report.frame_seconds = 0;
        report.audio_rate = g_audio_device ? static_cast<uint32_t>(g_audio_rate) : 0;
        g_game->frame_report(&report);
    }
    snes_osd_note_frame();
    host_frame_picture(frames);
    host_frame_notes();
    trace_live_frame(frames, tick);
    if (s_glue.finish_frame) s_glue.finish_frame();
}

}  // namespace

void host_netplay_set_glue(const HostNetplayGlue* glue) {
    s_glue = glue ? *glue : HostNetplayGlue{};
    snes_savestate_menu_set_netplay(glue ? &s_glue.menu : nullptr);
    host_commands_set_netplay_host_query(s_glue.menu.is_host);
}

// ---- start-up and shutdown -------------------------------------------------------------------------

void host_netplay_take_launch(const VantrelLauncherCNetplayLaunch* launch) {
    if (!launch || !s_glue.apply_launch) return;
    SnesHostLaunchPlan plan;
    s_glue.apply_launch(launch, &plan);
    g_netplay_cfg = plan.config;
    g_netplay_pending = plan.pending != 0;
    g_netplay_from_lobby = plan.from_lobby != 0;
}

int host_netplay_prepare(bool has_local_state) {
    if (!g_netplay_pending) {
        std::memset(&g_netplay_cfg, 0, sizeof g_netplay_cfg);
        if (s_glue.config_defaults) s_glue.config_defaults(&g_netplay_cfg);
        if (s_glue.apply_env) s_glue.apply_env(&g_netplay_cfg);
        g_netplay_pending = g_netplay_cfg.enabled != 0;
        g_netplay_from_lobby = 0;
    }
    if (!g_netplay_pending) return 0;
    if (g_game->netplay_launch_gate) {
        char error[HOST_HOOK_ERROR_BYTES] = {};
        const int allowed = g_game->netplay_launch_gate(g_netplay_from_lobby, error, HOST_HOOK_ERROR_BYTES);
        error[HOST_HOOK_ERROR_BYTES - 1] = 0;
        if (!allowed) {
            platform_diag(nullptr, "netplay: launch refused: %s\n", error);
            std::fflush(stderr);
            return refuse_start(error);
        }
    }
    g_netplay_session = 1;
    if (has_local_state) {
        static const char kColdBoot[] = "launch from a cold boot without local state, pause or input scripts";
        platform_diag(nullptr, "netplay: %s\n", kColdBoot);
        std::fflush(stderr);
        return refuse_start(kColdBoot);
    }
    return 0;
}

int host_netplay_start_pending(const HostModServices* mods) {
    if (!g_netplay_pending) return 0;
    if (g_game->netplay_required_mods) {
        char error[HOST_HOOK_ERROR_BYTES] = {};
        const int ok = g_game->netplay_required_mods(error, HOST_HOOK_ERROR_BYTES);
        error[HOST_HOOK_ERROR_BYTES - 1] = 0;
        if (!ok) {
            char why[HOST_HOOK_ERROR_BYTES + 64];
            std::snprintf(why, sizeof why, "required mod failed to activate: %s", error);
            platform_diag(nullptr, "netplay: %s\n", why);
            std::fflush(stderr);
            return refuse_start(why);
        }
    }
    if (s_glue.set_replay_frame) s_glue.set_replay_frame(NetplayReplayFrame);
    if (mods && mods->effective_set) {
        static char set[HOST_NETPLAY_MODSET_BYTES];
        std::memset(set, 0, sizeof set);
        const uint32_t length = mods->effective_set(set, sizeof set);
        if (length >= sizeof set) {
            char why[96];
            std::snprintf(why, sizeof why, "the mod set is %d bytes, too large to publish",
                          static_cast<int>(length));
            platform_diag(nullptr,
                          "mods: effective set is %d bytes, too large to publish -- refusing netplay\n",
                          static_cast<int>(length));
            std::fflush(stderr);
            return refuse_start(why);
        }
        set[length] = 0;
        s_mods = mods;
        if (s_glue.set_modset) s_glue.set_modset(set, modset_check, modset_adopt);
    }
    const int rc = s_glue.start ? s_glue.start(&g_netplay_cfg) : -1;
    if (rc != 0) {
        platform_diag(nullptr, "netplay: snes_netplay_start failed (%d)\n", rc);
        std::fflush(stderr);
        return refuse_start(nullptr);
    }
    g_netplay_pending = 0;
    return 0;
}

void host_netplay_shutdown(const char* rom) {
    if (g_netplay_from_lobby && s_glue.return_to_lobby_requested && s_glue.return_to_lobby_requested()) {
        if (!host_relaunch_request(1, rom, nullptr))
            host_report_breadcrumb("netplay: cannot return to the lobby (ROM path does not fit)");
    }
    if (s_glue.shutdown) s_glue.shutdown();
}

// ---- the loop ------------------------------------------------------------------------------------

uint16_t netplay_capture_pad(void*) {
    host_read_keyboard_pads();
    const int32_t player = s_glue.input_player && s_glue.input_player() == 1 ? 1 : 0;
    // Each slot's stick sits in its player's bits, so the shift brings slot `player`'s down too.
    // Buttons held since an overlay or the shared menu closed stay away until released.
    const uint32_t word = host_overlay_mask_guest(held_pad_bits());
    const uint32_t bits = (word >> (HOST_PAD_PLAYER2_SHIFT * player)) & HOST_PAD_BUTTONS;
    return static_cast<uint16_t>(snes_savestate_menu_filter_guest_input(bits) & HOST_PAD_BUTTONS);
}

void netplay_poll_events(void*, int* request) {
    int dummy = 0;
    if (!request) request = &dummy;
    if (g_netplay_exit_request) {
        *request = g_netplay_exit_request;
        g_netplay_exit_request = 0;
    }
    PlatformSdlEvent ev;
    while (platform_sdl_poll_event(&ev)) {
        if (HandleDeviceEvent(ev)) continue;
        switch (ev.type) {
            case PLATFORM_SDL_EVENT_QUIT:
                *request = HOST_NETPLAY_EXIT_WINDOW_CLOSED;
                g_netplay_from_lobby = 0;
                break;
            case PLATFORM_SDL_EVENT_KEY_DOWN:
                if (snes_savestate_menu_is_open()) {
                    snes_savestate_menu_handle_key(static_cast<int32_t>(ev.key.key), ev.key.repeat ? 1 : 0);
                } else if (ev.key.key == kEscape && *request != HOST_NETPLAY_EXIT_WINDOW_CLOSED) {
                    *request = HOST_NETPLAY_EXIT_ESCAPE;
                }
                host_key_command_path(ev.key);
                break;
            case PLATFORM_SDL_EVENT_KEY_UP: host_key_command_path(ev.key); break;
            default: break;
        }
    }
}

int NetplayReplayFrame(uint32_t inputs, uint32_t tick) {
    if (g_game->before_frame) g_game->before_frame();
    RtlRunFrame(inputs);
    host_frame_picture(tick + 1);
    trace_replayed_frame(tick);
    return 0;
}

// The barrier's context: the two functions above, connect timeout 30,000 ms.
static SnesHostBarrierHooks barrier_hooks(void) {
    SnesHostBarrierHooks hooks{};
    hooks.sample_pad = netplay_capture_pad;
    hooks.poll_quit = netplay_poll_events;
    hooks.user = nullptr;
    hooks.peer_silence_ms = 0;
    hooks.connect_timeout_ms = HOST_NETPLAY_CONNECT_TIMEOUT_MS;
    hooks.on_connect_timeout = nullptr;
    return hooks;
}

bool host_netplay_pass(const HostNetplayLoop* loop) {
    // 1. No in-game launcher in a session.
    g_open_launcher_hotkey = 0;
    glue_pump();
    NetplayMenuSelftest(*loop->frames);
    // 2. The session's host drives the shared menu.
    if (glue_is_host()) {
        const uint32_t guest = snes_savestate_menu_filter_guest_input(netplay_capture_pad(nullptr));
        if (!snes_savestate_menu_is_open() && !glue_menu_paused())
            snes_savestate_menu_poll_open(g_savestate_menu_hotkey ? kMenuChord : guest);
        if (snes_savestate_menu_is_open())
            snes_savestate_menu_poll_nav(guest, static_cast<uint32_t>(platform_ticks_ms()));
        g_savestate_menu_hotkey = 0;
        if (s_glue.menu.menu_ready && s_glue.menu.menu_ready() && !snes_savestate_menu_is_open() &&
            s_glue.menu.menu_close)
            s_glue.menu.menu_close();
    }
    // 3. Every peer stands still while the host's menu holds the session.
    double now = host_profile_now();
    const bool menu_paused = glue_menu_paused() != 0;
    if (menu_paused && !g_overlay_modal) {
        g_overlay_modal = 1;
        if (g_audio_stream) platform_sdl_pause_audio_device(g_audio_device, true);
        snes_osd_push("Host is managing savestates", HOST_NETPLAY_MENU_TOAST_MS);
    } else if (!menu_paused && g_overlay_modal) {
        host_state_change_follow_up();
        host_overlay_leave();
        // The session's pass keeps its own clock: the reset happens here.
        snes_host_clock_reset(loop->clock, now, g_simulation_hz, loop->present_hz);
        g_reset_clock = 0;
    }
    // 4. Not due yet.
    if (!snes_host_clock_simulation_due(loop->clock, now)) {
        glue_pump();
        WaitUntil(loop->clock->next_simulation);
        return true;
    }
    // 5. The barrier.
    const SnesHostBarrierHooks hooks = barrier_hooks();
    const int admitted =
        s_glue.barrier_admit ? s_glue.barrier_admit(g_netplay_from_lobby, loop->running, &hooks) : 0;
    if (!*loop->running) {
        snes_osd_set_notice(nullptr);
        *loop->exit_reason = "netplay barrier requested exit";
        return false;
    }
    // Who the session waits for, while its transport has not come up.
    snes_osd_set_notice(s_glue.waiting_for ? s_glue.waiting_for() : nullptr);
    // 6. Stalled: the clock waits with the session, and the barrier is asked again after a
    // millisecond. Nothing is simulated, so the frozen frame is presented at the presentation
    // rate, not on every pass: with VSync off (as in every session) a present a pass kept about
    // two processors busy at 500 presents a second.
    if (!admitted) {
        snes_host_clock_reset(loop->clock, host_profile_now(), g_simulation_hz, loop->present_hz);
        platform_sleep_ms(1);
        if (host_profile_now() >= s_stalled_present_at) present_frame(loop);
        return true;
    }
    // 7. Admitted: this frame and as many admitted catch-up frames as the budget allows.
    int budget = s_glue.catchup_budget ? s_glue.catchup_budget() : 0;
    if (budget < 0) budget = 0;
    bool limit_reached = false;
    for (int ran = 0;; ran++) {
        run_admitted_frame(loop);
        if (loop->frame_limit && *loop->frames >= loop->frame_limit) {
            limit_reached = true;
            break;
        }
        if (ran >= budget) break;
        if (s_glue.stage_local) s_glue.stage_local(netplay_capture_pad(nullptr));
        if (!s_glue.poll_admit || !s_glue.poll_admit()) break;
    }
    // 8.
    trace_settle();
    now = host_profile_now();
    snes_host_clock_simulation_done(loop->clock, now, false, RtlLastFramePeriods());
    present_frame(loop);
    if (limit_reached) {
        *loop->exit_reason = "RUN_FRAMES reached";
        return false;
    }
    return true;
}

// ---- the menu self-test ------------------------------------------------------------------------------

void NetplayMenuSelftest(uint32_t frame) {
    selftest_read();
    if (!s_test.enabled) return;
    if (glue_is_host()) {
        selftest_host(frame);
    } else {
        selftest_guest(frame);
    }
}

// The panel as a top-down 32-bit BMP file image: 54 header bytes, then the pixels.
static bool bmp_bytes(const uint32_t* pixels, int32_t width, int32_t height, uint8_t* out, size_t capacity,
                      size_t* size) {
    if (!pixels || !out || width < 1 || height < 1) return false;
    const uint64_t image = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;
    const uint64_t total = kBmpHeaderBytes + image;
    if (total > capacity || total > 0xFFFFFFFFu) return false;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memset(out, 0, kBmpHeaderBytes);
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<uint32_t>(total));
    put32(10, kBmpHeaderBytes);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(-height));  // negative: the top row comes first
    out[26] = 1;                                // planes
    out[28] = 32;                               // bits per pixel
    put32(34, static_cast<uint32_t>(image));
    // 0xAARRGGBB little-endian is the file's B, G, R, A.
    for (uint64_t i = 0; i < image / 4; i++) put32(kBmpHeaderBytes + i * 4, pixels[i]);
    *size = static_cast<size_t>(total);
    return true;
}

void NetplayMenuSelftestShot(const char* name, int n) {
    const char* folder = platform_env_get("SNES_NET_MENU_SELFTEST_SHOTS");
    if (!folder || !folder[0] || !name) return;
    uint32_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    if (!snes_savestate_menu_overlay_image(&pixels, &w, &h) || !pixels) return;
    char path[1100];
    const int length = std::snprintf(path, sizeof path, "%s/menu-%s-%d.bmp", folder, name, n);
    if (length < 0 || length >= static_cast<int>(sizeof path)) return;
    std::vector<uint8_t> bytes(kBmpHeaderBytes + static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
    size_t size = 0;
    if (!bmp_bytes(pixels, w, h, bytes.data(), bytes.size(), &size)) return;
    if (!platform_write_file_atomic(path, bytes.data(), size))
        host_report_breadcrumb("netplay menu self-test: cannot write %s", path);
}
