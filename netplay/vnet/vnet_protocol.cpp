/*
 * Turns netplay messages into checksummed datagrams with a fixed little-endian layout, and back
 * again. An encoder lets begin check the buffer, zero it and write the shared header, then stores
 * its own fields at fixed offsets and calls finish last, because the checksum covers the bytes
 * before it. The decoder checks magic, checksum, type and length in turn before it reads the same
 * offsets into one VNetMsg. Each layout is thus written down twice, and an offset changed in an
 * encoder must change in the decoder's case and in the size table too. Two keyed hashes supply the
 * values used to authenticate peers.
 */
#include "netplay/vnet/vnet_protocol.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

namespace {

// Sizes shared by both directions: encode_fixed takes len as the datagram's length, begin compares
// the caller's capacity with min_buffer, and decode_into refuses a datagram shorter than len
// before it touches the fields. Where rows, data or text follow, len only covers the empty form,
// so the decoder checks the real length again while it parses them. If the table grows, the upper
// bound 27 in decode_into must grow with it.
struct TypeShape {
    uint8_t len;         // total length without data, rows, text or tag
    uint8_t min_buffer;  // the smallest capacity the encoder accepts
};

// Indexed by type; len 0 marks an unassigned type.
constexpr TypeShape k_shapes[28] = {
    {0, 0},   {18, 20}, {18, 18}, {18, 20}, {22, 32}, {22, 24}, {26, 28}, {18, 18}, {30, 32}, {30, 30},
    {26, 26}, {26, 28}, {26, 28}, {24, 24}, {26, 28}, {40, 40}, {0, 0},   {0, 0},   {0, 0},   {0, 0},
    {34, 36}, {34, 34}, {40, 40}, {32, 32}, {24, 24}, {20, 20}, {18, 18}, {18, 18},
};

// Keeps only the low 16 bits of v, so a wider value would wrap (70000 is stored as 4464). The
// encoders bound their counts and text lengths before they get here.
inline void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Byte shifts make the wire order independent of the CPU and let p be unaligned: 0x01020304 goes
// out as 04 03 02 01.
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t get32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift. Left as a promoted int, a top byte of
    // 0x80 or more shifted by 24 would not fit the signed type.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t get64(const uint8_t* p) {
    return static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32;
}

// Checks the room, zeroes the datagram and writes the header; false when it does not fit.
bool begin(uint8_t* buf, int cap, int type, int total, uint32_t magic, uint32_t session, uint8_t byte10) {
    // The type is used as a table index without a check, so callers must pass one of the assigned
    // message types.
    if (!buf || total > VNET_PROTO_MAX_DATAGRAM) return false;
    // The larger of the two sizes counts. With an entry of {22, 32}, a 22-byte datagram is refused
    // in a 24-byte buffer although it would fit.
    const int need = total > k_shapes[type].min_buffer ? total : k_shapes[type].min_buffer;
    if (cap < need) return false;
    // Bytes that an encoder leaves unset go out as zero instead of old buffer contents, so the
    // same message yields the same bytes and checksum.
    std::memset(buf, 0, static_cast<size_t>(total));
    // Header layout: magic at 0 to 3, type at 4 and 5, session at 6 to 9, then byte 10, which is
    // the sender's seat in most messages but has another use in START and DELAY_SYNC.
    put32(buf, magic);
    put16(buf + 4, static_cast<uint32_t>(type));
    put32(buf + 6, session);
    buf[10] = byte10;
    return true;
}

// Writes the checksum of everything before the last four bytes into those four bytes. Any byte
// changed after this call makes the datagram fail to decode.
int finish(uint8_t* buf, int total) {
    put32(buf + total - 4, vnet_proto_checksum(buf, total - 4));
    return total;
}

// Starts a message whose length is just its table entry. The caller writes its fields and passes
// the returned length to finish; -1 means the buffer was refused and nothing was written.
int encode_fixed(uint8_t* buf, int cap, int type, uint32_t magic, uint32_t session, uint8_t byte10) {
    const int total = k_shapes[type].len;
    return begin(buf, cap, type, total, magic, session, byte10) ? total : -1;
}

// Common layout of the text messages: flag at 11, length at 12, text from 14 without a terminator,
// then the checksum. A null text is sent as an empty one, and a text longer than the limit is cut
// there without an error.
int encode_text(uint8_t* buf, int cap, int type, int limit, uint32_t magic, uint32_t session, uint8_t seat,
                uint8_t flag, const char* text) {
    int n = 0;
    // The limit is tested before the character, so no more than limit bytes are read and a text
    // that long needs no terminator.
    if (text)
        while (n < limit && text[n]) n++;
    // 14 bytes before the text and 4 for the checksum: a text of 5 characters makes 23 bytes.
    const int total = 18 + n;
    if (!begin(buf, cap, type, total, magic, session, seat)) return -1;
    buf[11] = flag;
    put16(buf + 12, static_cast<uint32_t>(n));
    if (n) std::memcpy(buf + 14, text, static_cast<size_t>(n));
    return finish(buf, total);
}

// The three probe messages share this layout and differ only in type and in byte 13, which holds
// the answered mask, the match result or zero.
int encode_probe(uint8_t* buf, int cap, int type, uint32_t magic, uint32_t session, uint8_t seat, uint8_t op,
                 uint8_t slot, uint8_t byte13, uint32_t length, uint32_t checksum) {
    const int n = encode_fixed(buf, cap, type, magic, session, seat);
    if (n < 0) return -1;
    buf[11] = op;
    buf[12] = slot;
    buf[13] = byte13;
    put32(buf + 14, length);
    put32(buf + 18, checksum);
    return finish(buf, n);
}

}  // namespace

// 32-bit FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^32. The
// single byte 0x61 gives 0xE40C292C, while a null pointer or a length of zero or less gives the
// starting value. It detects damage but involves no key, so it does not prove who sent a datagram.
uint32_t vnet_proto_checksum(const void* bytes, int length) {
    uint32_t h = 0x811C9DC5u;
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (!p) return h;
    for (int i = 0; i < length; i++) h = (h ^ p[i]) * 0x01000193u;
    return h;
}

// A range test, so it depends on the rollback control types having consecutive values from RB_SYNC
// to RB_RESOLVED. A type numbered between them would also be treated as taggable by the decoder.
int vnet_proto_is_rb_control(int type) {
    return type >= VNET_MSG_RB_SYNC && type <= VNET_MSG_RB_RESOLVED ? 1 : 0;
}

// Adds a 16-bit epoch to an already finished datagram. The epoch overwrites the start of the old
// checksum and a new checksum follows it: a 34-byte message gets the epoch at 30, the checksum at
// 32 and a length of 36. Tag a message once only, since the decoder accepts exactly two extra
// bytes, and only for types that pass vnet_proto_is_rb_control. The buffer needs two bytes of room
// beyond length.
int vnet_proto_tag_rb_epoch(uint8_t* buffer, int length, int capacity, uint16_t epoch) {
    if (!buffer || length <= 13 || capacity < length + 2) return -1;
    put16(buffer + length - 4, epoch);
    return finish(buffer, length + 2);
}

int vnet_proto_encode_hello(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                            uint8_t seat_count, uint8_t delay) {
    const int n = encode_fixed(buf, cap, VNET_MSG_HELLO, magic, session, seat);
    if (n < 0) return -1;
    buf[11] = seat_count;
    buf[12] = delay;
    // The version is sent as a plain field. The decoder reports it in wire_version without
    // comparing it, which leaves the decision about a different version to the receiver.
    buf[13] = VNET_PROTO_WIRE_VERSION;
    return finish(buf, n);
}

int vnet_proto_encode_ready(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat) {
    const int n = encode_fixed(buf, cap, VNET_MSG_READY, magic, session, seat);
    return n < 0 ? -1 : finish(buf, n);
}

int vnet_proto_encode_bye(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat) {
    return vnet_proto_encode_bye_reason(buf, cap, magic, session, seat, nullptr);
}

int vnet_proto_encode_bye_reason(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                 const char* reason) {
    // An overlong reason is refused here, before encode_text could shorten it. The reason must be
    // terminated because its full length is measured.
    if (reason && std::strlen(reason) > static_cast<size_t>(VNET_PROTO_MAX_BYE_REASON)) return -1;
    return encode_text(buf, cap, VNET_MSG_BYE, VNET_PROTO_MAX_BYE_REASON, magic, session, seat, 0, reason);
}

int vnet_proto_encode_start(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint32_t start_tick) {
    const int n = encode_fixed(buf, cap, VNET_MSG_START, magic, session, 0);
    if (n < 0) return -1;
    // The tick occupies bytes 10 to 13 and so replaces the byte that begin wrote at 10. This
    // message carries no seat.
    put32(buf + 10, start_tick);
    return finish(buf, n);
}

// Packs 1 to VNET_PROTO_MAX_INPUT_ROWS rows of varying length and, if wanted, a list of
// acknowledged ticks. The counts and row lengths are checked before the first write, so a bad row
// leaves the buffer untouched.
int vnet_proto_encode_input_acks(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                 uint16_t epoch, uint32_t ack_tick, const VNetInputRow* rows, int row_count,
                                 const uint32_t* acks, int ack_count) {
    if (!rows || row_count < 1 || row_count > VNET_PROTO_MAX_INPUT_ROWS) return -1;
    // The ack list is either absent or holds at least three entries; a count of 1, 2 or less than
    // zero is refused. With a count of 0 the acks pointer is not looked at.
    if (ack_count != 0 && (!acks || ack_count < 3 || ack_count > VNET_PROTO_MAX_ACKS)) return -1;
    // 18 bytes before the rows plus 4 for the checksum. Two rows of 10 payload bytes and 3 acks
    // come to 22 + 16 + 16 + 13 = 67.
    int total = 22;
    for (int i = 0; i < row_count; i++) {
        if (rows[i].payload_length > VNET_ROW_PAYLOAD_MAX) return -1;
        total += 6 + rows[i].payload_length;
    }
    if (ack_count) total += 1 + 4 * ack_count;
    if (!begin(buf, cap, VNET_MSG_INPUT, total, magic, session, seat)) return -1;
    buf[11] = static_cast<uint8_t>(row_count);
    put16(buf + 12, epoch);
    put32(buf + 14, ack_tick);
    uint8_t* p = buf + 18;
    for (int i = 0; i < row_count; i++) {
        put32(p, rows[i].tick);
        put16(p + 4, rows[i].payload_length);
        std::memcpy(p + 6, rows[i].payload, rows[i].payload_length);
        p += 6 + rows[i].payload_length;
    }
    // No header bit announces the list. The decoder recognises it by the bytes left after the last
    // row, so nothing else may be placed there.
    if (ack_count) {
        *p++ = static_cast<uint8_t>(ack_count);
        for (int i = 0; i < ack_count; i++, p += 4) put32(p, acks[i]);
    }
    return finish(buf, total);
}

int vnet_proto_encode_input(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                            uint16_t epoch, uint32_t ack_tick, const VNetInputRow* rows, int row_count) {
    return vnet_proto_encode_input_acks(buf, cap, magic, session, seat, epoch, ack_tick, rows, row_count,
                                        nullptr, 0);
}

int vnet_proto_encode_delay_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t delay,
                                 uint32_t change_tick) {
    // The delay travels in byte 10, where other messages have the seat; the decoder moves it back
    // to delay and reports seat 0.
    const int n = encode_fixed(buf, cap, VNET_MSG_DELAY_SYNC, magic, session, delay);
    if (n < 0) return -1;
    put32(buf + 14, change_tick);
    return finish(buf, n);
}

int vnet_proto_encode_input_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                    uint16_t epoch, uint32_t tick, uint32_t digest) {
    const int n = encode_fixed(buf, cap, VNET_MSG_INPUT_CONFIRM, magic, session, seat);
    if (n < 0) return -1;
    // The epoch sits at the odd offset 11, directly after the seat, and byte 13 stays zero.
    put16(buf + 11, epoch);
    put32(buf + 14, tick);
    put32(buf + 18, digest);
    return finish(buf, n);
}

int vnet_proto_encode_state_begin(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint8_t op, uint8_t slot, uint32_t transfer_id, uint32_t size,
                                  uint32_t checksum) {
    const int n = encode_fixed(buf, cap, VNET_MSG_STATE_BEGIN, magic, session, seat);
    if (n < 0) return -1;
    buf[11] = op;
    buf[12] = slot;
    put32(buf + 14, transfer_id);
    put32(buf + 18, size);
    put32(buf + 22, checksum);
    return finish(buf, n);
}

int vnet_proto_encode_state_chunk(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t transfer_id, uint32_t offset, const void* data, int data_length) {
    // An empty chunk is an error on both sides, so a transfer of zero bytes cannot be expressed as
    // a chunk.
    if (!data || data_length < 1 || data_length > VNET_PROTO_MAX_CHUNK) return -1;
    // 26 bytes before the data and 4 for the checksum. The offset is sent as given, and fitting it
    // to the announced size is left to the caller.
    const int total = 30 + data_length;
    if (!begin(buf, cap, VNET_MSG_STATE_CHUNK, total, magic, session, seat)) return -1;
    put32(buf + 14, transfer_id);
    put32(buf + 18, offset);
    put16(buf + 22, static_cast<uint32_t>(data_length));
    std::memcpy(buf + 26, data, static_cast<size_t>(data_length));
    return finish(buf, total);
}

int vnet_proto_encode_state_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                uint32_t transfer_id, uint32_t acked_bytes) {
    const int n = encode_fixed(buf, cap, VNET_MSG_STATE_ACK, magic, session, seat);
    if (n < 0) return -1;
    put32(buf + 14, transfer_id);
    put32(buf + 18, acked_bytes);
    return finish(buf, n);
}

int vnet_proto_encode_state_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint8_t op, uint8_t slot, uint32_t length, uint32_t checksum) {
    return encode_probe(buf, cap, VNET_MSG_STATE_PROBE, magic, session, seat, op, slot, 0, length, checksum);
}

int vnet_proto_encode_state_probe_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                     uint8_t op, uint8_t slot, uint32_t length, uint32_t checksum,
                                     uint8_t answered_mask) {
    return encode_probe(buf, cap, VNET_MSG_STATE_PROBE, magic, session, seat, op, slot, answered_mask, length,
                        checksum);
}

int vnet_proto_encode_state_probe_reply(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                        uint8_t op, uint8_t slot, int match, uint32_t length,
                                        uint32_t checksum) {
    // Any nonzero match becomes 1, so the byte on the wire is only 0 or 1.
    return encode_probe(buf, cap, VNET_MSG_STATE_PROBE_REPLY, magic, session, seat, op, slot, match ? 1 : 0,
                        length, checksum);
}

int vnet_proto_encode_state_probe_done(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                       uint8_t op, uint8_t slot, uint32_t length, uint32_t checksum) {
    return encode_probe(buf, cap, VNET_MSG_STATE_PROBE_DONE, magic, session, seat, op, slot, 0, length,
                        checksum);
}

int vnet_proto_encode_sio_multi_xfer(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                     uint8_t channel, uint32_t value, uint16_t word_a, uint16_t word_b) {
    const int n = encode_fixed(buf, cap, VNET_MSG_SIO_MULTI_XFER, magic, session, seat);
    if (n < 0) return -1;
    buf[11] = channel;
    put32(buf + 12, value);
    put16(buf + 16, word_a);
    put16(buf + 18, word_b);
    return finish(buf, n);
}

int vnet_proto_encode_rb_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                              uint32_t epoch, uint32_t word_a, uint32_t word_b, uint32_t word_c, uint8_t slot,
                              uint8_t kind, uint8_t flags) {
    const int n = encode_fixed(buf, cap, VNET_MSG_RB_SYNC, magic, session, seat);
    if (n < 0) return -1;
    buf[11] = slot;
    buf[12] = kind;
    buf[13] = flags;
    put32(buf + 14, epoch);
    put32(buf + 18, word_a);
    put32(buf + 22, word_b);
    put32(buf + 26, word_c);
    return finish(buf, n);
}

// Sends a run of input rows beginning at first_row. A count above the maximum is cut to it, so the
// caller must work out from the returned length how many rows went out, as (length - 34) /
// VNET_PROTO_SEAL_ROW_BYTES, and send the rest with a later first_row. A count of 0 is valid and
// needs no rows pointer.
int vnet_proto_encode_rb_seal_rows(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                   uint32_t epoch, uint32_t load_tick, uint32_t target_tick,
                                   uint8_t owner_seat, uint32_t first_row, const VNetInputFrame* rows,
                                   int count) {
    if (count < 0 || (count > 0 && !rows)) return -1;
    if (count > VNET_PROTO_MAX_SEAL_ROWS) count = VNET_PROTO_MAX_SEAL_ROWS;
    const int total = 34 + VNET_PROTO_SEAL_ROW_BYTES * count;
    if (!begin(buf, cap, VNET_MSG_RB_SEAL_ROWS, total, magic, session, seat)) return -1;
    buf[11] = owner_seat;
    put16(buf + 12, static_cast<uint32_t>(count));
    put32(buf + 14, epoch);
    put32(buf + 18, load_tick);
    put32(buf + 22, target_tick);
    put32(buf + 26, first_row);
    uint8_t* p = buf + 30;
    for (int i = 0; i < count; i++, p += VNET_PROTO_SEAL_ROW_BYTES) {
        const VNetInputFrame& f = rows[i];
        put16(p, f.buttons);
        // Signed stick values go out as their two's complement byte, so -1 is sent as 0xFF and the
        // decoder's cast to int8_t turns it back into -1.
        p[2] = static_cast<uint8_t>(f.stick_x);
        p[3] = static_cast<uint8_t>(f.stick_y);
        p[4] = f.aux0;
        p[5] = f.invented;
        p[6] = f.valid;
        p[7] = f.aux1;
        p[8] = f.aux2;
    }
    return finish(buf, total);
}

int vnet_proto_encode_rb_baseline(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t epoch, uint32_t load_tick, uint32_t master_digest, uint32_t part0,
                                  uint32_t part1, uint32_t part2) {
    const int n = encode_fixed(buf, cap, VNET_MSG_RB_BASELINE, magic, session, seat);
    if (n < 0) return -1;
    put32(buf + 12, epoch);
    put32(buf + 16, load_tick);
    put32(buf + 20, master_digest);
    put32(buf + 24, part0);
    put32(buf + 28, part1);
    put32(buf + 32, part2);
    return finish(buf, n);
}

int vnet_proto_encode_rb_post(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                              uint32_t epoch, uint32_t target_tick, uint32_t digest, uint32_t extra,
                              int flag) {
    const int n = encode_fixed(buf, cap, VNET_MSG_RB_POST, magic, session, seat);
    if (n < 0) return -1;
    buf[11] = flag ? 1 : 0;
    put32(buf + 12, epoch);
    put32(buf + 16, target_tick);
    put32(buf + 20, digest);
    put32(buf + 24, extra);
    return finish(buf, n);
}

int vnet_proto_encode_rb_frame_commit(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                      uint32_t tick, uint32_t digest) {
    const int n = encode_fixed(buf, cap, VNET_MSG_RB_FRAME_COMMIT, magic, session, seat);
    if (n < 0) return -1;
    put32(buf + 12, tick);
    put32(buf + 16, digest);
    return finish(buf, n);
}

int vnet_proto_encode_rb_resolved(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                  uint32_t resolved_through) {
    const int n = encode_fixed(buf, cap, VNET_MSG_RB_RESOLVED, magic, session, seat);
    if (n < 0) return -1;
    put32(buf + 12, resolved_through);
    return finish(buf, n);
}

int vnet_proto_encode_modset(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                             const char* text) {
    return encode_text(buf, cap, VNET_MSG_MODSET, VNET_PROTO_MAX_MODSET, magic, session, seat, 0, text);
}

int vnet_proto_encode_modset_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                 int accepted, const char* text) {
    return encode_text(buf, cap, VNET_MSG_MODSET_ACK, VNET_PROTO_MAX_MODSET_ACK, magic, session, seat,
                       accepted ? 1 : 0, text);
}

int vnet_proto_encode_peer_auth(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t seat,
                                uint8_t kind, uint64_t nonce, uint32_t address, uint16_t port,
                                uint64_t proof) {
    // The decoder applies the same bound, so a kind added after VNET_PEER_AUTH_PROOF needs both
    // checks moved.
    if (kind > VNET_PEER_AUTH_PROOF) return -1;
    const int n = encode_fixed(buf, cap, VNET_MSG_PEER_AUTH, magic, session, seat);
    if (n < 0) return -1;
    buf[11] = kind;
    put64(buf + 14, nonce);
    put32(buf + 22, address);
    put16(buf + 26, port);
    put64(buf + 28, proof);
    return finish(buf, n);
}

namespace {

// HMAC-SHA-256 of `m` under the key's eight bytes, its first eight bytes (0 if it cannot be made).
uint64_t keyed_hash64(uint64_t key, const uint8_t* m, size_t length) {
    uint8_t k[8];
    // The key is hashed as little-endian bytes, not as it lies in memory, so peers with different
    // CPUs get the same result.
    put64(k, key);
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), k, static_cast<int>(sizeof k), m, length, mac, &size) || size < 8) return 0;
    return get64(mac);
}

}  // namespace

// Binds the key to one match, seat, nonce and endpoint: changing any of these inputs changes the
// hashed message. Prover and verifier must pass identical values, including the same byte-order
// convention for the address and port.
uint64_t vnet_proto_peer_proof(uint64_t key, uint32_t magic, uint32_t session, uint8_t seat, uint64_t nonce,
                               uint32_t address, uint16_t port) {
    // 4 + 4 + 1 + 8 + 4 + 2 + 4 = 27 bytes, packed by hand because the padding of a struct would
    // enter the hash.
    uint8_t m[27];
    put32(m, magic);
    put32(m + 4, session);
    m[8] = seat;
    put64(m + 9, nonce);
    put32(m + 17, address);
    put16(m + 21, port);
    // A domain word, so the key proves nothing else it may ever be used for.
    put32(m + 23, 0x48545541u);  // "AUTH"
    return keyed_hash64(key, m, sizeof m);
}

// Derives a separate key for each seat from the match key, so a seat's key can be handed out
// without revealing the match key. A match key of 0 is passed through as 0 without hashing.
uint64_t vnet_proto_seat_key(uint64_t match_key, uint8_t seat) {
    if (!match_key) return 0;
    uint8_t m[5];
    m[0] = seat;
    // A domain word apart from the proof's, so a seat key is never a proof and no proof a key.
    put32(m + 1, 0x54414553u);  // "SEAT"
    return keyed_hash64(match_key, m, sizeof m);
}

namespace {

// Fills a VNetMsg that the caller has already zeroed, and relies on that for the fields a message
// does not carry. On failure it may leave some fields set, which vnet_proto_decode then clears.
int decode_into(const uint8_t* d, int length, uint32_t expected_magic, VNetMsg* m) {
    if (length < 4 || get32(d) != expected_magic) return -1;
    // Type and session are stored before the checksum is tested so that vnet_proto_decode can
    // still report them for a rejected datagram. A datagram of 6 to 9 bytes yields a type but no
    // session.
    if (length >= 6) m->type = get16(d + 4);
    if (length >= 10) m->session = get32(d + 6);
    // The length test comes first: it keeps the checksum from overlapping the magic and the offset
    // length - 4 from going negative.
    if (length < 8 || get32(d + length - 4) != vnet_proto_checksum(d, length - 4)) return -1;
    const int type = m->type;
    // The range test must come before the table look-up, since the type is any 16-bit value from
    // the wire. A datagram longer than len passes here; for fixed messages outside the rollback
    // group the surplus is ignored.
    if (type < 1 || type > 27 || k_shapes[type].len == 0 || length < k_shapes[type].len) return -1;

    // Everything below reads only before `end`, the trailer's offset.
    const int end = length - 4;
    int fixed_end = k_shapes[type].len - 4;  // where the fixed payload stops
    const uint8_t b10 = d[10];
    m->seat = b10;
    switch (type) {
        case VNET_MSG_HELLO:
            m->seat_count = d[11];
            m->delay = d[12];
            m->wire_version = d[13];
            break;
        case VNET_MSG_READY: break;
        case VNET_MSG_BYE: {
            // The goodbye counts whatever follows it; a reason is taken only when it is whole.
            const int n = get16(d + 12);
            // Leaving the switch here still reports success, with an empty text.
            if (n > VNET_PROTO_MAX_BYE_REASON || end - 14 < n) break;
            m->text_length = static_cast<uint16_t>(n);
            std::memcpy(m->text, d + 14, static_cast<size_t>(n));
            m->text[n] = '\0';
            break;
        }
        case VNET_MSG_START:
            // Byte 10 is the low byte of the tick here. A start tick of 300 (0x012C) would
            // otherwise show up as seat 44.
            m->seat = 0;
            m->start_tick = get32(d + 10);
            break;
        case VNET_MSG_INPUT: {
            const int rows = d[11];
            if (rows < 1 || rows > VNET_PROTO_MAX_INPUT_ROWS) return -1;
            m->epoch = get16(d + 12);
            m->ack_tick = get32(d + 14);
            int p = 18;
            for (int i = 0; i < rows; i++) {
                // The six-byte row header must be complete before its length field can be read;
                // the next check then does the same for the payload. Together they keep p from
                // passing end.
                if (end - p < 6) return -1;
                const int n = get16(d + p + 4);
                if (n > VNET_ROW_PAYLOAD_MAX || end - (p + 6) < n) return -1;
                VNetInputRow& r = m->rows[i];
                r.tick = get32(d + p);
                r.payload_length = static_cast<uint16_t>(n);
                std::memcpy(r.payload, d + p + 6, static_cast<size_t>(n));
                p += 6 + n;
            }
            m->row_count = static_cast<uint8_t>(rows);
            // Leftover bytes must be exactly one ack list: 13 remaining bytes are valid only if
            // the first of them is 3. With nothing left, ack_count keeps its zero.
            if (p != end) {
                const int acks = d[p];
                if (acks < 3 || acks > VNET_PROTO_MAX_ACKS || end - (p + 1) != 4 * acks) return -1;
                for (int i = 0; i < acks; i++) m->acks[i] = get32(d + p + 1 + 4 * i);
                m->ack_count = static_cast<uint8_t>(acks);
            }
            return 0;
        }
        case VNET_MSG_DELAY_SYNC:
            m->seat = 0;
            m->delay = b10;
            m->tick = get32(d + 14);
            break;
        case VNET_MSG_INPUT_CONFIRM:
            m->epoch = get16(d + 11);
            m->tick = get32(d + 14);
            m->digest = get32(d + 18);
            break;
        case VNET_MSG_STATE_BEGIN:
            m->op = d[11];
            m->slot = d[12];
            m->transfer_id = get32(d + 14);
            m->size = get32(d + 18);
            m->checksum = get32(d + 22);
            break;
        case VNET_MSG_STATE_CHUNK: {
            const int n = get16(d + 22);
            // The limit protects the copy into m->data and the second test keeps the read in front
            // of the checksum.
            if (n < 1 || n > VNET_PROTO_MAX_CHUNK || end - 26 < n) return -1;
            m->transfer_id = get32(d + 14);
            m->offset = get32(d + 18);
            m->data_length = static_cast<uint16_t>(n);
            std::memcpy(m->data, d + 26, static_cast<size_t>(n));
            break;
        }
        case VNET_MSG_STATE_ACK:
            m->transfer_id = get32(d + 14);
            m->acked_bytes = get32(d + 18);
            break;
        case VNET_MSG_STATE_PROBE:
        case VNET_MSG_STATE_PROBE_REPLY:
        case VNET_MSG_STATE_PROBE_DONE:
            m->op = d[11];
            m->slot = d[12];
            // Byte 13 is interpreted by type, and for STATE_PROBE_DONE it is not reported at all.
            if (type == VNET_MSG_STATE_PROBE) m->answered_mask = d[13];
            if (type == VNET_MSG_STATE_PROBE_REPLY) m->match = d[13];
            // The encoder's length argument arrives in size, the field that STATE_BEGIN also uses.
            m->size = get32(d + 14);
            m->checksum = get32(d + 18);
            break;
        case VNET_MSG_PEER_AUTH:
            m->kind = d[11];
            if (m->kind > VNET_PEER_AUTH_PROOF) return -1;
            m->auth_nonce = get64(d + 14);
            m->auth_address = get32(d + 22);
            m->auth_port = get16(d + 26);
            m->auth_proof = get64(d + 28);
            break;
        case VNET_MSG_SIO_MULTI_XFER:
            m->channel = d[11];
            m->value = get32(d + 12);
            m->word_a16 = get16(d + 16);
            m->word_b16 = get16(d + 18);
            break;
        case VNET_MSG_RB_SYNC:
            m->slot = d[11];
            m->kind = d[12];
            m->flags = d[13];
            m->rb_epoch = get32(d + 14);
            m->word_a = get32(d + 18);
            m->word_b = get32(d + 22);
            m->word_c = get32(d + 26);
            break;
        case VNET_MSG_RB_SEAL_ROWS: {
            const int n = get16(d + 12);
            // Bounding n first keeps the rows inside m->seal_rows, whatever count the datagram
            // claims.
            if (n > VNET_PROTO_MAX_SEAL_ROWS || end - 30 < VNET_PROTO_SEAL_ROW_BYTES * n) return -1;
            m->owner_seat = d[11];
            m->seal_count = static_cast<uint16_t>(n);
            m->rb_epoch = get32(d + 14);
            m->load_tick = get32(d + 18);
            m->target_tick = get32(d + 22);
            m->first_row = get32(d + 26);
            for (int i = 0; i < n; i++) {
                const uint8_t* r = d + 30 + VNET_PROTO_SEAL_ROW_BYTES * i;
                VNetInputFrame& f = m->seal_rows[i];
                f.buttons = get16(r);
                f.stick_x = static_cast<int8_t>(r[2]);
                f.stick_y = static_cast<int8_t>(r[3]);
                f.aux0 = r[4];
                f.invented = r[5];
                f.valid = r[6];
                f.aux1 = r[7];
                f.aux2 = r[8];
            }
            // The rows move the end of the payload, so the tag check below has to look behind the
            // last row, not at the table's length.
            fixed_end = 30 + VNET_PROTO_SEAL_ROW_BYTES * n;
            break;
        }
        case VNET_MSG_RB_BASELINE:
            m->rb_epoch = get32(d + 12);
            m->load_tick = get32(d + 16);
            m->master_digest = get32(d + 20);
            for (int i = 0; i < 3; i++) m->part_digest[i] = get32(d + 24 + 4 * i);
            break;
        case VNET_MSG_RB_POST:
            m->flag = d[11];
            m->rb_epoch = get32(d + 12);
            m->target_tick = get32(d + 16);
            m->digest = get32(d + 20);
            m->extra = get32(d + 24);
            break;
        case VNET_MSG_RB_FRAME_COMMIT:
            m->tick = get32(d + 12);
            m->digest = get32(d + 16);
            break;
        case VNET_MSG_RB_RESOLVED: m->tick = get32(d + 12); break;
        case VNET_MSG_MODSET:
        case VNET_MSG_MODSET_ACK: {
            const int limit = type == VNET_MSG_MODSET ? VNET_PROTO_MAX_MODSET : VNET_PROTO_MAX_MODSET_ACK;
            const int n = get16(d + 12);
            // Unlike a goodbye, a mod set message whose text is too long or incomplete is rejected
            // as a whole.
            if (n > limit || end - 14 < n) return -1;
            if (type == VNET_MSG_MODSET_ACK) m->flag = d[11];
            m->text_length = static_cast<uint16_t>(n);
            std::memcpy(m->text, d + 14, static_cast<size_t>(n));
            // The terminator is not on the wire. m->text therefore needs room for one byte more
            // than the longest text accepted.
            m->text[n] = '\0';
            break;
        }
        default: return -1;
    }
    // Rollback messages may end in the epoch added by vnet_proto_tag_rb_epoch. With a fixed length
    // of 34, fixed_end is 30: a 34-byte datagram leaves 0 bytes and is untagged, a 36-byte one
    // leaves 2 and is tagged, and any other remainder is refused.
    if (vnet_proto_is_rb_control(type)) {
        const int rest = end - fixed_end;
        if (rest == 2) {
            m->epoch = get16(d + fixed_end);
            // Tells a tag with epoch 0 apart from a missing tag. The 16-bit epoch here is separate
            // from the 32-bit rb_epoch in the payload.
            m->has_tag = 1;
        } else if (rest != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

// Returns 0 with a filled message or -1. On failure everything in out is zero except type and
// session, which may come from a datagram whose checksum was wrong and are only good as a hint.
// With a wrong magic both are zero as well, and with a null argument out is left untouched.
int vnet_proto_decode(const uint8_t* datagram, int length, uint32_t expected_magic, VNetMsg* out) {
    if (!datagram || !out) return -1;
    std::memset(out, 0, sizeof *out);
    if (decode_into(datagram, length, expected_magic, out) == 0) return 0;
    const uint16_t type = out->type;
    const uint32_t session = out->session;
    std::memset(out, 0, sizeof *out);
    out->type = type;
    out->session = session;
    return -1;
}
