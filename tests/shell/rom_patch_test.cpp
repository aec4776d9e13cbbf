// Guards the launcher's patch readers against wrong images and unsafe reads or writes on
// hostile patches: records cut short or lying about their size, growth that loses or
// misplaces bytes, an IPS32 offset that asks for gigabytes, and a BPS entry that decides
// differently from the host's BPS decoder it shares.
#include "shell/rom_patch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/bps_fixture.h"
#include "shell/util.h"

namespace {

using namespace bps_fixture;

using PatchFn = int (*)(const uint8_t*, size_t, const uint8_t*, size_t, uint8_t**, size_t*);

// Result of one patch call. `image` stays empty on failure, so `ok` is what tells a failure from a
// successful empty image.
struct Outcome {
    bool ok;
    Bytes image;
};

Outcome run(PatchFn fn, const Bytes& source, const Bytes& patch) {
    // Garbage in the outputs: a failure must clear them.
    uint8_t sentinel = 0;
    // Points at a real byte rather than null, so a patch function that fails without resetting its
    // outputs is caught by the checks below.
    uint8_t* image = &sentinel;
    size_t size = 12345;
    const int ok = fn(source.data(), source.size(), patch.data(), patch.size(), &image, &size);
    Outcome out{ok == 1, {}};
    if (ok == 1) {
        out.image.assign(image, image + size);
        // A successful call hands over a buffer the caller must release with free, not delete. The
        // bytes are copied into the vector first.
        std::free(image);
    } else {
        // Failure has to be exactly 0; another nonzero value would be neither success nor failure.
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(size, 0u);
    }
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    // Joins the pieces in the order given, so a case can drop or cut a single part of a patch and
    // keep the rest well formed.
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A 16-byte source, 0x10..0x1F, so a misplaced byte shows.
Bytes source16() {
    Bytes s(16);
    for (int i = 0; i < 16; i++) s[i] = static_cast<uint8_t>(0x10 + i);
    return s;
}

const Bytes kIps = bytes_of("PATCH");
const Bytes kEof = bytes_of("EOF");
// A data record: 3-byte offset, 2-byte size, the bytes.
Bytes rec(uint32_t offset, Bytes data) {
    // Numbers are stored with the high byte first. Offset bits above 24 are dropped and the size
    // must fit 16 bits. Empty data would write size 0, which readers take for a run record, so use
    // run_rec for that.
    Bytes r = {static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
               static_cast<uint8_t>(offset), static_cast<uint8_t>(data.size() >> 8),
               static_cast<uint8_t>(data.size())};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}
// A run record: offset, size 0, 2-byte run length, fill byte.
Bytes run_rec(uint32_t offset, uint16_t length, uint8_t fill) {
    // The two zero bytes are the size field, and they are what marks the record as a run: offset
    // 0, length 4 and fill 0xFF become 00 00 00 00 00 00 04 FF.
    return {static_cast<uint8_t>(offset >> 16),
            static_cast<uint8_t>(offset >> 8),
            static_cast<uint8_t>(offset),
            0,
            0,
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            fill};
}

// The source with bytes written at `at` and zeros filling any gap.
Bytes patched(Bytes base, size_t at, Bytes data) {
    // Grows the image but doesn't shrink it. With a 16-byte base, two bytes at 32 give 34 bytes,
    // of which 16..31 are zero; two bytes at 2 leave the size at 16.
    if (base.size() < at + data.size()) base.resize(at + data.size(), 0);
    std::copy(data.begin(), data.end(), base.begin() + static_cast<long>(at));
    return base;
}

TEST(RomPatch, IpsRecords) {
    const Bytes src = source16();
    struct Case {
        const char* name;
        Bytes patch;
        bool ok;
        Bytes expected;
    };
    // The cases draw the line between a patch that ends and one that is cut. Once a record has
    // been applied, fewer than three remaining bytes count as the end; with no record before them
    // they are an error. A full offset that isn't the end marker commits the reader to a whole
    // record. 0x454F46 is 'E', 'O', 'F', so that offset can't be used for data. In the "EEOF" case
    // the offset reads as "EEO" and the single 'F' is half a size field, hence the failure.
    const Case cases[] = {
        {"growth by two bytes", cat({kIps, rec(0x10, {0xAA, 0xBB}), kEof}), true,
         patched(src, 16, {0xAA, 0xBB})},
        {"growth past a gap is zero-filled", cat({kIps, rec(0x20, {0xAA, 0xBB}), kEof}), true,
         patched(src, 32, {0xAA, 0xBB})},
        {"a write inside keeps the size", cat({kIps, rec(2, {1, 2}), kEof}), true, patched(src, 2, {1, 2})},
        {"run record", cat({kIps, run_rec(0, 4, 0xFF), kEof}), true,
         patched(src, 0, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"run record that grows", cat({kIps, run_rec(15, 3, 0x77), kEof}), true,
         patched(src, 15, {0x77, 0x77, 0x77})},
        {"later records see earlier ones", cat({kIps, rec(0x18, {9}), rec(0x10, {8}), kEof}), true,
         patched(patched(src, 0x18, {9}), 0x10, {8})},
        {"ends after a record without EOF", cat({kIps, rec(1, {0xEE})}), true, patched(src, 1, {0xEE})},
        {"fewer bytes than an offset after a record", cat({kIps, rec(1, {0xEE}), {0x00, 0x00}}), true,
         patched(src, 1, {0xEE})},
        {"bytes after EOF are ignored", cat({kIps, rec(1, {0xEE}), kEof, rec(2, {0xDD})}), true,
         patched(src, 1, {0xEE})},
        {"the offset that spells EOF ends the patch", cat({kIps, rec(0x454F46, {0xAA})}), true, src},
        {"EOF alone", cat({kIps, kEof}), true, src},
        {"header alone", kIps, false, {}},
        {"header and part of an offset", cat({kIps, {0x00, 0x00}}), false, {}},
        {"offset without its size", cat({kIps, {0x00, 0x00, 0x01}}), false, {}},
        {"size cut in half", cat({kIps, {0x00, 0x00, 0x01, 0x00}}), false, {}},
        {"data shorter than the size says", cat({kIps, {0x00, 0x00, 0x01, 0x00, 0x04, 1, 2, 3}}), false, {}},
        {"a record cut after a good one",
         cat({kIps, rec(1, {0xEE}), {0x00, 0x00, 0x02, 0x00, 0x02, 0xDD}}),
         false,
         {}},
        {"run record without its fill byte",
         cat({kIps, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04}}),
         false,
         {}},
        {"run record without its length", cat({kIps, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00}}), false, {}},
        {"IPS32 end marker in an IPS patch is a record", cat({kIps, bytes_of("EEOF")}), false, {}},
        {"unknown header", cat({bytes_of("PATCx"), kEof}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // rom_patch_apply has to choose the reader from the header, while ips_apply is called
        // directly. Both must give the same result for each case.
        for (PatchFn fn : {&ips_apply, &rom_patch_apply}) {
            const Outcome o = run(fn, src, c.patch);
            EXPECT_EQ(o.ok, c.ok);
            // For refused patches there is no image to compare; run has already checked that the
            // outputs were cleared.
            if (c.ok) {
                EXPECT_EQ(o.image, c.expected);
            }
        }
    }
}

TEST(RomPatch, IpsOnAnEmptySource) {
    // Offset 0x1000 is 4,096, so the result is 4,097 bytes: zeros and then 0x42. Nothing of it
    // comes from the source.
    const Outcome grown = run(&ips_apply, {}, cat({kIps, rec(0x1000, {0x42}), kEof}));
    ASSERT_TRUE(grown.ok);
    EXPECT_EQ(grown.image, patched({}, 0x1000, {0x42}));  // past the first 4,096 bytes of room
    // A patch without records on an empty source is a success with zero bytes, not a failure.
    const Outcome nothing = run(&ips_apply, {}, cat({kIps, kEof}));
    ASSERT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.image.empty());
}

Bytes rec32(uint32_t offset, Bytes data) {
    // Differs from rec in the four-byte offset alone; the size field keeps its two bytes, high
    // byte first.
    Bytes r = {static_cast<uint8_t>(offset >> 24),     static_cast<uint8_t>(offset >> 16),
               static_cast<uint8_t>(offset >> 8),      static_cast<uint8_t>(offset),
               static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

TEST(RomPatch, Ips32Offsets) {
    const Bytes src = source16();
    const Bytes hdr = bytes_of("IPS32");
    const Bytes eeof = bytes_of("EEOF");

    // Past 16 MiB, which a 24-bit offset cannot reach.
    const Outcome far = run(&rom_patch_apply, src, cat({hdr, rec32(0x01000000, {0xAB, 0xCD}), eeof}));
    ASSERT_TRUE(far.ok);
    // Two bytes at 0x01000000 end at 0x01000002. This is an ASSERT because the lines below index
    // into the image and must not run if it is shorter.
    ASSERT_EQ(far.image.size(), 0x01000002u);
    EXPECT_EQ(Bytes(far.image.begin(), far.image.begin() + 16), src);
    EXPECT_EQ(far.image[0x01000000], 0xAB);
    EXPECT_EQ(far.image[0x01000001], 0xCD);
    // Counts the wrong bytes and checks once at the end, instead of running an expectation for
    // each of about 16 million bytes. The range starts at 16, behind the source.
    size_t nonzero = 0;
    for (size_t i = 16; i < 0x01000000; i++) nonzero += far.image[i] != 0;
    EXPECT_EQ(nonzero, 0u);

    struct Case {
        const char* name;
        Bytes patch;
        bool ok;
        Bytes expected;
    };
    // The size limit applies to the end of a write, not to its offset: 0x3FFFFFFF + 2 is
    // 0x40000001, one byte more than 1 GiB. The rules for a cut patch carry over with a four-byte
    // offset, so three bytes left after a record end the patch, but three bytes right after the
    // header are an error. 0x45454F46 spells 'E', 'E', 'O', 'F'.
    const Case cases[] = {
        {"small offset", cat({hdr, rec32(3, {7}), eeof}), true, patched(src, 3, {7})},
        {"the offset that spells EEOF ends the patch", cat({hdr, rec32(0x45454F46, {7})}), true, src},
        // Each of these once grew the image by doubling until memory ran out.
        {"an offset near 4 GiB", cat({hdr, rec32(0xFFFFFF00u, {1, 2}), eeof}), false, {}},
        {"a write ending just past 1 GiB", cat({hdr, rec32(0x3FFFFFFFu, {1, 2}), eeof}), false, {}},
        {"three-byte offset left at the end", cat({hdr, rec32(3, {7}), {0, 0, 0}}), true,
         patched(src, 3, {7})},
        {"offset without its size", cat({hdr, {0, 0, 0, 3, 0}}), false, {}},
        {"header and a three-byte offset", cat({hdr, {0, 0, 3}}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called through ips_apply, which must itself tell the two headers apart and choose the
        // offset width.
        const Outcome o = run(&ips_apply, src, c.patch);
        EXPECT_EQ(o.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(o.image, c.expected);
        }
    }
}

TEST(RomPatch, DetectsFormats) {
    struct Case {
        std::string data;
        int format;
    };
    // Only the leading bytes decide, so "BPS1xyz" still counts as BPS, and a header one byte short
    // is unknown. The length is passed separately, so the reader has to check it before comparing.
    const Case cases[] = {
        {"PATCH", ROM_PATCH_IPS},    {"PATC", ROM_PATCH_UNKNOWN}, {"IPS32", ROM_PATCH_IPS32},
        {"IPS3", ROM_PATCH_UNKNOWN}, {"BPS1", ROM_PATCH_BPS},     {"BPS1xyz", ROM_PATCH_BPS},
        {"BPS", ROM_PATCH_UNKNOWN},  {"UPS1", ROM_PATCH_UNKNOWN}, {"", ROM_PATCH_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.format)
            << c.data;
    }
    // The length claims five bytes, so a reader that checked the length alone would go on to read
    // through the null pointer.
    EXPECT_EQ(ips_detect_format(nullptr, 5), ROM_PATCH_UNKNOWN);
}

TEST(RomPatch, RefusesMissingArguments) {
    const Bytes src = source16();
    const Bytes ips = cat({kIps, rec(0, {1}), kEof});
    for (PatchFn fn : {&rom_patch_apply, &ips_apply, &bps_apply}) {
        uint8_t* image = nullptr;
        size_t size = 0;
        // Each call leaves out one argument and keeps the others valid. Both outputs are required,
        // even though a caller might care for just one of them.
        EXPECT_EQ(fn(src.data(), src.size(), ips.data(), ips.size(), nullptr, &size), 0);
        EXPECT_EQ(fn(src.data(), src.size(), ips.data(), ips.size(), &image, nullptr), 0);
        EXPECT_EQ(fn(src.data(), src.size(), nullptr, ips.size(), &image, &size), 0);
        // The size of 4 is what makes the null source an error; with size 0 it is accepted, as the
        // end of this test shows.
        EXPECT_EQ(fn(nullptr, 4, ips.data(), ips.size(), &image, &size), 0);
        EXPECT_EQ(image, nullptr);
    }
    // A null source of size 0 is an empty source.
    uint8_t* image = nullptr;
    size_t size = 0;
    // The record writes one byte at offset 0, so the empty source grows to a single byte.
    ASSERT_EQ(ips_apply(nullptr, 0, ips.data(), ips.size(), &image, &size), 1);
    EXPECT_EQ(size, 1u);
    std::free(image);
}

// 36 different bytes, so a copy from the wrong position gives a visibly wrong image.
const Bytes kBpsSource = bytes_of("0123456789abcdefghijklmnopqrstuvwxyz");

TEST(RomPatch, BpsChecksAndCopies) {
    // A target copy of four bytes from one byte behind the output repeats that byte.
    BpsWriter run_patch;
    run_patch.header(kBpsSource.size(), 6);
    run_patch.source_read(1);
    run_patch.target_read("Q");
    // The copy covers output positions 2 to 5 but starts reading at 1, so it overlaps what it
    // writes. It has to go forward byte by byte; copying the four bytes as one block would pick up
    // positions that aren't written yet.
    run_patch.target_copy(4, 1);  // cursor 0 -> 1, the 'Q' just written
    const Bytes run_target = bytes_of("0QQQQQ");
    const Outcome repeated = run(&rom_patch_apply, kBpsSource, run_patch.finish(kBpsSource, run_target));
    ASSERT_TRUE(repeated.ok);
    EXPECT_EQ(repeated.image, run_target);

    // Wrong source checksum: refused before any action runs. The patch also asks for a
    // target of the full 1 GiB; a reader that allocated first would need it.
    BpsWriter big;
    big.header(kBpsSource.size(), BPS_MAX_TARGET_SIZE);
    big.source_read(4);
    Bytes wrong_source = big.finish(bytes_of("another source"), bytes_of("0123"));
    // The checksum was made from other bytes than the source passed here, so the two don't match.
    EXPECT_FALSE(run(&bps_apply, kBpsSource, wrong_source).ok);

    // Right source, wrong target checksum: the work is done, then thrown away.
    BpsWriter wrong_target;
    wrong_target.header(kBpsSource.size(), 4);
    wrong_target.source_read(4);
    // The action yields "0123", while the checksum was made for "0124". The mismatch can't show
    // until the output is complete, and run then checks that no image is handed out.
    EXPECT_FALSE(run(&bps_apply, kBpsSource, wrong_target.finish(kBpsSource, bytes_of("0124"))).ok);
}

// The launcher's entry and the host's decoder must decide every patch alike.
TEST(RomPatch, BpsEntryAgreesWithHostDecoder) {
    const Bytes& s = kBpsSource;
    const Bytes ten = bytes_of("0123456789");
    auto good = [&] {
        BpsWriter w;
        // The header carries metadata here, so a reader that doesn't skip it would take its bytes
        // for actions.
        w.header(s.size(), 10, "metadata");
        w.source_read(4);
        w.source_copy(6, 0);  // source cursor 0: "012345"
        // Four bytes read from the source at the output position give "0123", and six copied from
        // source position 0 give "012345". That fills the 10 bytes the header announces.
        return w.finish(s, bytes_of("0123012345"));
    };
    // Builds a patch from the actions in `body`, with a source checksum that matches `s`. That
    // leaves the actions, the header or the target checksum as the reason for a refusal.
    auto with = [&](auto&& body, const Bytes& target) {
        BpsWriter w;
        body(w);
        return w.finish(s, target);
    };
    struct Case {
        const char* name;
        Bytes patch;
        bool ok;
    };
    Bytes short_patch = good();
    // One byte less than the smallest BPS patch: 4 bytes of header, three numbers of at least one
    // byte and three checksums of 4 bytes make 19.
    short_patch.resize(18);
    Bytes bad_patch_crc = good();
    // The patch's own checksum comes last, so flipping a bit in the final byte spoils this
    // checksum and leaves the rest of the patch valid.
    bad_patch_crc.back() ^= 1;
    const Case cases[] = {
        {"a good patch", good(), true},
        {"18 bytes", short_patch, false},
        {"wrong patch checksum", bad_patch_crc, false},
        {"wrong source checksum",
         [&] {
             // Doesn't use `with`, because that helper makes the source checksum from `s`, and
             // this case needs one from other bytes.
             BpsWriter w;
             w.header(s.size(), 10);
             w.source_read(10);
             return w.finish(bytes_of("x"), ten);
         }(),
         false},
        {"wrong target checksum",
         with(
             [&](BpsWriter& w) {
                 w.header(s.size(), 10);
                 w.source_read(10);
             },
             bytes_of("0")),
         false},
        {"size field of 11 bytes",
         with(
             [&](BpsWriter& w) {
                 w.number(s.size());
                 // The three header numbers are written by hand here. In this encoding a set high
                 // bit ends a number, so ten 0x00 bytes and 0x80 form one target size of 11 bytes.
                 // The reader needs a limit on the length as well as on the value.
                 for (int i = 0; i < 10; i++) w.out.push_back(0x00);
                 w.out.push_back(0x80);
                 w.number(0);
                 w.source_read(10);
             },
             ten),
         false},
        {"size field overflowing 64 bits",
         with(
             [&](BpsWriter& w) {
                 w.number(s.size());
                 for (int i = 0; i < 9; i++) w.out.push_back(0x7F);
                 // Each byte carries seven bits, so nine of them use up 63. The 3 in the tenth
                 // byte then starts at bit 63 and would need 65 bits. Unchecked, the sum would
                 // wrap round to some other size.
                 w.out.push_back(0x83);
                 w.number(0);
                 w.source_read(10);
             },
             ten),
         false},
        {"source read past the source",
         with(
             [&](BpsWriter& w) {
                 // The target has room for 40 bytes but the source has only 36, so the source
                 // bound alone must stop this read.
                 w.header(s.size(), 40);
                 w.source_read(40);
             },
             Bytes(40, '0')),
         false},
        {"literal past the target",
         with(
             [&](BpsWriter& w) {
                 // The reverse situation: the literal's three bytes are in the patch, but the
                 // target has room for two.
                 w.header(s.size(), 2);
                 w.target_read("abc");
             },
             ten),
         false},
        {"literal past the patch end",
         with(
             [&](BpsWriter& w) {
                 w.header(s.size(), 10);
                 // Lengths are stored minus one, with the action in the low two bits: 9 stands for
                 // ten bytes and 1 for a literal. One byte follows, and then the 12 bytes of
                 // checksums. A reader that measured up to the end of the patch would find 13
                 // bytes and take checksums for data, so the bound must lie before them.
                 w.number((9 << 2) | 1);
                 w.out.push_back('0');
             },
             ten),
         false},
        {"source copy behind 0",
         with(
             [&](BpsWriter& w) {
                 w.header(s.size(), 10);
                 // The source cursor starts at 0 and offsets are relative to it, so -1 would read
                 // in front of the source.
                 w.source_copy(10, -1);
             },
             ten),
         false},
        {"target copy behind 0",
         with(
             [&](BpsWriter& w) {
                 w.header(s.size(), 10);
                 w.source_read(2);
                 w.target_copy(8, -1);
             },
             ten),
         false},
        {"target copy of unwritten output",
         with(
             [&](BpsWriter& w) {
                 w.header(s.size(), 10);
                 w.source_read(2);
                 // Two bytes are written, at positions 0 and 1, and the copy starts at 2. The
                 // start must be strictly below the number of bytes written, or the first byte
                 // read is one that has no value yet.
                 w.target_copy(8, 2);
             },
             ten),
         false},
        {"actions stop before the target is full",
         with(
             [&](BpsWriter& w) {
                 w.header(s.size(), 10);
                 // Nine of the ten announced bytes are produced. Running out of actions is an
                 // error in itself, and the reader may not hand out a partly filled target.
                 w.source_read(9);
             },
             ten),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome launcher = run(&bps_apply, s, c.patch);
        size_t host_size = 99;
        // The host's decoder reports failure by returning null instead of a status, and a
        // successful result is a buffer that the caller frees.
        uint8_t* host = ApplyBps(s.data(), s.size(), c.patch.data(), c.patch.size(), &host_size);
        EXPECT_EQ(launcher.ok, c.ok);
        // Both results are held against the table rather than just against each other, so a
        // mistake shared by the two entries still shows.
        EXPECT_EQ(host != nullptr, c.ok);
        if (host) {
            // If the launcher refuses a patch the host accepts, its image is empty and this
            // comparison fails too.
            EXPECT_EQ(launcher.image, Bytes(host, host + host_size));
        }
        // Runs for refused patches as well, since free accepts null.
        std::free(host);
    }
}

}  // namespace
