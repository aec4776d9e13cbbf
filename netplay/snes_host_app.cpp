// The session configuration as the desktop host fills it: defaults overridden by the
// environment for a session started by hand, or a lobby launch record with the environment
// layered in between; and the soft return to the lobby after a match.
#include "netplay/snes_host_app.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/launcher_records.h"
#include "netplay/snes_lobby_client.h"
#include "netplay/snes_netplay.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vnet_lobby_client.h"
#include "platform/platform_env.h"

namespace {

// Decimal, parsed as far as digits go ("12x" is 12, "x" is 0), kept within 32 bits.
long long leading_number(const char* text) {
    errno = 0;
    const long long v = std::strtoll(text, nullptr, 10);
    return v;
}

// Out-of-range numbers clamp: "3000000000" gives 2147483647. strtoll itself saturates, so even
// longer digit strings end at the same bounds.
int32_t leading_int(const char* text) {
    const long long v = leading_number(text);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// strtoull accepts a minus sign and wraps, so "-5" becomes a huge value and ends at UINT32_MAX.
uint32_t leading_uint(const char* text) {
    const unsigned long long v = std::strtoull(text, nullptr, 10);
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// The variable's value when set and non-empty, else null.
const char* env_value(const char* name) {
    const char* v = platform_env_get(name);
    return v && *v ? v : nullptr;
}

// Text without leading digits still overwrites the field, with 0; only an unset or empty variable
// keeps it.
void set_int(const char* name, int32_t* field) {
    if (const char* v = env_value(name)) *field = leading_int(v);
}

// dst must have room for SNES_NETPLAY_ENDPOINT_BYTES. Longer text is cut but still terminated, and
// null becomes empty text.
void copy_endpoint(char* dst, const char* src) {
    std::snprintf(dst, SNES_NETPLAY_ENDPOINT_BYTES, "%s", src ? src : "");
}

}  // namespace

void snes_netplay_config_defaults(SnesNetplayConfig* config) {
    if (!config) return;
    // Fields not assigned below, such as enabled, local_seat, prediction and transport, get their
    // 0 here.
    std::memset(config, 0, sizeof *config);
    config->seats = 2;
    config->input_player = -1;
    config->input_delay = 2;
    config->rollback = 1;
    config->session_id = 1;
    copy_endpoint(config->bind, "0.0.0.0:7777");
    copy_endpoint(config->peer, "127.0.0.1:7778");
}

void snes_netplay_apply_env(SnesNetplayConfig* config) {
    if (!config) return;
    // A value starting with '0' leaves enabled as it is instead of clearing it, so SNES_NETPLAY=0
    // does not switch off a lobby launch.
    if (const char* v = env_value("SNES_NETPLAY"))
        if (v[0] != '0') config->enabled = 1;
    set_int("SNES_NET_SLOT", &config->local_seat);
    set_int("SNES_NET_SLOTS", &config->seats);
    set_int("SNES_NET_INPUT_PLAYER", &config->input_player);
    set_int("SNES_NET_DELAY", &config->input_delay);
    if (const char* v = env_value("SNES_NET_SESSION_ID")) config->session_id = leading_uint(v);
    if (const char* v = env_value("SNES_NET_BIND")) copy_endpoint(config->bind, v);
    if (const char* v = env_value("SNES_NET_PEER")) copy_endpoint(config->peer, v);
    set_int("SNES_RB_PREDICTION", &config->prediction);
    // The match is exact: any other non-empty value, even "Rollback", turns rollback off.
    if (const char* v = env_value("SNES_NET_MODE"))
        config->rollback = std::strcmp(v, "rollback") == 0 || std::strcmp(v, "rb") == 0;
    if (const char* v = env_value("SNES_NET_TRANSPORT")) {
        if (std::strcmp(v, "ice") == 0 || std::strcmp(v, "ICE") == 0) config->transport = 1;
        if (std::strcmp(v, "lan") == 0 || std::strcmp(v, "LAN") == 0) config->transport = 2;
    }
}

void snes_host_app_apply_launch(const VantrelLauncherCNetplayLaunch* launch, SnesHostLaunchPlan* plan) {
    if (!plan) return;
    std::memset(plan, 0, sizeof *plan);
    // Set before the early return, so a plan without a valid record also carries -1 and not the 0
    // from memset.
    plan->ws_extra = -1;
    if (!launch || !launch->valid) return;
    plan->pending = 1;
    plan->from_lobby = 1;
    SnesNetplayConfig* c = &plan->config;
    // Must come first because it clears the whole config. The record sets no seat count, so seats
    // stays 2 unless SNES_NET_SLOTS changes it.
    snes_netplay_config_defaults(c);
    c->enabled = 1;
    c->local_seat = launch->local_slot;
    c->spectator = launch->spectator != 0;
    c->spectator_relay_seat = launch->spectator_wire_seat;
    c->input_player = launch->input_player == 0 || launch->input_player == 1 ? launch->input_player : -1;
    c->session_id = launch->session_number ? launch->session_number : 1;
    copy_endpoint(c->bind, launch->bind);
    copy_endpoint(c->peer, launch->peer);
    c->rollback = launch->rollback != 0;

    // The position matters: the environment can replace the seat, input player, session id,
    // endpoints and rollback set above, but not the values assigned unconditionally below.
    snes_netplay_apply_env(c);

    // The record's own choices win over the environment.
    if (launch->input_delay >= 0 && launch->input_delay <= 20) c->input_delay = launch->input_delay;
    if (launch->input_prediction >= 2 && launch->input_prediction <= 32)
        c->prediction = launch->input_prediction;
    // Drops whatever SNES_NET_TRANSPORT chose, so that variable has no effect on a lobby launch.
    c->transport = 0;
    c->force_turn = 0;
    c->force_input_relay = launch->force_input_relay != 0;
    c->lan_hub = launch->lan_hub != 0;
    c->ice_hub = launch->ice_hub != 0;
    // The cast widens the high half before the shift; hi 1 and lo 2 give 0x100000002.
    c->match_key = static_cast<uint64_t>(launch->match_key_hi) << 32 | launch->match_key_lo;

    // The room's caps: its widescreen columns, forced TURN always, its rollback flag unless the
    // environment chose a mode.
    const SnesMatchCaps* caps = snes_lobby_match_caps();
    if (caps->valid) {
        plan->ws_extra = caps->ws_extra;
        if (caps->force_turn) c->force_turn = 1;
        // The room's flag replaces the one from the launch record, so rollback is decided by the
        // environment first, then valid caps, then the record.
        if (!platform_env_is_set("SNES_NET_MODE")) c->rollback = caps->rollback != 0;
    }
}

// The first two calls run even without a relaunch record or resume; these two only decide whether
// the record is filled in.
const char* snes_host_app_begin_soft_return(SnesHostRelaunch* relaunch, int resume) {
    vantrel_netplay_host_prepare_rematch();
    snes_netplay_clear_return_to_lobby();
    const char* endpoint = vantrel_netplay_host_resume_endpoint();
    if (relaunch && resume) {
        relaunch->return_to_lobby = 1;
        // Stores the pointer, not a copy of the text. A null or empty endpoint leaves the record's
        // earlier value in place.
        if (endpoint && *endpoint) relaunch->endpoint = endpoint;
    }
    return endpoint;
}
