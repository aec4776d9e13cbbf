// Guards the launcher's font atlas against a scale that breaks text sizes, a broken font file
// reaching the rasteriser (which trusts every offset in it), emoji sprites missing from the
// atlas or drawn at the wrong size, a style that loses the theme, and data-file paths built
// wrongly.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "emoji_sprite_fixture.h"
#include "launcher/ui/launcher_imgui.h"
#include "test_support.h"
#include "ui_harness.h"

namespace {

// The build copies the launcher's fonts into its assets/fonts, one level above the tests.
std::string built_font(const char* name) {
    return asset((std::string("../assets/fonts/") + name).c_str());
}

bool exists(const std::string& path) {
    return std::filesystem::is_regular_file(path);
}

std::string write_file(const std::string& dir, const char* name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

LauncherTheme theme_named(const char* name) {
    LauncherTheme t{};
    launcher_theme_by_name(&t, name);
    return t;
}

std::string font_name(const ImFont* font) {
    return font && font->ConfigData ? font->ConfigData->Name : "";
}

TEST(Assets, PathsBesideTheExecutable) {
    const std::string folder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    struct Case {
        const char* relative;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\x\\y.ttf", "C:/x/y.ttf"},
        {"/abs/f", "/abs/f"},
        {"a\\b.png", folder + "a/b.png"},
        {"assets/fonts/LatoLatin-Regular.ttf", folder + "assets/fonts/LatoLatin-Regular.ttf"},
        {"", folder},
        {nullptr, folder},
        {"C:", folder + "C:"},      // two characters are never absolute
        {"C:x", folder + "C:x"},    // a drive letter without a slash after it
        {"1:/x", folder + "1:/x"},  // not a letter
        {"\\\\server\\share", "//server/share"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative ? c.relative : "(null)");
        EXPECT_EQ(asset(c.relative), c.expected);
    }
}

// Fonts are rasterised at scale × the theme's size and drawn at 1/scale, so logical sizes stay.
TEST(ApplyScale, ScaleRaisesRasterDensityOnly) {
    const LauncherTheme t = theme_named(nullptr);
    struct Case {
        float scale;
        float raster;
        float global;
    };
    const Case cases[] = {{1, 18, 1},   {0, 18, 1},    {-1, 18, 1},
                          {NAN, 18, 1}, {2, 36, 0.5f}, {1.5f, 27, 1 / 1.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        UiHarness ui;
        apply_scale(t, c.scale, nullptr, nullptr, nullptr, nullptr);
        ImGuiIO& io = ImGui::GetIO();
        ASSERT_TRUE(io.Fonts->IsBuilt());
        ASSERT_EQ(io.Fonts->Fonts.Size, 1);
        EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize, c.raster);
        EXPECT_FLOAT_EQ(io.FontGlobalScale, c.global);
        float line = 0;
        ui.frame([&] { line = ImGui::GetTextLineHeight(); });
        EXPECT_NEAR(line, 18.0f, 0.01f);
        // The style keeps logical sizes whatever the scale.
        EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.x, t.space_lg);
    }
}

TEST(ApplyScale, StyleComesFromTheTheme) {
    const LauncherTheme t = theme_named("gba");
    UiHarness ui;
    apply_scale(t, 1, nullptr, nullptr, nullptr, nullptr);
    const ImGuiStyle& s = ImGui::GetStyle();
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    auto same = [](const ImVec4& a, const ImVec4& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    };
    EXPECT_EQ(s.WindowPadding.x, 24);
    EXPECT_EQ(s.FramePadding.x, 16);
    EXPECT_EQ(s.ItemSpacing.y, 8);
    EXPECT_EQ(s.FrameRounding, 6);
    EXPECT_EQ(s.ChildRounding, 14);
    EXPECT_EQ(s.FrameBorderSize, 1);
    EXPECT_TRUE(same(s.Colors[ImGuiCol_Text], t.text));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_PopupBg], t.panel));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_HeaderHovered], t.control_hover));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_HeaderActive], t.accent));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_NavHighlight], t.focus));
    EXPECT_TRUE(same(s.Colors[ImGuiCol_PlotLines], dark.Colors[ImGuiCol_PlotLines]));  // not the theme's
    EXPECT_TRUE(same(s.Colors[ImGuiCol_TitleBg], dark.Colors[ImGuiCol_TitleBg]));
}

// A sprite rendered after a build gets its glyph at the next one, on the default font when the
// main font is missing, with its pixels in the atlas and its logical size kept at any scale.
TEST(ApplyScale, SpritesBecomeGlyphs) {
    const LauncherTheme t = theme_named(nullptr);
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        EmojiSpriteScope sprites(0);
        UiHarness ui;
        apply_scale(t, scale, "/no/such/font.ttf", nullptr, nullptr, nullptr);
        EXPECT_EQ(g_emoji_px, 18);
        const std::string grin = utf8_of(0x1F600);
        char out[16];
        emoji_display(grin.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), utf8_of(kEmojiSpriteBase));
        EXPECT_TRUE(g_emoji_atlas_dirty);
        const ImFont* before = ImGui::GetIO().Fonts->Fonts[0];
        EXPECT_EQ(before->FindGlyphNoFallback(static_cast<ImWchar>(kEmojiSpriteBase)), nullptr);

        apply_scale(t, scale, "/no/such/font.ttf", nullptr, nullptr, nullptr);
        EXPECT_FALSE(g_emoji_atlas_dirty);
        EXPECT_EQ(FakeRasterizer::calls, 1) << "the sprite is not rendered again at the same size";
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        const ImFont* font = atlas->Fonts[0];
        EXPECT_EQ(font_name(font).rfind("ProggyClean", 0), 0u) << font_name(font);
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(kEmojiSpriteBase));
        ASSERT_NE(glyph, nullptr);
        const float unit = scale;  // font units per logical pixel
        EXPECT_FLOAT_EQ((glyph->X1 - glyph->X0) / unit, 18);
        EXPECT_FLOAT_EQ((glyph->Y1 - glyph->Y0) / unit, 18);
        EXPECT_FLOAT_EQ(glyph->AdvanceX / unit, 19);
        EXPECT_FLOAT_EQ(glyph->Y0 / unit, 0);  // (18 - 18) / 2
        // The atlas holds the sprite's pixels where the glyph's texture coordinates point.
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
        const EmojiSprite& sprite = g_emoji_sprites[0];
        const int x0 = static_cast<int>(std::lround(glyph->U0 * w)),
                  y0 = static_cast<int>(std::lround(glyph->V0 * h));
        for (int y : {0, 9, 17})
            for (int x : {0, 5, 17})
                EXPECT_EQ(std::memcmp(pixels + (static_cast<size_t>(y0 + y) * w + x0 + x) * 4,
                                      sprite.pixels.data() + (static_cast<size_t>(y) * 18 + x) * 4, 4),
                          0)
                    << x << "," << y;
        // Drawn text: the code point's quad is 18 logical pixels wide.
        float width = 0;
        ui.frame([&] { width = ImGui::CalcTextSize(out).x; });
        EXPECT_NEAR(width, 19, 1.0f);
    }
}

// A new rounded font size renders every sprite again; a failure there leaves it without a glyph.
TEST(ApplyScale, NewFontSizeRendersSpritesAgain) {
    EmojiSpriteScope sprites(0);
    UiHarness ui;
    LauncherTheme t = theme_named(nullptr);
    apply_scale(t, 1, nullptr, nullptr, nullptr, nullptr);
    char out[32];
    emoji_display((utf8_of(0x1F600) + utf8_of(0x1F44D)).c_str(), out, sizeof out);
    ASSERT_EQ(g_emoji_sprites.size(), 2u);
    apply_scale(t, 2, nullptr, nullptr, nullptr, nullptr);  // a new scale alone re-uses the pictures
    EXPECT_EQ(FakeRasterizer::calls, 2);
    t.font_size = 24.4f;
    FakeRasterizer::fails.insert(utf8_of(0x1F44D));
    apply_scale(t, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(FakeRasterizer::calls, 4);
    EXPECT_EQ(g_emoji_px, 24);
    EXPECT_EQ(g_emoji_sprites[0].width, 24);
    EXPECT_TRUE(g_emoji_sprites[0].ready);
    EXPECT_FALSE(g_emoji_sprites[1].ready);
    EXPECT_EQ(g_emoji_sprite_bytes, 24u * 24 * 4);
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(kEmojiSpriteBase)), nullptr);
    EXPECT_EQ(font->FindGlyphNoFallback(static_cast<ImWchar>(kEmojiSpriteBase + 1)), nullptr);
}

// Broken font files count as missing: the main font falls back to the built-in one, a broken
// secondary font is left out, and the atlas builds.
TEST(ApplyScale, BrokenFontFilesAreSkipped) {
    const std::string lato = built_font("LatoLatin-Regular.ttf");
    const std::string symbols = built_font("NotoSansSymbols2-Regular.ttf");
    if (!exists(lato) || !exists(symbols))
        PELLORY_TEST_NEEDS("the build copied no fonts (fonts-lato, fonts-noto-core)");
    const std::string dir = pellory_test_temp_dir("broken_fonts");
    const std::string whole = pellory_test_read_file(lato);
    // A TrueType header that announces 1,000 tables in a 12-byte file.
    const std::string many_tables("\x00\x01\x00\x00\x03\xE8\x00\x00\x00\x00\x00\x00", 12);
    // The real font with its first glyph location moved past the glyph table.
    std::string bad_loca = whole;
    {
        const auto* d = reinterpret_cast<const unsigned char*>(bad_loca.data());
        auto be = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; i++) v = v << 8 | d[at + i];
            return v;
        };
        const uint32_t tables = be(4, 2);
        uint32_t loca = 0, head = 0;
        for (uint32_t i = 0; i < tables; i++) {
            const size_t rec = 12 + 16 * i;
            if (bad_loca.compare(rec, 4, "loca") == 0) loca = be(rec + 8, 4);
            if (bad_loca.compare(rec, 4, "head") == 0) head = be(rec + 8, 4);
        }
        ASSERT_NE(loca, 0u);
        ASSERT_NE(head, 0u);
        const bool long_offsets = be(head + 50, 2) != 0;
        const size_t entry = long_offsets ? 4 : 2;
        for (size_t i = 0; i < entry; i++) bad_loca[loca + entry + i] = '\xFF';  // the second glyph's start
    }
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty.ttf", ""},
        {"text.ttf", "this is not a font"},
        {"half.ttf", whole.substr(0, whole.size() / 2)},
        {"header.ttf", whole.substr(0, 200)},
        {"tables.ttf", many_tables},
        {"loca.ttf", bad_loca},
    };
    const LauncherTheme t = theme_named(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(dir, c.name, c.bytes);
        UiHarness ui;
        apply_scale(t, 1, path.c_str(), nullptr, path.c_str(), path.c_str());
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        ASSERT_TRUE(atlas->IsBuilt());
        ASSERT_EQ(atlas->ConfigData.Size, 1) << "nothing of the broken file was added";
        EXPECT_EQ(font_name(atlas->Fonts[0]).rfind("ProggyClean", 0), 0u);
        // As a secondary font beside a good main font.
        apply_scale(t, 1, lato.c_str(), path.c_str(), path.c_str(), nullptr);
        ASSERT_EQ(atlas->ConfigData.Size, 1);
        EXPECT_NE(font_name(atlas->Fonts[0]).find("Lato"), std::string::npos) << font_name(atlas->Fonts[0]);
    }
}

// A TrueType font of three glyphs, small enough to read: "A" a triangle, "B" a composite of the
// triangle moved right, glyph 0 empty. Each table can be altered before the file is put together.
struct TinyFont {
    static void put16(std::string* s, size_t at, uint32_t v) {
        (*s)[at] = static_cast<char>(v >> 8);
        (*s)[at + 1] = static_cast<char>(v);
    }
    static std::string be(std::initializer_list<int> words) {
        std::string s;
        for (int w : words) s += {static_cast<char>((w >> 8) & 0xFF), static_cast<char>(w & 0xFF)};
        return s;
    }

    std::string head = be({1, 0, 1, 0, 0, 0, 0x5F0F, 0x3CF5, 0,   1000, 0, 0, 0,
                           0, 0, 0, 0, 0, 0, 0,      500,    700, 0,    0, 0, 1 /* long glyph locations */,
                           0});
    std::string hhea =
        be({1, 0, 800, -200 & 0xFFFF, 0, 600, 0, 0, 500, 1, 0, 0, 0, 0, 0, 0, 0, 3 /* metrics */});
    std::string maxp = be({0, 0x5000, 3 /* glyphs */});
    std::string hmtx = be({600, 0, 600, 0, 600, 0});
    // One Windows Unicode subtable of format 4: 'A'..'B' to glyphs 1..2, and the closing segment.
    std::string cmap = be({0,
                           1,
                           3,
                           1,
                           0,
                           12,
                           4,
                           32,
                           0,
                           4,
                           4,
                           1,
                           0,
                           0x42,
                           0xFFFF,
                           0,
                           0x41,
                           0xFFFF,
                           (1 - 0x41) & 0xFFFF,
                           1,
                           0 /* range offset of 'A'..'B' */,
                           0});
    // Glyph 1: one contour of three on-curve points with 16-bit coordinates; glyph 2: glyph 1 at
    // (100, 0), its arguments words and x/y offsets.
    std::string glyph1 = be({1, 0, 0, 500, 700, 2 /* last point */, 0}) + std::string("\x01\x01\x01", 3) +
                         be({0, 500, -250 & 0xFFFF, 0, 0, 700}) + std::string(1, '\0');
    std::string glyph2 = be({-1 & 0xFFFF, 100, 0, 600, 700, 0x0003 /* flags */, 1 /* part */, 100, 0});

    std::string bytes() const {
        const std::string glyf = glyph1 + glyph2;
        std::string loca;
        for (uint32_t at : {0u, 0u, static_cast<uint32_t>(glyph1.size()), static_cast<uint32_t>(glyf.size())})
            loca += {static_cast<char>(at >> 24), static_cast<char>(at >> 16), static_cast<char>(at >> 8),
                     static_cast<char>(at)};
        const std::pair<const char*, const std::string*> tables[] = {
            {"cmap", &cmap}, {"glyf", &glyf}, {"head", &head}, {"hhea", &hhea},
            {"hmtx", &hmtx}, {"loca", &loca}, {"maxp", &maxp}};
        std::string out = be({1, 0, 7, 64, 2, 48});
        size_t at = 12 + 16 * 7;
        std::string data;
        for (const auto& [tag, table] : tables) {
            const uint32_t offset = static_cast<uint32_t>(at + data.size()),
                           length = static_cast<uint32_t>(table->size());
            out += tag;
            out += be({0, 0, static_cast<int>(offset >> 16), static_cast<int>(offset & 0xFFFF),
                       static_cast<int>(length >> 16), static_cast<int>(length & 0xFFFF)});
            data += *table;
            data.resize((data.size() + 3) & ~size_t{3}, '\0');
        }
        return out + data;
    }
};

// Each fault that would send the rasteriser outside the file, or into endless recursion, makes
// the font count as missing; the intact font is read and draws its glyphs.
TEST(ApplyScale, FontChecksFollowEveryOffset) {
    struct Case {
        const char* name;
        void (*alter)(TinyFont*);
        bool usable;
    };
    const Case cases[] = {
        {"Intact", [](TinyFont*) {}, true},
        {"CompositeContainsItself", [](TinyFont* f) { TinyFont::put16(&f->glyph2, 12, 2); }, false},
        {"CompositePartMissing", [](TinyFont* f) { TinyFont::put16(&f->glyph2, 12, 3); }, false},
        {"CompositeByMatchedPoints", [](TinyFont* f) { TinyFont::put16(&f->glyph2, 10, 0x0001); }, false},
        {"PointsPastTheGlyph", [](TinyFont* f) { TinyFont::put16(&f->glyph1, 10, 40); }, false},
        // Ten points from one repeated flag: their 40 bytes of coordinates are not there.
        {"RepeatedFlagsPastTheGlyph",
         [](TinyFont* f) {
             TinyFont::put16(&f->glyph1, 10, 9);
             f->glyph1[14] = '\x09';
             f->glyph1[15] = '\x09';
         },
         false},
        {"RangeOffsetOutsideTheMap", [](TinyFont* f) { TinyFont::put16(&f->cmap, 12 + 28, 0x4000); }, false},
        {"SearchRangeOutsideTheMap", [](TinyFont* f) { TinyFont::put16(&f->cmap, 12 + 8, 0x4000); }, false},
        {"UnknownMapFormat", [](TinyFont* f) { TinyFont::put16(&f->cmap, 12, 2); }, false},
        {"MapsToAMissingGlyph", [](TinyFont* f) { TinyFont::put16(&f->cmap, 12 + 24, (2 - 0x41) & 0xFFFF); },
         false},
        {"SegmentEndsOutOfOrder", [](TinyFont* f) { TinyFont::put16(&f->cmap, 12 + 14, 0xFFFF); }, false},
        {"NoClosingSegment", [](TinyFont* f) { TinyFont::put16(&f->cmap, 12 + 16, 0xFFFE); }, false},
        {"CompoundOfAnotherKind", [](TinyFont* f) { TinyFont::put16(&f->glyph2, 0, 0xFFFE); }, false},
        {"MoreMetricsThanTheTableHolds", [](TinyFont* f) { TinyFont::put16(&f->hhea, 34, 4); }, false},
        {"NoMetrics", [](TinyFont* f) { TinyFont::put16(&f->hhea, 34, 0); }, false},
        {"LoneOffCurvePoint",
         [](TinyFont* f) {
             TinyFont::put16(&f->glyph1, 10, 0);
             f->glyph1[14] = '\0';
         },
         false},
        {"GlyphManyLinesTall", [](TinyFont* f) { TinyFont::put16(&f->glyph1, 8, 0x7FFF); }, false},
        {"GlyphInsideOut", [](TinyFont* f) { TinyFont::put16(&f->glyph1, 6, -1 & 0xFFFF); }, false},
        {"NoHeight", [](TinyFont* f) { TinyFont::put16(&f->hhea, 6, 800); }, false},
        {"DescentAboveAscent", [](TinyFont* f) { TinyFont::put16(&f->hhea, 4, -300 & 0xFFFF); }, false},
        {"MoreGlyphsThanLocations", [](TinyFont* f) { TinyFont::put16(&f->maxp, 4, 4); }, false},
    };
    const std::string dir = pellory_test_temp_dir("tiny_fonts");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyFont font;
        c.alter(&font);
        const std::string bytes = font.bytes();
        EXPECT_EQ(launcher_font_usable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                  c.usable);
        const std::string path = write_file(dir, "tiny.ttf", bytes);
        UiHarness ui;
        apply_scale(theme_named(nullptr), 1, path.c_str(), nullptr, nullptr, nullptr);
        const ImFont* main = ImGui::GetIO().Fonts->Fonts[0];
        EXPECT_EQ(font_name(main).rfind("tiny.ttf", 0) == 0, c.usable) << font_name(main);
        if (c.usable) {
            const ImFontGlyph* a = main->FindGlyphNoFallback('A');
            const ImFontGlyph* b = main->FindGlyphNoFallback('B');
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            EXPECT_TRUE(a->Visible);
            EXPECT_NEAR(b->X1 - b->X0, a->X1 - a->X0, 1.0f);  // the same triangle, moved
        }
    }
    EXPECT_FALSE(launcher_font_usable(nullptr, 0));
}

// The shipped fonts: Lato for Latin text and its punctuation, the symbols merged into it.
TEST(ApplyScale, ShippedFontsMerge) {
    const std::string lato = built_font("LatoLatin-Regular.ttf");
    const std::string symbols = built_font("NotoSansSymbols2-Regular.ttf");
    if (!exists(lato) || !exists(symbols))
        PELLORY_TEST_NEEDS("the build copied no fonts (fonts-lato, fonts-noto-core)");
    UiHarness ui;
    apply_scale(theme_named(nullptr), 1, lato.c_str(), "", symbols.c_str(),
                asset("../assets/fonts/OpenMoji-black-glyf.ttf").c_str());
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ASSERT_TRUE(atlas->IsBuilt());
    ASSERT_EQ(atlas->ConfigData.Size, 2);
    const ImFont* font = atlas->Fonts[0];
    EXPECT_NE(font_name(font).find("Lato"), std::string::npos);
    EXPECT_NE(font->FindGlyphNoFallback(0x00E9), nullptr);  // é
    EXPECT_NE(font->FindGlyphNoFallback(0x2026), nullptr);  // …
    EXPECT_NE(font->FindGlyphNoFallback(0x2654), nullptr);  // ♔ from the symbols
    EXPECT_NE(font->FindGlyphNoFallback(0x2B1F), nullptr);  // ⬟ from the symbols
}

}  // namespace
