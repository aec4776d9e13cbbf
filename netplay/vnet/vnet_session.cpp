/*
 * Keeps a group of peers in lockstep by trading input rows per tick. A local sample goes into the
 * local ring D ticks ahead and travels in bundles; rows from peers land in one ring per seat, and
 * a tick is published once every expected row is held and the peers' digests agree. The owner
 * calls the pump regularly, which moves the state from ICE_CONNECTING or HANDSHAKE to RUNNING,
 * receives, and repeats what may have been lost. It then asks for admission of the current tick
 * and, after a 1, advances; admission itself does not move the tick. An owner that does not wait
 * for confirms prepares its local rows and peeks at remote ones instead.
 */
#include "netplay/vnet/vnet_session.h"

#include <cstring>
#include <new>

#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_session_internal.h"
#include "netplay/vnet/vnet_transport.h"
#include "platform/platform_diag.h"

using namespace vnet_session_detail;

// The hook clock, when set, replaces the system clock for all timing here, so stamps and intervals
// come from one source. Many stamps use 0 for "never", which is why a reading of 0 is often stored
// as 1.
uint64_t vnet_session_detail::now_of(const VNetSession* s) {
    return s->hooks.now_ms ? s->hooks.now_ms(s->hooks.user) : vnet_os_monotonic_ms();
}

// Callers pass the encoder's result straight in as `n`; an encode that failed with 0 or less is
// dropped here, so they need no check of their own.
void vnet_session_detail::send_raw(VNetSession* s, const uint8_t* d, int n) {
    if (n > 0) vnet_transport_send(&s->transport, d, n);
}

void vnet_session_detail::send_raw_to(VNetSession* s, uint32_t seats, const uint8_t* d, int n) {
    if (n > 0) vnet_transport_send_seats(&s->transport, seats, d, n);
}

namespace {

bool busy(const VNetSession* s) {
    return xfer_busy(s);
}

// ---- ICE glue ---------------------------------------------------------------------------

void single_emit(const VNetIceSignal* signal, void* user) {
    auto* s = static_cast<VNetSession*>(user);
    if (s->hooks.on_signal) s->hooks.on_signal(signal, s->hooks.user);
}

// `user` is the session's own HubEmit entry for that guest, not the session. The signal is const,
// so a copy is stamped with the seat; the owner tells from `sender` which guest's agent produced
// it.
void hub_emit(const VNetIceSignal* signal, void* user) {
    auto* h = static_cast<HubEmit*>(user);
    VNetSession* s = h->session;
    if (!s->hooks.on_signal) return;
    VNetIceSignal copy = *signal;
    copy.sender = h->seat;
    s->hooks.on_signal(&copy, s->hooks.user);
}

// The pointers and the mask are cleared together, because the pump and the state queries choose
// between single agent, hub and LAN by looking at them.
void destroy_agents(VNetSession* s) {
    vnet_ice_agent_destroy(s->agent);
    s->agent = nullptr;
    for (int i = 0; i < VNET_SESSION_SEATS; i++) {
        vnet_ice_agent_destroy(s->hub_agents[i]);
        s->hub_agents[i] = nullptr;
    }
    s->hub_mask = 0;
}

// One failed agent fails the whole hub; otherwise the least advanced agent gives the result, which
// relies on the state values growing with progress. The hub counts as completed when its last
// guest is. Seat 0 is the hub itself and has no agent.
int hub_combined_state(const VNetSession* s) {
    int lowest = VNET_ICE_STATE_COMPLETED;
    for (int i = 1; i < VNET_SESSION_SEATS; i++) {
        if (!s->hub_agents[i]) continue;
        const int st = static_cast<int>(vnet_ice_agent_state(s->hub_agents[i]));
        if (st == VNET_ICE_STATE_FAILED) return VNET_ICE_STATE_FAILED;
        if (st < lowest) lowest = st;
    }
    return lowest;
}

// ---- input rows and digests ---------------------------------------------------------------

void store_local(VNetSession* s, uint32_t tick, const VNetInputRow* sample) {
    // Tick and valid flag are set here whatever the caller left in the row, and the length is
    // clamped so that later copies of the payload stay inside their buffers.
    VNetInputRow row = *sample;
    row.tick = tick;
    row.valid = 1;
    if (row.payload_length > VNET_ROW_PAYLOAD_MAX) row.payload_length = VNET_ROW_PAYLOAD_MAX;
    vnet_ring_store(&s->local_ring, &row);
}

// Empty valid rows for ticks 0..count-1 that have none.
void fill_empty_rows(VNetSession* s, int count) {
    // Rows already held are kept. With a delay of 3, ticks 0, 1 and 2 start empty, so the first
    // sample, taken at tick 0, lands on tick 3.
    for (int t = 0; t < count; t++) {
        if (vnet_ring_get(&s->local_ring, static_cast<uint32_t>(t), nullptr)) continue;
        VNetInputRow row{};
        store_local(s, static_cast<uint32_t>(t), &row);
    }
}

// One sample stored for every missing local row of ticks from..to; 1 when any was missing.
bool fill_local_gaps(VNetSession* s, uint32_t from, uint32_t to) {
    // The hook runs at most once, and not at all when nothing is missing, so retrying a stalled
    // tick does not sample again. Example: at tick 10 with D 3 the rows reach 13; if D is 5 at
    // tick 11, rows 14, 15 and 16 all take the sample of tick 11.
    bool sampled = false;
    VNetInputRow sample{};
    for (uint32_t i = from; i <= to; i++) {
        if (vnet_ring_get(&s->local_ring, i, nullptr)) continue;
        if (!sampled) {
            s->hooks.sample_local(s->tick, &sample, s->hooks.user);
            sampled = true;
        }
        store_local(s, i, &sample);
    }
    return sampled;
}

// An observer's local seat equals the seat count, so no player seat matches it and all rows come
// from the remote rings. The caller must have checked the range of `seat`.
bool row_of(const VNetSession* s, int seat, uint32_t tick, VNetInputRow* out) {
    if (seat == s->config.local_seat) return vnet_ring_get(&s->local_ring, tick, out);
    return vnet_ring_get(&s->remote[seat], tick, out);
}

// FNV-1a over u32 tick, then per seat: u8 length, u8 0, the payload.
uint32_t rows_digest(uint32_t tick, const VNetInputRow* rows, int count) {
    // The tick is written byte by byte, lowest first, so hosts of either byte order get the same
    // digest. Including each length keeps apart rows whose joined payloads would be the same
    // bytes.
    uint8_t buf[4 + VNET_SESSION_SEATS * (2 + VNET_ROW_PAYLOAD_MAX)];
    int n = 0;
    for (int i = 0; i < 4; i++) buf[n++] = static_cast<uint8_t>(tick >> (8 * i));
    for (int seat = 0; seat < count; seat++) {
        const uint8_t len = static_cast<uint8_t>(rows[seat].payload_length > VNET_ROW_PAYLOAD_MAX
                                                     ? VNET_ROW_PAYLOAD_MAX
                                                     : rows[seat].payload_length);
        buf[n++] = len;
        buf[n++] = 0;
        std::memcpy(buf + n, rows[seat].payload, len);
        n += len;
    }
    return vnet_proto_checksum(buf, n);
}

// The rows of `tick` as published: local, each expected peer's, neutral for the others. False
// when an expected seat's row is missing.
bool collect_rows(const VNetSession* s, uint32_t tick, VNetInputRow* rows) {
    // A seat nobody expects gets an empty valid row carrying the tick, so peers with the same
    // expected seats build the same digest. On false, `rows` is filled only up to the missing
    // seat.
    for (int seat = 0; seat < seats(s); seat++) {
        VNetInputRow r{};
        if (expected_seat(s, seat)) {
            if (!row_of(s, seat, tick, &r)) return false;
        } else {
            r.valid = 1;
        }
        r.tick = tick;
        rows[seat] = r;
    }
    return true;
}

void record_desync(VNetSession* s, uint32_t tick, uint32_t local, uint32_t remote) {
    // The first disagreement stands, since later ones are likely to follow from it. It blocks
    // admission until a hard resync clears it.
    if (s->desync) return;
    s->desync = 1;
    s->desync_tick = tick;
    s->desync_local = local;
    s->desync_remote = remote;
}

// ---- sending ----------------------------------------------------------------------------

void send_hello(VNetSession* s, uint64_t now) {
    // The HELLO carries this side's delay, which is how guests learn the delay of seat 0 before
    // the first tick.
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    send_raw(s, buf,
             vnet_proto_encode_hello(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                     s->wire_seat, s->config.seat_count, s->delay));
    s->last_hello_ms = now;
    s->hello_sent = 1;
}

void send_start(VNetSession* s) {
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    send_raw(s, buf,
             vnet_proto_encode_start(buf, sizeof buf, s->config.protocol_magic, s->config.session_number, 0));
}

void send_delay_sync(VNetSession* s) {
    // The message names the tick of the change, not a distance to it, so a repeated or late copy
    // means the same and each side switches at the same tick.
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    send_raw(s, buf,
             vnet_proto_encode_delay_sync(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                          s->pending_delay, s->delay_change_tick));
    s->last_delay_sync_ms = now_of(s);
}

// Sends the local rows a peer may still lack, from the older of two starting points up to tick +
// D: a fixed redundancy span and the first unacknowledged row. `ignore_busy` lets the priming
// after a resync send while a state transfer is still going on.
void send_input_bundle(VNetSession* s, bool ignore_busy = false) {
    if (s->observer || s->state != VNET_SESSION_RUNNING || (busy(s) && !ignore_busy) || s->send_suppress)
        return;
    const uint64_t now = now_of(s);
    const uint32_t newest = s->tick + s->delay;
    // The pump and the admission both call this many times per tick. The same newest row is
    // repeated only after 8 ms, while a newer one goes out at once.
    if (s->bundle_sent && s->last_bundle_newest == newest && now - s->last_bundle_ms <= 7) return;
    const uint32_t r = s->config.input_redundancy ? s->config.input_redundancy : 1;
    // The span is at least the redundancy and, once the delay reaches it, also covers the current
    // tick. With newest 20 and redundancy 5, D 3 gives span 5 and first 16; D 6 gives span 7 and
    // first 14, the current tick. Near the start, newest 2 with span 5 begins at 0.
    const uint32_t span = s->delay >= r ? s->delay + 1u : r;
    const uint32_t first = newest + 1 >= span ? newest + 1 - span : 0;
    uint32_t floor;
    if (seats(s) == 2) {
        // With two seats, one acknowledgement is enough: sending resumes after it. If the peer is
        // further behind, the floor is raised so that it reaches back over no more than
        // ACK_LOOKBACK rows.
        if (s->ack_two < newest) {
            floor = s->ack_two + 1;
            if (newest >= s->ack_two + ACK_LOOKBACK + 1) floor = newest - (ACK_LOOKBACK - 1);
        } else {
            floor = first;
        }
    } else {
        // With more seats the slowest peer sets the floor. For newest 20 and acknowledgements 17
        // and 12 the peers want 18 and 13, so the floor is 13. The 64-bit type keeps newest + 1
        // from wrapping.
        uint64_t f = static_cast<uint64_t>(newest) + 1;
        for (int seat = 0; seat < VNET_SESSION_SEATS; seat++) {
            if (!peer_seat(s, seat)) continue;
            // "No tick" (nothing contiguous yet, its first row missing) asks for everything from 0.
            const uint64_t want =
                s->ack_valid[seat] && s->ack[seat] != NO_TICK ? static_cast<uint64_t>(s->ack[seat]) + 1 : 0;
            if (want < f) f = want;
        }
        if (newest >= f + ACK_LOOKBACK) f = newest - (ACK_LOOKBACK - 1);
        floor = static_cast<uint32_t>(f);
    }
    const uint32_t start = first < floor ? first : floor;

    // The header has room for one acknowledgement, given for the next seat in turn. In a two-seat
    // session that is the other player; larger sessions also send the contiguous tick for each
    // seat.
    const int next = s->config.local_seat + 1 >= seats(s) ? 0 : s->config.local_seat + 1;
    const uint32_t header_ack = vnet_ring_highest_valid(&s->remote[next]);
    uint32_t acks[VNET_SESSION_SEATS];
    for (int i = 0; i < seats(s); i++) acks[i] = s->contiguous[i];

    VNetInputRow rows[VNET_PROTO_MAX_INPUT_ROWS];
    int count = 0, sent = 0;
    // Sends the rows gathered so far and empties the array. A range longer than one datagram's row
    // limit is thus split over several, and the last call after the loop sends the rest.
    auto flush = [&]() {
        if (count == 0) return;
        uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
        const int n = seats(s) == 2 ? vnet_proto_encode_input(buf, sizeof buf, s->config.protocol_magic,
                                                              s->config.session_number, s->wire_seat,
                                                              s->epoch, header_ack, rows, count)
                                    : vnet_proto_encode_input_acks(
                                          buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                          s->wire_seat, s->epoch, header_ack, rows, count, acks, seats(s));
        if (n > 0) {
            send_raw(s, buf, n);
            s->input_datagrams_sent++;
            sent++;
        }
        count = 0;
    };
    for (uint32_t t = start;; t++) {
        // A missing row is skipped and the next one takes its place in the array, which is
        // possible because each row carries its own tick. `count` stays below the limit because a
        // full array is flushed at once.
        if (vnet_ring_get(&s->local_ring, t, &rows[count])) {
            if (++count == VNET_PROTO_MAX_INPUT_ROWS) flush();
        }
        // The test sits at the end of the loop, so the newest tick is included and no tick beyond
        // it has to be representable.
        if (t == newest) break;
    }
    flush();
    // The repeat limit is armed only after at least one datagram was encoded; otherwise the next
    // call tries again straight away.
    if (sent > 0) {
        s->last_bundle_ms = now;
        s->last_bundle_newest = newest;
        s->bundle_sent = 1;
    }
}

void send_confirm(VNetSession* s, uint32_t tick, uint32_t digest, uint64_t now) {
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    send_raw(s, buf,
             vnet_proto_encode_input_confirm(buf, sizeof buf, s->config.protocol_magic,
                                             s->config.session_number, s->wire_seat, s->epoch, tick, digest));
    // The caller must already have put this tick into the slot. A stamp of 0 is reserved for "not
    // sent yet".
    s->confirm[tick % VNET_RING_SLOTS].sent_ms = now ? now : 1;
}

// 1 when every expected row of `tick` is held, its digest is in the confirm table and no peer's
// confirm contradicts it (the confirm is sent unless it went out less than 4 ms ago), else 0.
int prepare_wire_confirm(VNetSession* s, uint32_t tick) {
    // The digest is rebuilt from the rows on each call. That is cheap and lets the caller use it
    // both to build a confirm the first time and to repeat it.
    VNetInputRow rows[VNET_SESSION_SEATS];
    if (!collect_rows(s, tick, rows)) return 0;
    const uint32_t digest = rows_digest(tick, rows, seats(s));
    ConfirmEntry& e = s->confirm[tick % VNET_RING_SLOTS];
    // The slot may still belong to an earlier tick with the same remainder. Clearing its send time
    // makes the new tick's confirm go out at once instead of being held back by the old one's
    // stamp.
    if (!e.valid || e.tick != tick) e.sent_ms = 0;
    e.tick = tick;
    e.digest = digest;
    e.valid = 1;
    bool contradicted = false;
    for (int seat = 0; seat < VNET_SESSION_SEATS; seat++) {
        if (!peer_seat(s, seat)) continue;
        // A peer's confirm can arrive before this side has all rows of the tick. It waits in this
        // table and is compared here; on_input_confirm handles the opposite order.
        const ReceivedConfirm& c = s->confirms_in[tick % VNET_RING_SLOTS][seat];
        if (c.received && c.tick == tick && c.digest != digest) {
            record_desync(s, tick, digest, c.digest);
            contradicted = true;
        }
    }
    // A contradicted confirm still goes out: the peer that sent the other digest learns of the
    // desync from it instead of waiting for a confirm that would never come.
    const uint64_t now = now_of(s);
    if (e.sent_ms == 0 || now - e.sent_ms >= 4) send_confirm(s, tick, digest, now);
    return contradicted ? 0 : 1;
}

// The confirms of the ticks around `tick` that went out go out again once older than `age_ms`: a
// peer behind this one may still wait for one that was lost. With `prepare`, a tick whose confirm
// was not built yet is built (and sent) once all its rows are here.
void resend_confirms(VNetSession* s, uint32_t tick, uint64_t age_ms, bool prepare) {
    // The window looks back D + redundancy + 8 ticks, kept between 16 and 64, and forward D ticks.
    // With D 3, redundancy 4 and tick 100, 15 is raised to 16 and ticks 84 to 103 are visited;
    // below tick 16 the scan starts at 0.
    const uint32_t d = s->delay;
    uint32_t window = d + s->config.input_redundancy + 8;
    if (window < 16) window = 16;
    if (window > 64) window = 64;
    const uint64_t now = now_of(s);
    for (uint32_t i = tick > window ? tick - window : 0;; i++) {
        const ConfirmEntry& e = s->confirm[i % VNET_RING_SLOTS];
        // The tick is compared as well as the flag, because a slot may still hold the confirm of a
        // tick one ring length older.
        if (e.valid && e.tick == i) {
            if (now - e.sent_ms > age_ms) send_confirm(s, i, e.digest, now);
        } else if (prepare) {
            prepare_wire_confirm(s, i);
        }
        if (i == tick + d) break;
    }
}

void enter_running(VNetSession* s, uint32_t start_tick) {
    // The state has to change first, since the bundle sender refuses to send in any other state.
    // The empty rows are there before it runs, so the peers receive the opening ticks immediately.
    s->state = VNET_SESSION_RUNNING;
    s->tick = start_tick;
    fill_empty_rows(s, s->delay);
    send_input_bundle(s);
}

void adopt_delay(VNetSession* s, uint8_t delay) {
    // The session's delay and the copy in its config are kept equal; change them through here.
    s->delay = delay;
    s->config.input_delay = delay;
}

void apply_due_delay_change(VNetSession* s) {
    // The comparison is "at or past" rather than "equal", so a tick that jumps over the change
    // still brings it into force.
    if (s->delay_pending && s->tick >= s->delay_change_tick) {
        adopt_delay(s, s->pending_delay);
        s->delay_pending = 0;
    }
}

// Records a stall of admission; always 0, the admission's result.
int note_stall(VNetSession* s, uint32_t status) {
    // The first failure of a run starts the clock and counts one episode; further failures only
    // raise the count and the length. An admitted tick sets the count back to 0, which ends the
    // run.
    const uint64_t now = now_of(s);
    if (s->stall_count == 0) {
        s->stall_runs++;
        s->stall_start_ms = now ? now : 1;
    }
    s->stall_count++;
    s->admit_status = status;
    s->stall_ms = static_cast<uint32_t>(now >= s->stall_start_ms ? now - s->stall_start_ms : 0);
    if (s->stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->stall_ms;
    return 0;
}

// ---- receiving ----------------------------------------------------------------------------

void on_hello(VNetSession* s, const VNetMsg& m) {
    if (m.seat_count != seats(s)) return;
    // The version is checked before the state moves on, so a peer of another wire version never
    // takes this side out of the handshake. The message is logged once; the version is kept for
    // the owner to query.
    if (m.wire_version != VNET_PROTO_WIRE_VERSION) {
        if (!s->wire_mismatch)
            platform_diag(
                "vantrel-net",
                "vantrel-net: peer slot %u speaks wire version %u, this build %u — not linking (update "
                "both to the same build)\n",
                m.seat, m.wire_version, VNET_PROTO_WIRE_VERSION);
        // 0 means "no mismatch" in this field, so a peer reporting version 0 is stored as 255,
        // which the query gives back as -1.
        s->wire_mismatch = m.wire_version ? m.wire_version : 255;
        return;
    }
    // In PEER_HELLO the pump stops repeating HELLO and sends just READY until the start.
    if (s->state == VNET_SESSION_HANDSHAKE) s->state = VNET_SESSION_PEER_HELLO;
    // The delay of seat 0 rules: guests and observers take it over, while seat 0 ignores what
    // others announce.
    if (s->config.local_seat == 0 || m.seat != 0 || m.delay < DELAY_MIN || m.delay > DELAY_MAX ||
        m.delay == s->delay)
        return;
    // The delay may follow a HELLO only until the first tick is done. After that it decides which
    // tick a sample lands on, so it changes through DELAY_SYNC, which names a common tick.
    if (s->state != VNET_SESSION_RUNNING) {
        adopt_delay(s, m.delay);
        fill_empty_rows(s, m.delay);
    } else if (s->tick == 0) {
        adopt_delay(s, m.delay);
    } else {
        static PlatformDiagSite s_once{PLATFORM_DIAG_FIRST_N, 1};
        platform_diag_limited(
            &s_once, "vantrel-net",
            "vantrel-net: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n", s->delay,
            m.delay);
    }
}

void on_ready(VNetSession* s, const VNetMsg& m) {
    // A peer stops sending READY once it runs, so a READY after the start shows that its START was
    // lost or is still on the way. The host answers with another one, and the peer ignores
    // duplicates.
    if (m.seat >= seats(s)) return;
    s->ready[m.seat] = 1;
    if (s->host && s->start_sent && s->state == VNET_SESSION_RUNNING && m.seat < VNET_SESSION_SEATS &&
        expected_seat(s, m.seat))
        send_start(s);
}

// A START is ignored once running, because entering the state again would set the tick back.
// Repeats are normal: the host answers each late READY with one.
void on_start(VNetSession* s, const VNetMsg& m) {
    // Only seat 0 starts a session; a START reaching seat 0 is forged or an echo.
    if (s->state == VNET_SESSION_RUNNING || s->host) return;
    enter_running(s, m.start_tick);
}

void on_input(VNetSession* s, const VNetMsg& m) {
    // A hard resync restarts the ticks at 0 under a new epoch. Rows of the old epoch have the same
    // tick numbers and would otherwise pass for new ones.
    if (m.epoch != s->epoch) return;
    const int sender = m.seat;
    const bool rows_ok = sender < seats(s) && sender != s->config.local_seat;
    if (rows_ok) {
        VNetInputRing& ring = s->remote[sender];
        const uint32_t r = s->config.input_redundancy;
        // While running, rows must fall near the current tick, as a far one would take the slot of
        // a row still needed. With tick 100, D 3 and redundancy 4 the window is 88 to 115. The
        // upper bound is 64-bit so that it cannot wrap.
        const uint64_t upper = static_cast<uint64_t>(s->tick) + s->delay + r + 8;
        const bool lower_applies = s->tick > r + 8;
        const uint32_t lower = lower_applies ? s->tick - (r + 8) : 0;
        const uint64_t now = now_of(s);
        for (int i = 0; i < m.row_count; i++) {
            VNetInputRow row = m.rows[i];
            const uint32_t t = row.tick;
            if (s->state == VNET_SESSION_RUNNING) {
                if (t > upper) continue;
                // A row below the window is still taken when the ring holds nothing at or after it
                // and it is within ACK_LOOKBACK of the tick. It can then be one this side really
                // lacks, not a late copy that would push out a newer row.
                if (lower_applies && t < lower) {
                    bool newer_held = false;
                    for (const VNetInputRow& slot : ring.slots)
                        newer_held = newer_held || (slot.valid && slot.tick >= t);
                    const bool recent =
                        s->tick <= ACK_LOOKBACK || static_cast<uint64_t>(t) + ACK_LOOKBACK >= s->tick;
                    if (newer_held || !recent) continue;
                }
            }
            // The first copy of a row stands. Redundant copies are the normal case, and replacing
            // a row could change one that already went into a digest; the arrival time also stays
            // that of the first copy.
            if (vnet_ring_get(&ring, t, nullptr)) continue;
            row.valid = 1;
            vnet_ring_store(&ring, &row);
            if (seats(s) >= 3) {
                // Moves the mark over rows that came out of order: with everything up to 4 held
                // and 6 waiting, row 5 takes it to 6. The step limit ends the walk after one turn
                // of the ring.
                uint32_t c = s->contiguous[sender];
                for (int step = 0; step < VNET_RING_SLOTS && vnet_ring_get(&ring, c + 1, nullptr); step++)
                    c++;
                s->contiguous[sender] = c;
            }
            Arrival& a = s->arrival[sender][t % VNET_RING_SLOTS];
            a.tick = t;
            a.at_ms = now ? now : 1;
        }
    }
    if (seats(s) >= 3) {
        if (sender < seats(s) && sender < VNET_SESSION_SEATS && expected_seat(s, sender) &&
            m.ack_count == seats(s) && s->config.local_seat < seats(s)) {
            // The sender lists how far it holds each seat's rows; the entry at this side's own
            // seat is the one that counts. An observer has no entry and sends no rows, so it is
            // excluded above.
            const uint32_t v = m.acks[s->config.local_seat];
            // The first acknowledgement is taken as it comes, even "no tick"; later ones only move
            // it forward, because datagrams can overtake each other. With 12 stored, a late 9 is
            // ignored and 15 is taken.
            if (!s->ack_valid[sender]) {
                s->ack[sender] = v;
                s->ack_valid[sender] = 1;
            } else if (v != NO_TICK && (s->ack[sender] == NO_TICK || s->ack[sender] < v)) {
                s->ack[sender] = v;
            }
        }
    } else if (m.ack_tick > s->ack_two) {
        s->ack_two = m.ack_tick;
    }
}

void on_delay_sync(VNetSession* s, const VNetMsg& m) {
    // Only seat 0 sends it; out-of-range delays would let rows overrun the 128-tick ring.
    if (s->host || m.delay < DELAY_MIN || m.delay > DELAY_MAX) return;
    // A change still ahead is kept until the tick gets there. If its tick has already been
    // reached, or the session is not running yet, it applies at once. Repeated copies just write
    // the same values again.
    if (s->state == VNET_SESSION_RUNNING && s->tick < m.tick) {
        s->delay_pending = 1;
        s->pending_delay = m.delay;
        s->delay_change_tick = m.tick;
    } else {
        adopt_delay(s, m.delay);
        s->delay_pending = 0;
    }
}

void on_input_confirm(VNetSession* s, const VNetMsg& m) {
    if (m.epoch != s->epoch || m.seat >= seats(s)) return;
    // The confirm is stored even when this side has no digest for the tick yet, so that it can be
    // compared once the rows are in.
    ReceivedConfirm& c = s->confirms_in[m.tick % VNET_RING_SLOTS][m.seat];
    c.tick = m.tick;
    c.digest = m.digest;
    c.received = 1;
    const ConfirmEntry& e = s->confirm[m.tick % VNET_RING_SLOTS];
    if (m.seat != s->config.local_seat && e.valid && e.tick == m.tick && e.digest != m.digest)
        record_desync(s, m.tick, e.digest, m.digest);
}

// The length of a goodbye's reason when it is a code word (1..31 of a-z, 0-9 and '_'), else 0:
// a reason taken from the wire is never text to show as it came.
int reason_word(const char* text) {
    // One character outside the set refuses the whole text instead of cutting it short.
    // "host_quit" gives 9, "Quit" gives 0 because of its capital.
    if (!text) return 0;
    int n = 0;
    for (; text[n]; n++) {
        const char c = text[n];
        if (n >= VNET_PROTO_MAX_BYE_REASON || !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return 0;
    }
    return n;
}

void on_bye(VNetSession* s, const VNetMsg& m) {
    // This side's own BYE coming back as an echo must not end the session.
    if (m.seat == s->wire_seat) return;
    s->bye_received = 1;
    // A seat beyond the table still marks the session as having received a goodbye but has no bit
    // or reason slot to set.
    if (m.seat >= VNET_SESSION_SEATS) return;
    s->gone_mask |= 1u << m.seat;
    // The first reason a seat gives stands; its later copies carry the same.
    char* kept = s->bye_reason[m.seat];
    const int n = reason_word(m.text);
    if (kept[0] || n < 1) return;
    std::memcpy(kept, m.text, static_cast<size_t>(n));
    kept[n] = '\0';
}

// Takes a limited number of datagrams per call, more while a state transfer is on, so that a
// steady stream cannot keep the pump here. It is also handed to the transfer pump as a callback.
// The decoded message lives in the session and is overwritten by the next one, so handlers must
// finish with it or copy it.
void receive_pass(VNetSession* s) {
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    VNetMsg& msg = s->msg;
    const int batch = xfer_any_transfer(s) ? RECV_BATCH_XFER : RECV_BATCH;
    vnet_transport_begin_recv_pass(&s->transport);
    xfer_begin_receive_pass(s);
    for (int i = 0; i < batch; i++) {
        const int n = vnet_transport_recv(&s->transport, buf, sizeof buf);
        if (n <= 0) break;
        if (vnet_proto_decode(buf, n, s->config.protocol_magic, &msg) != 0 ||
            msg.session != s->config.session_number)
            continue;
        // START is credited to seat 0, the one seat that starts a session. DELAY_SYNC names no
        // sender, so it counts as life of the session but not of a particular seat.
        int sender = msg.seat;
        if (msg.type == VNET_MSG_START) sender = 0;
        if (msg.type == VNET_MSG_DELAY_SYNC) sender = -1;
        // The gate comes before the time stamps, so a datagram it refuses does not make a peer
        // look alive.
        if (!auth_gate(s, msg)) continue;
        const uint64_t now = now_of(s);
        s->last_rx_ms = now ? now : 1;
        if (sender >= 0 && sender < VNET_SESSION_SEATS && sender != s->wire_seat)
            s->seat_rx_ms[sender] = now ? now : 1;
        s->datagrams_received++;
        // Rollback control messages must be tagged and belong to the current epoch, which drops
        // those still under way from before a resync.
        if (vnet_proto_is_rb_control(msg.type) && (!msg.has_tag || msg.epoch != s->epoch)) continue;
        switch (msg.type) {
            case VNET_MSG_HELLO: on_hello(s, msg); break;
            case VNET_MSG_READY: on_ready(s, msg); break;
            case VNET_MSG_START: on_start(s, msg); break;
            case VNET_MSG_BYE: on_bye(s, msg); break;
            case VNET_MSG_INPUT: on_input(s, msg); break;
            case VNET_MSG_DELAY_SYNC: on_delay_sync(s, msg); break;
            case VNET_MSG_INPUT_CONFIRM: on_input_confirm(s, msg); break;
            case VNET_MSG_STATE_BEGIN:
            case VNET_MSG_STATE_CHUNK:
            case VNET_MSG_STATE_ACK:
            case VNET_MSG_STATE_PROBE:
            case VNET_MSG_STATE_PROBE_REPLY:
            case VNET_MSG_STATE_PROBE_DONE: xfer_on_message(s, msg); break;
            case VNET_MSG_SIO_MULTI_XFER:
            case VNET_MSG_RB_SYNC:
            case VNET_MSG_RB_SEAL_ROWS:
            case VNET_MSG_RB_BASELINE:
            case VNET_MSG_RB_POST:
            case VNET_MSG_RB_FRAME_COMMIT:
            case VNET_MSG_RB_RESOLVED:
            case VNET_MSG_MODSET:
            case VNET_MSG_MODSET_ACK: queues_on_message(s, msg); break;
            default: break;
        }
    }
    vnet_transport_end_recv_pass(&s->transport);
}

// Starts a new connection attempt. The start time is what the relay fallback measures from, and
// the cleared connect time lets the pump stamp it when the agents complete.
void reset_for_ice(VNetSession* s) {
    s->state = VNET_SESSION_ICE_CONNECTING;
    s->ice_start_ms = now_of(s);
    if (s->ice_start_ms == 0) s->ice_start_ms = 1;
    s->ice_connected_ms = 0;
}

// For a peer never heard from, the wait is sixty timeouts and at least 90 seconds, counted from
// creation. A timeout of 1000 ms gives 60000 and is raised to 90000; 5000 ms gives 300000. This
// leaves the other side time to start up.
bool creation_grace_over(const VNetSession* s, uint32_t timeout_ms, uint64_t now) {
    const uint64_t grace =
        static_cast<uint64_t>(timeout_ms) * 60 > 90000 ? static_cast<uint64_t>(timeout_ms) * 60 : 90000;
    return now > s->created_ms && now - s->created_ms > grace;
}

}  // namespace

// ---- lifecycle ------------------------------------------------------------------------------

VNetSession* vnet_session_create(const VNetSessionConfig* config, const VNetSessionHooks* hooks) {
    if (!config || !hooks || !hooks->sample_local || !hooks->publish) return nullptr;
    const int n = config->seat_count;
    if (n < 2 || n > VNET_SESSION_SEATS || config->local_seat > n) return nullptr;
    // A local seat equal to the seat count makes this an observer, which receives but owns no row.
    // Its wire seat may not be that of a guest player, or the two could not be told apart; 0 means
    // it uses its own seat number.
    const bool observer = config->local_seat == n;
    if (observer && config->observer_wire_seat >= 1 && config->observer_wire_seat < n) return nullptr;
    auto* s = new (std::nothrow) VNetSession;
    if (!s) return nullptr;
    // The session is zeroed as a whole, so pointers, flags and "never" stamps start empty. The
    // lines after it set the fields whose starting value is different.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->config = *config;
    s->hooks = *hooks;
    s->state = VNET_SESSION_ICE_CONNECTING;
    s->delay = config->input_delay;
    s->observer = observer ? 1 : 0;
    s->wire_seat = config->observer_wire_seat ? config->observer_wire_seat : config->local_seat;
    s->host = config->local_seat == 0 && !observer ? 1 : 0;
    const uint32_t all = (1u << n) - 1u;
    // A mask of 0 means that all seats are expected. With four seats `all` is 15, and bits beyond
    // the seat count are cut off.
    s->expected = config->seat_mask ? (config->seat_mask & all) : all;
    // Tick 0 is a real tick, so "nothing yet" needs a value of its own.
    for (uint32_t& c : s->contiguous) c = NO_TICK;
    s->rb_peer = -1;
    s->rb_last_take = -1;
    s->taken = -1;
    // The hooks must have been copied by now, since the clock may be one of them.
    s->created_ms = now_of(s);
    vnet_transport_init(&s->transport);
    vnet_transport_set_session(&s->transport, config->protocol_magic, config->session_number, n);
    vnet_ring_clear(&s->local_ring);
    for (VNetInputRing& r : s->remote) vnet_ring_clear(&r);
    // Each entry points back to the session and is given to the ICE agents, so the session must
    // stay at its address while agents exist.
    for (int i = 0; i < VNET_SESSION_SEATS; i++) s->hub_emit[i] = HubEmit{s, static_cast<uint8_t>(i)};
    return s;
}

void vnet_session_destroy(VNetSession* s) {
    if (!s) return;
    // The transport goes before the agents because, over ICE, it sends and receives through their
    // pointers.
    xfer_release_all(s);
    vnet_transport_shutdown(&s->transport);
    destroy_agents(s);
    delete s;
}

// A LAN session has no connecting phase and starts in the handshake. If authentication cannot
// start, the opened transport is closed again and the state stays as it was.
int vnet_session_start_lan(VNetSession* s, const char* bind_endpoint, const char* peer_endpoint) {
    if (!s || vnet_transport_start_lan(&s->transport, bind_endpoint, peer_endpoint) != 0) return -1;
    if (auth_start(s) != 0) {
        vnet_transport_shutdown(&s->transport);
        return -1;
    }
    s->state = VNET_SESSION_HANDSHAKE;
    return 0;
}

const char* vnet_session_start_error(const VNetSession* s) {
    return s ? vnet_transport_start_error(&s->transport) : "";
}

int vnet_session_start_lan_hub(VNetSession* s, const char* bind_endpoint) {
    if (!s || vnet_transport_start_lan_hub(&s->transport, bind_endpoint) != 0) return -1;
    if (s->config.peer_key) vnet_transport_set_hub_keyed(&s->transport);
    if (auth_start(s) != 0) {
        vnet_transport_shutdown(&s->transport);
        return -1;
    }
    s->state = VNET_SESSION_HANDSHAKE;
    return 0;
}

// Success means only that gathering has begun; the pump moves the session on when the agent
// completes. On failure the transport is shut down before its agent is destroyed, so it is never
// left with a dead pointer.
int vnet_session_start_ice(VNetSession* s, const VNetIceConfig* config) {
    if (!s || !config) return -1;
    vnet_ice_agent_destroy(s->agent);
    s->agent = vnet_ice_agent_create(config, single_emit, s);
    if (!s->agent) return -1;
    vnet_transport_start_ice(&s->transport, vnet_ice_agent_send, vnet_ice_agent_recv, s->agent);
    reset_for_ice(s);
    if (vnet_ice_agent_start_gathering(s->agent) != 0) {
        vnet_transport_shutdown(&s->transport);
        vnet_ice_agent_destroy(s->agent);
        s->agent = nullptr;
        return -1;
    }
    return 0;
}

int vnet_session_start_ice_hub(VNetSession* s, const VNetIceConfig* config, uint32_t guest_mask) {
    // The mask may hold bits 1 to 7 and must not be empty; bit 0 would be the hub itself. A mask
    // of 6 asks for agents for seats 1 and 2.
    if (!s || !config || guest_mask == 0 || (guest_mask & ~0xFEu)) return -1;
    destroy_agents(s);
    // New agents stay in a local array until each has started gathering. The session takes them
    // over all together at the end, so a partial failure leaves no half-built hub behind.
    VNetIceAgent* made[VNET_SESSION_SEATS] = {};
    bool ok = true;
    for (int seat = 1; seat < VNET_SESSION_SEATS && ok; seat++) {
        if (!(guest_mask >> seat & 1u)) continue;
        made[seat] = vnet_ice_agent_create(config, hub_emit, &s->hub_emit[seat]);
        ok = made[seat] != nullptr;
    }
    ok = ok &&
         vnet_transport_start_ice_hub(&s->transport, vnet_ice_agent_send, vnet_ice_agent_recv, made) == 0;
    for (int seat = 1; seat < VNET_SESSION_SEATS && ok; seat++)
        if (made[seat]) ok = vnet_ice_agent_start_gathering(made[seat]) == 0;
    if (!ok) {
        for (VNetIceAgent* a : made) vnet_ice_agent_destroy(a);
        vnet_transport_shutdown(&s->transport);
        return -1;
    }
    for (int seat = 1; seat < VNET_SESSION_SEATS; seat++) s->hub_agents[seat] = made[seat];
    s->hub_mask = guest_mask;
    reset_for_ice(s);
    return 0;
}

int vnet_session_start_ice_hub_adopt(VNetSession* s, const VNetHubAgentEntry* entries, int count) {
    if (!s || !entries || count < 1 || count > 7) return -1;
    VNetIceAgent* slots[VNET_SESSION_SEATS] = {};
    uint32_t mask = 0;
    // The whole list is checked before anything is torn down: seats in range and not repeated,
    // agents present and completed. A bad entry returns with the old agents in place and the new
    // ones still the caller's.
    for (int i = 0; i < count; i++) {
        const int seat = entries[i].seat;
        if (seat < 1 || seat > 7 || (mask >> seat & 1u) || !entries[i].agent ||
            vnet_ice_agent_state(entries[i].agent) != VNET_ICE_STATE_COMPLETED)
            return -1;
        mask |= 1u << seat;
        slots[seat] = entries[i].agent;
    }
    destroy_agents(s);
    if (vnet_transport_start_ice_hub(&s->transport, vnet_ice_agent_send, vnet_ice_agent_recv, slots) != 0)
        return -1;
    for (int seat = 1; seat < VNET_SESSION_SEATS; seat++) {
        if (!slots[seat]) continue;
        s->hub_agents[seat] = slots[seat];
        // The agent was reporting to someone else until now, so its signals are redirected to this
        // session, tagged with the seat. From here on the session owns it and destroys it.
        vnet_ice_agent_set_emit(slots[seat], hub_emit, &s->hub_emit[seat]);
        vnet_ice_agent_freeze(slots[seat]);
    }
    s->hub_mask = mask;
    // The state goes through ICE_CONNECTING although the agents are complete; the next pump sees
    // that and enters the handshake. With the receive time cleared, the peers count as not heard
    // from yet.
    reset_for_ice(s);
    s->last_rx_ms = 0;
    return 0;
}

int vnet_session_adopt_ice_agent(VNetSession* s, VNetIceAgent* agent) {
    // Only a completed agent is taken over. On -1 the caller still owns it; on 0 the session does.
    if (!s || !agent || vnet_ice_agent_state(agent) != VNET_ICE_STATE_COMPLETED) return -1;
    destroy_agents(s);
    if (vnet_transport_start_ice(&s->transport, vnet_ice_agent_send, vnet_ice_agent_recv, agent) != 0)
        return -1;
    s->agent = agent;
    vnet_ice_agent_set_emit(agent, single_emit, s);
    vnet_ice_agent_freeze(agent);
    reset_for_ice(s);
    s->last_rx_ms = 0;
    return 0;
}

void vnet_session_push_signal(VNetSession* s, const VNetIceSignal* signal) {
    if (s && s->agent) vnet_ice_agent_push_signal(s->agent, signal);
}

int vnet_session_push_signal_from(VNetSession* s, int guest_seat, const VNetIceSignal* signal) {
    // This is the hub's counterpart to the plain push, which reaches the single agent only. A seat
    // without an agent is refused so that the caller notices a signal with no receiver.
    if (!s || !signal || guest_seat < 1 || guest_seat > 7 || !s->hub_agents[guest_seat]) return -1;
    vnet_ice_agent_push_signal(s->hub_agents[guest_seat], signal);
    return 0;
}

// One step of the session, in a fixed order: connection, receiving, handshake, state transfer,
// then repeats of what may have been lost. The repeats are timed by this call alone, so the owner
// has to keep pumping even while it waits and admits nothing.
void vnet_session_pump(VNetSession* s) {
    if (!s) return;
    uint64_t now = now_of(s);
    if (s->hub_mask) {
        bool all = true;
        for (int seat = 1; seat < VNET_SESSION_SEATS; seat++) {
            VNetIceAgent* a = s->hub_agents[seat];
            if (!a) continue;
            vnet_ice_agent_poll(a);
            if (vnet_ice_agent_state(a) == VNET_ICE_STATE_COMPLETED)
                vnet_ice_agent_freeze(a);
            else
                all = false;
        }
        // A hub begins the handshake only when the agents of all its guests are complete, so one
        // slow guest holds back the others.
        if (s->state == VNET_SESSION_ICE_CONNECTING && all) {
            s->state = VNET_SESSION_HANDSHAKE;
            if (!s->ice_connected_ms) s->ice_connected_ms = now ? now : 1;
        }
    }
    if (s->agent) {
        if (s->state != VNET_SESSION_RUNNING) {
            VNetIceFallbackTrack track{s->ice_start_ms, s->ice_connected_ms,
                                       static_cast<uint8_t>(s->last_rx_ms != 0)};
            // Until the session runs, the agent may give up its direct attempt and restart over
            // the relay, judging by when it started, when it connected and whether anything was
            // received. A restart puts the state and both times back to the beginning.
            if (vnet_ice_agent_relay_fallback_pump(s->agent, &track, now)) {
                s->ice_start_ms = now ? now : 1;
                s->ice_connected_ms = 0;
                s->state = VNET_SESSION_ICE_CONNECTING;
            }
        }
        vnet_ice_agent_poll(s->agent);
        if (vnet_ice_agent_state(s->agent) == VNET_ICE_STATE_COMPLETED) {
            // An agent with a relay is not frozen merely because it completed: until the first
            // datagram has come through, the fallback may still have to restart it.
            if (!vnet_ice_agent_has_turn(s->agent) || s->last_rx_ms != 0) vnet_ice_agent_freeze(s->agent);
            if (s->state == VNET_SESSION_ICE_CONNECTING) {
                s->state = VNET_SESSION_HANDSHAKE;
                if (!s->ice_connected_ms) s->ice_connected_ms = now ? now : 1;
            }
        }
    }
    receive_pass(s);
    // The receive pass takes time of its own, so the intervals below use a fresh reading.
    now = now_of(s);
    if (s->state == VNET_SESSION_HANDSHAKE && (!s->hello_sent || now - s->last_hello_ms > 99))
        send_hello(s, now);
    // READY goes out about every 100 ms until the session runs. The start is decided in the same
    // block, so the host may start up to that long after the last guest's READY came in.
    if ((s->state == VNET_SESSION_HANDSHAKE || s->state == VNET_SESSION_PEER_HELLO) &&
        (!s->ready_sent || now - s->last_ready_ms > 99)) {
        uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
        send_raw(s, buf,
                 vnet_proto_encode_ready(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                         s->wire_seat));
        s->last_ready_ms = now;
        s->ready_sent = 1;
        if (!s->observer) s->ready[s->config.local_seat] = 1;
        bool all_ready = true;
        // Seats that are not expected do not hold up the start.
        for (int seat = 0; seat < seats(s); seat++)
            all_ready = all_ready && (!expected_seat(s, seat) || s->ready[seat]);
        if (all_ready && s->host && !s->start_sent) {
            // START is sent before the host enters RUNNING, so it leaves ahead of the first input
            // rows. A guest that misses it gets another when its next READY arrives.
            send_start(s);
            s->start_sent = 1;
            enter_running(s, 0);
        }
    }
    xfer_pump(s, receive_pass);
    now = now_of(s);
    // With input suppressed or a transfer going on no rows are sent, so a HELLO every 250 ms keeps
    // the peers from taking this side for lost. A running peer with the same delay does nothing
    // else with it.
    if (s->state == VNET_SESSION_RUNNING && (s->send_suppress || busy(s)) && now - s->last_hello_ms > 249)
        send_hello(s, now);
    send_input_bundle(s);
    // A session that is not admitting for a while (its owner waits to rebuild its input lead, or
    // holds for a shared menu) still repeats the confirms it sent, more slowly than admission
    // does: the peer behind may be waiting for one that was lost, and without it would never send
    // the rows this session waits for. It also confirms the ticks whose rows all came in since it
    // last admitted: the peer may run every tick this session's rows cover, and would otherwise
    // stop at the first one whose rows came late, however long this session waits for its lead.
    // Only a session that admits through confirms builds them; the rollback driver never admits
    // here and its peers expect none.
    if (s->state == VNET_SESSION_RUNNING && !busy(s) && !s->desync && !s->send_suppress)
        resend_confirms(s, s->tick, CONFIRM_RESEND_IDLE_MS, s->admitted > 0);
    // The host repeats a pending change every 50 ms until its own tick reaches it, because one
    // lost message would leave a guest on the old delay.
    if (s->state == VNET_SESSION_RUNNING && s->delay_pending && s->host && now - s->last_delay_sync_ms >= 50)
        send_delay_sync(s);
}

int vnet_session_wait_recv(VNetSession* s, int timeout_ms) {
    if (timeout_ms < 0) timeout_ms = 0;
    // Datagrams already queued in the transport are checked first, as the socket would not wake
    // for them. Other modes have no socket to wait on: the call sleeps the full time and returns
    // 0, which does not mean that nothing arrived.
    if (s && s->transport.mode == VNET_TRANSPORT_UDP && vnet_os_socket_valid(s->transport.socket))
        return vnet_transport_has_queued(&s->transport) ||
               vnet_os_poll_recv(s->transport.socket, timeout_ms) == 1;
    if (timeout_ms > 0) vnet_os_sleep_micros(static_cast<uint64_t>(timeout_ms) * 1000);
    return 0;
}

int vnet_session_is_running(const VNetSession* s) {
    return s && s->state == VNET_SESSION_RUNNING ? 1 : 0;
}

int vnet_session_local_slot(const VNetSession* s) {
    // For an observer this is the seat count, one past the last player's seat.
    return s ? s->config.local_seat : -1;
}

int vnet_session_is_observer(const VNetSession* s) {
    return s && s->observer ? 1 : 0;
}

int vnet_session_ice_state(const VNetSession* s) {
    if (!s) return 0;
    if (s->agent) return static_cast<int>(vnet_ice_agent_state(s->agent));
    if (s->hub_mask) return hub_combined_state(s);
    return 0;
}

int vnet_session_ice_failed(const VNetSession* s) {
    // A failed agent is not final while a relay restart is still open to it. Reporting it earlier
    // would make the owner give up on a link the next pump may revive.
    if (vnet_session_ice_state(s) != VNET_ICE_STATE_FAILED) return 0;
    // The pump restarts a single agent over the relay only before the session runs.
    const bool restart_left =
        s->agent && s->state != VNET_SESSION_RUNNING && vnet_ice_agent_relay_fallback_left(s->agent);
    return restart_left ? 0 : 1;
}

void vnet_session_get_stats(const VNetSession* s, VNetSessionStats* out) {
    if (!out) return;
    // The output is cleared before the session is tested, so a null session yields zeros and not
    // leftovers.
    std::memset(out, 0, sizeof *out);
    if (!s) return;
    const uint64_t now = now_of(s);
    out->tick = s->tick;
    out->input_delay = s->delay;
    out->local_seat = s->config.local_seat;
    out->seat_count = s->config.seat_count;
    out->running = s->state == VNET_SESSION_RUNNING;
    out->bye_received = s->bye_received;
    // An age of 0 can mean "just now" or "nothing received yet". The per-seat ages below tell the
    // two apart with -1.
    out->rx_age_ms = s->last_rx_ms && now >= s->last_rx_ms ? static_cast<uint32_t>(now - s->last_rx_ms) : 0;
    bool any_peer = false;
    uint32_t tip = 0;
    for (int seat = 0; seat < VNET_SESSION_SEATS; seat++) {
        if (!peer_seat(s, seat)) continue;
        any_peer = true;
        const uint32_t h = vnet_ring_highest_valid(&s->remote[seat]);
        if (h > tip) tip = h;
    }
    out->remote_tip = tip;
    // The difference is read as signed: tip 105 at tick 100 gives 5, tip 97 gives -3, the sign
    // that this side runs ahead of its newest remote row. The tip is that of the furthest peer, so
    // a slower one does not show here.
    out->remote_lead = any_peer ? static_cast<int32_t>(tip - s->tick) : 0;
    out->admit_status = s->admit_status;
    out->stall_count = s->stall_count;
    out->admitted_ticks = s->admitted;
    out->stall_episodes = s->stall_runs;
    out->stall_ms = s->stall_ms;
    out->longest_stall_ms = s->longest_stall_ms;
    out->desync = s->desync;
    out->desync_tick = s->desync_tick;
    out->desync_local_digest = s->desync_local;
    out->desync_remote_digest = s->desync_remote;
    out->ice_state = vnet_session_ice_state(s);
    // A null path means a connected single agent, which then supplies the path and both addresses
    // itself. In the other cases a fixed word is used and the addresses stay empty.
    const char* path = "lan";
    if (s->agent || s->hub_mask) {
        if (out->ice_state == VNET_ICE_STATE_FAILED)
            path = "failed";
        else if (s->hub_mask)
            path = out->ice_state == VNET_ICE_STATE_COMPLETED ? "hub" : "pending";
        else if (out->ice_state < static_cast<int32_t>(VNET_ICE_STATE_CONNECTED))
            path = "pending";
        else
            path = nullptr;
    }
    if (path) {
        std::snprintf(out->path, sizeof out->path, "%s", path);
    } else {
        vnet_ice_agent_selected_info(s->agent, out->path, sizeof out->path, out->local_address,
                                     sizeof out->local_address, out->remote_address,
                                     sizeof out->remote_address);
    }
    if (s->agent) out->agent_recv_drops += vnet_ice_agent_recv_drops(s->agent);
    for (VNetIceAgent* a : s->hub_agents)
        if (a) out->agent_recv_drops += vnet_ice_agent_recv_drops(a);
    out->datagrams_received = s->datagrams_received;
    out->input_datagrams_sent = s->input_datagrams_sent;
    out->gone_mask = s->gone_mask;
    xfer_fill_stats(s, out);
    for (int seat = 0; seat < VNET_SESSION_SEATS; seat++)
        out->seat_rx_age_ms[seat] = vnet_session_peer_rx_age_ms(s, seat);
}

int vnet_session_send_bye(VNetSession* s) {
    return vnet_session_send_bye_reason(s, nullptr);
}

int vnet_session_send_bye_reason(VNetSession* s, const char* reason) {
    if (!s || s->transport.mode == VNET_TRANSPORT_NONE) return -1;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    const int n =
        vnet_proto_encode_bye_reason(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                     s->wire_seat, reason_word(reason) > 0 ? reason : nullptr);
    // Nothing acknowledges a BYE, so it is sent three times to survive loss; the receiver keeps
    // the first reason. A reason that is not a plain code word is left out and the BYE goes
    // without one.
    for (int i = 0; i < 3; i++) send_raw(s, buf, n);
    return 0;
}

const char* vnet_session_peer_bye_reason(const VNetSession* s, int seat) {
    // The text is inside the session and lives as long as it does. Null covers both a seat that
    // has not left and one that left without a usable reason.
    if (!s || seat < 0 || seat >= VNET_SESSION_SEATS || !(s->gone_mask >> seat & 1u)) return nullptr;
    return s->bye_reason[seat][0] ? s->bye_reason[seat] : nullptr;
}

int vnet_session_peer_disconnected(const VNetSession* s, uint32_t timeout_ms) {
    if (!s) return 0;
    // A goodbye from any other seat counts here, even with a timeout of 0, which switches off just
    // the timing. In larger sessions ask per seat to learn who left.
    if (s->bye_received) return 1;
    if (timeout_ms == 0) return 0;
    const uint64_t now = now_of(s);
    // With nothing received yet, the long grace period applies, and only once the handshake has
    // begun; a connection still being set up over ICE is not reported as lost.
    if (!s->last_rx_ms) {
        if (s->state == VNET_SESSION_HANDSHAKE || s->state == VNET_SESSION_RUNNING)
            return creation_grace_over(s, timeout_ms, now) ? 1 : 0;
        return 0;
    }
    return now > s->last_rx_ms && now - s->last_rx_ms >= timeout_ms ? 1 : 0;
}

int vnet_session_peer_slot_disconnected(const VNetSession* s, int seat, uint32_t timeout_ms) {
    if (!s || seat < 0 || seat > 7 || seat >= seats(s) || seat == s->config.local_seat ||
        !expected_seat(s, seat))
        return 0;
    if (s->gone_mask >> seat & 1u) return 1;
    if (timeout_ms == 0) return 0;
    const uint64_t now = now_of(s);
    // A seat that has been heard is judged by the plain timeout, counted from its own last
    // datagram and not from the session's.
    if (s->seat_rx_ms[seat])
        return now >= s->seat_rx_ms[seat] && now - s->seat_rx_ms[seat] >= timeout_ms ? 1 : 0;
    if (s->state == VNET_SESSION_HANDSHAKE || s->state == VNET_SESSION_RUNNING)
        return creation_grace_over(s, timeout_ms, now) ? 1 : 0;
    return 0;
}

// One bit per seat: peers 1 and 3 lost gives 10. With a timeout of 0 only those that said goodbye
// are included.
uint32_t vnet_session_disconnected_peers(const VNetSession* s, uint32_t timeout_ms) {
    if (!s) return 0;
    uint32_t mask = 0;
    for (int seat = 0; seat < seats(s) && seat < VNET_SESSION_SEATS; seat++) {
        if (!peer_seat(s, seat)) continue;
        if ((s->gone_mask >> seat & 1u) ||
            (timeout_ms && vnet_session_peer_slot_disconnected(s, seat, timeout_ms)))
            mask |= 1u << seat;
    }
    return mask;
}

int vnet_session_peer_gone(const VNetSession* s, int seat) {
    if (!s || seat < 0 || seat >= seats(s) || seat > 7 || seat == s->config.local_seat) return 0;
    return s->gone_mask >> seat & 1u ? 1 : 0;
}

uint32_t vnet_session_peer_gone_mask(const VNetSession* s) {
    return s ? s->gone_mask : 0;
}

int64_t vnet_session_peer_rx_age_ms(const VNetSession* s, int seat) {
    // -1 means never heard from or not a remote seat; a clock that went backwards gives 0.
    if (!s || seat < 0 || seat >= seats(s) || seat > 7 || seat == s->config.local_seat ||
        !s->seat_rx_ms[seat])
        return -1;
    const uint64_t now = now_of(s);
    return now >= s->seat_rx_ms[seat] ? static_cast<int64_t>(now - s->seat_rx_ms[seat]) : 0;
}

// Restarts the silence timers, so that a pause on this side is not blamed on the peers. A seat
// never heard from is stamped too, which moves it from the long grace period to the plain timeout.
// Seats that said goodbye stay gone.
void vnet_session_touch_peer_liveness(VNetSession* s) {
    if (!s) return;
    uint64_t now = now_of(s);
    if (now == 0) now = 1;
    for (int seat = 0; seat < seats(s) && seat < VNET_SESSION_SEATS; seat++) {
        if (seat == s->config.local_seat || (s->gone_mask >> seat & 1u)) continue;
        s->seat_rx_ms[seat] = now;
    }
    if (!s->bye_received) s->last_rx_ms = now;
}

int vnet_session_peer_wire_version_mismatch(const VNetSession* s) {
    if (!s || !s->wire_mismatch) return 0;
    return s->wire_mismatch == 255 ? -1 : s->wire_mismatch;
}

const char* vnet_version_string(void) {
    return "0.1.0";
}

uint32_t vnet_checksum(const void* bytes, int length) {
    return vnet_proto_checksum(bytes, length);
}

// ---- input exchange -------------------------------------------------------------------------

int vnet_session_try_admit(VNetSession* s, uint32_t tick) {
    // Runs through the conditions in order and records the first one not met as the stall reason.
    // A 1 means the rows were published. The session's tick is unchanged then, so the owner must
    // advance before asking again or the same tick is published twice.
    if (!s) return 0;
    if (s->state != VNET_SESSION_RUNNING) return note_stall(s, VNET_ADMIT_NOT_RUNNING);
    if (busy(s)) return note_stall(s, VNET_ADMIT_STATE_XFER);
    if (tick != s->tick) return note_stall(s, VNET_ADMIT_SIM_MISMATCH);
    if (s->desync) return note_stall(s, VNET_ADMIT_DESYNC);
    const uint32_t d = s->delay;
    if (!s->observer) {
        // Every missing local row up to tick + D takes this tick's sample, so rows left open when
        // the delay grew are filled instead of waiting for them forever.
        fill_local_gaps(s, tick, tick + d);
        // Sent before any of the waits below: a peer may be stuck on these very rows, and two
        // sides that each waited first would never move.
        send_input_bundle(s);
    }
    const uint64_t now = now_of(s);
    // Confirms for ticks up to tick + D are built here as soon as their rows are in. The digests
    // can thus cross the network ahead of time, and a tick need not cost a round trip when it
    // comes up.
    resend_confirms(s, tick, 3, true);
    if (!s->observer && !vnet_ring_get(&s->local_ring, tick, nullptr)) {
        send_input_bundle(s);
        return note_stall(s, VNET_ADMIT_WAIT_LOCAL_INPUT);
    }
    for (int seat = 0; seat < VNET_SESSION_SEATS; seat++) {
        if (peer_seat(s, seat) && !vnet_ring_get(&s->remote[seat], tick, nullptr)) {
            send_input_bundle(s);
            return note_stall(s, VNET_ADMIT_WAIT_REMOTE_INPUT);
        }
    }
    VNetInputRow rows[VNET_SESSION_SEATS];
    // The result needs no test, because the checks above have already found each expected row.
    collect_rows(s, tick, rows);
    const uint32_t digest = rows_digest(tick, rows, seats(s));
    // With the rows all present, 0 here comes from a peer's contradicting digest, which has just
    // been recorded as a desync.
    if (!prepare_wire_confirm(s, tick))
        return note_stall(s, s->desync ? VNET_ADMIT_DESYNC : VNET_ADMIT_WAIT_CONFIRM);
    if (s->desync) return note_stall(s, VNET_ADMIT_DESYNC);
    const ConfirmEntry& e = s->confirm[tick % VNET_RING_SLOTS];
    if (digest != e.digest) {
        record_desync(s, tick, digest, e.digest);
        return note_stall(s, VNET_ADMIT_DESYNC);
    }
    bool confirmed = e.valid && e.tick == tick;
    // Every peer must have sent this digest for this very tick. The tick is compared because the
    // slot may still hold a confirm from one ring length earlier.
    for (int seat = 0; seat < VNET_SESSION_SEATS && confirmed; seat++) {
        if (!peer_seat(s, seat)) continue;
        const ReceivedConfirm& c = s->confirms_in[tick % VNET_RING_SLOTS][seat];
        confirmed = c.received && c.tick == tick && c.digest == digest;
    }
    if (!confirmed) {
        prepare_wire_confirm(s, tick);
        send_input_bundle(s);
        return note_stall(s, VNET_ADMIT_WAIT_CONFIRM);
    }
    // The game sees the rows only now, after the peers reported the same digest, so it never has
    // to take a tick back.
    s->hooks.publish(tick, rows, seats(s), s->hooks.user);
    if (s->stall_count > 0) {
        // `now` was read before the publish hook ran, so the time the game spends in it is not
        // counted as stall.
        s->stall_ms = static_cast<uint32_t>(now >= s->stall_start_ms ? now - s->stall_start_ms : 0);
        if (s->stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->stall_ms;
    } else {
        s->stall_ms = 0;
    }
    s->admitted++;
    s->admit_status = VNET_ADMIT_OK;
    s->stall_count = 0;
    return 1;
}

void vnet_session_advance(VNetSession* s) {
    if (!s) return;
    // The tick moves first and the delay follows, so a change takes effect exactly on the tick it
    // names. Nothing is checked here; call it once per finished tick.
    s->tick++;
    apply_due_delay_change(s);
}

uint32_t vnet_session_sim_tick(const VNetSession* s) {
    return s ? s->tick : 0;
}

void vnet_session_set_sim_tick(VNetSession* s, uint32_t tick) {
    if (!s) return;
    // Jumping ahead past a pending change applies it, but going back to an earlier tick does not
    // undo one already made.
    s->tick = tick;
    apply_due_delay_change(s);
}

uint8_t vnet_session_committed_delay(const VNetSession* s) {
    return s ? s->delay : 0;
}

int vnet_session_request_delay_change(VNetSession* s, int delay) {
    // Only seat 0 may change the delay: DELAY_SYNC names no sender.
    if (!s || s->state != VNET_SESSION_RUNNING || !s->host) return 0;
    const uint8_t v = static_cast<uint8_t>(delay < DELAY_MIN   ? DELAY_MIN
                                           : delay > DELAY_MAX ? DELAY_MAX
                                                               : delay);
    if (v == s->delay && !s->delay_pending) return 0;
    // The change is set 2 * D + 8 ticks ahead to give the message and its repeats time to arrive.
    // At tick 100 with D 3 it takes effect at 114.
    const uint32_t target = v == s->delay ? s->tick + 2u * v + 8u : s->tick + 2u * s->delay + 8u;
    // Asking again for the same pending delay repeats the message and keeps the tick. Choosing a
    // new tick each time would let a caller that asks often push the change away forever.
    if (s->delay_pending && s->tick < s->delay_change_tick && s->pending_delay == v) {
        send_delay_sync(s);
        return 1;
    }
    // A different value replaces the pending one. Asking for the current delay also ends up here
    // while a change is pending, which turns that change into one without effect.
    s->delay_pending = 1;
    s->pending_delay = v;
    s->delay_change_tick = target;
    send_delay_sync(s);
    return 1;
}

int vnet_session_input_desync(const VNetSession* s, uint32_t* tick, uint32_t* local_digest,
                              uint32_t* remote_digest) {
    // The outputs are optional and stay untouched when there is no desync.
    if (!s || !s->desync) return 0;
    if (tick) *tick = s->desync_tick;
    if (local_digest) *local_digest = s->desync_local;
    if (remote_digest) *remote_digest = s->desync_remote;
    return 1;
}

// Starts the tick count over at 0, so whatever is indexed by tick has to be dropped with it. The
// epoch rises by one, and peers understand each other again only after the same number of resyncs.
// The delay and the link itself are kept.
void vnet_session_hard_resync(VNetSession* s) {
    if (!s) return;
    vnet_ring_clear(&s->local_ring);
    for (VNetInputRing& r : s->remote) vnet_ring_clear(&r);
    std::memset(s->confirm, 0, sizeof s->confirm);
    std::memset(s->confirms_in, 0, sizeof s->confirms_in);
    for (uint32_t& c : s->contiguous) c = NO_TICK;
    // The old acknowledgement values may stay: with the flags off they are not used, and the next
    // one received replaces them as it is.
    std::memset(s->ack_valid, 0, sizeof s->ack_valid);
    s->epoch++;
    s->desync = 0;
    s->desync_tick = s->desync_local = s->desync_remote = 0;
    s->tick = 0;
    s->ack_two = 0;
    s->bundle_sent = 0;
    s->delay_pending = 0;
    queues_clear_rb(s);
    // Rows stay unsent until the delay inputs are primed or the owner lifts the suppression, so
    // the peers do not get rows from before the new start is ready.
    s->send_suppress = 1;
}

// Fills the D ticks before the first real sample can land, then opens sending again. At tick 0
// with D 3 rows 0, 1 and 2 get the given payload, and the sample of tick 0 goes to row 3. Needs a
// running session.
void vnet_session_prime_delay_inputs(VNetSession* s, const void* payload, int length) {
    if (!s || s->state != VNET_SESSION_RUNNING || !payload || length < 1 || length > VNET_ROW_PAYLOAD_MAX)
        return;
    VNetInputRow row{};
    row.payload_length = static_cast<uint16_t>(length);
    std::memcpy(row.payload, payload, static_cast<size_t>(length));
    for (uint32_t i = 0; i < s->delay; i++) store_local(s, s->tick + i, &row);
    // The repeat limit is cleared, because a bundle with the same newest tick may have gone out
    // moments ago and would hold this one back.
    s->bundle_sent = 0;
    s->last_bundle_ms = 0;
    s->send_suppress = 0;
    send_input_bundle(s, true);
}

void vnet_session_set_input_send_suppress(VNetSession* s, int on) {
    if (s) s->send_suppress = on ? 1 : 0;
}

int vnet_session_prepare_local_tip(VNetSession* s, uint32_t tick) {
    // The admission's first half on its own, for an owner that does not wait for remote rows or
    // confirms: it samples, stores and sends. Like admission it works only on the session's
    // current tick.
    if (!s || s->state != VNET_SESSION_RUNNING || tick != s->tick) return 0;
    fill_local_gaps(s, tick, tick + s->delay);
    send_input_bundle(s);
    return 1;
}

int vnet_session_peek_input(const VNetSession* s, int seat, uint32_t tick, VNetInputRow* row) {
    if (!s || seat < 0 || seat >= seats(s)) return 0;
    return row_of(s, seat, tick, row) ? 1 : 0;
}

int vnet_session_peek_remote_input(const VNetSession* s, int seat, uint32_t tick, VNetInputRow* row) {
    if (!s || seat < 0 || seat >= seats(s) || seat == s->config.local_seat) return 0;
    // For an expected seat the row must really be held, and a null `row` gives 0. A seat nobody
    // expects always answers with an empty valid row, so the caller does not wait for someone who
    // will never send.
    if (seat <= 7 && expected_seat(s, seat)) return row && vnet_ring_get(&s->remote[seat], tick, row) ? 1 : 0;
    if (row) {
        *row = VNetInputRow{};
        row->tick = tick;
        row->valid = 1;
    }
    return 1;
}

int vnet_session_remote_tip(const VNetSession* s, int seat, uint32_t* tick) {
    if (!s || !peer_seat(s, seat)) return 0;
    bool any = false;
    // The slots are scanned first so that an empty ring is reported as "no tip" and not as some
    // tick number.
    for (const VNetInputRow& r : s->remote[seat].slots) any = any || r.valid;
    if (!any) return 0;
    if (tick) *tick = vnet_ring_highest_valid(&s->remote[seat]);
    return 1;
}

int64_t vnet_session_remote_arrival_age_ms(const VNetSession* s, int seat, uint32_t tick) {
    if (!s || seat < 0 || seat >= seats(s) || seat > 7 || seat == s->config.local_seat) return -1;
    const Arrival& a = s->arrival[seat][tick % VNET_RING_SLOTS];
    // The slot is shared by ticks one ring length apart, so a stamp of another tick counts as "not
    // arrived" and gives -1.
    if (!a.at_ms || a.tick != tick) return -1;
    const uint64_t now = now_of(s);
    return now >= a.at_ms ? static_cast<int64_t>(now - a.at_ms) : 0;
}

void vnet_session_clear_remote_inputs(VNetSession* s) {
    if (!s) return;
    // Only what came from the peers is dropped; local rows, the tick and the epoch stay. Without
    // the acknowledgements the next bundle reaches as far back as its limit allows, which gives
    // peers that also lost rows another chance to get them.
    for (int seat = 0; seat < VNET_SESSION_SEATS; seat++)
        if (seat != s->config.local_seat) vnet_ring_clear(&s->remote[seat]);
    for (uint32_t& c : s->contiguous) c = NO_TICK;
    std::memset(s->ack_valid, 0, sizeof s->ack_valid);
    s->ack_two = 0;
}

const char* vnet_admit_stall_name(uint32_t status) {
    switch (status) {
        case VNET_ADMIT_OK: return "ok";
        case VNET_ADMIT_NOT_RUNNING: return "not_running";
        case VNET_ADMIT_STATE_XFER: return "state_xfer";
        case VNET_ADMIT_SIM_MISMATCH: return "sim_mismatch";
        case VNET_ADMIT_DESYNC: return "desync";
        case VNET_ADMIT_WAIT_LOCAL_INPUT: return "wait_local_input";
        case VNET_ADMIT_WAIT_REMOTE_INPUT: return "wait_remote_input";
        case VNET_ADMIT_WAIT_CONFIRM: return "wait_confirm";
        default: return "unknown";
    }
}
