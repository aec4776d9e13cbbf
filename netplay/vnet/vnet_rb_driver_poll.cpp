// The per-poll work: draining the wire, late rows, owed corrections, fork checks and admission.

#include <cstdio>
#include <cstring>

#include "netplay/vnet/vnet_rb_driver_internal.h"

namespace rb_driver {

// ---- draining the wire ----------------------------------------------------------------------

void on_tip_extend_begin(VNetRbDriver* d, uint32_t epoch, uint32_t tick, uint32_t load, uint32_t target,
                         uint8_t seat) {
    // A repeat of an extension this episode already reaches.
    if (episode_open(d) && d->ep.epoch == epoch && d->ep.load == load && target <= d->ep.target) return;
    if ((d->stage == STAGE_VERIFYING || d->stage == STAGE_TIPHOLD) && d->ep.epoch == epoch) {
        if (!rb_tip_extend(d, tick, seat, false)) rb_episode_abort(d, 1, "cannot follow peer tip-extend");
        return;
    }
    if (d->deferred.pending && d->deferred.epoch == epoch) {
        if (target > d->deferred.target) {
            rb_log(d, "RB follow deferred epoch=%u tip-extended %u→%u while we wait for load=%u", epoch,
                   d->deferred.target, target, d->deferred.load);
            d->deferred.target = target;
        }
        return;
    }
    rb_log(d, "RB tip-extend declined epoch=%u target=%u — we are %s%s", epoch, target, stage_name(d->stage),
           episode_open(d) && epoch == d->ep.epoch ? "" : " on another epoch");
    send_nack(d, epoch, tick, load, vnet_rb_resolved_through(d->core), seat);
}

// The NACK's sender is still on the episode this peer refused because it owes an older
// correction (no newer BEGIN from it since), and that correction is still owed.
bool nacked_by_the_episode_we_refused(const VNetRbDriver* d, int sender) {
    const uint32_t bit = from_bit(d, sender);
    if (!bit || !d->refused_for_owed) return false;
    const int seat = seat_of_bit(bit);
    Owed o{};
    return static_cast<int>(d->refused_for_owed & 7u) == seat && (d->newest_have >> seat & 1u) &&
           d->newest_counter[seat] == d->refused_for_owed >> 3 && oldest_owed(d, &o);
}

void drain_sync(VNetRbDriver* d, VNetSession* s) {
    uint32_t epoch, a, b, c;
    uint8_t slot, kind, flags;
    while (vnet_session_take_rb_sync(s, &epoch, &a, &b, &c, &slot, &kind, &flags)) {
        const int sender = vnet_session_rb_last_take_from(s);
        switch (kind) {
            case KIND_NACK:
                if (episode_open(d) && d->ep.epoch == epoch) {
                    vnet_rb_demote_resolved_through(d->core, c);
                    const bool followed = !d->ep.initiator;
                    rb_episode_abort(d, 0, "peer NACK");
                    // Another follower's NACK ends a followed episode as its initiator's class-0
                    // ABORT does, and that leaves a follower no cooldown: corrections this peer
                    // owes must not wait behind an episode it did not open.
                    if (followed)
                        d->cooldown_tick = d->sim;
                    else if (nacked_by_the_episode_we_refused(d, sender)) {
                        // The peer was busy with the episode we refused for our older
                        // correction; that one cannot go on without us, so ours opens again.
                        rb_log(d,
                               "RB cooldown lifted — seat %d refused ours while busy with epoch=%u, which "
                               "we refused for an older correction",
                               seat_of_bit(from_bit(d, sender)), d->refused_for_owed);
                        d->cooldown_tick = d->sim;
                    }
                }
                break;
            case KIND_BEGIN:
                if (observing(d)) {
                    d->observer_begins++;
                    if (!(flags & 2u))
                        rb_log(
                            d,
                            "RB observer ignores episode epoch=%u (seat %d) — lockstep, nothing to correct",
                            epoch, static_cast<int>(epoch & 7u));
                    break;
                }
                if (flags & 2u)
                    on_tip_extend_begin(d, epoch, a, b, c, slot);
                else
                    on_begin(d, epoch, a, b, c, slot, flags);
                break;
            case KIND_ABORT:
                if (d->deferred.pending && d->deferred.epoch == epoch) {
                    rb_log(d,
                           "RB follow refused epoch=%u span=%u..%u — its initiator aborted it (class %u) "
                           "before we "
                           "reached its load tick",
                           epoch, d->deferred.load, d->deferred.target, a);
                    d->deferred.pending = false;
                } else if (episode_open(d) && d->ep.epoch == epoch) {
                    rb_log(d, "RB episode dropped by peer epoch=%u load=%u target=%u class=%u (peer aborted)",
                           epoch, d->ep.load, d->ep.target, a);
                    episode_end(d, "peer aborted");
                    d->cooldown_tick = a ? d->sim + COOLDOWN : d->sim;
                }
                break;
            case KIND_COMMITTED:
                // Only for the span we run now (one a tip-extend replaced is not it); while we still
                // verify it, the sender is noted for the tip-hold that follows our commit.
                if ((d->stage == STAGE_VERIFYING || d->stage == STAGE_TIPHOLD) && d->ep.epoch == epoch &&
                    c == d->ep.target) {
                    d->ep.committed |= from_bit(d, sender);
                    if (d->stage == STAGE_TIPHOLD && (d->ep.committed & remote_mask(d)) == remote_mask(d)) {
                        d->ep.ending = "every peer committed";
                        rb_episode_clear(d);
                    }
                }
                break;
            case KIND_DIVERGED:
                if (!from_bit(d, sender) || d->refusal[0]) break;
                rb_log(d,
                       "RB seat %d found that the states diverged at tick=%u — the match cannot go on here "
                       "either",
                       seat_of_bit(from_bit(d, sender)), a);
                refuse_diverged(d, VNET_END_STATE_DIVERGED, a);
                break;
            case KIND_IDENTITY: on_identity(d, sender, a, b, c); break;
            case KIND_QUIESCE: on_quiesce(d, sender, a, b); break;
            case KIND_COMMIT_REQUEST: {
                uint32_t digest;
                if (slot != local_seat(d) || observing(d) || !from_bit(d, sender) || a >= d->sim) break;
                // Also for a tick a committed episode has since cleared from our records: the peer
                // may hold an older digest of it that it cannot confirm without ours.
                if (remembered_digest(d, a, &digest)) vnet_session_send_rb_frame_commit(s, a, digest);
                break;
            }
            default: break;
        }
    }
}

void drain_seal_rows(VNetRbDriver* d, VNetSession* s) {
    uint32_t epoch, load, target, first;
    uint8_t owner;
    int count;
    VNetInputFrame rows[VNET_PROTO_MAX_SEAL_ROWS];
    while (vnet_session_take_rb_seal_rows(s, &epoch, &load, &target, &owner, &first, rows, &count)) {
        const int sender = vnet_session_rb_last_take_from(s);
        if (owner >= SEATS) continue;
        for (int i = 0; i < count; i++) sanitize(d, owner, &rows[i]);
        const uint32_t bit = from_bit(d, sender);
        if (!bit) continue;
        if (episode_open(d) && d->ep.epoch == epoch) {
            apply_seal_chunk(d, bit, epoch, load, target, owner, first, rows, count);
            continue;
        }
        if (!early_epoch(d, epoch)) continue;
        if (d->early_seal_count == EARLY_SEAL_CHUNKS) {
            rb_log(d,
                   "RB SEAL_ROWS epoch=%u held early, but the buffer is full (%u chunks) — the oldest "
                   "(epoch=%u) is dropped",
                   epoch, static_cast<unsigned>(EARLY_SEAL_CHUNKS), d->early_seal[d->early_seal_first].epoch);
            d->early_seal_first = (d->early_seal_first + 1) % EARLY_SEAL_CHUNKS;
            d->early_seal_count--;
        }
        EarlySeal& e = d->early_seal[(d->early_seal_first + d->early_seal_count++) % EARLY_SEAL_CHUNKS];
        e = EarlySeal{epoch, load, target, first, bit, owner, static_cast<uint16_t>(count), {}};
        std::memcpy(e.rows, rows, sizeof(VNetInputFrame) * static_cast<size_t>(count));
    }
}

void drain_baselines(VNetRbDriver* d, VNetSession* s) {
    uint32_t epoch, load, digest[4];
    while (vnet_session_take_rb_baseline(s, &epoch, &load, &digest[0], &digest[1], &digest[2], &digest[3])) {
        const int sender = vnet_session_rb_last_take_from(s);
        const uint32_t bit = from_bit(d, sender);
        if (!bit) {
            rb_log(d, "RB BASELINE from seat %d ignored — that seat takes no part in this match", sender);
            continue;
        }
        const int seat = seat_of_bit(bit);
        if (episode_open(d) && d->ep.epoch == epoch) {
            if (load != d->ep.load) continue;
            std::memcpy(d->ep.base_peer[seat], digest, sizeof digest);
            d->ep.base_mask |= bit;
            d->ep.answered |= bit;
            baseline_try_compare(d);
            continue;
        }
        if (!early_epoch(d, epoch)) continue;
        d->early_baseline[seat] = EarlyBaseline{epoch, load, {digest[0], digest[1], digest[2], digest[3]}};
        d->early_baseline_mask |= bit;
        rb_log(d, "RB BASELINE epoch=%u arrived before its BEGIN — held for it", epoch);
    }
}

void drain_posts(VNetRbDriver* d, VNetSession* s) {
    uint32_t epoch, target, digest, extra;
    uint8_t flag;
    while (vnet_session_take_rb_post(s, &epoch, &target, &digest, &extra, &flag)) {
        const int sender = vnet_session_rb_last_take_from(s);
        const uint32_t bit = from_bit(d, sender);
        if (!bit) {
            rb_log(d, "RB POST from seat %d ignored — that seat takes no part in this match", sender);
            continue;
        }
        const int seat = seat_of_bit(bit);
        // A POST for a span we have committed comes again only from a peer still waiting: for
        // our POST (it gets it by our own resends while we hold the tip) or for our COMMITTED,
        // which is sent once and may have been lost.
        const LastCommit& lc = d->last_commit;
        if (lc.have && lc.epoch == epoch && lc.target == target)
            vnet_session_send_rb_sync(s, lc.epoch, lc.mismatch, lc.load, lc.target, seat_byte(lc.seat),
                                      KIND_COMMITTED, 0);
        if (episode_open(d) && d->ep.epoch == epoch) {
            if (d->stage == STAGE_VERIFYING && d->ep.post_rtt_open) {
                d->ep.post_rtt_open = false;
                const uint32_t sample = now_ms(d) - d->ep.post_sent_ms;
                if (sample <= 1000) d->rtt_ms = d->rtt_ms == 0 ? sample : (3 * d->rtt_ms + sample) / 4;
            }
            d->ep.post_peer[seat] = digest;
            d->ep.post_target[seat] = target;
            d->ep.post_mask |= bit;
            d->ep.answered |= bit;
            continue;
        }
        if (!early_epoch(d, epoch)) continue;
        d->early_post[seat] = EarlyPost{epoch, target, digest};
        d->early_post_mask |= bit;
        rb_log(d, "RB POST epoch=%u arrived before its BEGIN — held for it", epoch);
    }
}

void drain_wire(VNetRbDriver* d, VNetSession* s) {
    drain_sync(d, s);
    drain_seal_rows(d, s);
    drain_baselines(d, s);
    drain_posts(d, s);
    uint32_t tick, digest;
    while (vnet_session_take_rb_resolved(s, &tick)) {
        // No honest peer has resolved a tick we have not run: a frontier at or past our sim would
        // make the late-input scan skip real mispredictions.
        if (tick < d->sim) raise_frontier(d, tick);
    }
    const bool several = popcount(remote_mask(d)) > 1;
    while (vnet_session_take_rb_frame_commit(s, &tick, &digest)) {
        const int sender = vnet_session_rb_last_take_from(s);
        const uint32_t bit = from_bit(d, sender);
        if (!bit || (several && !(remote_mask(d) >> sender & 1u))) continue;
        vnet_hc_note_peer(&d->hc[seat_of_bit(bit)], tick, digest);
    }
}

// ---- per-poll duties ------------------------------------------------------------------------

// Asked of a single remote seat as well: its FRAME_COMMIT of tick 0 lost, the record would never
// become valid, and a record that is not valid is never healed, so nothing would confirm all match.
void commit_requests(VNetRbDriver* d, VNetSession* s) {
    const uint32_t remote = remote_mask(d);
    if (d->stage == STAGE_SEALING || d->stage == STAGE_REPLAYING || !remote) return;
    const uint32_t now = now_ms(d);
    if (d->commit_request_have && now - d->commit_request_ms < 50) return;
    d->commit_request_have = 1;
    d->commit_request_ms = now;
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(remote >> seat & 1u)) continue;
        const VNetHashConfirm& hc = d->hc[seat];
        const uint32_t next = hc.confirmed_valid ? vnet_hc_resolved_through(&hc) + 1 : 0;
        // A peer digest that differs from ours is asked for again too: it may be one the peer sent
        // before it replayed the tick, which overtook the digest of its replay on the way.
        uint32_t local = 0, peer = 0;
        if (next >= d->sim || !vnet_hc_local_digest(&hc, next, &local) ||
            (vnet_hc_peer_digest(&hc, next, &peer) && peer == local))
            continue;
        vnet_session_send_rb_sync(s, 0, next, 0, 0, static_cast<uint8_t>(seat), KIND_COMMIT_REQUEST, 0);
    }
}

void deferred_follow(VNetRbDriver* d) {
    Deferred& w = d->deferred;
    if (!w.pending || d->stage != STAGE_IDLE) return;
    const uint32_t now = now_ms(d);
    if (d->sim >= w.load) {
        rb_log(d, "RB follow resumed epoch=%u after %u ms — our sim=%u reached load=%u", w.epoch,
               now - w.since_ms, d->sim, w.load);
        const Deferred f = w;
        w.pending = false;
        begin_follow(d, f.epoch, f.mismatch, f.load, f.target, f.seat, f.flags);
        return;
    }
    if (now - w.since_ms <= d->set.episode_timeout_ms / 2) return;
    w.pending = false;
    const uint32_t frontier = vnet_rb_resolved_through(d->core);
    rb_log(d,
           "RB follow refused epoch=%u span=%u..%u — no snapshot at load tick: our sim=%u did not reach it "
           "within "
           "%u ms; NACK at frontier=%u",
           w.epoch, w.load, w.target, d->sim, now - w.since_ms, frontier);
    send_nack(d, w.epoch, w.mismatch, w.load, frontier, w.seat);
}

// How far play may run past the load snapshot of an owed correction: the host's ring reaches
// snap_depth x interval ticks back (40 snapshots when the host does not say); a peer runs ahead of
// us by at most our input delay and its prediction window, and the baseline load takes one more
// slot of its ring for the live tip.
uint32_t owed_reach(const VNetRbDriver* d) {
    const int64_t depth = d->cfg.snap_depth > 0 ? d->cfg.snap_depth : 40;
    const int64_t reach = depth * d->set.snap_interval - delay_of(d) - d->prediction - 2;
    return reach > 1 ? static_cast<uint32_t>(reach) : 1;
}

// True while play must wait for the oldest owed correction: one more tick could take its load
// snapshot out of some peer's reach, and then no episode could apply it any more. Episodes that
// keep aborting (crossing ones, lost messages) are retried meanwhile.
bool owed_hold(VNetRbDriver* d, Owed* out) {
    if (quiescing(d) || d->refusal[0] || observing(d)) return false;
    Owed o{};
    uint32_t load;
    if (!oldest_owed(d, &o) || !rb_snap_floor(d, o.tick, &load) || d->sim - load < owed_reach(d))
        return false;
    if (out) *out = o;
    return true;
}

// The oldest owed correction is opened again once nothing stands in its way; true when one was
// handled (the late-input scan then waits for the next poll). While play waits for it no tick
// passes, so the retries are paced by time instead of by the cooldown's ticks.
bool retry_owed(VNetRbDriver* d) {
    if (d->stage != STAGE_IDLE || quiescing(d) || d->deferred.pending) return false;
    if (owed_hold(d, nullptr)) {
        const uint32_t now = now_ms(d);
        if (d->owed_retry_have && now - d->owed_retry_ms < resend_interval(d)) return false;
        d->owed_retry_have = true;
        d->owed_retry_ms = now;
    } else if (d->sim < d->cooldown_tick || d->sim < d->retry_after) {
        return false;
    }
    Owed o{};
    if (!oldest_owed(d, &o)) return false;
    uint32_t load;
    if (!rb_snap_floor(d, o.tick, &load)) {
        uint32_t oldest = 0;
        d->host.snap_oldest(d->host.user, &oldest);
        rb_log(d,
               "RB correction LOST tick=%u slot=%d — no snapshot reaches it any more (ring oldest=%u). This "
               "peer ran "
               "that tick on input its owner never sent; unless the guest ignored that input, the peers now "
               "differ.",
               o.tick, o.seat, oldest);
        d->owed[o.tick % HISTORY].seat = -1;
        return true;
    }
    if (o.tick < d->sim && d->sim - o.tick - 1 > SPAN_LIMIT - 1) {
        rb_log(d,
               "RB correction LOST tick=%u slot=%d — replaying it now would re-run %u..%u, more than the "
               "%u-row seal "
               "mask carries. This peer ran that tick on input its owner never sent; unless the guest "
               "ignored that "
               "input, the peers now differ.",
               o.tick, o.seat, o.tick, d->sim - 1, SPAN_LIMIT);
        d->owed[o.tick % HISTORY].seat = -1;
        return true;
    }
    rb_log(d,
           "RB correction retried tick=%u slot=%d — the episode that should have applied it did not commit",
           o.tick, o.seat);
    if (!rb_begin_initiator(d, o.tick, o.seat)) d->retry_after = d->sim + COOLDOWN;
    return true;
}

// The first tick the late-input scan looks at.
uint32_t late_scan_from(const VNetRbDriver* d) {
    uint32_t from = vnet_rb_resolved_through(d->core) + 1;
    if (d->sim > HISTORY && from < d->sim - HISTORY) from = d->sim - HISTORY;
    return from;
}

// How far the peers' word (their digests agree with ours, or their own frontier) may raise the
// frontier: not past a tick whose row this peer invented and has not judged yet. Agreeing digests
// do not clear a prediction whose input has not shown in the state yet, and a peer knows nothing
// of ours; a frontier past it would hide the tick from the late-input scan, so its correction
// would never be owed.
uint32_t judged_through(const VNetRbDriver* d, uint32_t tick) {
    if (tick <= vnet_rb_resolved_through(d->core) || observing(d)) return tick;
    const uint32_t remote = remote_mask(d);
    for (uint32_t t = late_scan_from(d); t <= tick; t++)
        for (int seat = 0; seat < seat_count(d); seat++) {
            VNetInputFrame f;
            if ((remote >> seat & 1u) && vnet_ih_get(&d->history, seat, t, &f) && f.invented) return t - 1;
        }
    return tick;
}

// The peers' word raises the frontier no further than the last tick this peer has run as it
// stands now: after a replay the ticks that follow its span run again, and the digests the peers
// confirmed of their first run say nothing of the rows the second run admits.
void raise_frontier(VNetRbDriver* d, uint32_t tick) {
    if (d->sim == 0) return;
    if (tick > d->sim - 1) tick = d->sim - 1;
    vnet_rb_set_peer_convergence(d->core, judged_through(d, tick));
}

// Compares one invented row with the real one when the session holds it, promoting the real
// frame; true for a mispredict, which is then owed.
bool judge_late_row(VNetRbDriver* d, VNetSession* s, int seat, uint32_t t, VNetInputFrame* predicted,
                    VNetInputFrame* real) {
    if (!vnet_ih_get(&d->history, seat, t, predicted) || !predicted->invented) return false;
    VNetInputRow row;
    if (!vnet_session_peek_remote_input(s, seat, vnet_sched_wire_for_sim(t), &row) || !row.valid)
        return false;
    decode_real(d, seat, t, row, real);
    if (real->buttons == predicted->buttons && real->stick_x == predicted->stick_x &&
        real->stick_y == predicted->stick_y) {
        vnet_ih_promote(&d->history, seat, real);
        return false;
    }
    VNetContractFrame p, a;
    vnet_ih_frame_to_contract(predicted, &p);
    vnet_ih_frame_to_contract(real, &a);
    const int decision = vnet_rb_decide_stick_replace(d->core, &p, &a, 1);
    vnet_ih_promote(&d->history, seat, real);
    if (decision >= 2) return false;
    vnet_sched_note_mispredict(d->sim - t);
    owe(d, t, seat);
    return true;
}

// Before an episode loads tick `load`, every real row that already reached the session for an
// earlier tick is judged: one that differs from what was simulated is owed at once, so that the
// episode does not start from a state every other peer knows to be wrong (a baseline fork). The
// late-input scan would find it only after the episode opened.
void owe_late_rows_before(VNetRbDriver* d, uint32_t load) {
    VNetSession* s = session_of(d);
    if (!s || observing(d)) return;
    const uint32_t end = load < d->sim ? load : d->sim;
    const uint32_t remote = remote_mask(d);
    uint32_t found = 0, first_tick = 0;
    int first_seat = -1;
    for (uint32_t t = late_scan_from(d); t < end; t++) {
        for (int seat = 0; seat < seat_count(d); seat++) {
            VNetInputFrame predicted, real;
            if (!(remote >> seat & 1u) || !judge_late_row(d, s, seat, t, &predicted, &real)) continue;
            if (found++ == 0) {
                first_tick = t;
                first_seat = seat;
            }
        }
    }
    if (found)
        rb_log(
            d,
            "RB correction owed tick=%u slot=%d — its real row was already in before the episode at load=%u "
            "opened (%u late row(s) owed)",
            first_tick, first_seat, load, found);
}

void late_input_scan(VNetRbDriver* d, VNetSession* s) {
    const uint32_t from = late_scan_from(d);
    const uint32_t remote = remote_mask(d);
    for (int seat = 0; seat < seat_count(d); seat++) {
        if (!(remote >> seat & 1u)) continue;
        for (uint32_t t = from; t < d->sim; t++) {
            VNetInputFrame predicted, real;
            if (!judge_late_row(d, s, seat, t, &predicted, &real)) continue;
            if (d->stage == STAGE_IDLE) {
                if (d->sim < d->cooldown_tick)
                    rb_log(d,
                           "RB correction deferred tick=%u slot=%d — cooldown until %u, re-opened after it",
                           t, seat, d->cooldown_tick);
                else if (d->deferred.pending)
                    rb_log(d,
                           "RB correction deferred tick=%u slot=%d — following epoch=%u first, re-opened "
                           "after it",
                           t, seat, d->deferred.epoch);
                else
                    rb_begin_initiator(d, t, seat);
            } else if (t >= d->ep.load && t <= d->ep.target) {
            } else if ((d->stage == STAGE_TIPHOLD || d->stage == STAGE_VERIFYING) &&
                       rb_tip_extend(d, t, seat, true)) {
            } else if (d->stage == STAGE_SEALING && !d->ep.initiator && t < d->ep.load) {
                // The state we would load is known wrong now: the refusal a follow gets when the
                // row was in before its BEGIN, given before our baseline turns it into a fork.
                const uint32_t f = t ? t - 1 : 0;
                rb_log(d,
                       "RB follow withdrawn epoch=%u span=%u..%u — we owe a correction at tick=%u slot=%d "
                       "before it, found while sealing; NACK at frontier=%u",
                       d->ep.epoch, d->ep.load, d->ep.target, t, seat, f);
                send_nack(d, d->ep.epoch, d->ep.mismatch, d->ep.load, f, seat_byte(d->ep.seat));
                episode_end(d, "withdrawn");
            } else {
                const uint32_t n = ++d->unapplied[d->stage < 5 ? d->stage : 0];
                rb_log(d,
                       "RB late wire UNAPPLIED stage=%s tick=%u slot=%d sim=%u span=%u..%u pub=%04x "
                       "wire=%04x (n=%u)",
                       stage_name(d->stage), t, seat, d->sim, d->ep.load, d->ep.target, predicted.buttons,
                       real.buttons, n);
            }
            return;  // the scan stops at the first mispredict
        }
    }
}

// Whether the seat may still be holding back the correction of a standing mismatch. A cooldown
// after an aborted episode (or a retry refused) holds a correction for COOLDOWN of the seat's
// ticks, and on a slow machine those ticks outlast any wait counted in milliseconds; so the seat
// must also have played two such spans past the tick its rows reached when the mismatch was first
// held (its rows run its input delay ahead of its play) before two episodes surely could have
// opened. A seat whose play stands still for the whole wait spends no cooldown: a peer holding its
// play for a correction retries it by time.
bool may_hold_correction(const ChainWatch& w, uint32_t now, uint32_t patience) {
    return w.tip - w.first_tip < 2 * COOLDOWN && now - w.moved_ms < patience;
}

void chain_fork_check(VNetRbDriver* d) {
    if (d->stage != STAGE_IDLE || d->refusal[0]) return;
    const uint32_t now = now_ms(d);
    const uint32_t settle = d->rtt_ms * 2 + 250 > 300 ? d->rtt_ms * 2 + 250 : 300;
    Owed oldest{};
    const bool owed = oldest_owed(d, &oldest);
    const uint32_t remote = remote_mask(d);
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(remote >> seat & 1u)) continue;
        ChainWatch& w = d->chain[seat];
        uint32_t tick, local, peer;
        if (vnet_hc_peek_mismatch(&d->hc[seat], &tick, &local, &peer)) {
            w.local = local;
            w.peer = peer;
        } else if (w.pending && !vnet_hc_confirm_through(&d->hc[seat], w.tick)) {
            // Its digests have left the record's ring, but nothing confirmed past it: it stands.
            tick = w.tick;
            local = w.local;
            peer = w.peer;
        } else {
            w.pending = false;
            continue;
        }
        if (owed && tick >= oldest.tick) {
            w.pending = false;
            continue;
        }
        // The digest held may be one the peer sent before it replayed that tick (or one that
        // overtook the digest of its replay on the way); its current one is asked for before
        // judging, and again at most every 50 ms until then, since the question or the answer may
        // be lost.
        const bool fresh = !w.pending || w.tick != tick;
        if (fresh || now - w.asked_ms >= 50) {
            w.asked_ms = now;
            vnet_session_send_rb_sync(session_of(d), 0, tick, 0, 0, static_cast<uint8_t>(seat),
                                      KIND_COMMIT_REQUEST, 0);
        }
        uint32_t tip = 0;
        vnet_session_remote_tip(session_of(d), seat, &tip);
        if (fresh) {
            w.pending = true;
            w.tick = tick;
            w.since_ms = w.first_ms = w.moved_ms = now;
            w.first_tip = w.tip = tip;
            continue;
        }
        if (tip > w.tip) {
            w.tip = tip;
            w.moved_ms = now;
        }
        const uint32_t waited = now - w.since_ms;
        if (waited < settle) continue;
        const uint32_t patience = settle + 2 * d->set.episode_timeout_ms;
        if (popcount(remote) == 1) {
            // The peer may owe the correction (its cooldown after an aborted episode, a retry
            // under loss): the divergence is judged once two whole episodes could have run.
            if (waited < patience || may_hold_correction(w, now, patience)) continue;
            rb_log(d,
                   "RB chain stall tick=%u local=%08x peer=%08x — unresolved for %ums (settle %ums). The "
                   "confirmed "
                   "watermark cannot advance past this tick, and no correction is owed before it: the peers "
                   "have "
                   "diverged.",
                   tick, local, peer, waited, settle);
            refuse_diverged(d, VNET_END_STATE_DIVERGED, tick);
            return;
        }
        // With several seats a repair is tried first; one that cannot open for as long leaves the
        // peers diverged as surely as with one.
        if (now - w.first_ms >= patience && !may_hold_correction(w, now, patience)) {
            rb_log(d,
                   "RB chain stall tick=%u local=%08x peer=%08x seat=%d — unresolved for %ums and no repair "
                   "episode could open: the peers have diverged.",
                   tick, local, peer, seat, now - w.first_ms);
            refuse_diverged(d, VNET_END_STATE_DIVERGED, tick);
            return;
        }
        if (rb_begin_initiator(d, tick, seat)) {
            rb_log(d, "RB chain repair tick=%u local=%08x peer=%08x seat=%d after %ums", tick, local, peer,
                   seat, waited);
            owe(d, tick, seat);
            return;
        }
        w.since_ms = now;
    }
}

// ---- admission ----------------------------------------------------------------------------

bool snap_due(const VNetRbDriver* d, uint32_t tick) {
    return d->set.snap_interval < 2 || tick % d->set.snap_interval == 0;
}

int stall(VNetRbDriver* d, const char* tag) {
    d->stall_tag = tag;
    return 0;
}

int admit(VNetRbDriver* d, VNetSession* s) {
    // While an episode verifies, its span is replayed already and only the peers' digests of it are
    // awaited: play goes on. A fork found there is reported the same, and no tick after the span is
    // rewound for it either way.
    if (d->stage == STAGE_SEALING) return stall(d, "episode");
    if (d->refusal[0]) return stall(d, "refused");
    if (d->hold && d->sim >= d->hold_tick) {
        if (!d->hold_reached_logged) {
            d->hold_reached_logged = 1;
            rb_log(d, "RB hold reached at %u", d->hold_tick);
        }
        return stall(d, "session_hold");
    }
    Owed owed{};
    if (owed_hold(d, &owed)) {
        if (!d->owed_holding) {
            d->owed_holding = true;
            rb_log(d,
                   "RB play waits at sim=%u for the correction owed at tick=%u slot=%d — another tick could "
                   "take its load snapshot out of a peer's reach",
                   d->sim, owed.tick, owed.seat);
        }
        return stall(d, "correction_owed");
    }
    if (d->owed_holding) {
        d->owed_holding = false;
        rb_log(d, "RB play resumes at sim=%u", d->sim);
    }
    const uint32_t remote = remote_mask(d);
    VNetSessionStats stats;
    vnet_session_get_stats(s, &stats);
    if (popcount(remote) >= 2) {
        bool any = false;
        uint32_t lowest = 0;
        for (int seat = 0; seat < SEATS; seat++) {
            if (!(remote >> seat & 1u)) continue;
            uint32_t tip = 0;
            vnet_session_remote_tip(s, seat, &tip);
            if (!any || tip < lowest) lowest = tip;
            any = true;
        }
        stats.remote_tip = lowest;
        stats.remote_lead = static_cast<int32_t>(lowest - stats.tick);
    }
    vnet_sched_sync_delay_from_session();
    if (!d->prepared_have || d->prepared_sim != d->sim) {
        d->prepared_have = 1;
        d->prepared_sim = d->sim;
        vnet_session_prepare_local_tip(s, d->sim);
    }
    const uint32_t sim = d->sim;
    const uint32_t wire = vnet_sched_wire_for_sim(sim);
    if (vnet_sched_pre_admit(sim, wire, &stats)) return stall(d, vnet_sched_admit_stall_tag());

    // Injected mispredicts: each remote seat counted once per tick, once the boot check is done and
    // until a quiesce is asked for (a correction could not open after it).
    if (d->set.force_mispredict && d->gates.boot_done && !quiescing(d) &&
        (!d->counted_have || d->counted_sim != sim)) {
        d->counted_have = 1;
        d->counted_sim = sim;
        d->marked_mask = 0;
        for (int seat = 0; seat < SEATS; seat++) {
            if (!(remote >> seat & 1u)) continue;
            if (++d->mispredict_counter % d->set.force_mispredict) continue;
            if (gate_no_invent(d)) {
                rb_log_raw(d, "rbe: injected mispredict cancelled slot=%d sim=%u — lockstep forbids invent",
                           seat, sim);
                continue;
            }
            d->marked_mask |= 1u << seat;
            rb_log_raw(d, "rbe: forced late row slot=%d sim=%u (invent + corrupt)", seat, sim);
        }
    }

    const int n = seat_count(d);
    const int local = observing(d) ? -1 : local_seat(d);
    bool invented = false;
    VNetInputFrame frames[SEATS] = {};
    for (int seat = 0; seat < n; seat++) {
        VNetInputFrame& f = frames[seat];
        VNetInputRow row;
        if (seat == local) {
            if (vnet_session_peek_input(s, seat, wire, &row) && row.valid) {
                decode_real(d, seat, sim, row, &f);
                if (d->host.admit_sample) d->host.admit_sample(d->host.user, seat, sim, &row);
            } else {
                d->host.neutral_row(d->host.user, seat, &f);
                f.tick = sim;
                f.valid = 1;
            }
            vnet_ih_put(&d->history, seat, &f);
            continue;
        }
        if (!(remote >> seat & 1u)) {
            // A seat that takes no part plays an empty row.
            row = VNetInputRow{};
            row.tick = wire;
            row.valid = 1;
            decode_real(d, seat, sim, row, &f);
            sanitize(d, seat, &f);
            vnet_ih_put(&d->history, seat, &f);
            continue;
        }
        const bool marked = d->marked_mask >> seat & 1u;
        const bool present = vnet_session_peek_remote_input(s, seat, wire, &row) && row.valid;
        if (present && !marked) {
            decode_real(d, seat, sim, row, &f);
            if (d->host.admit_sample) d->host.admit_sample(d->host.user, seat, sim, &row);
            vnet_ih_put(&d->history, seat, &f);
            vnet_sched_note_remote_hit();
            continue;
        }
        VNetSessionStats seat_stats = stats;
        if (n >= 3) {
            uint32_t tip = 0;
            vnet_session_remote_tip(s, seat, &tip);
            seat_stats.remote_tip = tip;
            seat_stats.remote_lead = static_cast<int32_t>(tip - stats.tick);
        }
        const char* tag = nullptr;
        if (vnet_sched_on_remote_miss(seat, sim, wire, &seat_stats, d->prediction, &tag)) {
            const char* why = tag && *tag ? tag : "remote_miss";
            const size_t len = std::strlen(why);
            if (marked && !(len >= 6 && std::strcmp(why + len - 6, "_grace") == 0)) {
                d->marked_mask &= ~(1u << seat);
                rb_log_raw(d, "rbe: injected mispredict cancelled slot=%d sim=%u — scheduler stalled (%s)",
                           seat, sim, why);
                if (present) {
                    decode_real(d, seat, sim, row, &f);
                    vnet_ih_put(&d->history, seat, &f);
                    continue;
                }
            }
            return stall(d, why);
        }
        if (!vnet_ih_invent_hold_last(&d->history, seat, sim, &f)) return stall(d, "invent_failed");
        if (marked) f.buttons ^= d->cfg.mispredict_xor ? d->cfg.mispredict_xor : 64;
        sanitize(d, seat, &f);
        f.invented = 1;
        f.valid = 1;
        vnet_ih_put(&d->history, seat, &f);
        invented = true;
    }
    d->marked_mask = 0;
    vnet_sched_post_admit(invented);
    vnet_sched_clear_admit_stall();
    d->stall_tag = nullptr;
    if (snap_due(d, sim)) d->host.snap_save(d->host.user, sim);
    std::memcpy(d->rows, frames, sizeof d->rows);
    d->host.publish(d->host.user, sim, d->rows, n, 0);
    d->admitted_kind = 1;
    return 1;
}

void clear_run(VNetRbDriver* d) {
    if (d->in_replay && d->host.resim_end) d->host.resim_end(d->host.user);
    d->in_replay = 0;
    vnet_rb_destroy(d->core);
    d->core = nullptr;
    if (d->started) unbind_scheduler(d);
}

}  // namespace rb_driver
