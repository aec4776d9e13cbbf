// Guards the launcher's automation script against scripts that overrun its tables (too many
// commands, an over-long variable or text), commands that act on half-read numbers, steps out of
// order (waits, commands that need the model run before it exists), events queued for nothing or
// cut inside a character, an unknown key or command that ends the run, and screenshots that do
// not hold the window's picture or leave a half-written file.
#include "launcher/launcher_debug.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher_model_fixture.h"
#include "launcher_window_fixture.h"
#include "platform/platform_diag.h"
#include "platform/platform_gl.h"
#include "platform/platform_sdl.h"

namespace {

namespace fs = std::filesystem;

std::string repeat(const std::string& command, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += command + ";";
    return out;
}

// Steps until the script answers 1; the number of steps taken, 0 when it never did.
int steps_to_end(LauncherModel* model, int limit = 200) {
    for (int n = 1; n <= limit; n++) {
        if (launcher_debug_step(nullptr, model)) return n;
    }
    return 0;
}

class LauncherDebugTest : public LauncherWindowTest {
   protected:
    void TearDown() override {
        launcher_debug_load(nullptr);
        LauncherWindowTest::TearDown();
    }
    // Every event waiting in the queue.
    static std::vector<PlatformSdlEvent> events() {
        std::vector<PlatformSdlEvent> out;
        PlatformSdlEvent e;
        while (platform_sdl_poll_event(&e)) {
            if (!platform_sdl_is_window_event(e.type)) out.push_back(e);
        }
        return out;
    }
    // Runs the loaded script with the window and a blank model until it ends.
    void run(LauncherModel* model) {
        for (int n = 0; n < 200; n++) {
            if (launcher_debug_step(&m_platform, model)) return;
        }
        ADD_FAILURE() << "the script did not end";
    }
};

TEST(LauncherDebugScript, KeepsAtMostItsCommandsAndCharacters) {
    struct Case {
        std::string script;
        int commands;
    } cases[] = {
        {repeat("wait:0", 70), 64},
        {"  wait:1;;  ; quit ;", 2},
        {";;;", 0},
        {"", 0},
        {"   ", 0},
        // 5,000 characters: only the first 2,047 are kept, so the first 682 "ab;" make at most 64.
        {repeat("ab", 1667), 64},
        {std::string(5000, 'x'), 1},
    };
    for (const Case& c : cases) {
        PlatformDiagCapture diag;
        launcher_debug_load(c.script.c_str());
        EXPECT_EQ(launcher_debug_command_count(), c.commands) << c.script.substr(0, 20);
        EXPECT_EQ(launcher_debug_active(), c.commands > 0 ? 1 : 0);
        EXPECT_EQ(diag.count_containing("[dbg] script: "), c.commands > 0 ? 1u : 0u);
    }
    {
        const std::string seventy = repeat("wait:0", 70);
        PelloryScopedEnv script("ZID_SCRIPT", seventy.c_str());
        platform_env_reset();
        PlatformDiagCapture diag;
        launcher_debug_init();
        EXPECT_EQ(launcher_debug_command_count(), 64);
        EXPECT_EQ(diag.count_containing("[dbg] script: 64 commands"), 1u);
    }
    platform_env_reset();
    launcher_debug_init();
    EXPECT_EQ(launcher_debug_active(), 0) << "unset";
    auto model = blank_model();
    EXPECT_EQ(launcher_debug_step(nullptr, model.get()), 0) << "an inactive script never ends the launcher";
    EXPECT_EQ(model->action, LAUNCHER_ACTION_NONE);
}

TEST(LauncherDebugScript, WaitsCountInStepsAndQuitEndsTheRun) {
    auto model = blank_model();
    launcher_debug_load("wait:3;quit;view:settings");
    EXPECT_EQ(steps_to_end(model.get()), 5);
    EXPECT_EQ(model->action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(model->view, LAUNCHER_VIEW_DASHBOARD) << "nothing after quit";
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 1) << "ended for good";

    // Every command done also ends it; a model whose action is set is left alone.
    model = blank_model();
    launcher_debug_load("wait:1;player:3");
    EXPECT_EQ(steps_to_end(model.get()), 4);
    EXPECT_EQ(model->config_player, 3);
    model = blank_model();
    model->action = LAUNCHER_ACTION_PLAY;
    launcher_debug_load("quit");
    EXPECT_EQ(launcher_debug_step(nullptr, model.get()), 0);
    EXPECT_EQ(model->action, LAUNCHER_ACTION_PLAY);
}

TEST(LauncherDebugScript, ModelCommandsWaitForTheModel) {
    launcher_debug_load("wait:1;view:settings;quit");
    for (int i = 0; i < 5; i++) EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);
    auto model = blank_model();
    EXPECT_EQ(launcher_debug_step(nullptr, model.get()), 0);
    EXPECT_EQ(model->view, LAUNCHER_VIEW_SETTINGS);
    EXPECT_EQ(launcher_debug_step(nullptr, model.get()), 1);
}

TEST(LauncherDebugScript, ModelCommandsActAsTheScreensWould) {
    struct Case {
        const char* script;
        int view, player, capture_button, hotkey;  // -1: not started
    } cases[] = {
        {"view:controller", LAUNCHER_VIEW_CONTROLLER, 0, -1, -1},
        {"view:assist_tools", LAUNCHER_VIEW_ASSIST, 0, -1, -1},
        {"view:netplay_mode", LAUNCHER_VIEW_NETPLAY_MODE, 0, -1, -1},
        {"view:lobby", LAUNCHER_VIEW_LOBBY, 0, -1, -1},
        {"view:credits", LAUNCHER_VIEW_CREDITS, 0, -1, -1},
        {"view:nowhere", LAUNCHER_VIEW_DASHBOARD, 0, -1, -1},
        {"player:9", LAUNCHER_VIEW_DASHBOARD, 7, -1, -1},
        {"player:-4", LAUNCHER_VIEW_DASHBOARD, 0, -1, -1},
        {"player:", LAUNCHER_VIEW_DASHBOARD, 0, -1, -1},
        {"capbtn:5", LAUNCHER_VIEW_DASHBOARD, 0, 5, -1},
        {"capbtn:99", LAUNCHER_VIEW_DASHBOARD, 0, -1, -1},
        {"caphk:2", LAUNCHER_VIEW_DASHBOARD, 0, -1, 2},
        {"caphk:999999999999", LAUNCHER_VIEW_DASHBOARD, 0, -1, -1},
    };
    for (const Case& c : cases) {
        auto model = blank_model();
        model->config_player = 0;
        launcher_debug_load(c.script);
        EXPECT_EQ(steps_to_end(model.get()), 2) << c.script;
        EXPECT_EQ(model->view, c.view) << c.script;
        EXPECT_EQ(model->config_player, c.player) << c.script;
        EXPECT_EQ(model->capture_active ? model->capture_button : -1, c.capture_button) << c.script;
        EXPECT_EQ(model->hotkey_capture ? model->hotkey_index : -1, c.hotkey) << c.script;
    }
    auto model = blank_model();
    model->view = LAUNCHER_VIEW_LOBBY;
    model->netplay_opened_at_start = 1;
    launcher_debug_load("view:netplay");
    steps_to_end(model.get());
    EXPECT_EQ(model->view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_EQ(model->netplay_opened_at_start, 0);
}

TEST_F(LauncherDebugTest, UnknownKeysAndCommandsPrintALineAndTheScriptGoesOn) {
    ASSERT_TRUE(open());
    events();
    auto model = blank_model();
    PlatformDiagCapture diag;
    launcher_debug_load("key:nosuchkey;frobnicate:1;key:escape;key:F5;player:2");
    run(model.get());
    EXPECT_EQ(diag.count_containing("[dbg] unknown key: nosuchkey"), 1u);
    EXPECT_EQ(diag.count_containing("[dbg] unknown command: frobnicate:1"), 1u);
    EXPECT_EQ(model->config_player, 2) << "the commands after them ran";
    const std::vector<PlatformSdlEvent> got = events();
    ASSERT_EQ(got.size(), 4u);
    const uint32_t id = platform_sdl_get_window_id(m_platform.window);
    EXPECT_EQ(got[0].type, PLATFORM_SDL_EVENT_KEY_DOWN);
    EXPECT_EQ(got[0].key.key, 27u);
    EXPECT_EQ(got[0].key.scancode, 41);
    EXPECT_EQ(got[0].window_id, id);
    EXPECT_EQ(got[1].type, PLATFORM_SDL_EVENT_KEY_UP);
    EXPECT_EQ(got[1].key.key, 27u);
    EXPECT_EQ(got[2].key.key, 0x4000003Eu) << "F5";
    EXPECT_EQ(got[2].key.scancode, 62);
    EXPECT_EQ(got[3].type, PLATFORM_SDL_EVENT_KEY_UP);
}

TEST_F(LauncherDebugTest, ClicksAndSizesOnlyWithAllTheirNumbers) {
    ASSERT_TRUE(open(640, 480));
    events();
    launcher_debug_load("size:;size:800x;size:x600;click:5;click:,7;click:12,34;size:800x600");
    run(nullptr);
    int w = 0, h = 0;
    platform_sdl_get_window_size(m_platform.window, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(m_platform.logical_width, 800) << "metrics refreshed";
    std::vector<PlatformSdlEvent> got = events();
    // Moving the pointer may bring SDL's own motion event before the queued ones.
    ASSERT_GE(got.size(), 3u);
    size_t buttons = 0;
    for (const PlatformSdlEvent& e : got) buttons += e.type != PLATFORM_SDL_EVENT_MOUSE_MOTION;
    EXPECT_EQ(buttons, 2u) << "one click only";
    got.erase(got.begin(), got.end() - 3);
    EXPECT_EQ(got[0].type, PLATFORM_SDL_EVENT_MOUSE_MOTION);
    EXPECT_EQ(got[0].motion.x, 12.0f);
    EXPECT_EQ(got[0].motion.y, 34.0f);
    EXPECT_EQ(got[1].type, PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN);
    EXPECT_EQ(got[1].button.button, PLATFORM_SDL_BUTTON_LEFT);
    EXPECT_EQ(got[1].button.clicks, 1);
    EXPECT_EQ(got[1].button.x, 12.0f);
    EXPECT_EQ(got[2].type, PLATFORM_SDL_EVENT_MOUSE_BUTTON_UP);
    EXPECT_EQ(got[2].button.y, 34.0f);
    EXPECT_EQ(got[2].window_id, platform_sdl_get_window_id(m_platform.window));
}

// What the frame loop's item finder reports in the test below: where the item stands at each step,
// (-1, -1) while it is not drawn; the label it was asked for last.
std::vector<std::pair<float, float>> s_item_places;
size_t s_item_step = 0;
std::string s_item_asked;

bool scripted_item(LauncherPlatform*, const char* label, float* x, float* y) {
    s_item_asked = label;
    const auto place = s_item_step < s_item_places.size() ? s_item_places[s_item_step] : s_item_places.back();
    s_item_step++;
    if (place.first < 0.0f) return false;
    *x = place.first;
    *y = place.second;
    return true;
}

// "item:" clicks an item where it stands once it stood still for three frames (not while it moves
// or comes and goes), lets the click end before the next command, and ends a script whose item
// never comes instead of waiting for ever.
TEST_F(LauncherDebugTest, ItemClicksAnItemThatStandsStillAndGivesUpOnOneThatNeverComes) {
    ASSERT_TRUE(open(640, 480));
    events();
    launcher_debug_set_item_finder(scripted_item);
    const float gone = -1.0f;
    s_item_places = {{gone, gone}, {10, 20}, {10, 20}, {gone, gone}, {30, 40}, {31, 40}, {31, 40}, {31, 40}};
    s_item_step = 0;
    auto model = blank_model();
    launcher_debug_load("item:Generate & rebuild\xE2\x80\xA6;quit");
    int steps = 0;
    while (!launcher_debug_step(&m_platform, model.get()) && steps < 100) steps++;
    EXPECT_EQ(s_item_asked, "Generate & rebuild\xE2\x80\xA6");
    // The item stands still from the sixth step: the click comes in the eighth, two steps let it
    // end, and quit ends the script in the eleventh.
    EXPECT_EQ(steps, 10);
    std::vector<PlatformSdlEvent> got = events();
    size_t buttons = 0;
    for (const PlatformSdlEvent& e : got) buttons += e.type != PLATFORM_SDL_EVENT_MOUSE_MOTION;
    EXPECT_EQ(buttons, 2u) << "one click";
    ASSERT_GE(got.size(), 3u);
    got.erase(got.begin(), got.end() - 3);
    EXPECT_EQ(got[1].type, PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN);
    EXPECT_EQ(got[1].button.x, 31.0f);
    EXPECT_EQ(got[1].button.y, 40.0f);
    EXPECT_EQ(got[2].type, PLATFORM_SDL_EVENT_MOUSE_BUTTON_UP);

    // An item that never comes: one line when the wait grows long, one when the script gives up.
    s_item_places = {{gone, gone}};
    s_item_step = 0;
    PlatformDiagCapture diag;
    launcher_debug_load("item:Nowhere;view:settings");
    model->action = LAUNCHER_ACTION_NONE;
    const int limit = LAUNCHER_DEBUG_ITEM_WAIT_FRAMES + 10;
    EXPECT_EQ(steps_to_end(model.get(), limit), LAUNCHER_DEBUG_ITEM_WAIT_FRAMES + 1);
    EXPECT_EQ(diag.count_containing("[dbg] waiting for item: Nowhere"), 1u);
    EXPECT_EQ(diag.count_containing("[dbg] no item: Nowhere"), 1u);
    EXPECT_EQ(model->action, LAUNCHER_ACTION_QUIT);
    EXPECT_NE(model->view, LAUNCHER_VIEW_SETTINGS) << "the commands after it do not run";
    EXPECT_TRUE(events().empty()) << "nothing was clicked";
    launcher_debug_set_item_finder(nullptr);
}

// SDL2 carries at most 31 bytes of text an event: a longer text arrives whole in pieces cut
// between characters, and the script keeps at most 255 bytes of it.
// Regression: the 255 bytes kept, and the 2,047 of the script, could end inside a character,
// whose first bytes were typed alone. The text keeps the characters that fit whole.
TEST_F(LauncherDebugTest, TextArrivesWholeInPiecesBetweenCharacters) {
    ASSERT_TRUE(open());
    events();
    const std::string e_acute = "\xC3\xA9";  // 'é', two bytes
    std::string accented;
    for (int i = 0; i < 20; i++) accented += e_acute;
    struct Case {
        std::string script;
        std::string want;
    } cases[] = {
        {"text:hello", "hello"},
        {"text:" + accented, accented},
        {"text:" + std::string(300, 'a'), std::string(255, 'a')},
        {"text:" + std::string(254, 'a') + e_acute, std::string(254, 'a')},
        {std::string(2040, ';') + "text:x" + e_acute, "x"},  // the script's byte 2,047 inside 'é'
        {"text:", ""},
    };
    for (const Case& c : cases) {
        launcher_debug_load(c.script.c_str());
        run(nullptr);
        std::string joined;
        for (const PlatformSdlEvent& e : events()) {
            EXPECT_EQ(e.type, PLATFORM_SDL_EVENT_TEXT_INPUT);
            const std::string piece = e.text.text;
            EXPECT_FALSE(piece.empty());
            EXPECT_NE(static_cast<uint8_t>(piece[0]) & 0xC0, 0x80) << "a piece starts inside a character";
            joined += piece;
        }
        EXPECT_EQ(joined, c.want);
    }
}

TEST_F(LauncherDebugTest, ShotHoldsTheClearedPictureAndLeavesNoTemporary) {
    ASSERT_TRUE(open(96, 64));
    const std::string dir = pellory_test_temp_dir("launcher_shot");
    const std::string path = dir + "/shot.png";
    g_gl.Viewport(0, 0, m_platform.pixel_width, m_platform.pixel_height);
    g_gl.ClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    // The first shot cannot be written (no such folder); the script goes on to the second.
    PlatformDiagCapture diag;
    launcher_debug_load(("shot:" + dir + "/none/x.png;shot:" + path).c_str());
    run(nullptr);
    EXPECT_EQ(diag.count_containing(("[dbg] shot FAILED -> " + dir + "/none/x.png").c_str()), 1u);
    EXPECT_EQ(diag.count_containing(("[dbg] shot -> " + path + " (96x64)").c_str()), 1u);
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load(path.c_str(), &w, &h, &n, 0);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(n, 3) << "RGB";
    size_t wrong = 0;
    for (int i = 0; i < w * h; i++) {
        if (px[i * 3] != 51 || px[i * 3 + 1] != 102 || px[i * 3 + 2] != 153) wrong++;
    }
    stbi_image_free(px);
    EXPECT_EQ(wrong, 0u);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "only the shot itself";
    EXPECT_EQ(launcher_capture_png(path.c_str(), 0, 64), 0);
    EXPECT_EQ(launcher_capture_png("", 96, 64), 0);
}

}  // namespace
