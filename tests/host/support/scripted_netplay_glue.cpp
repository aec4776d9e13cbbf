// The scripted netplay glue and mod runtime of the netplay test host, under the names of their
// interfaces, in place of netplay/ and mods/ (the switches are listed in netplay_host.cpp).
#include <cstring>
#include <string>

#include "core/rtl_services.h"
#include "host/host_main.h"
#include "host/host_netplay.h"
#include "host/osd.h"
#include "host/savestate_menu.h"
#include "mods/mod_runtime_c.h"
#include "netplay/snes_host_app.h"
#include "netplay/snes_host_session.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_rb.h"
#include "netplay_script.h"
#include "platform/platform_sdl.h"
#include "platform/platform_time.h"
#include "runtime/joypad.h"

namespace {

// ---- the script's state -------------------------------------------------------------------------

bool s_started = false;
bool s_active = false;
// Both call counters are raised before any switch is compared with them, so the switches count
// calls from 1 and a fallback of -1 never matches.
long s_pumps = 0;
long s_barriers = 0;
long s_polls_this_pass = 0;
uint32_t s_finished = 0;
SnesReplayFrameFn s_replay = nullptr;
// The shared menu as the session's host plays it: 0 idle, 1 pausing, 2 ready, 3 held paused by the
// script (never ready); a request in flight is carried out at the next pump.
int s_menu_state = 0;
enum Request { NONE, SAVE, LOAD, CLOSE };
// One request at most is held: queue and snes_netplay_menu_close refuse another until the pump has
// set this back to NONE.
Request s_request = NONE;
uint32_t s_request_slot = 0;
int s_pausing_pumps = 0;
bool s_back_to_lobby = false;  // a refused start asked to go back to the lobby
bool s_stalled = true;         // the last barrier call admitted nothing

bool host_role(void) {
    const char* role = np_env_text("NP_ROLE");
    return !(role && std::strcmp(role, "guest") == 0);
}

// The press and the release are queued together, so the key is not left held down after the events
// are handled.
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
    // The pump number is decimal and the other four fields are hex. An entry that does not parse
    // in full is skipped without a word, and the words set by a matching entry are not reset here
    // at later pumps. "5:10:0:1:0" sets g_pad_buttons to 0x10 and the first stick to 1 at pump 5.
    const char* text = np_env_text("NP_PADS");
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
        np_say("pads pump=%ld pads=%06lx keys=%06lx stick0=%02lx stick1=%02lx", pump, pads, keys, s0, s1);
    }
}

}  // namespace

// ---- the glue: the interface's own names ----------------------------------------------------------

void snes_netplay_install_core_hooks(void) {
    // The function itself is handed over, not its present answer, so later starts and shutdowns
    // are seen through it.
    rtl_services_set_netplay(snes_netplay_active);
}

bool snes_netplay_active(void) {
    return s_active;
}

// This clears the whole struct, so it has to run before snes_netplay_apply_env or the enabled flag
// set there is lost.
void snes_netplay_config_defaults(SnesNetplayConfig* config) {
    std::memset(config, 0, sizeof *config);
    config->seats = 2;
}

void snes_netplay_apply_env(SnesNetplayConfig* config) {
    config->enabled = np_env_int("NP_SESSION", 0) != 0;
}

void snes_host_app_apply_launch(const VantrelLauncherCNetplayLaunch*, SnesHostLaunchPlan* plan) {
    std::memset(plan, 0, sizeof *plan);
}

void snes_netplay_rb_set_replay_frame(SnesReplayFrameFn step) {
    s_replay = step;
    np_say("replay step installed");
}

void snes_netplay_rb_set_modset(const char* text, SnesModSetFn check, SnesModSetAdoptFn adopt) {
    np_say("modset published bytes=%zu callbacks=%d", std::strlen(text), check && adopt ? 1 : 0);
}

int snes_netplay_start(const SnesNetplayConfig*) {
    // A lobby launch comes through the launcher; the script stands in for it here.
    if (np_env_int("NP_FROM_LOBBY", 0)) g_netplay_from_lobby = 1;
    // A refused start leaves s_started and s_active false, but the lobby flag above is already
    // set, so the refusal still counts as one from a lobby match.
    const long code = np_env_int("NP_START_FAIL", 0);
    if (code) return static_cast<int>(code);
    s_started = true;
    s_active = true;
    np_say("session started host=%d", host_role() ? 1 : 0);
    return 0;
}

int32_t snes_netplay_input_player(void) {
    return static_cast<int32_t>(np_env_int("NP_INPUT_PLAYER", 0));
}

// Unlike host_role, which only reads the switch, this is 0 before the session starts and after the
// shutdown.
int32_t snes_netplay_is_host(void) {
    return s_active && host_role();
}

// The scripted peer never runs ahead of this one.
int32_t snes_netplay_remote_lead(void) {
    return 0;
}

void snes_netplay_pump(void) {
    s_pumps++;
    // Each pump opens a new pass for snes_netplay_poll_admit, which counts its calls from here.
    s_polls_this_pass = 0;
    if (s_pumps == np_env_int("NP_MENU_AT", -1)) g_savestate_menu_hotkey = 1;
    apply_pads(s_pumps);
    if (host_role()) {
        // State 3 stalls the barrier like an open menu, but nothing below moves it on to ready;
        // NP_PAUSE_TO is what ends it.
        if (s_pumps == np_env_int("NP_PAUSE_FROM", -1)) s_menu_state = 3;
        if (s_pumps == np_env_int("NP_PAUSE_TO", -1)) {
            s_menu_state = 0;
            np_say("menu pause ends pump=%ld", s_pumps);
        }
        // With the menu opened between pumps 10 and 11, pump 11 counts 1 and pump 12 counts 2, so
        // the menu shows at pump 12. The request check below runs in the same pump, so a close
        // queued while pausing is carried out at once.
        if (s_menu_state == 1 && ++s_pausing_pumps >= 2) {
            s_menu_state = 2;
            snes_savestate_menu_netplay_show();
            np_say("menu ready");
        }
        if (s_menu_state == 2 && s_request != NONE) {
            // The request is taken out before it is carried out, which lets the next one be
            // queued. A save leaves the menu in state 2, ready for more; a load or a close ends
            // the pause.
            const Request request = s_request;
            s_request = NONE;
            if (request == SAVE) {
                // The slot is written by the call in the argument list, so removing this line
                // would remove the save as well as its message.
                np_say("menu save slot=%u written=%d", s_request_slot,
                       snes_savestate_menu_netplay_write_slot(s_request_slot));
            } else if (request == LOAD) {
                // A load ends the shared pause on every peer.
                np_say("menu load slot=%u", s_request_slot);
                snes_savestate_menu_netplay_hide();
                s_menu_state = 0;
                np_say("menu closed");
            } else {
                snes_savestate_menu_netplay_hide();
                s_menu_state = 0;
                np_say("menu closed");
            }
        }
    } else if (const long mirror = np_env_int("NP_MIRROR_AT", -1); mirror > 0) {
        // Holds the pump at which the menu was shown, so the mirror plays once. Shown at pump 40,
        // it moves the cursor at 43 (index 11 is slot 12) and hides at 48; the barrier admits
        // nothing in between because s_menu_state is 2.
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
    // Toast and status are compared last, after the menu steps, so a text those steps raise is
    // reported with this pump's number. A line is written only when the text differs from the one
    // last seen.
    const char* toast = snes_osd_message();
    static std::string last_toast;
    if (last_toast != toast) {
        last_toast = toast;
        np_say("toast \"%s\" pump=%ld", toast, s_pumps);
    }
    const char* status = snes_osd_status();
    static std::string last_status;
    if (last_status != status) {
        last_status = status;
        np_say("status \"%s\" pump=%ld", status, s_pumps);
    }
}

int snes_host_barrier_admit(int from_lobby, int* keep_running, const SnesHostBarrierHooks* hooks) {
    s_barriers++;
    if (s_barriers == 1)
        np_say("barrier context connect_timeout=%u peer_silence=%u user=%p timeout_hook=%d",
               hooks->connect_timeout_ms, hooks->peer_silence_ms, hooks->user,
               hooks->on_connect_timeout ? 1 : 0);
    // These two pushes must stay above poll_quit, which is what makes the event arrive inside the
    // barrier. The NP_..._AFTER pushes stand below it for the opposite reason.
    if (s_barriers == np_env_int("NP_ESCAPE_IN_BARRIER", -1)) push_key(0x1B);
    if (s_barriers == np_env_int("NP_QUIT_IN_BARRIER", -1)) push_quit();
    const uint16_t local = hooks->sample_pad(hooks->user);
    int request = 0;
    hooks->poll_quit(hooks->user, &request);
    // Runs only if a replay step was installed earlier. The pads are read back afterwards, so the
    // line shows what the step left in them.
    if (s_barriers == np_env_int("NP_REPLAY_AT", -1) && s_replay) {
        const int result = s_replay(np_env_hex("NP_REPLAY_INPUTS"), 41);
        np_say("replay result=%d pad0=%03x pad1=%03x", result, joypad_get_pad(0), joypad_get_pad(1));
    }
    if (s_barriers == np_env_int("NP_ESCAPE_AFTER", -1)) {
        push_key(0x1B);
        np_say("escape queued for the main loop");
    }
    if (s_barriers == np_env_int("NP_QUIT_AFTER", -1)) {
        push_quit();
        np_say("quit queued for the main loop");
    }
    // Any menu state but idle holds the session. The script moves the state back to idle only in
    // snes_netplay_pump, so the host has to keep pumping while this function returns 0.
    const bool paused = s_menu_state != 0;
    // NP_STALL=3 holds back calls 1 to 3 and lets call 4 through, unless the menu is open or
    // NP_NEVER_ADMIT is set.
    const bool stall = paused || np_env_int("NP_NEVER_ADMIT", 0) || s_barriers <= np_env_int("NP_STALL", 0);
    s_stalled = stall;
    // admit= tells only whether the call stalls. A call that ends the session below can say
    // admit=1 and still return 0.
    np_say("barrier call=%ld from_lobby=%d local=%03x request=%d admit=%d t=%llu", s_barriers, from_lobby,
           local, request, stall ? 0 : 1, static_cast<unsigned long long>(platform_ticks_ms()));
    // A script that never reaches its end stops here rather than running until the test's timeout.
    if (s_barriers == np_env_int("NP_MAX_BARRIERS", 20000)) np_say("barrier limit reached");
    if (request != 0 || s_barriers == np_env_int("NP_END_AT", -1) ||
        s_barriers == np_env_int("NP_MAX_BARRIERS", 20000)) {
        // Both formats take one int: "%.0d" prints nothing for the value 0, which request is
        // whenever the second text is chosen.
        np_say(request ? "session left request=%d" : "peer left%.0d", request);
        *keep_running = 0;
        // s_active stays set until snes_netplay_shutdown, so snes_netplay_active still answers
        // true after the session has ended here.
        return 0;
    }
    return stall ? 0 : 1;
}

int snes_host_catchup_budget(void) {
    return static_cast<int>(np_env_int("NP_BUDGET", 0));
}

void snes_netplay_stage_local(uint16_t bits) {
    np_say("stage local=%03x", bits);
}

int snes_netplay_poll_admit(void) {
    // With NP_POLL_ADMIT=2 the first two calls after a pump return 1 and the third returns 0,
    // until the next pump resets the count.
    return ++s_polls_this_pass <= np_env_int("NP_POLL_ADMIT", 1000000) ? 1 : 0;
}

void snes_netplay_finish_frame(void) {
    np_say("finish_frame");
    s_finished++;
}

uint32_t snes_netplay_sim_tick(void) {
    return s_finished;
}

// The scripted session replays nothing of its own accord: every frame it ran is final.
int32_t snes_netplay_settled_ticks(uint32_t*) {
    // Nothing is written through the pointer, so the caller must not rely on its value after this
    // 0.
    return 0;
}

uint32_t snes_netplay_published_inputs(void) {
    // Comes from the switch alone; the bits given to snes_netplay_stage_local are only logged and
    // never show up here.
    return np_env_hex("NP_PUBLISHED");
}

uint32_t snes_netplay_active_mask(void) {
    return 0xC0000000u;
}

// NP_WAITING's text while the barrier admits nothing (the transport not up yet), else null.
const char* snes_netplay_waiting_for(void) {
    return s_stalled ? np_env_text("NP_WAITING") : nullptr;
}

// The answer 1 changes no state and queues nothing, so a guest is told its call was accepted while
// the menu does not move.
static bool guest_accepts(void) {
    return np_env_int("NP_GUEST_ACCEPTS", 0) != 0;
}

int32_t snes_netplay_menu_open(void) {
    if (!host_role()) return guest_accepts() ? 1 : 0;
    if (s_menu_state != 0) return 0;
    s_menu_state = 1;
    // Without this reset a second opening would start from the old count and be ready one pump too
    // early.
    s_pausing_pumps = 0;
    np_say("menu open accepted");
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
    np_say("menu cursor=%d", slot);
}

static int32_t queue(Request request, uint32_t slot) {
    if (!host_role()) return guest_accepts() ? 1 : 0;
    // Slots run from 0 to 11. A load asked for before the pump has carried out an earlier save
    // gets 0 and is dropped, not kept for later.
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
    // Looser than queue: a close is also taken while the menu is still pausing, and then waits for
    // the ready state.
    if (s_menu_state == 0 || s_request != NONE) return 0;
    s_request = CLOSE;
    np_say("menu close queued");
    return 1;
}

void snes_netplay_start_refused(const char* why) {
    np_say("start refused why=%s", why ? why : "(the glue's)");
    // Never cleared, so the return to the lobby stays requested for the rest of the process.
    s_back_to_lobby = true;
}

bool snes_netplay_return_to_lobby_requested(void) {
    return s_back_to_lobby || np_env_int("NP_RETURN_TO_LOBBY", 0) != 0;
}

void snes_netplay_shutdown(void) {
    // s_started is not cleared, so the line tells whether a session ever began, even if the
    // shutdown runs more than once.
    np_say("netplay shutdown started=%d from_lobby=%d", s_started ? 1 : 0, g_netplay_from_lobby);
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
    const long bytes = np_env_int("NP_MODSET_BYTES", 12);
    const uint32_t length = bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
    if (capacity > 0) {
        // The text is cut to leave room for the terminator, but the full length is returned, so a
        // caller can tell it was cut: 12 bytes into a capacity of 8 write seven letters and a zero
        // and return 12. With capacity 0 the buffer is not touched.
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
