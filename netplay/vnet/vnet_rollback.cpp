/*
 * Holds one rollback episode at a time and the table of input frames to be replayed for it. An
 * episode is begun, then its span is sealed by pulling frames from the owner's hook; peers' rows
 * are merged in and completeness is checked per seat. Sealing leaves the phase as it is, so the
 * caller moves it on with vnet_rb_set_phase. Beginning an episode drops the previous seal and its
 * masks, while the resolved frontier carries on from one episode to the next. The small event
 * queue is independent of all that.
 */
#include "netplay/vnet/vnet_rollback.h"

#include <cstdlib>
#include <cstring>

struct VNetRb {
    VNetRbConfig cfg;
    VNetRbHooks hooks;
    uint32_t phase;
    VNetRbEpisode episode;
    // Allocated once for the normalised window and owned by the core. Only rows below seal_span
    // mean anything, since clearing a seal leaves old cells in place.
    VNetInputFrame* table;  // window rows x 8 seats; row r holds tick seal_base_tick + r
    uint32_t seal_span;
    uint32_t seal_base_tick;
    uint8_t sealed;
    uint64_t seal_mask[VNET_RB_SEATS];  // bit r: row r came from the seat's owner as real input
    // A value of 0 doubles as "no frontier yet" in the light-tip test.
    uint32_t resolved_through;
    VNetRbEvent events[VNET_RB_EVENT_SLOTS];
    // Both indexes run modulo 8; equal means empty, and one slot stays free so that a full queue
    // looks different.
    uint32_t event_read;
    uint32_t event_write;
};

namespace {

bool seat_ok(int seat) {
    return seat >= 0 && seat < VNET_RB_SEATS;
}

// The stride is 8 even with fewer seats: row 3, seat 2 is index 26. Nothing is checked here, so
// callers must bound the row and the seat first.
VNetInputFrame& cell(VNetRb* rb, uint32_t row, int seat) {
    return rb->table[row * VNET_RB_SEATS + seat];
}
const VNetInputFrame& cell(const VNetRb* rb, uint32_t row, int seat) {
    return rb->table[row * VNET_RB_SEATS + seat];
}

// An invented frame can be valid too, but it is a guess and does not count as the owner's input.
bool real_frame(const VNetInputFrame& f) {
    return f.valid && !f.invented;
}

// The row of `tick` when the table is sealed and holds it.
bool row_of(const VNetRb* rb, uint32_t tick, uint32_t* row) {
    // The base is tested before the subtraction because unsigned ticks would wrap. With base 100
    // and span 5, tick 104 gives row 4 and tick 105 is refused.
    if (!rb->sealed || tick < rb->seal_base_tick || tick - rb->seal_base_tick >= rb->seal_span) return false;
    *row = tick - rb->seal_base_tick;
    return true;
}

void clear_episode(VNetRb* rb) {
    std::memset(&rb->episode, 0, sizeof rb->episode);
    rb->episode.corrected_slot = -1;
}

void clear_seal(VNetRb* rb) {
    // Cells may stay because fill_rows zeroes each one before use. The masks must go, because
    // fill_rows only sets bits.
    rb->sealed = 0;
    rb->seal_span = 0;
    std::memset(rb->seal_mask, 0, sizeof rb->seal_mask);
}

void raise_to_target(VNetRb* rb) {
    // Moves forward only, so ending an episode with an earlier target cannot pull back a frontier
    // already reached.
    if (rb->episode.target_tick > rb->resolved_through) rb->resolved_through = rb->episode.target_tick;
}

// Reads rows first..end-1 from the owner: the local seat's frame is taken as it is (its
// authority is its own valid byte); another seat's only when it is real input, which also
// marks the row as that seat's.
void fill_rows(VNetRb* rb, uint32_t first, uint32_t end) {
    const int seats = static_cast<int>(rb->cfg.seat_count);
    const int local = static_cast<int>(rb->cfg.local_seat);
    for (uint32_t r = first; r < end; ++r) {
        const uint32_t tick = rb->seal_base_tick + r;
        for (int s = 0; s < seats; ++s) {
            VNetInputFrame& c = cell(rb, r, s);
            // Zeroed before the hook is asked, so a missing or rejected frame leaves an invalid
            // cell with its tick, not data from an earlier seal.
            std::memset(&c, 0, sizeof c);
            c.tick = tick;
            VNetInputFrame f{};
            f.tick = tick;
            if (!rb->hooks.get_input_row(rb->hooks.user, s, tick, &f)) continue;
            if (s == local) {
                c = f;
                // Written again after the copy: the row decides the tick, whatever the hook left
                // in the frame.
                c.tick = tick;
            } else if (real_frame(f)) {
                c = f;
                c.tick = tick;
                rb->seal_mask[s] |= uint64_t{1} << r;
            }
        }
    }
}

// Extension steps 1 to 3: whether the span may reach `tick` (true, with nothing to add, when
// the tick is not beyond the target).
bool extension_allowed(const VNetRb* rb, uint32_t tick) {
    if (!rb->sealed) return false;
    if (rb->phase == VNET_RB_PHASE_IDLE || rb->phase == VNET_RB_PHASE_RESOLVED ||
        rb->phase == VNET_RB_PHASE_CLOSED)
        return false;
    if (tick <= rb->episode.target_tick) return true;
    // With base 100 and a window of 64 the target can go as far as tick 163.
    return tick >= rb->seal_base_tick && tick - rb->seal_base_tick < rb->cfg.window;
}

uint64_t span_bits(uint32_t span) {
    // Shifting a 64-bit value by 64 is undefined, so a full window takes the all-ones branch; a
    // span of 3 gives binary 111.
    return span >= 64 ? ~uint64_t{0} : (uint64_t{1} << span) - 1;
}

}  // namespace

VNetRb* vnet_rb_create(const VNetRbConfig* config, const VNetRbHooks* hooks) {
    if (!config || !hooks) return nullptr;
    if (!hooks->load_snapshot || !hooks->advance || !hooks->get_input_row) return nullptr;
    VNetRbConfig c = *config;
    if (c.window == 0 || c.window > VNET_RB_WINDOW_MAX) c.window = VNET_RB_WINDOW_MAX;
    // The count is settled before local_seat is compared with it, so an omitted count has already
    // become 2.
    if (c.seat_count == 0) c.seat_count = 2;
    if (c.seat_count > VNET_RB_SEATS) c.seat_count = VNET_RB_SEATS;
    if (c.seat_count < c.local_seat) return nullptr;
    if (c.tip_runway > 32) c.tip_runway = 32;
    // An unset slack takes its value from the runway, and -1 turns into 0 here, so later code can
    // read 0 simply as no slack.
    if (c.tip_seal_slack == 0)
        c.tip_seal_slack = c.tip_runway != 0 ? 2 : 0;
    else if (c.tip_seal_slack == -1)
        c.tip_seal_slack = 0;
    else if (c.tip_seal_slack < 0 || c.tip_seal_slack > 8)
        c.tip_seal_slack = 8;
    if (c.light_tip_max_depth == 0) c.light_tip_max_depth = VNET_RB_LIGHT_TIP_DEPTH;
    if (c.light_tip_max_depth > 32) c.light_tip_max_depth = 32;

    auto* rb = static_cast<VNetRb*>(std::calloc(1, sizeof(VNetRb)));
    if (!rb) return nullptr;
    rb->table =
        static_cast<VNetInputFrame*>(std::calloc(size_t{c.window} * VNET_RB_SEATS, sizeof(VNetInputFrame)));
    if (!rb->table) {
        std::free(rb);
        return nullptr;
    }
    rb->cfg = c;
    rb->hooks = *hooks;
    rb->phase = VNET_RB_PHASE_IDLE;
    clear_episode(rb);
    return rb;
}

void vnet_rb_destroy(VNetRb* rb) {
    if (!rb) return;
    std::free(rb->table);
    std::free(rb);
}

void vnet_rb_session_reset(VNetRb* rb) {
    if (!rb) return;
    rb->phase = VNET_RB_PHASE_IDLE;
    clear_episode(rb);
    clear_seal(rb);
    rb->seal_base_tick = 0;
    rb->event_read = rb->event_write = 0;
}

uint32_t vnet_rb_get_phase(const VNetRb* rb) {
    return rb ? rb->phase : 0;
}
int vnet_rb_is_active(const VNetRb* rb) {
    return rb && rb->phase != VNET_RB_PHASE_IDLE;
}
int vnet_rb_is_resimulating(const VNetRb* rb) {
    // Relies on these phases having consecutive values; a phase inserted between them would count
    // as resimulating.
    return rb && rb->phase >= VNET_RB_PHASE_SEALED && rb->phase <= VNET_RB_PHASE_VERIFYING;
}
int vnet_rb_is_tip_holding(const VNetRb* rb) {
    return rb && rb->phase == VNET_RB_PHASE_TIP_HOLD;
}
uint32_t vnet_rb_get_tip_runway(const VNetRb* rb) {
    return rb ? rb->cfg.tip_runway : 0;
}
int32_t vnet_rb_get_tip_seal_slack(const VNetRb* rb) {
    return rb ? rb->cfg.tip_seal_slack : 0;
}
uint32_t vnet_rb_get_light_tip_max_depth(const VNetRb* rb) {
    return rb ? rb->cfg.light_tip_max_depth : VNET_RB_LIGHT_TIP_DEPTH;
}
uint32_t vnet_rb_get_epoch_id(const VNetRb* rb) {
    return rb ? rb->episode.epoch_id : 0;
}
uint32_t vnet_rb_get_mismatch_tick(const VNetRb* rb) {
    return rb ? rb->episode.mismatch_tick : 0;
}
uint32_t vnet_rb_get_load_tick(const VNetRb* rb) {
    return rb ? rb->episode.load_tick : 0;
}
uint32_t vnet_rb_get_target_tick(const VNetRb* rb) {
    return rb ? rb->episode.target_tick : 0;
}
int32_t vnet_rb_get_corrected_slot(const VNetRb* rb) {
    return rb ? rb->episode.corrected_slot : -1;
}
int vnet_rb_is_from_peer_notify(const VNetRb* rb) {
    return rb && rb->episode.from_peer != 0;
}
uint8_t vnet_rb_get_corr_flags(const VNetRb* rb) {
    return rb ? rb->episode.corr_flags : 0;
}
int vnet_rb_recommend_light_tip(const VNetRb* rb) {
    return rb && (rb->episode.corr_flags & VNET_RB_CORR_LIGHT_TIP) != 0;
}
int vnet_rb_is_observer(const VNetRb* rb) {
    // An observer's number lies past the last seat, so in fill_rows no seat takes the local path
    // and each frame must be real input.
    return rb && rb->cfg.local_seat >= rb->cfg.seat_count;
}

int vnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t resolved, uint32_t max_depth) {
    // With a depth of 16, load 100 allows target 116 but not 117. The first test also keeps the
    // subtraction from wrapping.
    if (target < load || target - load > max_depth) return 0;
    // With no frontier yet only the shallowest spans qualify.
    return resolved != 0 ? load >= resolved : target - load <= 2;
}

int vnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t resolved) {
    return vnet_rb_is_light_tip_candidate_ex(load, target, resolved, VNET_RB_LIGHT_TIP_DEPTH);
}

uint32_t vnet_rb_suggest_target(const VNetRb* rb, uint32_t mismatch_tick, uint32_t tip_tick) {
    const uint32_t m = mismatch_tick > tip_tick ? mismatch_tick : tip_tick;
    if (!rb || rb->cfg.tip_seal_slack == 0) return m;
    // Summed in 64 bits so that overflow shows: ticks 100 and 98 with slack 2 give 102.
    const uint64_t sum = uint64_t{m} + static_cast<uint32_t>(rb->cfg.tip_seal_slack);
    return sum > 0xFFFFFFFFu ? m : static_cast<uint32_t>(sum);
}

int vnet_rb_begin_episode(VNetRb* rb, const VNetRbEpisode* episode) {
    if (!rb || !episode) return 0;
    rb->episode = *episode;
    // Only an episode not begun by a peer is judged here, against the current frontier; a peer's
    // keeps the flags it came with. A bit already set is not taken away.
    if (!rb->episode.from_peer &&
        vnet_rb_is_light_tip_candidate_ex(rb->episode.load_tick, rb->episode.target_tick,
                                          rb->resolved_through, rb->cfg.light_tip_max_depth))
        rb->episode.corr_flags |= VNET_RB_CORR_LIGHT_TIP;
    clear_seal(rb);
    rb->phase = VNET_RB_PHASE_SEALING;
    return 1;
}

int vnet_rb_seal_inputs(VNetRb* rb, uint32_t load_tick, uint32_t target_tick) {
    if (!rb) return 0;
    clear_seal(rb);
    // Compares the difference, not the row count, so nothing overflows: with a window of 64, load
    // 100 may reach 163.
    if (target_tick < load_tick || target_tick - load_tick >= rb->cfg.window) return 0;
    rb->seal_base_tick = load_tick;
    const uint32_t span = target_tick - load_tick + 1;
    fill_rows(rb, 0, span);
    rb->seal_span = span;
    rb->sealed = 1;
    // Extension and merge checks measure against this target, which may differ from the one the
    // episode began with.
    rb->episode.target_tick = target_tick;
    return 1;
}

int vnet_rb_inputs_sealed(const VNetRb* rb) {
    return rb && rb->sealed;
}

int vnet_rb_tick_in_sealed_span(const VNetRb* rb, uint32_t tick) {
    uint32_t row;
    return rb && row_of(rb, tick, &row);
}

uint8_t vnet_rb_get_sealed_frame(const VNetRb* rb, int seat, uint32_t tick, VNetInputFrame* out) {
    uint32_t row;
    // A refused lookup leaves out untouched, whereas an invalid cell is copied and also returns 0.
    if (!rb || !out || !seat_ok(seat) || !row_of(rb, tick, &row)) return 0;
    *out = cell(rb, row, seat);
    return out->valid;
}

uint32_t vnet_rb_get_seal_span(const VNetRb* rb) {
    return rb ? rb->seal_span : 0;
}
uint32_t vnet_rb_get_seal_base_tick(const VNetRb* rb) {
    return rb ? rb->seal_base_tick : 0;
}

int vnet_rb_can_extend_target(const VNetRb* rb, uint32_t tick) {
    return rb && extension_allowed(rb, tick);
}

int vnet_rb_extend_target(VNetRb* rb, uint32_t tick) {
    if (!rb || !extension_allowed(rb, tick)) return 0;
    if (tick > rb->episode.target_tick) {
        const uint32_t span = tick - rb->seal_base_tick + 1;
        // Only the added rows are filled, so rows already sealed or merged from peers keep their
        // frames.
        if (span > rb->seal_span) fill_rows(rb, rb->seal_span, span);
        rb->seal_span = span;
        rb->episode.target_tick = tick;
    }
    // Verification goes back to replaying, also when the tick was already inside the span and no
    // row was added.
    if (rb->phase == VNET_RB_PHASE_VERIFYING) rb->phase = VNET_RB_PHASE_REPLAYING;
    return 1;
}

int vnet_rb_apply_peer_seal_rows(VNetRb* rb, uint32_t epoch_id, uint32_t base_tick, uint32_t target_tick,
                                 int seat, uint32_t first_row, const VNetInputFrame* rows,
                                 uint32_t row_count) {
    if (!rb || !rows || !rb->sealed || !seat_ok(seat)) return 0;
    // A row index means the same tick on both sides only when both tables start at the same base.
    if (epoch_id != rb->episode.epoch_id || base_tick != rb->seal_base_tick) return 0;
    if (target_tick < rb->episode.target_tick) return 0;
    if (target_tick > rb->episode.target_tick && !vnet_rb_extend_target(rb, target_tick)) return 0;
    for (uint32_t k = 0; k < row_count; ++k) {
        // Written as a subtraction so that first_row + k cannot overflow. With span 10 and
        // first_row 8, rows 8 and 9 are taken, the rest is dropped and the call still returns 1.
        if (first_row >= rb->seal_span || k >= rb->seal_span - first_row) break;
        const uint32_t r = first_row + k;
        const VNetInputFrame& in = rows[k];
        if (!in.valid) continue;
        rb->seal_mask[seat] |= uint64_t{1} << r;
        VNetInputFrame& c = cell(rb, r, seat);
        if (in.invented && real_frame(c)) continue;  // a real frame is never overwritten by a guess
        c = in;
        c.tick = rb->seal_base_tick + r;
    }
    return 1;
}

int vnet_rb_export_seal_rows_chunk(const VNetRb* rb, int seat, uint32_t first_row, uint32_t max_rows,
                                   VNetInputFrame* rows_out, uint32_t* count_out) {
    if (!rb || !rows_out || !count_out || !rb->sealed || !seat_ok(seat)) return 0;
    uint32_t n = 0;
    // A start at or past the span is no error and gives a count of 0. Span 10, first_row 8 and
    // max_rows 5 give 2 rows.
    if (first_row < rb->seal_span) {
        n = rb->seal_span - first_row;
        if (max_rows < n) n = max_rows;
    }
    for (uint32_t k = 0; k < n; ++k) rows_out[k] = cell(rb, first_row + k, seat);
    *count_out = n;
    return 1;
}

int vnet_rb_seat_row_authoritative(const VNetRb* rb, int seat, uint32_t tick) {
    uint32_t row;
    if (!rb || !seat_ok(seat) || !row_of(rb, tick, &row)) return 0;
    const VNetInputFrame& c = cell(rb, row, seat);
    if (static_cast<uint32_t>(seat) == rb->cfg.local_seat) return c.valid != 0;
    return (rb->seal_mask[seat] >> row & 1) != 0 || real_frame(c);
}

int vnet_rb_peer_seal_rows_complete(const VNetRb* rb, int seat) {
    if (!rb || !rb->sealed || !seat_ok(seat)) return 0;
    // A span of 3 wants binary 111, so a mask of 101 lacks row 1 and is incomplete.
    const uint64_t want = span_bits(rb->seal_span);
    return (rb->seal_mask[seat] & want) == want;
}

uint8_t vnet_rb_expected_peer_mask(const VNetRb* rb) {
    if (!rb) return 0;
    const uint32_t n = rb->cfg.seat_count;
    // Four seats with local seat 1 go from binary 1111 to 1101. An observer lies outside the count
    // and removes nothing.
    uint32_t mask = n >= 1 && n <= 8 ? (1u << n) - 1 : 0xFFu;
    if (rb->cfg.seat_mask != 0) mask &= rb->cfg.seat_mask;
    if (rb->cfg.local_seat < n) mask &= ~(1u << rb->cfg.local_seat);
    return static_cast<uint8_t>(mask);
}

int vnet_rb_all_peer_seal_rows_complete(const VNetRb* rb) {
    if (!rb || !rb->sealed) return 0;
    const uint8_t expected = vnet_rb_expected_peer_mask(rb);
    // With no peer expected nothing can be lacking, and the answer is 1.
    for (int s = 0; s < VNET_RB_SEATS; ++s)
        if ((expected >> s & 1) && !vnet_rb_peer_seal_rows_complete(rb, s)) return 0;
    return 1;
}

int vnet_rb_resign_slot_range(VNetRb* rb, int seat, uint32_t first_tick, uint32_t last_tick) {
    if (!rb || !rb->sealed || !seat_ok(seat) || last_tick < first_tick) return 0;
    const bool local = static_cast<uint32_t>(seat) == rb->cfg.local_seat;
    for (uint32_t r = 0; r < rb->seal_span; ++r) {
        const uint32_t tick = rb->seal_base_tick + r;
        if (tick < first_tick || tick > last_tick) continue;
        VNetInputFrame f{};
        f.tick = tick;
        if (!rb->hooks.get_input_row(rb->hooks.user, seat, tick, &f)) continue;
        // For another seat a missing or invented frame leaves the cell as it was, so a re-read
        // cannot blank a row it had.
        if (!local && !real_frame(f)) continue;
        VNetInputFrame& c = cell(rb, r, seat);
        c = f;
        c.tick = tick;
        if (f.valid) rb->seal_mask[seat] |= uint64_t{1} << r;
    }
    return 1;
}

void vnet_rb_set_phase(VNetRb* rb, uint32_t phase) {
    if (!rb) return;
    rb->phase = phase;
    if (phase == VNET_RB_PHASE_RESOLVED || phase == VNET_RB_PHASE_CLOSED) raise_to_target(rb);
}

int vnet_rb_enter_tip_hold(VNetRb* rb) {
    if (!rb || rb->phase != VNET_RB_PHASE_VERIFYING || !rb->sealed) return 0;
    rb->phase = VNET_RB_PHASE_TIP_HOLD;
    raise_to_target(rb);
    return 1;
}

void vnet_rb_on_post_match(VNetRb* rb) {
    if (!rb) return;
    rb->phase = VNET_RB_PHASE_RESOLVED;
    raise_to_target(rb);
}

void vnet_rb_on_post_diverge(VNetRb* rb) {
    // The frontier stays where it is, so a span that diverged does not count as resolved.
    if (rb) rb->phase = VNET_RB_PHASE_VERIFYING;
}

void vnet_rb_commit_promote_sealed(VNetRb* rb) {
    if (rb) raise_to_target(rb);
}

uint32_t vnet_rb_resolved_through(const VNetRb* rb) {
    return rb ? rb->resolved_through : 0;
}

void vnet_rb_set_peer_convergence(VNetRb* rb, uint32_t tick) {
    if (rb && tick > rb->resolved_through) rb->resolved_through = tick;
}

void vnet_rb_demote_resolved_through(VNetRb* rb, uint32_t tick) {
    if (rb && tick < rb->resolved_through) rb->resolved_through = tick;
}

int vnet_rb_decide_stick_replace(const VNetRb* rb, const VNetContractFrame* predicted,
                                 const VNetContractFrame* actual, int intent_rules) {
    if (!rb) return VNET_STICK_REPLACE;
    VNetInputContractParams defaults;
    vnet_input_contract_params_init_defaults(&defaults);
    return vnet_input_contract_stick_replace_decide(predicted, actual, intent_rules, &defaults,
                                                    &rb->hooks.stick);
}

int vnet_rb_enqueue_event(VNetRb* rb, const VNetRbEvent* event) {
    if (!rb || !event) return 0;
    const uint32_t next = (rb->event_write + 1) % VNET_RB_EVENT_SLOTS;
    // With read 0 and write 7, next is 0 and the event is refused: the seven older ones are kept.
    if (next == rb->event_read) return 0;
    rb->events[rb->event_write] = *event;
    rb->event_write = next;
    return 1;
}

int vnet_rb_drain_next_event(VNetRb* rb, VNetRbEvent* out) {
    if (!rb || !out || rb->event_read == rb->event_write) return 0;
    *out = rb->events[rb->event_read];
    rb->event_read = (rb->event_read + 1) % VNET_RB_EVENT_SLOTS;
    return 1;
}

int vnet_rb_has_pending_events(const VNetRb* rb) {
    return rb && rb->event_read != rb->event_write;
}
