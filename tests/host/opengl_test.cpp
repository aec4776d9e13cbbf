// Guards the OpenGL backend against a picture that is misplaced, mis-scaled or filtered wrongly
// in the window, a frame texture specified anew on every frame, screenshots that are not what the
// window shows or that overwrite one another (two in one second used to share a file name), a
// flash that does not fade, and a swap interval left wrong when adaptive VSync is refused.
#include "host/opengl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/gl_window_fixture.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_gl.h"

namespace {

uint32_t le32(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// The pixels of a 32-bit bottom-up BMP as 0x00RRGGBB, top row first.
std::vector<uint32_t> bmp_pixels(const std::string& bmp, int W, int H) {
    std::vector<uint32_t> out(static_cast<size_t>(W) * H);
    for (int row = 0; row < H; row++) {
        for (int x = 0; x < W; x++)
            out[static_cast<size_t>(row) * W + x] =
                le32(bmp, 54 + (static_cast<size_t>(H - 1 - row) * W + x) * 4) & 0xFFFFFFu;
    }
    return out;
}

void move_rect(int32_t, int32_t, int32_t, int32_t, int32_t* rect) {
    rect[0] = 2;
    rect[1] = 3;
    rect[2] = 24;  // 3 pixels per texel either way: no pixel centre falls on a texel edge
    rect[3] = 12;
}

struct PlainCase {
    const char* name;
    int aspect;
    int fw, fh, W, H;
    bool hook;
};

class OpenGLBackend : public GlWindowFixture {};

// The frame comes out as the aspect-fit nearest-neighbour scaling of itself, at integer and
// fractional scales, with borders, and where the game's viewport hook moves it.
TEST_F(OpenGLBackend, PlainDrawIsTheAspectFitNearestPicture) {
    const PlainCase cases[] = {
        // 8:7 square pixels: 5 × 5 per source pixel, a border of 5 rows above and below.
        {"square pixels with borders", 1, 8, 4, 40, 30, false},
        // 4:3 stretches 6 columns over 70: no column lands on a texel boundary.
        {"4:3 fractional columns", 0, 6, 4, 70, 40, false},
        {"viewport hook", 1, 8, 4, 40, 30, true},
    };
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_config.display_aspect = static_cast<uint8_t>(c.aspect);
        close_window();
        ASSERT_TRUE(open_window(c.W, c.H));
        pellory_opengl_set_viewport(c.hook ? move_rect : nullptr);
        const GlTestFrame frame = gl_test_pattern(c.fw, c.fh);
        draw(frame);
        int W = 0, H = 0;
        const std::vector<uint32_t> got = read_back(&W, &H);
        ASSERT_EQ(W, c.W);
        ASSERT_EQ(H, c.H);
        int32_t rect[4];
        RendererAspectFit(frame.w, frame.h, W, H, rect);
        if (c.hook) move_rect(0, 0, 0, 0, rect);
        EXPECT_EQ(gl_first_difference(got, gl_model_picture(frame, rect, W, H), W), "");
    }
}

// LinearFiltering blends neighbouring texels; without it every pixel is one of the frame's.
TEST_F(OpenGLBackend, LinearFilteringBlendsNeighbours) {
    g_config.display_aspect = 1;
    ASSERT_TRUE(open_window(64, 32));
    GlTestFrame frame = gl_test_solid(2, 1, 0xFF000000u);
    frame.px[1] = 0xFFFFFFFFu;
    for (bool linear : {false, true}) {
        SCOPED_TRACE(linear ? "linear" : "nearest");
        g_config.linear_filtering = linear;
        draw(frame);
        int W = 0, H = 0;
        const std::vector<uint32_t> got = read_back(&W, &H);
        int blended = 0;
        for (uint32_t p : got) blended += p != 0 && p != 0xFFFFFFu;
        if (linear) {
            // Between the two texel centres (columns 16 and 48) the grey rises across the window.
            const int mid = static_cast<int>(got[16 * W + 31] & 0xFF);
            EXPECT_GT(mid, 96);
            EXPECT_LT(mid, 160);
            EXPECT_GT(blended, 0);
        } else {
            EXPECT_EQ(blended, 0);
            EXPECT_EQ(got[16 * W + 31], 0u);
            EXPECT_EQ(got[16 * W + 32], 0xFFFFFFu);
        }
    }
}

int s_tex_image, s_tex_sub_image;
PFNGLTEXIMAGE2DPROC s_real_tex_image;
PFNGLTEXSUBIMAGE2DPROC s_real_tex_sub_image;
void APIENTRY count_tex_image(GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum ty,
                              const void* p) {
    s_tex_image++;
    s_real_tex_image(t, l, i, w, h, b, f, ty, p);
}
void APIENTRY count_tex_sub_image(GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f,
                                  GLenum ty, const void* p) {
    s_tex_sub_image++;
    s_real_tex_sub_image(t, l, x, y, w, h, f, ty, p);
}

// A frame of a new size specifies the texture once; frames of the same size update it in place.
TEST_F(OpenGLBackend, NewFrameSizeSpecifiesTheTextureOnceThenUpdatesInPlace) {
    ASSERT_TRUE(open_window(64, 64));
    s_real_tex_image = g_gl.TexImage2D;
    s_real_tex_sub_image = g_gl.TexSubImage2D;
    g_gl.TexImage2D = count_tex_image;
    g_gl.TexSubImage2D = count_tex_sub_image;
    struct Step {
        int w, h;
        int images, sub_images;  // counts after the step
    };
    const Step steps[] = {{8, 4, 1, 0},  {8, 4, 1, 1},  {8, 4, 1, 2},
                          {16, 8, 2, 2}, {16, 8, 2, 3}, {8, 4, 3, 3}};
    s_tex_image = s_tex_sub_image = 0;
    for (const Step& s : steps) {
        const GlTestFrame frame = gl_test_pattern(s.w, s.h);
        draw(frame);
        EXPECT_EQ(s_tex_image, s.images) << s.w << "x" << s.h;
        EXPECT_EQ(s_tex_sub_image, s.sub_images) << s.w << "x" << s.h;
        int W = 0, H = 0;
        const std::vector<uint32_t> got = read_back(&W, &H);
        EXPECT_EQ(gl_first_difference(got, model(frame, W, H), W), "")
            << "the in-place update shows the new frame";
    }
    g_gl.TexImage2D = s_real_tex_image;
    g_gl.TexSubImage2D = s_real_tex_sub_image;
}

// A 1280 × 720 screenshot is a 3,686,454-byte bottom-up BMP of what the window shows.
TEST_F(OpenGLBackend, ScreenshotIsTheWindowAsBmp) {
    ScopedTestFolder folder("gl_screenshot");
    g_config.display_aspect = 1;
    ASSERT_TRUE(open_window(1280, 720));
    const GlTestFrame frame = gl_test_pattern(8, 4);
    OpenGLRenderer_RequestScreenshot();
    draw(frame);
    const std::string name = OpenGLRenderer_LastScreenshot();
    ASSERT_EQ(name.rfind("screenshots/screenshot_", 0), 0u) << name;
    const std::string bmp = pellory_test_read_file(name);
    ASSERT_EQ(bmp.size(), 3686454u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(le32(bmp, 2), 3686454u);
    EXPECT_EQ(le32(bmp, 10), 54u);
    EXPECT_EQ(le32(bmp, 14), 40u);
    EXPECT_EQ(le32(bmp, 18), 1280u);
    EXPECT_EQ(le32(bmp, 22), 720u);
    EXPECT_EQ(le16(bmp, 26), 1u);
    EXPECT_EQ(le16(bmp, 28), 32u);
    EXPECT_EQ(le32(bmp, 30), 0u);
    EXPECT_EQ(le32(bmp, 34), 1280u * 720u * 4u);
    EXPECT_EQ(gl_first_difference(bmp_pixels(bmp, 1280, 720), model(frame, 1280, 720), 1280), "");
    // No temporary file is left beside it.
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir("screenshots", &names));
    EXPECT_EQ(names.size(), 1u);
}

// Two screenshots within one second are two files; a third while "screenshots" cannot take files
// is reported, leaves the others alone and starts no flash.
TEST_F(OpenGLBackend, ScreenshotsInOneSecondKeepEveryFile) {
    ScopedTestFolder folder("gl_screenshot_twice");
    static double s_now;
    s_now = 100.0;
    OpenGLRenderer_SetClock([] { return s_now; });
    g_config.display_aspect = 1;
    ASSERT_TRUE(open_window(48, 32));  // the picture 32 wide, a black border of 8 columns each side
    const GlTestFrame first = gl_test_solid(4, 4, 0xFFFF0000u);
    const GlTestFrame second = gl_test_solid(4, 4, 0xFF0000FFu);
    OpenGLRenderer_RequestScreenshot();
    draw(first);
    const std::string a = OpenGLRenderer_LastScreenshot();
    OpenGLRenderer_RequestScreenshot();
    draw(second);
    const std::string b = OpenGLRenderer_LastScreenshot();
    ASSERT_NE(a, b);
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir("screenshots", &names));
    EXPECT_EQ(names.size(), 2u);
    // Each file holds its own frame (the centre pixel; rows are bottom first).
    const size_t centre = 54 + (16 * 48 + 24) * 4;
    EXPECT_EQ(le32(pellory_test_read_file(a), centre) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(le32(pellory_test_read_file(b), centre) & 0xFFFFFFu, 0x0000FFu);

    ScopedTestFolder blocked("gl_screenshot_blocked");
    FILE* f = std::fopen("screenshots", "w");  // a file where the folder should be
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    s_now = 200.0;  // well past the flash of the files above
    PlatformDiagCapture capture;
    OpenGLRenderer_RequestScreenshot();
    draw(first);
    EXPECT_EQ(capture.count_containing("Screenshot: couldn't open 'screenshots/screenshot_"), 1u);
    EXPECT_EQ(OpenGLRenderer_LastScreenshot(), b);
    int W = 0, H = 0;
    EXPECT_EQ(read_back(&W, &H)[0], 0u) << "no flash over the black border after a failed screenshot";
    EXPECT_FALSE(SaveScreenshotBmp(0, 0)) << "a minimised window has nothing to save";
}

double s_clock_now;
double test_clock() {
    return s_clock_now;
}

// The flash over the window starts at half strength and fades out over 0.15 s.
TEST_F(OpenGLBackend, FlashFadesFromHalfStrength) {
    ScopedTestFolder folder("gl_flash");
    g_config.display_aspect = 1;
    ASSERT_TRUE(open_window(40, 30));  // a black border of 5 rows above and below the picture
    OpenGLRenderer_SetClock(test_clock);
    const GlTestFrame frame = gl_test_solid(8, 4, 0xFF404040u);
    struct Moment {
        double at;            // seconds after the screenshot
        int border, picture;  // expected grey of a border pixel and of a picture pixel
    };
    // Alpha (1 - e / 0.15) × 0.5 of white over black (0) and over 0x40.
    const Moment moments[] = {
        {0.0, 128, 160}, {0.075, 64, 112}, {0.1499, 0, 64}, {0.15, 0, 64}, {0.5, 0, 64}};
    s_clock_now = 10.0;
    OpenGLRenderer_RequestScreenshot();
    draw(frame);
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.at);
        s_clock_now = 10.0 + m.at;
        if (m.at > 0) draw(frame);
        int W = 0, H = 0;
        const std::vector<uint32_t> got = read_back(&W, &H);
        EXPECT_NEAR(static_cast<int>(got[0] & 0xFF), m.border, 1);
        EXPECT_NEAR(static_cast<int>(got[15 * W + 20] & 0xFF), m.picture, 1);
    }
}

// The swap interval handed over is the one in force; refused adaptive VSync falls back to 1.
TEST_F(OpenGLBackend, SwapIntervalFallsBackFromAdaptive) {
    struct Case {
        int asked, want;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}}) {
        m_vsync = c.asked;
        ASSERT_TRUE(open_window(16, 16));
        EXPECT_EQ(platform_gl_get_swap_interval(), c.want) << c.asked;
        close_window();
    }
    // Mesa's offscreen surfaces refuse -1; where a driver takes it, it stays -1.
    m_vsync = -1;
    ASSERT_TRUE(open_window(16, 16));
    const int got = platform_gl_get_swap_interval();
    EXPECT_TRUE(got == 1 || got == -1) << got;
    pellory_opengl_set_vsync(0);
    m_funcs.Reconfigure();
    EXPECT_EQ(platform_gl_get_swap_interval(), 0) << "Reconfigure applies the new interval";
}

}  // namespace
