// The episode machine: begin, follow, seal, replay, verify, commit or abort.

#include <cstdio>
#include <cstring>

#include "netplay/vnet/vnet_rb_driver_internal.h"

namespace rb_driver {

// ---- episodes -----------------------------------------------------------------------------

void apply_seal_chunk(VNetRbDriver* d, uint32_t from, uint32_t epoch, uint32_t load, uint32_t target,
                      uint8_t owner, uint32_t first, const VNetInputFrame* rows, int count) {
    // The bit is recorded before the span check, so rows that are dropped below still prove that
    // their sender has heard of this episode. Once the bits of all remote seats are set,
    // rb_begin_resend stops repeating an initiator's plain BEGIN. `from` is a bit mask, not a seat
    // number.
    d->ep.answered |= from;
    // Rows sealed for a longer span belong to a tip-extension we have not taken (its BEGIN is
    // still on the way, or we declined it). Taken into the engine they would stretch its span past
    // the one we replay, and our commit would call ticks resolved that we never re-ran, so the
    // late-input scan would skip our own predictions there for good. The extender resends them
    // while it seals, after we follow the extension.
    if (target > d->ep.target) return;
    vnet_rb_apply_peer_seal_rows(d->core, epoch, load, target, owner, first, rows,
                                 static_cast<uint32_t>(count));
}

// The newest snapshot at or below `tick`, never below the ring's oldest and, while a fork cap
// stands and the ring still reaches below it, below the cap.
bool rb_snap_floor(VNetRbDriver* d, uint32_t tick, uint32_t* load) {
    uint32_t oldest;
    if (!d->host.snap_oldest(d->host.user, &oldest)) return false;
    // The cap is the load tick of a baseline fork, where the peers' snapshots already differed, so
    // the next load has to lie strictly before it. With cap 100 and oldest 80, a request for tick
    // 120 searches from 99 down to 80. With oldest 100 nothing below the cap is left, so the cap
    // is dropped and the search starts at 120.
    if (d->fork_cap) {
        if (oldest >= d->fork_cap) {
            rb_log(d, "RB fork cap %u aged out (oldest snap %u) — lifted", d->fork_cap, oldest);
            d->fork_cap = 0;
        } else if (tick >= d->fork_cap) {
            tick = d->fork_cap - 1;
        }
    }
    // This also keeps the countdown below in range: it starts at or above `oldest` and returns
    // there before the next decrement, so the unsigned tick cannot wrap even when `oldest` is 0.
    if (tick < oldest) return false;
    for (uint32_t t = tick;; t--) {
        if (d->host.snap_has(d->host.user, t)) {
            *load = t;
            return true;
        }
        if (t == oldest) return false;
    }
}

// Cuts this seat's sealed span into messages of at most VNET_PROTO_MAX_SEAL_ROWS rows. The rows
// come from the core's sealed copy, so the span must be sealed first. `first` counts from the
// start of the span and is not a tick. Called at the start, after a tip-extension and for each
// resend, so a receiver can see the same chunk more than once. An observer has no rows to give.
void rb_send_local_seal_rows(VNetRbDriver* d) {
    if (observing(d)) return;
    const int seat = local_seat(d);
    VNetInputFrame rows[VNET_PROTO_MAX_SEAL_ROWS];
    const uint32_t span = vnet_rb_get_seal_span(d->core);
    for (uint32_t first = 0; first < span; first += VNET_PROTO_MAX_SEAL_ROWS) {
        uint32_t count = 0;
        if (!vnet_rb_export_seal_rows_chunk(d->core, seat, first, VNET_PROTO_MAX_SEAL_ROWS, rows, &count) ||
            count == 0)
            break;
        vnet_session_send_rb_seal_rows(session_of(d), d->ep.epoch, d->ep.load, d->ep.target,
                                       static_cast<uint8_t>(seat), first, rows, static_cast<int>(count));
    }
    // Stamped here rather than in the callers, so every send, first or repeated, restarts the
    // interval that seal_resend waits.
    d->ep.seal_sent_ms = now_ms(d);
}

// `mismatch` is passed in rather than read from the episode, because a repeated tip-extension
// sends the extending tick in its place. Flag bit 0 marks a light-tip candidate; the value 2 marks
// an extension.
void send_begin(VNetRbDriver* d, uint32_t mismatch, uint8_t flags) {
    vnet_session_send_rb_sync(session_of(d), d->ep.epoch, mismatch, d->ep.load, d->ep.target,
                              seat_byte(d->ep.seat), KIND_BEGIN, flags);
}

// The target travels with the digest because a tip-extension keeps the epoch: stage_verifying uses
// it to throw out a POST that was made for another span.
void send_post(VNetRbDriver* d) {
    vnet_session_send_rb_post(session_of(d), d->ep.epoch, d->ep.target, d->ep.post_local, 0, 1);
}

// The state this peer held before the baseline load comes back when an episode ends before its
// replay finished. Without its snapshot the peer has diverged, and the match is refused.
void restore_tip(VNetRbDriver* d) {
    // resim_end pairs with the resim_begin of stage_sealing and comes before the load, so the host
    // is out of replay mode when its live state returns.
    if (d->in_replay) {
        d->host.resim_end(d->host.user);
        d->in_replay = 0;
    }
    // The flag is set only between the baseline load and rb_replay_finish. An episode that ends
    // while still waiting for rows, or after its replay finished, leaves the game state alone.
    if (!d->ep.saved_tip) return;
    d->ep.saved_tip = false;
    if (d->host.snap_load(d->host.user, d->ep.saved_tip_tick)) {
        rb_log(d,
               "RB tip restored after the episode ended mid-replay (tick %u) — the baseline load is undone",
               d->ep.saved_tip_tick);
        return;
    }
    rb_log(
        d,
        "RB tip NOT restored — no snapshot at tick %u. The engine is on the load tick's state while sim=%u, "
        "and this peer has diverged",
        d->ep.saved_tip_tick, d->sim);
    refuse_diverged(d, VNET_END_TIP_LOST, d->ep.saved_tip_tick);
}

// Forgets the episode without touching the game state, so a path that may end mid-replay has to go
// through episode_end instead. The log line reads the episode's fields and therefore comes before
// the reset. The seat is set to -1 afterwards because 0 is a real seat.
void rb_episode_clear(VNetRbDriver* d) {
    if (d->stage == STAGE_TIPHOLD)
        rb_log(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) — %s", d->ep.epoch,
               d->sim - d->ep.tiphold_start, vnet_rb_get_tip_runway(d->core),
               d->ep.ending ? d->ep.ending : "cleared");
    set_stage(d, STAGE_IDLE);
    d->ep = Episode{};
    d->ep.seat = -1;
    vnet_rb_session_reset(d->core);
}

// Ends ours without telling the peers (they learn of it through the episode that displaced it).
void episode_end(VNetRbDriver* d, const char* ending) {
    // The restore reads saved_tip and saved_tip_tick, which the clear wipes, so it has to come
    // first.
    restore_tip(d);
    d->ep.ending = ending;
    rb_episode_clear(d);
}

// Ends the episode here and tells the peers. The ABORT carries the class in the mismatch field and
// our current tick in the load field. It is sent before episode_end, which erases the epoch it has
// to name.
void rb_episode_abort(VNetRbDriver* d, uint32_t cls, const char* text) {
    rb_log(d, "RB abort epoch=%u load=%u target=%u class=%u — %s", d->ep.epoch, d->ep.load, d->ep.target, cls,
           text);
    vnet_session_send_rb_sync(session_of(d), d->ep.epoch, cls, d->sim, 0, seat_byte(d->ep.seat), KIND_ABORT,
                              0);
    // The class doubles as an index into four counters; a higher one is still sent and logged but
    // not counted.
    if (cls < 4) d->counters.aborts[cls]++;
    episode_end(d, "aborted");
    // The wait is measured in simulated ticks and holds back only episodes this peer would open
    // itself; begin_follow does not check it, and lifts it when an older correction of ours has to
    // go first.
    d->cooldown_tick = d->sim + COOLDOWN;
}

// The window only grows. With 120 ticks set, a fork at tick 1000 gives lockstep through 1120 and
// one at 1050 moves the end to 1170, while a second call at 1000 changes nothing. A setting of 0
// turns this off.
void lockstep_after_fork(VNetRbDriver* d, const char* reason) {
    const uint32_t ticks = d->set.lockstep_ticks;
    if (ticks == 0 || d->sim + ticks <= d->lockstep_until) return;
    d->lockstep_until = d->sim + ticks;
    rb_log(d, "RB lockstep for %u ticks (through %u) — %s", ticks, d->lockstep_until, reason);
}

// Common start of both roles.
void episode_started(VNetRbDriver* d) {
    const uint32_t now = now_ms(d);
    d->ep.begin_sent_ms = now;
    d->ep.answered = 0;
    rb_send_local_seal_rows(d);
    d->ep.tip_extends = 0;
    // These resets wipe whatever was gathered before, which is why begin_follow calls take_early
    // only after this function; the other way round, the buffered POSTs and baselines would be
    // lost.
    d->ep.post_mask = d->ep.committed = d->ep.base_mask = d->ep.base_compared = 0;
    d->ep.base_ready = false;
    set_stage(d, STAGE_SEALING);
    d->episodes++;
    // Both ends of the span are replayed: with load 100, target 107 and our tick at 110, the line
    // reports a rewind of 10 frames and a replay of 8.
    rb_log_raw(
        d,
        "rbe: RESIM episode #%u %s slot=%d mismatch=%u load=%u target=%u (rewind %u frames, replay %u) "
        "epoch=%u",
        d->episodes, d->ep.initiator ? "initiator" : "follower", local_seat(d), d->ep.mismatch, d->ep.load,
        d->ep.target, d->sim > d->ep.load ? d->sim - d->ep.load : 0, d->ep.target - d->ep.load + 1,
        d->ep.epoch);
}

// Records the episode and seals its span in the core; false (back to idle) when the core refuses.
bool open_in_core(VNetRbDriver* d, const char* role) {
    VNetRbEpisode e{};
    e.epoch_id = d->ep.epoch;
    e.mismatch_tick = d->ep.mismatch;
    e.load_tick = d->ep.load;
    e.target_tick = d->ep.target;
    e.corrected_slot = d->ep.seat;
    e.local_initiator = d->ep.initiator ? 1 : 0;
    e.from_peer = d->ep.initiator ? 0 : 1;
    // Only the light-tip bit reaches the core.
    e.corr_flags = d->ep.flags & 1u;
    vnet_rb_begin_episode(d->core, &e);
    vnet_rb_seal_inputs(d->core, d->ep.load, d->ep.target);
    // The core reports a refusal only through this query. At this point the stage is still idle
    // and an initiator has not sent its BEGIN, so undoing the attempt takes no more than resetting
    // the record and the core session.
    if (vnet_rb_inputs_sealed(d->core)) return true;
    rb_log(d, "RB %s refused epoch=%u span=%u..%u slot=%d — engine would not seal the span", role,
           d->ep.epoch, d->ep.load, d->ep.target, local_seat(d));
    d->ep = Episode{};
    d->ep.seat = -1;
    vnet_rb_session_reset(d->core);
    return false;
}

// The lowest tick through which every remote seat's rows have come; false when one has sent none.
bool lowest_remote_tip(const VNetRbDriver* d, uint32_t* out) {
    const uint32_t remote = remote_mask(d);
    bool any = false;
    for (int seat = 0; seat < SEATS; seat++) {
        uint32_t tip;
        if (!(remote >> seat & 1u)) continue;
        // One silent seat makes the whole answer false, and rb_begin_initiator then leaves its
        // target unclamped. Otherwise the slowest seat decides: tips of 40, 37 and 42 give 37.
        // With no remote seat the result is false too, and `out` is not written.
        if (!vnet_session_remote_tip(session_of(d), seat, &tip)) return false;
        if (!any || tip < *out) *out = tip;
        any = true;
    }
    return any;
}

// Opens an episode of our own: checks that one may open, moves back to the oldest owed correction,
// finds a snapshot, picks the target, seals the span in the core, and only then announces it. Each
// false return happens before a BEGIN is sent, so the peers need no ABORT for it.
bool rb_begin_initiator(VNetRbDriver* d, uint32_t mismatch, int32_t seat) {
    if ((d->sim < d->cooldown_tick && !owed_hold(d, nullptr)) || episode_open(d) || d->refusal[0])
        return false;
    if (quiescing(d)) {
        d->quiesce.declined++;
        rb_log(d,
               "RB drain: correction not opened mismatch=%u slot=%d — draining, so no new episode opens (%u "
               "so far)",
               mismatch, seat, d->quiesce.declined);
        return false;
    }
    // A follower reads mismatch 0 as a BEGIN without a mismatch tick and refuses it. With our tick
    // at 0 nothing has been simulated, and the `sim - 1` used for the target would wrap.
    if (mismatch == 0 || d->sim == 0) return false;
    owe_late_rows_before(d, mismatch);
    Owed older{};
    if (oldest_owed(d, &older) && older.tick < mismatch && older.tick > 0) {
        rb_log(d, "RB episode at mismatch=%u slot=%d opens at the older correction tick=%u slot=%d first",
               mismatch, seat, older.tick, older.seat);
        // Loading after an older wrong tick would replay on top of a state that is itself wrong.
        // With an owed correction at 112 and a new mismatch at 120, the episode opens at 112, and
        // the replay settles each owed tick that falls inside its span.
        mismatch = older.tick;
        seat = older.seat;
    }
    uint32_t load;
    if (!rb_snap_floor(d, mismatch, &load)) {
        uint32_t oldest = 0;
        d->host.snap_oldest(d->host.user, &oldest);
        rb_log(
            d,
            "RB episode refused at mismatch=%u — no snapshot in reach (ring oldest=%u, confirmed through=%u, "
            "fork_cap=%u)",
            mismatch, oldest, vnet_rb_resolved_through(d->core), d->fork_cap);
        // No episode will run, but the scheduler still learns how far back the correction would
        // have had to reach: with our tick at 130 and the mismatch at 118, that is 12.
        vnet_sched_note_mispredict(d->sim - mismatch);
        return false;
    }
    // The core's suggestion is cut to the last tick we have simulated, then to the lowest remote
    // tip, and finally raised to the mismatch, which must be inside the span. With our tick at
    // 110, mismatch 102 and a remote tip of 106, a suggestion of 109 becomes 106; with a remote
    // tip of 100 it becomes 102.
    uint32_t target = vnet_rb_suggest_target(d->core, mismatch, d->sim - 1);
    if (target > d->sim - 1) target = d->sim - 1;
    // A follower seals its own rows of the whole span; past the rows it has sent it has none, and
    // it would refuse.
    uint32_t tip;
    if (lowest_remote_tip(d, &tip) && tip < target) target = tip;
    if (target < mismatch) target = mismatch;
    // The count includes both ends, so load 100 and target 107 make 8 rows. The subtraction cannot
    // wrap, since load is at or below the mismatch and target at or above it.
    if (target - load + 1 > SPAN_LIMIT) {
        rb_log(d, "RB episode refused — span %u..%u exceeds the 64-row seal mask (fork_cap=%u)", load, target,
               d->fork_cap);
        return false;
    }
    d->episode_counter++;
    d->ep = Episode{};
    // The low three bits hold the initiator's seat and the rest its running counter, so two seats
    // cannot produce the same epoch. Seat 2 with counter 5 gives 42, which on_begin splits back
    // into 42 & 7 = 2 and 42 >> 3 = 5.
    d->ep.epoch = static_cast<uint32_t>(local_seat(d) & 7) | d->episode_counter << 3;
    d->ep.mismatch = mismatch;
    d->ep.load = load;
    d->ep.target = target;
    d->ep.seat = seat;
    d->ep.initiator = true;
    d->ep.flags = vnet_rb_is_light_tip_candidate_ex(load, target, vnet_rb_resolved_through(d->core),
                                                    vnet_rb_get_light_tip_max_depth(d->core))
                      ? 1
                      : 0;
    // The core must accept the span before the BEGIN goes out, and episode_started sends our rows
    // after the BEGIN. Rows that overtake it on the way wait in the follower's early buffer.
    if (!open_in_core(d, "episode")) return false;
    send_begin(d, mismatch, d->ep.flags);
    episode_started(d);
    d->counters.initiator_episodes++;
    return true;
}

// The returned tick means something only when `found` is true. The comparison is strict: a
// correction at the load tick itself lies inside the span and is repaired by the replay.
uint32_t owed_before(const VNetRbDriver* d, uint32_t load, bool* found) {
    Owed oldest{};
    *found = oldest_owed(d, &oldest) && oldest.tick < load;
    return oldest.tick;
}

// Early messages of the followed epoch are taken over; those of other epochs stay only while
// they may still be followed.
void take_early(VNetRbDriver* d) {
    const uint32_t epoch = d->ep.epoch;
    const int followed_seat = static_cast<int>(epoch & 7u);
    for (int seat = 0; seat < SEATS; seat++) {
        const uint32_t bit = 1u << seat;
        if ((d->early_post_mask & bit) && d->early_post[seat].epoch == epoch) {
            d->ep.post_peer[seat] = d->early_post[seat].digest;
            d->ep.post_target[seat] = d->early_post[seat].target;
            d->ep.post_mask |= bit;
            d->ep.answered |= bit;
            d->early_post_mask &= ~bit;
            rb_log(d, "RB POST epoch=%u taken from the early buffer", epoch);
        }
        // The load tick has to match as well as the epoch, because the digests describe the state
        // at that one tick and say nothing about another.
        if ((d->early_baseline_mask & bit) && d->early_baseline[seat].epoch == epoch &&
            d->early_baseline[seat].load == d->ep.load) {
            std::memcpy(d->ep.base_peer[seat], d->early_baseline[seat].digest, sizeof d->ep.base_peer[seat]);
            d->ep.base_mask |= bit;
            d->ep.answered |= bit;
            d->early_baseline_mask &= ~bit;
            rb_log(d, "RB BASELINE epoch=%u taken from the early buffer", epoch);
        }
    }
    uint32_t taken = 0;
    // The buffer is a ring read from early_seal_first. The survivors are gathered in a separate
    // array, in arrival order, and written back from index 0, so that no chunk is overwritten
    // before it has been read.
    EarlySeal kept[EARLY_SEAL_CHUNKS];
    int kept_count = 0;
    for (int i = 0; i < d->early_seal_count; i++) {
        const EarlySeal& e = d->early_seal[(d->early_seal_first + i) % EARLY_SEAL_CHUNKS];
        if (e.epoch == epoch) {
            apply_seal_chunk(d, e.from, e.epoch, e.load, e.target, e.owner, e.first, e.rows, e.count);
            taken++;
        } else if (static_cast<int>(e.epoch & 7u) != followed_seat && early_epoch(d, e.epoch)) {
            // A chunk for a different epoch of the seat we now follow is dropped. One from another
            // initiator stays while early_epoch accepts it, because that seat's episode may still
            // displace this one.
            kept[kept_count++] = e;
        }
    }
    for (int i = 0; i < kept_count; i++) d->early_seal[i] = kept[i];
    d->early_seal_first = 0;
    d->early_seal_count = kept_count;
    if (taken) rb_log(d, "RB SEAL_ROWS epoch=%u: %u chunk(s) taken from the early buffer", epoch, taken);
    // The same rule for the POSTs and baselines left over. Those taken above have already lost
    // their bit, so this pass sees only other epochs, or a baseline whose load tick did not match.
    for (int seat = 0; seat < SEATS; seat++) {
        const uint32_t bit = 1u << seat;
        if ((d->early_post_mask & bit) &&
            (static_cast<int>(d->early_post[seat].epoch & 7u) == followed_seat ||
             !early_epoch(d, d->early_post[seat].epoch)))
            d->early_post_mask &= ~bit;
        if ((d->early_baseline_mask & bit) &&
            (static_cast<int>(d->early_baseline[seat].epoch & 7u) == followed_seat ||
             !early_epoch(d, d->early_baseline[seat].epoch)))
            d->early_baseline_mask &= ~bit;
    }
}

// Joins a peer's episode. The checks run before the episode record is touched, so a refusal leaves
// this peer idle as it was. Refusals for a missing snapshot, an owed correction or a missing local
// row are answered with a NACK that carries a frontier tick.
bool begin_follow(VNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
                  uint8_t seat, uint8_t flags) {
    const uint32_t frontier = vnet_rb_resolved_through(d->core);
    if (episode_open(d)) {
        rb_log(d, "RB follow refused epoch=%u — busy in %s when the BEGIN reached rb_begin_episode", epoch,
               stage_name(d->stage));
        return false;
    }
    if (mismatch == 0) {
        rb_log(d, "RB follow refused epoch=%u — BEGIN carried no mismatch tick", epoch);
        return false;
    }
    // A snapshot holds the state before its tick runs, so when the load tick equals our current
    // tick the live state is exactly that snapshot. During a replay the live state belongs to an
    // earlier run of ticks, hence the check on in_replay.
    if (!d->host.snap_has(d->host.user, load) && load == d->sim && !d->in_replay &&
        d->host.snap_save(d->host.user, load)) {
        d->counters.follows_at_tip++;
        rb_log(d,
               "RB follow at our live tip epoch=%u load=%u — the load snapshot is the live state; taken now",
               epoch, load);
    }
    if (!d->host.snap_has(d->host.user, load)) {
        uint32_t oldest = 0;
        d->host.snap_oldest(d->host.user, &oldest);
        rb_log(
            d,
            "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick (ring oldest=%u, our sim=%u)",
            epoch, load, target, oldest, d->sim);
        send_nack(d, epoch, mismatch, load, frontier, seat);
        return false;
    }
    owe_late_rows_before(d, load);
    bool owed = false;
    const uint32_t owed_tick = owed_before(d, load, &owed);
    if (owed) {
        Owed o{};
        oldest_owed(d, &o);
        // The frontier sent is the last tick before the one we owe, so an owed tick of 95 gives
        // 94. Tick 0 stays 0 instead of wrapping.
        const uint32_t f = owed_tick ? owed_tick - 1 : 0;
        rb_log(
            d,
            "RB follow refused epoch=%u span=%u..%u — we owe a correction at tick=%u slot=%d before it; NACK "
            "at frontier=%u",
            epoch, load, target, owed_tick, o.seat, f);
        send_nack(d, epoch, mismatch, load, f, seat);
        d->refused_for_owed = epoch;
        // Two initiators that refuse each other (this peer owes the older correction, the other was
        // busy with its own episode when ours arrived) would otherwise both wait out the cooldown
        // and meet again at the same tick, until the older correction leaves the snapshot ring.
        // The other episode cannot go on without ours, and following it back is never refused for
        // this reason, so ours opens again at once.
        if (d->sim < d->cooldown_tick) {
            rb_log(d, "RB cooldown lifted — our correction at tick=%u comes before epoch=%u's load=%u",
                   owed_tick, epoch, load);
            d->cooldown_tick = d->sim;
        }
        return false;
    }
    if (mismatch > target) target = mismatch;
    // The first test protects the second: with a target below the load the unsigned subtraction
    // would wrap. The count includes both ends of the span.
    if (target < load || target - load + 1 > SPAN_LIMIT) {
        rb_log(d, "RB episode refused — span %u..%u exceeds the 64-row seal mask (fork_cap=%u)", load, target,
               d->fork_cap);
        return false;
    }
    // Peers cannot finish sealing until they hold this seat's row for each tick of the span.
    // Looking for a gap now gives the initiator a NACK at once, where following anyway would leave
    // it waiting until its timeout. An observer contributes no rows, so it skips the check.
    if (!observing(d)) {
        for (uint32_t t = load; t <= target; t++) {
            VNetInputFrame f{};
            if (rb_vt_get_input_row(d, local_seat(d), t, &f)) continue;
            rb_log(d,
                   "RB follow refused epoch=%u span=%u..%u — no local row at tick=%u (our sim=%u); NACK at "
                   "frontier=%u",
                   epoch, load, target, t, d->sim, frontier);
            send_nack(d, epoch, mismatch, load, frontier, seat);
            return false;
        }
    }
    d->ep = Episode{};
    d->ep.epoch = epoch;
    d->ep.mismatch = mismatch;
    d->ep.load = load;
    d->ep.target = target;
    d->ep.seat = seat;
    d->ep.flags = flags & 1u;
    d->ep.initiator = false;
    if (!open_in_core(d, "follow")) return false;
    episode_started(d);
    d->counters.follower_episodes++;
    take_early(d);
    baseline_try_compare(d);
    return true;
}

// Of two crossing episodes the one that loads earlier goes first, on every peer: a peer that owes
// a correction before the other's load tick refuses to follow that one, so if that one won the
// tie both would abort, and again at every retry, while play ran on until the correction left the
// snapshot ring. Equal loads: the lower seat's.
bool goes_first(uint32_t load, int seat, uint32_t other_load, int other_seat) {
    // Load 90 from seat 3 beats load 95 from seat 0; at equal loads of 90, seat 0 beats seat 3. As
    // the two seats differ, exactly one side wins, and peers comparing the same pair pick the same
    // one.
    return load != other_load ? load < other_load : seat < other_seat;
}

const char* why_first(uint32_t load, uint32_t other_load) {
    return load != other_load ? "it loads earlier" : "its seat is lower";
}

// A plain BEGIN from a peer: duplicates, newest per seat, the crossing order, deferral, follow.
void on_begin(VNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
              uint8_t seat, uint8_t flags) {
    const uint32_t frontier = vnet_rb_resolved_through(d->core);
    const int initiator = static_cast<int>(epoch & 7u);
    const uint32_t counter = epoch >> 3;
    // A BEGIN seen before is not judged again. If we refused it, the remembered NACK is repeated
    // with its old frontier, in case the first was lost; if we are following it and still sealing,
    // our rows are sent again.
    if (begin_seen(d, epoch)) {
        // nack_count keeps rising after the memory is full, so the number of entries to search is
        // capped here.
        const uint32_t held = d->nack_count < NACK_MEMORY ? d->nack_count : NACK_MEMORY;
        for (uint32_t i = 0; i < held; i++) {
            const NackMemo& n = d->nacks[i];
            if (n.epoch == epoch)
                vnet_session_send_rb_sync(session_of(d), n.epoch, n.mismatch, n.load, n.frontier, n.seat,
                                          KIND_NACK, 0);
        }
        // Our rows of the followed epoch were lost on the way when its initiator asks again.
        if (episode_open(d) && d->ep.epoch == epoch && d->stage == STAGE_SEALING) rb_send_local_seal_rows(d);
        return;
    }
    remember_begin(d, epoch);
    // Messages can arrive out of order. If counter 6 from seat 2 has been seen, a late BEGIN with
    // counter 5 belongs to an episode that seat has already left.
    if ((d->newest_have >> initiator & 1u) && counter < d->newest_counter[initiator]) {
        rb_log(
            d,
            "RB follow refused epoch=%u — it arrived after a newer BEGIN from seat %u; NACK at frontier=%u",
            epoch, static_cast<unsigned>(initiator), frontier);
        send_nack(d, epoch, mismatch, load, frontier, seat);
        return;
    }
    d->newest_counter[initiator] = counter;
    d->newest_have |= 1u << initiator;

    if (episode_open(d)) {
        const int ours = static_cast<int>(d->ep.epoch & 7u);
        if (initiator != ours && goes_first(load, initiator, d->ep.load, ours)) {
            if (!d->ep.initiator)
                rb_log(d, "RB follow switched epoch=%u → epoch=%u — %s, and seat %d will yield to it too",
                       d->ep.epoch, epoch,
                       load != d->ep.load ? "the episode that loads earlier wins"
                                          : "the lower seat's episode wins",
                       ours);
            // Ending ours first undoes a baseline load that is still in progress, so the new
            // episode is judged and followed from the true live state. No ABORT is sent; the other
            // peers apply the same ordering to the same two episodes.
            episode_end(d, "yielded to a peer BEGIN");
        } else if (initiator == ours && !d->ep.initiator && counter > (d->ep.epoch >> 3)) {
            // A seat has one episode open at a time, so a higher counter from the seat we follow
            // proves the old one finished there, even if the message that said so was lost.
            rb_log(d, "RB follow released epoch=%u in %s — seat %d has opened epoch=%u, so it is over there",
                   d->ep.epoch, stage_name(d->stage), initiator, epoch);
            episode_end(d, "its initiator opened the next episode");
        } else {
            rb_log(d, "RB follow refused epoch=%u — busy in %s (ours epoch=%u); NACK at frontier=%u", epoch,
                   stage_name(d->stage), d->ep.epoch, frontier);
            send_nack(d, epoch, mismatch, load, frontier, seat);
            return;
        }
    }
    // There is room for one waiting episode. From the same initiator the higher counter takes the
    // place; between different initiators goes_first decides. Whichever loses gets a NACK,
    // including the one already waiting.
    if (d->deferred.pending) {
        Deferred& w = d->deferred;
        if (w.epoch == epoch) return;
        const int wseat = static_cast<int>(w.epoch & 7u);
        if (initiator == wseat ? counter <= (w.epoch >> 3) : !goes_first(load, initiator, w.load, wseat)) {
            rb_log(d,
                   "RB follow refused epoch=%u — busy waiting to follow epoch=%u (%s); NACK at frontier=%u",
                   epoch, w.epoch, initiator == wseat ? "it is newer" : why_first(w.load, load), frontier);
            send_nack(d, epoch, mismatch, load, frontier, seat);
            return;
        }
        rb_log(d,
               "RB follow refused epoch=%u span=%u..%u — superseded by epoch=%u before we reached its load "
               "tick; "
               "NACK at frontier=%u",
               w.epoch, w.load, w.target, epoch, frontier);
        send_nack(d, w.epoch, w.mismatch, w.load, frontier, w.seat);
        w.pending = false;
    }
    // Before the load tick we have no state to load. With our tick at 98 and a load of 100 the
    // BEGIN waits; at 100 it can be followed, since begin_follow can take the missing snapshot
    // from the live state. A BEGIN with mismatch 0 is passed on at once, to be refused there.
    if (d->sim < load && mismatch != 0) {
        d->deferred = Deferred{true, epoch, mismatch, load, target, seat, flags, now_ms(d)};
        d->counters.follows_deferred++;
        rb_log(
            d,
            "RB follow deferred epoch=%u span=%u..%u — our sim=%u has not reached the load tick; following "
            "when it does",
            epoch, load, target, d->sim);
        return;
    }
    begin_follow(d, epoch, mismatch, load, target, seat, flags);
}

// Lengthens the open episode instead of starting a new one: the epoch and load tick stay, and the
// whole span is sealed, replayed and verified again. It applies only once a replay has finished,
// since in the earlier stages the span is still being collected or run. `local` tells our own
// extension from one a peer announced.
bool rb_tip_extend(VNetRbDriver* d, uint32_t tick, int32_t seat, bool local) {
    if (d->stage != STAGE_VERIFYING && d->stage != STAGE_TIPHOLD) return false;
    if (local && quiescing(d)) {
        rb_log(d, "RB tip-extend refused epoch=%u tick=%u — draining, so no new work opens", d->ep.epoch,
               tick);
        return false;
    }
    if (d->ep.tip_extends >= TIP_EXTENDS) {
        rb_log(
            d,
            "RB tip-extend refused epoch=%u tick=%u — %u already spent on this episode; let it commit so a "
            "fresh one covers it",
            d->ep.epoch, tick, d->ep.tip_extends);
        return false;
    }
    // The second replay starts from the load tick again, not from the old target, so that snapshot
    // must still be in the ring.
    if (!d->host.snap_has(d->host.user, d->ep.load)) {
        rb_log(d, "RB tip-extend refused epoch=%u — load snapshot %u has aged out of the ring", d->ep.epoch,
               d->ep.load);
        return false;
    }
    // The target does not shrink. From 107, tick 110 extends it to 110, while tick 105 leaves it
    // at 107 and simply has the same span run again.
    const uint32_t target = tick > d->ep.target ? tick : d->ep.target;
    if (!observing(d)) {
        for (uint32_t t = d->ep.load; t <= target; t++) {
            VNetInputFrame f{};
            if (rb_vt_get_input_row(d, local_seat(d), t, &f)) continue;
            rb_log(d, "RB tip-extend refused epoch=%u span=%u..%u — no local row at tick=%u", d->ep.epoch,
                   d->ep.load, target, t);
            return false;
        }
    }
    // The episode's own target changes only after the core has taken the new one, so the two
    // cannot disagree about the span.
    if (!vnet_rb_can_extend_target(d->core, target) || !vnet_rb_extend_target(d->core, target)) return false;
    d->ep.tip_extends++;
    d->counters.tip_extends++;
    rb_log(d, "RB tip-extend epoch=%u %u→%u tick=%u slot=%d (#%u, %s)", d->ep.epoch, d->ep.target, target,
           tick, seat, d->ep.tip_extends, local ? "local" : "from peer");
    d->ep.target = target;
    if (local) {
        // A nonzero extend_tick makes rb_begin_resend repeat this BEGIN for as long as we wait,
        // whichever role we have. An extension that came from a peer leaves it alone, as that peer
        // does the repeating.
        d->ep.extend_tick = tick;
        d->ep.begin_sent_ms = now_ms(d);
        vnet_session_send_rb_sync(session_of(d), d->ep.epoch, tick, d->ep.load, target, seat_byte(seat),
                                  KIND_BEGIN, 2);
    }
    // The digests and COMMITTEDs received so far vouch for the old span. Left in place, they could
    // let the longer span commit before its peers had replayed it.
    d->ep.post_mask = d->ep.committed = d->ep.base_mask = d->ep.base_compared = 0;
    d->ep.base_ready = false;
    vnet_rb_set_phase(d->core, VNET_RB_PHASE_SEALING);
    rb_send_local_seal_rows(d);
    if (d->stage == STAGE_TIPHOLD) {
        // The reason is set just for the log line and cleared again, because the episode lives on
        // and will reach another ending later.
        d->ep.ending = local ? "tip-extend (local)" : "tip-extend (from peer)";
        rb_log(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) — %s", d->ep.epoch,
               d->sim - d->ep.tiphold_start, vnet_rb_get_tip_runway(d->core), d->ep.ending);
        d->ep.ending = nullptr;
    }
    set_stage(d, STAGE_SEALING);
    return true;
}

const char* part_name(const VNetRbDriver* d, int part) {
    static const char* const fallback[] = {"part0", "part1", "part2"};
    return d->cfg.part_names[part] ? d->cfg.part_names[part] : fallback[part];
}

// Compares our digests of the load-tick state with those of each peer that has sent its own. It
// does nothing until stage_sealing has loaded the baseline and filled base_local. A difference
// here means the peers had parted before the replay began, so replaying equal rows would not bring
// them together.
void baseline_try_compare(VNetRbDriver* d) {
    if (!episode_open(d) || !d->ep.base_ready) return;
    const uint32_t fresh = d->ep.base_mask & ~d->ep.base_compared & remote_mask(d);
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(fresh >> seat & 1u)) continue;
        // Each seat is judged once per sealing; the bit keeps a repeated call from counting the
        // same baseline again.
        d->ep.base_compared |= 1u << seat;
        const uint32_t* peer = d->ep.base_peer[seat];
        bool fork = peer[0] != d->ep.base_local[0];
        // A setting of 4 turns every fourth comparison into a fork; 0 turns this off and also
        // keeps the modulo from dividing by zero.
        if (d->set.force_fork && ++d->fork_compares % d->set.force_fork == 0) {
            if (!fork)
                rb_log_raw(d, "rbe: forced fork verdict at load=%u (digests actually agree)", d->ep.load);
            fork = true;
        }
        if (!fork) continue;
        d->fork = 1;
        d->fork_tick = d->ep.load;
        d->fork_local = d->ep.base_local[0];
        d->fork_peer = peer[0];
        // The first part that differs gives the fork its name. "other" remains when the master
        // digests differ but all three parts agree, or when the verdict was forced.
        const char* partition = "other";
        for (int part = 0; part < 3; part++) {
            if (peer[part + 1] != d->ep.base_local[part + 1]) {
                partition = part_name(d, part);
                break;
            }
        }
        std::snprintf(d->fork_partition, sizeof d->fork_partition, "%s", partition);
        d->desyncs++;
        // The cap only moves down. After a fork at 100 the next load is 99 or earlier, and another
        // fork at 96 lowers that to 95, so repeated episodes walk back towards a snapshot on which
        // the peers still agree.
        if (!d->fork_cap || d->ep.load < d->fork_cap) {
            d->fork_cap = d->ep.load;
            rb_log(d, "RB fork cap — next load must be < %u", d->fork_cap);
        }
        rb_log(d, "RB BASELINE FORK tick=%u partition=%s local=%08x peer=%08x", d->fork_tick,
               d->fork_partition, d->fork_local, d->fork_peer);
        lockstep_after_fork(d, "baseline fork");
        rb_episode_abort(d, 1, "baseline digest fork");
        // The abort has cleared the episode, so the remaining seats must not be compared against
        // it.
        return;
    }
}

// After our own tip-extend (as initiator or follower) its BEGIN goes out again while the
// episode waits on the peers: a peer that missed it would go on with the shorter span and the
// episode would only end at its timeout. Peers that already extended ignore the repeat.
void rb_begin_resend(VNetRbDriver* d) {
    if (!d->ep.extend_tick && (!d->ep.initiator || (d->ep.answered & remote_mask(d)) == remote_mask(d)))
        return;
    const uint32_t now = now_ms(d);
    // Unsigned subtraction gives the right elapsed time even when the millisecond clock wraps
    // between the two readings.
    if (now - d->ep.begin_sent_ms < resend_interval(d)) return;
    d->ep.begin_sent_ms = now;
    if (d->ep.extend_tick)
        send_begin(d, d->ep.extend_tick, 2);
    else
        send_begin(d, d->ep.mismatch, d->ep.flags);
    d->counters.begin_resends++;
}

// Lost SEAL_ROWS would otherwise end the episode only at its timeout: while a peer has not posted,
// our rows go out again at the resend pace.
void seal_resend(VNetRbDriver* d) {
    const uint32_t remote = remote_mask(d);
    // The POST is the proof that matters here: a peer can only send one after replaying, which
    // needs our rows. The `answered` bits would not do, as a peer may have sent its own rows
    // without having received ours.
    if ((d->ep.post_mask & remote) == remote) return;
    if (now_ms(d) - d->ep.seal_sent_ms < resend_interval(d)) return;
    rb_send_local_seal_rows(d);
}

void post_resend(VNetRbDriver* d) {
    const uint32_t now = now_ms(d);
    if (now - d->ep.post_resend_ms < resend_interval(d)) return;
    d->ep.post_resend_ms = now;
    send_post(d);
    d->counters.post_resends++;
}

// Prepares one replayed tick from the sealed rows and publishes it; running the tick is left to
// the caller or the host. The rows are collected locally first, so when one is missing nothing is
// published, and the seat and tick are left for replay_failed to report.
bool rb_advance_sim(VNetRbDriver* d, uint32_t tick) {
    d->stall_tag = "replay";
    const int n = seat_count(d);
    const uint32_t remote = remote_mask(d);
    VNetInputFrame rows[SEATS] = {};
    for (int seat = 0; seat < n; seat++) {
        if (!vnet_rb_get_sealed_frame(d->core, seat, tick, &rows[seat])) {
            d->ep.missing_seat = seat;
            d->ep.missing_tick = tick;
            return false;
        }
        sanitize(d, seat, &rows[seat]);
        // Written after sanitizing, so the published row and the history entry both carry the tick
        // being replayed whatever the sealed row held.
        rows[seat].tick = tick;
        // The history follows what was simulated, so the late-input scan does not judge the
        // sealed row against a stale prediction.
        if (remote >> seat & 1u) vnet_ih_promote(&d->history, seat, &rows[seat]);
    }
    std::memcpy(d->rows, rows, sizeof d->rows);
    d->host.publish(d->host.user, tick, d->rows, n, 1);
    return true;
}

// Called after the tick has run. The digest is kept at its offset from the load tick, so tick 103
// of a span loaded at 100 uses entry and bit 3. Nothing is sent yet: if the replay fails later,
// neither the peers nor the hash-confirm records have seen digests from it.
void record_replay_digest(VNetRbDriver* d, uint32_t tick) {
    const uint32_t i = tick - d->ep.load;
    if (i < 64) {
        d->ep.replay_digest[i] = d->host.digest_master(d->host.user);
        d->ep.replay_mask |= uint64_t{1} << i;
    }
    d->resim_ticks++;
}

void replay_failed(VNetRbDriver* d) {
    char text[192];
    // The value -2 marks a failed run_tick; any other value is the seat whose sealed row was
    // missing.
    if (d->ep.missing_seat == -2) {
        std::snprintf(text, sizeof text, "host run_tick failed mid-replay at tick=%u (span %u..%u)",
                      d->ep.missing_tick, d->ep.load, d->ep.target);
    } else {
        std::snprintf(
            text, sizeof text,
            "sealed row missing mid-replay: slot=%d tick=%u (span %u..%u, seal_base=%u span_len=%u)",
            d->ep.missing_seat, d->ep.missing_tick, d->ep.load, d->ep.target,
            vnet_rb_get_seal_base_tick(d->core), vnet_rb_get_seal_span(d->core));
    }
    rb_episode_abort(d, 1, text);
}

// Makes the replayed state the live one, in both replay shapes. It first releases the collected
// digests to the hash-confirm records and the peers, and then moves the tick counter, the
// snapshots and the resolved frontier back to the end of the span.
void rb_replay_finish(VNetRbDriver* d) {
    VNetSession* s = session_of(d);
    const uint32_t remote = remote_mask(d);
    for (uint32_t i = 0; i < 64; i++) {
        if (!(d->ep.replay_mask >> i & 1u)) continue;
        const uint32_t tick = d->ep.load + i;
        for (int seat = 0; seat < SEATS; seat++)
            if (remote >> seat & 1u) vnet_hc_note_local(&d->hc[seat], tick, d->ep.replay_digest[i]);
        remember_digest(d, tick, d->ep.replay_digest[i]);
        vnet_session_send_rb_frame_commit(s, tick, d->ep.replay_digest[i]);
    }
    d->ep.replay_mask = 0;
    if (d->ep.target - d->ep.load < HISTORY) {
        // An owed correction inside the span, both ends included, has just been repaired by
        // replaying sealed rows. One outside it stays owed.
        for (Owed& o : d->owed)
            if (o.seat >= 0 && o.tick >= d->ep.load && o.tick <= d->ep.target) o.seat = -1;
    }
    d->host.resim_end(d->host.user);
    d->in_replay = 0;
    d->ep.saved_tip = false;  // the replayed state is the live one now
    // Later snapshots, including the saved live tip, grew out of the mispredicted run and must not
    // be loaded again. With target 107 those keyed 108 and up go, and play resumes at tick 108
    // even if we had already reached 110.
    d->host.snap_drop_after(d->host.user, d->ep.target);
    d->sim = d->ep.target + 1;
    // The ticks after the span run again live, on rows admitted afresh, and a prediction among
    // them must be judged like any other. A follower's frontier may stand past the span (its
    // peers confirmed those ticks as it first ran them); left there, the late-input scan would
    // skip them, and a row mispredicted on the second run would never be owed.
    const uint32_t frontier = vnet_rb_resolved_through(d->core);
    if (frontier > d->ep.target) {
        rb_log(d, "RB frontier back from %u to %u — the ticks after the replayed span run again", frontier,
               d->ep.target);
        vnet_rb_demote_resolved_through(d->core, d->ep.target);
    }
    vnet_session_set_sim_tick(s, d->sim);
    d->admitted_kind = 0;
}

void rb_enter_verify(VNetRbDriver* d) {
    // Nothing has run since the target tick, so this digest describes the state right after it,
    // which is what the peers' POSTs for the same target describe.
    d->ep.post_local = d->host.digest_master(d->host.user);
    vnet_rb_set_phase(d->core, VNET_RB_PHASE_VERIFYING);
    send_post(d);
    // Both times start equal, so the first repeat waits a full interval. Later repeats move only
    // post_resend_ms, and post_sent_ms keeps the time of the first send.
    d->ep.post_sent_ms = d->ep.post_resend_ms = now_ms(d);
    d->ep.post_rtt_open = true;
    set_stage(d, STAGE_VERIFYING);
}

// One replayed tick of the incremental shape: published for the host to run (2), or the episode
// aborted (0).
int rb_replay_step(VNetRbDriver* d) {
    const uint32_t tick = d->ep.cursor;
    // Saved before the tick is published, because a snapshot is the state before its tick runs.
    // The replay saves anew since those of the first run may contain the misprediction.
    if (snap_due(d, tick)) d->host.snap_save(d->host.user, tick);
    if (rb_advance_sim(d, tick)) {
        d->admitted_kind = 2;
        return 2;
    }
    replay_failed(d);
    return 0;
}

// Waits until the rows of all peers are in, then loads the baseline, exchanges digests of it and
// replays. While waiting it repeats the BEGIN and our rows at the resend pace, and gives up at the
// episode timeout.
void stage_sealing(VNetRbDriver* d) {
    if (!vnet_rb_all_peer_seal_rows_complete(d->core)) {
        if (now_ms(d) - d->stage_ms > d->set.episode_timeout_ms) {
            rb_episode_abort(d, 1, "timed out waiting for peer seal rows");
            return;
        }
        rb_begin_resend(d);
        seal_resend(d);
        return;
    }
    vnet_rb_set_phase(d->core, VNET_RB_PHASE_SEALED);
    d->ep.saved_tip_tick = d->sim;
    // The live state must be kept before the load below replaces it; restore_tip needs it if the
    // episode ends before the replay does.
    if (!d->host.snap_save(d->host.user, d->sim)) {
        rb_episode_abort(d, 3, "could not save the live tip before the baseline load");
        return;
    }
    if (!d->host.snap_load(d->host.user, d->ep.load)) {
        rb_episode_abort(d, 3, "no snapshot at load tick");
        return;
    }
    // Set only after the load has succeeded, so the two aborts above do not ask for a restore.
    d->ep.saved_tip = true;
    d->ep.replay_mask = 0;
    // Taken between the load and the first replayed tick, so the digests describe the load state
    // alone: the master first, then the three parts.
    d->host.digest_parts(d->host.user, d->ep.base_local);
    d->ep.base_ready = true;
    vnet_session_send_rb_baseline(session_of(d), d->ep.epoch, d->ep.load, d->ep.base_local[0],
                                  d->ep.base_local[1], d->ep.base_local[2], d->ep.base_local[3]);
    baseline_try_compare(d);
    // A fork found by the comparison has already aborted the episode and cleared its record, so
    // neither the span nor the stage can be used any more.
    if (d->stage != STAGE_SEALING) return;
    vnet_rb_set_phase(d->core, VNET_RB_PHASE_REPLAYING);
    d->in_replay = 1;
    d->host.resim_begin(d->host.user);
    if (d->cfg.replay_shape == 1) {
        // In this shape the function returns after setting the cursor, and the ticks are published
        // one per poll. In the other shape the loop below runs the whole span within this call.
        d->ep.cursor = d->ep.load;
        set_stage(d, STAGE_REPLAYING);
        return;
    }
    for (uint32_t tick = d->ep.load; tick <= d->ep.target; tick++) {
        if (snap_due(d, tick)) d->host.snap_save(d->host.user, tick);
        if (!rb_advance_sim(d, tick)) {
            replay_failed(d);
            return;
        }
        if (!d->host.run_tick(d->host.user, tick)) {
            d->ep.missing_seat = -2;
            d->ep.missing_tick = tick;
            replay_failed(d);
            return;
        }
        record_replay_digest(d, tick);
    }
    rb_replay_finish(d);
    rb_enter_verify(d);
}

// Runs once all remote POSTs equal ours: the sealed rows become final in the core, hash
// confirmation continues after the target, and the episode either stays open in tip-hold, where it
// can be extended, or is cleared at once.
void commit_episode(VNetRbDriver* d) {
    // A copy, because rb_episode_clear may wipe the record before the COMMITTED message and
    // last_commit are filled from it.
    const Episode ep = d->ep;
    vnet_rb_commit_promote_sealed(d->core);
    d->counters.commits++;
    if (d->fork_cap) {
        rb_log(d, "RB fork cap lifted (episode %u committed through %u)", d->episodes, ep.target);
        // The peers have now proved the same state at the target, so snapshots no longer have to
        // come from before the old fork.
        d->fork_cap = 0;
    }
    const uint32_t remote = remote_mask(d);
    for (int seat = 0; seat < SEATS; seat++)
        if (remote >> seat & 1u) vnet_hc_prime_after(&d->hc[seat], ep.target);
    // The ticks played after the span while it was verified keep our digests for confirmation.
    for (uint32_t t = ep.target + 1; t < d->sim; t++) {
        // With target 107 and our tick at 111, this covers 108, 109 and 110. A tick whose digest
        // is no longer remembered is skipped.
        uint32_t digest;
        if (!remembered_digest(d, t, &digest)) continue;
        for (int seat = 0; seat < SEATS; seat++)
            if (remote >> seat & 1u) vnet_hc_note_local(&d->hc[seat], t, digest);
    }
    vnet_sched_note_episode_boundary();
    if (vnet_rb_enter_tip_hold(d->core)) {
        rb_log(d, "RB committed epoch=%u span=%u..%u — tip-hold for %u ticks", ep.epoch, ep.load, ep.target,
               vnet_rb_get_tip_runway(d->core));
        // COMMITTEDs for this very span that came while we were still verifying are kept: a peer
        // that had every POST before us commits, and says so, before its POST reaches us.
        if (d->stage != STAGE_TIPHOLD) d->ep.tiphold_start = d->sim;
        set_stage(d, STAGE_TIPHOLD);
    } else {
        rb_log(d, "RB committed epoch=%u span=%u..%u — no tip-hold (the core refused it); cleared", ep.epoch,
               ep.load, ep.target);
        vnet_rb_on_post_match(d->core);
        rb_episode_clear(d);
    }
    VNetSession* s = session_of(d);
    vnet_session_send_rb_sync(s, ep.epoch, ep.mismatch, ep.load, ep.target, seat_byte(ep.seat),
                              KIND_COMMITTED, 0);
    vnet_session_send_rb_resolved(s, vnet_rb_resolved_through(d->core));
    d->last_commit = LastCommit{true, ep.epoch, ep.mismatch, ep.load, ep.target, ep.seat};
    // If the other peers committed first, their bits are already set and there is nobody left to
    // hold for, so the hold ends at once. This comes last because the messages above still have to
    // go out.
    if (d->stage == STAGE_TIPHOLD && (d->ep.committed & remote) == remote) {
        d->ep.ending = "every peer committed";
        rb_episode_clear(d);
    }
}

void stage_verifying(VNetRbDriver* d) {
    const uint32_t remote = remote_mask(d);
    // A tip-extension keeps the epoch, so a POST for the shorter span can still arrive afterwards.
    // Its bit is cleared, and that seat has to post again for the current target.
    for (int seat = 0; seat < SEATS; seat++)
        if ((d->ep.post_mask >> seat & 1u) && d->ep.post_target[seat] != d->ep.target)
            d->ep.post_mask &= ~(1u << seat);
    if ((d->ep.post_mask & remote) == remote) {
        for (int seat = 0; seat < SEATS; seat++) {
            // The digests are compared only once all have arrived, and the first seat that differs
            // ends the episode. By then the replay is finished and saved_tip is false, so the
            // abort leaves the replayed state live.
            if (!(remote >> seat & 1u) || d->ep.post_peer[seat] == d->ep.post_local) continue;
            d->desyncs++;
            d->fork = 1;
            d->fork_tick = d->ep.target;
            d->fork_local = d->ep.post_local;
            d->fork_peer = d->ep.post_peer[seat];
            std::snprintf(d->fork_partition, sizeof d->fork_partition, "post");
            rb_log(d, "RB POST FORK tick=%u local=%08x peer=%08x", d->fork_tick, d->fork_local, d->fork_peer);
            vnet_rb_on_post_diverge(d->core);
            lockstep_after_fork(d, "post fork");
            rb_episode_abort(d, 1, "post digest fork");
            return;
        }
        commit_episode(d);
        return;
    }
    if (now_ms(d) - d->stage_ms > d->set.episode_timeout_ms) {
        rb_episode_abort(d, 1, "timed out waiting for peer POST");
        return;
    }
    // The three repeats cover three different losses: a peer that missed the BEGIN, one that lacks
    // our rows, and one that lacks our POST.
    rb_begin_resend(d);
    seal_resend(d);
    post_resend(d);
}

void stage_tiphold(VNetRbDriver* d) {
    // With target 107 and a runway of 8, the hold lasts through tick 115 and ends when our tick
    // reaches 116.
    if (d->sim > d->ep.target + vnet_rb_get_tip_runway(d->core)) {
        d->ep.ending = "runway spent";
        rb_episode_clear(d);
        return;
    }
    // The runway counts simulated ticks and would not run out while the game stands still, so the
    // clock sets a second limit.
    if (now_ms(d) - d->stage_ms > d->set.episode_timeout_ms) {
        rb_log(d, "RB tip-hold expired epoch=%u target=%u sim=%u — releasing", d->ep.epoch, d->ep.target,
               d->sim);
        d->ep.ending = "watchdog expired";
        rb_episode_clear(d);
        return;
    }
    // We have committed, but a peer that lost our POST is still verifying and cannot finish
    // without it.
    post_resend(d);
}

// STAGE_REPLAYING falls to the default on purpose: its ticks are handed to the host through
// rb_replay_step, which has a result to return to the poll.
void stage_step(VNetRbDriver* d) {
    switch (d->stage) {
        case STAGE_SEALING: stage_sealing(d); break;
        case STAGE_VERIFYING: stage_verifying(d); break;
        case STAGE_TIPHOLD: stage_tiphold(d); break;
        default: break;
    }
}

}  // namespace rb_driver
