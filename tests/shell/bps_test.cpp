// Guards the BPS applier against wrong output and unsafe reads or writes on hostile patches:
// bad checksums, truncation, cursors leaving the source or the written output, oversized
// numbers and sizes; against a failure reported with the wrong cause or past its order of
// checks; and against a patch buffer sized past its limit or never large enough.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bps_fixture.h"
#include "runtime/checksum.h"
#include "shell/util.h"

namespace {

using namespace bps_fixture;

// Builds small BPS patches by hand, applies them and compares the output or the reported failure
// with values worked out in advance. BpsWriter encodes the header and actions, and its finish step
// adds the checksums last, so a patch with a broken structure still carries a matching patch
// checksum unless a case alters it afterwards. Most tests go through apply_patch, which turns the
// returned buffer into a Result. The status test calls ApplyBpsWithin directly to see the cause
// and the size limit, and the last test checks how PatchRoom sizes a buffer.
struct Result {
    bool ok;
    Bytes target;
    size_t size_out;
};

// The size starts at 777 so that a failure which leaves it unset is noticed, as callers expect 0
// then. Success is judged by a non-null pointer alone. The bytes are copied out before the buffer
// is released with free, so a Result owns all it holds.
Result apply_patch(const Bytes& source, const Bytes& patch) {
    size_t size_out = 777;
    uint8_t* t = ApplyBps(source.data(), source.size(), patch.data(), patch.size(), &size_out);
    Result r = {t != nullptr, t ? Bytes(t, t + size_out) : Bytes(), size_out};
    std::free(t);
    return r;
}

// All 36 bytes differ, so a read from a wrong offset changes the output. Digits sit at their own
// index and letters start at 10, which puts 'k' at 20 and 'u' at 30.
const Bytes s_source = bytes_of("0123456789abcdefghijklmnopqrstuvwxyz");

// Every action kind: source read, literal, a source copy moved forwards then backwards, and a
// target copy overlapping its own output (a run).
Bytes good_patch(Bytes* expected) {
    *expected = bytes_of(
        "0123"
        "XY"
        "klm"
        "456"
        "6666666"
        "XY");
    BpsWriter w;
    // The metadata is there to be skipped: a decoder that ignored its length would take the text
    // for actions. The target size is 4 + 2 + 3 + 3 + 7 + 2 = 21 bytes.
    w.header(s_source.size(), expected->size(), "meta: any text");
    w.source_read(4);       // "0123"
    w.target_read("XY");    // literal
    w.source_copy(3, 20);   // source cursor 0 -> 20: "klm", leaving it at 23
    w.source_copy(3, -19);  // 23 -> 4: "456"
    w.target_copy(7, 11);   // target cursor 0 -> 11, the '6' just written: a run of seven
    w.target_copy(2, -14);  // 18 -> 4: "XY" again
    return w.finish(s_source, *expected);
}

TEST(Bps, AppliesEveryActionKind) {
    Bytes expected;
    Bytes patch = good_patch(&expected);
    Result r = apply_patch(s_source, patch);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.size_out, expected.size());
    EXPECT_EQ(std::string(r.target.begin(), r.target.end()), std::string(expected.begin(), expected.end()));
}

TEST(Bps, EmptyTargetAndEmptySource) {
    BpsWriter w;
    w.header(0, 0);
    // An empty target is still a success, so the applier must return a non-null pointer even with
    // no bytes to hand over.
    Result r = apply_patch(Bytes(), w.finish(Bytes(), Bytes()));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.size_out, 0u);

    BpsWriter lit;  // a patch that creates a file from nothing
    lit.header(0, 3);
    lit.target_read("new");
    size_t size = 0;
    Bytes patch = lit.finish(Bytes(), bytes_of("new"));
    // The applier is called directly here to pass a null source with size 0, which must be
    // accepted when no action reads the source.
    uint8_t* t = ApplyBps(nullptr, 0, patch.data(), patch.size(), &size);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, t + size), "new");
    std::free(t);
}

// Cutting a good patch anywhere must fail cleanly (the sanitizer build reports any stray read).
TEST(Bps, EveryTruncationFails) {
    Bytes expected;
    Bytes patch = good_patch(&expected);
    // Cuts run from an empty patch to one that lacks only its last byte. The full length is left
    // out because that patch is valid.
    for (size_t cut = 0; cut < patch.size(); cut++) {
        Bytes part(patch.begin(), patch.begin() + cut);
        Result r = apply_patch(s_source, part);
        ASSERT_FALSE(r.ok) << "cut at " << cut;
        EXPECT_EQ(r.size_out, 0u);
    }
}

TEST(Bps, RejectsHostilePatches) {
    const Bytes target = bytes_of("0123456789");
    struct Case {
        const char* name;
        std::function<Bytes()> build;
        Bytes source;
    };
    // Only the last letter differs and the length stays 36, so the size check passes and the
    // source checksum alone can tell the two apart.
    const Bytes other_source = bytes_of("0123456789abcdefghijklmnopqrstuvwxyZ");
    const Case cases[] = {
        {"source differs from the one the patch was made for",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             w.source_read(10);
             return w.finish(s_source, target);
         },
         other_source},
        {"target checksum wrong",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             w.source_read(10);
             // The footer is built for a text whose last digit differs. The patch checksum is
             // computed after that, so it matches, and only comparing the finished output finds
             // the fault.
             return w.finish(s_source, bytes_of("0123456780"));
         },
         s_source},
        {"patch checksum wrong",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             w.source_read(10);
             Bytes p = w.finish(s_source, target);
             p[p.size() - 1] ^= 0x01;
             return p;
         },
         s_source},
        {"patch body altered after its checksum",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             w.source_read(10);
             Bytes p = w.finish(s_source, target);
             // Byte 4 holds the source size 36 in a single byte, so byte 5 is the target size. The
             // flip turns 0x8A into 0x8B, which would read as 11 instead of 10.
             p[5] ^= 0x01;
             return p;
         },
         s_source},
        {"bad magic",
         [&] {
             BpsWriter w;
             // The magic is replaced before anything else is written, so the patch checksum covers
             // it and matches. The magic itself has to be compared.
             w.out = bytes_of("BPS2");
             w.header(s_source.size(), 10);
             w.source_read(10);
             return w.finish(s_source, target);
         },
         s_source},
        {"source size in the header differs",
         [&] {
             BpsWriter w;
             w.header(s_source.size() - 1, 10);
             w.source_read(10);
             return w.finish(s_source, target);
         },
         s_source},
        {"source read past the end of the source",
         [&] {
             // After four literal bytes the output position is 4: 34 more source bytes would
             // end at 38 in a 36-byte source.
             Bytes out = bytes_of("....");
             out.insert(out.end(), s_source.begin() + 4, s_source.end());
             // The two extra bytes bring the declared target to 4 + 32 + 2 = 38, the length the
             // actions produce. The target size therefore cannot be what stops the read, only the
             // end of the source.
             out.insert(out.end(), {'!', '!'});
             BpsWriter w;
             w.header(s_source.size(), out.size());
             w.target_read("....");
             w.source_read(34);
             return w.finish(s_source, out);
         },
         s_source},
        {"source copy past the end of the source",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             w.source_copy(10, 30);  // bytes 30..39 of a 36-byte source
             return w.finish(s_source, target);
         },
         s_source},
        {"source copy moved before the start",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             // This copy is valid: it reads bytes 3 to 7 and leaves the cursor at 8, so the next
             // move lands on -1.
             w.source_copy(5, 3);
             w.source_copy(5, -9);  // cursor 8 - 9
             return w.finish(s_source, target);
         },
         s_source},
        {"source copy moved far past the end",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             w.source_copy(10, int64_t{1} << 40);
             return w.finish(s_source, target);
         },
         s_source},
        {"target copy before anything was written",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             w.target_copy(10, 0);
             return w.finish(s_source, target);
         },
         s_source},
        {"target copy starting at the unwritten output position",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             w.source_read(4);
             // Four bytes are written, at 0 to 3, so cursor 4 is the first one without data. The
             // cursor must stay strictly below the output position.
             w.target_copy(6, 4);
             return w.finish(s_source, target);
         },
         s_source},
        {"target copy moved before the start",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             w.source_read(4);
             w.target_copy(6, -1);
             return w.finish(s_source, target);
         },
         s_source},
        {"literal past the target size",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             w.target_read("0123456789abc");
             return w.finish(s_source, target);
         },
         s_source},
        {"run past the target size",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             w.source_read(2);
             // The start is valid, since two bytes exist by then. The length is what fails: 2 +
             // 100 runs far past a target of 10.
             w.target_copy(100, 0);
             return w.finish(s_source, target);
         },
         s_source},
        {"output shorter than the target size",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 11);
             w.source_read(10);
             return w.finish(s_source, target);
         },
         s_source},
        {"literal longer than the patch body",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             // The action promises ten bytes but three follow. The 12-byte footer comes next and
             // could supply the other seven, so the limit has to be the end of the body, not the
             // end of the patch.
             w.number(((10 - 1) << 2) | 1);
             w.out.insert(w.out.end(), {'0', '1', '2'});
             return w.finish(s_source, target);
         },
         s_source},
        {"metadata longer than the patch body",
         [&] {
             BpsWriter w;
             // The numbers are written one by one because header would also append as much
             // metadata as it declares.
             w.number(s_source.size());
             w.number(10);
             w.number(1000);
             w.source_read(10);
             return w.finish(s_source, target);
         },
         s_source},
        {"number that never ends within nine bytes",
         [&] {
             BpsWriter w;
             w.number(s_source.size());
             for (int i = 0; i < 12; i++) w.out.push_back(0x7F);
             w.out.push_back(0x80);
             w.number(0);
             return w.finish(s_source, target);
         },
         s_source},
        {"action number of ten bytes",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             for (int i = 0; i < 9; i++) w.out.push_back(0x00);
             w.out.push_back(0x81);
             return w.finish(s_source, target);
         },
         s_source},
        {"largest nine-byte length",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), 10);
             for (int i = 0; i < 8; i++) w.out.push_back(0x7F);
             w.out.push_back(0xFD);  // kind 1 with a length near 2^61
             w.out.insert(w.out.end(), target.begin(), target.end());
             return w.finish(s_source, target);
         },
         s_source},
        {"target size that only fits after wrapping past 2^64",
         [&] {
             // Ten bytes encode 2^64 + 10; a decoder that let the sum wrap would read 10.
             BpsWriter w;
             w.number(s_source.size());
             // Each continuation byte adds the next power of 128, so 0x7F counts as 128 in its
             // place and each 0x7E as 127. Together they carry up to 2 * 128^9, which is 2^64, on
             // top of the first group's 10.
             w.out.insert(w.out.end(), {0x0A, 0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80});
             w.number(0);
             // The rest fits a target of 10 exactly, so a wrapped size would lead to a successful
             // patch. Only noticing the overflow makes this case fail.
             w.source_read(10);
             return w.finish(s_source, target);
         },
         s_source},
        {"target size beyond the limit",
         [&] {
             BpsWriter w;
             // The limit is widened to 64 bits before one is added, so the sum cannot wrap in a
             // narrower type.
             w.header(s_source.size(), uint64_t{BPS_MAX_TARGET_SIZE} + 1);
             w.source_read(10);
             return w.finish(s_source, target);
         },
         s_source},
        {"target size of 2^62",
         [&] {
             BpsWriter w;
             w.header(s_source.size(), uint64_t{1} << 62);
             return w.finish(s_source, target);
         },
         s_source},
    };
    // EXPECT lets the loop go on after a failure, so one run reports each case that misbehaves, by
    // name.
    for (const Case& c : cases) {
        Result r = apply_patch(c.source, c.build());
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.size_out, 0u) << c.name;
    }
}

// The same patches, made well, are accepted: the failures above come from the faults alone.
TEST(Bps, ControlsForTheHostileCases) {
    const Bytes target = bytes_of("0123456789");
    BpsWriter w;
    w.header(s_source.size(), 10);
    w.source_read(4);
    // The cursor starts at 0 with four bytes written. After copying 0123 it reads bytes 4 and 5,
    // which this same copy produced, and so ends with 01.
    w.target_copy(6, 0);  // the four bytes written so far, repeated as they grow
    Bytes expected = bytes_of("0123012301");
    Result r = apply_patch(s_source, w.finish(s_source, expected));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.target, expected);

    BpsWriter edge;  // copies ending exactly at the end of the source
    edge.header(s_source.size(), 10);
    edge.source_copy(6, 30);
    // The first copy leaves the cursor at 36, one past the last byte, which must be allowed.
    // Moving by -36 brings it back to 0 for 0123.
    edge.source_copy(4, -36);
    Bytes edge_expected = bytes_of("uvwxyz0123");
    r = apply_patch(s_source, edge.finish(s_source, edge_expected));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.target, edge_expected);
}

// Each patch carries two faults; the status names the one checked first.
TEST(Bps, StatusNamesTheFirstFaultInOrderOfChecks) {
    const Bytes target = bytes_of("0123");
    const Bytes other_source = bytes_of("0123456789abcdefghijklmnopqrstuvwxyZ");
    auto patch = [&](uint64_t target_size, bool bad_action, bool bad_target_crc) {
        BpsWriter w;
        w.header(s_source.size(), target_size);
        // The bad action asks for one byte more than the target holds. The source has 36 bytes, so
        // the read stays inside it and only the target bound is broken.
        if (bad_action)
            w.source_read(target_size + 1);
        else
            w.source_read(target_size);
        // Only the footer uses this text, so the actions still produce 0123 and the mismatch
        // appears at the final check.
        const Bytes claimed = bad_target_crc ? bytes_of("9999") : target;
        return w.finish(s_source, claimed);
    };
    Bytes ten_byte_number = bytes_of("BPS1");
    // The source size 36 is followed by a target size spread over ten bytes, one more than
    // allowed, and then an empty metadata length. The source size is right, which leaves the long
    // number as the only header fault.
    ten_byte_number.insert(ten_byte_number.end(), {0x80 | 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80});
    BpsWriter footer;
    footer.out = ten_byte_number;
    // Read downwards, the rows give the order: header numbers, source, size limit, actions,
    // result. The last two rows carry one fault and none, so they show the final check and that a
    // target equal to the limit passes.
    struct Case {
        const char* what;
        Bytes patch;
        const Bytes& source;
        uint64_t limit;
        int status;
    } cases[] = {
        {"bad header number over a wrong source", footer.finish(s_source, target), other_source, 64,
         PATCH_MALFORMED},
        {"wrong source over a target past the limit", patch(4, false, false), other_source, 3,
         PATCH_WRONG_SOURCE},
        {"target past the limit over a bad action", patch(4, true, false), s_source, 3, PATCH_TOO_LARGE},
        {"bad action over a wrong target CRC-32", patch(4, true, true), s_source, 64, PATCH_MALFORMED},
        {"wrong target CRC-32", patch(4, false, true), s_source, 64, PATCH_BAD_RESULT},
        {"a target exactly at the limit", patch(4, false, false), s_source, 4, PATCH_OK},
    };
    for (const Case& c : cases) {
        // Both outputs start with values a failure must replace, so a pointer or size left
        // untouched is caught. On failure there is nothing to free.
        uint8_t sentinel = 0;
        uint8_t* out = &sentinel;
        size_t size = 99;
        const int status = ApplyBpsWithin(c.source.data(), c.source.size(), c.patch.data(), c.patch.size(),
                                          c.limit, &out, &size);
        EXPECT_EQ(status, c.status) << c.what;
        if (status == PATCH_OK) {
            EXPECT_EQ(Bytes(out, out + size), target) << c.what;
            std::free(out);
        } else {
            EXPECT_EQ(out, nullptr) << c.what;
            EXPECT_EQ(size, 0u) << c.what;
        }
    }
}

TEST(PatchRoom, DoublesFrom32KibUpToTheLimit) {
    // At 2^40 this limit is far above the needs it is paired with, so those rows show plain
    // doubling: 32768 fits exactly, and one byte more gives 65536.
    const uint64_t big = uint64_t{1} << 40;
    struct Case {
        uint64_t needed;
        uint64_t limit;
        uint64_t room;
    } cases[] = {
        {1, big, 32768},
        {32768, big, 32768},
        {32769, big, 65536},
        {5u << 20, 16u << 20, 8u << 20},
        {9u << 20, 16u << 20, 16u << 20},
        {9u << 20, 10u << 20, 10u << 20},  // doubling stops at the limit
        {1, 1, 1},
        {100, 64, 100},  // a limit below the need never shrinks the room under it
        {(uint64_t{1} << 63) + 5, 1u << 30, (uint64_t{1} << 63) + 5},  // no endless doubling
    };
    // For the last row no 64-bit power of two is large enough: doubling 2^63 wraps to 0, and a
    // loop waiting to reach the need would not end. The need itself is returned instead.
    for (const Case& c : cases)
        EXPECT_EQ(PatchRoom(c.needed, c.limit), c.room) << c.needed << " within " << c.limit;
}

}  // namespace
