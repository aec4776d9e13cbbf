// An offscreen OpenGL game window with the OpenGL backend installed, for the tests of that
// backend and of the shader presets: frames are drawn through the backend's table and the
// window's pixels are read back with glReadPixels, next to a plain model of the aspect-fit
// nearest-neighbour picture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_main.h"
#include "host/opengl.h"
#include "host/renderer.h"
#include "platform/platform_fs.h"
#include "platform/platform_gl.h"
#include "platform/platform_sdl.h"
#include "test_support.h"

// A frame of 0xAARRGGBB pixels, top row first.
struct GlTestFrame {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// A w × h frame whose pixels all differ: red from the column, green from the row.
inline GlTestFrame gl_test_pattern(int w, int h) {
    GlTestFrame f;
    f.w = w;
    f.h = h;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const uint32_t r = static_cast<uint32_t>(x * 255 / (w > 1 ? w - 1 : 1));
            const uint32_t g = static_cast<uint32_t>(y * 255 / (h > 1 ? h - 1 : 1));
            const uint32_t b = static_cast<uint32_t>((x * 7 + y * 13) % 256);
            f.px.push_back(0xFF000000u | r << 16 | g << 8 | b);
        }
    }
    return f;
}

inline GlTestFrame gl_test_solid(int w, int h, uint32_t colour) {
    GlTestFrame f;
    f.w = w;
    f.h = h;
    f.px.assign(static_cast<size_t>(w) * h, colour);
    return f;
}

// The window as the backend should show `frame` in `rect` (x, y from the lower left as GL
// counts, width, height) of a W × H window: nearest-neighbour sampling at each pixel's centre,
// black elsewhere. Top row first, alpha dropped.
inline std::vector<uint32_t> gl_model_picture(const GlTestFrame& frame, const int32_t rect[4], int W, int H) {
    std::vector<uint32_t> out(static_cast<size_t>(W) * H, 0);
    for (int row = 0; row < H; row++) {
        const int gy = H - 1 - row;  // GL row
        for (int x = 0; x < W; x++) {
            if (x < rect[0] || x >= rect[0] + rect[2] || gy < rect[1] || gy >= rect[1] + rect[3]) continue;
            const double u = (x - rect[0] + 0.5) / rect[2];
            const double v = 1.0 - (gy - rect[1] + 0.5) / rect[3];  // 0 at the picture's top
            const int sx = static_cast<int>(u * frame.w);
            const int sy = static_cast<int>(v * frame.h);
            out[static_cast<size_t>(row) * W + x] = frame.at(sx, sy) & 0xFFFFFFu;
        }
    }
    return out;
}

// Index and values of the first pixel where two pictures differ by more than `tolerance` in a
// channel; "" when they agree.
inline std::string gl_first_difference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want,
                                       int W, int tolerance = 0) {
    if (got.size() != want.size()) return "sizes differ";
    for (size_t i = 0; i < got.size(); i++) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = static_cast<int>(got[i] >> shift & 0xFF),
                      b = static_cast<int>(want[i] >> shift & 0xFF);
            if (a - b > tolerance || b - a > tolerance) {
                char text[128];
                std::snprintf(text, sizeof text, "pixel (%d, %d): got %06X, want %06X",
                              static_cast<int>(i % W), static_cast<int>(i / W), got[i] & 0xFFFFFFu,
                              want[i] & 0xFFFFFFu);
                return text;
            }
        }
    }
    return "";
}

class GlWindowFixture : public ::testing::Test {
   protected:
    // Opens a W × H OpenGL window and starts the backend with the current g_config. False (and
    // the test failed) when this system offers no OpenGL 3.3 context.
    bool open_window(int W, int H) {
        g_config.output_method = 2;
        if (!platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) {
            ADD_FAILURE() << "no video: " << platform_sdl_get_error();
            return false;
        }
        m_video = true;
        if (!m_drivers) m_drivers = std::make_unique<PelloryForeignAllocations>();
        pellory_opengl_set_vsync(m_vsync);
        OpenGLRenderer_Create(&m_funcs);
        m_window = platform_sdl_create_window("opengl test", 0, 0, W, H,
                                              PLATFORM_SDL_WINDOW_HIDDEN | PLATFORM_SDL_WINDOW_OPENGL);
        if (!m_window) {
            ADD_FAILURE() << "no window: " << platform_sdl_get_error();
            return false;
        }
        g_window = m_window;
        if (!m_funcs.Init(m_window)) {
            ADD_FAILURE() << "the OpenGL backend did not start: " << platform_sdl_get_error();
            return false;
        }
        m_started = true;
        return true;
    }

    void draw(const GlTestFrame& frame) {
        uint8_t* pixels = nullptr;
        int32_t pitch = 0;
        m_funcs.BeginDraw(frame.w, frame.h, &pixels, &pitch);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(pitch, frame.w * 4);
        for (int y = 0; y < frame.h; y++)
            std::memcpy(pixels + y * pitch, &frame.px[static_cast<size_t>(y) * frame.w], frame.w * 4);
        m_funcs.EndDraw();
        // Every call the backend and the chain made was one the core profile accepts.
        EXPECT_EQ(g_gl.GetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // The whole drawable as 0x00RRGGBB pixels, top row first, read after the last EndDraw (Mesa
    // keeps the picture through the swap).
    std::vector<uint32_t> read_back(int* W, int* H) {
        m_funcs.GetOutputSize(W, H);
        std::vector<uint32_t> bottom_first(static_cast<size_t>(*W) * *H);
        g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
        g_gl.ReadPixels(0, 0, *W, *H, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bottom_first.data());
        std::vector<uint32_t> out(bottom_first.size());
        for (int row = 0; row < *H; row++) {
            for (int x = 0; x < *W; x++)
                out[static_cast<size_t>(row) * *W + x] =
                    bottom_first[static_cast<size_t>(*H - 1 - row) * *W + x] & 0xFFFFFFu;
        }
        return out;
    }

    // The model of `frame` placed as the backend places it in the current window.
    std::vector<uint32_t> model(const GlTestFrame& frame, int W, int H) {
        int32_t rect[4];
        RendererAspectFit(frame.w, frame.h, W, H, rect);
        return gl_model_picture(frame, rect, W, H);
    }

    void SetUp() override { ConfigReset(); }

    // Ends the backend and the window (the offscreen driver cannot resize a GL surface: a test
    // that needs another window size opens a new window).
    void close_window() {
        if (m_started) m_funcs.Destroy();
        m_started = false;
        platform_sdl_destroy_window(m_window);
        m_window = nullptr;
        g_window = nullptr;
        if (m_video) platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_VIDEO);
        m_video = false;
    }

    void TearDown() override {
        close_window();
        pellory_opengl_set_viewport(nullptr);
        OpenGLRenderer_SetClock(nullptr);
        m_drivers.reset();
        ConfigReset();
    }

    std::unique_ptr<PelloryForeignAllocations> m_drivers;
    RendererFuncs m_funcs{};
    SDL_Window* m_window = nullptr;
    bool m_video = false;
    bool m_started = false;
    int m_vsync = 0;  // the swap interval handed to the backend before it starts
};

// Runs the test body in a fresh folder (screenshots, presets), back in the old one afterwards.
class ScopedTestFolder {
   public:
    explicit ScopedTestFolder(const char* tag) : m_path(pellory_test_temp_dir(tag)) {
        char cwd[4096];
        if (platform_get_cwd(cwd, sizeof cwd)) m_old = cwd;
        platform_set_cwd(m_path.c_str());
    }
    ~ScopedTestFolder() {
        if (!m_old.empty()) platform_set_cwd(m_old.c_str());
    }
    const std::string& path() const { return m_path; }

   private:
    std::string m_path;
    std::string m_old;
};
