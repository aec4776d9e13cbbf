// Guards the identity envelope against accepting images of another game, damaged or
// resized envelopes, or plain images where an identity is required, and against sizes that
// overflow or buffers too small for the envelope.
#include "runtime/snapshot_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/checksum.h"

namespace {

// An envelope around `payload` made by snes_snapshot_guard_finish.
std::vector<uint8_t> wrap(const std::vector<uint8_t>& payload, const char* identity) {
    // The payload goes in at byte 48, behind the header, before finish runs, because finish gets
    // only the whole buffer and the payload's length and builds the envelope around what already
    // lies there.
    std::vector<uint8_t> out(payload.size() + SNAPSHOT_GUARD_OVERHEAD);
    // An empty vector may give a null data pointer, which memcpy must not get even for zero bytes.
    if (!payload.empty())
        std::memcpy(out.data() + SNAPSHOT_GUARD_HEADER_BYTES, payload.data(), payload.size());
    EXPECT_EQ(snes_snapshot_guard_finish(out.data(), out.size(), payload.size(), identity), out.size());
    return out;
}

// Eleven bytes that begin like a plain snapshot, with the SLTR magic and version 10, so the same
// data serves as an envelope's content and as a plain image.
const std::vector<uint8_t> PAYLOAD = {'S', 'L', 'T', 'R', 10, 0, 0, 0, 0xAA, 0x55, 0x01};

TEST(SnapshotGuard, EnvelopeLayoutIsMagicLengthPaddedIdentityAndCrc) {
    const std::vector<uint8_t> env = wrap(PAYLOAD, "game-v1");
    // 48 header bytes and 4 CRC bytes make the 52, so this envelope has 11 + 52 = 63 bytes.
    ASSERT_EQ(env.size(), PAYLOAD.size() + 52);
    EXPECT_EQ(std::memcmp(env.data(), "RSGUARD\x01", 8), 0);
    uint64_t len = 0;
    // The length is stored lowest byte first in bytes 8 to 15, and reading it bytewise keeps the
    // check independent of the host's byte order.
    for (int i = 0; i < 8; i++) len |= static_cast<uint64_t>(env[8 + i]) << (8 * i);
    EXPECT_EQ(len, PAYLOAD.size());
    EXPECT_EQ(std::memcmp(env.data() + 16, "game-v1", 7), 0);
    // The identity field takes bytes 16 to 47; seven characters leave 25 bytes that must be zero.
    for (int i = 7; i < 32; i++) EXPECT_EQ(env[16 + i], 0) << "padding byte " << i;
    EXPECT_EQ(std::memcmp(env.data() + 48, PAYLOAD.data(), PAYLOAD.size()), 0);
    // The CRC covers header and payload together, here the first 59 of 63 bytes, so damage to the
    // length or identity shows as well.
    const size_t covered = env.size() - 4;
    const uint32_t crc = crc32_compute(env.data(), covered);
    EXPECT_EQ(env[covered], static_cast<uint8_t>(crc));
    EXPECT_EQ(env[covered + 3], static_cast<uint8_t>(crc >> 24));

    const uint8_t* image = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(snes_snapshot_guard_open(env.data(), env.size(), "game-v1", &image, &size));
    // Open copies nothing: the image pointer points into the caller's envelope, which must outlive
    // it.
    EXPECT_EQ(image, env.data() + 48);
    EXPECT_EQ(size, PAYLOAD.size());
}

TEST(SnapshotGuard, IdentityValidity) {
    EXPECT_FALSE(snes_snapshot_identity_valid(nullptr));
    EXPECT_FALSE(snes_snapshot_identity_valid(""));
    EXPECT_TRUE(snes_snapshot_identity_valid("x"));
    // 31 characters is the limit, since the 32-byte field has to keep at least one zero at the
    // end.
    EXPECT_TRUE(snes_snapshot_identity_valid(std::string(31, 'a').c_str()));
    EXPECT_FALSE(snes_snapshot_identity_valid(std::string(32, 'a').c_str()));
}

TEST(SnapshotGuard, FinishRefusesBadIdentitySmallBufferAndOverflow) {
    std::vector<uint8_t> buf(100);
    EXPECT_EQ(snes_snapshot_guard_finish(buf.data(), buf.size(), 10, std::string(32, 'a').c_str()), 0u);
    EXPECT_EQ(snes_snapshot_guard_finish(buf.data(), buf.size(), 10, nullptr), 0u);
    EXPECT_EQ(snes_snapshot_guard_finish(buf.data(), 61, 10, "id"), 0u);  // needs 62
    EXPECT_EQ(snes_snapshot_guard_finish(buf.data(), 62, 10, "id"), 62u);
    // A null buffer with no capacity asks for the size: 10 + 52 = 62.
    EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, 10, "id"), 62u);
    // The smallest payload length that overflows: adding 52 to it gives 2^64, which wraps to zero.
    EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, UINT64_MAX - 51, "id"), 0u);
}

// One refusal: `damage` edits a fresh envelope made for "game-v1", which is then opened under
// `identity`.
struct OpenCase {
    const char* name;
    void (*damage)(std::vector<uint8_t>& env);
    const char* identity;
};

// The unedited envelope holds length 11 in byte 8, so the length cases claim 12 or 10, and 0x80 in
// byte 15 claims 2^63 + 11, which a careless sum could wrap. 51 bytes is one short of an empty
// envelope, and byte 47 is the last of the identity field.
const OpenCase REFUSED[] = {
    {"other identity", [](std::vector<uint8_t>&) {}, "game-v2"},
    {"identity that is a prefix", [](std::vector<uint8_t>&) {}, "game"},
    {"no identity given", [](std::vector<uint8_t>&) {}, nullptr},
    {"invalid identity", [](std::vector<uint8_t>&) {}, ""},
    {"flipped payload byte", [](std::vector<uint8_t>& e) { e[48 + 9] ^= 0x01; }, "game-v1"},
    {"flipped crc byte", [](std::vector<uint8_t>& e) { e.back() ^= 0x80; }, "game-v1"},
    {"length larger than data", [](std::vector<uint8_t>& e) { e[8]++; }, "game-v1"},
    {"length smaller than data", [](std::vector<uint8_t>& e) { e[8]--; }, "game-v1"},
    {"length with a high byte", [](std::vector<uint8_t>& e) { e[15] = 0x80; }, "game-v1"},
    {"truncated by one", [](std::vector<uint8_t>& e) { e.pop_back(); }, "game-v1"},
    {"one byte appended", [](std::vector<uint8_t>& e) { e.push_back(0); }, "game-v1"},
    {"magic and nothing else", [](std::vector<uint8_t>& e) { e.resize(8); }, "game-v1"},
    {"51 bytes", [](std::vector<uint8_t>& e) { e.resize(51); }, "game-v1"},
    {"identity padding not zero", [](std::vector<uint8_t>& e) { e[16 + 31] = 'x'; }, "game-v1"},
};

TEST(SnapshotGuard, OpenRefusesDamagedOrForeignEnvelopes) {
    for (const OpenCase& c : REFUSED) {
        std::vector<uint8_t> env = wrap(PAYLOAD, "game-v1");
        c.damage(env);
        // Marker values that no successful open would give, so a write to the size before the
        // refusal shows.
        const uint8_t* image = reinterpret_cast<const uint8_t*>(1);
        uint64_t size = 7;
        EXPECT_FALSE(snes_snapshot_guard_open(env.data(), env.size(), c.identity, &image, &size)) << c.name;
        EXPECT_EQ(size, 7u) << c.name << ": outputs untouched";
    }
}

TEST(SnapshotGuard, PlainImagesPassOnlyWithoutIdentity) {
    const uint8_t* image = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(snes_snapshot_guard_open(PAYLOAD.data(), PAYLOAD.size(), nullptr, &image, &size));
    // Without an identity, plain data passes through, and the result is the caller's own pointer.
    EXPECT_EQ(image, PAYLOAD.data());
    EXPECT_EQ(size, PAYLOAD.size());
    EXPECT_FALSE(snes_snapshot_guard_open(PAYLOAD.data(), PAYLOAD.size(), "game-v1", &image, &size));
    // Data shorter than the magic cannot be an envelope.
    EXPECT_TRUE(snes_snapshot_guard_open(PAYLOAD.data(), 3, nullptr, &image, &size));
    EXPECT_FALSE(snes_snapshot_guard_open(nullptr, 0, nullptr, &image, &size));
    // A null output pointer is refused even when the data is good.
    EXPECT_FALSE(snes_snapshot_guard_open(PAYLOAD.data(), PAYLOAD.size(), nullptr, nullptr, &size));
}

TEST(SnapshotGuard, EmptyPayloadRoundTrips) {
    const std::vector<uint8_t> env = wrap({}, "a");
    ASSERT_EQ(env.size(), 52u);
    const uint8_t* image = nullptr;
    // Starts at 99 so that the zero below must have been written by open.
    uint64_t size = 99;
    ASSERT_TRUE(snes_snapshot_guard_open(env.data(), env.size(), "a", &image, &size));
    EXPECT_EQ(size, 0u);
}

}  // namespace
