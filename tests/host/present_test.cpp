// Guards frame presentation against frame sizes outside the bounds it accepts (1 to 1024
// columns, 800 with widescreen, 1 to 240 lines) or with the wrong widescreen columns, pictures
// that reach the surface altered (blending, staging, pitch), an on-screen display that leaks into
// the frozen frame, screenshots taken at the wrong frame or more than once, half-written
// pictures, present-log values that do not describe the frame, a log that fails loudly at every
// presentation instead of once or ends in a cut line, and a failed picture or log that lets the
// run pass for a good one.
#include "host/present.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/rtl_services.h"
#include "file_limit.h"
#include "host/config.h"
#include "host/frame_blend.h"
#include "host/host_main.h"
#include "host/host_outputs.h"
#include "host/host_profile.h"
#include "host/osd.h"
#include "host/renderer.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "runtime/checksum.h"
#include "runtime/cpu_state.h"
#include "test_support.h"

namespace {

// A backend in memory: the surface has a wider pitch than the frame, to catch code that
// assumes width × 4.
struct FakeBackend {
    static inline int32_t out_w = 512, out_h = 448;
    static inline std::vector<uint32_t> surface;
    static inline int32_t pitch_pixels = 0;
    static inline int32_t frame_w = 0, frame_h = 0;
    static inline int ends = 0;
    static inline bool refuse = false;

    static void GetOutputSize(int32_t* w, int32_t* h) {
        *w = out_w;
        *h = out_h;
    }
    static void BeginDraw(int32_t w, int32_t h, uint8_t** pixels, int32_t* pitch) {
        frame_w = w;
        frame_h = h;
        pitch_pixels = w + 3;
        surface.assign(static_cast<size_t>(pitch_pixels) * h, 0x12345678u);
        *pixels = refuse ? nullptr : reinterpret_cast<uint8_t*>(surface.data());
        *pitch = pitch_pixels * 4;
    }
    static void EndDraw() { ends++; }
    static RendererFuncs table() { return {nullptr, nullptr, GetOutputSize, BeginDraw, EndDraw, nullptr}; }
    static uint32_t at(int x, int y) { return surface[static_cast<size_t>(y) * pitch_pixels + x]; }
};

int32_t s_hook_w, s_hook_h;
int32_t s_seen_dw, s_seen_dh;
void choose_size(int32_t dw, int32_t dh, int32_t* w, int32_t* h) {
    s_seen_dw = dw;
    s_seen_dh = dh;
    *w = s_hook_w;
    *h = s_hook_h;
}

class Present : public ::testing::Test {
   protected:
    void SetUp() override {
        ConfigReset();
        g_game_copy = DesktopGameDescriptor{};
        g_game_copy.display_name = "test";
        m_saved_game = g_game;
        g_game = &g_game_copy;
        g_ppu = ppu_init();
        g_renderer_funcs = FakeBackend::table();
        FakeBackend::out_w = 512;
        FakeBackend::out_h = 448;
        FakeBackend::ends = 0;
        FakeBackend::refuse = false;
        g_ppu_render_flags = 0;
        g_present_frame = 0;
        snes_frame_counter = 0;
        g_present_alpha = 1.0;
        snes_osd_reset();
        PresentResetDiagnostics();
        m_dir = pellory_test_temp_dir("present");
    }
    void TearDown() override {
        PresentResetDiagnostics();
        snes_osd_reset();
        ppu_free(g_ppu);
        g_ppu = nullptr;
        g_game = m_saved_game;
        g_renderer_funcs = RendererFuncs{};
        vantrel_frame_blend_destroy(g_blend);
        g_blend = nullptr;
        host_profile_reset();
        snes_frame_counter = 0;
        ConfigReset();
    }
    // The PPU's picture: every pixel of the frame one colour, or a pattern.
    static void fill_ppu(uint32_t colour) {
        std::fill(g_my_pixels, g_my_pixels + PRESENT_MAX_FRAME_BYTES / 4, colour);
    }
    static uint32_t pattern(int x, int y) { return 0xFF000000u | (x << 12) | (y << 1); }
    static void fill_pattern() {
        for (int y = 0; y < 224; y++)
            for (int x = 0; x < 256; x++) g_my_pixels[y * 256 + x] = pattern(x, y);
    }
    static void present(uint32_t frame) {
        g_present_frame = frame;
        DrawPpuFrameWithPerf();
    }
    DesktopGameDescriptor g_game_copy{};
    const DesktopGameDescriptor* m_saved_game = nullptr;
    std::string m_dir;
};

TEST_F(Present, FrameSizeWithinTheBounds) {
    struct Case {
        const char* name;
        bool widescreen;
        int32_t hook_w, hook_h;
        int32_t w, h, extra, pitch;
        bool optimised;  // bit 0 of the PPU's flags
    };
    const Case cases[] = {
        {"no hook change", false, 256, 224, 256, 224, 0, 1024, false},
        {"narrow game 1000x300", false, 1000, 300, 1000, 224, 0, 1024, false},
        {"wide game 1000x300", true, 1000, 300, 256, 224, 0, 1024, false},
        {"wide 400", true, 400, 224, 400, 224, 72, 1600, true},
        {"wide 800", true, 800, 240, 800, 240, 272, 3200, true},
        {"zero", false, 0, 0, 256, 224, 0, 1024, false},
        {"negative", true, -5, -1, 256, 224, 0, 1024, false},
        {"5000 wide", false, 5000, 224, 256, 224, 0, 1024, false},
        {"narrow 1024x240", false, 1024, 240, 1024, 240, 0, 1024, false},
        {"wide 5000", true, 5000, 224, 256, 224, 0, 1024, false},
        // Narrower than the console: no extra area (not a negative one).
        {"wide 200", true, 200, 224, 200, 224, 0, 800, false},
        {"wide 257", true, 257, 224, 257, 224, 0, 1028, false},
    };
    for (const Case& c : cases) {
        g_game_copy.widescreen = c.widescreen;
        g_game_copy.choose_frame_size = choose_size;
        s_hook_w = c.hook_w;
        s_hook_h = c.hook_h;
        PreparePpuFrame();
        EXPECT_EQ(g_snes_width, c.w) << c.name;
        EXPECT_EQ(g_snes_height, c.h) << c.name;
        EXPECT_EQ(g_ws_extra, c.extra) << c.name;
        EXPECT_EQ(g_ws_active, c.extra != 0) << c.name;
        EXPECT_EQ(g_ppu->extra_space, c.extra) << c.name;
        EXPECT_EQ(g_ppu->host.out_pitch, static_cast<uint32_t>(c.pitch)) << c.name;
        EXPECT_EQ(g_ppu->host.out_pixels, g_my_pixels) << c.name;
        EXPECT_EQ((g_ppu->host.render_flags & 1) != 0, c.optimised) << c.name;
    }
    // The hook sees the backend's drawable; a drawable of 0 × 0 falls back to the last valid.
    EXPECT_EQ(s_seen_dw, 512);
    EXPECT_EQ(s_seen_dh, 448);
    FakeBackend::out_w = 0;
    PreparePpuFrame();
    EXPECT_EQ(s_seen_dw, 512);
    EXPECT_EQ(g_last_drawable_width, 512);
    // NoSpriteLimits is bit 3; NewRenderer's bit 0 is what g_new_ppu reports.
    g_config.no_sprite_limits = 1;
    g_ppu_render_flags = 1;
    g_game_copy.widescreen = false;
    s_hook_w = 256;
    PreparePpuFrame();
    EXPECT_EQ(g_ppu->host.render_flags, 9u);
    EXPECT_EQ(g_new_ppu, 1);
}

TEST_F(Present, FrameReachesTheSurfaceAndTheFrozenCopyWithoutTheOsd) {
    fill_pattern();
    snes_osd_push("Hello", 5000);
    snes_osd_note_volume(50);
    present(1);
    ASSERT_EQ(FakeBackend::ends, 1);
    ASSERT_EQ(FakeBackend::frame_w, 256);
    // Far from the OSD box (top left, drawn at half size from (2, 2)) the frame arrives as is;
    // the pitch's spare columns are left alone.
    for (int y : {100, 223})
        for (int x : {0, 128, 255}) EXPECT_EQ(FakeBackend::at(x, y), pattern(x, y)) << x << "," << y;
    EXPECT_EQ(FakeBackend::at(256, 10), 0x12345678u);
    // The box lands at (2, 2) in the surface: opaque 0xFF202020 at its corner.
    EXPECT_EQ(FakeBackend::at(2, 2), 0xFF202020u);
    EXPECT_EQ(FakeBackend::at(1, 1), pattern(1, 1));
    // The volume bar at half size: right edge 2 pixels in, 30 × 80, centred vertically. Its
    // translucent backdrop darkens the frame, its track is opaque.
    EXPECT_EQ(FakeBackend::at(223, 72), pattern(223, 72));
    EXPECT_NE(FakeBackend::at(224, 72), pattern(224, 72));
    EXPECT_EQ(FakeBackend::at(224 + 12, 72 + 10), 0xFF505050u);
    EXPECT_EQ(FakeBackend::at(254, 100), pattern(254, 100));
    EXPECT_EQ(FakeBackend::at(230, 152), pattern(230, 152));
    // The frozen frame is the same picture without it.
    ASSERT_EQ(g_frozen_w, 256);
    ASSERT_EQ(g_frozen_h, 224);
    EXPECT_EQ(g_frozen_frame[2 * 256 + 2], pattern(2, 2));
    // A backend that hands out no surface still ends its draw.
    FakeBackend::refuse = true;
    present(2);
    EXPECT_EQ(FakeBackend::ends, 2);
}

TEST_F(Present, BlendsNewFramesAndHoldsRepeatedOnes) {
    g_config.frame_blend = 1;
    FrameBlendConfigure();
    fill_ppu(0xFF000000u);
    present(1);
    EXPECT_EQ(FakeBackend::at(100, 100), 0xFF000000u);  // the first frame plain
    fill_ppu(0xFFFFFFFFu);
    present(2);
    EXPECT_EQ(FakeBackend::at(100, 100), 0xFF7F7F7Fu);
    // The same frame number again is held: blended with the stored frame (the white one),
    // which stays; a new frame would have stored the black.
    fill_ppu(0xFF000000u);
    present(2);
    EXPECT_EQ(FakeBackend::at(100, 100), 0xFF7F7F7Fu);
    fill_ppu(0xFFFFFFFFu);
    present(3);
    EXPECT_EQ(FakeBackend::at(100, 100), 0xFFFFFFFFu);
}

int s_draw_calls;
int draw_hook(uint32_t* dst, int32_t pitch, const void*, int32_t w, int32_t h, double alpha) {
    s_draw_calls++;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) dst[y * (pitch / 4) + x] = alpha == 0.5 ? 0xFF00FF00u : 0xFF0000FFu;
    return 1;
}
int declining_hook(uint32_t*, int32_t, const void*, int32_t, int32_t, double) {
    s_draw_calls++;
    return 0;
}

TEST_F(Present, DrawHookOrWidescreenPresenter) {
    fill_ppu(0xFFABCDEFu);
    PreparePpuFrame();
    std::vector<uint32_t> dst(256 * 224, 0);
    RtlDrawPpuFrame(nullptr, 1024);  // nothing
    RtlDrawPpuFrame(dst.data(), 1024);
    EXPECT_EQ(dst[256 * 223 + 255], 0xFFABCDEFu);
    g_game_copy.draw = declining_hook;
    s_draw_calls = 0;
    dst.assign(dst.size(), 0);
    RtlDrawPpuFrame(dst.data(), 1024);
    EXPECT_EQ(s_draw_calls, 1);
    EXPECT_EQ(dst[0], 0xFFABCDEFu);
    g_game_copy.draw = draw_hook;
    g_present_alpha = 0.5;
    RtlDrawPpuFrame(dst.data(), 1024);
    EXPECT_EQ(dst[0], 0xFF00FF00u);
    present(1);
    EXPECT_EQ(FakeBackend::at(200, 200), 0xFF00FF00u);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

TEST_F(Present, PresentLogDescribesEachFrame) {
    const std::string log = m_dir + "/log.csv";
    PelloryScopedEnv log_env("PELLORY_PRESENT_LOG", log.c_str());
    PelloryScopedEnv from("PELLORY_SCREENSHOT_FROM", "2");
    PelloryScopedEnv to("PELLORY_SCREENSHOT_TO", "0x4");
    g_present_alpha = 0.25;
    for (uint32_t f = 1; f <= 5; f++) {
        fill_ppu(f % 2 ? 0xFFFFFFFFu : 0xFF000000u);
        present(f);
    }
    fill_pattern();
    const std::vector<std::string> lines = lines_of(pellory_test_read_file(log));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "present,frame,alpha,crc32,luma");
    std::vector<uint32_t> black(256 * 224, 0xFF000000u), white(256 * 224, 0xFFFFFFFFu);
    char want[128];
    std::snprintf(want, sizeof want, "0,2,0.2500,%08x,0.000", crc32_compute(black.data(), black.size() * 4));
    EXPECT_EQ(lines[1], want);
    std::snprintf(want, sizeof want, "1,3,0.2500,%08x,255.000",
                  crc32_compute(white.data(), white.size() * 4));
    EXPECT_EQ(lines[2], want);
    EXPECT_EQ(lines[3].substr(0, 4), "2,4,");
}

TEST_F(Present, PerPresentPicturesInTheScreenshotFolder) {
    PelloryScopedEnv dir_env("PELLORY_SCREENSHOT_DIR", m_dir.c_str());
    fill_pattern();
    present(7);
    present(8);
    const std::string ppm = pellory_test_read_file(m_dir + "/present_000001.ppm");
    const std::string head = "P6\n256 224\n255\n";
    ASSERT_EQ(ppm.size(), head.size() + 256 * 224 * 3);
    EXPECT_EQ(ppm.substr(0, head.size()), head);
    // Row 200, column 100: R, G, B of the pattern.
    const size_t at = head.size() + (200 * 256 + 100) * 3;
    const uint32_t p = pattern(100, 200);
    EXPECT_EQ(static_cast<uint8_t>(ppm[at]), static_cast<uint8_t>(p >> 16));
    EXPECT_EQ(static_cast<uint8_t>(ppm[at + 1]), static_cast<uint8_t>(p >> 8));
    EXPECT_EQ(static_cast<uint8_t>(ppm[at + 2]), static_cast<uint8_t>(p));
    EXPECT_EQ(lines_of(pellory_test_read_file(m_dir + "/presents.csv")).size(), 3u);
}

TEST_F(Present, ScreenshotFrameSetting) {
    struct Case {
        const char* name;
        const char* value;  // null: unset
        uint32_t first_frame;
    };
    const Case cases[] = {
        {"unset", nullptr, 1},      {"hex", "0x10", 16},   {"decimal", "3", 3},
        {"not a number", "abc", 1}, {"negative", "-4", 1}, {"zero", "0", 1},
    };
    for (const Case& c : cases) {
        const std::string shot = m_dir + "/shot_" + pellory_test_name(c.name) + ".ppm";
        PelloryScopedEnv path("PELLORY_SCREENSHOT", shot.c_str());
        PelloryScopedEnv frame("PELLORY_SCREENSHOT_FRAME", c.value);
        PresentResetDiagnostics();
        PlatformDiagCapture diag;
        for (uint32_t f = 1; f <= 20; f++) {
            fill_ppu(0xFF000000u | f);
            snes_frame_counter = f;  // as after the frame the loop has run
            present(f);
            if (platform_file_exists(shot.c_str())) {
                EXPECT_EQ(f, c.first_frame) << c.name;
                break;
            }
        }
        // Regression: the line named the frame before ("at frame 19" for 20).
        std::vector<HostReportBreadcrumb> crumbs(160);
        crumbs.resize(host_report_copy_breadcrumbs(crumbs.data(), static_cast<uint32_t>(crumbs.size())));
        std::vector<std::string> wrote;
        for (const HostReportBreadcrumb& crumb : crumbs)
            if (std::strstr(crumb.msg, ("screenshot: wrote " + shot).c_str())) wrote.push_back(crumb.msg);
        ASSERT_EQ(wrote.size(), 1u) << c.name;
        const std::string at = " at frame " + std::to_string(c.first_frame);
        EXPECT_EQ(wrote[0].substr(wrote[0].size() - std::min(wrote[0].size(), at.size())), at) << wrote[0];
        const std::string ppm = pellory_test_read_file(shot);
        ASSERT_FALSE(ppm.empty()) << c.name;
        EXPECT_EQ(static_cast<uint8_t>(ppm.back()), c.first_frame) << c.name << ": the picture of that frame";
        // Only one per run.
        platform_remove_file(shot.c_str());
        present(30);
        EXPECT_FALSE(platform_file_exists(shot.c_str())) << c.name;
    }
}

// A log or screenshot that could not be written left the run passing for a good one, and a log
// on a full disk could end in a cut line: each is now said once, the log keeps whole lines only,
// and the run is marked as failed.
TEST_F(Present, FailingLogIsReportedOnceAndStops) {
    // The header and one line of a one-digit frame fit; the next line finds room for part of itself.
    const size_t header = std::strlen("present,frame,alpha,crc32,luma\n");
    const size_t line = std::strlen("0,1,1.0000,00000000,0.000\n");
    struct Case {
        const char* name;
        const char* variable;
        std::string value;
        size_t limit;         // a file size the disk takes; 0: no limit
        std::string failure;  // what the run is marked as failed for
    };
    const Case cases[] = {
        {"log in a missing folder", "PELLORY_PRESENT_LOG", m_dir + "/missing/log.csv", 0,
         "present log " + m_dir + "/missing/log.csv (No such file or directory)"},
        {"screenshot folder missing", "PELLORY_SCREENSHOT_DIR", m_dir + "/missing", 0,
         "present log " + m_dir + "/missing/presents.csv"},
        {"disk full", "PELLORY_PRESENT_LOG", "/dev/full", 0,
         "present log /dev/full (No space left on device)"},
        {"disk full within a line", "PELLORY_PRESENT_LOG", m_dir + "/log.csv", header + line + line / 2,
         "present log " + m_dir + "/log.csv (File too large)"},
        {"screenshot in a missing folder", "PELLORY_SCREENSHOT", m_dir + "/missing/shot.ppm", 0,
         "screenshot " + m_dir + "/missing/shot.ppm (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PelloryScopedEnv env(c.variable, c.value.c_str());
        PresentResetDiagnostics();
        host_output_failure_reset();
        PlatformDiagCapture diag;
        const uint32_t crumbs = host_report_breadcrumb_count();
        fill_ppu(0xFF000000u);  // a luma of 0.000 in every line
        {
            ScopedFileSizeLimit limit(c.limit ? c.limit : RLIM_INFINITY);
            ASSERT_TRUE(limit.ok());
            for (uint32_t f = 1; f <= 9; f++) present(f);
        }
        const bool log = std::strcmp(c.variable, "PELLORY_SCREENSHOT") != 0;
        EXPECT_EQ(diag.count_containing("the present log stops"), log ? 1u : 0u);
        EXPECT_LE(host_report_breadcrumb_count() - crumbs, 2u);
        EXPECT_EQ(FakeBackend::ends, static_cast<int>(9 * (&c - cases + 1))) << "presentation goes on";
        ASSERT_NE(host_output_failure(), nullptr) << "the run is marked as failed";
        EXPECT_NE(std::string(host_output_failure()).find(c.failure), std::string::npos)
            << host_output_failure();
        if (c.limit) {
            const std::string text = pellory_test_read_file(c.value);
            EXPECT_EQ(text.size(), header + line) << "the cut line is taken off again:\n" << text;
        }
    }
    host_output_failure_reset();
}

TEST_F(Present, WritePpmLeavesNoPartialPicture) {
    const uint32_t px[6] = {0x00102030u, 0x00405060u, 0xFFFFFFFFu, 0x00AABBCCu, 0x00000000u, 0x00010203u};
    const std::string ok = m_dir + "/ok.ppm";
    ASSERT_TRUE(WritePpm(ok.c_str(), px, 12, 2, 2, 5, 1));  // pitch of 3 pixels, 2 used
    EXPECT_EQ(pellory_test_read_file(ok),
              std::string("P6\n2 2\n255\n\x10\x20\x30\x40\x50\x60\xAA\xBB\xCC\0\0\0", 23));
    // A path that cannot be a file: refused, and nothing is left beside it.
    const std::string folder = m_dir + "/taken";
    ASSERT_TRUE(platform_mkdir(folder.c_str()));
    std::vector<std::string> before, after;
    platform_list_dir(m_dir.c_str(), &before);
    EXPECT_FALSE(WritePpm(folder.c_str(), px, 12, 2, 2, 5, 0));
    EXPECT_FALSE(WritePpm((m_dir + "/no/such/dir.ppm").c_str(), px, 12, 2, 2, 5, 0));
    platform_list_dir(m_dir.c_str(), &after);
    EXPECT_EQ(before, after);
    EXPECT_TRUE(platform_is_directory(folder.c_str()));
    // An existing picture survives a write that fails before the rename.
    EXPECT_FALSE(WritePpm(ok.c_str(), px, 4, 2, 2, 5, 0));  // pitch below the width
    EXPECT_EQ(pellory_test_read_file(ok).size(), 23u);
}

TEST_F(Present, FrameTimingRecords) {
    g_profile = 1;
    g_frame_timing =
        static_cast<FrameTimingRecord*>(std::calloc(FRAME_TIMING_CAPACITY, sizeof(FrameTimingRecord)));
    present(4);
    present(5);
    ASSERT_EQ(g_frame_timing_count, 2u);
    EXPECT_EQ(g_frame_timing[0].frame, 4u);
    EXPECT_EQ(g_frame_timing[1].frame, 5u);
    EXPECT_GT(g_frame_timing[1].present_seconds, g_frame_timing[0].present_seconds);
    EXPECT_EQ(g_frame_timing[1].guest_periods, 1.0);
    for (int s : {HOST_STAGE_SURFACE_ACQUIRE, HOST_STAGE_COMPOSE, HOST_STAGE_UPLOAD_PRESENT}) {
        EXPECT_EQ(g_timings[s].count, 2u) << kHostStageNames[s];
        EXPECT_GE(g_frame_timing[1].stage_seconds[s], 0.0);
    }
    // Each record holds what was added since the one before.
    EXPECT_DOUBLE_EQ(g_frame_timing[0].stage_seconds[HOST_STAGE_COMPOSE] +
                         g_frame_timing[1].stage_seconds[HOST_STAGE_COMPOSE],
                     g_timings[HOST_STAGE_COMPOSE].total_seconds);
    EXPECT_EQ(g_timings[HOST_STAGE_GUEST].count, 0u);
}

}  // namespace
