// Guards the presentation rules against misplaced or mis-scaled pictures (the aspect fit), a
// renderer list that offers what cannot be chosen, a stored choice that maps onto the wrong
// output method or hint, and an SDL backend whose window does not show the frame it was given.
#include "host/renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_main.h"
#include "host/sdl_window_fixture.h"
#include "platform/platform_diag.h"
#include "platform/platform_sdl.h"

namespace {

struct FitCase {
    const char* name;
    int aspect;  // display_aspect
    bool ignore;
    int w, h, W, H;
    int x, y, rw, rh;
};

TEST(RendererAspectFit, Cases) {
    const FitCase cases[] = {
        // Twice the frame in square pixels: the whole window, no border.
        {"8:7 exact double", 1, false, 256, 224, 512, 448, 0, 0, 512, 448},
        // fw = 298.67, s = 4.2857: 1280 × 960 exactly.
        {"4:3 1280x960", 0, false, 256, 224, 1280, 960, 0, 0, 1280, 960},
        // One column more than the fit: gap 1 is within one source pixel (step 3) and absorbed.
        {"8:7 one pixel wider", 1, false, 256, 224, 513, 448, 0, 0, 513, 448},
        // Three more: still within the step of 3.
        {"8:7 three pixels wider", 1, false, 256, 224, 515, 448, 0, 0, 515, 448},
        // Four more: a border of two on each side.
        {"8:7 four pixels wider", 1, false, 256, 224, 516, 448, 2, 0, 512, 448},
        // Pillar box of a wide display.
        {"4:3 1920x1080", 0, false, 256, 224, 1920, 1080, 240, 0, 1440, 1080},
        // Letter box: 1:1 shows 224 columns for 256.
        {"1:1 square", 2, false, 256, 224, 448, 600, 0, 76, 448, 448},
        // Values of 3 and above count as 4:3.
        {"aspect 7 as 4:3", 7, false, 256, 224, 1280, 960, 0, 0, 1280, 960},
        {"ignore aspect", 0, true, 256, 224, 1000, 300, 0, 0, 1000, 300},
        {"no frame", 0, false, 0, 224, 640, 480, 0, 0, 640, 480},
        {"no drawable", 0, false, 256, 224, 0, -3, 0, 0, 1, 1},
    };
    for (const FitCase& c : cases) {
        ConfigReset();
        g_config.display_aspect = static_cast<uint8_t>(c.aspect);
        g_config.ignore_aspect_ratio = c.ignore;
        int32_t rect[4] = {-1, -1, -1, -1};
        RendererAspectFit(c.w, c.h, c.W, c.H, rect);
        EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{c.x, c.y, c.rw, c.rh}))
            << c.name;
    }
    ConfigReset();
}

std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (int i = 0; i < g_renderer_count; i++) ids.push_back(g_renderer_id[i]);
    return ids;
}

TEST(RendererList, BuiltFromTheDriverNames) {
    const char* drivers[] = {"opengl",   "opengles2", "software", nullptr, "",        "direct3d11",
                             "opengles", "vulkan",    "metal",    "gpu",   "mydriver"};
    RendererEnumerateFrom(drivers, static_cast<int>(std::size(drivers)));
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"auto", "opengl", "software", "direct3d11", "vulkan",
                                                      "metal", "gpu", "mydriver"}));
    const std::vector<std::string> labels(g_renderer_label_ptr, g_renderer_label_ptr + g_renderer_count);
    EXPECT_EQ(labels, (std::vector<std::string>{"Auto", "OpenGL", "Software", "Direct3D 11", "Vulkan",
                                                "Metal", "SDL3_GPU", "mydriver"}));
}

TEST(RendererList, TwelveEntriesAtMostAndLongNamesCut) {
    std::vector<std::string> names;
    for (int i = 0; i < 11; i++) names.push_back("driver" + std::to_string(i));
    names[0] = std::string(40, 'x');
    std::vector<const char*> ptrs;
    for (const std::string& n : names) ptrs.push_back(n.c_str());
    RendererEnumerateFrom(ptrs.data(), static_cast<int>(ptrs.size()));
    ASSERT_EQ(g_renderer_count, 12);
    EXPECT_EQ(std::string(g_renderer_id[2]), std::string(31, 'x'));
    EXPECT_STREQ(g_renderer_id[11], "driver9");  // the eleventh driver is the thirteenth candidate
}

struct ChoiceCase {
    const char* name;
    const char* renderer;  // [Graphics] Renderer
    int output_method;     // before
    int index;             // RendererChoice
    bool reported;         // "not available" on standard error
    int method_after;      // after RendererApply(index)
    const char* hint;      // SDL_RENDER_DRIVER after it, null for none
};

TEST(RendererList, ChoiceAndApply) {
    const char* drivers[] = {"software", "direct3d11"};
    RendererEnumerateFrom(drivers, 2);
    const ChoiceCase cases[] = {
        {"software", "software", 0, 2, false, 1, nullptr},
        {"direct3d11", "direct3d11", 1, 3, false, 0, "direct3d11"},
        {"opengl", "opengl", 0, 1, false, 2, nullptr},
        {"empty, method 2", "", 2, 1, false, 2, nullptr},
        {"empty, method 1", "", 1, 2, false, 1, nullptr},
        {"empty, method 0", "", 0, 0, false, 0, nullptr},
        {"unknown", "metal", 2, 0, true, 0, nullptr},
        // "auto" (what the program writes for no choice) leaves it to OutputMethod: it used to
        // override OutputMethod = OpenGL.
        {"auto, method 2", "auto", 2, 1, false, 2, nullptr},
        {"Auto, method 0", "Auto", 0, 0, false, 0, nullptr},
    };
    for (const ChoiceCase& c : cases) {
        ConfigReset();
        platform_sdl_set_hint("SDL_RENDER_DRIVER", nullptr);
        std::snprintf(g_config.renderer, sizeof g_config.renderer, "%s", c.renderer);
        g_config.output_method = static_cast<uint8_t>(c.output_method);
        PlatformDiagCapture diag;
        const int index = RendererChoice();
        EXPECT_EQ(index, c.index) << c.name;
        const std::string message =
            std::string("[video] Renderer '") + c.renderer + "' is not available in this build; using Auto";
        const bool reported = diag.count_containing(message.c_str()) == 1;
        EXPECT_EQ(reported, c.reported) << c.name;
        RendererApply(index);
        EXPECT_EQ(g_config.output_method, c.method_after) << c.name;
        EXPECT_STREQ(g_config.renderer, g_renderer_id[index]) << c.name;
        const char* hint = platform_sdl_get_hint("SDL_RENDER_DRIVER");
        EXPECT_EQ(std::string(hint ? hint : "(none)"), std::string(c.hint ? c.hint : "(none)")) << c.name;
    }
    // Out of range means Auto.
    RendererApply(40);
    EXPECT_STREQ(g_config.renderer, "auto");
    RendererApply(-1);
    EXPECT_STREQ(g_config.renderer, "auto");
    platform_sdl_set_hint("SDL_RENDER_DRIVER", nullptr);
    ConfigReset();
}

double fixed_rate(double) {
    return 120.0;
}
double no_rate(double) {
    return 0.0;
}

TEST(RendererVsync, Value) {
    struct Case {
        const char* name;
        int vsync, disable_delay, netplay;
        double (*rate)(double);
        int expect;
    };
    const Case cases[] = {
        {"on", 1, 0, 0, nullptr, 1},
        {"off", 0, 0, 0, nullptr, 0},
        {"adaptive", 2, 0, 0, nullptr, -1},
        {"no frame delay", 1, 1, 0, nullptr, 0},
        {"netplay", 2, 0, 1, nullptr, 0},
        {"own presentation rate", 1, 0, 0, fixed_rate, 0},
        {"rate hook declining", 2, 0, 0, no_rate, -1},
    };
    DesktopGameDescriptor game{};
    const DesktopGameDescriptor* saved = g_game;
    for (const Case& c : cases) {
        ConfigReset();
        g_config.vsync = static_cast<uint8_t>(c.vsync);
        g_config.disable_frame_delay = static_cast<uint8_t>(c.disable_delay);
        g_netplay_session = static_cast<uint8_t>(c.netplay);
        game.presentation_rate = c.rate;
        g_game = &game;
        EXPECT_EQ(RendererVsyncValue(), c.expect) << c.name;
    }
    g_game = saved;
    g_netplay_session = 0;
    ConfigReset();
}

using SdlBackend = SdlWindowFixture;

// A frame with a distinct colour in every pixel, drawn through BeginDraw and EndDraw into a
// window twice its size, comes back scaled 2 × 2 by nearest neighbour.
TEST_P(SdlBackend, ShowsTheFrameScaledIntoTheFittedRectangle) {
    if (!open_window(512 + 40, 448)) return;  // 8:7 leaves 20 columns each side
    g_config.display_aspect = 1;
    constexpr int W = 256, H = 224;
    uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    g_renderer_funcs.BeginDraw(W, H, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    ASSERT_GE(pitch, W * 4);
    auto colour = [](int x, int y) { return 0xFF000000u | (x << 16) | (y << 8) | ((x * 7 + y) & 0xFF); };
    for (int y = 0; y < H; y++) {
        auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
        for (int x = 0; x < W; x++) row[x] = colour(x, y);
    }
    g_renderer_funcs.EndDraw();
    int ow = 0, oh = 0;
    const std::vector<uint32_t> shown = read_back(&ow, &oh);
    ASSERT_EQ(ow, 552);
    ASSERT_EQ(oh, 448);
    int wrong = 0;
    for (int y = 0; y < oh; y++) {
        for (int x = 0; x < ow; x++) {
            const bool inside = x >= 20 && x < 532;
            const uint32_t want = inside ? colour((x - 20) / 2, y / 2) : 0xFF000000u;
            const uint32_t got = shown[static_cast<size_t>(y) * ow + x] | 0xFF000000u;
            if (got != want && wrong++ == 0)
                ADD_FAILURE() << "first difference at (" << x << ", " << y << "): " << std::hex << got
                              << " instead of " << want;
        }
    }
    EXPECT_EQ(wrong, 0);

    // A frame of another size gets a texture of its own.
    g_renderer_funcs.BeginDraw(100, 50, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    EXPECT_GE(pitch, 400);
    g_renderer_funcs.EndDraw();
}

TEST_P(SdlBackend, AdaptiveVsyncRefusedEndsWithVsyncOn) {
    if (!open_window(64, 64)) return;
    EXPECT_EQ(RendererSetSdlVsync(SdlRenderer_Get(), -1), 1);
    g_config.vsync = 0;
    g_config.linear_filtering = 1;
    g_renderer_funcs.Reconfigure();  // must neither fail nor lose the renderer
    EXPECT_NE(SdlRenderer_Get(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SdlBackend, ::testing::Values("software", "opengl"), sdl_driver_name);

}  // namespace
