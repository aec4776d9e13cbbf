// Guards the runtime menu's software renderer against a wrong scale, panel or backdrop, writes
// outside the caller's buffer or its row padding, the wrong rows or theme on screen, text drawn
// in the wrong glyphs or widths, a toast that ignores its line limits, and a status line that
// counts down while nobody sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/runtime_ui.h"
#include "reference/ref_compare.h"
#include "runtime_ui_host.h"
#include "test_support.h"

namespace {

struct MenuDeleter {
    void operator()(VantrelRuntimeUi* ui) const { vantrel_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<VantrelRuntimeUi, MenuDeleter>;

constexpr uint32_t OPAQUE = 0xFF000000u;
constexpr uint32_t GREY = 0x00808080u;  // alpha 0: every pixel the renderer touches turns opaque

struct Picture {
    int width, height;
    std::vector<uint32_t> px;
    Picture(int w, int h, uint32_t fill = GREY) : width(w), height(h), px(static_cast<size_t>(w) * h, fill) {}
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
    void render(VantrelRuntimeUi* ui) {
        vantrel_runtime_ui_render_argb8888(ui, px.data(), width, height, width * 4);
    }
};

// A section "S" of `count` range items keyed "i0", "i1", ...
struct RowMenu {
    FakeMenuHost host;
    std::vector<std::string> keys;
    std::vector<VantrelRuntimeUiItem> items;
    Menu ui;
    explicit RowMenu(int count, const char* system = nullptr, const char* subtitle = nullptr) {
        for (int i = 0; i < count; i++) keys.push_back("i" + std::to_string(i));
        for (const std::string& k : keys)
            items.push_back(menu_item(k.c_str(), "S", VANTREL_RUNTIME_UI_RANGE, 0, 9, 1));
        VantrelRuntimeUiConfig c = host.config(items.data(), items.size());
        c.system_name = system;
        c.subtitle = subtitle;
        ui.reset(vantrel_runtime_ui_create(&c));
    }
};

TEST(RuntimeUiRender, ScaleAndPanelFollowTheHeight) {
    const uint32_t accent = OPAQUE | 0x9A5CFF;
    struct Case {
        int w, h, s, panel_x, panel_w;
    } cases[] = {
        {256, 223, 1, 6, 244},  {256, 224, 1, 6, 244},  {512, 447, 1, 134, 244},
        {512, 448, 2, 12, 488}, {600, 672, 3, 18, 564},  // narrow: width - 12 s wins over 244 s
    };
    for (const Case& c : cases) {
        RowMenu m(3);
        vantrel_runtime_ui_open(m.ui.get());
        Picture pic(c.w, c.h);
        pic.render(m.ui.get());
        const int mid = c.h / 2, right = c.panel_x + c.panel_w;
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_NE(pic.at(c.panel_x - 1, mid), accent);
        EXPECT_EQ(pic.at(c.panel_x, mid), accent);
        EXPECT_EQ(pic.at(c.panel_x + c.s - 1, mid), accent);
        EXPECT_NE(pic.at(c.panel_x + c.s, mid), accent);
        EXPECT_EQ(pic.at(right - c.s, mid), accent);
        EXPECT_NE(pic.at(right - c.s - 1, mid), accent);
        EXPECT_NE(pic.at(right, mid), accent);
        EXPECT_NE(pic.at(c.w / 2, 6 * c.s - 1), accent);  // top edge at 6 s
        EXPECT_EQ(pic.at(c.w / 2, 6 * c.s), accent);
        EXPECT_EQ(pic.at(c.w / 2, c.h - 6 * c.s - 1), accent);  // height - 12 s
        EXPECT_NE(pic.at(c.w / 2, c.h - 6 * c.s), accent);
    }
}

TEST(RuntimeUiRender, BackdropAlphaFromDim) {
    struct Case {
        float dim;  // negative: the default
        int alpha;
    } cases[] = {{-1, 130}, {1.0f, 220}, {0.0f, 0}, {0.25f, 55}};
    for (const Case& c : cases) {
        RowMenu m(1);
        if (c.dim >= 0) vantrel_runtime_ui_set_backdrop(m.ui.get(), c.dim, 1.0f);
        vantrel_runtime_ui_open(m.ui.get());
        // 259 wide: rows are blended four pixels at a time, the last three one by one
        Picture pic(259, 224, 0x00FFFFFF);
        pic.render(m.ui.get());
        // black over white leaves 255 - alpha in every channel
        const uint32_t v = static_cast<uint32_t>(255 - c.alpha);
        EXPECT_EQ(pic.at(0, 0), OPAQUE | v << 16 | v << 8 | v) << c.dim;
        EXPECT_EQ(pic.at(258, 223), pic.at(0, 0)) << c.dim;
    }
}

TEST(RuntimeUiRender, ClosedMenuDrawsOnlyItsToastAndKeepsTheStatus) {
    RowMenu m(2);
    Picture untouched(256, 224);
    Picture pic = untouched;
    vantrel_runtime_ui_set_status(m.ui.get(), "Saved");
    pic.render(m.ui.get());
    EXPECT_EQ(pic.px, untouched.px);  // closed, no toast: nothing
    EXPECT_EQ(m.ui->status_frames, 180u);

    vantrel_runtime_ui_set_toast(m.ui.get(), "Hi", nullptr);
    pic.render(m.ui.get());
    EXPECT_EQ(pic.at(0, 0), GREY);  // no backdrop
    // "HI": 12 pixels wide, box 20 x 15 centred at y 4
    EXPECT_EQ(pic.at(118, 4), OPAQUE | 0x9A5CFF);
    EXPECT_EQ(pic.at(117, 4), GREY);
    EXPECT_EQ(pic.at(137, 18), OPAQUE | 0x9A5CFF);
    EXPECT_EQ(pic.at(138, 19), GREY);
    EXPECT_EQ(m.ui->status_frames, 180u);

    vantrel_runtime_ui_open(m.ui.get());
    for (uint32_t i = 1; i <= 3; i++) {
        pic.render(m.ui.get());
        EXPECT_EQ(m.ui->status_frames, 180u - i);
    }
}

TEST(RuntimeUiRender, TextFoldsCaseSkipsHighBytesFallsBackAndStopsAtItsLimit) {
    const std::string m28(28, 'M'), m29(29, 'M'), m40(40, 'M');
    struct Case {
        std::string a, b;
        bool same;
        int width = 256;
    } cases[] = {
        {"abc xyz", "ABC XYZ", true},
        {"A\xC3\xA9"
         "B",
         "AB", true},                                 // "é": two bytes above 127, no space
        {"A`{|}~\x7F\x01", "A\"\"\"\"\"\"\"", true},  // every other code below 128 takes the fallback
        {"AB", "AC", false},
        {"A B", "AB", false},
        // 201 wide: the title runs from x 14 to its limit 187, where the 29th glyph ends exactly
        {m29, m40, true, 201},
        {m28, m29, false, 201},
        {m28, m40, true, 200},  // one pixel short of the 29th glyph
    };
    for (const Case& c : cases) {
        Picture pa(c.width, 224), pb(c.width, 224);
        for (auto [title, pic] : {std::pair{&c.a, &pa}, std::pair{&c.b, &pb}}) {
            FakeMenuHost host;
            VantrelRuntimeUiItem item = menu_item("k", "S", VANTREL_RUNTIME_UI_TOGGLE);
            VantrelRuntimeUiConfig cfg = host.config(&item, 1);
            cfg.title = title->c_str();
            Menu ui(vantrel_runtime_ui_create(&cfg));
            vantrel_runtime_ui_open(ui.get());
            pic->render(ui.get());
        }
        EXPECT_EQ(pa.px == pb.px, c.same) << c.a << " / " << c.b;
    }
}

// Null texts draw as empty ones: the row without a label, the footer with the default help.
TEST(RuntimeUiRender, NullItemTextsDrawAsEmpty) {
    Picture with_null(256, 224), with_empty(256, 224);
    for (auto [text, pic] :
         {std::pair{static_cast<const char*>(nullptr), &with_null}, std::pair{"", &with_empty}}) {
        FakeMenuHost host;
        VantrelRuntimeUiItem item = menu_item(text, text, VANTREL_RUNTIME_UI_TOGGLE);
        item.label = text;
        item.help = text;
        VantrelRuntimeUiConfig cfg = host.config(&item, 1);
        Menu ui(vantrel_runtime_ui_create(&cfg));
        vantrel_runtime_ui_open(ui.get());
        vantrel_runtime_ui_enter_section(ui.get(), 0);
        pic->render(ui.get());
    }
    EXPECT_EQ(with_null.px, with_empty.px);
    EXPECT_NE(with_null.px, Picture(256, 224).px);
}

// The rows on screen are the ones whose values the renderer asks for.
TEST(RuntimeUiRender, VisibleRowsFollowTheSelection) {
    struct Case {
        int items;
        uint64_t selected;
        const char* subtitle;
        int first, last;
    } cases[] = {
        {20, 12, nullptr, 3, 12},
        {20, 5, nullptr, 0, 9},
        {20, 9, nullptr, 0, 9},
        {20, 19, nullptr, 10, 19},
        {4, 3, nullptr, 0, 3},
        // a subtitle too wide for the title's line moves the rows down by 10: 9 rows
        {20, 12, "A SUBTITLE TOO LONG TO SHARE THE LINE", 4, 12},
        {20, 12, "SHORT", 3, 12},
    };
    for (const Case& c : cases) {
        RowMenu m(c.items, nullptr, c.subtitle);
        vantrel_runtime_ui_open(m.ui.get());
        vantrel_runtime_ui_enter_section(m.ui.get(), 0);
        m.ui->item = c.selected;
        m.host.reads.clear();
        Picture pic(256, 224);
        pic.render(m.ui.get());
        std::vector<std::string> want;
        for (int i = c.first; i <= c.last; i++) want.push_back("i" + std::to_string(i));
        EXPECT_EQ(m.host.reads, want) << c.items << "/" << c.selected;

        // the highlight: 15 rows high, 3 above the selected row's text
        const int move = c.subtitle && std::strlen(c.subtitle) > 10 ? 10 : 0;
        const int top = 38 + move + static_cast<int>(c.selected - c.first) * 15 - 3;
        const uint32_t selected_row = OPAQUE | 0x242F46;
        EXPECT_NE(pic.at(11, top - 1), selected_row);
        EXPECT_EQ(pic.at(11, top), selected_row);
        EXPECT_EQ(pic.at(11, top + 14), selected_row);
        EXPECT_NE(pic.at(11, top + 15), selected_row);
    }
}

TEST(RuntimeUiRender, ThemeBySystemNameFirstMatchWins) {
    struct Case {
        const char* system;
        uint32_t accent, separator;
    } cases[] = {
        {"PS2", 0x2D7CFF, 0x283147},     {"psx", 0x2D7CFF, 0x283147},   {"GBA", 0x766CF0, 0x342F52},
        {"gbc", 0x9A5CFF, 0x3B2943},     {"GB", 0x9A5CFF, 0x2D381F},    {"GBX", 0x9A5CFF, 0x2D381F},
        {"Genesis", 0x16A1E6, 0x25344B}, {"nds", 0x5392EC, 0x343B44},   {"n64", 0x3473DF, 0x34363B},
        {"NES", 0xE43127, 0x33373C},     {"SNES", 0x9A5CFF, 0x2B3550},  {"N6", 0x9A5CFF, 0x2B3550},
        {"", 0x9A5CFF, 0x2B3550},        {nullptr, 0x9A5CFF, 0x2B3550},
    };
    for (const Case& c : cases) {
        RowMenu m(1, c.system);
        vantrel_runtime_ui_open(m.ui.get());
        Picture pic(256, 224);
        pic.render(m.ui.get());
        const char* name = c.system ? c.system : "(null)";
        EXPECT_EQ(pic.at(6, 112), OPAQUE | c.accent) << name;      // panel outline
        EXPECT_EQ(pic.at(128, 30), OPAQUE | c.separator) << name;  // top separator
    }
}

TEST(RuntimeUiRender, BadBuffersDrawNothingAndStridesAreHonoured) {
    RowMenu m(3);
    vantrel_runtime_ui_open(m.ui.get());
    vantrel_runtime_ui_set_toast(m.ui.get(), "T", "B");
    struct Bad {
        int w, h, stride;
    } bad[] = {{0, 224, 0}, {256, 0, 1024}, {-4, 224, 1024}, {256, 224, 4 * 256 - 1}, {256, 224, -1024}};
    for (const Bad& b : bad) {
        std::vector<uint32_t> buf(256 * 224, GREY);
        vantrel_runtime_ui_render_argb8888(m.ui.get(), buf.data(), b.w, b.h, b.stride);
        EXPECT_EQ(buf, std::vector<uint32_t>(256 * 224, GREY)) << b.w << "x" << b.h << " stride " << b.stride;
    }
    vantrel_runtime_ui_render_argb8888(m.ui.get(), nullptr, 256, 224, 1024);

    uint32_t one = GREY;  // too small for the panel: only the backdrop
    vantrel_runtime_ui_render_argb8888(m.ui.get(), &one, 1, 1, 4);
    EXPECT_EQ(one >> 24, 0xFFu);

    Picture tight(256, 224);
    tight.render(m.ui.get());
    // padded rows, one with an odd stride that leaves rows unaligned
    for (int pad : {8, 2}) {
        const int stride = 256 * 4 + pad;
        std::vector<unsigned char> bytes(static_cast<size_t>(stride) * 224 + 4, 0xA5);
        for (int y = 0; y < 224; y++) {
            for (int x = 0; x < 256; x++)
                std::memcpy(&bytes[static_cast<size_t>(y) * stride + x * 4], &GREY, 4);
        }
        uint32_t* base = reinterpret_cast<uint32_t*>(bytes.data());
        vantrel_runtime_ui_render_argb8888(m.ui.get(), base, 256, 224, stride);
        for (int y = 0; y < 224; y++) {
            const unsigned char* row = &bytes[static_cast<size_t>(y) * stride];
            ASSERT_EQ(std::memcmp(row, &tight.px[static_cast<size_t>(y) * 256], 256 * 4), 0) << "row " << y;
            for (int i = 256 * 4; i < stride; i++) ASSERT_EQ(row[i], 0xA5) << "padding of row " << y;
        }
    }
}

TEST(RuntimeUiRender, ToastLinesAndWidthAreBounded) {
    std::string twenty;
    for (int i = 0; i < 20; i++) twenty += "L" + std::to_string(i % 10) + "\n";
    struct Case {
        const char* title;
        std::string body;
        int lines;
    } cases[] = {
        {"T", "", 1},      {"", "A", 1},  {"T", "A\nB", 3}, {"T", "A\n", 2},
        {"", "A\n\nB", 3}, {"", "\n", 1}, {"T", twenty, 8}, {"", twenty, 8},
    };
    const uint32_t accent = OPAQUE | 0x9A5CFF;
    for (const Case& c : cases) {
        RowMenu m(1);
        vantrel_runtime_ui_set_toast(m.ui.get(), c.title, c.body.c_str());
        Picture pic(256, 224);
        pic.render(m.ui.get());
        const int bottom = 4 + c.lines * 9 + 6 - 1;  // last row of the outline
        EXPECT_EQ(pic.at(128, bottom), accent) << c.title << "|" << c.body;
        EXPECT_EQ(pic.at(128, bottom + 1), GREY) << c.title << "|" << c.body;
    }

    RowMenu wide(1);
    const std::string long_body(500, 'W');
    vantrel_runtime_ui_set_toast(wide.ui.get(), nullptr, long_body.c_str());
    Picture pic(256, 224);
    pic.render(wide.ui.get());
    EXPECT_EQ(pic.at(0, 10), GREY);  // box: width - 2 s wide, from x = 1
    EXPECT_EQ(pic.at(1, 10), accent);
    EXPECT_EQ(pic.at(254, 10), accent);
    EXPECT_EQ(pic.at(255, 10), GREY);
}

// ---- reference picture ---------------------------------------------------------------------

// A game picture to draw over: colour bands with a diagonal stripe, so blending shows.
Picture game_picture(int w, int h) {
    Picture pic(w, h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const uint32_t r = static_cast<uint32_t>(x * 255 / w), g = static_cast<uint32_t>(y * 255 / h);
            const uint32_t b = ((x + y) / 16) % 2 ? 0xC0 : 0x30;
            pic.px[static_cast<size_t>(y) * w + x] = OPAQUE | r << 16 | g << 8 | b;
        }
    }
    return pic;
}

// An open standard menu in its Display section with a status line and a two-line toast, as a
// game host at 512 x 448 shows it.
TEST(RuntimeUiRender, StandardMenuWithToastMatchesReferencePicture) {
    FakeMenuHost host;
    host.values = {{"display.fullscreen", 1},     {"display.window_scale", 3}, {"display.view_mode", 2},
                   {"display.widescreen_hud", 1}, {"display.menu_dim", 60},    {"display.menu_opacity", 90}};
    VantrelRuntimeUiStandardConfig sc{};
    sc.menu = host.config(nullptr, 0);
    sc.menu.title = "Pellory";
    sc.menu.subtitle = "Super NES";
    sc.menu.system_name = "SNES";
    sc.features = ~0ull >> 42;  // bits 0..21: every standard item
    sc.view_mode_options = VANTREL_RUNTIME_UI_VIEW_FIXED_WIDE | VANTREL_RUNTIME_UI_VIEW_ADAPTIVE;
    Menu ui(vantrel_runtime_ui_create_standard(&sc));
    ASSERT_NE(ui, nullptr);
    for (int code :
         {VANTREL_RUNTIME_UI_INPUT_MENU, VANTREL_RUNTIME_UI_INPUT_ACCEPT, VANTREL_RUNTIME_UI_INPUT_DOWN,
          VANTREL_RUNTIME_UI_INPUT_DOWN, VANTREL_RUNTIME_UI_INPUT_LEFT}) {
        vantrel_runtime_ui_handle_input(ui.get(), code, true, false);
    }
    ASSERT_EQ(host.values["display.view_mode"], 1);  // Adaptive -> 16:9 fixed, "Saved" shows
    vantrel_runtime_ui_set_toast(ui.get(), "Slot 2 saved", "Press F7 to load it.\nState slot 2 of 10");

    Picture pic = game_picture(512, 448);
    pic.render(ui.get());

    // Every pixel is the renderer's (opaque), and the picture is its reference's.
    size_t untouched = 0;
    for (uint32_t p : pic.px) untouched += (p & OPAQUE) != OPAQUE;
    EXPECT_EQ(untouched, 0u);
    const std::string path = std::string(PELLORY_TEST_SOURCE_DIR) + "/launcher/runtime_ui_menu_512x448.png";
    EXPECT_EQ(ref_check_picture(pic.px, pic.width, pic.height, path, "../launcher-shots",
                                "runtime_ui_menu_512x448"),
              "");
}

}  // namespace
