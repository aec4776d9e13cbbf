// An offscreen game window with the SDL 2D backend installed, for the presentation tests: the
// render driver is picked the way the host picks it ("software" through the output method,
// any other through the hint), and the window's pixels are read back after a presentation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_main.h"
#include "host/renderer.h"
#include "platform/platform_sdl.h"
#include "test_support.h"

class SdlWindowFixture : public ::testing::TestWithParam<const char*> {
   protected:
    // Opens a window of w × h with the driver of the test's parameter; false (and the test
    // skipped or failed with the reason) when this system cannot offer it. The settings go back
    // to their defaults first.
    bool open_window(int w, int h) {
        ConfigReset();
        g_config.vsync = 0;
        const std::string driver = GetParam();
        if (driver == "software") {
            g_config.output_method = 1;
        } else {
            g_config.output_method = 0;
            platform_sdl_set_hint("SDL_RENDER_DRIVER", driver.c_str());
        }
        if (!m_video && !platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) {
            ADD_FAILURE() << "no video: " << platform_sdl_get_error();
            return false;
        }
        m_video = true;
        if (!m_drivers) m_drivers = std::make_unique<PelloryForeignAllocations>();
        m_window = platform_sdl_create_window("presentation test", 0, 0, w, h, PLATFORM_SDL_WINDOW_HIDDEN);
        if (!m_window) {
            ADD_FAILURE() << "no window: " << platform_sdl_get_error();
            return false;
        }
        g_window = m_window;
        g_renderer_funcs = kSdlRendererFuncs;
        if (!g_renderer_funcs.Init(m_window)) {
            ADD_FAILURE() << "the " << driver << " renderer did not start: " << platform_sdl_get_error();
            return false;
        }
        m_started = true;
        const char* name = platform_sdl_renderer_name(SdlRenderer_Get());
        EXPECT_EQ(std::string(name ? name : ""), driver) << "SDL gave another driver than asked for";
        return true;
    }

    // The whole drawable as 0xAARRGGBB pixels, read after the last presentation.
    std::vector<uint32_t> read_back(int* w, int* h) {
        g_renderer_funcs.GetOutputSize(w, h);
        std::vector<uint32_t> pixels(static_cast<size_t>(*w) * *h);
        EXPECT_TRUE(platform_sdl_render_read_pixels(SdlRenderer_Get(), pixels.data(), *w * 4))
            << platform_sdl_get_error();
        return pixels;
    }

    // Closes the window and its renderer; another may be opened after.
    void close_window() {
        if (m_started) g_renderer_funcs.Destroy();
        m_started = false;
        platform_sdl_destroy_window(m_window);
        m_window = nullptr;
        g_window = nullptr;
        g_renderer_funcs = RendererFuncs{};
    }

    void TearDown() override {
        close_window();
        platform_sdl_set_hint("SDL_RENDER_DRIVER", nullptr);
        if (m_video) platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_VIDEO);
        m_drivers.reset();
        ConfigReset();
    }

    // The graphics drivers allocate while the window and its renderer live (textures, reads,
    // presents) and keep some of it past SDL's end; none of it is the host's to free.
    std::unique_ptr<PelloryForeignAllocations> m_drivers;
    SDL_Window* m_window = nullptr;
    bool m_video = false;
    bool m_started = false;
};

// Test names of the driver parameter.
inline std::string sdl_driver_name(const ::testing::TestParamInfo<const char*>& info) {
    return info.param;
}
