// The rollback core: the passive state machine under the rollback driver. For one episode at a
// time it holds the episode's identity, ticks and phase, and the sealed input table (for every
// tick of the span and every seat, the one frame all peers must replay), with a 64-bit mask per
// seat of the rows that came from that seat's owner as real input. It merges peers' rows,
// extends an open episode, and keeps the match-wide frontier `resolved_through`, which only its
// own raise and demote rules move. It never loads or runs anything: the one hook it calls is
// `get_input_row`. No allocation after creation, no clock, no words; every operation tolerates
// a null core (0 unless said).
#pragma once

#include <cstdint>

#include "netplay/vnet/vnet_input_contract.h"
#include "netplay/vnet/vnet_input_history.h"

static constexpr uint32_t VNET_RB_WINDOW_MAX = 64;  // one 64-bit seal mask per seat
static constexpr int VNET_RB_SEATS = 8;             // table columns, whatever the seat count
static constexpr int VNET_RB_EVENT_SLOTS = 8;       // at most 7 wait
static constexpr uint32_t VNET_RB_LIGHT_TIP_DEPTH = 16;

enum VNetRbPhase : uint32_t {
    VNET_RB_PHASE_IDLE = 0,
    VNET_RB_PHASE_SEALING = 1,
    VNET_RB_PHASE_SEALED = 2,
    VNET_RB_PHASE_REPLAYING = 3,
    VNET_RB_PHASE_VERIFYING = 4,
    VNET_RB_PHASE_TIP_HOLD = 5,
    VNET_RB_PHASE_RESOLVED = 6,
    VNET_RB_PHASE_CLOSED = 7,
};

// Copied and normalised at creation.
struct VNetRbConfig {
    uint32_t local_seat;           // 0..7; equal to seat_count for an observer
    uint32_t input_delay;          // carried for the owner
    uint32_t window;               // sealed table rows: 0 or above 64 gives 64
    uint32_t seat_count;           // 0 gives 2, above 8 gives 8
    uint32_t tip_runway;           // ticks of tip hold after a commit, at most 32
    int32_t tip_seal_slack;        // 0: 2 with a runway, else 0; -1: 0; anything else above 8: 8
    uint32_t light_tip_max_depth;  // 0 gives 16, above 32 gives 32
    uint32_t seat_mask;            // seats taking part; 0: every seat
};

// Fourteen pointer-sized slots. Only `load_snapshot`, `advance` and `get_input_row` are
// required; the core calls `get_input_row` alone and keeps the others for its owner.
struct VNetRbHooks {
    void* user;
    int (*save_snapshot)(void* user, uint32_t tick);
    int (*load_snapshot)(void* user, uint32_t tick);
    int (*advance)(void* user, uint32_t tick);
    uint32_t (*state_digest)(void* user, uint32_t part);
    int (*hash_confirm_through)(void* user, uint32_t tick);
    // The frame of `seat` at `tick` (a zeroed frame carrying the tick is passed in); 1 when the
    // owner has one. The core judges it by its `valid` and `invented` bytes.
    int (*get_input_row)(void* user, int seat, uint32_t tick, VNetInputFrame* out);
    VNetStickRuleHooks stick;  // consulted by vnet_rb_decide_stick_replace
};
static_assert(sizeof(VNetRbHooks) == 14 * sizeof(void*), "the hook table is fourteen slots");

struct VNetRbEpisode {
    uint32_t epoch_id;        // chosen by the initiator
    uint32_t mismatch_tick;   // first mispredicted tick
    uint32_t load_tick;       // snapshot loaded; the first sealed row
    uint32_t target_tick;     // last tick of the span
    int32_t corrected_slot;   // -1 when none
    uint8_t local_initiator;  // not read by the core
    uint8_t from_peer;        // begun on a peer's BEGIN
    uint8_t corr_flags;       // bit 0: light tip recommended
    uint8_t spare;
};
static_assert(sizeof(VNetRbEpisode) == 24, "an episode record is 24 bytes");

static constexpr uint8_t VNET_RB_CORR_LIGHT_TIP = 0x01;

// The core carries these without reading them.
struct VNetRbEvent {
    uint32_t kind;
    uint32_t epoch_id;
    uint32_t tick;
    int32_t seat;
};

struct VNetRb;

// ---- vnet_rollback.cpp ------------------------------------------------------------------
// Null when either record is null, a required hook is missing, the local seat is above the
// (normalised) seat count, or an allocation fails.
VNetRb* vnet_rb_create(const VNetRbConfig* config, const VNetRbHooks* hooks);
void vnet_rb_destroy(VNetRb* rb);
// Phase 0, episode and seal cleared, events emptied; `resolved_through` and the cells survive.
void vnet_rb_session_reset(VNetRb* rb);

uint32_t vnet_rb_get_phase(const VNetRb* rb);
int vnet_rb_is_active(const VNetRb* rb);
int vnet_rb_is_resimulating(const VNetRb* rb);  // phase 2, 3 or 4
int vnet_rb_is_tip_holding(const VNetRb* rb);
uint32_t vnet_rb_get_tip_runway(const VNetRb* rb);
int32_t vnet_rb_get_tip_seal_slack(const VNetRb* rb);
uint32_t vnet_rb_get_light_tip_max_depth(const VNetRb* rb);  // 16 for a null core
uint32_t vnet_rb_get_epoch_id(const VNetRb* rb);
uint32_t vnet_rb_get_mismatch_tick(const VNetRb* rb);
uint32_t vnet_rb_get_load_tick(const VNetRb* rb);
uint32_t vnet_rb_get_target_tick(const VNetRb* rb);
int32_t vnet_rb_get_corrected_slot(const VNetRb* rb);  // -1 for a null core
int vnet_rb_is_from_peer_notify(const VNetRb* rb);
uint8_t vnet_rb_get_corr_flags(const VNetRb* rb);
int vnet_rb_recommend_light_tip(const VNetRb* rb);
int vnet_rb_is_observer(const VNetRb* rb);

// Whether a span may be replayed with a light tip: target - load within `max_depth`, and the
// load at or after the frontier (or, with no frontier yet, a span of at most 2).
int vnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved);
int vnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t max_depth);
// The later of the two ticks plus the seal slack (the plain later tick when that overflows).
uint32_t vnet_rb_suggest_target(const VNetRb* rb, uint32_t mismatch_tick, uint32_t tip_tick);

int vnet_rb_begin_episode(VNetRb* rb, const VNetRbEpisode* episode);
// A refused span (target below load, or too many rows) leaves the table unsealed.
int vnet_rb_seal_inputs(VNetRb* rb, uint32_t load_tick, uint32_t target_tick);
int vnet_rb_inputs_sealed(const VNetRb* rb);
int vnet_rb_tick_in_sealed_span(const VNetRb* rb, uint32_t tick);
// The cell's `valid` byte and a copy of it; 0 when unsealed, outside the span or seat above 7.
uint8_t vnet_rb_get_sealed_frame(const VNetRb* rb, int seat, uint32_t tick, VNetInputFrame* out);
uint32_t vnet_rb_get_seal_span(const VNetRb* rb);
uint32_t vnet_rb_get_seal_base_tick(const VNetRb* rb);
int vnet_rb_can_extend_target(const VNetRb* rb, uint32_t tick);
int vnet_rb_extend_target(VNetRb* rb, uint32_t tick);
// Merges a chunk of a peer's sealed rows of one seat, extending first when its target is later.
int vnet_rb_apply_peer_seal_rows(VNetRb* rb, uint32_t epoch_id, uint32_t base_tick, uint32_t target_tick,
                                 int seat, uint32_t first_row, const VNetInputFrame* rows,
                                 uint32_t row_count);
int vnet_rb_export_seal_rows_chunk(const VNetRb* rb, int seat, uint32_t first_row, uint32_t max_rows,
                                   VNetInputFrame* rows_out, uint32_t* count_out);
int vnet_rb_seat_row_authoritative(const VNetRb* rb, int seat, uint32_t tick);
int vnet_rb_peer_seal_rows_complete(const VNetRb* rb, int seat);
uint8_t vnet_rb_expected_peer_mask(const VNetRb* rb);
int vnet_rb_all_peer_seal_rows_complete(const VNetRb* rb);
// Re-reads one seat's cells over ticks first..last of the span; never clears a mask bit.
int vnet_rb_resign_slot_range(VNetRb* rb, int seat, uint32_t first_tick, uint32_t last_tick);

void vnet_rb_set_phase(VNetRb* rb, uint32_t phase);
int vnet_rb_enter_tip_hold(VNetRb* rb);  // phase 4 to 5, sealed only
void vnet_rb_on_post_match(VNetRb* rb);
void vnet_rb_on_post_diverge(VNetRb* rb);
void vnet_rb_commit_promote_sealed(VNetRb* rb);
uint32_t vnet_rb_resolved_through(const VNetRb* rb);
void vnet_rb_set_peer_convergence(VNetRb* rb, uint32_t tick);
void vnet_rb_demote_resolved_through(VNetRb* rb, uint32_t tick);

// The stick replace decision with the default thresholds and the core's stick hooks.
int vnet_rb_decide_stick_replace(const VNetRb* rb, const VNetContractFrame* predicted,
                                 const VNetContractFrame* actual, int intent_rules);

// 0 when the queue is full and the event was dropped.
int vnet_rb_enqueue_event(VNetRb* rb, const VNetRbEvent* event);
int vnet_rb_drain_next_event(VNetRb* rb, VNetRbEvent* out);
int vnet_rb_has_pending_events(const VNetRb* rb);
