// The SNES game's view of the lobby client: its match caps layout (widescreen presentation
// travels with the room), the codec that carries those keys inside "match_caps", and the lobby
// client's entry points wrapped with a one-time SNES configuration.
#pragma once

#include <cstddef>

#include "netplay/vnet_lobby_client.h"

// The match caps as the SNES game reads them.
struct SnesMatchCaps {
    int valid;
    int widescreen;
    int widescreen_hud;
    int ignore_aspect;
    int input_delay;
    int ws_extra;  // extra widescreen columns, never negative
    int force_turn;
    int force_input_relay;
    int rollback;
    int prediction;
    int mod_plan_count;
    VNetModPkgRow mod_plan[VNET_MOD_PLAN_ROWS];
    char mod_set[512];
    char mod_cosmetic_allow[512];
};

struct SnesAutomatchRuleset {
    char id[48];
    char label[64];
    char caps_summary[96];
    SnesMatchCaps caps;
    char game_version[32];
};

// ---- snes_lobby_client.cpp: caps --------------------------------------------------------
extern const VNetCapsCodec g_snes_codec;
// The engine caps keep widescreen, widescreen HUD, ignore aspect and ws_extra in engine[1..4].
void snes_caps_from_engine(const VNetMatchCaps* in, SnesMatchCaps* out);
// Zeroes `out` first: the relay preferences and the session variant come back as 0.
void snes_caps_to_engine(const SnesMatchCaps* in, VNetMatchCaps* out);
// The codec's keys, each beginning with a comma: their length, or SIZE_MAX when they did not fit.
size_t snes_caps_write(const VNetMatchCaps* caps, char* out, size_t capacity, void* user);
// Reads the keys from a "match_caps" object; absent or mistyped keys take their defaults
// (widescreen and ignore_aspect false, widescreen_hud true, ws_extra 0; a negative ws_extra is 0).
void snes_caps_parse(const char* caps_json, VNetMatchCaps* caps, void* user);
// The host's fill_caps hook: `caps_arg`, when given, is the launcher's settings block, whose
// widescreen and ignore-aspect switches go into the caps; the game's own hook then adjusts them.
void snes_fill_caps(void* user, const void* caps_arg, VNetMatchCaps* caps);
const VNetCapsCodec* snes_lobby_caps_codec(void);

// ---- snes_lobby_client.cpp: the lobby client with the SNES configuration ----------------
// Each configures the lobby client for SNES first, once per process (the netplay host's own
// configuration replaces it when the host starts); results are the lobby client's.
void snes_lobby_configure(void);
const char* snes_lobby_default_url(void);
int snes_lobby_connect(const char* url);
// A null or empty version is "0.1.0".
void snes_lobby_set_game_identity(const char* name, const char* version);
const char* snes_lobby_game_version(void);
int snes_lobby_version_filter_strict(void);
int snes_lobby_create(const char* name, const char* game, const char* version, const char* password,
                      const char* bind, const SnesMatchCaps* caps, int seats);
// The current room's caps; a zeroed record when there are none. Never null.
const SnesMatchCaps* snes_lobby_match_caps(void);
int snes_lobby_set_match_caps(const SnesMatchCaps* caps);
int snes_lobby_request_start(const SnesMatchCaps* caps);
// 1 when the ruleset exists and `out` is given, else 0.
int snes_lobby_automatch_ruleset_get(int index, SnesAutomatchRuleset* out);
