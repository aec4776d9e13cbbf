// The start gates (mod set, identity words, tick-0 digest) and quiesce at the end of a match.

#include <cstdio>
#include <cstring>

#include "netplay/vnet/vnet_rb_driver_internal.h"

namespace rb_driver {

// ---- start gates --------------------------------------------------------------------------

uint32_t content_word(const VNetRbDriver* d) {
    // Sending, comparing and logging all take the word from here, so a forced mismatch alters both
    // what peers are told and what this side compares with, while gates.content_id itself stays
    // unchanged.
    return d->gates.content_id ^ (d->set.force_mod_mismatch ? MOD_MISMATCH_MASK : 0u);
}

// Repeats the identity words until every remote seat's words are held, but only up to
// IDENTITY_TICKS. A side with both ids zero neither sends here nor reacts in on_identity.
void rb_send_identity(VNetRbDriver* d) {
    Gates& g = d->gates;
    if (d->sim > IDENTITY_TICKS || (!g.build_id && !g.content_id)) return;
    const uint32_t remote = remote_mask(d);
    // Holding every peer's words is not enough to stop: on_identity sets identity_resend when a
    // peer shows it still lacks ours, and that forces one more send.
    if ((g.identity_mask & remote) == remote && !g.identity_resend) return;
    const uint32_t now = now_ms(d);
    if (g.identity_sent && now - g.identity_sent_ms < 100) return;
    // Tells the receivers whose words have arrived here. Seat 0 holding seat 1's words sends 2 | 1
    // = 3; an observer leaves its own bit out.
    const uint32_t held = g.identity_mask | (observing(d) ? 0u : 1u << local_seat(d));
    if (vnet_session_send_rb_sync(session_of(d), 0, g.build_id, content_word(d), held,
                                  static_cast<uint8_t>(local_seat(d)), KIND_IDENTITY, 0) != 0)
        return;
    // Reached only when the send succeeded, so a failed one keeps the resend request and does not
    // restart the 100 ms spacing.
    g.identity_sent = true;
    g.identity_sent_ms = now;
    g.identity_resend = false;
}

void on_identity(VNetRbDriver* d, int sender, uint32_t build, uint32_t content, uint32_t held) {
    Gates& g = d->gates;
    const uint32_t bit = from_bit(d, sender);
    if (!bit || (!g.build_id && !g.content_id)) return;  // this peer takes no part in the exchange
    const int seat = seat_of_bit(bit);
    // Must come before the duplicate check below, since a repeat of known words may be the very
    // message showing that ours were lost. With held = 2 and local seat 0, the bit is clear and a
    // resend is requested.
    if (!observing(d) && !(held >> local_seat(d) & 1u)) g.identity_resend = true;
    // Unchanged repeats stop here, so each verdict is logged, and a refusal raised, once per new
    // pair of words rather than once per message.
    if ((g.identity_mask & bit) && g.peer_build[seat] == build && g.peer_content[seat] == content) return;
    g.identity_mask |= bit;
    g.peer_build[seat] = build;
    g.peer_content[seat] = content;
    const uint32_t ours = content_word(d);
    if (build == g.build_id && content == ours) {
        rb_log(d, "peer identity matches (seat %d: build=%08x content=%08x)", seat, build, content);
        return;
    }
    if (build != g.build_id)
        rb_log(
            d,
            "peer BUILD differs (seat %d) ours=%08x peer=%08x — not refused on its own, because a build can "
            "differ without changing what the guest simulates. The boot digest is the arbiter.",
            seat, g.build_id, build);
    if (content == ours) return;
    rb_log(
        d,
        "MOD SETS DIFFER ours=%08x peer=%08x (seat %d) — this match cannot be played. Every mod in the set "
        "changes what the guest simulates, so the two sides are running different games. Compare the \"game: "
        "mod set\" line in each log; the host's selection is the one to match.",
        ours, content, seat);
    if (d->set.allow_mod_mismatch)
        rb_log(d, "  %s=1 — continuing anyway; expect an immediate desync", d->set.allow_mod_mismatch_name);
    else
        refuse(d, VNET_END_MOD_SET_MISMATCH);
}

// Settles the gate as not accepted. With allow_mod_mismatch the match still starts, because
// rb_gate_pre_admit_hold tests only modset_settled; otherwise the refusal is what keeps ticks from
// being admitted.
void modset_fail(VNetRbDriver* d, const char* text) {
    d->gates.modset_settled = true;
    d->gates.modset_accepted = false;
    rb_log(
        d,
        "MOD SET NOT AGREED — %s. The match cannot start: the host decides which mods run, and a peer that "
        "cannot match them is running a different game.",
        text);
    if (d->set.allow_mod_mismatch)
        rb_log(d, "  %s=1 — starting anyway; expect an immediate desync", d->set.allow_mod_mismatch_name);
    else
        refuse(d, VNET_END_MOD_SET_NOT_AGREED);
}

// Runs one step of the agreement per call and never blocks; the holding is done by
// rb_gate_pre_admit_hold. Seat 0, unless observing, publishes the set and collects answers, while
// everyone else waits for the text and answers it.
void modset_gate(VNetRbDriver* d, VNetSession* s) {
    Gates& g = d->gates;
    if (!g.modset) return;
    const uint32_t now = now_ms(d);
    if (!g.modset_waiting) {
        g.modset_waiting = true;
        g.modset_wait_ms = now;
    }
    const uint32_t remote = remote_mask(d);
    if (local_seat(d) == 0 && !observing(d)) {
        if (g.modset_settled) return;
        // Again at every 30th tick; while admission waits at one tick, at most every 100 ms.
        const bool due = !g.modset_sent ||
                         (d->sim % 30 == 0 && (d->sim != g.modset_sent_sim || now - g.modset_sent_ms >= 100));
        if (due) {
            const char* text = d->set.force_modset_set ? d->set.force_modset : g.modset;
            // The send record moves only on success, so a failed first publication is tried again
            // on the next call.
            if (vnet_session_send_modset(s, text) == 0) {
                g.modset_sent = true;
                g.modset_sent_sim = d->sim;
                g.modset_sent_ms = now;
            }
        }
        int accepted = 0;
        char reason[VNET_PROTO_MAX_MODSET_ACK + 1];
        // Drains all queued answers in one call, but stops at the first refusal because
        // modset_fail settles the gate.
        while (!g.modset_settled && vnet_session_take_modset_ack(s, &accepted, reason, sizeof reason)) {
            // The sender is asked for right after the take, before another take can replace it.
            const uint32_t bit = from_bit(d, vnet_session_rb_last_take_from(s));
            if (!bit) continue;
            const int seat = seat_of_bit(bit);
            if (accepted) {
                if (!(g.modset_confirmed & bit)) rb_log(d, "peer confirmed the mod set (seat %d)", seat);
                g.modset_confirmed |= bit;
                continue;
            }
            char text[160];
            std::snprintf(text, sizeof text, "peer (seat %d) reports: %s", seat,
                          reason[0] ? reason : "(no reason given)");
            modset_fail(d, text);
        }
        if (g.modset_settled) return;
        // Every remote seat must have confirmed: with remote = 6 and confirmed = 2, seat 2 is
        // still awaited. With no remote seats this passes at once.
        if ((g.modset_confirmed & remote) == remote) {
            g.modset_settled = g.modset_accepted = true;
            return;
        }
        if (now - g.modset_wait_ms > GATE_WAIT_MS) {
            char text[160];
            std::snprintf(
                text, sizeof text,
                "the peer never confirmed it (seats %x of %x answered; an older build cannot answer)",
                g.modset_confirmed & remote, remote);
            modset_fail(d, text);
        }
        return;
    }
    char host_text[VNET_PROTO_MAX_MODSET + 1];
    if (vnet_session_take_modset(s, host_text, sizeof host_text)) {
        // The host repeats its set until it has its answers, so a repeat after settling gets the
        // stored verdict again. This replaces a lost answer without running check or adopt twice.
        if (g.modset_settled) {
            vnet_session_send_modset_ack(s, g.modset_accepted ? 1 : 0,
                                         g.modset_accepted ? "" : "cannot honour the host's set");
            return;
        }
        // Without a check callback there is nothing to object with, so the host's set is accepted
        // as it is.
        if (!g.check) {
            vnet_session_send_modset_ack(s, 1, "");
            g.modset_settled = g.modset_accepted = true;
            return;
        }
        char reason[VNET_PROTO_MAX_MODSET_ACK + 1] = "";
        const int r = g.check(host_text, reason, sizeof reason);
        // Guarantees termination whatever the callback wrote, since the text is sent and formatted
        // as a string below.
        reason[sizeof reason - 1] = 0;
        // The answer leaves before modset_fail can refuse the match on this side, so the host is
        // sent the reason too.
        vnet_session_send_modset_ack(s, r == 0 ? 1 : 0, reason);
        if (r == 0) {
            g.modset_settled = g.modset_accepted = true;
            rb_log(d, "host mod set accepted:\n%s", host_text);
            return;
        }
        char adopted[VNET_PROTO_MAX_MODSET_ACK + 1] = "";
        // Adopting does not rescue this match: even on 0 the gate fails, and the player is told to
        // restart. A missing adopt callback counts as settings not changed.
        const int a = g.adopt ? g.adopt(host_text, adopted, sizeof adopted) : 1;
        char text[1400];
        // The host's text comes last, so if the buffer is too small the set is cut off and the
        // explanation before it survives.
        std::snprintf(
            text, sizeof text, "%s.%s Host wants:\n%s", reason[0] ? reason : "cannot honour the host's set",
            a == 0 ? " Your settings have been changed to match the host — start the game again to join."
                   : " Your settings were NOT changed; this build cannot run the host's set at all.",
            host_text);
        modset_fail(d, text);
        return;
    }
    if (!g.modset_settled && now - g.modset_wait_ms > GATE_WAIT_MS)
        modset_fail(d, "the host never published one (an older build does not send it)");
}

// The tick-0 digest gate, asked when tick 1 is about to be admitted.
bool boot_gate(VNetRbDriver* d, const char** tag) {
    // Returning true holds the tick under *tag. False means the gate is finished, which includes a
    // refusal, so the caller has to look at d->refusal afterwards.
    Gates& g = d->gates;
    const uint32_t remote = remote_mask(d);
    if (!remote) {
        g.boot_done = true;
        return false;
    }
    const uint32_t now = now_ms(d);
    if (!g.boot_waiting) {
        g.boot_waiting = true;
        g.boot_wait_ms = now;
    }
    // Isolates the lowest set bit: remote = 6 gives 6 & -6 = 2, which is seat 1. This relies on
    // the early return above for an empty mask.
    const int lowest = seat_of_bit(remote & (~remote + 1));
    if (!g.boot_known) {
        if (!vnet_hc_local_digest(&d->hc[lowest], 0, &g.boot_ours)) {
            *tag = "boot_digest_wait";
            return true;
        }
        // Our digest is fetched once and kept, so the host callback also fires only once.
        g.boot_known = true;
        if (d->host.boot_digest_noted) d->host.boot_digest_noted(d->host.user);
    }
    // Digests are gathered over several calls; seats already in boot_peer_mask are not asked
    // again.
    for (int seat = 0; seat < SEATS; seat++) {
        if (!(remote >> seat & 1u) || (g.boot_peer_mask >> seat & 1u)) continue;
        if (vnet_hc_peer_digest(&d->hc[seat], 0, &g.boot_peer[seat])) g.boot_peer_mask |= 1u << seat;
    }
    const uint32_t missing = remote & ~g.boot_peer_mask;
    // A digest in hand that differs from ours refuses at once: a seat still missing cannot make
    // the start agree, and waiting for it would let the silence of a slow seat end the match for
    // another reason than the one every other seat gives.
    bool differs = false;
    for (int seat = 0; seat < SEATS; seat++)
        differs = differs || ((remote & g.boot_peer_mask) >> seat & 1u && g.boot_peer[seat] != g.boot_ours);
    if (missing && !differs) {
        if (!g.boot_wait_logged) {
            g.boot_wait_logged = true;
            rb_log(d, "RB boot digest wait — ours=%08x, peer tick 0 not in yet", g.boot_ours);
        }
        // Only silence can time out here. Any digest already in hand equals ours, because a
        // differing one skips this whole branch.
        if (now - g.boot_wait_ms <= GATE_WAIT_MS) {
            *tag = "boot_digest_wait";
            return true;
        }
        rb_log(d,
               "RB boot digest TIMED OUT after %u ms — starting UNVERIFIED (seats %x never sent tick 0). If "
               "this "
               "match desyncs, suspect the starting state, not the netcode.",
               GATE_WAIT_MS, missing);
        g.boot_done = true;
        return false;
    }
    // Set before the verdict, so the comparison and its log lines run once even if the match goes
    // on despite a mismatch.
    g.boot_done = true;
    bool agreed = true;
    for (int seat = 0; seat < SEATS; seat++) {
        // Seats whose digest is still missing are skipped; they can occur here when another seat's
        // difference ended the wait early.
        if (!((remote & g.boot_peer_mask) >> seat & 1u) || g.boot_peer[seat] == g.boot_ours) continue;
        agreed = false;
        rb_log(d,
               "RB BOOT DIGEST MISMATCH ours=%08x peer=%08x (seat %d) — the two sides did not start from the "
               "same "
               "state, so this match cannot be played. Rollback corrects inputs, not a divergent start.",
               g.boot_ours, g.boot_peer[seat], seat);
        // peer_build and peer_content mean something only once on_identity has set this seat's
        // bit.
        if (g.identity_mask >> seat & 1u) {
            const uint32_t content = content_word(d);
            rb_log(d, "  peer identity (seat %d): build ours=%08x peer=%08x%s, content ours=%08x peer=%08x%s",
                   seat, g.build_id, g.peer_build[seat],
                   g.build_id != g.peer_build[seat] ? "  <-- DIFFERENT" : "", content, g.peer_content[seat],
                   content != g.peer_content[seat] ? "  <-- DIFFERENT" : "");
        } else {
            rb_log(d,
                   "  peer identity (seat %d) not in yet — it travels with the same tick and can lose the "
                   "race by a "
                   "hair. If no \"peer identity\" line follows, the peer predates the message, which is "
                   "itself a "
                   "likely cause.",
                   seat);
        }
    }
    if (agreed) {
        rb_log(d, "RB boot digest agreed (%08x)%s", g.boot_ours,
               popcount(remote) >= 2 ? " with every peer" : "");
        return false;
    }
    if (d->set.allow_boot_fork) {
        rb_log(d, "  %s=1 — continuing anyway; every episode will fork at its baseline",
               d->set.allow_boot_fork_name);
        return false;
    }
    refuse(d, VNET_END_BOOT_DIGEST_MISMATCH);
    // Not a pass: the hold comes from the refusal check at the end of rb_gate_pre_admit_hold.
    return false;
}

// The refusal test stands last because boot_gate may refuse during this same call, and tick 1 must
// then not be admitted.
bool rb_gate_pre_admit_hold(VNetRbDriver* d, uint32_t sim, const char** tag) {
    if (d->gates.modset && !d->gates.modset_settled && d->stage == STAGE_IDLE) {
        *tag = "modset_wait";
        return true;
    }
    // Asked at tick 1 because the digest compared is that of tick 0, which has to exist first.
    if (sim == 1 && d->stage == STAGE_IDLE && !d->gates.boot_done && boot_gate(d, tag)) return true;
    if (d->refusal[0]) {
        *tag = "refused";
        return true;
    }
    return false;
}

// ---- quiesce ------------------------------------------------------------------------------

void quiesce_begin(VNetRbDriver* d, const char* reason) {
    Quiesce& q = d->quiesce;
    // Both a local request and a peer's marker lead here; the first one wins, so its reason and
    // start time are the ones reported and timed.
    if (!d->started || q.state != VNET_RB_QUIESCE_NONE) return;
    q.state = VNET_RB_QUIESCE_DRAINING;
    q.request_ms = now_ms(d);
    q.request_sim = d->sim;
    q.reason = reason;
    d->marked_mask = 0;
    rb_log(
        d,
        "RB quiesce requested at sim=%u (%s) — stage=%s; no new episode or local tip-extend opens from here, "
        "open ones finish, peer BEGINs are still followed",
        d->sim, reason, stage_name(d->stage));
}

void rb_quiesce_send(VNetRbDriver* d) {
    const uint32_t remote = remote_mask(d);
    // Set once markers from every remote seat are held; the receiver's on_quiesce records it as
    // this seat's acknowledgement.
    const uint32_t all = (d->quiesce.markers & remote) == remote ? 1u : 0u;
    vnet_session_send_rb_sync(session_of(d), 0, all, d->sim, 0, static_cast<uint8_t>(local_seat(d)),
                              KIND_QUIESCE, 0);
    d->quiesce.sent = true;
    d->quiesce.sent_ms = now_ms(d);
}

void on_quiesce(VNetRbDriver* d, int sender, uint32_t all, uint32_t peer_sim) {
    Quiesce& q = d->quiesce;
    const uint32_t bit = from_bit(d, sender);
    if (!bit) return;
    if (!(q.markers & bit)) {
        q.markers |= bit;
        rb_log(d, "RB quiesce: seat %d will open no more episodes (its sim=%u, ours=%u)", seat_of_bit(bit),
               peer_sim, d->sim);
    }
    if (all) q.acks |= bit;
    // A peer's marker starts our own drain as well, so one side's request spreads to the others.
    // If a drain is already under way this does nothing.
    quiesce_begin(d, "the peer is draining");
}

uint32_t owed_count(const VNetRbDriver* d) {
    // Counts owed corrections still inside the history window. Testing tick < sim first keeps the
    // unsigned subtraction from wrapping: sim 100 and tick 90 give an age of 10.
    uint32_t n = 0;
    for (const Owed& o : d->owed)
        if (o.seat >= 0 && o.tick < d->sim && d->sim - o.tick <= HISTORY) n++;
    return n;
}

// Each call moves the drain on as far as it can: finish open episodes, send our marker, collect
// every peer's marker, then wait briefly for acknowledgements.
void rb_quiesce_pump(VNetRbDriver* d, bool connected) {
    Quiesce& q = d->quiesce;
    if (q.state != VNET_RB_QUIESCE_DRAINING) return;
    const uint32_t now = now_ms(d);
    const uint32_t remote = remote_mask(d);
    // Checked before anything else, so an episode that never resolves or a silent peer cannot keep
    // the drain going forever.
    if (now - q.request_ms > QUIESCE_TIMEOUT_MS) {
        q.state = VNET_RB_QUIESCE_TIMED_OUT;
        rb_log(d,
               "RB quiesce TIMED OUT after %u ms at sim=%u — stage=%s, peer markers held %x of %x, "
               "acknowledged %x. "
               "The episode ledger is NOT guaranteed to balance: a peer vanished, predates the marker, or an "
               "episode "
               "never resolved.",
               now - q.request_ms, d->sim, stage_name(d->stage), q.markers & remote, remote, q.acks & remote);
        return;
    }
    const bool open = episode_open(d) || d->deferred.pending;
    // No marker goes out while an episode is open or a deferred follow is pending, because the
    // marker tells peers that this seat is done opening episodes.
    if (open) return;
    if (connected && (!q.sent || now - q.sent_ms >= 50)) rb_quiesce_send(d);
    const bool all = (q.markers & remote) == remote;
    if (!all) return;
    if (!q.all_in) {
        // Stamped once, when the last marker is seen, so later calls do not extend the
        // acknowledgement wait.
        q.all_in = true;
        q.all_in_ms = now;
    }
    const bool acked = (q.acks & remote) == remote;
    // Lingers so that peers can still receive our repeated marker. With all_in_ms = 1000 it waits
    // through 1499 and goes on at 1500; a lost connection skips the wait.
    if (connected && !acked && now - q.all_in_ms < 500) return;
    // One last marker for peers that have not acknowledged, since pumping stops after the state
    // change. It carries all = 1, as every marker is in by now.
    if (connected && !acked) rb_quiesce_send(d);
    q.state = VNET_RB_QUIESCED;
    rb_log(
        d,
        "RB quiesced at sim=%u after %u ms (requested at sim=%u: %s) — no episode open here and every peer "
        "has "
        "promised to open none. Opened here: %u as initiator, %u as follower; corrections not opened while "
        "draining: %u; still owed: %u; peers acknowledged %x of %x; follows that waited for their load tick: "
        "%u, "
        "that took it at our tip: %u; POSTs re-sent: %u, BEGINs re-sent: %u",
        d->sim, now - q.request_ms, q.request_sim, q.reason, d->counters.initiator_episodes,
        d->counters.follower_episodes, q.declined, owed_count(d), q.acks & remote, remote,
        d->counters.follows_deferred, d->counters.follows_at_tip, d->counters.post_resends,
        d->counters.begin_resends);
}

bool peer_connected(const VNetRbDriver* d, VNetSession* s) {
    // The session's disconnect test is consulted only with exactly one remote seat. With several,
    // or none, this reports connected, and the quiesce timeout bounds the wait for a vanished
    // peer.
    if (popcount(remote_mask(d)) != 1) return true;
    return !vnet_session_peer_disconnected(s, PEER_GONE_MS);
}

}  // namespace rb_driver
