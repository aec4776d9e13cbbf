// Guards the whole presentation road in a real (offscreen) window against pictures that differ
// from the emulated frame: a test ROM's frame, drawn by the beam frame driver and presented by
// both SDL render drivers, must show the headless runner's picture of the same frame scaled by
// nearest neighbour, its screenshot must equal that picture, and a frame with the on-screen
// display must match the reference picture someone looked at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_main.h"
#include "host/osd.h"
#include "host/present.h"
#include "host/renderer.h"
#include "host/sdl_window_fixture.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "reference/ref_compare.h"
#include "reference/romrun_runner.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl_machine.h"
#include "runtime/snes.h"
#include "shell/overlay.h"
#include "test_support.h"

namespace {

constexpr int FRAMES = 30;
constexpr int WIN_W = 768, WIN_H = 672;  // three times 256 × 224

uint32_t fixed_ticks() {
    return 1000;
}
uint64_t s_counter_ns;
uint64_t sixty_hz_counter() {
    return s_counter_ns += 16666667;  // each call one frame of 60 Hz later
}

class PresentWindow : public SdlWindowFixture {
   protected:
    void TearDown() override {
        snes_osd_reset();
        snes_osd_set_time_source(nullptr, nullptr);
        PresentResetDiagnostics();
        rtl_machine_stop(m_machine);
        snes_beam_frame_driver_reset();
        interp_bridge_lle_reset();
        snes_frame_counter = 0;
        g_game = m_saved_game;
        g_ppu_render_flags = 0;
        SdlWindowFixture::TearDown();
    }

    // Boots the ROM as the runner does and presents every frame as the host's loop does.
    bool run_rom(const std::string& image, const std::string& shot) {
        m_game.display_name = "present test";
        m_saved_game = g_game;
        g_game = &m_game;
        RtlMachineStart start;
        start.rom = reinterpret_cast<const uint8_t*>(image.data());
        start.rom_size = image.size();
        start.game = snes_beam_frame_driver_game_info("present test");
        start.program = RTL_MACHINE_PROGRAM_INTERPRETED;
        m_machine = rtl_machine_start(&start, nullptr);
        if (!m_machine) return false;
        g_config.display_aspect = 1;  // square pixels: the 768 × 672 window is an exact triple
        g_ppu_render_flags = 1;       // the line renderer, as the runner draws
        PelloryScopedEnv path("PELLORY_SCREENSHOT", shot.c_str());
        PelloryScopedEnv frame("PELLORY_SCREENSHOT_FRAME", std::to_string(FRAMES).c_str());
        PresentResetDiagnostics();
        PreparePpuFrame();
        for (uint32_t f = 1; f <= FRAMES; f++) {
            RtlRunFrame(0);
            PreparePpuFrame();
            g_rtl_game_info->draw_ppu_frame();
            g_present_frame = f;
            DrawPpuFrameWithPerf();
        }
        return true;
    }

    DesktopGameDescriptor m_game{};
    const DesktopGameDescriptor* m_saved_game = nullptr;
    Snes* m_machine = nullptr;
};

// The window's pixels against the picture scaled by three; reports the first difference.
::testing::AssertionResult shows_tripled(const std::vector<uint32_t>& window,
                                         const std::vector<uint32_t>& picture) {
    size_t wrong = 0;
    std::string first;
    for (int y = 0; y < WIN_H; y++) {
        for (int x = 0; x < WIN_W; x++) {
            const uint32_t got = window[static_cast<size_t>(y) * WIN_W + x] & 0xFFFFFFu;
            const uint32_t want = picture[static_cast<size_t>(y / 3) * 256 + x / 3] & 0xFFFFFFu;
            if (got != want && wrong++ == 0) {
                char text[128];
                std::snprintf(text, sizeof text, "(%d, %d): %06x instead of %06x", x, y, got, want);
                first = text;
            }
        }
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels differ, the first at " << first;
}

TEST_P(PresentWindow, ShowsTheRunnersPictureOfTheFrame) {
    const std::string rom = pellory_test_rom_path("run_scene");
    const std::string dir = pellory_test_temp_dir("present-window");
    const RomrunResult expected = romrun_run(rom, FRAMES, {FRAMES}, {}, false, dir);
    if (!expected.ok && expected.error == "romrun not built") PELLORY_TEST_NEEDS("romrun is not built");
    ASSERT_TRUE(expected.ok) << expected.error;
    const std::vector<uint32_t>& picture = expected.pictures.at(FRAMES);
    ASSERT_EQ(expected.picture_width.at(FRAMES), 256u);

    if (!open_window(WIN_W, WIN_H)) return;
    const std::string shot = dir + "/shot.ppm";
    ASSERT_TRUE(run_rom(pellory_test_read_file(rom), shot));

    int w = 0, h = 0;
    const std::vector<uint32_t> window = read_back(&w, &h);
    ASSERT_EQ(w, WIN_W);
    ASSERT_EQ(h, WIN_H);
    EXPECT_TRUE(shows_tripled(window, picture));

    // The screenshot of that frame is the runner's picture, pixel for pixel.
    const std::string ppm = pellory_test_read_file(shot);
    const std::string head = "P6\n256 224\n255\n";
    ASSERT_EQ(ppm.size(), head.size() + 256 * 224 * 3);
    ASSERT_EQ(ppm.substr(0, head.size()), head);
    size_t wrong = 0;
    for (size_t i = 0; i < 256 * 224; i++) {
        const auto* p = reinterpret_cast<const uint8_t*>(ppm.data() + head.size() + i * 3);
        const uint32_t rgb = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
        wrong += rgb != (picture[i] & 0xFFFFFFu);
    }
    EXPECT_EQ(wrong, 0u);

    // One more presentation with the frame rate and a toast shown, against the reference.
    snes_osd_set_time_source(fixed_ticks, sixty_hz_counter);
    snes_osd_reset();
    snes_osd_set_fps_visible(1);
    for (int i = 0; i < 70; i++) snes_osd_note_frame();
    snes_osd_push_slot_saved(1);
    DrawPpuFrameWithPerf();
    const std::vector<uint32_t> with_osd = read_back(&w, &h);
    const std::string ref_path =
        std::string(PELLORY_TEST_SOURCE_DIR) + "/host/reference/present_osd_768x672.png";
    EXPECT_EQ(ref_check_picture(with_osd, WIN_W, WIN_H, ref_path, "../host-shots",
                                std::string("present_osd_768x672_") + GetParam()),
              "");
}

// Where `word` is drawn whole in the window's picture in the display's white font on its box, each
// of the font's pixels a `scale` × `scale` block: the first place at or after `from`, counted
// row by row (y × width + x); -1 when nowhere.
long find_word(const std::vector<uint32_t>& window, int width, int height, int scale, const std::string& word,
               long from) {
    const int word_w = static_cast<int>(word.size()) * 8 * scale, word_h = 8 * scale;
    for (long at = from; at < static_cast<long>(width) * height; at++) {
        const int x0 = static_cast<int>(at % width), y0 = static_cast<int>(at / width);
        if (x0 + word_w > width || y0 + word_h > height) continue;
        bool same = true;
        for (size_t i = 0; same && i < word.size(); i++) {
            const uint8_t* glyph = FONT8X8[static_cast<unsigned char>(word[i]) - OVL_FONT_FIRST];
            for (int p = 0; same && p < 64 * scale * scale; p++) {
                const int row = p / (8 * scale * scale), col = p / scale % 8;
                const int x = x0 + (static_cast<int>(i) * 8 + col) * scale + p % scale;
                const int y = y0 + row * scale + p / (8 * scale) % scale;
                const uint32_t want = glyph[row] >> col & 1 ? 0xFFFFFFu : 0x202020u;
                same = (window[static_cast<size_t>(y) * width + x] & 0xFFFFFFu) == want;
            }
        }
        if (same) return at;
    }
    return -1;
}

// Regression: a line of the display longer than about 31 characters went on past the right edge of
// the picture, where it was lost at any window size: a guest waiting for its host read "Waiting for
// host Alice at 127.0." and never the address. At window scales 3 and 4 the box ends inside the
// picture, and every word of the status line and the toast is drawn whole on it, in reading order.
TEST_P(PresentWindow, LongLinesOfTheDisplayStayWholeOnThePictureAtWindowScalesThreeAndFour) {
    const std::string dir = pellory_test_temp_dir("present-long-lines");
    if (!open_window(WIN_W, WIN_H)) return;
    ASSERT_TRUE(run_rom(pellory_test_read_file(pellory_test_rom_path("run_scene")), dir + "/shot.ppm"));
    struct Case {
        const char* what;
        bool fps;
        const char* notice;
        const char* toast;
    } const cases[] = {
        {"a guest of a LAN room", false, "Waiting for host Alice at 127.0.0.1:7777", nullptr},
        {"the frame rate before it, a toast after", true, "Waiting for the host at 192.168.1.20:7777",
         "Slot 1 saved"},
        {"the longest address beside a long name", false,
         "Waiting for host Maximilian-Alexandra at 255.255.255.255:65535", nullptr},
        {"a coprocessor's message", false, nullptr, "DSP-1 stopped: command 1F needs the chip's firmware."},
    };
    snes_osd_set_time_source(fixed_ticks, sixty_hz_counter);
    for (const int scale : {3, 4}) {
        close_window();
        if (!open_window(256 * scale, 224 * scale)) return;
        g_config.display_aspect = 1;  // square pixels: the window is an exact multiple
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(scale));
            snes_osd_reset();
            snes_osd_set_fps_visible(c.fps);
            for (int i = 0; i < 70; i++) snes_osd_note_frame();
            snes_osd_set_notice(c.notice);
            if (c.toast) snes_osd_push(c.toast, 0);
            DrawPpuFrameWithPerf();
            int w = 0, h = 0;
            const std::vector<uint32_t> window = read_back(&w, &h);
            ASSERT_EQ(w, 256 * scale);
            ASSERT_EQ(h, 224 * scale);
            std::istringstream words(std::string(snes_osd_status()) + " " + snes_osd_message());
            long at = 0;
            for (std::string word; words >> word;) {
                const long found = find_word(window, w, h, scale, word, at);
                EXPECT_GE(found, 0) << "\"" << word << "\" is not drawn whole after the words before it";
                if (found < 0) break;
                at = found + 1;
            }
            // The picture's last two columns show none of the box.
            int box = 0;
            for (int y = 0; y < h; y++)
                for (int x = 254 * scale; x < w; x++) {
                    const uint32_t rgb = window[static_cast<size_t>(y) * w + x] & 0xFFFFFFu;
                    box += rgb == 0x202020u || rgb == 0xFFFFFFu;
                }
            EXPECT_EQ(box, 0);
            if (scale == 3 && c.fps) {
                const std::string ref_path =
                    std::string(PELLORY_TEST_SOURCE_DIR) + "/host/reference/present_osd_waiting_768x672.png";
                EXPECT_EQ(ref_check_picture(window, w, h, ref_path, "../host-shots",
                                            std::string("present_osd_waiting_768x672_") + GetParam()),
                          "");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, PresentWindow, ::testing::Values("software", "opengl"), sdl_driver_name);

}  // namespace
