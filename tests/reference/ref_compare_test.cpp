// Guards the comparison tool against hiding real differences: a picture conversion that picks
// the wrong half-column, a work RAM exclusion that swallows more than its bits, and an audio
// comparison that lets a wrong pitch or level through (or fails on a mere shift in time).
#include "reference/ref_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The check every suite runs against its committed reference pictures: a missing reference
// fails and leaves the candidate, a difference beyond the tolerance fails and leaves the candidate
// and a difference picture with the differing pixels in magenta, rounding within it passes.
TEST(RefPicture, ReferenceCheckLeavesCandidateAndDifference) {
    const std::string dir = pellory_test_temp_dir("ref-check");
    const std::string shots = dir + "/shots";
    const std::vector<uint32_t> picture = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xFFFFFF, 0x000000};
    const std::string reference = dir + "/pic.png";

    const std::string missing = ref_check_picture(picture, 3, 2, reference, shots, "pic");
    EXPECT_NE(missing.find("no reference picture"), std::string::npos) << missing;
    std::vector<uint32_t> back;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(ref_read_png(shots + "/pic.png", &back, &w, &h));
    EXPECT_EQ(back, picture);
    ASSERT_TRUE(ref_write_png(reference, picture, 3, 2));
    EXPECT_EQ(ref_check_picture(picture, 3, 2, reference, shots, "pic"), "");

    // Alpha does not count; three levels pass with a tolerance of three, four do not.
    std::vector<uint32_t> rounded = picture;
    rounded[0] = 0xFF132330;
    rounded[4] = 0xFFFCFFFF;
    EXPECT_EQ(ref_check_picture(rounded, 3, 2, reference, shots, "rounded", 3), "");
    EXPECT_NE(ref_check_picture(rounded, 3, 2, reference, shots, "rounded", 2), "");
    std::vector<uint32_t> changed = picture;
    changed[4] = 0xFBFFFF;
    const std::string differs = ref_check_picture(changed, 3, 2, reference, shots, "changed", 3);
    EXPECT_NE(differs.find("1 pixels differ"), std::string::npos) << differs;
    ASSERT_TRUE(ref_read_png(shots + "/changed_diff.png", &back, &w, &h));
    ASSERT_EQ(back.size(), 6u);
    for (size_t i = 0; i < back.size(); i++) EXPECT_EQ(back[i] == 0xFF00FFu, i == 4) << "pixel " << i;
    ASSERT_TRUE(ref_read_png(shots + "/changed.png", &back, &w, &h));
    EXPECT_EQ(back, changed);

    // Another size fails however alike the pixels are.
    const std::string size = ref_check_picture(picture, 2, 3, reference, shots, "size");
    EXPECT_NE(size.find("2x3"), std::string::npos) << size;
}

TEST(RefPicture, ColourIsComparedAtFifteenBits) {
    // Both expansions of 5-bit colour keep the top five bits: v << 3 | v >> 2 and v * 255 / 31.
    for (uint32_t v = 0; v < 32; v++) {
        const uint32_t a = v << 3 | v >> 2, b = v * 255 / 31;
        EXPECT_EQ(ref_rgb8_to_15(a << 16 | b << 8 | a), v | v << 5 | v << 10) << v;
    }
    EXPECT_EQ(ref_rgb8_to_15(0x08FF00), 1u | 31u << 5);
}

TEST(RefPicture, HalfColumnsAndSizes) {
    // One row of 512: sub-screen half-columns hold 1, 2, ..., main-screen ones 100, 101, ...
    std::vector<uint32_t> row(512);
    for (uint32_t x = 0; x < 256; x++) {
        row[2 * x] = (x + 1) << 3;
        row[2 * x + 1] = (x + 100) << 19;
    }
    const Picture15 sub = ref_picture_from_xrgb(row, 512, 1, 256, 0);
    const Picture15 main_screen = ref_picture_from_xrgb(row, 512, 1, 256, 1);
    ASSERT_EQ(sub.pixels.size(), 256u);
    ASSERT_EQ(main_screen.pixels.size(), 256u);
    EXPECT_EQ(sub.pixels[5], (6u & 31) << 10);
    EXPECT_EQ(main_screen.pixels[5], (105u & 31));

    // Neither 256 nor half of the width: nothing to compare, which the comparison reports.
    EXPECT_TRUE(ref_picture_from_xrgb(row, 512, 1, 200).pixels.empty());
    EXPECT_TRUE(ref_picture_from_xrgb(row, 512, 2, 256).pixels.empty()) << "fewer pixels than rows x columns";
    EXPECT_TRUE(ref_compare_pictures(sub, Picture15{}).size_mismatch);
}

// An interlaced picture is 448 lines, the two fields woven: each field must come out whole and
// alone, or a comparison against the wrong field passes or fails for nothing.
TEST(RefPicture, FieldsOfAnInterlacedPicture) {
    // Line y, column x: red = y & 31, green = x half-column parity, blue = y >> 5.
    std::vector<uint32_t> woven(512 * 448);
    for (uint32_t y = 0; y < 448; y++) {
        for (uint32_t x = 0; x < 512; x++)
            woven[y * 512 + x] = (y & 31) << 19 | (x & 1) << 11 | (y >> 5) << 3;
    }
    for (uint32_t field = 0; field < 2; field++) {
        const Picture15 p = ref_picture_normalised(woven, 512, 448, 1, field);
        ASSERT_EQ(p.width, 256u);
        ASSERT_EQ(p.height, 224u);
        for (const uint32_t line : {0u, 1u, 100u, 223u}) {
            const uint32_t y = 2 * line + field;
            EXPECT_EQ(p.pixels[line * 256 + 7], (y & 31) | 1u << 5 | (y >> 5) << 10) << "field " << field;
        }
    }
    // The other half-column; and a 224-line picture stays as it is whatever the field.
    EXPECT_EQ(ref_picture_normalised(woven, 512, 448, 0, 1).pixels[0], 1u);
    const Picture15 flat = ref_picture_normalised(woven, 512, 224, 0, 1);
    ASSERT_EQ(flat.height, 224u);
    EXPECT_EQ(flat.pixels[3 * 256], 3u) << "line 3 of a progressive picture is line 3";
}

TEST(RefPicture, ReportsTheFirstDifferenceAndTheCount) {
    Picture15 a;
    a.width = 4;
    a.height = 2;
    a.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    Picture15 b = a;
    EXPECT_EQ(ref_compare_pictures(a, b).differing, 0u);
    b.pixels[6] = 0x7FFF;
    b.pixels[7] = 0;
    const PictureDiff d = ref_compare_pictures(a, b);
    EXPECT_EQ(d.differing, 2u);
    EXPECT_EQ(d.first_x, 2);
    EXPECT_EQ(d.first_y, 1);
    EXPECT_EQ(d.ours, 7);
    EXPECT_EQ(d.reference, 0x7FFF);
}

TEST(RefMemory, ExclusionsCoverOnlyTheirBytesAndBits) {
    std::vector<uint8_t> ours(64, 0), ref(64, 0);
    // Every second byte from 16 to 31 may differ in bit 7 only.
    const std::vector<ByteRange> excluded = {{16, 31, 2, 1, 0x80}};
    ref[16] = 0x80;  // set apart
    ref[18] = 0x80;  // set apart
    EXPECT_EQ(ref_compare_memory(ours.data(), 64, ref.data(), 64, excluded).differing, 0u);
    EXPECT_EQ(ref_compare_memory(ours.data(), 64, ref.data(), 64, excluded).differing_excluded, 2u);

    struct Case {
        size_t addr;
        uint8_t value;
    } cases[] = {
        {17, 0x80},  // odd byte: not in the groups
        {20, 0x81},  // bit 0 is not in the mask
        {32, 0x80},  // past the range
        {15, 0x80},  // before it
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> r = ref;
        r[c.addr] = c.value;
        const MemoryDiff d = ref_compare_memory(ours.data(), 64, r.data(), 64, excluded);
        EXPECT_EQ(d.differing, 1u) << c.addr;
        EXPECT_EQ(d.first, static_cast<long>(c.addr));
    }
    EXPECT_TRUE(ref_compare_memory(ours.data(), 64, ref.data(), 63, {}).size_mismatch);
}

// A stereo stream of `seconds` of silence, then a square wave of `period` samples and
// amplitude `amp` for `tone` seconds, then silence.
Audio square(double rate, double lead, double period, int amp, double tone, double tail = 0.2) {
    Audio a;
    a.rate = rate;
    const size_t n0 = static_cast<size_t>(lead * rate), n1 = static_cast<size_t>(tone * rate);
    const size_t n2 = static_cast<size_t>(tail * rate);
    for (size_t i = 0; i < n0 + n1 + n2; i++) {
        int16_t s = 0;
        if (i >= n0 && i < n0 + n1)
            s = std::fmod(static_cast<double>(i - n0), period) < period / 2 ? amp : -amp;
        a.samples.push_back(s);
        a.samples.push_back(s);
    }
    return a;
}

constexpr AudioTolerance kTol = {32.0, 0.10, 48.0, 0.01};

TEST(RefAudio, AShiftInTimeIsNoDifference) {
    const Audio ours = square(32040, 0.10, 32, 8000, 0.5);
    const Audio ref = square(32040.5, 0.13, 32, 8000, 0.5);  // starts 30 ms later
    const AudioDiff d = ref_compare_audio(ours, ref, 0.010, 3204, kTol);
    EXPECT_NEAR(static_cast<double>(d.lag), 0.03 * 32040, 40);
    EXPECT_GT(d.loud_windows, 40u);
    EXPECT_GT(d.pitch_compared, 40u);
    EXPECT_EQ(d.envelope_failures, 0u) << ref_describe(d);
    EXPECT_EQ(d.pitch_failures, 0u) << ref_describe(d);
}

TEST(RefAudio, WrongPitchOrLevelOrLengthIsFound) {
    const Audio ref = square(32040, 0.10, 32, 8000, 0.5);
    struct Case {
        const char* what;
        Audio ours;
        bool pitch;  // expect pitch failures, else loudness failures
    } cases[] = {
        {"3 % flat", square(32040, 0.10, 32 * 1.03, 8000, 0.5), true},
        {"an octave up", square(32040, 0.10, 16, 8000, 0.5), true},
        {"half as loud", square(32040, 0.10, 32, 4000, 0.5), false},
        {"released 100 ms early", square(32040, 0.10, 32, 8000, 0.4, 0.3), false},
    };
    for (const Case& c : cases) {
        const AudioDiff d = ref_compare_audio(c.ours, ref, 0.010, 3204, kTol);
        if (c.pitch) {
            EXPECT_GT(d.pitch_failures, 10u) << c.what << ": " << ref_describe(d);
        } else {
            EXPECT_GT(d.envelope_failures, 5u) << c.what << ": " << ref_describe(d);
        }
    }
}

TEST(RefAudio, PeriodAndSilenceOfWindows) {
    const Audio a = square(32000, 0.0, 40, 5000, 0.1, 0.1);
    const std::vector<AudioWindow> w = ref_audio_windows(a, 0, 0.010);
    ASSERT_EQ(w.size(), 20u);
    EXPECT_NEAR(w[3].period, 40.0, 0.5);
    EXPECT_NEAR(w[3].rms, 5000.0, 1.0);
    EXPECT_EQ(w[15].period, 0.0);
    EXPECT_EQ(w[15].rms, 0.0);
}

}  // namespace
