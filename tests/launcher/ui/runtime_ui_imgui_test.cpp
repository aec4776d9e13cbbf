// Guards the launcher theme's selection by name (case, digits, the few letters that count) and
// its values: a wrong row, a field left over from a reused record, a swapped colour.
#include "launcher/ui/runtime_ui_imgui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "test_support.h"

namespace {

// Which theme a name picks, told by three colours that set every theme apart: the background,
// the accent and the heading colour (the two differ in the GB, GBC, N64 and DS themes).
struct Expect {
    const char* family;
    float bg_r, accent_r, accent_g, accent_text_b;
    int crt;
};
constexpr Expect kDefault{"default", 0.039f, 0.604f, 0.361f, 1.0f, 1};
constexpr Expect kPs{"ps", 0.039f, 0.18f, 0.49f, 1.0f, 0};
constexpr Expect kGb{"gb", 0.043f, 0.545f, 0.675f, 1.0f, 0};
constexpr Expect kGbc{"gbc", 0.055f, 0.859f, 0.239f, 1.0f, 0};
constexpr Expect kGba{"gba", 0.047f, 0.463f, 0.427f, 0.945f, 0};
constexpr Expect kNes{"nes", 0.051f, 0.898f, 0.196f, 0.153f, 1};
constexpr Expect kN64{"n64", 0.075f, 0.878f, 0.227f, 0.878f, 0};
constexpr Expect kNds{"nds", 0.035f, 0.078f, 0.788f, 0.929f, 0};
constexpr Expect kGe{"ge", 0.035f, 0.09f, 0.635f, 0.902f, 1};

struct NameCase {
    const char* name;  // null: no name
    Expect want;
};

const NameCase kNames[] = {
    {nullptr, kDefault},
    {"", kDefault},
    {"snes", kDefault},
    {"x64", kDefault},
    {"PS2", kPs},
    {"psx", kPs},
    {"pS", kPs},
    {"p", kDefault},
    {"GBA", kGba},
    {"gba", kGba},
    {"gbax", kGba},
    {"gbc", kGbc},
    {"GbC", kGbc},
    {"gB", kGb},
    {"gbx", kGb},
    {"gb", kGb},
    {"g", kDefault},
    {"gx", kDefault},
    {"N64", kN64},
    {"n6", kDefault},
    {"n6x", kDefault},
    {"Nds", kNds},
    {"nd", kDefault},
    {"nEs", kNes},
    {"ne", kDefault},
    {"gE", kGe},
    {"GE", kGe},
    {"genesis", kGe},
    {"n", kDefault},
    {"N64x", kN64},
    // Digits compare exactly: clearing the case bit of '6' or '4' must not make other bytes match.
    {"n\x16\x14", kDefault},
};

TEST(LauncherTheme, NamesPickTheirFamilysTheme) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name ? std::string("name \"") + c.name + "\"" : std::string("null name"));
        LauncherTheme t;
        ASSERT_EQ(launcher_theme_by_name(&t, c.name), &t);
        EXPECT_FLOAT_EQ(t.bg.x, c.want.bg_r) << c.want.family;
        EXPECT_FLOAT_EQ(t.accent.x, c.want.accent_r) << c.want.family;
        EXPECT_FLOAT_EQ(t.accent.y, c.want.accent_g) << c.want.family;
        EXPECT_FLOAT_EQ(t.accent_text.z, c.want.accent_text_b) << c.want.family;
        EXPECT_EQ(t.crt_scanlines, c.want.crt) << c.want.family;
    }
}

// A few whole rows of the table, every colour.
TEST(LauncherTheme, RowsHoldTheTablesColours) {
    struct Row {
        const char* name;
        float bg_mid[4], panel[4], panel_raised[4], control[4], control_hover[4], border[4], accent_dark[4],
            on_accent[4], text[4], text_muted[4];
    };
    const Row rows[] = {
        {"gb",
         {0.071f, 0.09f, 0.051f, 1},
         {0.082f, 0.102f, 0.059f, 1},
         {0.122f, 0.153f, 0.086f, 1},
         {0.098f, 0.125f, 0.071f, 1},
         {0.141f, 0.176f, 0.098f, 1},
         {0.18f, 0.22f, 0.125f, 1},
         {0.376f, 0.51f, 0.098f, 1},
         {0.043f, 0.055f, 0.031f, 1},
         {0.914f, 0.929f, 0.878f, 1},
         {0.545f, 0.573f, 0.475f, 1}},
        {"nds",
         {0.059f, 0.071f, 0.086f, 1},
         {0.075f, 0.086f, 0.102f, 1},
         {0.114f, 0.133f, 0.157f, 1},
         {0.094f, 0.11f, 0.129f, 1},
         {0.133f, 0.165f, 0.192f, 1},
         {0.204f, 0.235f, 0.267f, 1},
         {0.047f, 0.553f, 0.667f, 1},
         {0.02f, 0.043f, 0.055f, 1},
         {0.925f, 0.941f, 0.957f, 1},
         {0.557f, 0.596f, 0.639f, 1}},
        {"genesis",
         {0.059f, 0.082f, 0.129f, 1},
         {0.067f, 0.094f, 0.149f, 1},
         {0.106f, 0.153f, 0.235f, 1},
         {0.082f, 0.114f, 0.176f, 1},
         {0.122f, 0.173f, 0.263f, 1},
         {0.149f, 0.204f, 0.298f, 1},
         {0.055f, 0.451f, 0.702f, 1},
         {1, 1, 1, 1},
         {0.914f, 0.929f, 0.961f, 1},
         {0.498f, 0.545f, 0.643f, 1}},
    };
    auto same = [](const ImVec4& got, const float want[4]) {
        return got.x == want[0] && got.y == want[1] && got.z == want[2] && got.w == want[3];
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LauncherTheme t;
        launcher_theme_by_name(&t, r.name);
        EXPECT_TRUE(same(t.bg_mid, r.bg_mid));
        EXPECT_TRUE(same(t.panel, r.panel));
        EXPECT_TRUE(same(t.panel_raised, r.panel_raised));
        EXPECT_TRUE(same(t.control, r.control));
        EXPECT_TRUE(same(t.control_hover, r.control_hover));
        EXPECT_TRUE(same(t.border, r.border));
        EXPECT_TRUE(same(t.accent_dark, r.accent_dark));
        EXPECT_TRUE(same(t.on_accent, r.on_accent));
        EXPECT_TRUE(same(t.text, r.text));
        EXPECT_TRUE(same(t.text_muted, r.text_muted));
    }
}

TEST(LauncherTheme, SharedColoursAndMetricsAreTheSameInEveryTheme) {
    for (const char* name : {"snes", "ps", "gb", "gbc", "gba", "nes", "n64", "nds", "ge"}) {
        SCOPED_TRACE(name);
        LauncherTheme t;
        launcher_theme_by_name(&t, name);
        EXPECT_TRUE(t.ok.x == 0.275f && t.ok.y == 0.89f && t.ok.z == 0.608f && t.ok.w == 1.0f);
        EXPECT_TRUE(t.warn.x == 0.961f && t.warn.y == 0.698f && t.warn.z == 0.235f && t.warn.w == 1.0f);
        EXPECT_TRUE(t.focus.x == 0.22f && t.focus.y == 0.882f && t.focus.z == 0.902f && t.focus.w == 1.0f);
        EXPECT_TRUE(t.scanline.x == 0.0f && t.scanline.y == 0.0f && t.scanline.z == 0.0f &&
                    t.scanline.w == 0.18f);
        const float metrics[] = {t.space_xs,   t.space_sm,   t.space_md,   t.space_lg,
                                 t.radius_sm,  t.radius_lg,  t.row_height, t.font_size,
                                 t.size_large, t.size_small, t.focus_width};
        const float want[] = {4, 8, 16, 24, 6, 14, 44, 18, 34, 13, 2.5f};
        for (size_t i = 0; i < sizeof want / sizeof want[0]; i++)
            EXPECT_EQ(metrics[i], want[i]) << "metric " << i;
    }
}

// Every field is written whatever the name: a record filled with another theme, or with bytes no
// theme has, comes out the same as a fresh one.
TEST(LauncherTheme, EveryFieldOfAReusedRecordIsWritten) {
    for (const char* name : {"snes", "ps", "gb", "gbc", "gba", "nes", "n64", "nds", "ge"}) {
        SCOPED_TRACE(name);
        // A byte fill suits the record (floats and an int); it is not trivial only because its
        // ImVec4s have a constructor, which GCC's check of memset goes by.
        static_assert(std::is_trivially_copyable_v<LauncherTheme>);
        LauncherTheme fresh;
        std::memset(static_cast<void*>(&fresh), 0, sizeof fresh);
        launcher_theme_by_name(&fresh, name);
        LauncherTheme garbage;
        std::memset(static_cast<void*>(&garbage), 0xA5, sizeof garbage);
        launcher_theme_by_name(&garbage, name);
        EXPECT_EQ(std::memcmp(&fresh, &garbage, sizeof fresh), 0);
        for (const char* before : {"ps", "gb", "nes", "n64"}) {
            LauncherTheme reused;
            launcher_theme_by_name(&reused, before);
            launcher_theme_by_name(&reused, name);
            EXPECT_EQ(std::memcmp(&fresh, &reused, sizeof fresh), 0) << "after " << before;
        }
    }
}

}  // namespace
