// The session's rollback control, mod-set and SIO queues. The session does not interpret these
// messages: it files them into fixed rings that the rollback driver drains between pumps.
#include <cstdio>
#include <cstring>

#include "netplay/vnet/vnet_session_internal.h"
#include "platform/platform_diag.h"

using namespace vnet_session_detail;

namespace {

// Received control messages wait here in per-type storage inside VNetSession until the driver
// collects them, and outgoing ones are encoded and sent at once with nothing kept.
// queues_on_message sorts each arrival by type into a ring or a mod-set slot, and the take and
// poll functions copy the oldest entry out and return 1, or 0 when nothing waits. Each ring has
// its own answer to repeats and to being full, chosen by whether old or new data matters more.
// Nothing here locks, so receiving and taking must not run at the same time on one session.
constexpr int RB_QUEUE = 32;

// Tolerates a null session, so this one check in a sender covers both a missing session and one
// that is not running yet.
bool running(const VNetSession* s) {
    return s && s->state == VNET_SESSION_RUNNING;
}

// Rollback control goes out with the session's epoch after the payload, so a peer that has
// resynchronised since drops what was meant for the old epoch.
int send_tagged(VNetSession* s, uint8_t* buf, int n) {
    // A negative length is the encoder's failure and is the one case reported as -1; a result of 0
    // does not mean that a peer received anything.
    if (n < 0) return -1;
    // The tag is written behind the payload in the same buffer, so `buf` must really hold
    // VNET_PROTO_MAX_DATAGRAM bytes, as the buffers of the senders below do. The 16-bit session
    // epoch used here is separate from the rollback epoch that some messages carry in their
    // payload.
    const int tagged = vnet_proto_tag_rb_epoch(buf, n, VNET_PROTO_MAX_DATAGRAM, s->epoch);
    if (tagged > 0) send_raw(s, buf, tagged);
    return 0;
}

// Orders two counters that may wrap: the unsigned difference read as signed is negative when `a`
// is older. With a = 2 and b = 0xFFFFFFFF it gives 3, so 2 counts as newer, where a plain
// comparison would say the opposite. This holds while the two are less than 2^31 apart. It is used
// for ticks as well as epochs.
int32_t epoch_diff(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b);
}

// One counter serves all the control rings, so the type in the message is only the one that hit a
// logged count: the 1st, 64th, 128th drop and so on. RB_QUEUE is used just for this text; the real
// ring sizes are set in VNetSession and must be changed along with it.
void count_drop(VNetSession* s, const char* type) {
    s->rb_dropped++;
    if (s->rb_dropped == 1 || s->rb_dropped % 64 == 0)
        platform_diag("vantrel_net",
                      "vantrel_net: %s dropped -- episode-control queue full (%d entries, %u dropped this "
                      "session); the host is not draining rb_* messages between pumps\n",
                      type, RB_QUEUE, s->rb_dropped);
}

// Makes room by evicting entries of epochs older than `epoch` from the oldest end; false when
// the queue stays full.
template <typename Q>
bool make_room(Q& q, uint32_t epoch) {
    while (q.full() && epoch_diff(q.at(0).epoch, epoch) < 0) q.drop_oldest();
    // One eviction already frees a slot, so a call costs at most one entry. Only the oldest entry
    // is examined: if it is of the same or a newer epoch the ring stays full, even when a staler
    // entry sits behind it.
    return !q.full();
}

// Only an exact repeat, sender included, is discarded, and only while the first copy is still
// queued; one that arrives after the take is filed again. No older epoch is evicted for a sync
// message: when the ring is full the new one is lost and counted.
void on_rb_sync(VNetSession* s, const VNetMsg& m) {
    const RbSyncEntry e{m.rb_epoch, m.word_a, m.word_b, m.word_c, m.slot, m.kind, m.flags, m.seat};
    for (int i = 0; i < s->rb_sync.count; i++) {
        const RbSyncEntry& q = s->rb_sync.at(i);
        if (q.epoch == e.epoch && q.word_a == e.word_a && q.word_b == e.word_b && q.word_c == e.word_c &&
            q.slot == e.slot && q.kind == e.kind && q.flags == e.flags && q.sender == e.sender)
            return;
    }
    if (s->rb_sync.full()) return count_drop(s, "RB_SYNC");
    s->rb_sync.push(e);
}

void on_rb_seal_rows(VNetSession* s, const VNetMsg& m) {
    // The clamp bounds the memcpy below, since RbSealEntry has room for VNET_PROTO_MAX_SEAL_ROWS
    // rows. The clamped value is also the one compared and stored.
    const uint16_t count = m.seal_count > VNET_PROTO_MAX_SEAL_ROWS ? VNET_PROTO_MAX_SEAL_ROWS : m.seal_count;
    for (int i = 0; i < s->rb_seal.count; i++) {
        const RbSealEntry& q = s->rb_seal.at(i);
        // The rows themselves are not compared, so for the same sender, range and owner the first
        // copy stands. This runs before make_room so that a repeat never evicts a waiting entry.
        if (q.sender == m.seat && q.epoch == m.rb_epoch && q.load_tick == m.load_tick &&
            q.target_tick == m.target_tick && q.owner == m.owner_seat && q.first_row == m.first_row &&
            q.count == count)
            return;
    }
    if (!make_room(s->rb_seal, m.rb_epoch)) return count_drop(s, "RB_SEAL_ROWS");
    RbSealEntry e{};
    e.epoch = m.rb_epoch;
    e.load_tick = m.load_tick;
    e.target_tick = m.target_tick;
    e.first_row = m.first_row;
    e.owner = m.owner_seat;
    e.count = count;
    std::memcpy(e.rows, m.seal_rows, sizeof(VNetInputFrame) * count);
    e.sender = m.seat;
    s->rb_seal.push(e);
}

// Keeps one entry per sender, epoch and load tick. A later message for the same key replaces the
// digests in place, so the entry keeps its position in the ring and the driver sees only the
// latest values.
void on_rb_baseline(VNetSession* s, const VNetMsg& m) {
    for (int i = 0; i < s->rb_baseline.count; i++) {
        RbBaselineEntry& q = s->rb_baseline.at(i);
        if (q.sender == m.seat && q.epoch == m.rb_epoch && q.load_tick == m.load_tick) {
            q.master = m.master_digest;
            std::memcpy(q.part, m.part_digest, sizeof q.part);
            return;
        }
    }
    if (!make_room(s->rb_baseline, m.rb_epoch)) return count_drop(s, "RB_BASELINE");
    RbBaselineEntry e{m.rb_epoch, m.load_tick, m.master_digest, {}, m.seat};
    std::memcpy(e.part, m.part_digest, sizeof e.part);
    s->rb_baseline.push(e);
}

// Like the baseline ring, but keyed by target tick: a newer result from the same sender overwrites
// the digest, extra word and flag of the one still waiting.
void on_rb_post(VNetSession* s, const VNetMsg& m) {
    for (int i = 0; i < s->rb_post.count; i++) {
        RbPostEntry& q = s->rb_post.at(i);
        if (q.sender == m.seat && q.epoch == m.rb_epoch && q.target_tick == m.target_tick) {
            q.digest = m.digest;
            q.extra = m.extra;
            q.flag = m.flag;
            return;
        }
    }
    if (!make_room(s->rb_post, m.rb_epoch)) return count_drop(s, "RB_POST");
    s->rb_post.push(RbPostEntry{m.rb_epoch, m.target_tick, m.digest, m.extra, m.flag, m.seat});
}

void on_rb_frame_commit(VNetSession* s, const VNetMsg& m) {
    // Never counted as a drop: the newest digests matter, the oldest are overwritten.
    if (s->rb_commit.full()) s->rb_commit.drop_oldest();
    // There is no search for repeats here, so every commit takes an entry of its own, whichever
    // seat sent it.
    s->rb_commit.push(RbCommitEntry{m.tick, m.digest, m.seat});
}

// Holds at most one entry per sender, carrying the highest tick it has reported. With 100 waiting,
// a late 98 changes nothing and 105 raises the entry to 105, so datagrams out of order cannot move
// the value back.
void on_rb_resolved(VNetSession* s, const VNetMsg& m) {
    for (int i = 0; i < s->rb_resolved.count; i++) {
        RbResolvedEntry& q = s->rb_resolved.at(i);
        if (q.sender != m.seat) continue;
        if (epoch_diff(m.tick, q.tick) > 0) q.tick = m.tick;
        return;
    }
    if (s->rb_resolved.full()) return count_drop(s, "RB_RESOLVED");
    s->rb_resolved.push(RbResolvedEntry{m.tick, m.seat});
}

// Pops the oldest entry and returns a pointer into the ring, which the callers copy from before
// anything can be pushed. The sender is recorded for vnet_session_rb_last_take_from; an empty ring
// leaves that record as it was.
template <typename Q>
auto* take(VNetSession* s, Q& q) {
    // The cast gives both return statements the same pointer type, which the deduced return type
    // requires.
    if (!s || q.count == 0) return static_cast<decltype(&q.at(0))>(nullptr);
    auto* e = &q.at(0);
    q.drop_oldest();  // the slot keeps its bytes until the next push
    s->rb_last_take = e->sender;
    return e;
}

// Lets callers pass null for outputs they do not want. Both parameters deduce T, so the value must
// have exactly the type the pointer points to.
template <typename T>
void put(T* out, T v) {
    if (out) *out = v;
}

}  // namespace

void vnet_session_detail::queues_on_message(VNetSession* s, const VNetMsg& m) {
    if (m.seat == s->wire_seat) return;  // our own echo
    // The peer filter covers sync, baseline and post messages only; seal rows, commits and
    // resolved ticks are filed from every other seat whatever rb_peer says.
    const bool filtered = s->rb_peer >= 0 && m.seat != s->rb_peer;
    switch (m.type) {
        case VNET_MSG_RB_SYNC:
            if (!filtered) on_rb_sync(s, m);
            break;
        case VNET_MSG_RB_SEAL_ROWS: on_rb_seal_rows(s, m); break;
        case VNET_MSG_RB_BASELINE:
            if (!filtered) on_rb_baseline(s, m);
            break;
        case VNET_MSG_RB_POST:
            if (!filtered) on_rb_post(s, m);
            break;
        case VNET_MSG_RB_FRAME_COMMIT: on_rb_frame_commit(s, m); break;
        case VNET_MSG_RB_RESOLVED: on_rb_resolved(s, m); break;
        case VNET_MSG_MODSET:
            // The mod set is the host's to offer: a guest's text must not pass for it.
            if (m.seat != 0) break;
            // The precision limits the read to the received length, so the text needs no
            // terminator, and snprintf cuts it to the field and terminates it. A new offer
            // replaces one not yet taken.
            std::snprintf(s->modset, sizeof s->modset, "%.*s", static_cast<int>(m.text_length), m.text);
            s->modset_received = 1;
            break;
        case VNET_MSG_MODSET_ACK:
            // The seat comes from the datagram and is used as an array index and a shift count
            // below, so it has to be checked first.
            if (m.seat >= VNET_SESSION_SEATS) break;
            std::snprintf(s->modset_ack[m.seat].text, sizeof s->modset_ack[m.seat].text, "%.*s",
                          static_cast<int>(m.text_length), m.text);
            s->modset_ack[m.seat].accepted = m.flag;
            s->modset_ack_unread |= 1u << m.seat;
            break;
        case VNET_MSG_SIO_MULTI_XFER:
            // Keeps the newest transfers: a full ring gives up its oldest entry, and rb_dropped
            // does not count it.
            if (s->sio.full()) s->sio.drop_oldest();
            s->sio.push(SioEntry{m.channel, m.value, m.word_a16, m.word_b16});
            break;
        default: break;
    }
}

// Forgets waiting rollback messages and the last sender. The SIO ring, the mod-set texts, the peer
// filter and the drop counter are left alone.
void vnet_session_detail::queues_clear_rb(VNetSession* s) {
    s->rb_sync.clear();
    s->rb_seal.clear();
    s->rb_baseline.clear();
    s->rb_post.clear();
    s->rb_commit.clear();
    s->rb_resolved.clear();
    s->rb_last_take = -1;
}

// ---- sending ------------------------------------------------------------------------------

int vnet_session_send_rb_sync(VNetSession* s, uint32_t epoch, uint32_t word_a, uint32_t word_b,
                              uint32_t word_c, uint8_t slot, uint8_t kind, uint8_t flags) {
    if (!running(s)) return -1;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    return send_tagged(
        s, buf,
        vnet_proto_encode_rb_sync(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                  s->wire_seat, epoch, word_a, word_b, word_c, slot, kind, flags));
}

int vnet_session_send_rb_seal_rows(VNetSession* s, uint32_t epoch, uint32_t load_tick, uint32_t target_tick,
                                   uint8_t owner_seat, uint32_t first_row, const VNetInputFrame* rows,
                                   int count) {
    if (!running(s) || !rows || count < 0) return -1;
    // Rows past the limit are not sent although the call still succeeds, so a longer run must be
    // split by the caller, each part with its own first_row.
    if (count > VNET_PROTO_MAX_SEAL_ROWS) count = VNET_PROTO_MAX_SEAL_ROWS;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    return send_tagged(s, buf,
                       vnet_proto_encode_rb_seal_rows(
                           buf, sizeof buf, s->config.protocol_magic, s->config.session_number, s->wire_seat,
                           epoch, load_tick, target_tick, owner_seat, first_row, rows, count));
}

int vnet_session_send_rb_baseline(VNetSession* s, uint32_t epoch, uint32_t load_tick, uint32_t master_digest,
                                  uint32_t part0, uint32_t part1, uint32_t part2) {
    if (!running(s)) return -1;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    return send_tagged(
        s, buf,
        vnet_proto_encode_rb_baseline(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                      s->wire_seat, epoch, load_tick, master_digest, part0, part1, part2));
}

int vnet_session_send_rb_post(VNetSession* s, uint32_t epoch, uint32_t target_tick, uint32_t digest,
                              uint32_t extra, int flag) {
    if (!running(s)) return -1;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    return send_tagged(
        s, buf,
        vnet_proto_encode_rb_post(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                  s->wire_seat, epoch, target_tick, digest, extra, flag));
}

int vnet_session_send_rb_frame_commit(VNetSession* s, uint32_t tick, uint32_t digest) {
    if (!running(s)) return -1;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    return send_tagged(
        s, buf,
        vnet_proto_encode_rb_frame_commit(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                          s->wire_seat, tick, digest));
}

int vnet_session_send_rb_resolved(VNetSession* s, uint32_t resolved_through) {
    if (!running(s)) return -1;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    return send_tagged(
        s, buf,
        vnet_proto_encode_rb_resolved(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                      s->wire_seat, resolved_through));
}

// Mod-set messages go out without the epoch tag that rollback control gets. Receivers file an
// offer only from seat 0, so one sent by a guest has no effect there.
int vnet_session_send_modset(VNetSession* s, const char* text) {
    if (!running(s) || !text) return -1;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    const int n = vnet_proto_encode_modset(buf, sizeof buf, s->config.protocol_magic,
                                           s->config.session_number, s->wire_seat, text);
    if (n < 0) return -1;
    send_raw(s, buf, n);
    return 0;
}

int vnet_session_send_modset_ack(VNetSession* s, int accepted, const char* text) {
    if (!running(s)) return -1;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    const int n =
        vnet_proto_encode_modset_ack(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                     s->wire_seat, accepted, text ? text : "");
    if (n < 0) return -1;
    send_raw(s, buf, n);
    return 0;
}

int vnet_session_send_sio_multi_xfer(VNetSession* s, uint8_t channel, uint32_t value, uint16_t word_a,
                                     uint16_t word_b) {
    // Unlike the other senders this one also works in the PEER_HELLO state, before the session
    // runs, so it checks the state itself and needs an open transport.
    if (!s || s->transport.mode == VNET_TRANSPORT_NONE ||
        (s->state != VNET_SESSION_PEER_HELLO && s->state != VNET_SESSION_RUNNING))
        return -1;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    const int n =
        vnet_proto_encode_sio_multi_xfer(buf, sizeof buf, s->config.protocol_magic, s->config.session_number,
                                         s->wire_seat, channel, value, word_a, word_b);
    if (n < 0) return -1;
    // Two copies go out back to back, so losing one datagram does not lose the transfer.
    send_raw(s, buf, n);
    send_raw(s, buf, n);
    return 0;
}

// ---- taking -------------------------------------------------------------------------------

int vnet_session_take_rb_sync(VNetSession* s, uint32_t* epoch, uint32_t* word_a, uint32_t* word_b,
                              uint32_t* word_c, uint8_t* slot, uint8_t* kind, uint8_t* flags) {
    // The null check has to come before the call, because naming s->rb_sync already needs a valid
    // session. The other take functions follow the same pattern.
    const RbSyncEntry* e = s ? take(s, s->rb_sync) : nullptr;
    if (!e) return 0;
    put(epoch, e->epoch);
    put(word_a, e->word_a);
    put(word_b, e->word_b);
    put(word_c, e->word_c);
    put(slot, e->slot);
    put(kind, e->kind);
    put(flags, e->flags);
    return 1;
}

int vnet_session_take_rb_seal_rows(VNetSession* s, uint32_t* epoch, uint32_t* load_tick,
                                   uint32_t* target_tick, uint8_t* owner_seat, uint32_t* first_row,
                                   VNetInputFrame* rows, int* count) {
    const RbSealEntry* e = s ? take(s, s->rb_seal) : nullptr;
    if (!e) return 0;
    put(epoch, e->epoch);
    put(load_tick, e->load_tick);
    put(target_tick, e->target_tick);
    put(owner_seat, e->owner);
    put(first_row, e->first_row);
    // The stored count is 16 bits wide; without the cast, put could not deduce a single type.
    put(count, static_cast<int>(e->count));
    // The count is an output only and no capacity is passed in, so `rows` must have room for
    // VNET_PROTO_MAX_SEAL_ROWS frames. With null `rows` the entry is still used up.
    for (int i = 0; rows && i < e->count; i++) {
        rows[i] = e->rows[i];
        // Ticks are rebuilt from the position instead of being taken from the stored frame:
        // first_row 40 with three rows yields ticks 40, 41 and 42.
        rows[i].tick = e->first_row + static_cast<uint32_t>(i);
    }
    return 1;
}

int vnet_session_take_rb_baseline(VNetSession* s, uint32_t* epoch, uint32_t* load_tick,
                                  uint32_t* master_digest, uint32_t* part0, uint32_t* part1,
                                  uint32_t* part2) {
    const RbBaselineEntry* e = s ? take(s, s->rb_baseline) : nullptr;
    if (!e) return 0;
    put(epoch, e->epoch);
    put(load_tick, e->load_tick);
    put(master_digest, e->master);
    put(part0, e->part[0]);
    put(part1, e->part[1]);
    put(part2, e->part[2]);
    return 1;
}

int vnet_session_take_rb_post(VNetSession* s, uint32_t* epoch, uint32_t* target_tick, uint32_t* digest,
                              uint32_t* extra, uint8_t* flag) {
    const RbPostEntry* e = s ? take(s, s->rb_post) : nullptr;
    if (!e) return 0;
    put(epoch, e->epoch);
    put(target_tick, e->target_tick);
    put(digest, e->digest);
    put(extra, e->extra);
    put(flag, e->flag);
    return 1;
}

int vnet_session_take_rb_frame_commit(VNetSession* s, uint32_t* tick, uint32_t* digest) {
    const RbCommitEntry* e = s ? take(s, s->rb_commit) : nullptr;
    if (!e) return 0;
    put(tick, e->tick);
    put(digest, e->digest);
    return 1;
}

int vnet_session_take_rb_resolved(VNetSession* s, uint32_t* tick) {
    const RbResolvedEntry* e = s ? take(s, s->rb_resolved) : nullptr;
    if (!e) return 0;
    put(tick, e->tick);
    return 1;
}

int vnet_session_take_modset(VNetSession* s, char* buffer, int capacity) {
    if (!s || !s->modset_received) return 0;
    s->modset_received = 0;
    const int length = static_cast<int>(std::strlen(s->modset));
    // The terminator needs a byte too: a text of 10 characters takes a capacity of 11.
    // VNET_PROTO_MAX_MODSET + 1 bytes hold any stored text.
    if (!buffer || capacity <= length) return 0;
    std::memcpy(buffer, s->modset, static_cast<size_t>(length) + 1);
    return 1;
}

// Hands out one answer per call, lowest seat first and not in order of arrival. With unread bits 2
// and 4 set, the first call gives seat 2 and the next seat 4. The test for a zero mask also
// guarantees that the search loop ends.
int vnet_session_take_modset_ack(VNetSession* s, int* accepted, char* buffer, int capacity) {
    if (!s || !s->modset_ack_unread) return 0;
    int seat = 0;
    while (!(s->modset_ack_unread >> seat & 1u)) seat++;
    s->modset_ack_unread &= ~(1u << seat);
    // The seat is not among the outputs; the caller learns who answered from
    // vnet_session_rb_last_take_from.
    s->rb_last_take = seat;
    put(accepted, static_cast<int>(s->modset_ack[seat].accepted));
    // A short buffer gets a truncated but terminated text, and the verdict is delivered even
    // without a buffer.
    if (buffer && capacity > 0)
        std::snprintf(buffer, static_cast<size_t>(capacity), "%s", s->modset_ack[seat].text);
    return 1;
}

// Does not go through take, because SIO entries carry no sender, so the last-taken seat is
// unchanged by a poll.
int vnet_session_poll_sio_multi_xfer(VNetSession* s, uint8_t* channel, uint32_t* value, uint16_t* word_a,
                                     uint16_t* word_b) {
    if (!s || s->sio.count == 0) return 0;
    const SioEntry e = s->sio.at(0);
    s->sio.drop_oldest();
    put(channel, e.channel);
    put(value, e.value);
    put(word_a, e.word_a);
    put(word_b, e.word_b);
    return 1;
}

// Describes the latest successful take of any rollback message or mod-set answer, so read it
// before taking again. It is -1 until the first take after a clear.
int vnet_session_rb_last_take_from(const VNetSession* s) {
    return s ? s->rb_last_take : -1;
}

// Counts messages refused by a full ring. Entries evicted for a newer epoch and overwritten
// commits are not included.
uint32_t vnet_session_rb_ctrl_dropped(const VNetSession* s) {
    return s ? s->rb_dropped : 0;
}

// Any negative seat means no filter. The filter acts on arrival, so entries already queued from
// other seats can still be taken.
void vnet_session_set_rb_peer_slot(VNetSession* s, int seat) {
    if (s) s->rb_peer = seat < 0 ? -1 : seat;
}
