/*
 * Translates the SNES match settings to and from the netplay engine's general caps record, and
 * offers the lobby client's calls with SNES types. The display settings sit in numbered engine
 * slots: one pair of functions converts whole records, another writes and reads those slots as
 * JSON members. The lobby wrappers run configure_once before anything else, so the client has its
 * configuration and codec whichever wrapper comes first. When the host fills its caps,
 * snes_fill_caps converts them to the SNES form, lays the launcher's settings and then the game's
 * hook over them, and converts them back.
 */
#include "netplay/snes_lobby_client.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/launcher_records.h"
#include "netplay/snes_host_lobby.h"

namespace {

// Where the SNES keys sit among the engine fields.
constexpr int ENGINE_WIDESCREEN = 1;
// Converters, writer and parser share these indices and must agree on them; the JSON carries
// names, not indices.
constexpr int ENGINE_WIDESCREEN_HUD = 2;
constexpr int ENGINE_IGNORE_ASPECT = 3;
constexpr int ENGINE_WS_EXTRA = 4;

// Serves as the configured game version, the codec's version and the fallback for an empty version
// in snes_lobby_set_game_identity.
constexpr const char* SNES_CODEC_VERSION = "0.1.0";

int s_configured;
// The one record behind snes_lobby_match_caps; each call there overwrites it.
SnesMatchCaps s_match_caps;

// Brings any non-zero setting to 1, so 2 and -1 both count as on.
int bit01(int v) {
    return v ? 1 : 0;
}

void configure_once() {
    if (s_configured) return;
    // Set before the calls below, so a wrapper reached from within them returns here at once
    // instead of configuring again.
    s_configured = 1;
    VNetLobbyConfig config{};
    config.game_name = nullptr;
    config.game_version = SNES_CODEC_VERSION;
    config.platform = "snes";
    config.max_seats = 4;
    config.automatch_seats = 0;
    config.env_prefix = "SNES_NET_";
    vnet_lobby_configure(&config);
    vnet_lobby_set_caps_codec(&g_snes_codec);
}

// The engine caps of an SNES record, or null for a null one.
const VNetMatchCaps* engine_or_null(const SnesMatchCaps* caps, VNetMatchCaps* engine) {
    // A null record stays null for the client instead of turning into zeroed caps. Otherwise the
    // result points at the caller's local `engine`, so it is good only until that caller returns.
    if (!caps) return nullptr;
    snes_caps_to_engine(caps, engine);
    return engine;
}

}  // namespace

const VNetCapsCodec g_snes_codec = {snes_caps_write, snes_caps_parse, nullptr, SNES_CODEC_VERSION};

// ---- caps -------------------------------------------------------------------------------------

void snes_caps_from_engine(const VNetMatchCaps* in, SnesMatchCaps* out) {
    if (!out) return;
    *out = SnesMatchCaps{};
    // Null input leaves a zeroed record with `valid` 0, which snes_lobby_match_caps relies on.
    if (!in) return;
    out->valid = in->valid;
    out->widescreen = in->engine[ENGINE_WIDESCREEN];
    out->widescreen_hud = in->engine[ENGINE_WIDESCREEN_HUD];
    out->ignore_aspect = in->engine[ENGINE_IGNORE_ASPECT];
    out->ws_extra = in->engine[ENGINE_WS_EXTRA];
    out->input_delay = in->input_delay;
    out->prediction = in->input_prediction;
    out->force_turn = in->force_turn;
    out->force_input_relay = in->force_input_relay;
    out->rollback = in->rollback;
    out->mod_plan_count = in->mod_plan_count;
    // The sizes are those of the target here and in snes_caps_to_engine, so these three arrays
    // must be equally large in both records, or one direction would read past its source.
    std::memcpy(out->mod_plan, in->mod_plan, sizeof out->mod_plan);
    std::memcpy(out->mod_set, in->mod_set, sizeof out->mod_set);
    std::memcpy(out->mod_cosmetic_allow, in->mod_cosmetic_allow, sizeof out->mod_cosmetic_allow);
}

// Engine fields without an SNES counterpart, such as slot 0, come out zero, also after the round
// trip in snes_fill_caps.
void snes_caps_to_engine(const SnesMatchCaps* in, VNetMatchCaps* out) {
    if (!out) return;
    *out = VNetMatchCaps{};
    if (!in) return;
    out->valid = in->valid;
    out->engine[ENGINE_WIDESCREEN] = in->widescreen;
    out->engine[ENGINE_WIDESCREEN_HUD] = in->widescreen_hud;
    out->engine[ENGINE_IGNORE_ASPECT] = in->ignore_aspect;
    out->engine[ENGINE_WS_EXTRA] = in->ws_extra;
    out->input_delay = in->input_delay;
    out->input_prediction = in->prediction;
    out->force_turn = in->force_turn;
    out->force_input_relay = in->force_input_relay;
    out->rollback = in->rollback;
    out->mod_plan_count = in->mod_plan_count;
    std::memcpy(out->mod_plan, in->mod_plan, sizeof out->mod_plan);
    std::memcpy(out->mod_set, in->mod_set, sizeof out->mod_set);
    std::memcpy(out->mod_cosmetic_allow, in->mod_cosmetic_allow, sizeof out->mod_cosmetic_allow);
}

// Writes a fragment, not an object: the leading comma makes it follow an earlier member. Slots 1,
// 1, 0 and 8 give `,"widescreen":true,"widescreen_hud":true,"ignore_aspect":false,"ws_extra":8`,
// which returns 75 and needs a capacity of 76 for the terminator.
size_t snes_caps_write(const VNetMatchCaps* caps, char* out, size_t capacity, void*) {
    if (!caps || !out || capacity == 0) return SIZE_MAX;
    const int n = std::snprintf(
        out, capacity, ",\"widescreen\":%s,\"widescreen_hud\":%s,\"ignore_aspect\":%s,\"ws_extra\":%d",
        caps->engine[ENGINE_WIDESCREEN] ? "true" : "false",
        caps->engine[ENGINE_WIDESCREEN_HUD] ? "true" : "false",
        caps->engine[ENGINE_IGNORE_ASPECT] ? "true" : "false", caps->engine[ENGINE_WS_EXTRA]);
    // snprintf answers the length it wanted, so a result equal to the capacity already means that
    // the last character was lost.
    if (n < 0 || static_cast<size_t>(n) >= capacity) {
        // A cut fragment would break the JSON around it, so the buffer is emptied.
        out[0] = 0;
        return SIZE_MAX;
    }
    return static_cast<size_t>(n);
}

void snes_caps_parse(const char* caps_json, VNetMatchCaps* caps, void*) {
    if (!caps) return;
    caps->engine[ENGINE_WIDESCREEN] = vnet_lobby_json_get_bool(caps_json, "widescreen", 0);
    // The HUD flag falls back to 1, unlike the others, so caps that lack the key have it on.
    caps->engine[ENGINE_WIDESCREEN_HUD] = vnet_lobby_json_get_bool(caps_json, "widescreen_hud", 1);
    caps->engine[ENGINE_IGNORE_ASPECT] = vnet_lobby_json_get_bool(caps_json, "ignore_aspect", 0);
    const int extra = vnet_lobby_json_get_int(caps_json, "ws_extra", 0);
    // A negative width is taken as none: -3 becomes 0, while 8 stays 8.
    caps->engine[ENGINE_WS_EXTRA] = extra < 0 ? 0 : extra;
}

void snes_fill_caps(void*, const void* caps_arg, VNetMatchCaps* caps) {
    if (!caps) return;
    SnesMatchCaps snes;
    snes_caps_from_engine(caps, &snes);
    if (caps_arg) {
        // The settings block has no widescreen-HUD switch of its own; that flag stays as the
        // caps had it unless the game's hook sets it.
        const LauncherSettings* settings = static_cast<const LauncherSettings*>(caps_arg);
        snes.widescreen = bit01(settings->widescreen);
        snes.ignore_aspect = bit01(settings->ignore_aspect_ratio);
    }
    const SnesHostLobbyOptions* options = snes_host_lobby_options();
    // Runs after the settings are applied, so the game's hook has the last word on every field of
    // the SNES record.
    if (options->fill_caps) options->fill_caps(options->fill_caps_user, caps_arg, &snes);
    // Clears `caps` before filling it, which is why the work above is done on a separate record.
    snes_caps_to_engine(&snes, caps);
}

const VNetCapsCodec* snes_lobby_caps_codec(void) {
    return &g_snes_codec;
}

// ---- lobby wrappers ---------------------------------------------------------------------------

void snes_lobby_configure(void) {
    configure_once();
}

const char* snes_lobby_default_url(void) {
    configure_once();
    return vnet_lobby_default_url();
}

int snes_lobby_connect(const char* url) {
    configure_once();
    return vnet_lobby_connect(url);
}

void snes_lobby_set_game_identity(const char* name, const char* version) {
    configure_once();
    vnet_lobby_set_game_identity(name, version && version[0] ? version : SNES_CODEC_VERSION);
}

const char* snes_lobby_game_version(void) {
    configure_once();
    return vnet_lobby_game_version();
}

int snes_lobby_version_filter_strict(void) {
    configure_once();
    return vnet_lobby_version_filter_strict();
}

int snes_lobby_create(const char* name, const char* game, const char* version, const char* password,
                      const char* bind, const SnesMatchCaps* caps, int seats) {
    configure_once();
    VNetMatchCaps engine;
    return vnet_lobby_create(name, game, version, password, bind, engine_or_null(caps, &engine), seats);
}

const SnesMatchCaps* snes_lobby_match_caps(void) {
    configure_once();
    const VNetMatchCaps* caps = vnet_lobby_match_caps();
    // Missing or invalid caps are passed on as null, so the caller gets a zeroed record and never
    // a null pointer.
    snes_caps_from_engine(caps && caps->valid ? caps : nullptr, &s_match_caps);
    return &s_match_caps;
}

int snes_lobby_set_match_caps(const SnesMatchCaps* caps) {
    configure_once();
    VNetMatchCaps engine;
    return vnet_lobby_set_match_caps(engine_or_null(caps, &engine));
}

int snes_lobby_request_start(const SnesMatchCaps* caps) {
    configure_once();
    VNetMatchCaps engine;
    return vnet_lobby_request_start(engine_or_null(caps, &engine));
}

int snes_lobby_automatch_ruleset_get(int index, SnesAutomatchRuleset* out) {
    configure_once();
    if (!out) return 0;
    // The row is fetched into a local first, so `out` stays untouched when the client has none at
    // `index`.
    VNetAutomatchRuleset row{};
    if (!vnet_lobby_automatch_ruleset_get(index, &row)) return 0;
    *out = SnesAutomatchRuleset{};
    std::memcpy(out->id, row.id, sizeof out->id);
    std::memcpy(out->label, row.label, sizeof out->label);
    std::memcpy(out->caps_summary, row.caps_summary, sizeof out->caps_summary);
    std::memcpy(out->game_version, row.game_version, sizeof out->game_version);
    snes_caps_from_engine(&row.caps, &out->caps);
    return 1;
}
