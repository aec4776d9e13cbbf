// The host barrier: every due simulation step of a session passes through it. It ends the match
// when the peer is gone, the transport never came up, the player quits or the rollback driver
// refuses the match; in delay-sync it latches on input starvation and lets the host catch up.
#include "netplay/snes_host_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/snes_host_app.h"
#include "netplay/snes_netplay.h"
#include "netplay/snes_netplay_end_reason.h"
#include "netplay/vantrel_netplay_host.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_sdl.h"
#include "runtime/common_rtl.h"

namespace {

constexpr uint32_t PEER_SILENCE_DEFAULT_MS = 1500;
// No starvation latch before this tick: the first second settles the input buffer.
constexpr uint32_t STARVATION_WARMUP_TICKS = 60;
constexpr int STARVATION_ENTER_DEFAULT = 4;
constexpr int STARVATION_EXIT_DEFAULT = 3;

struct Starvation {
    int32_t latched;
    int32_t failures;  // consecutive failed admissions
    int32_t lead_ok;   // consecutive frames of enough remote lead while latched
    int32_t burst_frames;
    int32_t burst_active;
    int32_t logged;
    int32_t just_cleared;
};
Starvation s_starve;

// Log latches: one line per wait, per ICE failure and per desync episode.
int s_wait_logged = 0;
int s_ice_fail_logged = 0;
int s_desync_logged = 0;

// A whole decimal number 0..64, else -1.
int env_small(const char* name) {
    const char* v = platform_env_get(name);
    if (!v || !*v) return -1;
    int n = 0;
    for (const char* p = v; *p; p++) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
        if (n > 64) return -1;
    }
    return n;
}

int env_small_or(const char* name, int fallback) {
    const int v = env_small(name);
    return v < 0 ? fallback : v;
}

void clear_starvation(void) {
    std::memset(&s_starve, 0, sizeof s_starve);
}

// Every end names its reason in the goodbye, so that the seats that stay end for what happened
// here rather than take the goodbye for a player's leaving.
int end_match(const char* reason, int from_lobby, int* keep_running) {
    snes_netplay_say_in_goodbye(reason);
    clear_starvation();
    snes_netplay_soft_exit_to_lobby(reason, from_lobby);
    snes_netplay_connect_wait_reset();
    s_wait_logged = 0;
    s_desync_logged = 0;
    if (keep_running) *keep_running = 0;
    return 0;
}

int refuse(int from_lobby, int* keep_running) {
    const char* text = snes_netplay_refusal();
    static char reason[128];
    std::snprintf(reason, sizeof reason, "%s", text && *text ? text : SNES_NETPLAY_END_REFUSED);
    // Every seat refuses the match for the same reason, so every player goes back to the lobby.
    char back[64] = "";
    const int players = snes_netplay_slot_count();
    if (from_lobby && players == 2)
        std::snprintf(back, sizeof back, "; returning both players to the lobby");
    else if (from_lobby)
        std::snprintf(back, sizeof back, "; returning all %d players to the lobby", players);
    platform_diag(nullptr, "snes_netplay: match refused (%s) at sim=%u — leaving the match%s\n", reason,
                  snes_netplay_sim_tick(), back);
    if (from_lobby) vantrel_netplay_host_set_runtime_error(reason);
    end_match(reason, from_lobby, keep_running);
    s_desync_logged = 0;
    s_wait_logged = 0;
    return 0;
}

// The code a seat's player is shown when the match ends for `reason`, heard of a seat that is gone.
const char* player_code_of_lost(const char* reason) {
    if (std::strcmp(reason, SNES_NETPLAY_END_PEER_DISCONNECT) == 0) return SNES_NETPLAY_END_PEER_DISCONNECTED;
    if (std::strcmp(reason, SNES_NETPLAY_END_CONNECT_TIMEOUT) == 0 ||
        std::strcmp(reason, SNES_NETPLAY_END_ICE_FAILED) == 0)
        return SNES_NETPLAY_END_PEER_COULD_NOT_CONNECT;
    return reason;
}

// The player leaves; the goodbye says so, and the seats that stay end on a player's leaving.
int quit(int code, int from_lobby, int* keep_running) {
    return end_match(code == 2 ? SNES_NETPLAY_END_WINDOW_CLOSED : SNES_NETPLAY_END_ESCAPE, from_lobby,
                     keep_running);
}

// Delay-sync admission with the starvation latch.
int admit_delay_sync(void) {
    const int enter = env_small_or("SNES_NET_STARVATION_ENTER_FRAMES", STARVATION_ENTER_DEFAULT);
    const int exit_frames = env_small_or("SNES_NET_STARVATION_EXIT_FRAMES", STARVATION_EXIT_DEFAULT);
    if (snes_netplay_sim_tick() < STARVATION_WARMUP_TICKS) return snes_netplay_poll_admit();
    const int delay = snes_netplay_input_delay();
    if (s_starve.latched) {
        snes_netplay_pump();
        if (snes_netplay_state_barrier()) {
            s_starve.latched = 0;
            s_starve.failures = 0;
            s_starve.lead_ok = 0;
            s_starve.logged = 0;
            s_starve.just_cleared = 0;
            return 0;
        }
        const int threshold = env_small_or("SNES_NET_STARVATION_EXIT_HR_LEAD", 0) + (delay >= 0 ? delay : 0);
        if (snes_netplay_remote_lead() < threshold) {
            s_starve.lead_ok = 0;
            return 0;
        }
        if (++s_starve.lead_ok < exit_frames) return 0;
        s_starve.latched = 0;
        s_starve.lead_ok = 0;
        s_starve.logged = 0;
        s_starve.just_cleared = 1;
    }
    if (!snes_netplay_poll_admit()) {
        s_starve.just_cleared = 0;
        if (snes_netplay_state_barrier()) {
            s_starve.failures = 0;
            return 0;
        }
        if (++s_starve.failures < enter) return 0;
        s_starve.latched = 1;
        s_starve.failures = 0;
        if (!s_starve.logged) {
            s_starve.logged = 1;
            platform_diag(nullptr,
                          "snes_netplay: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n",
                          snes_netplay_sim_tick(), snes_netplay_remote_lead(), delay, enter);
        }
        return 0;
    }
    s_starve.failures = 0;
    if (!s_starve.just_cleared) return 1;
    const int burst = env_small("SNES_NET_STARVATION_RECOVERY_BURST");
    s_starve.just_cleared = 0;
    if (burst < 0) {
        s_starve.burst_frames = 0;
        s_starve.burst_active = 0;
    } else {
        s_starve.burst_frames = burst;
        s_starve.burst_active = burst != 0;
        if (burst) {
            platform_diag(
                nullptr,
                "snes_netplay: delay_sync_starvation cleared sim=%u lead=%d D=%d — recovery burst %d\n",
                snes_netplay_sim_tick(), snes_netplay_remote_lead(), delay, burst);
            return 1;
        }
    }
    platform_diag(
        nullptr,
        "snes_netplay: delay_sync_starvation cleared sim=%u lead=%d D=%d — resume 1:1 (rebuild input "
        "buffer)\n",
        snes_netplay_sim_tick(), snes_netplay_remote_lead(), delay);
    return 1;
}

}  // namespace

int snes_host_barrier_admit(int from_lobby, int* keep_running, const SnesHostBarrierHooks* hooks) {
    if (!snes_netplay_active()) {
        clear_starvation();
        return 0;
    }
    if (!hooks || !hooks->sample_pad) return 0;
    if (snes_netplay_return_to_lobby_requested()) return refuse(from_lobby, keep_running);
    const uint32_t silence = hooks->peer_silence_ms ? hooks->peer_silence_ms : PEER_SILENCE_DEFAULT_MS;
    const bool rollback = snes_netplay_rollback_active();
    if ((rollback || snes_netplay_draining()) && snes_netplay_peer_disconnected(silence)) {
        snes_netplay_poll_admit();
        if (snes_netplay_return_to_lobby_requested()) return refuse(from_lobby, keep_running);
    }
    if (snes_netplay_quiesced()) {
        platform_diag(nullptr, "snes_netplay: rollback drained — exiting\n");
        // This seat's player is told what the others are told of its goodbye.
        if (from_lobby) vantrel_netplay_host_set_runtime_error(SNES_NETPLAY_END_QUIESCED);
        return end_match(SNES_NETPLAY_END_QUIESCED, from_lobby, keep_running);
    }
    // A seat that left refusing the match names its reason, and this seat ends for the same one
    // rather than for the seat's going: it may not have come as far as seeing it for itself.
    if (snes_netplay_adopt_departed_refusal()) return refuse(from_lobby, keep_running);
    // A seat that is gone ends the match for what its goodbye names (a player's leaving, a seat's
    // silence, a drained match, a connection that never came), or for its silence. The player of
    // a seat that ends on a silence is told that another player stopped responding; of one that
    // hears another seat's connection never came, that another player could not connect (this
    // seat's own link is not in question).
    if (const uint32_t lost = snes_netplay_lost_seats(silence)) {
        s_ice_fail_logged = 0;
        const char* reason = snes_netplay_lost_reason(lost, silence);
        if (from_lobby) vantrel_netplay_host_set_runtime_error(player_code_of_lost(reason));
        return end_match(reason, from_lobby, keep_running);
    }
    if (hooks->connect_timeout_ms && !snes_netplay_is_running()) {
        if (!s_wait_logged) {
            s_wait_logged = 1;
            platform_diag(nullptr, "snes_netplay: waiting for peer transport=%s timeout=%ums\n",
                          snes_netplay_transport_name(), hooks->connect_timeout_ms);
        }
        if ((snes_netplay_ice_failed() || snes_netplay_ice_failed_for_good()) && !s_ice_fail_logged) {
            s_ice_fail_logged = 1;
            platform_diag(
                nullptr,
                "snes_netplay: ICE FAILED while waiting for peer — STUN/TURN path unusable (check the TURN "
                "server / your firewall)\n");
        }
        // With no relay fallback left the connection can never come: waiting out the time-out
        // would only keep the player in front of a frozen picture.
        if (snes_netplay_ice_failed_for_good()) {
            platform_diag(
                nullptr,
                "snes_netplay: no connection to the other player: ICE failed and no relay is left to "
                "try (ice_failed)\n");
            if (from_lobby) vantrel_netplay_host_set_runtime_error(SNES_NETPLAY_END_ICE_FAILED);
            s_ice_fail_logged = 0;
            return end_match(SNES_NETPLAY_END_ICE_FAILED, from_lobby, keep_running);
        }
        if (snes_netplay_connect_timed_out(hooks->connect_timeout_ms)) {
            if (hooks->on_connect_timeout) hooks->on_connect_timeout(hooks->user);
            // The player learns why the match never began: the lobby shows the code's sentence.
            const char* transport = snes_netplay_transport_name();
            const int online = std::strcmp(transport, "ice") == 0 || std::strcmp(transport, "ice_hub") == 0;
            platform_diag(nullptr, "snes_netplay: no connection to the other player within %u ms (%s)\n",
                          hooks->connect_timeout_ms, snes_host_connect_timeout_error_code(online));
            if (from_lobby)
                vantrel_netplay_host_set_runtime_error(snes_host_connect_timeout_error_code(online));
            return end_match(SNES_NETPLAY_END_CONNECT_TIMEOUT, from_lobby, keep_running);
        }
    } else {
        s_wait_logged = 0;
        s_ice_fail_logged = 0;
    }
    uint32_t tick = 0, local = 0, remote = 0;
    if (snes_netplay_input_desync(&tick, &local, &remote)) {
        if (!s_desync_logged) {
            s_desync_logged = 1;
            platform_diag(nullptr, "snes_netplay: INPUT desync tick=%u local=%08x remote=%08x — stalled\n",
                          tick, local, remote);
        }
        int code = 0;
        if (hooks->poll_quit) hooks->poll_quit(hooks->user, &code);
        return code == 0 ? 0 : quit(code, from_lobby, keep_running);
    }
    s_desync_logged = 0;
    snes_netplay_stage_local(hooks->sample_pad(hooks->user));
    int code = 0;
    if (hooks->poll_quit) hooks->poll_quit(hooks->user, &code);
    if (code != 0) return quit(code, from_lobby, keep_running);
    if (s_starve.burst_active) {
        s_starve.burst_frames = 0;
        s_starve.burst_active = 0;
    }
    if (rollback) {
        const int admitted = snes_netplay_poll_admit();
        if (snes_netplay_return_to_lobby_requested()) return refuse(from_lobby, keep_running);
        return admitted;
    }
    return admit_delay_sync();
}

int snes_host_catchup_budget(void) {
    if (!snes_netplay_active() || snes_netplay_rollback_active()) return 0;
    const int cap = env_small("SNES_NET_CATCHUP_CAP");
    if (cap < 1) return 0;
    const int delay = snes_netplay_input_delay();
    int lead = snes_netplay_remote_lead() - (delay > 0 ? delay : 0);
    const int burst = s_starve.burst_frames > 0 ? s_starve.burst_frames : 0;
    if (burst > lead) lead = burst;
    if (lead < 0) lead = 0;
    return lead < cap ? lead : cap;
}

const char* snes_host_connect_timeout_error_code(int online) {
    return online ? SNES_NETPLAY_END_CONNECT_TIMEOUT_ICE : SNES_NETPLAY_END_CONNECT_TIMEOUT_LAN;
}

const char* snes_host_connect_timeout_message(int online) {
    return online
               ? "Could not establish an online connection to the other player within 30 seconds.\n\nAllow "
                 "the "
                 "game through your firewall, make sure both players are still in the lobby, then rejoin and "
                 "retry."
               : "Could not establish a direct connection to the other player within 30 seconds.\n\nCheck "
                 "the "
                 "lobby address, firewall, and that both players are still connected, then rejoin and retry.";
}

int snes_host_ensure_sdl(void) {
    const uint32_t wanted = PLATFORM_SDL_INIT_VIDEO | PLATFORM_SDL_INIT_AUDIO | PLATFORM_SDL_INIT_GAMEPAD;
    const uint32_t missing = wanted & ~platform_sdl_was_init(wanted);
    if (!missing) return 0;
    if (!platform_sdl_init(missing)) {
        platform_diag(nullptr, "snes_host: SDL_Init (session) FAILED: %s\n", platform_sdl_get_error());
        return -1;
    }
    const char* video = platform_sdl_current_video_driver();
    const char* audio = platform_sdl_current_audio_driver();
    platform_diag(nullptr, "snes_host: SDL session init ok: video=%s audio=%s\n", video ? video : "(none)",
                  audio ? audio : "(none)");
    return 0;
}

void snes_host_session_reset(void) {
    if (g_rtl_game_info && g_rtl_game_info->soft_reset) g_rtl_game_info->soft_reset();
}
