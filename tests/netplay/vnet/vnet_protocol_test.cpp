// Guards the peer datagram codec against fields written at the wrong offset, buffers overrun by
// an encoder, and a decoder that accepts a malformed datagram or reads outside it.
#include "netplay/vnet/vnet_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Encodes messages into byte buffers, changes some of those bytes, and checks what the decoder
// returns and which fields it fills. One table of message samples feeds both the round-trip test
// and the mutation test at the end, while the other tests build datagrams by hand to sit on either
// side of a limit. The bytes they rely on are the magic in 0-3, the type in 4, the session in 6-9,
// the seat in 10 and a checksum in the last four, multi-byte values low byte first. A hand-made
// change must be followed by reseal, or the checksum refuses the datagram before the rule under
// test is reached.
constexpr uint32_t M = VNET_PROTO_MAGIC;
constexpr uint32_t S = 0xC0FFEE01u;

// Builds an input row for the encoders. Callers keep the payload within the row's own array; the
// tests here pass four bytes at most. The valid flag set here is not carried on the wire, which
// the INPUT case checks by expecting 0 after decoding.
VNetInputRow row(uint32_t tick, std::vector<uint8_t> payload) {
    VNetInputRow r{};
    r.tick = tick;
    r.payload_length = static_cast<uint16_t>(payload.size());
    // An empty vector may return a null data pointer, and memcpy must not be given one even for
    // zero bytes.
    if (!payload.empty()) std::memcpy(r.payload, payload.data(), payload.size());
    r.valid = 1;
    return r;
}

// Re-seals a datagram after a test changed it, so only the change under test can refuse it.
void reseal(std::vector<uint8_t>& d) {
    // The checksum covers all but the last four bytes and is stored there low byte first. For an
    // 18-byte datagram, bytes 0-13 are hashed and the result goes into 14-17. The datagram must
    // hold at least four bytes.
    const uint32_t h = vnet_proto_checksum(d.data(), static_cast<int>(d.size()) - 4);
    for (int i = 0; i < 4; i++) d[d.size() - 4 + i] = static_cast<uint8_t>(h >> (8 * i));
}

// Decodes from a heap copy of exactly the datagram's length, so an over-read is caught.
int decode_exact(const std::vector<uint8_t>& d, VNetMsg* m, uint32_t magic = M) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[d.size() ? d.size() : 1]);
    if (!d.empty()) std::memcpy(copy.get(), d.data(), d.size());
    return vnet_proto_decode(d.empty() ? copy.get() : copy.get(), static_cast<int>(d.size()), magic, m);
}

using Encoder = std::function<int(uint8_t*, int)>;

// One message sample: how to encode it, the length the encoder must return, the smallest capacity
// it accepts, and checks on the decoded result. The two sizes are separate because some encoders
// demand more room than they use: HELLO is 18 bytes long but is refused a buffer below 20.
struct RoundTrip {
    const char* name;
    int type;
    int length;
    int min_buffer;
    Encoder encode;
    std::function<void(const VNetMsg&)> verify;
};

// A row takes 6 bytes plus its payload, so these two take 10 and 6. The empty one is also sent
// alone, giving 18 + 6 + 4 = 28 bytes, the shortest INPUT in the table.
const VNetInputRow k_rows[2] = {row(100, {0x34, 0x12, 7, 9}), row(101, {})};
// An ack block is one count byte and four bytes per value, so three acks add 13 bytes. The
// all-ones value must come through unchanged.
const uint32_t k_acks[3] = {99, 0xFFFFFFFFu, 7};
// The stick values include a negative number and both ends of a signed byte, 127 and -128, so a
// lost sign shows. The last three values of the first row differ, so swapped aux fields show as
// well. Each row takes 9 bytes on the wire.
const VNetInputFrame k_seal[2] = {{0, 0x0841, -5, 127, 1, 1, 9, 10, 11}, {0, 0xFFFF, -128, 0, 0, 1, 0, 0, 0}};

// Builds the table anew on each call. A message added here is covered by the round-trip checks as
// well as by the cuts and byte changes in the last test, so its lengths must be exact.
std::vector<RoundTrip> round_trips() {
    return {
        {"HELLO", VNET_MSG_HELLO, 18, 20,
         [](uint8_t* b, int c) { return vnet_proto_encode_hello(b, c, M, S, 3, 4, 6); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.seat, 3);
             EXPECT_EQ(m.seat_count, 4);
             EXPECT_EQ(m.delay, 6);
             // No version is passed to the encoder, so this value comes from the codec itself and
             // must be updated here when the wire version changes.
             EXPECT_EQ(m.wire_version, 2);
         }},
        {"READY", VNET_MSG_READY, 18, 18,
         [](uint8_t* b, int c) { return vnet_proto_encode_ready(b, c, M, S, 5); },
         [](const VNetMsg& m) { EXPECT_EQ(m.seat, 5); }},
        {"BYE", VNET_MSG_BYE, 18, 18, [](uint8_t* b, int c) { return vnet_proto_encode_bye(b, c, M, S, 2); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.seat, 2);
             EXPECT_EQ(m.text_length, 0);
         }},
        {"BYE with a reason", VNET_MSG_BYE, 18 + 20, 18 + 20,
         [](uint8_t* b, int c) {
             return vnet_proto_encode_bye_reason(b, c, M, S, 2, "boot_digest_mismatch");
         },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.seat, 2);
             EXPECT_EQ(m.text_length, 20);
             // The 20 text bytes travel without a terminator, as the 18 + 20 length shows, so the
             // decoder has to add one for this comparison to work.
             EXPECT_STREQ(m.text, "boot_digest_mismatch");
         }},
        {"START", VNET_MSG_START, 18, 20,
         [](uint8_t* b, int c) { return vnet_proto_encode_start(b, c, M, S, 0x01020304u); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.start_tick, 0x01020304u);
             EXPECT_EQ(m.seat, 0);  // receivers take seat 0 as the sender
         }},
        {"INPUT of one empty row", VNET_MSG_INPUT, 28, 32,
         [](uint8_t* b, int c) { return vnet_proto_encode_input(b, c, M, S, 1, 0, 0, &k_rows[1], 1); },
         [](const VNetMsg& m) {
             ASSERT_EQ(m.row_count, 1);
             EXPECT_EQ(m.rows[0].tick, 101u);
         }},
        {"INPUT", VNET_MSG_INPUT, 18 + 10 + 6 + 4, 18 + 10 + 6 + 4,
         [](uint8_t* b, int c) { return vnet_proto_encode_input(b, c, M, S, 1, 0x0A0B, 98, k_rows, 2); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.seat, 1);
             EXPECT_EQ(m.epoch, 0x0A0B);
             EXPECT_EQ(m.ack_tick, 98u);
             ASSERT_EQ(m.row_count, 2);
             EXPECT_EQ(m.rows[0].tick, 100u);
             ASSERT_EQ(m.rows[0].payload_length, 4);
             EXPECT_EQ(0, std::memcmp(m.rows[0].payload, k_rows[0].payload, 4));
             // The source row had valid set to 1. A decoded row arrives with it clear, so the
             // receiving side cannot take the flag from the datagram.
             EXPECT_EQ(m.rows[0].valid, 0);
             EXPECT_EQ(m.rows[1].tick, 101u);
             EXPECT_EQ(m.rows[1].payload_length, 0);
             EXPECT_EQ(m.ack_count, 0);
         }},
        {"INPUT with acks", VNET_MSG_INPUT, 18 + 10 + 6 + 13 + 4, 18 + 10 + 6 + 13 + 4,
         [](uint8_t* b, int c) {
             return vnet_proto_encode_input_acks(b, c, M, S, 2, 1, 5, k_rows, 2, k_acks, 3);
         },
         [](const VNetMsg& m) {
             ASSERT_EQ(m.ack_count, 3);
             EXPECT_EQ(m.acks[0], 99u);
             EXPECT_EQ(m.acks[1], 0xFFFFFFFFu);
             EXPECT_EQ(m.acks[2], 7u);
         }},
        {"DELAY_SYNC", VNET_MSG_DELAY_SYNC, 22, 24,
         [](uint8_t* b, int c) { return vnet_proto_encode_delay_sync(b, c, M, S, 7, 600); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.delay, 7);
             EXPECT_EQ(m.tick, 600u);
         }},
        {"INPUT_CONFIRM", VNET_MSG_INPUT_CONFIRM, 26, 28,
         [](uint8_t* b, int c) {
             return vnet_proto_encode_input_confirm(b, c, M, S, 1, 0xBEEF, 77, 0xDEADBEEF);
         },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.epoch, 0xBEEF);
             EXPECT_EQ(m.tick, 77u);
             EXPECT_EQ(m.digest, 0xDEADBEEFu);
         }},
        {"STATE_BEGIN", VNET_MSG_STATE_BEGIN, 30, 32,
         [](uint8_t* b, int c) {
             return vnet_proto_encode_state_begin(b, c, M, S, 0, 6, 2, 9, 4096, 0x11223344);
         },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.op, 6);
             EXPECT_EQ(m.slot, 2);
             EXPECT_EQ(m.transfer_id, 9u);
             EXPECT_EQ(m.size, 4096u);
             EXPECT_EQ(m.checksum, 0x11223344u);
         }},
        {"STATE_CHUNK", VNET_MSG_STATE_CHUNK, 30 + 3, 30 + 3,
         [](uint8_t* b, int c) { return vnet_proto_encode_state_chunk(b, c, M, S, 0, 9, 2240, "xyz", 3); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.transfer_id, 9u);
             EXPECT_EQ(m.offset, 2240u);
             ASSERT_EQ(m.data_length, 3);
             // Chunk data is raw bytes with a length, so it is compared by size and not as a
             // string.
             EXPECT_EQ(0, std::memcmp(m.data, "xyz", 3));
         }},
        {"STATE_ACK", VNET_MSG_STATE_ACK, 26, 26,
         [](uint8_t* b, int c) { return vnet_proto_encode_state_ack(b, c, M, S, 1, 9, 3360); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.transfer_id, 9u);
             EXPECT_EQ(m.acked_bytes, 3360u);
         }},
        {"STATE_PROBE_ex", VNET_MSG_STATE_PROBE, 26, 28,
         [](uint8_t* b, int c) {
             return vnet_proto_encode_state_probe_ex(b, c, M, S, 0, 1, 3, 100, 0xABCD, 0x06);
         },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.op, 1);
             EXPECT_EQ(m.slot, 3);
             EXPECT_EQ(m.size, 100u);
             EXPECT_EQ(m.checksum, 0xABCDu);
             EXPECT_EQ(m.answered_mask, 0x06);
         }},
        {"STATE_PROBE_REPLY", VNET_MSG_STATE_PROBE_REPLY, 26, 28,
         [](uint8_t* b, int c) {
             return vnet_proto_encode_state_probe_reply(b, c, M, S, 2, 1, 3, 42, 100, 5);
         },
         [](const VNetMsg& m) { EXPECT_EQ(m.match, 1); }},  // any nonzero match is written as 1
        {"STATE_PROBE_DONE", VNET_MSG_STATE_PROBE_DONE, 26, 28,
         [](uint8_t* b, int c) { return vnet_proto_encode_state_probe_done(b, c, M, S, 0, 4, 1, 8, 9); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.op, 4);
             // This encoder takes no mask, and the decoded field must then read 0 instead of
             // holding something left from an earlier message.
             EXPECT_EQ(m.answered_mask, 0);
         }},
        {"PEER_AUTH", VNET_MSG_PEER_AUTH, 40, 40,
         [](uint8_t* b, int c) {
             return vnet_proto_encode_peer_auth(b, c, M, S, 1, VNET_PEER_AUTH_PROOF, 0x1122334455667788ull,
                                                0x7F000001u, 7001, 0x99AABBCCDDEEFF00ull);
         },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.seat, 1);
             EXPECT_EQ(m.kind, VNET_PEER_AUTH_PROOF);
             EXPECT_EQ(m.auth_nonce, 0x1122334455667788ull);
             EXPECT_EQ(m.auth_address, 0x7F000001u);
             EXPECT_EQ(m.auth_port, 7001);
             EXPECT_EQ(m.auth_proof, 0x99AABBCCDDEEFF00ull);
         }},
        {"SIO_MULTI_XFER", VNET_MSG_SIO_MULTI_XFER, 24, 24,
         [](uint8_t* b, int c) {
             return vnet_proto_encode_sio_multi_xfer(b, c, M, S, 1, 2, 0xCAFEF00D, 0x1234, 0xFEDC);
         },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.channel, 2);
             EXPECT_EQ(m.value, 0xCAFEF00Du);
             EXPECT_EQ(m.word_a16, 0x1234);
             EXPECT_EQ(m.word_b16, 0xFEDC);
         }},
        {"RB_SYNC", VNET_MSG_RB_SYNC, 34, 36,
         [](uint8_t* b, int c) { return vnet_proto_encode_rb_sync(b, c, M, S, 1, 40, 10, 20, 30, 2, 1, 3); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.rb_epoch, 40u);
             EXPECT_EQ(m.word_a, 10u);
             EXPECT_EQ(m.word_b, 20u);
             EXPECT_EQ(m.word_c, 30u);
             EXPECT_EQ(m.slot, 2);
             EXPECT_EQ(m.kind, 1);
             EXPECT_EQ(m.flags, 3);
             // At 34 bytes there is no epoch tag, so both the epoch and has_tag read 0. The tagged
             // form is two bytes longer and is covered by the EpochTag test.
             EXPECT_EQ(m.epoch, 0);
             EXPECT_EQ(m.has_tag, 0);
         }},
        {"RB_SEAL_ROWS", VNET_MSG_RB_SEAL_ROWS, 34 + 18, 34 + 18,
         [](uint8_t* b, int c) {
             return vnet_proto_encode_rb_seal_rows(b, c, M, S, 1, 3, 50, 60, 2, 12, k_seal, 2);
         },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.owner_seat, 2);
             EXPECT_EQ(m.rb_epoch, 3u);
             EXPECT_EQ(m.load_tick, 50u);
             EXPECT_EQ(m.target_tick, 60u);
             // The owner seat, 2, differs from the sending seat, 1, and the load, target and
             // first-row ticks all differ, so two fields swapped in the header would fail here.
             EXPECT_EQ(m.first_row, 12u);
             ASSERT_EQ(m.seal_count, 2);
             const VNetInputFrame& f = m.seal_rows[0];
             EXPECT_EQ(f.buttons, 0x0841);
             EXPECT_EQ(f.stick_x, -5);
             EXPECT_EQ(f.stick_y, 127);
             EXPECT_EQ(f.aux0, 9);
             EXPECT_EQ(f.invented, 1);
             EXPECT_EQ(f.valid, 1);
             EXPECT_EQ(f.aux1, 10);
             EXPECT_EQ(f.aux2, 11);
             EXPECT_EQ(m.seal_rows[1].stick_x, -128);
         }},
        {"RB_BASELINE", VNET_MSG_RB_BASELINE, 40, 40,
         [](uint8_t* b, int c) { return vnet_proto_encode_rb_baseline(b, c, M, S, 1, 5, 70, 1, 2, 3, 4); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.rb_epoch, 5u);
             EXPECT_EQ(m.load_tick, 70u);
             EXPECT_EQ(m.master_digest, 1u);
             EXPECT_EQ(m.part_digest[0], 2u);
             EXPECT_EQ(m.part_digest[1], 3u);
             EXPECT_EQ(m.part_digest[2], 4u);
         }},
        {"RB_POST", VNET_MSG_RB_POST, 32, 32,
         [](uint8_t* b, int c) { return vnet_proto_encode_rb_post(b, c, M, S, 1, 5, 80, 0x5555, 9, 7); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.flag, 1);  // a nonzero flag is written as 1
             EXPECT_EQ(m.target_tick, 80u);
             EXPECT_EQ(m.digest, 0x5555u);
             EXPECT_EQ(m.extra, 9u);
         }},
        {"RB_FRAME_COMMIT", VNET_MSG_RB_FRAME_COMMIT, 24, 24,
         [](uint8_t* b, int c) { return vnet_proto_encode_rb_frame_commit(b, c, M, S, 1, 81, 0x77); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.tick, 81u);
             EXPECT_EQ(m.digest, 0x77u);
         }},
        {"RB_RESOLVED", VNET_MSG_RB_RESOLVED, 20, 20,
         [](uint8_t* b, int c) { return vnet_proto_encode_rb_resolved(b, c, M, S, 1, 82); },
         [](const VNetMsg& m) { EXPECT_EQ(m.tick, 82u); }},
        {"MODSET", VNET_MSG_MODSET, 18 + 5, 18 + 5,
         [](uint8_t* b, int c) { return vnet_proto_encode_modset(b, c, M, S, 1, "a@1.0"); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.text_length, 5);
             EXPECT_STREQ(m.text, "a@1.0");
         }},
        {"MODSET_ACK", VNET_MSG_MODSET_ACK, 18 + 2, 18 + 2,
         [](uint8_t* b, int c) { return vnet_proto_encode_modset_ack(b, c, M, S, 1, 5, "ok"); },
         [](const VNetMsg& m) {
             EXPECT_EQ(m.flag, 1);
             EXPECT_STREQ(m.text, "ok");
         }},
    };
}

// Calls each encoder with one byte too little, with no buffer, and then with exactly the minimum,
// so a limit that moves either way is noticed. HELLO, for example, must return -1 at 19 and 18 at
// 20. The result is then decoded, compared field by field, and decoded again with each byte
// altered in turn.
TEST(VnetProtocol, EveryTypeRoundTripsAtItsLengthAndMinimumBuffer) {
    for (const RoundTrip& rt : round_trips()) {
        SCOPED_TRACE(rt.name);
        // The fill marks bytes the encoder has not touched, and the 16 extra bytes leave room to
        // see a write past the largest datagram.
        std::vector<uint8_t> buf(VNET_PROTO_MAX_DATAGRAM + 16, 0xAA);
        EXPECT_EQ(rt.encode(buf.data(), rt.min_buffer - 1), -1);
        EXPECT_EQ(rt.encode(nullptr, 1200), -1);
        const int n = rt.encode(buf.data(), rt.min_buffer);
        // This has to stop the test on a mismatch, because n is used as a size below and a -1
        // would turn into a huge one.
        ASSERT_EQ(n, rt.length);
        // The scan starts at the returned length, not at the capacity, so HELLO must also leave
        // bytes 18 and 19 alone although it was offered 20.
        for (size_t i = static_cast<size_t>(n); i < buf.size(); i++)
            ASSERT_EQ(buf[i], 0xAA) << "wrote past " << n;
        buf.resize(static_cast<size_t>(n));
        // The top byte is widened to unsigned before the shift, since shifting a promoted int by
        // 24 could reach its sign bit.
        EXPECT_EQ(buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24, M);
        VNetMsg m;
        ASSERT_EQ(decode_exact(buf, &m), 0);
        EXPECT_EQ(m.type, rt.type);
        EXPECT_EQ(m.session, S);
        rt.verify(m);
        // Any single changed byte is refused: the trailer covers everything before it.
        for (size_t i = 0; i < buf.size(); i++) {
            std::vector<uint8_t> bad(buf);
            // Refusal here does not depend on luck. The checksum is 32-bit FNV-1a, whose steps
            // (xor a byte, multiply by an odd number) can be undone, so two inputs of equal length
            // that differ in one byte always end in different hashes. A change inside the trailer
            // itself fails the comparison directly.
            bad[i] ^= 0x01;
            ASSERT_EQ(decode_exact(bad, &m), -1) << "byte " << i;
        }
    }
}

// A proof must change with every input it binds (a replay from another source, of another
// challenge or session, or under another key proves nothing), and must be the same function on
// both sides: pinned to one value.
TEST(VnetProtocol, PeerProofBindsKeyChallengeAndSource) {
    const uint64_t key = 0x0123456789ABCDEFull, nonce = 0x0F1E2D3C4B5A6978ull;
    const uint64_t base = vnet_proto_peer_proof(key, M, S, 1, nonce, 0x7F000001u, 7001);
    // The first eight bytes (little-endian) of HMAC-SHA-256 as Python's hmac module makes it over
    // the same 27 bytes: struct.pack('<IIBQIHI', magic, session, 1, nonce, address, 7001, 'AUTH').
    EXPECT_EQ(base, 0x3B25DC150766DBE9ull);
    // Each entry changes exactly one argument of the base call, so a failure names the input that
    // the proof does not cover.
    const struct {
        const char* what;
        uint64_t proof;
    } others[] = {
        {"another key", vnet_proto_peer_proof(key ^ 1, M, S, 1, nonce, 0x7F000001u, 7001)},
        {"another magic", vnet_proto_peer_proof(key, M + 1, S, 1, nonce, 0x7F000001u, 7001)},
        {"another session", vnet_proto_peer_proof(key, M, S + 1, 1, nonce, 0x7F000001u, 7001)},
        {"another seat", vnet_proto_peer_proof(key, M, S, 2, nonce, 0x7F000001u, 7001)},
        {"another challenge", vnet_proto_peer_proof(key, M, S, 1, nonce + 1, 0x7F000001u, 7001)},
        {"another address", vnet_proto_peer_proof(key, M, S, 1, nonce, 0x7F000002u, 7001)},
        {"another port", vnet_proto_peer_proof(key, M, S, 1, nonce, 0x7F000001u, 7002)},
    };
    for (const auto& o : others) EXPECT_NE(o.proof, base) << o.what;
}

// Pins the trailer to the published FNV-1a values, since peers must compute the same sum. The
// empty input gives the starting value, and "abc" also fixes the order of steps: multiplying
// before the xor would give another result.
TEST(VnetProtocol, FnvOfAbc) {
    EXPECT_EQ(vnet_proto_checksum("abc", 3), 0x1A47E90Bu);
    EXPECT_EQ(vnet_proto_checksum("", 0), 0x811C9DC5u);
}

// A datagram with the right magic but a bad trailer still reports its type and session, while the
// remaining fields are cleared. A caller must therefore go by the return value and not by a
// filled-in type.
TEST(VnetProtocol, RefusedDatagramKeepsOnlyTypeAndSession) {
    uint8_t b[64];
    const int n = vnet_proto_encode_hello(b, sizeof b, M, S, 1, 2, 3);
    b[n - 1] ^= 0xFF;  // bad trailer
    VNetMsg m;
    // Filling the message with nonzero bytes first means that a zero read afterwards was written
    // by the decoder.
    std::memset(&m, 0x5A, sizeof m);
    EXPECT_EQ(vnet_proto_decode(b, n, M, &m), -1);
    EXPECT_EQ(m.type, VNET_MSG_HELLO);
    EXPECT_EQ(m.session, S);
    EXPECT_EQ(m.seat, 0);
    EXPECT_EQ(m.seat_count, 0);
    // Wrong magic records nothing.
    b[n - 1] ^= 0xFF;
    // The trailer is whole again at this point, so only the expected magic can cause the refusal.
    // The message still holds the type and session from the call before, which makes the zeros
    // below proof that they were cleared.
    EXPECT_EQ(vnet_proto_decode(b, n, M + 1, &m), -1);
    EXPECT_EQ(m.type, 0);
    EXPECT_EQ(m.session, 0u);
    EXPECT_EQ(vnet_proto_decode(nullptr, n, M, &m), -1);
    EXPECT_EQ(vnet_proto_decode(b, n, M, nullptr), -1);
}

// A datagram of `length` bytes of type `type` with a valid header and trailer, payload zero.
std::vector<uint8_t> shell(int type, int length) {
    std::vector<uint8_t> d(static_cast<size_t>(length), 0);
    for (int i = 0; i < 4; i++) d[i] = static_cast<uint8_t>(M >> (8 * i));
    d[4] = static_cast<uint8_t>(type);
    // The session and all fields stay zero. A test that sets further bytes on the result must
    // reseal it again.
    reseal(d);
    return d;
}

// Each case builds one datagram and gives the expected return value. Where a limit is tested, the
// datagram is made long enough to hold what it claims, so that a simple length check cannot hide a
// missing limit check.
TEST(VnetProtocol, DecoderTable) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        int result;
        // Compared only when the datagram is accepted; it is nonzero just for the tagged RB_POST.
        uint16_t epoch;
    };
    auto post = [](int extra_bytes) {
        uint8_t b[64];
        int n = vnet_proto_encode_rb_post(b, sizeof b, M, S, 1, 2, 3, 4, 5, 0);
        std::vector<uint8_t> d(b, b + n);
        // Two extra bytes are the size of an epoch tag, so the real tagging function adds them and
        // the value can be checked. Other counts insert plain zeros, which gives the untagged 32
        // bytes and the refused lengths 33 and 35.
        if (extra_bytes == 2) {
            uint8_t t[64];
            std::memcpy(t, b, static_cast<size_t>(n));
            n = vnet_proto_tag_rb_epoch(t, n, sizeof t, 0x1234);
            return std::vector<uint8_t>(t, t + n);
        }
        // The new bytes go in before the last four, so the trailer stays at the end and reseal can
        // overwrite it.
        d.insert(d.end() - 4, static_cast<size_t>(extra_bytes), 0x00);
        reseal(d);
        return d;
    };
    // Builds an INPUT of the given number of two-byte rows. A payload of 0 or more overwrites the
    // first row's stated length, and a negative one leaves it alone; stray adds zero bytes after
    // the rows.
    auto input = [](int rows, int payload, int stray) {
        std::vector<VNetInputRow> r(static_cast<size_t>(rows), row(1, {1, 2}));
        uint8_t b[1200];
        // The encoder refuses more than 21 rows, so it is asked for 21 at most and the rest are
        // added by hand below.
        const int n = vnet_proto_encode_input(b, sizeof b, M, S, 1, 0, 0, r.data(), rows > 21 ? 21 : rows);
        std::vector<uint8_t> d(b, b + n);
        if (rows > 21) {  // a count above what the encoder writes
            // One row as the encoder writes it: tick 1 in four bytes, length 2 in two bytes, then
            // the payload 1, 2.
            for (int i = 21; i < rows; i++) d.insert(d.end() - 4, {1, 0, 0, 0, 2, 0, 1, 2});
            d[11] = static_cast<uint8_t>(rows);
        }
        // Only the low byte of the length changes. With 33 claimed and 33 stray bytes added, the
        // payload would end at 18 + 6 + 33 = 57, still before the trailer at 59, so the refusal is
        // not for running past the end.
        if (payload >= 0) d[18 + 4] = static_cast<uint8_t>(payload);  // first row's payload length
        d.insert(d.end() - 4, static_cast<size_t>(stray), 0x00);
        reseal(d);
        return d;
    };
    const std::vector<Case> cases = {
        {"RB_POST of 32 bytes", [&] { return post(0); }, 0, 0},
        {"RB_POST of 33 bytes", [&] { return post(1); }, -1, 0},
        {"RB_POST of 34 bytes (tagged)", [&] { return post(2); }, 0, 0x1234},
        {"RB_POST of 35 bytes", [&] { return post(3); }, -1, 0},
        {"INPUT of 21 rows", [&] { return input(21, -1, 0); }, 0, 0},
        {"INPUT of 22 rows", [&] { return input(22, -1, 0); }, -1, 0},
        {"INPUT with a 33-byte payload", [&] { return input(1, 33, 33); }, -1, 0},
        {"INPUT of 2 rows and a stray byte", [&] { return input(2, -1, 1); }, -1, 0},
        {"INPUT with a row count of 0",
         [&] {
             auto d = input(1, -1, 0);
             d[11] = 0;
             reseal(d);
             return d;
         },
         -1, 0},
        {"INPUT with a 2-count ack block",
         [&] {
             auto d = input(1, -1, 0);
             // The block's size is right for its count, 1 + 2 * 4 = 9 bytes, so it is the count of
             // 2 that has to be refused. The encoder refuses the same count.
             d.insert(d.end() - 4, {2, 0, 0, 0, 0, 0, 0, 0, 0});
             reseal(d);
             return d;
         },
         -1, 0},
        {"INPUT with an ack block one value short",
         [&] {
             auto d = input(1, -1, 0);
             // Three acks need 13 bytes, but only two values follow the count, so a decoder that
             // trusted the count would read into the trailer and beyond.
             d.insert(d.end() - 4, {3, 1, 0, 0, 0, 2, 0, 0, 0});
             reseal(d);
             return d;
         },
         -1, 0},
        {"INPUT of 21 bytes", [] { return shell(VNET_MSG_INPUT, 21); }, -1, 0},
        {"HELLO of 17 bytes", [] { return shell(VNET_MSG_HELLO, 17); }, -1, 0},
        {"HELLO of 10 bytes", [] { return shell(VNET_MSG_HELLO, 10); }, -1, 0},
        {"HELLO with trailing bytes", [] { return shell(VNET_MSG_HELLO, 30); }, 0, 0},
        {"type 0", [] { return shell(0, 40); }, -1, 0},
        {"type 16", [] { return shell(16, 40); }, -1, 0},
        {"PEER_AUTH of 39 bytes", [] { return shell(VNET_MSG_PEER_AUTH, 39); }, -1, 0},
        {"PEER_AUTH of kind 2",
         [] {
             auto d = shell(VNET_MSG_PEER_AUTH, 40);
             d[11] = 2;
             reseal(d);
             return d;
         },
         -1, 0},
        {"type 28", [] { return shell(28, 40); }, -1, 0},
        {"STATE_CHUNK of data length 0", [] { return shell(VNET_MSG_STATE_CHUNK, 40); }, -1, 0},
        {"STATE_CHUNK whose data runs into the trailer",
         [] {
             auto d = shell(VNET_MSG_STATE_CHUNK, 40);
             d[22] = 11;  // 26 + 11 > 36
             reseal(d);
             return d;
         },
         -1, 0},
        {"RB_SEAL_ROWS count 25",
         [] {
             // The length leaves room for all 25 rows, so only the limit of 24 can refuse it.
             auto d = shell(VNET_MSG_RB_SEAL_ROWS, 34 + 9 * 25);
             d[12] = 25;
             reseal(d);
             return d;
         },
         -1, 0},
        {"RB_SEAL_ROWS rows past the trailer",
         [] {
             auto d = shell(VNET_MSG_RB_SEAL_ROWS, 34 + 9);
             d[12] = 2;
             reseal(d);
             return d;
         },
         -1, 0},
        {"RB_SYNC with a 1-byte tag", [] { return shell(VNET_MSG_RB_SYNC, 35); }, -1, 0},
        {"RB_SYNC with a 3-byte tag", [] { return shell(VNET_MSG_RB_SYNC, 37); }, -1, 0},
        {"MODSET text length 1024",
         [] {
             auto d = shell(VNET_MSG_MODSET, 18 + 1024);
             // Bytes 12 and 13 hold the text length low byte first, so 0x00, 0x04 is 1024, one
             // more than the longest text allowed. The datagram really has that many bytes.
             d[12] = 0x00;
             d[13] = 0x04;
             reseal(d);
             return d;
         },
         -1, 0},
        {"MODSET_ACK text length 96",
         [] {
             auto d = shell(VNET_MSG_MODSET_ACK, 18 + 96);
             // One above the limit of 95 for this type, which is much shorter than the 1023 of
             // MODSET.
             d[12] = 96;
             reseal(d);
             return d;
         },
         -1, 0},
        {"MODSET text past the trailer",
         [] {
             auto d = shell(VNET_MSG_MODSET, 18 + 4);
             d[12] = 5;
             reseal(d);
             return d;
         },
         -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> d = c.make();
        VNetMsg m;
        EXPECT_EQ(decode_exact(d, &m), c.result);
        if (c.result == 0) {
            EXPECT_EQ(m.epoch, c.epoch);
        }
    }
}

// The goodbye between builds: an earlier build wrote the 18-byte BYE with bytes 11-13 zero, and
// still does without a reason; a reason that the datagram cannot hold whole, or that is over the
// limit, leaves the goodbye standing without it (never a BYE dropped, which would leave the seat to
// time out).
TEST(VnetProtocol, ByeReasonBetweenBuilds) {
    // The earlier build's BYE, byte by byte: magic, type 7, session, seat 1, three zero bytes.
    std::vector<uint8_t> earlier = {0x54, 0x45, 0x4E, 0x56, 7, 0, 0x01, 0xEE, 0xFF,
                                    0xC0, 1,    0,    0,    0, 0, 0,    0,    0};
    reseal(earlier);
    uint8_t b[64];
    ASSERT_EQ(vnet_proto_encode_bye(b, sizeof b, M, S, 1), 18);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 18), earlier) << "a BYE without a reason is the earlier one";
    EXPECT_EQ(vnet_proto_encode_bye_reason(b, sizeof b, M, S, 1, ""), 18);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 18), earlier);

    // Takes the stated length apart from the text so that the two can disagree. The four zeros at
    // the end only make room for the checksum.
    auto with_reason = [](const std::string& text, int claimed) {
        std::vector<uint8_t> d = {0x54, 0x45, 0x4E, 0x56, 7, 0, 0x01, 0xEE, 0xFF, 0xC0, 1, 0};
        d.push_back(static_cast<uint8_t>(claimed));
        d.push_back(static_cast<uint8_t>(claimed >> 8));
        d.insert(d.end(), text.begin(), text.end());
        d.insert(d.end(), 4, 0);
        reseal(d);
        return d;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        const char* reason;
    } const cases[] = {
        {"the earlier build's BYE", earlier, ""},
        {"a reason", with_reason("mod_set_mismatch", 16), "mod_set_mismatch"},
        {"a reason of 31 bytes", with_reason(std::string(31, 'r'), 31), "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
        {"a reason of 32 bytes", with_reason(std::string(32, 'r'), 32), ""},
        {"a length past the datagram", with_reason("state_diverged", 15), ""},
        {"a length short of the bytes", with_reason("state_diverged", 5), "state"},
    };
    // Each of these must decode with result 0, whatever happens to the reason. "state_diverged"
    // has 14 bytes: a claim of 15 reaches into the trailer and drops the reason, while a claim of
    // 5 yields "state" and ignores the rest.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VNetMsg m;
        ASSERT_EQ(decode_exact(c.datagram, &m), 0);
        EXPECT_EQ(m.type, VNET_MSG_BYE);
        EXPECT_EQ(m.seat, 1);
        EXPECT_STREQ(m.text, c.reason);
        EXPECT_EQ(m.text_length, std::strlen(c.reason));
    }
    // The buffer has room for the 18 + 32 = 50 bytes, so it is the 31-byte limit that refuses.
    // This differs from the MODSET encoders, which shorten a long text and still send it.
    EXPECT_EQ(vnet_proto_encode_bye_reason(b, sizeof b, M, S, 1, std::string(32, 'r').c_str()), -1)
        << "a reason is never sent cut";
}

// Too many seal rows are cut without an error, unlike INPUT rows, which are refused. The returned
// length, 34 + 9 * 24 = 250, is what shows it, so a caller with a longer span has to send the
// remaining rows itself.
TEST(VnetProtocol, SealRowsAreCutToTwentyFour) {
    VNetInputFrame rows[30] = {};
    for (int i = 0; i < 30; i++) rows[i].buttons = static_cast<uint16_t>(i);
    uint8_t b[1200];
    const int n = vnet_proto_encode_rb_seal_rows(b, sizeof b, M, S, 1, 1, 2, 3, 1, 0, rows, 30);
    ASSERT_EQ(n, 34 + 9 * 24);
    VNetMsg m;
    ASSERT_EQ(vnet_proto_decode(b, n, M, &m), 0);
    EXPECT_EQ(m.seal_count, 24);
    // Each row carries its own index, so this proves that the first 24 rows were kept, in order.
    EXPECT_EQ(m.seal_rows[23].buttons, 23);
}

// The encoders cut to 1023 and 95 bytes, exactly the longest texts the decoder accepts, so a long
// text never produces a datagram that the peer refuses. These limits must change together. A null
// text is sent as an empty one.
TEST(VnetProtocol, ModsetTextIsCut) {
    const std::string long_text(2000, 'm');
    std::vector<uint8_t> b(1200);
    const int n = vnet_proto_encode_modset(b.data(), 1200, M, S, 1, long_text.c_str());
    ASSERT_EQ(n, 18 + 1023);
    VNetMsg m;
    ASSERT_EQ(vnet_proto_decode(b.data(), n, M, &m), 0);
    EXPECT_EQ(std::string(m.text), long_text.substr(0, 1023));
    EXPECT_EQ(vnet_proto_encode_modset_ack(b.data(), 1200, M, S, 1, 0, long_text.c_str()), 18 + 95);
    EXPECT_EQ(vnet_proto_encode_modset(b.data(), 1200, M, S, 1, nullptr), 18);
}

TEST(VnetProtocol, EncodersRefuseArgumentsOutOfRange) {
    uint8_t b[1200];
    VNetInputRow rows[22];
    for (auto& r : rows) r = row(1, {1});
    EXPECT_EQ(vnet_proto_encode_input(b, sizeof b, M, S, 1, 0, 0, rows, 0), -1);
    EXPECT_EQ(vnet_proto_encode_input(b, sizeof b, M, S, 1, 0, 0, rows, 22), -1);
    EXPECT_EQ(vnet_proto_encode_input(b, sizeof b, M, S, 1, 0, 0, nullptr, 1), -1);
    VNetInputRow big = row(1, {});
    // Only the stated length is raised; the encoder must refuse it before copying anything.
    big.payload_length = 33;
    EXPECT_EQ(vnet_proto_encode_input(b, sizeof b, M, S, 1, 0, 0, &big, 1), -1);
    const uint32_t acks[9] = {};
    EXPECT_EQ(vnet_proto_encode_input_acks(b, sizeof b, M, S, 1, 0, 0, rows, 1, acks, 2), -1);
    EXPECT_EQ(vnet_proto_encode_input_acks(b, sizeof b, M, S, 1, 0, 0, rows, 1, acks, 9), -1);
    // Everything must fit, even beyond the 32-byte minimum.
    EXPECT_EQ(vnet_proto_encode_input(b, 18 + 21 * 7 + 4 - 1, M, S, 1, 0, 0, rows, 21), -1);
    // With one-byte payloads a row takes 7 bytes, so 21 rows need 18 + 147 + 4 = 169 bytes. A
    // capacity of 168 is refused and 169 is enough.
    EXPECT_EQ(vnet_proto_encode_input(b, 18 + 21 * 7 + 4, M, S, 1, 0, 0, rows, 21), 18 + 21 * 7 + 4);
    EXPECT_EQ(vnet_proto_encode_state_chunk(b, sizeof b, M, S, 1, 1, 0, "x", 0), -1);
    std::vector<uint8_t> data(1121, 1);
    EXPECT_EQ(vnet_proto_encode_state_chunk(b, sizeof b, M, S, 1, 1, 0, data.data(), 1121), -1);
    // The largest chunk is 1120 bytes of data plus 30 around it. The 1121 refused above would have
    // fitted the 1200-byte buffer, so the limit is on the data and not on the room.
    EXPECT_EQ(vnet_proto_encode_state_chunk(b, sizeof b, M, S, 1, 1, 0, data.data(), 1120), 1150);
}

// Tagging grows a finished datagram by two bytes in place and must renew its trailer, or the
// decode below would fail. The two refused calls come first on the same buffer, so they also have
// to leave it unharmed.
TEST(VnetProtocol, EpochTag) {
    uint8_t b[64];
    const int n = vnet_proto_encode_rb_sync(b, sizeof b, M, S, 1, 2, 3, 4, 5, 6, 1, 0);
    ASSERT_EQ(n, 34);
    EXPECT_EQ(vnet_proto_tag_rb_epoch(b, n, 35, 9), -1);  // no room for two more bytes
    EXPECT_EQ(vnet_proto_tag_rb_epoch(b, 13, 64, 9), -1);
    // The two bytes of the tag differ, so writing them in the wrong order would be seen.
    ASSERT_EQ(vnet_proto_tag_rb_epoch(b, n, 36, 0x0203), 36);
    VNetMsg m;
    ASSERT_EQ(vnet_proto_decode(b, 36, M, &m), 0);
    EXPECT_EQ(m.epoch, 0x0203);
    EXPECT_EQ(m.has_tag, 1);
    EXPECT_EQ(m.word_c, 5u);
    // Types 20 to 25 count as rollback control; 19 and 26 are the neighbours just outside.
    EXPECT_EQ(vnet_proto_is_rb_control(19), 0);
    EXPECT_EQ(vnet_proto_is_rb_control(20), 1);
    EXPECT_EQ(vnet_proto_is_rb_control(25), 1);
    EXPECT_EQ(vnet_proto_is_rb_control(26), 0);
}

// Every length from 0 to 1,200 of random bytes, sealed and unsealed, and every cut and one-byte
// change of valid datagrams: the decoder must refuse or accept without reading outside.
TEST(VnetProtocol, RandomAndMutatedDatagramsStayInside) {
    // A fixed seed makes the run repeatable, so a failure can be reproduced.
    std::mt19937 rng(12345);
    VNetMsg m;
    int accepted = 0;
    for (int len = 0; len <= VNET_PROTO_MAX_DATAGRAM; len++) {
        for (int type : {0, 1, 4, 9, 21, 26, 27, 20 + static_cast<int>(rng() % 8)}) {
            std::vector<uint8_t> d(static_cast<size_t>(len));
            for (auto& byte : d) byte = static_cast<uint8_t>(rng());
            // The result is ignored because random bytes may be refused or accepted; what counts
            // is that the read stays inside the exact-size copy.
            decode_exact(d, &m);
            // Magic and trailer need four bytes each, so anything shorter cannot be given both.
            if (len < 8) continue;
            for (int i = 0; i < 4; i++) d[i] = static_cast<uint8_t>(M >> (8 * i));
            d[4] = static_cast<uint8_t>(type);
            d[5] = 0;
            // Keeps the row count within 1 to 21, the range an INPUT may have. A random byte would
            // mostly be refused at the count, and the random row lengths behind it would rarely be
            // read.
            if (type == 4 && len > 12) d[11] = static_cast<uint8_t>(1 + rng() % 21);
            reseal(d);
            if (decode_exact(d, &m) == 0) accepted++;
        }
    }
    EXPECT_GT(accepted, 0);  // the sealed random datagrams of fixed-size types do decode
    for (const RoundTrip& rt : round_trips()) {
        std::vector<uint8_t> buf(1200);
        const int n = rt.encode(buf.data(), 1200);
        buf.resize(static_cast<size_t>(n));
        for (int cut = 0; cut < n; cut++) {
            std::vector<uint8_t> d(buf.begin(), buf.begin() + cut);
            // Resealing makes the shortened datagram pass the checksum, so the length checks of
            // each type are what must catch the cut.
            if (cut >= 8) reseal(d);
            decode_exact(d, &m);
        }
        // Starts at the seat and stops before the trailer. Magic, type and session are left alone
        // so that the changed byte reaches the parsing of that type's own counts and lengths.
        for (int i = 10; i < n - 4; i++) {
            std::vector<uint8_t> d(buf);
            d[i] = static_cast<uint8_t>(rng());
            reseal(d);
            decode_exact(d, &m);
        }
    }
}

}  // namespace
