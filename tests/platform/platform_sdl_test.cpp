// Guards the SDL layer against versions packed the SDL2 way (where 2.26 and 4.6 collide),
// subsystem flags that start the wrong subsystem or an unknown one silently, drivers reported
// after their subsystem stopped, hints that do not arrive, and a message box that makes noise or
// starts a helper where no display exists, a box that keeps a terminate request waiting until the
// player closes it, window flags lost between the SDL2 and SDL3 values, and textures that refuse
// the size, lock or upload they were made for.
#include "platform/platform_sdl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "test_support.h"
#include "test_wait.h"

namespace {

TEST(PlatformSdlVersion, PackedAsMajorMillionsMinorThousands) {
    struct Case {
        int major, minor, micro, packed;
    } cases[] = {{2, 26, 5, 2026005}, {3, 2, 10, 3002010}, {2, 0, 22, 2000022}, {10, 999, 999, 10999999}};
    for (const Case& c : cases) {
        EXPECT_EQ(platform_sdl_version_num(c.major, c.minor, c.micro), c.packed);
        EXPECT_EQ(platform_sdl_version_major(c.packed), c.major);
        EXPECT_EQ(platform_sdl_version_minor(c.packed), c.minor);
        EXPECT_EQ(platform_sdl_version_micro(c.packed), c.micro);
    }
}

// The version pkg-config reported when the tree was configured is the one compiled against and,
// on this system, the one linked.
TEST(PlatformSdlVersion, CompiledAndLinkedMatchTheInstalledLibrary) {
    int major = 0, minor = 0, micro = 0;
    ASSERT_EQ(std::sscanf(PELLORY_TEST_SDL2_VERSION, "%d.%d.%d", &major, &minor, &micro), 3);
    const int want = platform_sdl_version_num(major, minor, micro);
    EXPECT_EQ(platform_sdl_version_compiled(), want);
    EXPECT_EQ(platform_sdl_version_linked(), want);
    const std::string revision = platform_sdl_revision();
    EXPECT_NE(revision.find(PELLORY_TEST_SDL2_VERSION), std::string::npos) << revision;
}

TEST(PlatformSdlInit, SubsystemsStartStopAndReportTheirDrivers) {
    // The suites run with SDL_VIDEODRIVER=offscreen and SDL_AUDIODRIVER=dummy.
    EXPECT_EQ(platform_sdl_current_video_driver(), nullptr);
    ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_VIDEO | PLATFORM_SDL_INIT_AUDIO))
        << platform_sdl_get_error();
    EXPECT_STREQ(platform_sdl_current_video_driver(), "offscreen");
    EXPECT_STREQ(platform_sdl_current_audio_driver(), "dummy");
    EXPECT_EQ(
        platform_sdl_was_init(PLATFORM_SDL_INIT_VIDEO | PLATFORM_SDL_INIT_AUDIO | PLATFORM_SDL_INIT_SENSOR),
        PLATFORM_SDL_INIT_VIDEO | PLATFORM_SDL_INIT_AUDIO);
    EXPECT_EQ(platform_sdl_was_init(PLATFORM_SDL_INIT_EVENTS), PLATFORM_SDL_INIT_EVENTS)
        << "video brings events";

    ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_GAMEPAD)) << platform_sdl_get_error();
    EXPECT_EQ(platform_sdl_was_init(PLATFORM_SDL_INIT_GAMEPAD | PLATFORM_SDL_INIT_JOYSTICK),
              PLATFORM_SDL_INIT_GAMEPAD | PLATFORM_SDL_INIT_JOYSTICK);

    platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_AUDIO);
    EXPECT_EQ(platform_sdl_current_audio_driver(), nullptr);
    EXPECT_STREQ(platform_sdl_current_video_driver(), "offscreen");

    platform_sdl_quit();
    EXPECT_EQ(platform_sdl_was_init(PLATFORM_SDL_INIT_VIDEO | PLATFORM_SDL_INIT_GAMEPAD), 0u);
    EXPECT_EQ(platform_sdl_current_video_driver(), nullptr);
}

TEST(PlatformSdlInit, AFlagNamingNoSubsystemFailsAndStartsNothing) {
    const uint32_t camera = 0x00010000u;  // an SDL3 subsystem SDL2 does not have
    EXPECT_FALSE(platform_sdl_init(PLATFORM_SDL_INIT_AUDIO | camera));
    EXPECT_NE(std::string(platform_sdl_get_error()).find("0x10000"), std::string::npos)
        << platform_sdl_get_error();
    EXPECT_EQ(platform_sdl_was_init(PLATFORM_SDL_INIT_AUDIO), 0u);
    platform_sdl_quit();
}

TEST(PlatformSdlHints, SetReadAndCleared) {
    EXPECT_TRUE(platform_sdl_set_hint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1"));
    EXPECT_STREQ(platform_sdl_get_hint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS"), "1");
    EXPECT_TRUE(platform_sdl_set_hint("SDL_RENDER_DRIVER", "software"));
    EXPECT_STREQ(platform_sdl_get_hint("SDL_RENDER_DRIVER"), "software");
    EXPECT_TRUE(platform_sdl_set_hint("SDL_RENDER_DRIVER", nullptr));
    EXPECT_EQ(platform_sdl_get_hint("SDL_RENDER_DRIVER"), nullptr);
    EXPECT_FALSE(platform_sdl_set_hint("", "1"));
    EXPECT_FALSE(platform_sdl_set_hint(nullptr, "1"));
    platform_sdl_quit();
}

// SDL2 draws its box itself on X11 and, where that fails (no server, no font for it), asks
// zenity from PATH for one. The display these tests name has no server, so a recording stand-in
// sees whether a box was asked for, and with what.
class PlatformSdlMessageBox : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = pellory_test_temp_dir("sdl-box"); }
    std::string dir_;
};

TEST_F(PlatformSdlMessageBox, QuietAndUnshownWithoutADisplay) {
    PelloryFakeDialogTool zenity(dir_, "zenity");
    PelloryScopedEnv path("PATH", (dir_ + ":/usr/bin:/bin").c_str());
    PelloryScopedEnv display("DISPLAY", nullptr);
    PelloryScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(
        platform_sdl_show_simple_message_box(PLATFORM_SDL_MESSAGEBOX_ERROR, "Title", "Text", nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(zenity.calls().empty());
}

TEST_F(PlatformSdlMessageBox, ShownWithTitleTextAndKind) {
    PelloryFakeDialogTool zenity(dir_, "zenity");
    PelloryScopedEnv path("PATH", (dir_ + ":/usr/bin:/bin").c_str());
    PelloryScopedEnv display("DISPLAY", ":pellory-test");
    EXPECT_TRUE(platform_sdl_show_simple_message_box(PLATFORM_SDL_MESSAGEBOX_WARNING, "Wrong ROM",
                                                     "line one\nline \"two\"", nullptr));
    const auto calls = zenity.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string args = [&] {
        std::string all;
        for (const std::string& a : calls[0]) all += "[" + a + "]";
        return all;
    }();
    EXPECT_NE(args.find("[Wrong ROM]"), std::string::npos) << args;
    EXPECT_NE(args.find("[line one\nline \"two\"]"), std::string::npos) << args;
    EXPECT_NE(args.find("[dialog-warning]"), std::string::npos) << args;
}

std::atomic<int> s_requests_seen{0};
void count_request(int) {
    s_requests_seen.fetch_add(1);
}

// SDL waits for the child that draws its box and waits again after every signal, so a terminate
// request (a script's SIGTERM, Ctrl+C at the terminal) waited for the player's OK. The box's
// child now ends at once, and the request then reaches the handler that was in place before the
// box (SDL's, which turns it into a quit event, or the default action) exactly once.
TEST_F(PlatformSdlMessageBox, ATerminateRequestEndsTheBoxAtOnceAndIsThenHandledAsBefore) {
    // A box that stays until it is ended: the tool leaves its process id and sleeps.
    const std::string tool = dir_ + "/zenity";
    std::ofstream(tool) << "#!/bin/sh\necho $$ > '" << dir_ << "/pid.part'\n/bin/mv '" << dir_
                        << "/pid.part' '" << dir_ << "/pid'\nexec sleep 600\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    PelloryScopedEnv path("PATH", (dir_ + ":/usr/bin:/bin").c_str());
    PelloryScopedEnv display("DISPLAY", ":pellory-test");  // no such server: SDL's own box fails at once
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        std::filesystem::remove(dir_ + "/pid");
        struct sigaction counting {
        }, before{};
        counting.sa_handler = count_request;
        sigemptyset(&counting.sa_mask);
        ASSERT_EQ(sigaction(sig, &counting, &before), 0);
        s_requests_seen = 0;
        std::atomic<bool> returned{false};
        std::atomic<int> box_pid{0};
        bool rescued = false;  // the box had to be ended by the test
        std::thread requester([&] {
            if (!pellory_test_wait_until([&] { return std::filesystem::exists(dir_ + "/pid"); })) return;
            box_pid = std::stoi(pellory_test_read_file(dir_ + "/pid"));
            ::kill(::getpid(), sig);
            if (!pellory_test_wait_until([&] { return returned.load(); })) {
                rescued = true;
                ::kill(box_pid, SIGKILL);
            }
        });
        const bool answered =
            platform_sdl_show_simple_message_box(PLATFORM_SDL_MESSAGEBOX_ERROR, "Error", "Text", nullptr);
        returned = true;
        requester.join();
        sigaction(sig, &before, nullptr);
        ASSERT_NE(box_pid.load(), 0) << "the box never started";
        EXPECT_FALSE(rescued) << "the box stayed after the request";
        EXPECT_FALSE(answered) << "nobody pressed OK";
        EXPECT_EQ(s_requests_seen.load(), 1);
        EXPECT_TRUE(pellory_test_wait_until([&] { return ::kill(box_pid, 0) != 0; }))
            << "the box's child lives on";
    }
}

TEST(PlatformSdlVideo, WindowFlagsSizeAndPositionRoundTrip) {
    PelloryForeignAllocations drivers;  // the video driver keeps some of its objects past SDL's end
    ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) << platform_sdl_get_error();
    SDL_Window* w = platform_sdl_create_window(
        "t", 10, 20, 300, 200,
        PLATFORM_SDL_WINDOW_HIDDEN | PLATFORM_SDL_WINDOW_RESIZABLE | PLATFORM_SDL_WINDOW_BORDERLESS);
    ASSERT_NE(w, nullptr) << platform_sdl_get_error();
    const uint64_t flags = platform_sdl_get_window_flags(w);
    EXPECT_EQ(flags & (PLATFORM_SDL_WINDOW_RESIZABLE | PLATFORM_SDL_WINDOW_BORDERLESS |
                       PLATFORM_SDL_WINDOW_FULLSCREEN | PLATFORM_SDL_WINDOW_OPENGL),
              PLATFORM_SDL_WINDOW_RESIZABLE | PLATFORM_SDL_WINDOW_BORDERLESS);
    int width = 0, height = 0;
    platform_sdl_get_window_size(w, &width, &height);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    EXPECT_TRUE(platform_sdl_set_window_size(w, 320, 240));
    EXPECT_FALSE(platform_sdl_set_window_size(w, 0, 240));
    platform_sdl_get_window_size(w, &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_GE(platform_sdl_window_display_refresh_hz(w), 0);
    PlatformSdlRect usable{};
    if (platform_sdl_window_usable_bounds(w, &usable)) {
        EXPECT_GT(usable.w, 0);
        EXPECT_GT(usable.h, 0);
    }
    int top = -1, left = -1, bottom = -1, right = -1;
    platform_sdl_get_window_borders_size(w, &top, &left, &bottom, &right);
    EXPECT_GE(top, 0);  // zero when the system does not tell
    EXPECT_GE(right, 0);
    platform_sdl_destroy_window(w);
    platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_VIDEO);
}

TEST(PlatformSdlVideo, StreamingTextureUploadsWhatIsReadBack) {
    PelloryForeignAllocations drivers;  // the render driver keeps some of its objects past SDL's end
    ASSERT_TRUE(platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) << platform_sdl_get_error();
    SDL_Window* w = platform_sdl_create_window("t", 0, 0, 4, 2, PLATFORM_SDL_WINDOW_HIDDEN);
    ASSERT_NE(w, nullptr);
    SDL_Renderer* r = platform_sdl_create_renderer(w, "software");
    ASSERT_NE(r, nullptr) << platform_sdl_get_error();
    EXPECT_STREQ(platform_sdl_renderer_name(r), "software");
    EXPECT_EQ(platform_sdl_create_renderer(w, "no-such-driver"), nullptr);
    EXPECT_EQ(platform_sdl_create_streaming_texture(r, 0, 2), nullptr);
    SDL_Texture* t = platform_sdl_create_streaming_texture(r, 4, 2);
    ASSERT_NE(t, nullptr);
    int tw = 0, th = 0;
    EXPECT_TRUE(platform_sdl_get_texture_size(t, &tw, &th));
    EXPECT_EQ(tw, 4);
    EXPECT_EQ(th, 2);
    const uint32_t image[8] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF,
                               0xFF102030, 0xFF405060, 0xFF708090, 0xFF000000};
    ASSERT_TRUE(platform_sdl_update_texture(t, image, 16));
    EXPECT_TRUE(platform_sdl_set_texture_blend_mode(t, PLATFORM_SDL_BLENDMODE_NONE));
    EXPECT_TRUE(platform_sdl_render_texture(r, t, nullptr, nullptr));
    uint32_t back[8] = {};
    ASSERT_TRUE(platform_sdl_render_read_pixels(r, back, 16)) << platform_sdl_get_error();
    for (int i = 0; i < 8; i++) EXPECT_EQ(back[i] | 0xFF000000u, image[i]) << "pixel " << i;
    EXPECT_FALSE(platform_sdl_set_render_vsync(r, -1));  // no adaptive mode in SDL2
    platform_sdl_destroy_texture(t);
    platform_sdl_destroy_renderer(r);
    platform_sdl_destroy_window(w);
    platform_sdl_quit_subsystem(PLATFORM_SDL_INIT_VIDEO);
}

}  // namespace

namespace {

// The binding files store these names; a number off by one, or a keycode read as a scancode,
// shows up here as the wrong word.
TEST(PlatformSdlNames, KeyAndGamepadMappingNames) {
    struct KeyCase {
        int32_t keycode;
        const char* name;
    };
    const KeyCase keys[] = {
        {'a', "A"},
        {'1', "1"},
        {'\r', "Return"},
        {'\t', "Tab"},
        {' ', "Space"},
        {0x4000003A, "F1"},
        {0x40000057, "Keypad +"},
        {0x40000056, "Keypad -"},
        {0x40000052, "Up"},
        {0, ""},
    };
    for (const KeyCase& k : keys) EXPECT_STREQ(platform_sdl_get_key_name(k.keycode), k.name) << k.keycode;

    struct PadCase {
        int number;
        const char* button;
        const char* axis;
    };
    const PadCase pads[] = {
        {0, "a", "leftx"},
        {1, "b", "lefty"},
        {3, "y", "righty"},
        {4, "back", "lefttrigger"},
        {5, "guide", "righttrigger"},
        {9, "leftshoulder", nullptr},
        {11, "dpup", nullptr},
        {14, "dpright", nullptr},
        {-1, nullptr, nullptr},
        {64, nullptr, nullptr},
    };
    for (const PadCase& p : pads) {
        const char* button = platform_sdl_gamepad_button_name(p.number);
        const char* axis = platform_sdl_gamepad_axis_name(p.number);
        EXPECT_STREQ(button ? button : "(null)", p.button ? p.button : "(null)") << p.number;
        EXPECT_STREQ(axis ? axis : "(null)", p.axis ? p.axis : "(null)") << p.number;
    }
}

}  // namespace
