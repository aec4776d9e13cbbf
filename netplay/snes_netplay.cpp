// The game's netplay session over the engine: start over LAN, a LAN hub, ICE through the lobby
// or the host's ICE hub; the per-tick staging, admission and publishing of inputs; and shutdown,
// which gives a guest its own save root and SRAM back.
#include "netplay/snes_netplay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/rtl_services.h"
#include "host/osd.h"
#include "netplay/snes_host_app.h"
#include "netplay/snes_netplay_end_reason.h"
#include "netplay/snes_netplay_internal.h"
#include "netplay/snes_netplay_rb.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vnet/rbe_snap_ring.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet/vnet_ice_state.h"
#include "netplay/vnet/vnet_session.h"
#include "netplay/vnet/vnet_stun.h"
#include "netplay/vnet_lobby_client.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_time.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "shell/util.h"

// Runs one netplay match at a time over a session and transport chosen at start, with the shared
// state in this glue record and the file's statics. A start builds the session and, when asked,
// binds the rollback driver to it. Each frame then stages the local pad, polls for admission,
// which pumps the lobby and the session, and finishes the frame once admitted. Inputs reach the
// game through the publish hooks. A reason to end is kept as a flag and a word that the caller
// polls, and shutdown says goodbye, destroys the session and clears the record.
SnesNetplayGlue g_snes_netplay;

namespace {

constexpr uint32_t PROTOCOL_MAGIC = 0x564E4554u;  // "VNET"
constexpr uint8_t INPUT_REDUNDANCY = 3;
constexpr uint16_t PUBLIC_STUN_PORT = 19302;
// Used where a lobby or environment server comes without a usable port; it is the standard STUN
// and TURN port, unlike the one of the built-in public STUN host.
constexpr uint16_t TURN_DEFAULT_PORT = 3478;
// The wait for the lobby's TURN credentials at start: tries of 10 ms each.
constexpr int TURN_WAIT_TRIES = 50;
// Stands in when a caller passes 0 as the silence limit.
constexpr uint32_t PEER_SILENCE_DEFAULT_MS = 1500;
constexpr const char* GUEST_SAVE_ROOT = "saves/netplay";

// Kept outside the glue, so that a shutdown does not clear it: the main loop can still read the
// request after the session is gone.
int s_return_to_lobby = 0;
// Outlives the shutdown as well; the next start that is enabled empties it.
char s_refusal[32];  // the glue's own reason to end the match; empty when none
// What the goodbye names when the match ends without a refusal; empty: nothing.
char s_goodbye[32];
// What the last start that failed said of its transport (the address and the system's words);
// empty when it said nothing.
char s_start_error[160];
// Tick count at which the wait for the peers began; 0 means that no wait is running.
uint64_t s_connect_wait_start = 0;
// Set only after the driver has started, and cleared by shutdown before the session is destroyed,
// so code that tests it first does not reach a dead session.
int s_rollback = 0;  // the rollback binding drives the session
// The two sync hooks belong to the game and sit outside the glue, so they stay installed from one
// match to the next.
void (*s_sync_capture)(uint8_t bytes[2]) = nullptr;
void (*s_sync_apply)(const uint8_t bytes[2]) = nullptr;

SnesNetplayGlue& s_glue = g_snes_netplay;

// Nearly every entry point tests this first, which is what lets callers use them without a match:
// they then get a neutral answer.
bool have_session(void) {
    return s_glue.enabled && s_glue.session;
}

// Only the first character counts: unset, empty, "0" and "01" are false, while "1" and even "no"
// are true.
bool env_flag(const char* name) {
    const char* v = platform_env_get(name);
    return v && *v && v[0] != '0';
}

// Turns an empty variable into null, so callers have a single test for "not set".
const char* env_text(const char* name) {
    const char* v = platform_env_get(name);
    return v && *v ? v : nullptr;
}

uint16_t env_port(const char* name, uint16_t fallback) {
    const char* v = env_text(name);
    if (!v) return fallback;
    // Text without leading digits parses as 0 and falls back, as does 70000, which is above the
    // port range; "3478x" still gives 3478.
    const long p = std::strtol(v, nullptr, 10);
    return p > 0 && p <= 65535 ? static_cast<uint16_t>(p) : fallback;
}

// The size is deduced from the array, so a pointer cannot be passed by mistake. Long text is cut
// to N - 1 characters and always terminated, and null becomes the empty string.
template <size_t N>
void copy_text(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}

bool menu_episode(void) {
    return s_glue.menu_state != 0;
}

// The rollback driver's counterpart of snes_netplay_host_publish: it already has pad words, so it
// skips the unpacking of rows and goes straight to the shared step.
void rb_publish(uint32_t, const uint16_t words[8], int seat_count) {
    snes_netplay_publish_words(words, seat_count);
}

void rb_apply_sync(const uint8_t sync[2]) {
    if (s_sync_apply) s_sync_apply(sync);
}

// Outgoing half of the ICE exchange: what the session's own agent produces goes to the other peers
// through the lobby. Only the ICE path installs this hook.
void host_on_signal(const VNetIceSignal* signal, void*) {
    if (!signal) return;
    vnet_lobby_send_signal(static_cast<int>(signal->type), signal->flag, signal->text);
}

// A guest's refusal of this match's launch, passed on by the lobby: the host ends the match it
// waits for instead of waiting out its connect time-out.
void take_launch_refusal(const char* text) {
    uint32_t session = 0;
    char code[64];
    if (!vantrel_netplay_host_read_launch_refusal(text, &session, code, sizeof code)) return;
    // The session number keeps a late refusal of an earlier match from ending this one. Only the
    // host in seat 0 acts on it, and only while it still waits: once the session runs, the refusal
    // is ignored.
    if (session != s_glue.session_id || s_glue.local_seat != 0 || s_glue.spectator ||
        vnet_session_is_running(s_glue.session))
        return;
    platform_diag(nullptr,
                  "snes_netplay: a guest refused to launch session %u (%s) — the match cannot start\n",
                  session, code);
    // Only sets the refusal and the return flag. The session stays alive, so the drain loop that
    // called this can go on using it.
    snes_netplay_refuse(SNES_NETPLAY_END_PEER_REFUSED_LAUNCH);
}

// The lobby's ICE signals for this peer's agent: what the far side called local is remote here.
void drain_lobby_signals(void) {
    // Needed before the loop, since a polled signal is removed from the lobby's queue and has to
    // have a session to go to.
    if (!s_glue.session) return;
    int type = 0, flag = 0;
    static char text[2048];
    while (vnet_lobby_poll_signal(&type, &flag, text, sizeof text)) {
        // This type belongs to the game's launch and not to ICE, so it is taken out before the
        // agent could see it.
        if (type == VANTREL_NETPLAY_SIGNAL_LAUNCH_REFUSED) {
            take_launch_refusal(text);
            continue;
        }
        VNetIceSignal s{};
        s.type = static_cast<uint32_t>(type);
        // Both tests read the type as received and not the rewritten one, so a signal is
        // translated at most once: a local description becomes 2, a 3 becomes 4, and other types
        // pass unchanged.
        if (type == VNET_ICE_SIGNAL_LOCAL_DESCRIPTION) s.type = 2;
        if (type == 3) s.type = 4;
        s.flag = static_cast<uint8_t>(flag);
        s.sender = 0;
        std::snprintf(s.text, sizeof s.text, "%s", text);
        vnet_session_push_signal(s_glue.session, &s);
    }
}

// The rollback driver's request to end the match reaches the host through the glue's flag.
void take_rb_return_to_lobby(void) {
    // Taking the request also consumes it in the driver, so the flag here is the only record left
    // of it.
    if (s_rollback && snes_netplay_rb_take_return_to_lobby()) s_return_to_lobby = 1;
}

// The pump without the diagnostics line.
void pump_session(void) {
    // The order carries a signal through in one pass: the lobby pump receives it, the drain hands
    // it to the session, and the session pump can act on it at once. The state pump comes after
    // these because it may end the match, so callers have to check the session again afterwards.
    if (!have_session()) return;
    // An ICE match keeps pumping even when the lobby reports no connection; other transports pump
    // only while it is connected.
    if (s_glue.ice || vnet_lobby_connected()) vnet_lobby_pump();
    drain_lobby_signals();
    vnet_session_pump(s_glue.session);
    // The boot step belongs to delay-sync alone; it is left out while the rollback driver runs the
    // match.
    if (!s_rollback) snes_netplay_boot_pump();
    snes_netplay_state_pump();
    take_rb_return_to_lobby();
}

// The ICE path's servers: the build's public STUN host, then the lobby's STUN and TURN, then the
// environment. 0, or the start code after the message.
struct IceServers {
    char stun_host[128];
    uint16_t stun_port;
    char turn_host[128];
    uint16_t turn_port;
    char turn_user[192];
    char turn_pass[128];
    // Nonzero only when host, user and password are all present; without it the TURN fields are
    // not handed to the agent.
    int turn;
};

void collect_ice_servers(IceServers* s) {
    std::memset(s, 0, sizeof *s);
    copy_text(s->stun_host, vnet_stun_default_host());
    s->stun_port = PUBLIC_STUN_PORT;
    if (vnet_lobby_connected()) {
        vnet_lobby_request_turn_credentials();
        // Credentials that are already valid end the loop before the first sleep. Otherwise this
        // blocks the caller for about half a second at most (50 tries of 10 ms), pumping the lobby
        // so that the answer can arrive. Running out of tries is not an error: the servers found
        // so far are used.
        for (int i = 0; i < TURN_WAIT_TRIES; i++) {
            const VNetTurnCredentials* c = vnet_lobby_turn_credentials();
            if (c && c->valid) break;
            vnet_lobby_pump();
            platform_sleep_ms(10);
        }
        const VNetTurnCredentials* c = vnet_lobby_turn_credentials();
        if (c && c->valid) {
            // A lobby that names no STUN host leaves the public host and its port in place, so
            // host and port stay a matching pair.
            if (c->stun_host[0]) {
                copy_text(s->stun_host, c->stun_host);
                s->stun_port = c->stun_port < 1 ? TURN_DEFAULT_PORT : static_cast<uint16_t>(c->stun_port);
            }
            copy_text(s->turn_host, c->turn_host);
            copy_text(s->turn_user, c->username);
            copy_text(s->turn_pass, c->password);
            s->turn_port = c->turn_port < 1 ? TURN_DEFAULT_PORT : static_cast<uint16_t>(c->turn_port);
            s->turn = s->turn_host[0] && s->turn_user[0] && s->turn_pass[0];
        }
    }
    if (const char* host = env_text("SNES_NET_STUN_HOST")) {
        copy_text(s->stun_host, host);
        // With only the host set in the environment, the port stays that of the server it
        // replaces: 19302 over the public host, or the lobby's port if the lobby named one.
        s->stun_port = env_port("SNES_NET_STUN_PORT", s->stun_port ? s->stun_port : TURN_DEFAULT_PORT);
    }
    const char* th = env_text("SNES_NET_TURN_HOST");
    const char* tu = env_text("SNES_NET_TURN_USER");
    const char* tp = env_text("SNES_NET_TURN_PASS");
    // The environment replaces the TURN server as a whole. With one of the three missing, the
    // lobby's server stays, so credentials of two servers are not mixed.
    if (th && tu && tp) {
        copy_text(s->turn_host, th);
        copy_text(s->turn_user, tu);
        copy_text(s->turn_pass, tp);
        s->turn_port = env_port("SNES_NET_TURN_PORT", TURN_DEFAULT_PORT);
        s->turn = 1;
    }
}

// Writes through a volatile pointer so that the clearing is not dropped as a dead store when the
// memory is not read again. Used where a TURN password has been held.
void wipe(void* p, size_t n) {
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n--) *b++ = 0;
}

// Settles the servers, records them in the glue and starts the session's ICE agent with them. The
// caller keeps ownership of the session and destroys it, and clears the glue, when the result is
// not SNES_NETPLAY_START_OK.
int start_ice(VNetSession* session, const SnesNetplayConfig* config, uint32_t local_seat) {
    IceServers servers;
    collect_ice_servers(&servers);
    VNetIpv4Row rows[8];
    const int n = vnet_ipv4_enumerate(rows, 8);
    // The first address listed is the one bound. With none listed, null is passed on and the log
    // shows "(any)".
    const char* bind = n > 0 ? rows[0].address : nullptr;
    // The copies in the glue are the ones the configuration below points at: they last as long as
    // the match, while the local record ends with this call.
    copy_text(s_glue.stun_host, servers.stun_host);
    copy_text(s_glue.turn_host, servers.turn_host);
    copy_text(s_glue.turn_user, servers.turn_user);
    copy_text(s_glue.turn_pass, servers.turn_pass);
    copy_text(s_glue.ice_bind, bind);
    wipe(servers.turn_pass, sizeof servers.turn_pass);
    s_glue.turn_configured = servers.turn;
    s_glue.stun_port = servers.stun_port ? servers.stun_port : PUBLIC_STUN_PORT;
    s_glue.turn_port = servers.turn_port;
    const char* stun_shown = s_glue.stun_host[0] ? s_glue.stun_host : "(default)";
    const char* bind_shown = bind ? bind : "(any)";
    if (s_glue.turn_configured)
        platform_diag(nullptr, "snes_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n", stun_shown,
                      static_cast<unsigned>(s_glue.stun_port), s_glue.turn_host,
                      static_cast<unsigned>(s_glue.turn_port), s_glue.turn_user, bind_shown);
    else
        platform_diag(
            nullptr,
            "snes_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s — remote NAT may hang after a few "
            "frames; configure a TURN server on the lobby server or SNES_NET_TURN_*\n",
            stun_shown, static_cast<unsigned>(s_glue.stun_port), bind_shown);
    VNetIceConfig ice{};
    ice.stun_host = s_glue.stun_host;
    ice.stun_port = s_glue.stun_port;
    if (s_glue.turn_configured) {
        ice.turn_host = s_glue.turn_host;
        ice.turn_port = s_glue.turn_port;
        ice.turn_user = s_glue.turn_user;
        ice.turn_pass = s_glue.turn_pass;
    }
    ice.bind_address = bind;
    // Only the host in seat 0 asks for early gathering.
    ice.gather_early = local_seat == 0;
    // Either this machine's environment or the match's own setting is enough. A forced relay
    // without TURN credentials cannot produce a candidate, so the start fails here with a clear
    // message instead of waiting on a connection that cannot come.
    if (env_flag("SNES_NET_FORCE_TURN") || config->force_turn) {
        if (!s_glue.turn_configured) {
            platform_diag(
                nullptr,
                "snes_netplay: FORCE_TURN requires TURN server credentials (lobby get_turn_credentials or "
                "SNES_NET_TURN_*)\n");
            return SNES_NETPLAY_START_ICE;
        }
        ice.force_relay = 1;
        platform_diag(
            nullptr,
            "snes_netplay: FORCE_TURN — ICE will use relay-only candidates (host match_caps / all peers)\n");
    }
    if (vnet_session_start_ice(session, &ice) != 0) {
        platform_diag(nullptr,
                      "snes_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
        return SNES_NETPLAY_START_ICE;
    }
    return SNES_NETPLAY_START_OK;
}

// The ICE hub: the lobby client's connected agents become the session's transport. Null, or the
// reason it failed.
const char* start_ice_hub(VNetSession* session, uint32_t local_seat, int seats) {
    // Doubles as the result: null means that the session has taken over the agents. On a failure
    // each agent taken from the lobby is destroyed here, since nobody else owns it by then.
    const char* failure = nullptr;
    if (local_seat != 0) {
        VNetIceAgent* agent = vnet_lobby_ice_take_guest_agent();
        if (!agent) {
            failure = "ice_hub: no connected agent to the host";
        } else if (vnet_session_adopt_ice_agent(session, agent) != 0) {
            vnet_host_ice_destroy_agent(agent);
            failure = "ice_hub: no connected agent to the host";
        }
    } else {
        VNetIceLaunchSeat taken[SNES_NETPLAY_SEATS];
        int count = vnet_lobby_ice_take_hub(taken, SNES_NETPLAY_SEATS);
        // A negative count means nothing was taken; as 0 it keeps the loops below from running and
        // still fails the seat check.
        if (count < 0) count = 0;
        VNetHubAgentEntry entries[SNES_NETPLAY_SEATS];
        for (int i = 0; i < count; i++) {
            entries[i].seat = static_cast<uint8_t>(taken[i].slot);
            entries[i].agent = taken[i].agent;
        }
        // The host needs one agent for each guest: a match of 4 seats takes exactly 3. One too few
        // would leave a seated player without a path.
        if (count != seats - 1) {
            failure = "ice_hub: no connected agents to take";
        } else if (vnet_session_start_ice_hub_adopt(session, entries, count) != 0) {
            failure = "ice_hub: the agents do not match the seated guests";
        }
        if (failure)
            for (int i = 0; i < count; i++) vnet_host_ice_destroy_agent(taken[i].agent);
    }
    if (failure) {
        const char* lobby_error = vnet_lobby_ice_launch_error();
        // The lobby's own words are more exact, so they replace the general text when there are
        // any.
        if (lobby_error && *lobby_error) failure = lobby_error;
    }
    return failure;
}

}  // namespace

// ---- the session ------------------------------------------------------------------------------

int snes_netplay_start(const SnesNetplayConfig* config) {
    // A refused config leaves everything as it was, including a running match. Past this line an
    // earlier match is shut down and its reasons are emptied, even if the new start then fails.
    if (!config || !config->enabled) return SNES_NETPLAY_START_REFUSED;
    if (s_glue.session || s_glue.enabled) snes_netplay_shutdown();
    s_connect_wait_start = 0;
    s_refusal[0] = 0;
    s_goodbye[0] = 0;
    s_start_error[0] = 0;
    snes_netplay_rb_set_default(config->rollback);

    // Brings the count into 2..SNES_NETPLAY_SEATS, so a config of 0 or 1 plays as two seats. The
    // ranges checked below build on this clamped value.
    int seats = config->seats < 2                    ? 2
                : config->seats > SNES_NETPLAY_SEATS ? SNES_NETPLAY_SEATS
                                                     : config->seats;
    // Two seats fit the console's own ports. From three on, the ports configured here must reach
    // the last seat, or that seat's pad would have nowhere to go.
    if (seats >= 3 && RtlPlayerCount() < seats) {
        platform_diag(
            nullptr,
            "snes_netplay: %d seats requested but the port configuration reaches only %d — enable a multitap "
            "(SNES_MULTITAP / RtlSetMultitap) on every peer\n",
            seats, RtlPlayerCount());
        return SNES_NETPLAY_START_REFUSED;
    }
    const int spectator = config->spectator != 0;
    uint32_t local_seat = 0;
    uint8_t wire_seat = 0;
    if (spectator) {
        const int relay = config->spectator_relay_seat;
        // The relay slot has to lie past the players' seats and fit the one byte it is stored in:
        // with 4 seats, 4 to 255 are accepted, while 3 would be a player's seat.
        if (relay < 1 || relay > 255 || relay < seats) {
            platform_diag(
                nullptr,
                "snes_netplay: spectator without a usable relay slot (%d, seats=%d) — refusing to start\n",
                relay, seats);
            return SNES_NETPLAY_START_REFUSED;
        }
        // A spectator's seat is one past the last player: with 4 seats, 0 to 3 play and it gets 4.
        // It is therefore never 0, and takes the guest's branches for the save root and the SRAM
        // wait.
        local_seat = static_cast<uint32_t>(seats);
        wire_seat = static_cast<uint8_t>(relay);
    } else {
        local_seat = static_cast<uint32_t>(config->local_seat < 0           ? 0
                                           : config->local_seat > seats - 1 ? seats - 1
                                                                            : config->local_seat);
    }
    const int delay = config->input_delay < 0 ? 0 : config->input_delay > 20 ? 20 : config->input_delay;
    // Zero is replaced so that the session always has a nonzero number.
    const uint32_t session_id = config->session_id ? config->session_id : 1;

    const bool lobby_room = vnet_lobby_connected() && vnet_lobby_in_lobby();
    // ICE is the choice for a lobby room unless something rules it out: transport 2, either hub,
    // or the forced input relay. Without a room the other transports are used.
    const bool ice_path = config->transport != 2 && !config->lan_hub && !config->ice_hub &&
                          !config->force_input_relay && lobby_room;
    // Transport 1 insists on ICE, so it fails instead of falling through to the LAN start below.
    if (!ice_path && config->transport == 1) {
        platform_diag(nullptr, "snes_netplay: ICE requested but lobby server not connected\n");
        return SNES_NETPLAY_START_ICE;
    }

    VNetSessionConfig sc{};
    sc.seat_count = static_cast<uint8_t>(seats);
    sc.local_seat = static_cast<uint8_t>(local_seat);
    sc.observer_wire_seat = wire_seat;
    sc.input_delay = static_cast<uint8_t>(delay);
    sc.input_redundancy = INPUT_REDUNDANCY;
    sc.session_number = session_id;
    sc.protocol_magic = PROTOCOL_MAGIC;
    sc.seat_mask = 0;
    sc.peer_key = config->match_key;
    VNetSessionHooks hooks{};
    hooks.sample_local = snes_netplay_host_sample_local;
    hooks.publish = snes_netplay_host_publish;
    hooks.user = &g_snes_netplay;

    // The transport description is filled before the start so that the log sees it.
    const uint32_t generation = s_glue.generation;
    std::memset(&s_glue, 0, sizeof s_glue);
    s_glue.generation = generation;

    VNetSession* session = nullptr;
    if (ice_path) {
        if (spectator) {
            platform_diag(
                nullptr,
                "snes_netplay: spectating needs the lobby server's UDP input relay, but this match was "
                "launched peer-to-peer (no relay_endpoint) — refusing to start rather than showing a black "
                "screen\n");
            return SNES_NETPLAY_START_SPECTATOR;
        }
        // Has to be set before the session is created, since the hooks are handed over in that
        // call.
        hooks.on_signal = host_on_signal;
        session = vnet_session_create(&sc, &hooks);
        if (!session) return SNES_NETPLAY_START_NO_SESSION;
        const int code = start_ice(session, config, local_seat);
        if (code != SNES_NETPLAY_START_OK) {
            vnet_session_destroy(session);
            std::memset(&s_glue, 0, sizeof s_glue);
            s_glue.generation = generation;
            return code;
        }
        s_glue.ice = 1;
    } else {
        session = vnet_session_create(&sc, &hooks);
        if (!session) return SNES_NETPLAY_START_NO_SESSION;
        const char* failure = nullptr;
        if (config->ice_hub) {
            failure = start_ice_hub(session, local_seat, seats);
            s_glue.ice_hub = 1;
        } else if (config->lan_hub && local_seat == 0 && !config->peer[0] && seats > 2) {
            if (vnet_session_start_lan_hub(session, config->bind) != 0) failure = "lan hub failed to start";
        } else if (vnet_session_start_lan(session, config->bind, config->peer) != 0) {
            failure = "lan transport failed to start";
        }
        if (failure) {
            // The launcher sends the player here: the line names the address and the system's
            // reason when the endpoints were the trouble.
            const char* why = vnet_session_start_error(session);
            platform_diag(nullptr, "snes_netplay: %s (slot %u of %u)%s%s\n", failure, local_seat,
                          static_cast<unsigned>(seats), *why ? ": " : "", why);
            // Copied before the session is destroyed, because the text was obtained from it.
            // snes_netplay_start_refused shows it later.
            copy_text(s_start_error, *why ? why : failure);
            vnet_session_destroy(session);
            std::memset(&s_glue, 0, sizeof s_glue);
            s_glue.generation = generation;
            return SNES_NETPLAY_START_TRANSPORT;
        }
    }

    // Set together with enabled only once the transport has started, so have_session stays false
    // through all the failed starts above.
    s_glue.session = session;
    s_glue.enabled = 1;
    s_glue.seat_count = seats;
    s_glue.local_seat = local_seat;
    s_glue.spectator = spectator;
    s_glue.input_player = config->input_player == 1 ? 1 : 0;
    s_glue.input_delay = delay;
    // 0 is kept as it is; other values are brought into 2..32, so 1 becomes 2 and 40 becomes 32.
    s_glue.prediction = config->prediction == 0   ? 0
                        : config->prediction < 2  ? 2
                        : config->prediction > 32 ? 32
                                                  : config->prediction;
    s_glue.force_input_relay = config->force_input_relay != 0;
    s_glue.session_id = session_id;
    s_glue.is_host = local_seat == 0;
    copy_text(s_glue.bind, config->bind);
    copy_text(s_glue.peer, config->peer);
    if (s_glue.ice && lobby_room) {
        copy_text(s_glue.match_kind, "hosted_lobby");
        const char* url = vnet_lobby_url();
        copy_text(s_glue.lobby_url, url && *url ? url : vnet_lobby_default_url());
        const VNetLobbyJoinInfo* join = vnet_lobby_join_info();
        if (join) copy_text(s_glue.lobby_id, join->lobby_id);
        // For a hosted room the lobby's word replaces the seat-based value set above.
        s_glue.is_host = vnet_lobby_is_host();
    } else {
        copy_text(s_glue.match_kind, "direct_ip");
    }
    // Counts successful starts only, so a changed value tells a new match from the one before.
    s_glue.generation++;
    s_glue.frames_finished = 0;
    snes_netplay_diag_close();
    // The room's match runs: the lobby takes no other launch for it until the room is back.
    if (lobby_room) vnet_lobby_set_match_running(1);

    if (spectator)
        platform_diag(
            nullptr,
            "snes_netplay: SPECTATING - simulating %d seat(s) from the wire, relay slot %u, contributing no "
            "input\n",
            seats, static_cast<unsigned>(wire_seat));

    // Guests and spectators play on a separate save folder, so the SRAM received for the match
    // cannot overwrite the player's own file. The host stays on its own saves.
    if (local_seat != 0) {
        RtlSetSaveRoot(GUEST_SAVE_ROOT);
        RtlEnsureSaveDir();
        // Tells the shutdown that there is a personal save to bring back; without it the SRAM is
        // left alone.
        s_glue.guest_save_root = 1;
        platform_diag(nullptr, "snes_netplay: guest save root -> %s\n", RtlSaveRoot());
    } else {
        RtlSetSaveRoot(nullptr);
    }

    RtlNetplayAudioReset();
    s_rollback = 0;
    if (snes_netplay_rb_enabled()) {
        SnesNetplayRbBinding binding{};
        // The binding holds addresses of glue fields and not values, so the driver sees later
        // changes. That works because the glue is a static object, and it is why the driver must
        // be unbound before the glue is cleared.
        binding.session = &s_glue.session;
        binding.local_seat = &s_glue.local_seat;
        binding.seat_count = &s_glue.seat_count;
        binding.input_delay = &s_glue.input_delay;
        binding.prediction = &s_glue.prediction;
        binding.reserved = 0;
        binding.publish = rb_publish;
        binding.apply_sync = rb_apply_sync;
        snes_netplay_rb_bind(&binding);
        if (snes_netplay_rb_start()) {
            s_rollback = 1;
        } else {
            platform_diag(nullptr,
                          "snes_netplay: rollback host failed to start — falling back to delay-sync for this "
                          "session\n");
            // Unbinds the driver, so that the session just started goes on in delay-sync without
            // it.
            snes_netplay_rb_bind(nullptr);
        }
    }

    platform_diag(nullptr,
                  "snes_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u "
                  "force_input_relay=%d bind=%s peer=%s\n",
                  snes_netplay_transport_name(), static_cast<int>(local_seat), s_glue.input_player,
                  session_id, static_cast<unsigned>(delay), s_glue.force_input_relay, s_glue.bind,
                  s_glue.ice ? "(ice)" : s_glue.peer);
    return SNES_NETPLAY_START_OK;
}

void snes_netplay_shutdown(void) {
    // A refused match ends on every peer for the same reason: the goodbye names it, for a peer
    // that has not come as far as seeing it for itself. Without one it names why this seat
    // ends, when that was said (snes_netplay_say_in_goodbye).
    char told[sizeof s_refusal] = "";
    // Read and copied before anything is torn down: the rollback driver's refusal is only
    // available while the session and the driver are alive.
    const char* refusal = snes_netplay_refusal();
    copy_text(told, refusal && *refusal ? refusal : s_goodbye);
    // The word serves one goodbye only and must not be carried into the next match.
    s_goodbye[0] = 0;
    // Goes first because the driver's binding points at the session held in the glue. The second
    // test also catches a driver that exists without having been taken into use.
    if (s_rollback || snes_netplay_rb_driver()) {
        snes_netplay_rb_shutdown();
        snes_netplay_rb_bind(nullptr);
    }
    s_rollback = 0;
    snes_netplay_diag_close();
    if (s_glue.session) {
        // The goodbye needs a live session, so it is sent before the destroy. An empty word still
        // tells the peers that this seat has left.
        vnet_session_send_bye_reason(s_glue.session, told);
        vnet_session_destroy(s_glue.session);
        s_glue.session = nullptr;
    }
    if (s_glue.guest_save_root) {
        // The match's SRAM stays in the netplay folder; the player's own comes back untouched.
        RtlWriteSram();
        // The order matters: the match's SRAM is written while the netplay folder is still the
        // root, then the root goes back, and only then is the personal SRAM read. The zeroing in
        // between keeps bytes of the match from staying behind wherever the read does not fill the
        // buffer.
        RtlSetSaveRoot(nullptr);
        if (g_sram && g_sram_size > 0) std::memset(g_sram, 0, static_cast<size_t>(g_sram_size));
        RtlReadSram();
        platform_diag(nullptr, "snes_netplay: guest restored personal save root -> %s\n", RtlSaveRoot());
    }
    std::free(s_glue.pause_snapshot);
    s_connect_wait_start = 0;
    const uint32_t generation = s_glue.generation;
    // A wipe and not a plain memset, as the glue has held the TURN password.
    wipe(&s_glue, sizeof s_glue);
    s_glue.generation = generation;
}

void snes_netplay_soft_exit_to_lobby(const char* reason, int from_lobby) {
    // Runs before the reason is printed, so the reason must not point into the session or the
    // glue, both of which are gone by then.
    snes_netplay_shutdown();
    const char* why = reason && *reason ? reason : "?";
    if (!from_lobby) {
        // A direct match has no lobby to return to, but the player still learns why it ended.
        platform_diag(nullptr, "snes_netplay: ended (%s)\n", why);
        return;
    }
    platform_diag(nullptr, "snes_netplay: ended (%s) — returning to lobby\n", why);
    s_return_to_lobby = 1;
    // The return starts this program again into the launcher; the room goes with it.
    vantrel_netplay_host_hand_over_rematch();
}

void snes_netplay_start_refused(const char* why) {
    // The caller's words come first; otherwise those of the last failed start are used, which hold
    // until the next start empties them. With neither, the message ends without a reason.
    const char* words = why && *why ? why : s_start_error;
    platform_diag(nullptr, "snes_netplay: the match could not start%s%s — returning to lobby\n",
                  *words ? ": " : "", words);
    vantrel_netplay_host_set_runtime_error_detail(SNES_NETPLAY_END_START_FAILED, words);
    s_return_to_lobby = 1;
    vantrel_netplay_host_hand_over_rematch();
}

void snes_netplay_request_return_to_lobby(void) {
    s_return_to_lobby = 1;
}

// Ends nothing by itself: it stores the word and raises the flag. The word is what the shutdown
// later sends in its goodbye, ahead of one set by snes_netplay_say_in_goodbye.
void snes_netplay_refuse(const char* reason) {
    copy_text(s_refusal, reason);
    s_return_to_lobby = 1;
}

bool snes_netplay_return_to_lobby_requested(void) {
    return s_return_to_lobby != 0;
}

void snes_netplay_clear_return_to_lobby(void) {
    s_return_to_lobby = 0;
}

void snes_netplay_install_core_hooks(void) {
    // Registers the query itself and not its present value, so the runtime core gets the current
    // answer whenever it asks.
    rtl_services_set_netplay(snes_netplay_active);
}

void snes_netplay_set_sync_byte_hooks(void (*capture)(uint8_t bytes[2]),
                                      void (*apply)(const uint8_t bytes[2])) {
    s_sync_capture = capture;
    s_sync_apply = apply;
}

// ---- queries ------------------------------------------------------------------------------------

bool snes_netplay_active(void) {
    return have_session();
}

bool snes_netplay_is_running(void) {
    return have_session() && vnet_session_is_running(s_glue.session);
}

int32_t snes_netplay_is_host(void) {
    // Decided by the seat and not by the glue's is_host field, which in a hosted room follows the
    // lobby.
    return have_session() && s_glue.local_seat == 0;
}

// Gives -1 without a session. For a spectator it is the seat count, which is not a player's seat,
// so callers indexing by it have to check for that.
int32_t snes_netplay_local_slot(void) {
    return have_session() ? static_cast<int32_t>(s_glue.local_seat) : -1;
}

bool snes_netplay_is_spectator(void) {
    return have_session() && s_glue.spectator;
}

int32_t snes_netplay_input_player(void) {
    return have_session() && s_glue.input_player == 1 ? 1 : 0;
}

int32_t snes_netplay_slot_count(void) {
    return have_session() && s_glue.seat_count > 0 ? s_glue.seat_count : 2;
}

// Tested in this order because ICE and the ICE hub are transports of their own, while the relay
// runs over the LAN start and differs from "lan" only by its flag.
const char* snes_netplay_transport_name(void) {
    if (!have_session()) return "none";
    if (s_glue.ice) return "ice";
    if (s_glue.ice_hub) return "ice_hub";
    if (s_glue.force_input_relay) return "relay";
    return "lan";
}

bool snes_netplay_ice_failed(void) {
    return have_session() && s_glue.ice && vnet_session_ice_state(s_glue.session) == VNET_ICE_STATE_FAILED;
}

// Null once the session runs or when there is none. Otherwise the text lies in a static buffer
// that the next call overwrites, so it must be used or copied before then.
const char* snes_netplay_waiting_for(void) {
    if (!have_session() || vnet_session_is_running(s_glue.session)) return nullptr;
    if (s_glue.spectator) return "Waiting for the players";
    if (s_glue.local_seat == 0 && s_glue.seat_count > 2) return "Waiting for the other players";
    char name[64];
    std::string line;
    if (s_glue.local_seat != 0) {
        // A guest of a direct session knows the address it reaches the host at. That stays whole
        // on the screen: a name too long for the line beside it is shortened, "..." at its end.
        const std::string at =
            !s_glue.ice && !s_glue.ice_hub && s_glue.peer[0] ? std::string(" at ") + s_glue.peer : "";
        const std::string words = "Waiting for host ";
        // The min keeps the unsigned subtraction from wrapping when the fixed words and the
        // address already fill the notice. Were the notice 60 characters, the 17 of the opening
        // words and an address part of 20 would leave 23 for the name; a longer one is cut to at
        // most 20 and "..." is added.
        const size_t room = OSD_NOTICE_CHARS - std::min<size_t>(OSD_NOTICE_CHARS, words.size() + at.size());
        std::string shown;
        if (vantrel_netplay_host_room_player(1, name, sizeof name)) shown = name;
        if (shown.size() > room) {
            const size_t cut = utf8_prefix_fit(shown.data(), shown.size(), room > 3 ? room - 3 : 0);
            // When nothing of the name can be kept, it is dropped altogether and the line below
            // says "Waiting for the host", followed by the address.
            shown = cut > 0 ? shown.substr(0, cut) + "..." : "";
        }
        line = (shown.empty() ? std::string("Waiting for the host") : words + shown) + at;
    } else {
        const bool named = vantrel_netplay_host_room_player(0, name, sizeof name) != 0;
        line = named ? std::string("Waiting for ") + name : "Waiting for the other player";
    }
    static char text[OSD_NOTICE_CHARS + 1];
    copy_text(text, line.c_str());
    return text;
}

// Covers the ICE hub as well, and asks the session for its verdict instead of looking at the
// agent's present state as snes_netplay_ice_failed does.
bool snes_netplay_ice_failed_for_good(void) {
    return have_session() && (s_glue.ice || s_glue.ice_hub) && vnet_session_ice_failed(s_glue.session);
}

uint32_t snes_netplay_sim_tick(void) {
    if (!have_session()) return 0;
    // The two modes count ticks in different places: in rollback the driver owns the simulation,
    // otherwise the session does.
    return s_rollback ? snes_netplay_rb_sim_tick() : vnet_session_sim_tick(s_glue.session);
}

int32_t snes_netplay_settled_ticks(uint32_t* ticks) {
    if (!snes_netplay_rollback_active()) return 0;
    // A replay starts from a snapshot of the state before its first tick.
    uint32_t settled = snes_netplay_rb_sim_tick();
    const RbeSnapRing* ring = snes_netplay_rb_ring();
    // With the simulation at tick 120 and the oldest snapshot at 112, a replay can reach back to
    // 112, so only the ticks before it are settled. Without snapshots nothing can be replayed and
    // the current tick is the answer.
    if (ring && rbe_snap_ring_count(ring) > 0) settled = std::min(settled, rbe_snap_ring_oldest_tick(ring));
    if (ticks) *ticks = settled;
    return 1;
}

uint32_t snes_netplay_frames_finished(void) {
    return have_session() ? s_glue.frames_finished : 0;
}

int32_t snes_netplay_input_delay(void) {
    if (!have_session()) return 2;
    const int32_t d = vnet_session_committed_delay(s_glue.session);
    return d ? d : 2;
}

int32_t snes_netplay_remote_lead(void) {
    if (!have_session()) return 0;
    VNetSessionStats st;
    vnet_session_get_stats(s_glue.session, &st);
    return st.remote_lead;
}

// Without a session the outputs are left untouched; with one, each that is given is written even
// when there is no desync.
bool snes_netplay_input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote) {
    if (!have_session()) return false;
    uint32_t t = 0, l = 0, r = 0;
    const bool desync = vnet_session_input_desync(s_glue.session, &t, &l, &r) != 0;
    if (tick) *tick = t;
    if (local) *local = l;
    if (remote) *remote = r;
    return desync;
}

uint32_t snes_netplay_lost_seats(uint32_t ms) {
    if (!have_session()) return 0;
    const uint32_t silence = ms ? ms : PEER_SILENCE_DEFAULT_MS;
    // One bit for each seat, bit 0 being the host.
    uint32_t lost = vnet_session_disconnected_peers(s_glue.session, silence);
    // A guest of three or more seats hears the other guests only through the host (the LAN or
    // ICE hub). While the host is not heard either, their silence is the host's: they are named
    // only while the host is heard, and the host once its own silence is long enough. Through the
    // lobby server's input relay the host is a seat like the others.
    const uint32_t relayed = lost & ~1u & ~vnet_session_peer_gone_mask(s_glue.session);
    if (relayed && s_glue.local_seat != 0 && s_glue.seat_count >= 3 && !s_glue.force_input_relay) {
        const int64_t host_age = vnet_session_peer_rx_age_ms(s_glue.session, 0);
        // With a limit of 1500 ms the host must have been heard within the last 750 for the other
        // guests' silence to count. On guest seat 1 of 4, seats 2 and 3 silent give the mask 1100
        // in binary; a host last heard 800 ms ago clears it to 0, while one heard 200 ms ago
        // leaves both named. Seats that said goodbye are not held back by this.
        if (host_age < 0 || host_age >= static_cast<int64_t>(silence / 2)) lost &= ~relayed;
    }
    return lost;
}

// Must come before the shutdown, which sends the word and clears it. A refusal takes precedence
// over it.
void snes_netplay_say_in_goodbye(const char* reason) {
    copy_text(s_goodbye, reason);
}

namespace {

// What a seat that stays makes of the word a gone seat's goodbye names: the reason it ends with
// itself, which its own goodbye names in turn, so that a seat that hears of the end only through
// it ends alike. A seat's silence counts as the first row and a goodbye naming nothing (a build
// that names none sends it only on leaving) as a player's leaving. When several seats are gone,
// the first row that one of them matches decides. A word on no row refuses the match.
struct HeardEnd {
    // The word as a goodbye carries it; ends is the reason this seat then ends with.
    const char* word;
    const char* ends;
};
// The order of the rows is their priority, so moving one changes which reason wins when several
// seats are lost.
constexpr HeardEnd kHeardEnds[] = {
    {SNES_NETPLAY_END_PEER_DISCONNECT, SNES_NETPLAY_END_PEER_DISCONNECT},  // a seat fell silent
    {SNES_NETPLAY_END_ICE_FAILED, SNES_NETPLAY_END_ICE_FAILED},
    {SNES_NETPLAY_END_CONNECT_TIMEOUT, SNES_NETPLAY_END_CONNECT_TIMEOUT},
    {SNES_NETPLAY_END_QUIESCED, SNES_NETPLAY_END_QUIESCED},
    {SNES_NETPLAY_END_PEER_LEFT, SNES_NETPLAY_END_PEER_LEFT},  // it ended because a player left
    {SNES_NETPLAY_END_ESCAPE, SNES_NETPLAY_END_PEER_LEFT},
    {SNES_NETPLAY_END_WINDOW_CLOSED, SNES_NETPLAY_END_PEER_LEFT},
};
constexpr size_t kHeardEndCount = sizeof kHeardEnds / sizeof kHeardEnds[0];

// The row of `word`, or kHeardEndCount when it is on none.
size_t heard_row(const char* word) {
    // The word must not be null, as it goes straight into strcmp; callers check that first.
    size_t row = 0;
    while (row < kHeardEndCount && std::strcmp(kHeardEnds[row].word, word) != 0) row++;
    return row;
}

// A goodbye's reason that refuses the match: a word on no row of kHeardEnds.
bool names_a_refusal(const char* reason) {
    return reason && heard_row(reason) == kHeardEndCount;
}

}  // namespace

// Has to be called before snes_netplay_lost_reason, which turns a refusal into an ordinary
// leaving. The first refusing seat in seat order decides, and its word becomes this seat's own
// refusal, to be passed on in this seat's goodbye.
bool snes_netplay_adopt_departed_refusal(void) {
    if (!have_session()) return false;
    const int n = s_glue.seat_count < SNES_NETPLAY_SEATS ? s_glue.seat_count : SNES_NETPLAY_SEATS;
    for (int seat = 0; seat < n; seat++) {
        // A spectator's seat lies past the players, so for it nothing is skipped and all of them
        // are looked at.
        if (seat == static_cast<int>(s_glue.local_seat)) continue;
        const char* reason = vnet_session_peer_bye_reason(s_glue.session, seat);
        if (!names_a_refusal(reason)) continue;
        platform_diag(nullptr, "snes_netplay: seat %d left refusing the match (%s)\n", seat, reason);
        snes_netplay_refuse(reason);
        return true;
    }
    return false;
}

bool snes_netplay_peer_disconnected(uint32_t ms) {
    return snes_netplay_lost_seats(ms) != 0;
}

const char* snes_netplay_lost_reason(uint32_t lost, uint32_t ms) {
    if (!have_session() || !lost) return nullptr;
    const uint32_t gone = vnet_session_peer_gone_mask(s_glue.session);
    const size_t leaving = heard_row(SNES_NETPLAY_END_PEER_LEFT);
    // Starts one past the last row, which means nothing has matched yet. If seat 1 left with the
    // escape word (row 5) and seat 2 fell silent (row 0), the lower row wins and the match ends as
    // a disconnect; with seat 1 alone, row 5 gives a player's leaving.
    size_t decides = kHeardEndCount;
    for (int seat = 0; seat < SNES_NETPLAY_SEATS; seat++) {
        if (!(lost >> seat & 1u)) continue;
        size_t row = heard_row(SNES_NETPLAY_END_PEER_DISCONNECT);
        if (!(gone >> seat & 1u)) {
            platform_diag(nullptr, "snes_netplay: seat %d was silent for %u ms\n", seat,
                          ms ? ms : PEER_SILENCE_DEFAULT_MS);
        } else if (const char* reason = vnet_session_peer_bye_reason(s_glue.session, seat)) {
            platform_diag(nullptr, "snes_netplay: seat %d left (%s)\n", seat, reason);
            row = heard_row(reason);
        } else {
            platform_diag(nullptr, "snes_netplay: seat %d left\n", seat);
            row = leaving;
        }
        // A word on no row gives kHeardEndCount, which is never lower, so it cannot displace a row
        // another seat has matched.
        if (row < decides) decides = row;
    }
    // A refusal is taken before (snes_netplay_adopt_departed_refusal); one that came since ends
    // this seat as a player's leaving would.
    return kHeardEnds[decides < kHeardEndCount ? decides : leaving].ends;
}

// True while state is being moved or a menu or load holds the match. The glue's own flags are
// tested before the session is asked, as they can be set while the session itself is idle.
bool snes_netplay_state_barrier(void) {
    if (!have_session()) return false;
    if (menu_episode() || s_glue.load_phase) return true;
    if (vnet_session_state_busy(s_glue.session)) return true;
    VNetSessionStats st;
    vnet_session_get_stats(s_glue.session, &st);
    return st.transfer_busy || st.admit_status == VNET_ADMIT_STATE_XFER;
}

bool snes_netplay_rollback_active(void) {
    return have_session() && s_rollback;
}

bool snes_netplay_quiesced(void) {
    return snes_netplay_rollback_active() && snes_netplay_rb_quiesced();
}

bool snes_netplay_draining(void) {
    return snes_netplay_rollback_active() && snes_netplay_rb_draining();
}

const char* snes_netplay_refusal(void) {
    // The glue's own reason comes first and needs no session, so it can still be read after a
    // shutdown; the driver's is only there while rollback is active.
    if (s_refusal[0]) return s_refusal;
    return snes_netplay_rollback_active() ? snes_netplay_rb_refusal() : nullptr;
}

// ---- the session hooks ------------------------------------------------------------------------

void snes_netplay_host_sample_local(uint32_t tick, VNetInputRow* row, void*) {
    std::memset(row, 0, sizeof *row);
    row->tick = tick;
    row->payload_length = 4;
    // Before the first staging the pad counts as released.
    const uint16_t pad = s_glue.staged ? s_glue.staged_pad : 0;
    row->payload[0] = static_cast<uint8_t>(pad & 0xFF);
    row->payload[1] = static_cast<uint8_t>(pad >> 8);
    if (s_sync_capture) s_sync_capture(&row->payload[2]);
    row->valid = 1;
}

// Last step of both modes. Seats 0 and 1 are only stored, to be read through
// snes_netplay_published_inputs; seats from 2 on are also written to the runtime's pads here,
// because that packed word has room for two.
void snes_netplay_publish_words(const uint16_t* words, int seat_count) {
    const int n = seat_count < 0 ? 0 : seat_count > SNES_NETPLAY_SEATS ? SNES_NETPLAY_SEATS : seat_count;
    // Clears seats past the count too, so a pad held on an earlier tick cannot stay pressed.
    std::memset(s_glue.published, 0, sizeof s_glue.published);
    for (int seat = 0; seat < n; seat++) {
        s_glue.published[seat] = words[seat] & 0x0FFF;
        if (seat >= 2) RtlSetPadState(seat, s_glue.published[seat]);
    }
}

void snes_netplay_host_publish(uint32_t, const VNetInputRow* rows, int seat_count, void*) {
    // Cleared first, so that a tick without usable sync bytes does not apply those of the tick
    // before.
    s_glue.sync_valid = 0;
    const int n = seat_count < 0 ? 0 : seat_count > SNES_NETPLAY_SEATS ? SNES_NETPLAY_SEATS : seat_count;
    uint16_t words[SNES_NETPLAY_SEATS] = {};
    for (int seat = 0; seat < n; seat++) {
        const VNetInputRow& r = rows[seat];
        // A missing or short row leaves its word at 0, a released pad, and does not disturb the
        // other seats.
        if (r.valid && r.payload_length >= 2)
            words[seat] = static_cast<uint16_t>(r.payload[0] | r.payload[1] << 8);
    }
    snes_netplay_publish_words(words, n);
    // Only the sync bytes of seat 0 are kept: the host's are the ones that apply on every peer.
    if (n > 0 && rows[0].valid && rows[0].payload_length >= 4) {
        s_glue.sync_bytes[0] = rows[0].payload[2];
        s_glue.sync_bytes[1] = rows[0].payload[3];
        s_glue.sync_valid = 1;
    }
}

// ---- per frame ----------------------------------------------------------------------------------

void snes_netplay_pump(void) {
    if (!have_session()) return;
    pump_session();
    snes_netplay_diag_tick();
}

// Called with the local pad before the admission is polled. Only the low 12 bits are kept, and
// while a menu holds the match the pad is forced to 0 so that menu presses do not reach the game.
void snes_netplay_stage_local(uint16_t bits) {
    uint16_t pad = bits & 0x0FFF;
    if (menu_episode()) pad = 0;
    if (!have_session()) {
        s_glue.staged_pad = pad;
        return;
    }
    if (s_rollback) {
        snes_netplay_rb_stage_local(pad);
        s_glue.staged_pad = pad;
        s_glue.staged = 1;
        return;
    }
    if (vnet_session_is_running(s_glue.session)) {
        const uint32_t tick = vnet_session_sim_tick(s_glue.session);
        // In delay-sync the first pad staged for a tick stands and later ones are ignored until
        // the frame is finished. The flag is needed beside the number: in a fresh glue staged_tick
        // is 0, which would otherwise look as if tick 0 had been staged already.
        if (s_glue.staged_for_tick && s_glue.staged_tick == tick) return;
        s_glue.staged_pad = pad;
        s_glue.staged = 1;
        s_glue.staged_for_tick = 1;
        s_glue.staged_tick = tick;
        return;
    }
    s_glue.staged_pad = pad;
    s_glue.staged = 1;
}

namespace {

// Delay-sync: the session's admission of its current tick, at most once per tick.
int admit_delay_sync(void) {
    // A tick that is not admitted changes nothing here, so the caller can simply poll again. The
    // sync bytes are applied only after an admission, before the game runs the frame.
    if (vnet_session_try_admit(s_glue.session, vnet_session_sim_tick(s_glue.session)) == 0) return 0;
    s_glue.admitted = 1;
    snes_netplay_apply_host_sync();
    return 1;
}

// Pumps first and then goes through the reasons to hold, in order; only when none applies is the
// current tick offered for admission.
int poll_admit_inner(void) {
    pump_session();
    if (!s_glue.session) return 0;  // the pump's state step may have ended the match
    if (!vnet_session_is_running(s_glue.session)) {
        // The driver is polled even before the session runs, but its answer is dropped: no frame
        // may run yet.
        if (s_rollback) snes_netplay_rb_poll_admit();
        return 0;
    }
    // A guest whose game has SRAM waits for the host's copy. Running a frame on different SRAM
    // would set the peers apart from the first tick.
    if (s_glue.local_seat != 0 && !s_glue.sram_synced && g_sram && g_sram_size > 0) return 0;
    if (!s_rollback && snes_netplay_boot_holds()) return 0;
    if (menu_episode()) {
        // During a menu frames run only to bring this peer up to the agreed hold tick, and only
        // until the state has been applied.
        if (s_glue.menu_state_applied || !s_glue.menu_hold_active) return 0;
        if (vnet_session_state_inbound_mask(s_glue.session) ||
            vnet_session_state_pending_receivers(s_glue.session))
            return 0;
        if (s_rollback) return snes_netplay_rb_poll_admit();
        // With a hold tick of 100, tick 99 is still admitted and tick 100 is not, so delay-sync
        // peers stop at the same point.
        if (vnet_session_sim_tick(s_glue.session) >= s_glue.menu_hold_tick) return 0;
        return admit_delay_sync();
    }
    if (vnet_session_state_busy(s_glue.session) || s_glue.load_phase) return 0;
    if (s_rollback) return snes_netplay_rb_poll_admit();
    return admit_delay_sync();
}

}  // namespace

namespace {

// The rollback driver's admissions as stalls and runs of stalls, as the session keeps its own.
void note_rb_admission(int admitted) {
    const uint64_t now = platform_ticks_ms();
    if (admitted) {
        s_glue.rb_admitted++;
        s_glue.rb_stall_count = 0;
        s_glue.rb_stall_ms = 0;
        return;
    }
    // The count is tested before it is raised, so only the first stall after an admission opens a
    // new run and sets its start.
    if (s_glue.rb_stall_count++ == 0) {
        s_glue.rb_stall_runs++;
        s_glue.rb_stall_start_ms = now ? now : 1;
    }
    s_glue.rb_stall_ms =
        static_cast<uint32_t>(now > s_glue.rb_stall_start_ms ? now - s_glue.rb_stall_start_ms : 0);
    if (s_glue.rb_stall_ms > s_glue.rb_longest_stall_ms) s_glue.rb_longest_stall_ms = s_glue.rb_stall_ms;
}

}  // namespace

int snes_netplay_poll_admit(void) {
    // Without a match the frame is free to run, so the same main loop serves solo play.
    if (!have_session()) return 1;
    // A tick admitted but not yet finished is not admitted again, and this way out skips the pump
    // too.
    if (!s_rollback && s_glue.admitted && !menu_episode()) return 1;
    const int admitted = poll_admit_inner();
    // s_rollback is tested first because the poll may have shut the match down; that clears it,
    // and the session is then not asked.
    if (s_rollback && vnet_session_is_running(s_glue.session)) note_rb_admission(admitted);
    take_rb_return_to_lobby();
    snes_netplay_diag_tick();
    return admitted;
}

void snes_netplay_finish_frame(void) {
    if (!have_session()) return;
    if (s_rollback) {
        snes_netplay_rb_finish_frame();
        s_glue.frames_finished++;
        return;
    }
    // Without an admission the tick must not move, so a finish on a held frame does nothing.
    if (!s_glue.admitted) return;
    // Read before the advance, which moves the tick on; afterwards the first frame could no longer
    // be recognised.
    const bool first = vnet_session_sim_tick(s_glue.session) == 0;
    vnet_session_advance(s_glue.session);
    if (first) snes_netplay_boot_note_local();
    s_glue.frames_finished++;
    s_glue.admitted = 0;
    // Opens staging for the next tick, and the cleared admission above makes the next poll ask the
    // session again.
    s_glue.staged_for_tick = 0;
}

uint32_t snes_netplay_published_inputs(void) {
    if (!have_session()) return 0;
    // Seat 0 takes bits 0 to 11 and seat 1 bits 12 to 23: pads 0x001 and 0x800 give 0x800001.
    return static_cast<uint32_t>(s_glue.published[0] & 0x0FFF) |
           static_cast<uint32_t>(s_glue.published[1] & 0x0FFF) << 12;
}

uint32_t snes_netplay_active_mask(void) {
    return SNES_NETPLAY_ACTIVE_MASK;
}

// Matches what snes_netplay_stage_local would accept: in running delay-sync a tick needs one
// sample only, and otherwise each sample is taken.
bool snes_netplay_needs_local_sample(void) {
    if (!have_session()) return false;
    if (!s_rollback && vnet_session_is_running(s_glue.session))
        return !(s_glue.staged_for_tick && s_glue.staged_tick == vnet_session_sim_tick(s_glue.session));
    return true;
}

void snes_netplay_apply_host_sync(void) {
    // Does nothing when the last published row of the host carried no sync bytes or the game
    // installed no hook.
    if (s_glue.sync_valid && s_sync_apply) s_sync_apply(s_glue.sync_bytes);
}

void snes_netplay_connect_wait_reset(void) {
    s_connect_wait_start = 0;
}

// The clock starts with the first call that finds the session not yet running, not with the start
// of the match. A limit of 0 switches the time-out off, and a session that runs resets the clock,
// so a later wait is measured afresh.
int snes_netplay_connect_timed_out(uint32_t ms) {
    if (ms == 0 || !have_session()) return 0;
    if (vnet_session_is_running(s_glue.session)) {
        s_connect_wait_start = 0;
        return 0;
    }
    const uint64_t now = platform_ticks_ms();
    if (s_connect_wait_start == 0) s_connect_wait_start = now ? now : 1;
    return now - s_connect_wait_start >= ms;
}
