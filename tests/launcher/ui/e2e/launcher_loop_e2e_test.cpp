// The launcher's frame loop on a real window system: captures from a virtual controller and from
// pushed keys reach the binding files, closing waits for a running mod commit, the smoke limit,
// the "Preparing game" picture, and the launcher entry run hidden with a test script.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/host_input.h"
#include "imgui_internal.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_entry.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher_e2e_host.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_gamepad.h"
#include "platform/platform_sdl.h"
#include "reference/ref_compare.h"
#include "test_wait.h"
#include "ui_gl_harness.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kScR = 21, kScLCtrl = 224, kScEscape = 41, kScBackspace = 42;
// SDL builds the keycode of a key without a character from its scancode with bit 30 set: 224 is
// 0xE0, hence 0x400000E0 for left Ctrl.
constexpr uint32_t kKeyR = 'r', kKeyLCtrl = 0x400000E0, kKeyEscape = 27, kKeyBackspace = 8;
constexpr int kSnesA = 4;         // the launcher's button for the SNES pad's A
constexpr int kControlsA = 6;     // its place in [GamepadMap] Controls
constexpr int kFrameLimit = 600;  // a run that goes on longer than this has failed

#define SKIP_WITHOUT_X11()                                                  \
    do {                                                                    \
        std::string why;                                                    \
        if (!LauncherE2eHost::x11_available(&why)) PELLORY_TEST_NEEDS(why); \
    } while (0)

// Ends the run from the hook once a test has seen enough or waited too long.
void stop_after_limit(LauncherE2eHost& host, int frame) {
    // At 1/60 s a frame the limit is about ten seconds of launcher time. The failure does not stop
    // the hook, so the action is still set and the loop can end.
    if (frame >= kFrameLimit) {
        ADD_FAILURE() << "the run did not end by itself";
        host.model()->action = LAUNCHER_ACTION_QUIT;
    }
}

// The callback is a small state machine: step names what an earlier frame set going, and a case
// returns early while its effect is still to come. A failed ASSERT leaves only the callback, not
// the test, so step stays where it is and the frame limit ends the run.
TEST(LauncherLoopE2e, PadCaptureWritesTheGamepadMap) {
    SKIP_WITHOUT_X11();
    LauncherE2eHost host;
    ASSERT_TRUE(host.open()) << host.error();
    const int32_t pad = platform_gamepad_attach_virtual("e2e pad", 6, 21, true, HOST_SELFTEST_PAD_VENDOR,
                                                        HOST_SELFTEST_PAD_PRODUCT);
    ASSERT_GE(pad, 0) << platform_sdl_get_error();
    // Kept to show at the end that the field held something else, as a map that already said "A"
    // would prove nothing.
    const std::string before = host.config_value("GamepadMap", "Controls");

    int step = 0, wait_until = 0;
    std::string after_button;
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        LauncherModel* m = h.model();
        stop_after_limit(h, frame);
        if (frame < wait_until) return;
        switch (step) {
            case 0:  // the poll opened the pad: capture player 1's A from it
                if (g_pad_count < 1) return;
                ASSERT_EQ(launcher_model_begin_pad_capture(m, kSnesA), 1);
                platform_gamepad_set_virtual_button(pad, PLATFORM_GAMEPAD_BUTTON_SOUTH, true);
                step = 1;
                return;
            case 1:
                if (m->capture_active) return;
                // The button is let go before the next capture begins, so that the trigger alone
                // is at work in it.
                platform_gamepad_set_virtual_button(pad, PLATFORM_GAMEPAD_BUTTON_SOUTH, false);
                after_button = h.config_value("GamepadMap", "Controls");
                EXPECT_STREQ(m->pad_labels[0][kSnesA], "A");
                // The right trigger: one level inside the threshold binds nothing.
                ASSERT_EQ(launcher_model_begin_pad_capture(m, kSnesA), 1);
                // SDL scales the raw range -32768 to 32767 onto a trigger's 0 to 32767: 7232 gives
                // 40000 * 32767 / 65535 = 19999.7, cut to 19999.
                platform_gamepad_set_virtual_axis(pad, PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER, 7232);
                step = 2;
                // Five frames give a wrong binding time to appear before the next step looks for
                // it.
                wait_until = frame + 5;
                return;
            case 2: {
                PlatformGamepad* gp = platform_gamepad_from_id(pad);
                ASSERT_NE(gp, nullptr);
                EXPECT_EQ(platform_gamepad_axis(gp, PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER), 19999);
                EXPECT_TRUE(m->capture_active);
                EXPECT_EQ(h.config_value("GamepadMap", "Controls"), after_button);
                // 40002 * 32767 / 65535 is 20000.7, cut to 20000, the first level that binds.
                platform_gamepad_set_virtual_axis(pad, PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER, 7234);
                step = 3;
                return;
            }
            case 3:
                if (m->capture_active) return;
                EXPECT_EQ(
                    platform_gamepad_axis(platform_gamepad_from_id(pad), PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER),
                    20000);
                m->action = LAUNCHER_ACTION_QUIT;
                step = 4;
                return;
        }
    });
    // The pad belongs to SDL and not to the host, so the test removes it itself once the loop no
    // longer polls it.
    platform_gamepad_detach_virtual(pad);
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(step, 4);
    EXPECT_NE(LauncherE2eHost::field(before, kControlsA), "A");
    EXPECT_EQ(LauncherE2eHost::field(after_button, kControlsA), "A") << after_button;
    const std::string after_axis = host.config_value("GamepadMap", "Controls");
    EXPECT_EQ(LauncherE2eHost::field(after_axis, kControlsA), "R2") << after_axis;
    EXPECT_STREQ(host.model()->pad_labels[0][kSnesA], "R2");
}

// Events pushed in one frame's hook are taken in by the next frame, so each case checks what the
// case before it queued and then starts the next capture.
TEST(LauncherLoopE2e, HotkeyCaptureFromPushedKeys) {
    SKIP_WITHOUT_X11();
    LauncherE2eHost host;
    ASSERT_TRUE(host.open()) << host.error();
    int step = 0;
    std::string ctrl_r, after_escape;
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        LauncherModel* m = h.model();
        stop_after_limit(h, frame);
        switch (step) {
            case 0: {
                // Hotkey 0 is the one stored as Fullscreen in [KeyMap], which the later steps read
                // back.
                launcher_model_begin_hk_capture(m, 0);
                // A key of another window is no input for the capture.
                PlatformSdlEvent other{};
                other.type = PLATFORM_SDL_EVENT_KEY_DOWN;
                // Any id but the launcher window's will do. If this R were accepted, the capture
                // would be over by the next step and its first check would fail.
                other.window_id = platform_sdl_get_window_id(h.platform()->window) + 1;
                other.key = {kScR, kKeyR, 0, true, false};
                EXPECT_TRUE(platform_sdl_push_event(&other));
                h.push_key(kScLCtrl, kKeyLCtrl, PLATFORM_SDL_KMOD_LCTRL);
                step = 1;
                return;
            }
            case 1:  // Ctrl alone keeps waiting
                EXPECT_TRUE(m->hotkey_capture);
                h.press_key(kScR, kKeyR, PLATFORM_SDL_KMOD_LCTRL);
                // Ctrl goes up after R and carries no modifier, since by then it is no longer
                // held.
                h.push_key(kScLCtrl, kKeyLCtrl, 0, false);
                step = 2;
                return;
            case 2:
                EXPECT_FALSE(m->hotkey_capture);
                ctrl_r = h.config_value("KeyMap", "Fullscreen");
                launcher_model_begin_hk_capture(m, 0);
                // Escape gives the capture up and must leave the binding as it was, so the file is
                // read again in the next step.
                h.press_key(kScEscape, kKeyEscape);
                step = 3;
                return;
            case 3:
                EXPECT_FALSE(m->hotkey_capture);
                after_escape = h.config_value("KeyMap", "Fullscreen");
                launcher_model_begin_hk_capture(m, 0);
                // Backspace ends the capture too, but clears the binding: the file then says
                // "None" and the label "(unbound)".
                h.press_key(kScBackspace, kKeyBackspace);
                step = 4;
                return;
            case 4:
                EXPECT_FALSE(m->hotkey_capture);
                m->action = LAUNCHER_ACTION_QUIT;
                step = 5;
                return;
        }
    });
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(step, 5);
    EXPECT_EQ(ctrl_r, "Ctrl+R");
    EXPECT_EQ(after_escape, "Ctrl+R");
    EXPECT_EQ(host.config_value("KeyMap", "Fullscreen"), "None");
    EXPECT_STREQ(host.model()->hotkey_labels[0], "(unbound)");
}

TEST(LauncherLoopE2e, CloseDuringACaptureEndsTheRun) {
    SKIP_WITHOUT_X11();
    LauncherE2eHost host;
    ASSERT_TRUE(host.open()) << host.error();
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        stop_after_limit(h, frame);
        if (frame == 0) {
            // If the capture does not start, no close is pushed either, and the run fails at the
            // frame limit.
            ASSERT_EQ(launcher_model_begin_capture(h.model(), kSnesA), 1);
            h.push_close();
        }
    });
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(host.presented(), 2);  // the close arrives in the second frame's events
}

TEST(LauncherLoopE2e, SmokeFramesPresentExactlyThatMany) {
    SKIP_WITHOUT_X11();
    PelloryScopedEnv smoke("ZID_SMOKE_FRAMES", "3");
    LauncherE2eHost host;
    ASSERT_TRUE(host.open()) << host.error();
    // The callback here is only the guard. It sets no action before frame 600, so a quit after
    // three frames comes from the smoke limit.
    EXPECT_EQ(host.run(stop_after_limit), LAUNCHER_ACTION_QUIT);
    EXPECT_EQ(host.presented(), 3);
}

// A provider whose background commit waits until the test lets it go.
struct HeldCommit {
    // Both values are atomic because commit runs on the job's thread while the test's hook sets
    // release and the test reads commits.
    std::atomic<bool> release{false};
    std::atomic<int> commits{0};
    VantrelLauncherCModProvider provider{};
    HeldCommit() {
        // The callbacks find this object through the stored address, so it must stay in place
        // until the job's thread has finished.
        provider.user_data = this;
        provider.background_commit = 1;
        provider.prepare = [](void*, const char*) { return 0; };
        provider.prepare_token = [](void*) -> uint64_t { return 1; };
        provider.commit = [](void* user, const char*) {
            auto* self = static_cast<HeldCommit*>(user);
            // The wait is bounded, so a test that never sets release still gets its thread back.
            // The count rises only afterwards: 1 means that the commit ran to its end.
            pellory_test_wait_until([self] { return self->release.load(); }, PELLORY_TEST_PATIENCE_MS, 10);
            self->commits++;
            return 1;
        };
    }
};

TEST(LauncherLoopE2e, CloseWhilePreparingWaitsForTheJob) {
    SKIP_WITHOUT_X11();
    LauncherE2eHost host;
    HeldCommit held;
    // The provider must be in the descriptor before open, which builds the model from it.
    host.descriptor().mod_provider = &held.provider;
    ASSERT_TRUE(host.open()) << host.error();
    // The idle prefetch needs a verified ROM; without one the hook would wait for a job that never
    // starts.
    ASSERT_TRUE(launcher_model_rom_verified(host.model()));
    int closed_at = -1;
    bool window_seen = false;
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        stop_after_limit(h, frame);
        ASSERT_NE(s_launch_commit, nullptr);
        LauncherModPreparation& prep = *s_launch_commit;
        // The idle prefetch starts the job by itself (a verified ROM, a provider that wants it).
        if (!prep.job.running || !prep.job.thread.joinable()) return;
        // ImGui looks a window up by its full name, including the part after ## that is not shown
        // in the title.
        window_seen = window_seen || ImGui::FindWindowByName("Preparing game##launch_commit") != nullptr;
        if (closed_at < 0) {
            h.push_close();
            closed_at = frame;
        } else if (prep.close_requested && frame > closed_at + 3) {
            // With a close pushed in frame 4 the job is let go in frame 8 at the earliest, so the
            // loop has to keep drawing while the close waits.
            held.release = true;
        }
    });
    EXPECT_EQ(action, LAUNCHER_ACTION_QUIT);
    EXPECT_TRUE(window_seen);
    EXPECT_GE(closed_at, 0);
    // The close must neither abandon the running commit nor start a second one.
    EXPECT_EQ(held.commits.load(), 1);
    EXPECT_GT(host.presented(), closed_at + 3);
}

TEST(LauncherLoopE2e, PreparingGamePictureAndLaunchAfterSuccess) {
    SKIP_WITHOUT_X11();
    std::vector<uint32_t> picture;
    int width = 0, height = 0;
    {
        LauncherE2eHost host;
        HeldCommit held;
        held.provider.prepare_token = nullptr;  // no idle prefetch: the job is PLAY's
        host.descriptor().mod_provider = &held.provider;
        ASSERT_TRUE(host.open(640, 400)) << host.error();
        int job_frame = -1;
        const int action = host.run([&](LauncherE2eHost& h, int frame) {
            stop_after_limit(h, frame);
            LauncherModPreparation& prep = *s_launch_commit;
            if (frame == 0) {
                // PLAY's request; the loop starts the thread after the next frame's render.
                ASSERT_EQ(prep.request(h.model()->mod_provider, h.model()->rom_path, true),
                          LAUNCHER_PREPARE_STARTED);
                return;
            }
            if (prep.job.running && job_frame < 0) job_frame = frame;
            // Counted from the job's first frame and on the fixed clock, so the animation stands
            // at the same point in each run. The empty check limits this to one picture.
            if (job_frame >= 0 && frame == job_frame + 10 && picture.empty()) {
                picture = h.pixels();
                // Released only after the pixels are read, as the window goes away once the job is
                // done.
                held.release = true;
            }
        });
        // The callback asks for no action itself; the play action follows from the request once
        // its commit succeeds.
        EXPECT_EQ(action, LAUNCHER_ACTION_PLAY);
        EXPECT_EQ(held.commits.load(), 1);
        // The sizes are copied out because the host is gone by the time the picture is compared.
        width = host.platform()->pixel_width;
        height = host.platform()->pixel_height;
    }
    // Compared from the test's own folder, where the candidate lands beside the build's others.
    ASSERT_FALSE(picture.empty());
    expect_reference("preparing-game", picture, width, height);
}

TEST(LauncherLoopE2e, InGameCloseResumesAfterAFailedCommit) {
    SKIP_WITHOUT_X11();
    LauncherE2eHost host;
    struct Refusing {
        int commits = 0;
        VantrelLauncherCModProvider provider{};
    } refusing;
    // Only user_data, commit and error are set. background_commit stays 0, unlike in HeldCommit,
    // and without a prepare_token there is no idle prefetch.
    refusing.provider.user_data = &refusing;
    refusing.provider.commit = [](void* user, const char*) {
        static_cast<Refusing*>(user)->commits++;
        return 0;
    };
    refusing.provider.error = [](void*) -> const char* { return "two mods patch the same routine"; };
    host.descriptor().mod_provider = &refusing.provider;
    // In a running game a close means going back to it, so the expected action is play and not
    // quit, even though the commit fails.
    host.descriptor().in_game = 1;
    ASSERT_TRUE(host.open()) << host.error();
    // Made before the run, since the message it counts is written while the loop is running.
    PlatformDiagCapture diag;
    const int action = host.run([&](LauncherE2eHost& h, int frame) {
        stop_after_limit(h, frame);
        if (frame == 0) h.push_close();
    });
    EXPECT_EQ(action, LAUNCHER_ACTION_PLAY);  // the game resumes
    // The refused commit is tried once and not repeated, and its error text reaches both the model
    // and the diagnostics.
    EXPECT_EQ(refusing.commits, 1);
    EXPECT_STREQ(host.model()->mod_error, "two mods patch the same routine");
    EXPECT_EQ(diag.count_containing("[vui] mod commit failed: two mods patch the same routine"), 1u);
}

TEST(LauncherLoopE2e, EntryRunsHiddenWithAScript) {
    SKIP_WITHOUT_X11();
    LauncherE2eHost host;  // the working folder, config.ini and the ROM
    const std::string shot = host.dir() + "/shot.png";
    // The script stands in for the hook: it waits, saves the picture and quits, so no callback is
    // needed to end this run.
    const std::string script = "wait:5;shot:" + shot + ";quit";
    PelloryScopedEnv env_script("ZID_SCRIPT", script.c_str());
    PelloryScopedEnv env_hidden("ZID_TEST_HIDDEN", "1");
    PelloryScopedEnv bounds("ZID_FORCE_USABLE_BOUNDS", "20000x20000");
    // The entry runs the loop it is given here; the pointer is taken back below so that later
    // tests do not inherit it.
    launcher_entry_set_frame_loop(launcher_backend_frame_loop);
    char out[512] = {};
    int result = 0;
    {
        PelloryForeignAllocations drivers;
        // The host is never opened in this test, so the entry creates its own window and model
        // from the host's settings, descriptor and ROM.
        result = vantrel_launcher_run_window("entry e2e", &host.settings(), &host.descriptor(), ".",
                                             host.rom_path().c_str(), out, sizeof out);
    }
    launcher_binds_load(nullptr, nullptr, nullptr);
    launcher_entry_set_frame_loop(nullptr);
    EXPECT_EQ(result, LAUNCHER_RESULT_QUIT);
    std::vector<uint32_t> pixels;
    uint32_t w = 0, h = 0;
    // Asserted, because the size checks at the end mean nothing without a picture that could be
    // read.
    ASSERT_TRUE(ref_read_png(shot, &pixels, &w, &h)) << shot;
    // The window opened at the default size (no launcher-window.ini yet) and was kept.
    int ini_w = 0, ini_h = 0;
    ASSERT_TRUE(launcher_window_ini_read((host.dir() + "/launcher-window.ini").c_str(), &ini_w, &ini_h));
    EXPECT_EQ(ini_w, LAUNCHER_WINDOW_DEFAULT_W);
    EXPECT_EQ(ini_h, LAUNCHER_WINDOW_DEFAULT_H);
    // The picture is the window's drawable: its logical size at this display's scale of 1.
    EXPECT_EQ(w, static_cast<uint32_t>(ini_w));
    EXPECT_EQ(h, static_cast<uint32_t>(ini_h));
}

}  // namespace
