// Guards the host's callbacks for run-ahead and the save-state pictures against calling the
// game's hooks in the wrong phase, with the wrong frame number or in the wrong order, and the
// picture compose against drawing into a buffer too small for the game's frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_main.h"
#include "host/present.h"
#include "host/runahead.h"
#include "host/savestate_menu.h"
#include "runtime/common_rtl.h"

namespace {

// The stub hooks below append one line each, and the tests compare the whole list, so a missing,
// extra or reordered call fails just as a wrong argument does.
std::vector<std::string> g_calls;
// What the draw stub returns; 0 stands for a game that drew nothing.
int g_draw_answer = 1;

void after_frame(uint32_t frame) {
    g_calls.push_back("after_frame " + std::to_string(frame));
}
void frame_pixels(const void* pixels, uint32_t frame) {
    g_calls.push_back(std::string("frame_pixels ") + (pixels == g_my_pixels ? "ppu " : "other ") +
                      std::to_string(frame));
}
void draw_ppu_frame(void) {
    g_calls.push_back("draw_ppu_frame");
}
int draw(uint32_t* destination, int32_t pitch_bytes, const void* pixels, int32_t width, int32_t height,
         double) {
    g_calls.push_back("draw " + std::to_string(pitch_bytes) + " " + std::to_string(width) + "x" +
                      std::to_string(height) + (pixels == g_my_pixels ? " ppu" : " other"));
    // Marks one pixel only when the stub claims success, so a test can see that the caller's own
    // buffer was handed through.
    if (g_draw_answer) destination[0] = 0xFF00FF00u;
    return g_draw_answer;
}

class SnapshotHooks : public ::testing::Test {
   protected:
    void SetUp() override {
        g_calls.clear();
        g_draw_answer = 1;
        game = DesktopGameDescriptor{};
        game.display_name = "hooks";
        // Static, so the address stored in the descriptor stays valid after SetUp returns; the
        // lambda fills it once for all tests.
        static const RtlGameInfo info = [] {
            RtlGameInfo i{};
            i.title = "hooks";
            i.draw_ppu_frame = draw_ppu_frame;
            return i;
        }();
        game.game_info = &info;
        game.frame_width = 288;
        game.frame_height = 224;
        RtlRegisterGame(&info);
    }
    // These globals outlive the fixture, while the descriptor is a member that dies with it, so
    // they are cleared after each test.
    void TearDown() override {
        RtlRegisterGame(nullptr);
        g_game = nullptr;
        g_snes_width = 0;
        g_snes_height = 0;
    }
    DesktopGameDescriptor game{};
};

// The hidden capture (0) may only draw. The shown one (1) reports frame 42, one past the counter's
// 41, first to after_frame and, once the picture is drawn, to frame_pixels.
TEST_F(SnapshotHooks, RunaheadCaptureLetsTheHiddenRealFrameDrawAndPresentsTheShownOne) {
    game.after_frame = after_frame;
    game.frame_pixels = frame_pixels;
    ASSERT_TRUE(pellory_desktop_adopt_descriptor(&game));
    uint32_t frames = 41;
    RunaheadCapture(&frames, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"draw_ppu_frame"}));
    g_calls.clear();
    RunaheadCapture(&frames, 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"after_frame 42", "draw_ppu_frame", "frame_pixels ppu 42"}));
    EXPECT_EQ(frames, 41u) << "the host counts its own frames";
}

TEST_F(SnapshotHooks, ComposeDrawsTheGamesFrameOnlyWhenItFits) {
    std::vector<uint32_t> buffer(SAVESTATE_COMPOSE_PIXELS, 0);
    // No real size is negative, so -1 shows whether a refused compose touched the outputs.
    int32_t w = -1, h = -1;
    ASSERT_TRUE(pellory_desktop_adopt_descriptor(&game));
    EXPECT_EQ(ComposeStateThumbnail(buffer.data(), buffer.size(), &w, &h), 0) << "no draw hook";
    game.draw = draw;
    ASSERT_TRUE(pellory_desktop_adopt_descriptor(&game));
    // The frame needs 288 * 224 = 64512 pixels; 64511 must be refused before the hook runs.
    EXPECT_EQ(ComposeStateThumbnail(buffer.data(), 288 * 224 - 1, &w, &h), 0) << "one pixel short";
    EXPECT_TRUE(g_calls.empty()) << "nothing drawn into a short buffer";
    g_draw_answer = 0;
    EXPECT_EQ(ComposeStateThumbnail(buffer.data(), buffer.size(), &w, &h), 0) << "the game drew nothing";
    EXPECT_EQ(w, -1);
    g_draw_answer = 1;
    // The refused draw above did reach the hook and was logged, so the log is emptied before the
    // exact comparison.
    g_calls.clear();
    ASSERT_EQ(ComposeStateThumbnail(buffer.data(), 288 * 224, &w, &h), 1);
    // The pitch is in bytes: 288 pixels * 4 = 1152.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"draw 1152 288x224 ppu"}));
    EXPECT_EQ(w, 288);
    EXPECT_EQ(h, 224);
    EXPECT_EQ(buffer[0], 0xFF00FF00u);
}

}  // namespace
