// The per-game profile: behaviour tuned to one game that generic chip code must not assume.
// The registered game installs its profile; with none installed every such rule is off and the
// chips behave as the console's hardware alone dictates.
#pragma once

#include <cstdint>

// Row-shift signals of the world-tile shadow's retained-history mode (bits of
// `ws_row_signals`).
enum : uint32_t {
    GAME_PROFILE_WS_EST = 1u << 0,          // best vertical match of the two viewport snapshots
    GAME_PROFILE_WS_MASS = 1u << 1,         // best overlap of the per-row occupancy profiles
    GAME_PROFILE_WS_REVEAL = 1u << 2,       // rows appearing at the top or bottom, centroid drift
    GAME_PROFILE_WS_DECK = 1u << 3,         // the densest row ("deck") moving
    GAME_PROFILE_WS_WORLD_DELTA = 1u << 4,  // the game's own world-row change, checked on the view
    GAME_PROFILE_WS_ALL_SIGNALS = 0x1F,
};

struct GameProfile {
    const char* name;

    // ---- World-tile shadow.
    // Retained-history mode (viewport rows kept west of the view, shifted by estimated vertical
    // motion) is honoured only when set; otherwise a layer asking for it works as a plain world
    // map learned from VRAM.
    uint8_t ws_retained_history;
    // The "[ws_ylog]" decision log may be switched on through PELLORY_WS_YLOG.
    uint8_t ws_ylog;
    // A tilemap word the game draws as an empty cell besides the words whose bits other than
    // bit 9 are all zero; -1 for none.
    int32_t ws_empty_tile;
    uint32_t ws_row_signals;    // GAME_PROFILE_WS_* bits in force
    int32_t ws_row_search;      // the signals search row shifts of -n..n (1-31)
    int32_t ws_min_row_mass;    // non-empty cells each snapshot needs for the mass and reveal signals
    int32_t ws_deck_min_cells;  // a deck row holds more non-empty cells than this
    int32_t ws_west_keep;       // retained columns west of the view when the game asks for 0 (1-32)

    // ---- Interpreter bridge and LLE scheduler (fields below default to "none").
    // A direct-page wait loop "LDA dp / BEQ -4" (bytes A5 dd F0 FC, native mode, 8-bit A, D = 0)
    // that the scheduler runs without the interpreter while the vertical timer IRQ is armed at
    // line lle_dp_wait_vtimer. 0: none.
    uint32_t lle_dp_wait_pc = 0;  // 24-bit PC of the LDA
    uint8_t lle_dp_wait_addr = 0;
    uint16_t lle_dp_wait_vtimer = 0;
    // PCs of "LDA $4212 / branch" vertical-blank waits whose idle time the scheduler may skip.
    const uint32_t* lle_vblank_wait_pcs = nullptr;
    uint32_t lle_vblank_wait_pc_count = 0;
    // Start PC of the fallback whose stores the scoped write log records by default
    // (PELLORY_WLOG_INTERP_TARGET overrides it); 0: none.
    uint32_t wlog_interp_target = 0;
    // PC range traced by PELLORY_C2WATCH; an empty range (hi < lo) traces nothing.
    uint32_t c2watch_lo = 1;
    uint32_t c2watch_hi = 0;
    // PELLORY_YIELD_STACK_DIAG reports unwinds consumed after this frame only.
    int32_t yield_stack_diag_after_frame = 0;
};

// ---- game_profile.cpp ---------------------------------------------------------------------
// The profile is the caller's and must outlive its installation; null uninstalls.
void game_profile_install(const GameProfile* profile);
// The installed profile, or null. Inline: the interpreter asks for it on every step.
extern const GameProfile* g_game_profile;
inline const GameProfile* game_profile_current() {
    return g_game_profile;
}
