// A fresh working folder and a fresh configuration module for each configuration test, so
// config.local.ini, the module's flags and the mixer gain that applying a volume sets never leak
// from one test into the next.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_audio.h"
#include "platform/platform_fs.h"
#include "test_support.h"

class ConfigFixture : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = pellory_test_temp_dir("config");
        ASSERT_TRUE(platform_get_cwd(old_cwd_, sizeof(old_cwd_)));
        ASSERT_TRUE(platform_set_cwd(dir_.c_str()));
        ConfigReset();
        gain_ = g_sdl_audio_mixer_volume.load();
    }

    void TearDown() override {
        g_sdl_audio_mixer_volume.store(gain_);
        ConfigReset();
        platform_set_cwd(old_cwd_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void write(const std::string& name, const std::string& text) const {
        FILE* f = std::fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    std::string read(const std::string& name) const { return pellory_test_read_file(path(name)); }

    // Loads the whole configuration from `name` and answers what the reader printed.
    std::string parse(const std::string& name = "config.ini") const {
        ::testing::internal::CaptureStderr();
        ParseConfigFile(name.c_str());
        return ::testing::internal::GetCapturedStderr();
    }

    std::string dir_;
    char old_cwd_[4096] = {};
    int gain_ = HOST_AUDIO_UNITY_GAIN;
};

// Keycodes as keyboard events deliver them.
constexpr uint32_t kScan = HOST_KEYSYM_SCANCODE_FLAG;
constexpr uint32_t key_f(int n) {
    return kScan | static_cast<uint32_t>(n <= 12 ? 57 + n : 91 + n);
}
constexpr uint32_t kKeyUp = kScan | 82, kKeyDown = kScan | 81, kKeyReturn = 0x0D;
constexpr uint32_t kKeyKeypadPlus = kScan | 87, kKeyKeypadMinus = kScan | 86;
constexpr uint32_t kKeyRightCtrl = kScan | 228;

// Gamepad button numbers.
constexpr int BTN_A = 0, BTN_B = 1, BTN_BACK = 4, BTN_GUIDE = 5, BTN_START = 6, BTN_L1 = 9, BTN_R1 = 10;
constexpr int BTN_DPAD_UP = 11;
constexpr uint32_t held(int b) {
    return 1u << b;
}
