/*
 * Holds the lobby client's shared state and the settings the game gives it, and answers simple
 * questions about the connection. Setters copy texts into fixed buffers and bring them to a usable
 * form, so the getters can return them directly. Environment variables can override the server URL
 * and the game version; they are looked up at each call, under a general name and one with the
 * configured prefix. vnet_lobby_configure therefore has to run before anything that relies on the
 * prefixed names.
 */
#include "netplay/vnet_lobby_client.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "netplay/vnet_lobby_client_internal.h"
#include "netplay/vnet_shown_text.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "shell/util.h"

#ifndef PELLORY_LOBBY_HOST
#define PELLORY_LOBBY_HOST "localhost"
#endif

// Constant-initialised: zero but for these two fields, ready before any constructor runs. GCC 12
// warns of every field a designated initialiser leaves out, though the language makes them zero,
// as meant here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
VNetLobbyClient g_lc = {.sock = -1, .game_version = "dev"};
#pragma GCC diagnostic pop
VNetLobbyCfg g_cfg = {"unknown", 4, 2, ""};
VNetLobbyCodec g_codec = {};
// Either empty or exactly 64 lower-case hex digits and the terminator.
char g_disc_fp[65] = "";
int g_launch_blocked = 0;
int g_allow_spectators_pref = 0;
VNetModOfferFn g_mod_offer_fn = nullptr;
void* g_mod_offer_ctx = nullptr;
int g_relay_host_pref = 1;
int g_relay_via_ice_pref = 1;
int g_srv_ping_wanted = 1;
int g_srv_rtt_ms = -1;
uint64_t g_srv_ping_sent_ms = 0;
int g_srv_rtt_reported = -1;

namespace {

// One count for every pair: the disagreement is reported once per process.
int s_disagree_reported = 0;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Resolves one pair: the VNET_ variable and the prefixed twin.
const char* env_pair(const char* vnet_name, const char* suffix) {
    // An empty variable counts as unset, for the general name and the twin alike. The prefix is
    // joined as it stands, so it must bring its own separator: "GAME_" and "LOBBY_URL" give
    // "GAME_LOBBY_URL".
    const char* general = platform_env_get(vnet_name);
    if (general && !*general) general = nullptr;
    if (!g_cfg.env_prefix[0]) return general;
    char twin_name[64];
    std::snprintf(twin_name, sizeof twin_name, "%s%s", g_cfg.env_prefix, suffix);
    const char* twin = platform_env_get(twin_name);
    if (twin && !*twin) twin = nullptr;
    if (!general) return twin;
    // The increment comes last, so it counts only real disagreements and the first one alone is
    // printed.
    if (twin && std::strcmp(general, twin) != 0 && s_disagree_reported++ == 0) {
        platform_diag("vnet_lobby", "vnet_lobby: %s=\"%s\" and %s=\"%s\" disagree; using %s", vnet_name,
                      general, twin_name, twin, vnet_name);
    }
    return general;
}

}  // namespace

size_t lobby_copy_text(char* dst, size_t capacity, const char* src) {
    return utf8_copy(dst, capacity, src);
}

size_t lobby_copy_clean_text(char* dst, size_t capacity, const char* src) {
    const char* text = src ? src : "";
    // strlen needs a string, hence the empty one for null above. The temporary that owns the
    // cleaned text lives until the copy has returned.
    return lobby_copy_text(dst, capacity,
                           vnet_shown_kept(text, std::strlen(text), std::strlen(text)).c_str());
}

// Only these two settings can be overridden; any other suffix gives null.
const char* lobby_env(const char* suffix) {
    if (std::strcmp(suffix, "LOBBY_URL") == 0) return env_pair("VNET_LOBBY_URL", suffix);
    if (std::strcmp(suffix, "GAME_VERSION") == 0) return env_pair("VNET_LOBBY_GAME_VERSION", suffix);
    return nullptr;
}

int lobby_version_forced(void) {
    return lobby_env("GAME_VERSION") ? 1 : 0;
}

void vnet_lobby_configure(const VNetLobbyConfig* config) {
    if (!config) return;
    lobby_copy_text(g_cfg.platform, sizeof g_cfg.platform,
                    config->platform && *config->platform ? config->platform : "unknown");
    // Zero or less means the default 4, 1 is raised to 2, 2 to 8 are kept, and 12 becomes 8.
    if (config->max_seats <= 0) {
        g_cfg.max_seats = 4;
    } else if (config->max_seats == 1) {
        g_cfg.max_seats = 2;
    } else {
        g_cfg.max_seats = config->max_seats > 8 ? 8 : config->max_seats;
    }
    g_cfg.automatch_seats = config->automatch_seats < 2 ? 2 : config->automatch_seats;
    // Stored before the identity is set, because the search for a forced version uses the prefix.
    lobby_copy_text(g_cfg.env_prefix, sizeof g_cfg.env_prefix, config->env_prefix);
    if (config->game_name) {
        vnet_lobby_set_game_identity(config->game_name, config->game_version);
    } else if (config->game_version) {
        // A version without a name keeps the current name; with neither, the identity stays as it
        // was.
        vnet_lobby_set_game_identity(g_lc.game_name, config->game_version);
    }
}

void vnet_lobby_set_game_identity(const char* game_name, const char* game_version) {
    const char* forced = lobby_env("GAME_VERSION");
    // Both texts go through locals first, since vnet_lobby_configure may pass g_lc.game_name
    // itself, which must not be copied onto itself.
    char name[sizeof g_lc.game_name];
    lobby_copy_text(name, sizeof name, game_name);
    char given[sizeof g_lc.game_version];
    lobby_copy_text(given, sizeof given, game_version && *game_version ? game_version : "dev");
    std::memcpy(g_lc.game_name, name, sizeof name);
    if (!forced) {
        std::memcpy(g_lc.game_version, given, sizeof given);
        return;
    }
    // The forced version wins over the given one, which is kept only for the message below.
    lobby_copy_text(g_lc.game_version, sizeof g_lc.game_version, forced);
    const bool prefixed = g_cfg.env_prefix[0] != 0;
    platform_diag(
        "vnet_lobby",
        "vnet_lobby: game_version FORCED to \"%s\" by VNET_LOBBY_GAME_VERSION%s%s%s (this build is really "
        "\"%s\"). Testing override -- both peers must be the same build.",
        g_lc.game_version, prefixed ? " / " : "", prefixed ? g_cfg.env_prefix : "",
        prefixed ? "GAME_VERSION" : "", given);
}

const char* vnet_lobby_game_version(void) {
    return g_lc.game_version[0] ? g_lc.game_version : "dev";
}

// 0 when the version is forced or contains a '+', as in "1.2.0+abc"; 1 for a plain "1.2.0" or
// "dev".
int vnet_lobby_version_filter_strict(void) {
    if (lobby_version_forced()) return 0;
    return std::strchr(g_lc.game_version, '+') ? 0 : 1;
}

const char* vnet_lobby_default_url(void) {
    const char* url = lobby_env("LOBBY_URL");
    return url ? url : "ws://" PELLORY_LOBBY_HOST ":8765/";
}

void vnet_lobby_set_display_name(const char* name) {
    if (!name) return;
    char previous[sizeof g_lc.display_name];
    std::memcpy(previous, g_lc.display_name, sizeof previous);
    lobby_copy_text(g_lc.display_name, sizeof g_lc.display_name, name);
    // Compares the stored texts, not the argument, so a name that ends up the same after copying
    // sends nothing. Without an open connection the name is only kept.
    if (g_lc.open && g_lc.sock >= 0 && std::strcmp(previous, g_lc.display_name) != 0) send_hello();
}

const char* vnet_lobby_display_name(void) {
    return g_lc.display_name;
}

const char* vnet_lobby_player_id(void) {
    return g_lc.player_id;
}

const char* vnet_lobby_host_player_id(void) {
    return g_lc.host_player_id;
}

// The members are copied, so the codec struct may go away afterwards, but what user points to must
// live as long as the codec is set. Null removes the codec.
void vnet_lobby_set_caps_codec(const VNetCapsCodec* codec) {
    if (!codec) {
        g_codec = VNetLobbyCodec{};
        return;
    }
    g_codec.write = codec->write;
    g_codec.parse = codec->parse;
    g_codec.user = codec->user;
}

void vnet_lobby_set_disc_fp(const char* fingerprint) {
    // Cleared first, so a null or malformed fingerprint also removes the earlier one. All 64
    // characters are checked before any is copied, so no partial value is left.
    g_disc_fp[0] = 0;
    if (!fingerprint || std::strlen(fingerprint) != 64) return;
    for (int i = 0; i < 64; i++)
        if (!is_hex_digit(fingerprint[i])) return;
    for (int i = 0; i < 64; i++) {
        const char c = fingerprint[i];
        g_disc_fp[i] = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    g_disc_fp[64] = 0;
    platform_diag("vnet_lobby", "vnet_lobby: rom fingerprint %.16s... (disc_fp)", g_disc_fp);
}

const char* vnet_lobby_disc_fp(void) {
    return g_disc_fp;
}

// Function and context are replaced together; the context must stay valid while the supplier is
// set.
void vnet_lobby_set_mod_offer_supplier(VNetModOfferFn fn, void* user) {
    g_mod_offer_fn = fn;
    g_mod_offer_ctx = user;
}

int vnet_lobby_set_allow_spectators(int allow) {
    g_allow_spectators_pref = allow ? 1 : 0;
    return g_allow_spectators_pref;
}

int vnet_lobby_allow_spectators_pref(void) {
    return g_allow_spectators_pref;
}

int vnet_lobby_connected(void) {
    return g_lc.open && g_lc.sock >= 0 ? 1 : 0;
}

// Stricter than connected: the ws_ready flag must be set and a player id present as well.
int vnet_lobby_ready(void) {
    return vnet_lobby_connected() && g_lc.ws_ready && g_lc.player_id[0] ? 1 : 0;
}

// Empty while disconnected, even if g_lc still holds a URL.
const char* vnet_lobby_url(void) {
    return vnet_lobby_connected() && g_lc.url[0] ? g_lc.url : "";
}

int vnet_lobby_in_lobby(void) {
    return g_lc.in_lobby;
}

int vnet_lobby_is_host(void) {
    return g_lc.is_host;
}

// Points into the live state, not at a copy, so later changes show through it and writes by the
// caller change the client.
VNetLobbyJoinInfo* vnet_lobby_join_info(void) {
    return &g_lc.join;
}

void vnet_lobby_clear_last_error(void) {
    g_lc.join.last_error[0] = 0;
}
