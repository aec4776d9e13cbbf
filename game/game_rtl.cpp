#include "game/game_rtl.h"

#include "core/game_profile.h"
#include "game/game_catalog.h"
#include "game/game_rtl_internal.h"
#include "host/host_main.h"
#include "hw/ppu/ppu.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"
#include "runtime/joypad.h"

// ---- the game's profile ------------------------------------------------------------------

// "LDA $4212 / branch" vertical-blank waits of the game's program, in its banks $C0-$CC.
static const uint32_t kVblankWaitPcs[] = {
    0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87,
    0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A,
    0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553,
};
static_assert(sizeof kVblankWaitPcs / sizeof kVblankWaitPcs[0] == 22, "the game has 22 known waits");

const GameProfile kGameProfile = {
    GAME_CATALOG_SLUG,
    // World-tile shadow: the game's overworld layer keeps scrolled-out columns; tile $0DAE is
    // its blank cell.
    1,
    1,
    0x0DAE,
    GAME_PROFILE_WS_ALL_SIGNALS,
    8,   // row shifts searched: -8..8
    8,   // non-empty cells each snapshot needs for the mass and reveal signals
    4,   // a deck row holds more non-empty cells than this
    12,  // columns kept west of the view
    // Main-loop wait on direct-page $D9, set by the V-timer IRQ at line 216.
    0xC084B2,
    0xD9,
    216,
    kVblankWaitPcs,
    sizeof kVblankWaitPcs / sizeof kVblankWaitPcs[0],
    0xBB8CB5,
    0xC2FC40,
    0xC2FF00,
    5389,
};

// ---- the record --------------------------------------------------------------------------

// Save states, rollback and RtlReset need the beam driver's resume state and resets: the
// record takes them from the driver's own, and the driver adopts the frame entry as its own.
static RtlGameInfo glue_game_info(void) {
    RtlGameInfo info = *snes_beam_frame_driver_game_info(nullptr);
    info.title = GAME_CATALOG_SLUG;
    info.run_frame = GameRunOneFrame;
    info.draw_ppu_frame = GameDrawPpuFrame;
    info.save_prefix = "save";
    snes_beam_frame_driver_adopt_frame(GameRunOneFrame);
    return info;
}

const RtlGameInfo kGameInfo = glue_game_info();

// ---- glue-wide state -----------------------------------------------------------------------

uint32_t trace_frame = 0;
const char* trace_phase = "cpu";
int trace_line = -1;

uint16_t rc_input_previous[2] = {0, 0};
uint64_t rc_input_previous_counter = 0;
int rc_input_previous_valid = 0;
RcPendingR rc_pending_r[RC_PENDING_R_CAP];
uint32_t rc_pending_r_count = 0;
uint32_t rc_pending_r_lost = 0;

void rc_input_r(int flag, uint64_t counter) {
    if (rc_pending_r_count < RC_PENDING_R_CAP) {
        rc_pending_r[rc_pending_r_count].counter = counter;
        rc_pending_r[rc_pending_r_count].pressed = flag != 0 ? 1 : 0;
        rc_pending_r_count++;
    } else {
        rc_pending_r_lost++;
    }
}

void GameRunOneFrame(void) {
    g_host_r_key_observer = rc_input_r;
    // Each session's first frame (the driver boots the guest) puts the game's profile in
    // place; a caller may remove it afterwards.
    if (snes_beam_frame_driver_resume_pc() == 0) game_profile_install(&kGameProfile);
    trace_open_once();
    trace_frame++;
    trace_phase = "cpu";
    trace_events = 0;
    trace_lost = 0;
    trace_line = -1;
    rc_begin();

    const uint64_t now = rc_counter_now();
    const uint16_t pads[2] = {static_cast<uint16_t>(g_jp.pads[0] & 0x0FFF),
                              static_cast<uint16_t>(g_jp.pads[1] & 0x0FFF)};
    if (CaptureFrameRecord* record = rc_current()) rc_store_input(record, now, pads);
    rc_input_previous[0] = pads[0];
    rc_input_previous[1] = pads[1];
    rc_input_previous_counter = now;
    rc_input_previous_valid = 1;
    rc_pending_r_count = 0;
    rc_pending_r_lost = 0;

    if (trace_window_holds_frame()) trace_state("begin", -1);
    snes_beam_frame_driver_run_frame();
}

void GameDrawPpuFrame(void) {
    Ppu* ppu = g_ppu;
    const uint32_t saved_flags = ppu ? ppu->host.render_flags : 0;
    const int renderer = rc_draw_renderer();
    if (ppu && renderer >= 0) ppu->host.render_flags = (saved_flags & ~1u) | (renderer == 1 ? 1u : 0u);
    rc_probe(8);
    const bool traced = trace_window_holds_frame();
    if (traced) trace_state("cpu_end", -1);
    trace_line = 0;
    trace_phase = "draw";
    rc_draw_deferred_vofs_mask = rc_draw_bg2_delay() ? 6u : 4u;
    rc_draw_paired_hofs_mask = 0;
    const BeamLineObserver observer = (traced || rc_current()) ? trace_drawn_line : nullptr;
    snes_beam_frame_driver_draw_ppu_frame_observed_deferred_scroll(observer, nullptr,
                                                                   rc_draw_deferred_vofs_mask, 0);
    if (trace_window_holds_frame()) trace_state("draw_end", -1);
    if (ppu) ppu->host.render_flags = saved_flags;
    rc_end_of_draw(rc_counter_now());
    trace_end_of_draw();
}

void GameSessionReset(void) {
    rc_input_previous_valid = 0;
    rc_pending_r_count = 0;
    rc_pending_r_lost = 0;
    rc_session_reset();
    snes_beam_frame_driver_reset();
    ppu_rasterReset();
}
