// The launcher's own window opened offscreen for a test, with its GL context current, and closed
// (SDL shut down) when the test ends. The graphics drivers SDL loads keep some of their objects
// past their unloading; those are not leaks of ours.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "launcher/launcher_platform.h"
#include "platform/platform_env.h"
#include "test_support.h"

class LauncherWindowTest : public ::testing::Test {
   protected:
    void TearDown() override {
        launcher_platform_close(&m_platform);
        launcher_platform_set_quit_sdl(1);
        platform_env_reset();
    }
    // Opens the window for a wish of w × h; false (with the test failed) when it did not open.
    bool open(int w = 640, int h = 480) {
        if (!m_drivers) m_drivers = std::make_unique<PelloryForeignAllocations>();
        const int ok = launcher_platform_open(&m_platform, "launcher test", w, h);
        EXPECT_EQ(ok, 1);
        return ok == 1;
    }

    std::unique_ptr<PelloryForeignAllocations> m_drivers;
    LauncherPlatform m_platform{};
};
