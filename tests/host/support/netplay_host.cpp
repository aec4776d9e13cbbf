// A desktop host built from the program's own libraries with a scripted netplay glue and mod
// runtime, under the names of their interfaces, in place of netplay/ and mods/, for the tests that run a
// netplay session as a child process. The glue plays a session from environment switches, and it and the
// game's hooks say what happens on standard error, one "np: ..." line per event:
//   NP_SESSION=1            the environment asks for a session
//   NP_ROLE=guest           this peer is a guest (default: the session's host)
//   NP_INPUT_PLAYER=<p>     the local input player
//   NP_STALL=<n>            the first n barrier calls stall; NP_NEVER_ADMIT=1: every call stalls
//   NP_END_AT=<n>           the peer leaves at barrier call n (the session ends); it always leaves
//                           at NP_MAX_BARRIERS (20,000)
//   NP_BUDGET=<n>           the catch-up budget; NP_POLL_ADMIT=<n>: extra frames admitted per pass
//   NP_PUBLISHED=<hex>      the published inputs word
//   NP_ESCAPE_AFTER=<n>     an Escape key press is queued after barrier call n has polled, for
//                           the main loop's next pass
//   NP_ESCAPE_IN_BARRIER=<n>, NP_QUIT_IN_BARRIER=<n>: an Escape, or a quit, queued inside barrier
//                           call n before the glue polls the host's events
//   NP_MENU_AT=<n>          the host's save-state menu hotkey is raised at pump call n
//   NP_PAUSE_FROM=<a>, NP_PAUSE_TO=<b>: the shared menu holds the session from pump a to pump b
//   NP_PADS=<n>:<pads>:<keys>:<stick0>:<stick1>[;...]  at pump call n the gamepads' and the
//                           keyboard's pad words and both sticks (hex) change
//   NP_REPLAY_AT=<n>        barrier call n runs the installed replay step with NP_REPLAY_INPUTS
//                           (hex) for tick 41
//   NP_FROM_LOBBY=1, NP_RETURN_TO_LOBBY=1: the session started from a lobby match and asks to go
//                           back to it
//   NP_GATE_REFUSE=<text>, NP_REQUIRED_MODS_FAIL=<text>, NP_START_FAIL=<code>: start-up refusals
//   NP_MODSET_BYTES=<n>     the mod runtime's effective set is n bytes long
//   NP_GUEST_ACCEPTS=1      a guest's menu calls are accepted (a broken protocol)
//   NP_MIRROR_AT=<n>        a guest shows the host's menu from the first pump at frame n, with
//                           slot 12 selected three pumps later, until eight pumps later
//   NP_RELAUNCH_MARK=<path> a run started with --launcher (the return to the lobby) writes its
//                           arguments there and ends at once
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/host_glue.h"
#include "host/host_main.h"
#include "host/host_netplay.h"
#include "host/osd.h"
#include "host/savestate_menu.h"
#include "mods/mod_runtime_c.h"
#include "netplay/snes_host_app.h"
#include "netplay/snes_host_session.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_rb.h"
#include "platform/platform_sdl.h"
#include "platform/platform_time.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/joypad.h"
#include "runtime/rtl_services.h"

namespace {

long env_int(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text && text[0] ? std::strtol(text, nullptr, 0) : fallback;
}

uint32_t env_hex(const char* name) {
    const char* text = std::getenv(name);
    return text && text[0] ? static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) : 0;
}

const char* env_text(const char* name) {
    const char* text = std::getenv(name);
    return text && text[0] ? text : nullptr;
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("np: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// ---- the script's state -------------------------------------------------------------------------

bool s_started = false;
bool s_active = false;
long s_pumps = 0;
long s_barriers = 0;
long s_polls_this_pass = 0;
SnesReplayFrameFn s_replay = nullptr;
// The shared menu as the session's host plays it: 0 idle, 1 pausing, 2 ready, 3 held paused by the
// script (never ready); a request in flight is carried out at the next pump.
int s_menu_state = 0;
enum Request { NONE, SAVE, LOAD, CLOSE };
Request s_request = NONE;
uint32_t s_request_slot = 0;
int s_pausing_pumps = 0;

bool host_role(void) {
    const char* role = env_text("NP_ROLE");
    return !(role && std::strcmp(role, "guest") == 0);
}

void push_key(uint32_t key) {
    PlatformSdlEvent ev{};
    ev.type = PLATFORM_SDL_EVENT_KEY_DOWN;
    ev.key.key = key;
    ev.key.down = true;
    platform_sdl_push_event(&ev);
    ev.type = PLATFORM_SDL_EVENT_KEY_UP;
    ev.key.down = false;
    platform_sdl_push_event(&ev);
}

void push_quit(void) {
    PlatformSdlEvent ev{};
    ev.type = PLATFORM_SDL_EVENT_QUIT;
    platform_sdl_push_event(&ev);
}

// "n:pads:keys:stick0:stick1;..." entries for pump call `pump`.
void apply_pads(long pump) {
    const char* text = env_text("NP_PADS");
    if (!text) return;
    std::string all(text);
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        const std::string entry = all.substr(at, end - at);
        at = end + 1;
        unsigned long n = 0, pads = 0, keys = 0, s0 = 0, s1 = 0;
        if (std::sscanf(entry.c_str(), "%lu:%lx:%lx:%lx:%lx", &n, &pads, &keys, &s0, &s1) != 5) continue;
        if (static_cast<long>(n) != pump) continue;
        g_pad_buttons = static_cast<uint32_t>(pads);
        g_input_state = static_cast<uint32_t>(keys);
        g_gamepad[0].stick_dpad = static_cast<uint8_t>(s0);
        g_gamepad[1].stick_dpad = static_cast<uint8_t>(s1);
        say("pads pump=%ld pads=%06lx keys=%06lx stick0=%02lx stick1=%02lx", pump, pads, keys, s0, s1);
    }
}

}  // namespace

// ---- the glue: the interface's own names ----------------------------------------------------------

void snes_netplay_install_core_hooks(void) {
    rtl_services_set_netplay(snes_netplay_active);
}

bool snes_netplay_active(void) {
    return s_active;
}

void snes_netplay_config_defaults(SnesNetplayConfig* config) {
    std::memset(config, 0, sizeof *config);
    config->seats = 2;
}

void snes_netplay_apply_env(SnesNetplayConfig* config) {
    config->enabled = env_int("NP_SESSION", 0) != 0;
}

void snes_host_app_apply_launch(const VantrelLauncherCNetplayLaunch*, SnesHostLaunchPlan* plan) {
    std::memset(plan, 0, sizeof *plan);
}

void snes_netplay_rb_set_replay_frame(SnesReplayFrameFn step) {
    s_replay = step;
    say("replay step installed");
}

void snes_netplay_rb_set_modset(const char* text, SnesModSetFn check, SnesModSetAdoptFn adopt) {
    say("modset published bytes=%zu callbacks=%d", std::strlen(text), check && adopt ? 1 : 0);
}

int snes_netplay_start(const SnesNetplayConfig*) {
    const long code = env_int("NP_START_FAIL", 0);
    if (code) return static_cast<int>(code);
    s_started = true;
    s_active = true;
    // A lobby launch comes through the launcher; the script stands in for it here.
    if (env_int("NP_FROM_LOBBY", 0)) g_netplay_from_lobby = 1;
    say("session started host=%d", host_role() ? 1 : 0);
    return 0;
}

int32_t snes_netplay_input_player(void) {
    return static_cast<int32_t>(env_int("NP_INPUT_PLAYER", 0));
}

int32_t snes_netplay_is_host(void) {
    return s_active && host_role();
}

void snes_netplay_pump(void) {
    s_pumps++;
    s_polls_this_pass = 0;
    if (s_pumps == env_int("NP_MENU_AT", -1)) g_savestate_menu_hotkey = 1;
    apply_pads(s_pumps);
    if (host_role()) {
        if (s_pumps == env_int("NP_PAUSE_FROM", -1)) s_menu_state = 3;
        if (s_pumps == env_int("NP_PAUSE_TO", -1)) {
            s_menu_state = 0;
            say("menu pause ends pump=%ld", s_pumps);
        }
        if (s_menu_state == 1 && ++s_pausing_pumps >= 2) {
            s_menu_state = 2;
            snes_savestate_menu_netplay_show();
            say("menu ready");
        }
        if (s_menu_state == 2 && s_request != NONE) {
            const Request request = s_request;
            s_request = NONE;
            if (request == SAVE) {
                say("menu save slot=%u written=%d", s_request_slot,
                    snes_savestate_menu_netplay_write_slot(s_request_slot));
            } else if (request == LOAD) {
                // A load ends the shared pause on every peer.
                say("menu load slot=%u", s_request_slot);
                snes_savestate_menu_netplay_hide();
                s_menu_state = 0;
                say("menu closed");
            } else {
                snes_savestate_menu_netplay_hide();
                s_menu_state = 0;
                say("menu closed");
            }
        }
    } else if (const long mirror = env_int("NP_MIRROR_AT", -1); mirror > 0) {
        static long shown_at = -1;
        if (shown_at < 0 && g_present_frame >= static_cast<uint32_t>(mirror)) {
            shown_at = s_pumps;
            s_menu_state = 2;
            snes_savestate_menu_netplay_show();
        }
        if (shown_at > 0 && s_pumps == shown_at + 3) snes_savestate_menu_netplay_cursor(11);
        if (shown_at > 0 && s_pumps == shown_at + 8) {
            snes_savestate_menu_netplay_hide();
            s_menu_state = 0;
        }
    }
    const char* toast = snes_osd_message();
    static std::string last_toast;
    if (last_toast != toast) {
        last_toast = toast;
        say("toast \"%s\" pump=%ld", toast, s_pumps);
    }
}

int snes_host_barrier_admit(int from_lobby, int* keep_running, const SnesHostBarrierHooks* hooks) {
    s_barriers++;
    if (s_barriers == 1)
        say("barrier context connect_timeout=%u peer_silence=%u user=%p timeout_hook=%d",
            hooks->connect_timeout_ms, hooks->peer_silence_ms, hooks->user,
            hooks->on_connect_timeout ? 1 : 0);
    if (s_barriers == env_int("NP_ESCAPE_IN_BARRIER", -1)) push_key(0x1B);
    if (s_barriers == env_int("NP_QUIT_IN_BARRIER", -1)) push_quit();
    const uint16_t local = hooks->sample_pad(hooks->user);
    int request = 0;
    hooks->poll_quit(hooks->user, &request);
    if (s_barriers == env_int("NP_REPLAY_AT", -1) && s_replay) {
        const int result = s_replay(env_hex("NP_REPLAY_INPUTS"), 41);
        say("replay result=%d pad0=%03x pad1=%03x", result, joypad_get_pad(0), joypad_get_pad(1));
    }
    if (s_barriers == env_int("NP_ESCAPE_AFTER", -1)) {
        push_key(0x1B);
        say("escape queued for the main loop");
    }
    const bool paused = s_menu_state != 0;
    const bool stall = paused || env_int("NP_NEVER_ADMIT", 0) || s_barriers <= env_int("NP_STALL", 0);
    say("barrier call=%ld from_lobby=%d local=%03x request=%d admit=%d t=%llu", s_barriers, from_lobby, local,
        request, stall ? 0 : 1, static_cast<unsigned long long>(platform_ticks_ms()));
    // A script that never reaches its end stops here rather than running until the test's timeout.
    if (s_barriers == env_int("NP_MAX_BARRIERS", 20000)) say("barrier limit reached");
    if (request != 0 || s_barriers == env_int("NP_END_AT", -1) ||
        s_barriers == env_int("NP_MAX_BARRIERS", 20000)) {
        say(request ? "session left request=%d" : "peer left%.0d", request);
        *keep_running = 0;
        return 0;
    }
    return stall ? 0 : 1;
}

int snes_host_catchup_budget(void) {
    return static_cast<int>(env_int("NP_BUDGET", 0));
}

void snes_netplay_stage_local(uint16_t bits) {
    say("stage local=%03x", bits);
}

int snes_netplay_poll_admit(void) {
    return ++s_polls_this_pass <= env_int("NP_POLL_ADMIT", 1000000) ? 1 : 0;
}

void snes_netplay_finish_frame(void) {
    say("finish_frame");
}

uint32_t snes_netplay_published_inputs(void) {
    return env_hex("NP_PUBLISHED");
}

uint32_t snes_netplay_active_mask(void) {
    return 0xC0000000u;
}

static bool guest_accepts(void) {
    return env_int("NP_GUEST_ACCEPTS", 0) != 0;
}

int32_t snes_netplay_menu_open(void) {
    if (!host_role()) return guest_accepts() ? 1 : 0;
    if (s_menu_state != 0) return 0;
    s_menu_state = 1;
    s_pausing_pumps = 0;
    say("menu open accepted");
    return 1;
}

int32_t snes_netplay_menu_paused(void) {
    return s_active && s_menu_state != 0;
}

int32_t snes_netplay_menu_ready(void) {
    return s_menu_state == 2;
}

int32_t snes_netplay_menu_idle(void) {
    return s_menu_state == 2 && s_request == NONE;
}

void snes_netplay_menu_cursor(int32_t slot) {
    say("menu cursor=%d", slot);
}

static int32_t queue(Request request, uint32_t slot) {
    if (!host_role()) return guest_accepts() ? 1 : 0;
    if (s_menu_state != 2 || s_request != NONE || slot > 11) return 0;
    s_request = request;
    s_request_slot = slot;
    return 1;
}

int32_t snes_netplay_menu_save(uint32_t slot) {
    return queue(SAVE, slot);
}

int32_t snes_netplay_menu_load(uint32_t slot) {
    return queue(LOAD, slot);
}

int32_t snes_netplay_menu_close(void) {
    if (!host_role()) return guest_accepts() ? 1 : 0;
    if (s_menu_state == 0 || s_request != NONE) return 0;
    s_request = CLOSE;
    say("menu close queued");
    return 1;
}

bool snes_netplay_return_to_lobby_requested(void) {
    return env_int("NP_RETURN_TO_LOBBY", 0) != 0;
}

void snes_netplay_shutdown(void) {
    say("netplay shutdown started=%d from_lobby=%d", s_started ? 1 : 0, g_netplay_from_lobby);
    s_active = false;
}

// ---- the mod runtime ----------------------------------------------------------------------------------

int snes_mod_runtime_initialize_c(const char*, const char*, const char*) {
    return 1;
}

const char* snes_mod_runtime_last_error_c(void) {
    return "scripted";
}

int snes_mod_runtime_commit_c(const char*) {
    return 1;
}

void snes_mod_runtime_activate_plugins_c(void) {}

uint32_t snes_mod_runtime_effective_set_c(char* buffer, uint32_t capacity) {
    const long bytes = env_int("NP_MODSET_BYTES", 12);
    const uint32_t length = bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
    if (capacity > 0) {
        const uint32_t fits = length < capacity ? length : capacity - 1;
        std::memset(buffer, 'm', fits);
        buffer[fits] = 0;
    }
    return length;
}

int snes_mod_runtime_check_set_c(const char*, char*, uint32_t) {
    return 0;
}

int snes_mod_runtime_adopt_set_c(const char*, char*, uint32_t) {
    return 0;
}

namespace {

// ---- the game -------------------------------------------------------------------------------------------

void before_frame(void) {
    say("before_frame");
}

void frame_report(const FrameReport* report) {
    say("frame_report frame=%u frame_seconds=%.3f", report->frame, report->frame_seconds);
}

void after_frame(uint32_t frame) {
    say("after_frame frame=%u pad0=%03x pad1=%03x", frame, joypad_get_pad(0), joypad_get_pad(1));
}

void frame_pixels(const void* pixels, uint32_t frame) {
    say("frame_pixels frame=%u pixels=%d", frame, pixels ? 1 : 0);
}

int launch_gate(int32_t from_lobby, char* error, int32_t capacity) {
    const char* refuse = env_text("NP_GATE_REFUSE");
    say("launch gate from_lobby=%d", from_lobby);
    if (!refuse) return 1;
    std::snprintf(error, static_cast<size_t>(capacity), "%s", refuse);
    return 0;
}

int required_mods(char* error, int32_t capacity) {
    const char* fail = env_text("NP_REQUIRED_MODS_FAIL");
    if (!fail) return 1;
    std::snprintf(error, static_cast<size_t>(capacity), "%s", fail);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--launcher") != 0) continue;
        // The return to the lobby: say how this run was started, and go no further.
        if (const char* mark = env_text("NP_RELAUNCH_MARK")) {
            if (FILE* f = std::fopen(mark, "w")) {
                for (int j = 1; j < argc; j++) std::fprintf(f, "%s\n", argv[j]);
                std::fclose(f);
            }
        }
        return 0;
    }
    snes_netplay_install_core_hooks();
    pellory_install_host_glue();

    static DesktopGameDescriptor game{};
    game.display_name = "Pellory Netplay Host";
    game.version = "test";
    game.game_id = "netplay-test";
    game.game_info = snes_beam_frame_driver_game_info("netplayhost");
    game.before_frame = before_frame;
    game.frame_report = frame_report;
    game.after_frame = after_frame;
    game.frame_pixels = frame_pixels;
    game.netplay_launch_gate = launch_gate;
    game.netplay_required_mods = required_mods;
    return pellory_desktop_main(&game, argc, argv);
}
