// State transfers and state probes of the peer session. The sender is go-back-N over STATE_CHUNK
// datagrams with cumulative acknowledgements and a per-receiver timeout that rewinds one shared
// cursor; the receiver reassembles with a chunk bitmap and acknowledges the whole blob only once
// its FNV-1a checksum matched.
#include <cstdlib>
#include <cstring>

#include "netplay/vnet/vnet_session_internal.h"
#include "platform/platform_diag.h"

using namespace vnet_session_detail;

namespace {

constexpr uint32_t UDP_WINDOW = 262144;
constexpr uint32_t UDP_BURST = 128;
constexpr uint32_t UDP_RTO_MS = 40;
constexpr uint32_t ICE_WINDOW_MIN = 32768;
constexpr uint32_t ICE_WINDOW_MAX = 262144;
constexpr uint32_t ICE_BURST_MIN = 16;
constexpr uint32_t ICE_BURST_MAX = 64;
constexpr uint32_t ICE_RTO_MS = 80;
// The host repeats a probe every 8 ms until every peer answered, so copies sent before our answer
// reached it can arrive after its DONE closed the probe here. For this long after the DONE a
// probe equal to the closed one is such a copy and is dropped: taken as new, it would run the
// owner's command again (a second load of a slot, a hold of an episode already over). A probe
// the host really asks again is answered once this time has passed. The time counts only while
// we read: copies wait in our socket while we do not (the owner applying a slot it was sent, a
// process kept off the processor), so of a longer gap between two receive passes only this much
// counts.
constexpr uint64_t PROBE_CLOSED_HOLD_MS = 1000;
constexpr uint64_t PROBE_HOLD_PASS_GAP_MS = 50;
// A receiver gives a blob up after this many checksum failures; the owner's timeouts decide then.
constexpr uint8_t CHECKSUM_TRIES = 3;

uint32_t clamp_u32(uint32_t v, uint32_t lo, uint32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

uint64_t stamp(const VNetSession* s) {
    const uint64_t now = now_of(s);
    return now ? now : 1;
}

bool ice_path(const VNetSession* s) {
    return s->transport.mode == VNET_TRANSPORT_ICE || s->transport.mode == VNET_TRANSPORT_ICE_HUB;
}

uint32_t chunk_count(uint32_t size) {
    return (size + XFER_CHUNK - 1) / XFER_CHUNK;
}

bool any_inbound(const VNetSession* s) {
    for (const Inbound& in : s->in)
        if (in.active) return true;
    return false;
}

void eval_busy(VNetSession* s) {
    s->busy_flag = s->out.active || any_inbound(s) || (s->probe.active && s->probe.length) ? 1 : 0;
}

// The receivers of a transfer or probe of `op` started here.
uint32_t receivers_for(const VNetSession* s, uint8_t op) {
    if (op == 5) return peer_seat(s, 0) ? 1u : 0u;
    if (s->rb_peer >= 0)
        return s->rb_peer < VNET_SESSION_SEATS && peer_seat(s, s->rb_peer) ? 1u << s->rb_peer : 0u;
    uint32_t mask = 0;
    for (int seat = 0; seat < VNET_SESSION_SEATS; seat++)
        if (peer_seat(s, seat)) mask |= 1u << seat;
    return mask;
}

bool from_rb_peer(const VNetSession* s, int seat) {
    return s->rb_peer < 0 || seat == s->rb_peer;
}

uint32_t lowest_ack(const Outbound& o) {
    uint32_t low = o.size;
    for (int seat = 0; seat < VNET_SESSION_SEATS; seat++)
        if ((o.receivers >> seat & 1u) && o.acked[seat] < low) low = o.acked[seat];
    return low;
}

bool every_receiver_done(const Outbound& o) {
    return lowest_ack(o) >= o.size;
}

void mark_all_received(VNetSession* s) {
    Outbound& o = s->out;
    o.all_received = 1;
    if (ice_path(s)) {
        if (s->learned_window < o.window) s->learned_window = o.window;
        if (s->learned_burst < o.burst) s->learned_burst = o.burst;
    }
}

void release_outbound(VNetSession* s) {
    std::free(s->out.blob);
    s->out = Outbound{};
}

void release_inbound(VNetSession* s, int seat, bool mark_taken) {
    Inbound& in = s->in[seat];
    if (mark_taken && in.active && in.complete && s->finished[seat].valid && s->finished[seat].id == in.id)
        s->finished[seat].taken = 1;
    std::free(in.blob);
    std::free(in.chunks);
    in = Inbound{};
}

// A transfer's BEGIN and chunks go to its receivers alone: a peer left out must not assemble a
// blob it was not meant to take.
void send_begin(VNetSession* s) {
    Outbound& o = s->out;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    send_raw_to(
        s, o.receivers, buf,
        vnet_proto_encode_state_begin(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                      s->wire_seat, o.op, o.slot, o.id, o.size, o.checksum));
    o.begin_ms = stamp(s);
}

void send_ack(VNetSession* s, uint32_t id, uint32_t acked) {
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    send_raw(s, buf,
             vnet_proto_encode_state_ack(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                         s->wire_seat, id, acked));
}

void send_chunk(VNetSession* s, uint32_t offset, uint32_t length) {
    Outbound& o = s->out;
    const uint8_t* data = o.blob + offset;
    uint8_t altered[XFER_CHUNK];
    if (s->chunk_fault) {
        std::memcpy(altered, data, length);
        s->chunk_fault(o.id, offset, altered, static_cast<int>(length), s->chunk_fault_user);
        data = altered;
    }
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    send_raw_to(
        s, o.receivers, buf,
        vnet_proto_encode_state_chunk(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                      s->wire_seat, o.id, offset, data, static_cast<int>(length)));
}

void progress_line(VNetSession* s, uint32_t low, uint64_t now) {
    Outbound& o = s->out;
    if (o.log_have && low == o.log_low && now - o.log_ms < 500) return;
    o.log_have = 1;
    o.log_low = low;
    o.log_ms = now;
    const uint64_t elapsed = now > o.start_ms ? now - o.start_ms : 0;
    const uint32_t rate =
        elapsed ? static_cast<uint32_t>(static_cast<uint64_t>(low) * 1000 / elapsed / 1024) : 0;
    char receivers[48] = "";
    int total = 0, done = 0;
    for (int seat = 0; seat < VNET_SESSION_SEATS; seat++) {
        if (!(o.receivers >> seat & 1u)) continue;
        total++;
        if (o.acked[seat] >= o.size) done++;
    }
    if (total >= 2)
        std::snprintf(receivers, sizeof receivers, " rcv_done=%d/%d mask=0x%02x", done, total, o.receivers);
    platform_diag(
        "vnet_state", "vnet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n",
        o.id, o.op, low, o.size, rate, o.window, o.burst, o.rto_ms, ice_path(s) ? " (ice)" : "", receivers);
}

void drive_sender(VNetSession* s) {
    Outbound& o = s->out;
    if (!o.active || o.all_received || !o.blob) return;
    const uint64_t now = stamp(s);
    const bool ice = ice_path(s);
    const uint64_t begin_interval = ice ? 80 : 40;
    bool waiting_first_ack = false;
    for (int seat = 0; seat < VNET_SESSION_SEATS; seat++)
        if ((o.receivers >> seat & 1u) && o.acked[seat] == 0) waiting_first_ack = true;
    if (waiting_first_ack && now - o.begin_ms >= begin_interval) send_begin(s);

    const uint32_t low = lowest_ack(o);
    if (low < o.size) {
        bool timeout = false;
        for (int seat = 0; seat < VNET_SESSION_SEATS; seat++) {
            if (!(o.receivers >> seat & 1u) || o.acked[seat] >= o.size) continue;
            const uint64_t since = o.ack_ms[seat] ? o.ack_ms[seat] : o.start_ms;
            if (now < since || now - since < o.rto_ms) continue;
            bool back = false;
            if (o.acked[seat] < o.cursor) {
                o.cursor = o.acked[seat];
                back = true;
            }
            if (back || o.acked[seat] == low) timeout = true;
            o.ack_ms[seat] = now;
        }
        if (timeout && ice) {
            o.rto_ms = o.rto_ms + 20 > 180 ? 180 : o.rto_ms + 20;
            o.window = o.window / 2 < 8192 ? 8192 : o.window / 2;
            o.burst = o.burst / 2 < 4 ? 4 : o.burst / 2;
            if (s->learned_window > o.window) s->learned_window = o.window;
            if (s->learned_burst > o.burst) s->learned_burst = o.burst;
        }
        if (o.cursor < low) o.cursor = low;
        const uint64_t window_end = static_cast<uint64_t>(low) + o.window;
        const uint32_t end = window_end < o.size ? static_cast<uint32_t>(window_end) : o.size;
        for (uint32_t sent = 0; o.cursor < end && sent < o.burst; sent++) {
            const uint32_t n = o.size - o.cursor < XFER_CHUNK ? o.size - o.cursor : XFER_CHUNK;
            send_chunk(s, o.cursor, n);
            o.cursor += n;
        }
        if (o.cursor >= o.size) o.sent_all = 1;
        progress_line(s, low, now);
    }
    if (every_receiver_done(o)) mark_all_received(s);
}

// ---- receiving transfers ------------------------------------------------------------------

// Ids compare within 30 bits, or 24 when both are guests' (bit 30).
bool id_older(uint32_t incoming, uint32_t known) {
    const bool guest = (incoming & known & 0x40000000u) != 0;
    const uint32_t mask = guest ? 0xFFFFFFu : 0x3FFFFFFFu;
    const uint32_t half = guest ? 1u << 23 : 1u << 29;
    const uint32_t diff = (incoming - known) & mask;
    return diff != 0 && diff >= half;
}

void on_begin(VNetSession* s, const VNetMsg& m) {
    const int sender = m.seat;
    // A buffer is reserved only for a seat of the match that a peer holds: one beyond the count,
    // outside the expected seats or our own is nobody's to send from.
    if (!peer_seat(s, sender) || sender == s->wire_seat || !from_rb_peer(s, sender)) return;
    if (m.op == 5) {
        // A guest's blob is for the host alone.
        if (!s->host || sender == 0) return;
    } else {
        // The other ops are the host's to send, to its guests.
        if (s->host || s->observer || sender != 0) return;
        // Crossing transfers: the host cancels its blob when our op 5 reaches it. Were we to
        // cancel ours for its BEGIN as well, each side would wait for a blob the other dropped.
        if (s->out.active && !s->out.all_received) return;
    }
    if (m.size == 0 || m.size > XFER_MAX || m.transfer_id == 0) return;
    Finished& fin = s->finished[sender];
    Inbound& in = s->in[sender];
    if (fin.valid) {
        if (fin.id == m.transfer_id && fin.size == m.size && fin.checksum == m.checksum && fin.op == m.op &&
            fin.slot == m.slot) {
            if (fin.taken)
                send_ack(s, fin.id, fin.size);
            else if (in.active && in.id == m.transfer_id)
                send_ack(s, in.id, in.contiguous);
            return;
        }
        if (id_older(m.transfer_id, fin.id)) return;
    }
    // A new transfer from this seat.
    if (s->probe.active && (!s->probe.local || s->probe.asked == (1u << sender))) s->probe = Probe{};
    if (s->out.active && s->out.receivers == (1u << sender)) release_outbound(s);  // crossing: theirs wins
    if (s->taken == sender) s->taken = -1;
    release_inbound(s, sender, false);
    uint8_t* blob = static_cast<uint8_t*>(std::calloc(m.size, 1));
    uint8_t* chunks = static_cast<uint8_t*>(std::calloc((chunk_count(m.size) + 7) / 8, 1));
    if (!blob || !chunks) {
        std::free(blob);
        std::free(chunks);
        eval_busy(s);
        return;
    }
    const uint64_t now = stamp(s);
    in.active = 1;
    in.op = m.op;
    in.slot = m.slot;
    in.id = m.transfer_id;
    in.size = m.size;
    in.checksum = m.checksum;
    in.blob = blob;
    in.chunks = chunks;
    in.begin_ms = now;
    in.ack_ms = now;
    fin = Finished{1, 0, m.op, m.slot, m.transfer_id, m.size, m.checksum, 0};
    s->busy_flag = 1;
    send_ack(s, in.id, 0);
}

void on_chunk(VNetSession* s, const VNetMsg& m) {
    const int sender = m.seat;
    if (sender >= VNET_SESSION_SEATS || sender == s->wire_seat || !from_rb_peer(s, sender)) return;
    Inbound& in = s->in[sender];
    if (!in.active || in.id != m.transfer_id || !in.blob) {
        Finished& fin = s->finished[sender];
        if (fin.valid && fin.taken && fin.id == m.transfer_id) {
            const uint64_t now = stamp(s);
            if (!fin.reack_ms || now - fin.reack_ms >= 20) {
                send_ack(s, fin.id, fin.size);
                fin.reack_ms = now;
            }
        }
        return;
    }
    // Chunks sit at multiples of 1,120 bytes and fill their whole chunk: anything else would
    // mark a chunk as received whose bytes never came.
    const uint32_t offset = m.offset;
    if (offset >= in.size || offset % XFER_CHUNK != 0) return;
    const uint32_t expect = in.size - offset < XFER_CHUNK ? in.size - offset : XFER_CHUNK;
    if (m.data_length != expect) return;
    std::memcpy(in.blob + offset, m.data, expect);
    const uint32_t index = offset / XFER_CHUNK;
    in.chunks[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
    while (in.contiguous < in.size) {
        const uint32_t c = in.contiguous / XFER_CHUNK;
        if (!(in.chunks[c / 8] >> (c % 8) & 1u)) break;
        in.contiguous = (c + 1) * XFER_CHUNK < in.size ? (c + 1) * XFER_CHUNK : in.size;
    }
    const uint64_t now = stamp(s);
    bool force_ack = false;
    if (in.contiguous >= in.size && !in.complete) {
        force_ack = true;
        if (vnet_proto_checksum(in.blob, static_cast<int>(in.size)) == in.checksum) {
            in.complete = 1;
        } else {
            // The whole blob came but is not the one announced: start over, and tell the sender
            // with an acknowledgement of 0. After a few tries the slot is given up.
            in.contiguous = 0;
            std::memset(in.chunks, 0, (chunk_count(in.size) + 7) / 8);
            if (++in.failures >= CHECKSUM_TRIES) {
                platform_diag("vnet_state",
                              "vnet_state: xfer_id=%u from slot %d failed its checksum %u times — released\n",
                              in.id, sender, static_cast<unsigned>(in.failures));
                if (s->taken == sender) s->taken = -1;
                release_inbound(s, sender, false);
                eval_busy(s);
                return;
            }
        }
    }
    if (force_ack || ice_path(s) || now - in.ack_ms > 3) {
        send_ack(s, in.id, in.contiguous);
        in.ack_ms = now;
        in.ack_pending = 0;
    } else {
        in.ack_pending = 1;
    }
}

// On UDP the acknowledgement of the chunks that came within 3 ms of the last one is sent once
// the 3 ms have passed. Without it a window that arrives at once (loopback, a LAN) is acknowledged
// only by its first chunk, and the sender sits out its retransmission timeout on every window:
// measured on loopback, 8 MiB took 1.7 s instead of 0.2 s.
void flush_pending_acks(VNetSession* s) {
    const uint64_t now = stamp(s);
    for (Inbound& in : s->in) {
        if (!in.active || !in.ack_pending || now - in.ack_ms <= 3) continue;
        send_ack(s, in.id, in.contiguous);
        in.ack_ms = now;
        in.ack_pending = 0;
    }
}

void on_ack(VNetSession* s, const VNetMsg& m) {
    Outbound& o = s->out;
    const int seat = m.seat;
    if (!o.active || seat >= VNET_SESSION_SEATS || !(o.receivers >> seat & 1u) || o.id != m.transfer_id ||
        !from_rb_peer(s, seat))
        return;
    const uint32_t value = m.acked_bytes < o.size ? m.acked_bytes : o.size;
    const uint64_t now = stamp(s);
    if (value == 0 && o.acked[seat] > 0 && o.acked[seat] < o.size && o.sent_all) {
        // The receiver had every byte and found the checksum wrong: it starts over.
        o.acked[seat] = 0;
        o.cursor = 0;
        o.ack_ms[seat] = now;
        o.all_received = 0;
        return;
    }
    if (value > o.acked[seat]) {
        const uint32_t before = lowest_ack(o);
        o.acked[seat] = value;
        o.ack_ms[seat] = now;
        if (lowest_ack(o) > before && ice_path(s)) {
            o.window = o.window + 8192 > ICE_WINDOW_MAX ? ICE_WINDOW_MAX : o.window + 8192;
            o.burst = o.burst + 2 > ICE_BURST_MAX ? ICE_BURST_MAX : o.burst + 2;
            o.rto_ms = o.rto_ms < 45 ? 40 : o.rto_ms - 5;
        }
    }
    if (!o.all_received && every_receiver_done(o)) mark_all_received(s);
}

// ---- probes ---------------------------------------------------------------------------------

void send_probe(VNetSession* s) {
    Probe& p = s->probe;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    send_raw(s, buf,
             vnet_proto_encode_state_probe_ex(buf, sizeof buf, s->config.protocol_magic,
                                              s->config.session_number, s->wire_seat, p.op, p.slot, p.length,
                                              p.checksum, static_cast<uint8_t>(p.answered)));
    p.sent_ms = stamp(s);
}

void send_probe_answer(VNetSession* s, uint8_t op, uint8_t slot, int match, uint32_t length,
                       uint32_t checksum) {
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    send_raw(s, buf,
             vnet_proto_encode_state_probe_reply(buf, sizeof buf, s->config.protocol_magic,
                                                 s->config.session_number, s->wire_seat, op, slot, match,
                                                 length, checksum));
}

void send_probe_reply(VNetSession* s, int match) {
    Probe& p = s->probe;
    send_probe_answer(s, p.op, p.slot, match, p.length, p.checksum);
    p.sent_ms = stamp(s);
}

void send_probe_done(VNetSession* s, uint8_t op, uint8_t slot, uint32_t length, uint32_t checksum) {
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    send_raw(s, buf,
             vnet_proto_encode_state_probe_done(buf, sizeof buf, s->config.protocol_magic,
                                                s->config.session_number, s->wire_seat, op, slot, length,
                                                checksum));
}

// A probe, live or finished, and a message about it name the same question.
template <typename AnyProbe>
bool same_probe(const AnyProbe& p, const VNetMsg& m) {
    return p.op == m.op && p.slot == m.slot && p.length == m.size && p.checksum == m.checksum;
}

FinishedProbe finished_probe(const Probe& p, bool matched) {
    return FinishedProbe{1, p.op, p.slot, p.length, p.checksum, static_cast<uint8_t>(matched)};
}

// A guest's answered probe is over once the host closes it, once the host asks its next one (it
// asks only when every peer answered the last), or, for a slot load, once we answered it with a
// match (no DONE follows one): late copies of it are not asked of the owner from then on.
void remember_closed_probe(VNetSession* s) {
    const Probe& p = s->probe;
    const int at = s->probe_closed_next;
    s->probe_closed[at] = finished_probe(p, p.result || p.replied_match);
    s->probe_closed_ms[at] = stamp(s);
    s->probe_closed_next = (at + 1) % VNET_PROBES_CLOSED_KEPT;
}

// The ops that name a slot to load: no DONE follows a match of their probe.
bool slot_op(uint8_t op) {
    return op == 1 || op == 4;
}

// A slot op's question that names no bytes: a load's "ready?", asked once the slot is applied.
template <typename AnyProbe>
bool ready_question(const AnyProbe& p) {
    return p.length == 0 && slot_op(p.op);
}

bool all_answered(const Probe& p) {
    return (p.answered & p.asked) == p.asked;
}

void on_probe(VNetSession* s, const VNetMsg& m) {
    const int sender = m.seat;
    // Only the host probes; it ignores probes, and a guest ignores them while a transfer runs.
    if (s->host || s->observer || sender != 0 || sender == s->wire_seat || !from_rb_peer(s, sender)) return;
    if (s->wire_seat < 8 && (m.answered_mask >> s->wire_seat & 1u)) return;
    if (s->out.active || any_inbound(s)) return;
    Probe& p = s->probe;
    if (p.active && !p.local && !p.awaiting_owner && same_probe(p, m)) {
        send_probe_reply(s, p.result);
        return;
    }
    for (int i = 0; i < VNET_PROBES_CLOSED_KEPT; i++) {
        const FinishedProbe& closed = s->probe_closed[i];
        if (closed.valid && same_probe(closed, m) &&
            (ready_question(closed) || stamp(s) - s->probe_closed_ms[i] < PROBE_CLOSED_HOLD_MS)) {
            // The host still asks: our match may not have reached it. Answer again, without the owner.
            if (closed.matched)
                send_probe_answer(s, closed.op, closed.slot, 1, closed.length, closed.checksum);
            return;
        }
    }
    // A load's "ready?" is asked once per load, and a new load asks of its slot first: from this
    // other question on, the next "ready?" is a new one.
    for (FinishedProbe& closed : s->probe_closed)
        if (ready_question(closed)) closed.valid = 0;
    if (p.active && !p.local && !p.awaiting_owner) remember_closed_probe(s);
    p = Probe{};
    p.active = 1;
    p.op = m.op;
    p.slot = m.slot;
    p.length = m.size;
    p.checksum = m.checksum;
    p.awaiting_owner = 1;
    if (p.length) s->busy_flag = 1;
}

void on_probe_reply(VNetSession* s, const VNetMsg& m) {
    Probe& p = s->probe;
    const int seat = m.seat;
    if (seat >= VNET_SESSION_SEATS || seat == s->wire_seat) return;
    const FinishedProbe& d = s->probe_done;
    if ((!p.active || !p.local) && d.valid && m.match && same_probe(d, m)) {
        // That guest missed our DONE.
        send_probe_done(s, d.op, d.slot, d.length, d.checksum);
        return;
    }
    if (!p.active || !p.local || !(p.asked >> seat & 1u) || !same_probe(p, m)) return;
    p.answered |= 1u << seat;
    if (m.match)
        p.matched |= 1u << seat;
    else
        p.matched &= ~(1u << seat);
}

void on_probe_done(VNetSession* s, const VNetMsg& m) {
    Probe& p = s->probe;
    if (m.seat != 0 || !p.active || p.local || !p.replied_match || !same_probe(p, m)) return;
    remember_closed_probe(s);
    p = Probe{};
    eval_busy(s);
}

void drive_probe(VNetSession* s) {
    Probe& p = s->probe;
    if (!p.active) return;
    const uint64_t now = stamp(s);
    if (p.local) {
        if (!all_answered(p) && now - p.sent_ms >= 8) send_probe(s);
    } else if (p.replied_match && now - p.sent_ms >= 50) {
        send_probe_reply(s, 1);
    }
}

bool take_ready(VNetSession* s, int* seat, uint8_t* op, uint8_t* slot, const uint8_t** blob, uint32_t* size) {
    int from = -1;
    if (s->out.active && s->out.all_received) {
        s->taken = XFER_TAKEN_OUTBOUND;
        from = s->config.local_seat;
        if (op) *op = s->out.op;
        if (slot) *slot = s->out.slot;
        if (blob) *blob = s->out.blob;
        if (size) *size = s->out.size;
    } else {
        for (int i = 0; i < VNET_SESSION_SEATS && from < 0; i++) {
            const Inbound& in = s->in[i];
            if (!in.active || !in.complete) continue;
            s->taken = i;
            from = i;
            if (op) *op = in.op;
            if (slot) *slot = in.slot;
            if (blob) *blob = in.blob;
            if (size) *size = in.size;
        }
    }
    if (from < 0) return false;
    if (seat) *seat = from;
    return true;
}

void after_finish(VNetSession* s, int resync) {
    s->taken = -1;
    if (resync) vnet_session_hard_resync(s);
    eval_busy(s);
}

}  // namespace

// ---- shared with vnet_session.cpp -----------------------------------------------------------

bool vnet_session_detail::xfer_any_transfer(const VNetSession* s) {
    return s->out.active || any_inbound(s);
}

bool vnet_session_detail::xfer_busy(const VNetSession* s) {
    // A stale flag with nothing active does not hold anything up.
    return s->busy_flag && (xfer_any_transfer(s) || s->probe.active);
}

// Of a gap between two receive passes longer than their usual one, only that much ages the
// closed probes.
void vnet_session_detail::xfer_begin_receive_pass(VNetSession* s) {
    const uint64_t now = stamp(s);
    const uint64_t last = s->last_receive_pass_ms;
    s->last_receive_pass_ms = now;
    if (!last || now <= last + PROBE_HOLD_PASS_GAP_MS) return;
    const uint64_t uncounted = now - last - PROBE_HOLD_PASS_GAP_MS;
    for (int i = 0; i < VNET_PROBES_CLOSED_KEPT; i++)
        if (s->probe_closed[i].valid) s->probe_closed_ms[i] += uncounted;
}

void vnet_session_detail::xfer_on_message(VNetSession* s, const VNetMsg& m) {
    switch (m.type) {
        case VNET_MSG_STATE_BEGIN: on_begin(s, m); break;
        case VNET_MSG_STATE_CHUNK: on_chunk(s, m); break;
        case VNET_MSG_STATE_ACK: on_ack(s, m); break;
        case VNET_MSG_STATE_PROBE: on_probe(s, m); break;
        case VNET_MSG_STATE_PROBE_REPLY: on_probe_reply(s, m); break;
        case VNET_MSG_STATE_PROBE_DONE: on_probe_done(s, m); break;
        default: break;
    }
}

void vnet_session_detail::xfer_pump(VNetSession* s, void (*receive)(VNetSession*)) {
    drive_probe(s);
    if (!xfer_any_transfer(s)) return;
    flush_pending_acks(s);
    for (int pass = 0; pass < 4; pass++) {
        drive_sender(s);
        bool settled = !s->out.active || s->out.all_received;
        for (const Inbound& in : s->in) settled = settled && (!in.active || in.complete);
        if (settled) break;
        receive(s);
    }
}

void vnet_session_detail::xfer_release_all(VNetSession* s) {
    release_outbound(s);
    for (int seat = 0; seat < VNET_SESSION_SEATS; seat++) release_inbound(s, seat, false);
}

void vnet_session_detail::xfer_fill_stats(const VNetSession* s, VNetSessionStats* out) {
    out->transfer_busy = vnet_session_state_busy(s) ? 1 : 0;
    if (s->out.active) {
        out->transfer_op = s->out.op;
        out->transfer_outbound = 1;
        out->transfer_size = s->out.size;
        out->transfer_progress = lowest_ack(s->out);
    } else {
        for (const Inbound& in : s->in) {
            if (!in.active) continue;
            out->transfer_op = in.op;
            out->transfer_size = in.size;
            out->transfer_progress = in.contiguous;
            break;
        }
        if (!any_inbound(s) && s->probe.active) out->transfer_op = s->probe.op;
    }
    out->transfer_receivers_mask = s->out.active ? s->out.receivers : 0;
    uint32_t done = 0;
    for (int seat = 0; s->out.active && seat < VNET_SESSION_SEATS; seat++)
        if ((s->out.receivers >> seat & 1u) && s->out.acked[seat] >= s->out.size) done |= 1u << seat;
    out->transfer_receivers_done = done;
    out->transfer_inbound_mask = vnet_session_state_inbound_mask(s);
    if (s->probe.active && s->probe.local) {
        out->probe_asked = s->probe.asked;
        out->probe_answered = s->probe.answered;
    }
}

// ---- interface ------------------------------------------------------------------------------

int vnet_session_state_begin(VNetSession* s, uint8_t op, uint8_t slot, const void* blob, uint32_t size) {
    return vnet_session_state_begin_to(s, op, slot, blob, size, ~0u);
}

int vnet_session_state_begin_to(VNetSession* s, uint8_t op, uint8_t slot, const void* blob, uint32_t size,
                                uint32_t seats) {
    if (!s || !blob || size == 0 || size > XFER_MAX || s->state != VNET_SESSION_RUNNING) return -1;
    if (xfer_any_transfer(s) || s->observer) return -1;
    if (s->host ? (op == 5 || (op > 4 && op != 6)) : op != 5) return -1;
    const uint32_t receivers = receivers_for(s, op) & seats;
    if (!receivers) return -1;
    s->probe = Probe{};
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) {
        eval_busy(s);
        return -1;
    }
    std::memcpy(copy, blob, size);
    s->xfer_counter++;
    Outbound& o = s->out;
    o = Outbound{};
    o.active = 1;
    o.blob = copy;
    o.op = op;
    o.slot = slot;
    o.id = s->host ? s->xfer_counter
                   : (s->xfer_counter & 0xFFFFFFu) |
                         (static_cast<uint32_t>(s->config.local_seat - 1) & 0x3Fu) << 24 | 0x40000000u;
    if (o.id == 0) o.id = s->xfer_counter = 1;
    o.size = size;
    o.checksum = vnet_proto_checksum(copy, static_cast<int>(size));
    o.receivers = receivers;
    o.start_ms = stamp(s);
    if (ice_path(s)) {
        o.window = clamp_u32(s->learned_window, ICE_WINDOW_MIN, ICE_WINDOW_MAX);
        o.burst = clamp_u32(s->learned_burst, ICE_BURST_MIN, ICE_BURST_MAX);
        o.rto_ms = ICE_RTO_MS;
    } else {
        o.window = UDP_WINDOW;
        o.burst = UDP_BURST;
        o.rto_ms = UDP_RTO_MS;
    }
    s->busy_flag = 1;
    send_begin(s);
    drive_sender(s);
    return 0;
}

int vnet_session_state_busy(const VNetSession* s) {
    if (!s) return 0;
    const Probe& p = s->probe;
    if (p.active && p.local && !all_answered(p)) return 1;
    if (p.active && !p.local && (p.awaiting_owner || p.replied_match)) return 1;
    if (s->out.active && !s->out.all_received) return 1;
    for (const Inbound& in : s->in)
        if (in.active && !in.complete) return 1;
    return 0;
}

int vnet_session_state_take_ready(VNetSession* s, uint8_t* op, uint8_t* slot, const uint8_t** blob,
                                  uint32_t* size) {
    return s && take_ready(s, nullptr, op, slot, blob, size) ? 1 : 0;
}

int vnet_session_state_take_ready_from(VNetSession* s, int* seat, uint8_t* op, uint8_t* slot,
                                       const uint8_t** blob, uint32_t* size) {
    return s && take_ready(s, seat, op, slot, blob, size) ? 1 : 0;
}

void vnet_session_state_finish(VNetSession* s, int resync) {
    if (!s) return;
    if (s->taken == XFER_TAKEN_OUTBOUND) {
        release_outbound(s);
    } else if (s->taken >= 0 && s->taken < VNET_SESSION_SEATS) {
        if (s->in[s->taken].active) release_inbound(s, s->taken, true);
    } else if (s->out.active && s->out.all_received) {
        release_outbound(s);
    } else {
        int complete = -1;
        for (int seat = 0; seat < VNET_SESSION_SEATS && complete < 0; seat++)
            if (s->in[seat].active && s->in[seat].complete) complete = seat;
        if (complete >= 0) {
            release_inbound(s, complete, true);
        } else {
            vnet_session_state_finish_from(s, -1, 0);
        }
    }
    after_finish(s, resync);
}

void vnet_session_state_finish_from(VNetSession* s, int seat, int resync) {
    if (!s) return;
    if (seat == -1) {
        for (int i = 0; i < VNET_SESSION_SEATS; i++) release_inbound(s, i, true);
        release_outbound(s);
    } else if (seat == s->config.local_seat && !s->observer) {
        release_outbound(s);
    } else if (seat >= 0 && seat < VNET_SESSION_SEATS) {
        release_inbound(s, seat, true);
    }
    after_finish(s, resync);
}

int vnet_session_state_drop_peer(VNetSession* s, int seat) {
    if (!s || seat < 0 || seat >= VNET_SESSION_SEATS) return 0;
    int removed = 0;
    Outbound& o = s->out;
    if (o.active && (o.receivers >> seat & 1u)) {
        o.receivers &= ~(1u << seat);
        removed = 1;
        if (!o.all_received && every_receiver_done(o)) mark_all_received(s);
    }
    Probe& p = s->probe;
    if (p.active && p.local && (p.asked >> seat & 1u)) {
        p.asked &= ~(1u << seat);
        p.answered &= ~(1u << seat);
        p.matched &= ~(1u << seat);
        removed = 1;
    }
    return removed;
}

int vnet_session_state_progress(const VNetSession* s, int seat, uint32_t* acked, uint32_t* size) {
    if (!s || seat < 0 || seat >= VNET_SESSION_SEATS || !s->out.active || !(s->out.receivers >> seat & 1u))
        return 0;
    if (acked) *acked = s->out.acked[seat];
    if (size) *size = s->out.size;
    return 1;
}

uint32_t vnet_session_state_pending_receivers(const VNetSession* s) {
    if (!s || !s->out.active) return 0;
    uint32_t mask = 0;
    for (int seat = 0; seat < VNET_SESSION_SEATS; seat++)
        if ((s->out.receivers >> seat & 1u) && s->out.acked[seat] < s->out.size) mask |= 1u << seat;
    return mask;
}

uint32_t vnet_session_state_inbound_mask(const VNetSession* s) {
    uint32_t mask = 0;
    for (int seat = 0; s && seat < VNET_SESSION_SEATS; seat++)
        if (s->in[seat].active) mask |= 1u << seat;
    return mask;
}

int vnet_session_state_probe(VNetSession* s, uint8_t op, uint8_t slot, uint32_t length, uint32_t checksum) {
    if (!s || !s->host || s->state != VNET_SESSION_RUNNING || xfer_any_transfer(s)) return -1;
    if (s->probe.active && s->probe.local && !all_answered(s->probe)) return -1;
    if (op == 5 || op > 6 || length > XFER_MAX) return -1;
    const uint32_t receivers = receivers_for(s, op);
    if (!receivers) return -1;
    Probe& p = s->probe;
    p = Probe{};
    p.active = 1;
    p.local = 1;
    p.op = op;
    p.slot = slot;
    p.length = length;
    p.checksum = checksum;
    p.asked = receivers;
    s->probe_done = FinishedProbe{};
    if (length) s->busy_flag = 1;
    send_probe(s);
    return 0;
}

int vnet_session_state_probe_take_reply(VNetSession* s, int* match) {
    if (!s || !s->probe.active || !s->probe.local || !all_answered(s->probe)) return 0;
    if (match) *match = (s->probe.matched & s->probe.asked) == s->probe.asked ? 1 : 0;
    return 1;
}

int vnet_session_state_probe_take_reply_from(VNetSession* s, int seat, int* match) {
    if (!s || seat < 0 || seat >= VNET_SESSION_SEATS || !s->probe.active || !s->probe.local ||
        !(s->probe.asked >> seat & 1u) || !(s->probe.answered >> seat & 1u))
        return 0;
    if (match) *match = s->probe.matched >> seat & 1u ? 1 : 0;
    return 1;
}

int vnet_session_state_probe_replies(const VNetSession* s, uint32_t* asked, uint32_t* answered,
                                     uint32_t* matched) {
    if (!s || !s->probe.active || !s->probe.local) return 0;
    if (asked) *asked = s->probe.asked;
    if (answered) *answered = s->probe.answered;
    if (matched) *matched = s->probe.matched;
    return 1;
}

int vnet_session_state_probe_pending(const VNetSession* s, uint8_t* op, uint8_t* slot, uint32_t* length,
                                     uint32_t* checksum) {
    if (!s || !s->probe.active || s->probe.local || !s->probe.awaiting_owner) return 0;
    if (op) *op = s->probe.op;
    if (slot) *slot = s->probe.slot;
    if (length) *length = s->probe.length;
    if (checksum) *checksum = s->probe.checksum;
    return 1;
}

int vnet_session_state_probe_reply(VNetSession* s, int match) {
    if (!s || !s->probe.active || s->probe.local || !s->probe.awaiting_owner) return -1;
    Probe& p = s->probe;
    p.awaiting_owner = 0;
    p.result = match ? 1 : 0;
    send_probe_reply(s, p.result);
    if (slot_op(p.op) && (p.length == 0 || p.result)) {
        // A slot probe answered with a match is over here: copies the host sent before our answer
        // reached it are dropped like those of a probe its DONE closed. So is a load's "ready?"
        // once answered: the owner has then gone on from the load, and a copy taken as a new
        // question would wait for an answer that load no longer gives, holding the match. Such a
        // copy may come however late the guest reads it; the load's next question ends its hold.
        if (p.result) remember_closed_probe(s);
        p = Probe{};
    } else if (p.result && p.length) {
        // Repeated until the host's DONE; a zero-length probe is never answered with one.
        p.replied_match = 1;
    }
    eval_busy(s);
    return 0;
}

void vnet_session_state_probe_finish(VNetSession* s) {
    if (!s) return;
    Probe& p = s->probe;
    if (p.active && p.local && p.length && all_answered(p) && (p.matched & p.asked) == p.asked) {
        send_probe_done(s, p.op, p.slot, p.length, p.checksum);
        s->probe_done = finished_probe(p, true);
    }
    p = Probe{};
    eval_busy(s);
}

void vnet_session_set_chunk_fault_hook(VNetSession* s, VNetChunkFaultHook hook, void* user) {
    if (!s) return;
    s->chunk_fault = hook;
    s->chunk_fault_user = user;
}
