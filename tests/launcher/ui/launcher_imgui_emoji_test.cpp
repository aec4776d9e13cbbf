// Guards emoji text against lost or broken text: a display form cut inside a character or a
// sprite code point, a restore that does not give back what was typed, sprites made past their
// cap or pixel budget, a rasteriser called again for a known sequence, and a long edited field
// cut by fixed work buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emoji_sprite_fixture.h"
#include "launcher/ui/launcher_imgui.h"
#include "ui_harness.h"

namespace {

const std::string kGrin = utf8_of(0x1F600);
const std::string kThumb = utf8_of(0x1F44D);
const std::string kThumbMedium = kThumb + utf8_of(0x1F3FD);
const std::string kFrance = utf8_of(0x1F1EB) + utf8_of(0x1F1F7);
const std::string kGermany = utf8_of(0x1F1E9) + utf8_of(0x1F1EA);

// "{n}" in an expected text stands for sprite n's code point.
std::string with_sprites(std::string text) {
    for (int n = 0; n < 10; n++) {
        const std::string mark = "{" + std::to_string(n) + "}";
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), utf8_of(kEmojiSpriteBase + n));
    }
    return text;
}

std::string display(const std::string& text, size_t capacity) {
    std::vector<char> out(capacity + 8, 'Z');
    emoji_display(text.c_str(), out.data(), capacity);
    EXPECT_LT(std::strlen(out.data()), capacity) << "the output stays within its capacity";
    EXPECT_EQ(out[capacity], 'Z') << "written past the capacity";
    return out.data();
}

std::string restore(const std::string& text, size_t capacity) {
    std::vector<char> out(capacity + 8, 'Z');
    emoji_restore(text.c_str(), out.data(), capacity);
    EXPECT_LT(std::strlen(out.data()), capacity);
    EXPECT_EQ(out[capacity], 'Z') << "written past the capacity";
    return out.data();
}

struct DisplayCase {
    const char* name;
    int px;                         // the atlas's sprite size; 0 before the first build
    std::vector<std::string> fail;  // sequences the rasteriser cannot draw
    std::string text;
    size_t capacity;
    std::string expected;  // with {n} for sprite n
    size_t sprites;        // sprites made
    int renders;           // rasteriser calls
};

class EmojiDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(EmojiDisplay, ConvertsAndRestores) {
    const DisplayCase& c = GetParam();
    EmojiSpriteScope scope(c.px);
    for (const std::string& f : c.fail) FakeRasterizer::fails.insert(f);
    const std::string shown = display(c.text, c.capacity);
    EXPECT_EQ(shown, with_sprites(c.expected));
    EXPECT_EQ(g_emoji_sprites.size(), c.sprites);
    EXPECT_EQ(FakeRasterizer::calls, c.renders);
    bool any_ready = false;
    for (const EmojiSprite& s : g_emoji_sprites) any_ready = any_ready || s.ready;
    EXPECT_EQ(g_emoji_atlas_dirty, any_ready);
    // A display form that was not cut restores to the text, byte for byte.
    if (c.capacity > c.text.size() + 1) {
        EXPECT_EQ(restore(shown, 1024), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EmojiText, EmojiDisplay,
    ::testing::Values(
        DisplayCase{"NoEmoji", 18, {}, "hello, world", 64, "hello, world", 0, 0},
        DisplayCase{"Empty", 18, {}, "", 64, "", 0, 0},
        DisplayCase{"Ready", 18, {}, "a" + kGrin + "b", 64, "a{0}b", 1, 1},
        // The code point would leave no room for the terminator.
        DisplayCase{"ReadyCapacity5", 18, {}, "a" + kGrin, 5, "a", 1, 1},
        DisplayCase{"ReadyCapacity6", 18, {}, "a" + kGrin, 6, "a{0}", 1, 1},
        // The emoji's own bytes would be cut inside its one character: it is left out whole.
        DisplayCase{"NotReadyCapacity5", 18, {kGrin}, "a" + kGrin, 5, "a", 1, 1},
        DisplayCase{"NotReadyKeepsItsBytes", 18, {kGrin}, "a" + kGrin + "b", 64, "a" + kGrin + "b", 1, 1},
        // A sequence cut between its characters keeps the whole ones.
        DisplayCase{"NotReadyFlagCut", 18, {kFrance}, "a" + kFrance, 7, "a" + utf8_of(0x1F1EB), 1, 1},
        DisplayCase{"NoAtlasYet", 0, {}, "a" + kGrin, 64, "a" + kGrin, 0, 0},
        // One sprite per distinct sequence; each rendered once.
        DisplayCase{"VariantsAreTheirOwn",
                    18,
                    {},
                    kThumb + " " + kThumbMedium + " " + kFrance + " " + kGermany + " " + kThumb,
                    64,
                    "{0} {1} {2} {3} {0}",
                    4,
                    4},
        DisplayCase{
            "RestCutOnACharacter", 18, {}, "ab" + kGrin + "\xC3\xA9\xC3\xA9", 9, "ab{0}\xC3\xA9", 1, 1},
        DisplayCase{"InvalidBytesPassThrough",
                    18,
                    {},
                    "\x80"
                    "a\xBF\xF0\x9F",
                    64,
                    "\x80"
                    "a\xBF\xF0\x9F",
                    0,
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmojiText, NullAndEmptyBuffers) {
    EmojiSpriteScope scope(18);
    char out[8] = "keep";
    emoji_display(kGrin.c_str(), out, 0);
    emoji_restore(kGrin.c_str(), out, 0);
    EXPECT_STREQ(out, "keep");
    emoji_display(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "keep");
    emoji_restore(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "keep");
    emoji_display(kGrin.c_str(), out, 1);
    EXPECT_STREQ(out, "");
    emoji_display(kGrin.c_str(), nullptr, 16);
    emoji_restore(kGrin.c_str(), nullptr, 16);
}

TEST(EmojiText, TheSameSequenceKeepsItsCodePointAcrossTexts) {
    EmojiSpriteScope scope(18);
    EXPECT_EQ(display("x" + kGrin, 64), with_sprites("x{0}"));
    EXPECT_EQ(display(kFrance + "y" + kGrin, 64), with_sprites("{1}y{0}"));
    EXPECT_EQ(FakeRasterizer::calls, 2);
    // A sequence that failed keeps its entry and is not tried again until a re-render.
    FakeRasterizer::fails.insert(kGermany);
    EXPECT_EQ(display(kGermany, 64), kGermany);
    EXPECT_EQ(display(kGermany, 64), kGermany);
    EXPECT_EQ(FakeRasterizer::calls, 3);
    EXPECT_EQ(g_emoji_lookup.count(kGermany), 1u);
}

// 2,000 distinct sequences: the first 1,024 get sprites, the rest keep their own bytes and get
// no entry.
TEST(EmojiText, SpriteCapHolds) {
    EmojiSpriteScope scope(4);  // small pictures: the cap, not the budget, is reached first
    std::vector<std::string> sequences;
    const uint32_t singles[][2] = {
        {0x1F300, 0x1F3FA}, {0x1F400, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}};
    for (const auto& r : singles)
        for (uint32_t cp = r[0]; cp <= r[1]; cp++) sequences.push_back(utf8_of(cp));
    for (uint32_t a = 0x1F1E6; a <= 0x1F1FF && sequences.size() < 2000; a++)
        for (uint32_t b = 0x1F1E6; b <= 0x1F1FF && sequences.size() < 2000; b++)
            sequences.push_back(utf8_of(a) + utf8_of(b));
    ASSERT_EQ(sequences.size(), 2000u);
    for (size_t i = 0; i < sequences.size(); i++) {
        const std::string shown = display(sequences[i], 64);
        if (i < kEmojiSpriteCap)
            ASSERT_EQ(shown, utf8_of(kEmojiSpriteBase + static_cast<uint32_t>(i))) << i;
        else
            ASSERT_EQ(shown, sequences[i]) << i;
    }
    EXPECT_EQ(g_emoji_sprites.size(), kEmojiSpriteCap);
    EXPECT_EQ(g_emoji_lookup.size(), kEmojiSpriteCap);
    EXPECT_EQ(FakeRasterizer::calls, static_cast<int>(kEmojiSpriteCap));
    EXPECT_EQ(g_emoji_sprite_bytes, kEmojiSpriteCap * 4 * 4 * 4);
    // Known sequences keep working past the cap.
    EXPECT_EQ(display(sequences[7], 64), utf8_of(kEmojiSpriteBase + 7));
    // The last sprite's code point restores; the one after it is not a sprite.
    EXPECT_EQ(restore(utf8_of(kEmojiSpriteBase + 1023), 64), sequences[1023]);
    EXPECT_EQ(restore(utf8_of(kEmojiSpriteBase + 1024), 64), utf8_of(kEmojiSpriteBase + 1024));
}

// Sprites of 1024 × 1024 pixels hold 4 MiB each: after two the 8 MiB budget is passed and no
// new sprite is made. Pictures larger than the rasteriser may make are not taken.
TEST(EmojiText, PixelBudgetAndOversizedPictures) {
    {
        EmojiSpriteScope scope(18);
        FakeRasterizer::side = VANTREL_EMOJI_MAX_SIDE;
        EXPECT_EQ(display(kGrin, 64), with_sprites("{0}"));
        EXPECT_EQ(display(kThumb, 64), with_sprites("{1}"));
        EXPECT_EQ(g_emoji_sprite_bytes, 2u * 1024 * 1024 * 4);
        EXPECT_EQ(display(kFrance, 64), kFrance);
        EXPECT_EQ(g_emoji_sprites.size(), 2u);
        EXPECT_EQ(g_emoji_lookup.count(kFrance), 0u);
        EXPECT_EQ(display(kGrin, 64), with_sprites("{0}"));
    }
    {
        EmojiSpriteScope scope(18);
        FakeRasterizer::side = VANTREL_EMOJI_MAX_SIDE + 1;
        EXPECT_EQ(display(kGrin, 64), kGrin);
        ASSERT_EQ(g_emoji_sprites.size(), 1u);
        EXPECT_FALSE(g_emoji_sprites[0].ready);
        EXPECT_TRUE(g_emoji_sprites[0].pixels.empty());
        EXPECT_EQ(g_emoji_sprite_bytes, 0u);
        EXPECT_FALSE(g_emoji_atlas_dirty);
    }
}

TEST(EmojiText, RestoreTakesWholePiecesOnly) {
    EmojiSpriteScope scope(18);
    ASSERT_EQ(display(kFrance, 64), with_sprites("{0}"));
    struct Case {
        std::string text;
        size_t capacity;
        std::string expected;
    };
    const Case cases[] = {
        {with_sprites("a{0}b"), 64, "a" + kFrance + "b"},
        {with_sprites("a{0}b"), 9, "a"},  // the flag's 8 bytes do not fit after "a"
        {with_sprites("a{0}b"), 10, "a" + kFrance},
        {with_sprites("{1}"), 64, with_sprites("{1}")},  // above the last sprite: unchanged
        {"\x80\xBF"
         "a",
         64,
         "\x80\xBF"
         "a"},                           // lone continuation bytes
        {"a\xF3\xB0", 64, "a\xF3\xB0"},  // a lead cut off at the end
        {"\xF3\xB0"
         "AA",
         64,
         "\xF3\xB0"
         "AA"},  // a lead without its continuation bytes
        {"\xC3\xA9\xC3\xA9", 4, "\xC3\xA9"},
        {"ab", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text) + " capacity " + std::to_string(c.capacity));
        EXPECT_EQ(restore(c.text, c.capacity), c.expected);
    }
}

// An edited field turns a typed emoji into its sprite, keeps the cursor after it and loses
// nothing of a long text.
TEST(EmojiText, InputCallbackKeepsLongFieldsWhole) {
    EmojiSpriteScope scope(18);
    UiHarness ui;
    std::vector<char> field(4096, 0);
    const std::string start(4000, 'x');
    std::memcpy(field.data(), start.data(), start.size());
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 480));
        ImGui::Begin("chat");
        ImGui::InputText("##line", field.data(), field.size(), ImGuiInputTextFlags_CallbackEdit,
                         emoji_input_callback);
        ImGui::End();
    };
    ui.frame(draw);
    ASSERT_TRUE(ui.click("##line"));
    ui.key(ImGuiKey_End);
    ui.type(kGrin.c_str());
    ui.frame();
    EXPECT_EQ(std::string(field.data()), start + with_sprites("{0}"));
    ui.type("z");
    ui.frame();
    ui.type(kFrance.c_str());
    ui.frame();
    const std::string shown = field.data();
    EXPECT_EQ(shown, start + with_sprites("{0}z{1}"));
    std::vector<char> plain(8192);
    emoji_restore(shown.c_str(), plain.data(), plain.size());
    EXPECT_EQ(std::string(plain.data()), start + kGrin + "z" + kFrance);
}

}  // namespace
