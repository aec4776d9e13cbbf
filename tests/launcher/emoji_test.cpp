// Emoji in launcher texts: the scanner must find whole sequences (joined families, skin tones,
// keycaps, tag runs) without ever reading past the text or stalling on broken UTF-8; the
// renderer must give straight-alpha colour pictures of the asked height, one glyph per shaped
// sequence, and refuse sizes outside its limits; the flag sheet must pick the right cell, weigh
// colours by alpha, keep the earlier sheet when a new one is unfit and, once unloaded, leave no
// flag behind.
#include "launcher/emoji.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "launcher/emoji_freetype.h"
#include "test_support.h"

namespace {

// ---- UTF-8 pieces ------------------------------------------------------------------------
const std::string kGrin = "\xF0\x9F\x98\x80";        // U+1F600
const std::string kMan = "\xF0\x9F\x91\xA8";         // U+1F468
const std::string kWoman = "\xF0\x9F\x91\xA9";       // U+1F469
const std::string kGirl = "\xF0\x9F\x91\xA7";        // U+1F467
const std::string kBoy = "\xF0\x9F\x91\xA6";         // U+1F466
const std::string kThumbsUp = "\xF0\x9F\x91\x8D";    // U+1F44D
const std::string kSkinMedium = "\xF0\x9F\x8F\xBD";  // U+1F3FD
const std::string kBlackFlag = "\xF0\x9F\x8F\xB4";   // U+1F3F4
const std::string kIndexUp = "\xE2\x98\x9D";         // U+261D, emoji only with the selector
const std::string kHeart = "\xE2\x9D\xA4";           // U+2764, emoji only with the selector
const std::string kFire = "\xF0\x9F\x94\xA5";        // U+1F525
const std::string kCopyright = "\xC2\xA9";           // U+00A9
const std::string kSelector = "\xEF\xB8\x8F";        // U+FE0F
const std::string kKeycap = "\xE2\x83\xA3";          // U+20E3
const std::string kJoiner = "\xE2\x80\x8D";          // U+200D
const std::string kTagEnd = "\xF3\xA0\x81\xBF";      // U+E007F
const std::string kFamily = kMan + kJoiner + kWoman + kJoiner + kGirl + kJoiner + kBoy;

// The regional indicator of a letter 'A'..'Z'.
std::string regional(char letter) {
    return std::string("\xF0\x9F\x87") + static_cast<char>(0xA6 + (letter - 'A'));
}

// The tag character U+E0000 + c (c in 0x20..0x7E).
std::string tag(char c) {
    return std::string("\xF3\xA0") + static_cast<char>(0x80 | (c >> 6)) +
           static_cast<char>(0x80 | (c & 0x3F));
}

std::string tags(const std::string& letters) {
    std::string out;
    for (const char c : letters) out += tag(c);
    return out;
}

struct Found {
    bool found;
    size_t offset;
    size_t length;
};

// Scans a heap copy of exactly `length` bytes, so a read past the length is caught by the
// address sanitizer.
Found scan(const std::string& text, size_t start = 0, size_t length = std::string::npos) {
    const size_t n = std::min(length, text.size());
    std::vector<char> exact(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    size_t offset = 9999, len = 9999;
    const int r = vantrel_emoji_scan(exact.empty() ? "" : exact.data(), n, start, &offset, &len);
    return r ? Found{true, offset, len} : Found{false, 0, 0};
}

struct ScanCase {
    const char* name;
    std::string text;
    size_t start;
    size_t length;  // bytes of `text` given to the scanner; npos: all
    bool found;
    size_t offset;
    size_t found_length;
};

const ScanCase kScanCases[] = {
    {"copyright_alone_is_text", "a" + kCopyright + "b", 0, std::string::npos, false, 0, 0},
    {"copyright_with_selector", kCopyright + kSelector, 0, std::string::npos, true, 0, 5},
    {"digit_with_keycap", "1" + kKeycap, 0, std::string::npos, true, 0, 4},
    {"digit_selector_keycap", "1" + kSelector + kKeycap, 0, std::string::npos, true, 0, 7},
    {"hash_keycap_after_text", "x#" + kKeycap, 0, std::string::npos, true, 1, 4},
    {"digit_alone", "1", 0, std::string::npos, false, 0, 0},
    {"digit_with_selector_only", "1" + kSelector + "2", 0, std::string::npos, false, 0, 0},
    {"regional_before_letter", regional('D') + "A", 0, std::string::npos, true, 0, 4},
    {"regional_pair", regional('D') + regional('E'), 0, std::string::npos, true, 0, 8},
    {"third_regional_stands_alone", regional('D') + regional('E') + regional('F'), 8, std::string::npos, true,
     8, 4},
    {"skin_tone_joins_thumbs_up", kThumbsUp + kSkinMedium, 0, std::string::npos, true, 0, 8},
    {"second_skin_tone_is_own_element", kThumbsUp + kSkinMedium + kSkinMedium, 8, std::string::npos, true, 8,
     4},
    {"selector_emoji_takes_skin_tone", kIndexUp + kSelector + kSkinMedium, 0, std::string::npos, true, 0, 10},
    {"selector_emoji_without_selector", kIndexUp + "!", 0, std::string::npos, false, 0, 0},
    {"tag_run_with_end", kBlackFlag + tags("gbeng") + kTagEnd, 0, std::string::npos, true, 0, 28},
    {"tag_run_without_end", kBlackFlag + tags("gbeng") + "x", 0, std::string::npos, true, 0, 4},
    {"tag_end_without_tags", kBlackFlag + kTagEnd, 0, std::string::npos, true, 0, 4},
    {"family_joined", kFamily, 0, std::string::npos, true, 0, 25},
    {"trailing_joiner_left_out", kFamily + kJoiner + "!", 0, std::string::npos, true, 0, 25},
    {"joiner_before_text_left_out", kMan + kJoiner + "a", 0, std::string::npos, true, 0, 4},
    {"selector_heart_joined_to_fire", kHeart + kSelector + kJoiner + kFire, 0, std::string::npos, true, 0,
     13},
    {"stray_continuation_skipped", "\x80" + kGrin, 0, std::string::npos, true, 1, 4},
    {"text_before", "hi " + kGrin + " there", 0, std::string::npos, true, 3, 4},
    {"start_after_first", kGrin + "a" + kGrin, 4, std::string::npos, true, 5, 4},
    {"start_inside_sequence", kGrin + kGrin, 1, std::string::npos, true, 4, 4},
    {"start_past_end", kGrin, 9, std::string::npos, false, 0, 0},
    // Broken UTF-8: each broken byte advances by one, and the emoji behind it is still found.
    {"lead_byte_at_end", "ab\xF0", 0, std::string::npos, false, 0, 0},
    {"cut_sequence_then_emoji", "\xF0\x9F\x98" + kGrin, 0, std::string::npos, true, 3, 4},
    {"lead_11111xxx", "\xF8\x88\x80\x80\x80" + kGrin, 0, std::string::npos, true, 5, 4},
    {"surrogate_then_emoji", "\xED\xA0\x80" + kGrin, 0, std::string::npos, true, 3, 4},
    // Overlong forms decode as their value: an overlong "1" before U+20E3 is a keycap.
    {"overlong_digit_keycap", "\xC0\xB1" + kKeycap, 0, std::string::npos, true, 0, 5},
    // The length ends every optional part and every sequence.
    {"emoji_cut_by_length", kGrin, 0, 3, false, 0, 0},
    {"family_cut_at_joiner", kFamily, 0, 7, true, 0, 4},
    {"selector_cut_by_length", kCopyright + kSelector, 0, 4, false, 0, 0},
    {"skin_tone_cut_by_length", kThumbsUp + kSkinMedium, 0, 7, true, 0, 4},
    {"tag_end_cut_by_length", kBlackFlag + tag('g') + kTagEnd, 0, 11, true, 0, 4},
    {"empty_text", "", 0, std::string::npos, false, 0, 0},
};

class EmojiScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(EmojiScan, FindsTheSequence) {
    const ScanCase& c = GetParam();
    const Found got = scan(c.text, c.start, c.length);
    EXPECT_EQ(got.found, c.found);
    if (c.found && got.found) {
        EXPECT_EQ(got.offset, c.offset);
        EXPECT_EQ(got.length, c.found_length);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EmojiScan, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(EmojiScanInput, NullPointersFindNothing) {
    size_t offset = 7, length = 7;
    EXPECT_EQ(vantrel_emoji_scan(nullptr, 4, 0, &offset, &length), 0);
    EXPECT_EQ(vantrel_emoji_scan(kGrin.data(), 4, 0, nullptr, &length), 0);
    EXPECT_EQ(vantrel_emoji_scan(kGrin.data(), 4, 0, &offset, nullptr), 0);
    EXPECT_EQ(offset, 7u);
    EXPECT_EQ(length, 7u);
}

// Long runs: the scan stays linear and takes only what the rules allow.
TEST(EmojiScanInput, LongRunsEndWhereTheRulesSay) {
    std::string megabyte(1u << 20, 'a');
    Found f = scan(megabyte + kGrin);
    EXPECT_TRUE(f.found && f.offset == megabyte.size() && f.length == 4);

    std::string joiners = kMan;
    for (int i = 0; i < 10000; i++) joiners += kJoiner;
    f = scan(joiners + kGrin);
    EXPECT_TRUE(f.found && f.offset == 0 && f.length == 4);  // a joiner needs an element right after it
    f = scan(joiners + kGrin, 4);
    EXPECT_TRUE(f.found && f.offset == 4 + 3 * 10000u && f.length == 4);

    std::string chain;
    for (int i = 0; i < 10000; i++) chain += kMan + kJoiner;
    f = scan(chain);
    EXPECT_TRUE(f.found && f.offset == 0 && f.length == chain.size() - kJoiner.size());

    const std::string open_tags = kBlackFlag + std::string() + [] {
        std::string t;
        for (int i = 0; i < 100000; i++) t += tag('a');
        return t;
    }();
    f = scan(open_tags);
    EXPECT_TRUE(f.found && f.offset == 0 && f.length == 4);
    EXPECT_FALSE(scan(open_tags, 4).found);
}

// Random bytes, weighted towards the pieces of emoji sequences: every scan reports a sequence
// inside the text that starts at or after the start, and scanning exactly that sequence alone
// gives it back whole, so a walk over the text always advances and ends.
TEST(EmojiScanInput, RandomBytesAlwaysAdvanceInsideTheText) {
    const std::string pieces[] = {kGrin,         kMan,       kThumbsUp, kSkinMedium, kBlackFlag, kIndexUp,
                                  kHeart,        kSelector,  kKeycap,   kJoiner,     kTagEnd,    tag('x'),
                                  regional('U'), "1",        "#",       "a",         "\x80",     "\xF0\x9F",
                                  "\xE2",        "\xC0\xB1", "\xFF"};
    std::mt19937 rng(40);
    for (int round = 0; round < 3000; round++) {
        std::string text;
        const int parts = static_cast<int>(rng() % 24);
        for (int i = 0; i < parts; i++) {
            if (rng() % 4 == 0)
                text += static_cast<char>(rng());
            else
                text += pieces[rng() % std::size(pieces)];
        }
        // Cut at a random byte, often inside a sequence.
        const size_t length = text.empty() ? 0 : rng() % (text.size() + 1);
        size_t start = 0;
        int found = 0;
        while (true) {
            const Found f = scan(text, start, length);
            if (!f.found) break;
            ASSERT_GE(f.offset, start);
            ASSERT_GT(f.length, 0u);
            ASSERT_LE(f.offset + f.length, length);
            const Found alone = scan(text.substr(f.offset, f.length));
            ASSERT_TRUE(alone.found && alone.offset == 0 && alone.length == f.length)
                << "round " << round << " at " << f.offset;
            start = f.offset + f.length;
            ASSERT_LE(++found, static_cast<int>(length));
        }
    }
}

// ---- flag sheet ----------------------------------------------------------------------------

struct Rgba {
    uint8_t r, g, b, a;
};

// A generated sheet: cell size, and the colour of a few cells (all other cells transparent).
class Sheet {
   public:
    Sheet(int cell_w, int cell_h)
        : m_cw(cell_w), m_ch(cell_h), m_px(static_cast<size_t>(cell_w) * 26 * cell_h * 26 * 4) {}
    void fill(char first, char second, Rgba c) {
        for (int y = 0; y < m_ch; y++)
            for (int x = 0; x < m_cw; x++) set(first, second, x, y, c);
    }
    void set(char first, char second, int x, int y, Rgba c) {
        const size_t sx = static_cast<size_t>(second - 'A') * m_cw + x,
                     sy = static_cast<size_t>(first - 'A') * m_ch + y;
        uint8_t* p = &m_px[(sy * m_cw * 26 + sx) * 4];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
    }
    std::string write(const std::string& dir, const char* name) const {
        const std::string path = dir + "/" + name;
        EXPECT_NE(stbi_write_png(path.c_str(), m_cw * 26, m_ch * 26, 4, m_px.data(), m_cw * 26 * 4), 0);
        return path;
    }

   private:
    int m_cw, m_ch;
    std::vector<uint8_t> m_px;
};

std::string write_png(const std::string& dir, const char* name, int w, int h) {
    const std::string path = dir + "/" + name;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 0x80);
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, 1, px.data(), w), 0);
    return path;
}

class EmojiFlags : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("emoji-flags");
        // A 520 × 390 sheet: cells of 20 × 15, "DE" and "US" filled, everything else empty.
        Sheet sheet(20, 15);
        sheet.fill('D', 'E', {200, 10, 20, 255});
        sheet.fill('U', 'S', {10, 20, 200, 255});
        ASSERT_EQ(vantrel_emoji_flags_load(sheet.write(m_dir, "flags.png").c_str()), 1);
    }
    void TearDown() override { vantrel_emoji_flags_unload(); }
    std::string m_dir;
};

TEST_F(EmojiFlags, CellsScaleToTheAskedHeight) {
    EXPECT_EQ(vantrel_emoji_flags_available(), 1);
    VantrelEmojiBitmap bm{};
    ASSERT_EQ(vantrel_emoji_flags_render('D', 'E', 30, &bm), 1);
    EXPECT_EQ(bm.width, 40);
    EXPECT_EQ(bm.height, 30);
    for (int i = 0; i < bm.width * bm.height; i++) {
        ASSERT_EQ(bm.pixels[4 * i], 200);
        ASSERT_EQ(bm.pixels[4 * i + 2], 20);
        ASSERT_EQ(bm.pixels[4 * i + 3], 255);
    }
    vantrel_emoji_free(&bm);
    EXPECT_EQ(bm.pixels, nullptr);
    EXPECT_EQ(bm.width, 0);
    vantrel_emoji_free(nullptr);
}

TEST_F(EmojiFlags, UnfitSheetsAreRefusedAndTheEarlierStays) {
    Sheet tall(20, 15);
    tall.fill('A', 'A', {1, 2, 3, 255});
    const struct {
        const char* what;
        std::string path;
    } unfit[] = {
        {"520 x 400", write_png(m_dir, "h400.png", 520, 400)},
        {"25 x 25", write_png(m_dir, "small.png", 25, 25)},
        {"100000 x 26", write_png(m_dir, "wide.png", 100000, 26)},
        {"not an image",
         [&] {
             const std::string p = m_dir + "/text.png";
             std::ofstream(p) << "not a picture";
             return p;
         }()},
        {"missing", m_dir + "/none.png"},
        {"empty path", ""},
    };
    for (const auto& u : unfit) {
        EXPECT_EQ(vantrel_emoji_flags_load(u.path.c_str()), 0) << u.what;
        EXPECT_EQ(vantrel_emoji_flags_has('D', 'E'), 1) << u.what;
        VantrelEmojiBitmap bm{};
        EXPECT_EQ(vantrel_emoji_flags_render('D', 'E', 15, &bm), 1) << u.what;
        EXPECT_EQ(bm.width, 20) << u.what;
        vantrel_emoji_free(&bm);
    }
    EXPECT_EQ(vantrel_emoji_flags_load(nullptr), 0);
    // A fit sheet replaces it wholly.
    Sheet other(26, 26);
    other.fill('A', 'A', {1, 2, 3, 255});
    ASSERT_EQ(vantrel_emoji_flags_load(other.write(m_dir, "other.png").c_str()), 1);
    EXPECT_EQ(vantrel_emoji_flags_has('D', 'E'), 0);
    EXPECT_EQ(vantrel_emoji_flags_has('A', 'A'), 1);
}

TEST_F(EmojiFlags, LettersFindTheirCell) {
    const struct {
        char first, second;
        int has;
    } cases[] = {
        {'D', 'E', 1}, {'d', 'e', 1}, {'D', 'e', 1}, {'u', 's', 1}, {'E', 'D', 0},  // empty cell
        {'0', 'E', 0}, {'D', '0', 0}, {'@', 'E', 0}, {'[', 'E', 0}, {'`', 'e', 0}, {'{', 'e', 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vantrel_emoji_flags_has(c.first, c.second), c.has) << c.first << c.second;
        VantrelEmojiBitmap bm{1, 1, nullptr};
        EXPECT_EQ(vantrel_emoji_flags_render(c.first, c.second, 15, &bm), c.has) << c.first << c.second;
        if (c.has) {
            EXPECT_EQ(bm.pixels[0], c.first == 'u' ? 10 : 200);
        } else {
            EXPECT_EQ(bm.width, 0);
            EXPECT_EQ(bm.pixels, nullptr);
        }
        vantrel_emoji_free(&bm);
    }
}

TEST_F(EmojiFlags, SizesOutsideThePictureLimitsGiveNothing) {
    for (const int size : {0, -1, 1025, 5000}) {
        VantrelEmojiBitmap bm{};
        EXPECT_EQ(vantrel_emoji_flags_render('D', 'E', size, &bm), 0) << size;
        EXPECT_EQ(bm.pixels, nullptr);
        EXPECT_EQ(vantrel_emoji_render((regional('D') + regional('E')).data(), 8, size, &bm), 0) << size;
    }
    EXPECT_EQ(vantrel_emoji_flags_render('D', 'E', 15, nullptr), 0);
    // A cell 150 times wider than high (a sheet the launcher still reads, 3,900 wide) would make a
    // picture wider than 1024 at 7 pixels.
    Sheet wide(150, 1);
    wide.fill('A', 'B', {9, 9, 9, 255});
    ASSERT_EQ(vantrel_emoji_flags_load(wide.write(m_dir, "wide-cells.png").c_str()), 1);
    VantrelEmojiBitmap bm{};
    EXPECT_EQ(vantrel_emoji_flags_render('A', 'B', 7, &bm), 0);
    EXPECT_EQ(bm.pixels, nullptr);
    ASSERT_EQ(vantrel_emoji_flags_render('A', 'B', 6, &bm), 1);  // 900 × 6 still fits
    EXPECT_EQ(bm.width, 900);
    vantrel_emoji_free(&bm);
}

// Colours are averaged weighted by alpha: a fully transparent pixel's colour must not tint the
// result, and the alpha is the plain average.
TEST_F(EmojiFlags, BoxFilterWeighsColoursByAlpha) {
    Sheet sheet(2, 2);  // 52 × 52: one output pixel at size 1 covers the whole cell
    sheet.set('F', 'R', 0, 0, {255, 0, 0, 255});
    sheet.set('F', 'R', 1, 0, {0, 0, 255, 128});
    sheet.set('F', 'R', 0, 1, {0, 255, 0, 0});  // transparent green
    sheet.set('F', 'R', 1, 1, {0, 0, 0, 0});
    ASSERT_EQ(vantrel_emoji_flags_load(sheet.write(m_dir, "fr.png").c_str()), 1);
    VantrelEmojiBitmap bm{};
    ASSERT_EQ(vantrel_emoji_flags_render('F', 'R', 1, &bm), 1);
    ASSERT_EQ(bm.width, 1);
    ASSERT_EQ(bm.height, 1);
    // Weights 1 and 128/255: red 255 / 1.502 = 169.8, blue 128 / 1.502 = 85.2,
    // alpha 1.502 / 4 * 255 = 95.7; each rounded.
    EXPECT_EQ(bm.pixels[0], 170);
    EXPECT_EQ(bm.pixels[1], 0);
    EXPECT_EQ(bm.pixels[2], 85);
    EXPECT_EQ(bm.pixels[3], 96);
    vantrel_emoji_free(&bm);
}

TEST_F(EmojiFlags, AnUnloadedSheetLeavesEveryFlagToTheFont) {
    vantrel_emoji_flags_unload();
    EXPECT_EQ(vantrel_emoji_flags_available(), 0);
    for (const char* code : {"DE", "US", "FR"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(vantrel_emoji_flags_has(code[0], code[1]), 0);
        VantrelEmojiBitmap bm{1, 1, nullptr};
        EXPECT_EQ(vantrel_emoji_flags_render(code[0], code[1], 15, &bm), 0);
        EXPECT_EQ(bm.pixels, nullptr);
    }
    vantrel_emoji_flags_unload();  // nothing left to free
    EXPECT_EQ(vantrel_emoji_flags_available(), 0);
    // A sheet loads again afterwards, and only its own cells are there.
    Sheet sheet(20, 15);
    sheet.fill('F', 'R', {9, 9, 9, 255});
    ASSERT_EQ(vantrel_emoji_flags_load(sheet.write(m_dir, "again.png").c_str()), 1);
    EXPECT_EQ(vantrel_emoji_flags_has('F', 'R'), 1);
    EXPECT_EQ(vantrel_emoji_flags_has('D', 'E'), 0);
}

TEST(EmojiFlagCode, OnlyExactlyTwoRegionalIndicators) {
    const struct {
        const char* what;
        std::string text;
        int ok;
        char first, second;
    } cases[] = {
        {"DE", regional('D') + regional('E'), 1, 'D', 'E'},
        {"AZ", regional('A') + regional('Z'), 1, 'A', 'Z'},
        {"one", regional('D'), 0, 0, 0},
        {"three", regional('D') + regional('E') + regional('F'), 0, 0, 0},
        {"cut", (regional('D') + regional('E')).substr(0, 7), 0, 0, 0},
        {"below A", regional('D') + "\xF0\x9F\x87\xA5", 0, 0, 0},
        {"above Z", regional('D') + "\xF0\x9F\x87\xC0", 0, 0, 0},
        {"emoji", regional('D') + kGrin, 0, 0, 0},
        {"text", "ABCDEFGH", 0, 0, 0},
    };
    for (const auto& c : cases) {
        char first = '?', second = '?';
        EXPECT_EQ(vantrel_emoji_flags_code(c.text.data(), c.text.size(), &first, &second), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.what;
            EXPECT_EQ(second, c.second) << c.what;
        }
    }
    const std::string de = regional('D') + regional('E');
    EXPECT_EQ(vantrel_emoji_flags_code(de.data(), 8, nullptr, nullptr), 1);
    EXPECT_EQ(vantrel_emoji_flags_code(nullptr, 8, nullptr, nullptr), 0);
}

// ---- colour-font renderer --------------------------------------------------------------------

#define REQUIRE_EMOJI_FONT()                                                                              \
    do {                                                                                                  \
        if (!vantrel_emoji_backend_available())                                                           \
            PELLORY_TEST_NEEDS("no colour emoji font found through fontconfig (fonts-noto-color-emoji)"); \
    } while (0)

VantrelEmojiBitmap render(const std::string& text, int size) {
    VantrelEmojiBitmap bm{};
    EXPECT_EQ(vantrel_emoji_render(text.data(), text.size(), size, &bm), 1) << size;
    return bm;
}

TEST(EmojiRender, GrinningFaceIsAColourPictureWithStraightAlpha) {
    REQUIRE_EMOJI_FONT();
    EXPECT_STREQ(vantrel_emoji_backend_name(), "freetype");
    VantrelEmojiBitmap bm = render(kGrin, 32);
    ASSERT_NE(bm.pixels, nullptr);
    EXPECT_EQ(bm.height, 32);
    EXPECT_GE(bm.width, 28);
    EXPECT_LE(bm.width, 40);
    int coloured = 0, straight_edge = 0, opaque = 0;
    for (int i = 0; i < bm.width * bm.height; i++) {
        const uint8_t* p = bm.pixels + 4 * i;
        const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
        if (p[3] == 255) {
            opaque++;
            if (hi - lo > 80) coloured++;
        }
        // Premultiplied colour never exceeds its alpha; the yellow rim of the face does once
        // the alpha is divided out.
        if (p[3] > 0 && p[3] < 200 && hi > p[3] + 30) straight_edge++;
    }
    EXPECT_GT(opaque, 32 * 32 / 3);
    EXPECT_GT(coloured, opaque / 2) << "the face is yellow, not grey";
    EXPECT_GT(straight_edge, 0) << "edge pixels keep their full colour";
    vantrel_emoji_free(&bm);
}

TEST(EmojiRender, JoinedFamilyIsOneGlyph) {
    REQUIRE_EMOJI_FONT();
    VantrelEmojiBitmap one = render(kGrin, 32);
    VantrelEmojiBitmap family = render(kFamily, 32);
    VantrelEmojiBitmap four = render(kMan + kWoman + kGirl + kBoy, 32);
    EXPECT_EQ(family.height, 32);
    EXPECT_LE(family.width, one.width * 3 / 2) << "the joined family shapes to one glyph";
    EXPECT_GE(four.width, one.width * 7 / 2) << "four people without joiners stay four";
    for (VantrelEmojiBitmap* bm : {&one, &family, &four}) vantrel_emoji_free(bm);
}

TEST(EmojiRender, SizesFollowTheAskedHeight) {
    REQUIRE_EMOJI_FONT();
    for (const int size : {1, 2, 16, 128, 500, 960}) {  // 1024 would be wider than 1024
        VantrelEmojiBitmap bm = render(kThumbsUp + kSkinMedium, size);
        EXPECT_EQ(bm.height, size);
        EXPECT_GE(bm.width, 1);
        EXPECT_LE(bm.width, size * 5 / 4 + 1);
        vantrel_emoji_free(&bm);
    }
}

TEST(EmojiRender, RefusedInputGivesAZeroedPicture) {
    const std::string keycap = "1" + kSelector + kKeycap;
    std::string wide;  // 40 emoji at 32 pixels: over 1024 wide
    for (int i = 0; i < 40; i++) wide += kGrin;
    const struct {
        const char* what;
        const char* text;
        size_t length;
        int size;
    } cases[] = {
        {"size 0", kGrin.data(), 4, 0},
        {"size -1", kGrin.data(), 4, -1},
        {"size 5000", kGrin.data(), 4, 5000},
        {"size 1025", kGrin.data(), 4, 1025},
        {"null text", nullptr, 4, 32},
        {"empty text", kGrin.data(), 0, 32},
        {"wider than 1024", wide.data(), wide.size(), 32},
        {"glyph the font lacks", "\xE4\xB8\xAD", 3, 32},  // U+4E2D
    };
    for (const auto& c : cases) {
        VantrelEmojiBitmap bm{5, 5, reinterpret_cast<uint8_t*>(&bm)};
        EXPECT_EQ(vantrel_emoji_render(c.text, c.length, c.size, &bm), 0) << c.what;
        EXPECT_EQ(bm.width, 0) << c.what;
        EXPECT_EQ(bm.height, 0) << c.what;
        EXPECT_EQ(bm.pixels, nullptr) << c.what;
    }
    EXPECT_EQ(vantrel_emoji_render(kGrin.data(), 4, 32, nullptr), 0);
}

// A megabyte handed to the renderer is shaped and refused, not drawn.
TEST(EmojiRender, AMegabyteOfEmojiIsRefused) {
    REQUIRE_EMOJI_FONT();
    std::string text;
    while (text.size() < (1u << 20)) text += kGrin;
    VantrelEmojiBitmap bm{};
    EXPECT_EQ(vantrel_emoji_render(text.data(), text.size(), 16, &bm), 0);
    EXPECT_EQ(bm.pixels, nullptr);
}

TEST(EmojiRender, FlagPairTakesTheSheetFirst) {
    const std::string dir = pellory_test_temp_dir("emoji-render-flags");
    struct SheetGone {
        ~SheetGone() { vantrel_emoji_flags_unload(); }
    } gone;
    Sheet sheet(20, 15);
    sheet.fill('D', 'E', {1, 254, 3, 255});  // a colour no font's flag has
    ASSERT_EQ(vantrel_emoji_flags_load(sheet.write(dir, "flags.png").c_str()), 1);
    VantrelEmojiBitmap bm = render(regional('D') + regional('E'), 15);
    ASSERT_NE(bm.pixels, nullptr);
    EXPECT_EQ(bm.width, 20);
    EXPECT_EQ(bm.height, 15);
    EXPECT_EQ(bm.pixels[1], 254);
    vantrel_emoji_free(&bm);
    // A pair whose cell is empty goes to the font, which has a picture of its own.
    if (vantrel_emoji_backend_available()) {
        bm = render(regional('F') + regional('R'), 15);
        EXPECT_EQ(bm.height, 15);
        vantrel_emoji_free(&bm);
    }
}

TEST(EmojiColorFontOpen, FilesThatAreNoColourFontAreRefused) {
    const std::string dir = pellory_test_temp_dir("emoji-font");
    const std::string text = dir + "/font.ttf";
    std::ofstream(text) << "not a font";
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing file", dir + "/missing.ttf"},
        {"not a font", text},
        {"empty path", ""},
        {"monochrome font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    };
    for (const auto& c : cases) EXPECT_EQ(EmojiColorFont::open(c.path.c_str(), 0), nullptr) << c.what;
    EXPECT_EQ(EmojiColorFont::open(nullptr, 0), nullptr);
    std::string path;
    int index = -1;
    if (emoji_font_find(&path, &index)) {
        EXPECT_EQ(EmojiColorFont::open(path.c_str(), 99), nullptr) << "no such face";
        EXPECT_NE(EmojiColorFont::open(path.c_str(), index), nullptr);
    }
}

// Without any colour font the backend is unavailable, answers "none" and renders nothing. Run
// in a fresh process, whose fontconfig sees an empty font folder.
TEST(EmojiRenderDeathTest, WithoutAColourFontNothingRenders) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dir = pellory_test_temp_dir("emoji-nofont");
    const std::string conf = dir + "/fonts.conf";
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << dir << "</dir><cachedir>" << dir
                        << "/cache</cachedir></fontconfig>\n";
    EXPECT_EXIT(
        {
            setenv("FONTCONFIG_FILE", conf.c_str(), 1);
            VantrelEmojiBitmap bm{};
            const int rendered = vantrel_emoji_render(kGrin.data(), 4, 32, &bm);
            const int code = vantrel_emoji_backend_available() * 4 +
                             (std::strcmp(vantrel_emoji_backend_name(), "none") == 0) * 2 + rendered;
            // The child ran the test from its start and made a folder of its own.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(2), "");
}

// One line of chat emoji drawn side by side into a PNG under the test's temporary folder, for a
// person to look at; each picture must have the asked height.
TEST(EmojiRender, LineOfEmojiWritesAPicture) {
    REQUIRE_EMOJI_FONT();
    const std::string items[] = {kGrin,
                                 kThumbsUp + kSkinMedium,
                                 kFamily,
                                 "1" + kSelector + kKeycap,
                                 kBlackFlag + tags("gbsct") + kTagEnd,
                                 kHeart + kSelector + kJoiner + kFire,
                                 kCopyright + kSelector,
                                 regional('J') + regional('P')};
    const int size = 48;
    std::vector<VantrelEmojiBitmap> parts;
    int width = 0;
    for (const std::string& item : items) {
        parts.push_back(render(item, size));
        ASSERT_EQ(parts.back().height, size);
        width += parts.back().width + 4;
    }
    std::vector<uint8_t> line(static_cast<size_t>(width) * size * 4, 0);
    int x = 0;
    for (VantrelEmojiBitmap& bm : parts) {
        for (int y = 0; y < size; y++)
            std::memcpy(&line[(static_cast<size_t>(y) * width + x) * 4],
                        bm.pixels + static_cast<size_t>(y) * bm.width * 4, static_cast<size_t>(bm.width) * 4);
        x += bm.width + 4;
        vantrel_emoji_free(&bm);
    }
    const std::string path = pellory_test_temp_dir("emoji-line") + "/emoji_line.png";
    ASSERT_NE(stbi_write_png(path.c_str(), width, size, 4, line.data(), width * 4), 0);
    std::printf("emoji line: %s\n", path.c_str());
}

}  // namespace
