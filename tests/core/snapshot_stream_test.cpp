// Guards the snapshot stream against silent corruption: overruns that touch memory past a
// buffer, short reads reported as success, failures that do not stick, and peeks that consume.
#include "core/snapshot_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Sends one record, with a field for each transfer width, through the memory, counting, verify and
// file streams and checks bytes, cursor and failure state. record_saveload serves every direction:
// the way a stream was initialised decides whether the same calls save, load or compare, so the
// order of the calls is the format. A test initialises a stream, passes its hdr through
// record_saveload or a single transfer, and asks snapshot_stream_failed afterwards, since the
// transfers' results are not checked one by one.
struct Record {
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    uint64_t d = 0;
    uint8_t flag = 0;
    int32_t e = 0;
};

void record_saveload(Record* r, SnapshotStream* s) {
    // The order gives the offsets the tests rely on: a at 0, b at 1, c at 3, d at 7, flag at 15
    // and e at 16.
    snapshot_stream_u8(s, &r->a);
    snapshot_stream_u16(s, &r->b);
    snapshot_stream_u32(s, &r->c);
    snapshot_stream_u64(s, &r->d);
    snapshot_stream_bool(s, &r->flag);
    snapshot_stream_i32(s, &r->e);
}
// The fields are packed without padding, so this is 20 bytes and not sizeof(Record).
constexpr size_t kRecordSize = 1 + 2 + 4 + 8 + 1 + 4;

Record sample() {
    Record r;
    r.a = 0xA5;
    r.b = 0x1234;
    r.c = 0xDEADBEEF;
    // All eight bytes differ, so a swapped or shifted byte shows in the image.
    r.d = 0x0102030405060708ull;
    r.flag = 7;  // saved as 1
    r.e = -2;
    return r;
}

TEST(SnapshotStream, MemoryRoundTripIsLittleEndianAndNormalisesBools) {
    Record in = sample();
    std::vector<uint8_t> buf(kRecordSize);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, buf.data(), buf.size());
    record_saveload(&in, &ms.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&ms.hdr));
    EXPECT_EQ(ms.cursor, kRecordSize);
    // Each field has its lowest byte first: 0x1234 gives 34 12, and -2 gives FE FF FF FF.
    const uint8_t expect[kRecordSize] = {0xA5, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 8,    7,    6,
                                         5,    4,    3,    2,    1,    1,    0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(buf.data(), expect, kRecordSize));

    buf[15] = 0x40;  // any nonzero bool byte loads as 1
    Record out;
    SnapshotMemoryStream ls;
    snapshot_memory_stream_init_load(&ls, buf.data(), buf.size());
    record_saveload(&out, &ls.hdr);
    ASSERT_FALSE(snapshot_stream_failed(&ls.hdr));
    EXPECT_EQ(out.a, in.a);
    EXPECT_EQ(out.b, in.b);
    EXPECT_EQ(out.c, in.c);
    EXPECT_EQ(out.d, in.d);
    EXPECT_EQ(out.flag, 1);
    EXPECT_EQ(out.e, -2);
    EXPECT_EQ(RtlStateBytesRemaining(&ls.hdr), 0);
}

TEST(SnapshotStream, CountingStreamSizesWithoutBuffer) {
    Record in = sample();
    SnapshotMemoryStream ms;
    // A null buffer makes the save only count. The cursor starts at 8 and ends at 8 + 20 = 28.
    snapshot_memory_stream_init_save(&ms, nullptr, 0, 8);
    record_saveload(&in, &ms.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&ms.hdr));
    EXPECT_EQ(ms.cursor, 8 + kRecordSize);
}

TEST(SnapshotStream, FailureIsStickyAndNeverWritesPastTheLimit) {
    // Guard bytes after the 5-byte window must survive a save that needs 20 bytes.
    std::vector<uint8_t> buf(16, 0xCC);
    Record in = sample();
    SnapshotMemoryStream ms;
    // The limit is 5 although the buffer has 16 bytes. a and b bring the cursor to 3; the four
    // bytes of c would end at 7, so the save fails there and the cursor stays at 3.
    snapshot_memory_stream_init_save(&ms, buf.data(), 5);
    record_saveload(&in, &ms.hdr);
    EXPECT_TRUE(snapshot_stream_failed(&ms.hdr));
    for (size_t i = 5; i < buf.size(); i++) EXPECT_EQ(buf[i], 0xCC) << "byte " << i;
    // The u64 that overran was not written even partly, and nothing after it either.
    EXPECT_EQ(ms.cursor, 3u);

    // A short load leaves the failure set and later transfers do nothing.
    std::vector<uint8_t> shortbuf = {1, 2, 3, 4, 5, 6};
    Record out;
    SnapshotMemoryStream ls;
    // a and b use three of the six bytes, c needs four more and fails, and d therefore keeps its
    // initial 0.
    snapshot_memory_stream_init_load(&ls, shortbuf.data(), shortbuf.size());
    record_saveload(&out, &ls.hdr);
    EXPECT_TRUE(snapshot_stream_failed(&ls.hdr));
    EXPECT_EQ(out.d, 0u);
    // A failed stream reports -1 and not the bytes that are left.
    EXPECT_EQ(RtlStateBytesRemaining(&ls.hdr), -1);
}

TEST(SnapshotStream, CursorOverflowFails) {
    std::vector<uint8_t> buf(4);
    SnapshotMemoryStream ms;
    // Adding four bytes to this cursor wraps round to 2, which looks like a valid position. A
    // counting stream has no buffer limit to catch this.
    snapshot_memory_stream_init_save(&ms, nullptr, 0, UINT64_MAX - 1);
    uint32_t v = 0;
    snapshot_stream_u32(&ms.hdr, &v);
    EXPECT_TRUE(snapshot_stream_failed(&ms.hdr));
}

TEST(SnapshotStream, LoadingWithoutDataFails) {
    SnapshotMemoryStream ls;
    // Null is allowed for a save, which then counts, but a load has nothing to read from and must
    // fail even though a size is given.
    snapshot_memory_stream_init_load(&ls, nullptr, 10);
    uint8_t v;
    snapshot_stream_u8(&ls.hdr, &v);
    EXPECT_TRUE(snapshot_stream_failed(&ls.hdr));
}

TEST(SnapshotStream, MemoryPeekDoesNotConsumeAndRespectsBounds) {
    const uint8_t data[6] = {10, 11, 12, 13, 14, 15};
    SnapshotMemoryStream ls;
    snapshot_memory_stream_init_load(&ls, data, sizeof data);
    uint8_t first;
    snapshot_stream_u8(&ls.hdr, &first);
    uint8_t peeked[3] = {};
    // The offset counts from the cursor: 1 + 2 = 3, so the three bytes are 13, 14 and 15.
    ASSERT_TRUE(ls.hdr.peek(&ls.hdr, 2, peeked, 3));
    EXPECT_EQ(peeked[0], 13);
    EXPECT_EQ(peeked[2], 15);
    EXPECT_FALSE(ls.hdr.peek(&ls.hdr, 3, peeked, 3));           // one past the end
    // 1 + UINT64_MAX wraps to 0, from where two bytes would seem to fit.
    EXPECT_FALSE(ls.hdr.peek(&ls.hdr, UINT64_MAX, peeked, 2));  // offset overflow
    uint8_t next;
    snapshot_stream_u8(&ls.hdr, &next);
    EXPECT_EQ(next, 11);
    EXPECT_EQ(RtlStateBytesRemaining(&ls.hdr), 4);

    // Saving streams have no peek; the peek function refuses them too.
    uint8_t out[4];
    SnapshotMemoryStream ss;
    snapshot_memory_stream_init_save(&ss, out, sizeof out);
    EXPECT_EQ(ss.hdr.peek, nullptr);
    // Called directly, because the stream's own peek pointer is null.
    EXPECT_FALSE(memory_sli_peek(&ss.hdr, 0, peeked, 1));
    EXPECT_EQ(RtlStateBytesRemaining(&ss.hdr), -1);
}

TEST(SnapshotStream, VerifyModeFindsFirstDifference) {
    Record in = sample();
    std::vector<uint8_t> image(kRecordSize);
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_save(&ms, image.data(), image.size());
    record_saveload(&in, &ms.hdr);

    SnapshotMemoryStream vs;
    // The same calls now compare the record with the image.
    snapshot_memory_stream_init_verify(&vs, image.data(), image.size());
    record_saveload(&in, &vs.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&vs.hdr));

    in.c ^= 0x00010000;  // third byte of field c, at offset 3 + 2
    // Initialising again starts a new comparison from the first byte.
    snapshot_memory_stream_init_verify(&vs, image.data(), image.size());
    record_saveload(&in, &vs.hdr);
    EXPECT_TRUE(snapshot_stream_failed(&vs.hdr));
    EXPECT_EQ(vs.mismatch_at, 5u);
}

TEST(SnapshotStream, FailHelperAndUnknownKinds) {
    uint8_t buf[4] = {};
    SnapshotMemoryStream ls;
    snapshot_memory_stream_init_load(&ls, buf, sizeof buf);
    RtlStateStreamFail(&ls.hdr);
    EXPECT_TRUE(snapshot_stream_failed(&ls.hdr));
    RtlStateStreamFail(nullptr);  // ignored

    // A stream with a transfer function of its own is not one of the known kinds, so the fail
    // helper leaves it alone and its remaining size is unknown, -1.
    SnapshotStream other = {[](SnapshotStream*, void*, uint64_t) {}, nullptr};
    RtlStateStreamFail(&other);
    EXPECT_FALSE(snapshot_stream_failed(&other));
    EXPECT_EQ(RtlStateBytesRemaining(&other), -1);
    EXPECT_EQ(RtlStateBytesRemaining(nullptr), -1);
}

class SnapshotFileStreamTest : public ::testing::Test {
   protected:
    void SetUp() override { path_ = pellory_test_temp_dir("stream") + "/s.bin"; }
    std::string path_;
};

TEST_F(SnapshotFileStreamTest, RoundTripPeekAndShortRead) {
    Record in = sample();
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    SnapshotFileStream fs;
    snapshot_file_stream_init(&fs, f, true);
    record_saveload(&in, &fs.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&fs.hdr));
    EXPECT_EQ(RtlStateBytesRemaining(&fs.hdr), -1);  // saving
    // Closing writes out what stdio still holds; the file is read again only after that has
    // succeeded.
    ASSERT_EQ(std::fclose(f), 0);

    f = std::fopen(path_.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    snapshot_file_stream_init(&fs, f, false);
    ASSERT_NE(fs.hdr.peek, nullptr);
    uint8_t peek[2];
    // Offset 1 skips a, so the two bytes are b with its low byte first.
    ASSERT_TRUE(fs.hdr.peek(&fs.hdr, 1, peek, 2));
    EXPECT_EQ(peek[0], 0x34);
    EXPECT_EQ(peek[1], 0x12);
    EXPECT_FALSE(fs.hdr.peek(&fs.hdr, kRecordSize - 1, peek, 2));  // runs past the end
    // Still all 20 bytes: neither the peek that worked nor the one that failed moved the file
    // position.
    EXPECT_EQ(RtlStateBytesRemaining(&fs.hdr), static_cast<int64_t>(kRecordSize));
    Record out;
    record_saveload(&out, &fs.hdr);
    EXPECT_FALSE(snapshot_stream_failed(&fs.hdr));
    EXPECT_EQ(out.d, in.d);
    EXPECT_EQ(RtlStateBytesRemaining(&fs.hdr), 0);
    uint8_t extra;
    snapshot_stream_u8(&fs.hdr, &extra);  // nothing left
    EXPECT_TRUE(snapshot_stream_failed(&fs.hdr));
    // After the failed read the answer is -1, where a moment ago it was 0.
    EXPECT_EQ(RtlStateBytesRemaining(&fs.hdr), -1);
    std::fclose(f);
}

}  // namespace
