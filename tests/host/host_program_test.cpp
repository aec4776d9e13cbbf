// Guards the desktop host's whole run, started as a child process as a user starts it, against
// wrong exit codes, a run that only prints its usage leaving a file behind, start-up steps out of
// order or skipped, config.ini looked for in the wrong folders or written half, configuration
// values left outside what the devices take, a loop that paces, presents or follows state changes
// wrongly, a quit that is not heard while paused, an autosave that is not written or not loaded,
// an output the run was asked for that could not be written passing for a good run, and a
// picture or sound that differs from what the headless runner makes of the same ROM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file_limit.h"
#include "host/launcher_bridge.h"
#include "host_program_fixture.h"
#include "launcher/launcher_model.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"
#include "reference/ref_compare.h"
#include "reference/romrun_runner.h"
#include "runtime/checksum.h"
#include "runtime/common_rtl.h"
#include "shell/rom_resolve.h"
#include "test_support.h"
#include "test_wait.h"

namespace fs = std::filesystem;

namespace {

using namespace host_program;

// ---- start-up --------------------------------------------------------------------------------

TEST_F(HostProgram, StartUpEndsWithTheExitCodeOfEachOutcome) {
    write(m_dir + "/empty.sfc", "");
    write(m_dir + "/text.sfc", "this is not a ROM image at all\n");
    // A stand-in for the desktop's file dialog that is cancelled.
    PelloryFakeDialogTool zenity(m_dir + "/tools", "zenity");
    const std::string path_env = "PATH=" + m_dir + "/tools:/usr/bin:/bin";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        const char* says;  // a text the output must hold
    };
    const std::vector<Case> cases = {
        {"descriptor without title",
         {rom("run_scene")},
         {"TEST_HOST_NO_TITLE=1"},
         2,
         "descriptor needs display_name and game_info"},
        {"unknown option", {"--bogus", rom("run_scene")}, {}, 2, "--bogus"},
        {"missing value", {"--config"}, {}, 2, ""},
        {"help",
         {"--help"},
         {},
         0,
         "  --help, -h            this message.\n\n--expose-coverage-mod and --coverage-capture capture "
         "nothing in a\nbuild without compiled game code"},
        {"no ROM and a cancelled dialog", {}, {path_env, "DISPLAY=:99"}, 1, "You must legally own a copy of"},
        {"ROM is a folder", {m_dir + "/work"}, {}, 1, "it is a folder, not a ROM image"},
        {"ROM is empty", {m_dir + "/empty.sfc"}, {}, 1, "the file is empty"},
        {"ROM is no ROM", {m_dir + "/text.sfc"}, {}, 1, "it is too small to be a SNES ROM image"},
        {"unknown video driver", {rom("run_scene")}, {"SDL_VIDEODRIVER=bogus"}, 1, "Failed to init SDL"},
    };
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        env.push_back("PELLORY_RUN_FRAMES=2");
        const RunResult r = run(exe, c.args, env, m_dir + "/work");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(has(r.output, c.says)) << r.output;
        // Nothing but a finished run reaches the loop.
        if (c.status != 0) {
            EXPECT_FALSE(has(r.output, "entering main loop")) << r.output;
        }
    }
    EXPECT_FALSE(zenity.file_requests().empty()) << "the cancelled case asked the dialog for a file";
}

// A ROM file that cannot be used is the user's to mend: it was reported as "FATAL: unable to
// load rom" without a reason (or waited for ever on a FIFO), left a crash report, replaced the
// ROM remembered in rom.cfg, and a 64 MiB image was taken. Each now ends the start with the
// reason, exit code 1, no crash report, and rom.cfg as it was, from the command line and from
// the launcher alike: only a ROM that loaded is remembered.
TEST_F(HostProgram, ARomThatCannotBeUsedIsRefusedWithItsReason) {
    write(m_dir + "/empty.sfc", "");
    write(m_dir + "/text.sfc", "this is not a ROM image at all\n");
    write(m_dir + "/huge.sfc", "");
    fs::resize_file(m_dir + "/huge.sfc", 64u << 20);  // sparse
    ASSERT_EQ(mkfifo((m_dir + "/pipe.sfc").c_str(), 0600), 0);
    // Of a ROM's size, but its header names a DSP board the cartridge has no map for.
    std::string board(0x8000, '\0');
    board[0x7FD5] = 0x31;  // fast, HiROM
    board[0x7FD6] = 0x03;  // ROM and DSP chip
    write(m_dir + "/board.sfc", board);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {m_dir + "/nope.sfc", "there is no file at this path"},
        {m_dir + "/work", "it is a folder, not a ROM image"},
        {m_dir + "/empty.sfc", "the file is empty"},
        {m_dir + "/text.sfc", "it is too small to be a SNES ROM image (31 bytes; at least 32768)"},
        {m_dir + "/huge.sfc", "it is larger than any SNES cartridge (67108864 bytes; at most 16 MiB)"},
        {m_dir + "/pipe.sfc", "it is not a regular file (a pipe or a device), not a ROM image"},
        {m_dir + "/board.sfc", "the cartridge loader refused it (see the message above)"},
    };
    const std::string good = rom("run_scene");
    for (const Program program : {TEST_HOST, LAUNCHER_TEST_HOST}) {
        const std::string exe = install(program, m_dir + "/bin");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path + (program == TEST_HOST ? " on the command line" : " from the launcher"));
            write(m_dir + "/bin/rom.cfg", good + "\n");
            const RunResult r = program == TEST_HOST
                                    ? run(exe, {c.path}, {"PELLORY_RUN_FRAMES=2"}, m_dir + "/work")
                                    : run(exe, {"--launcher"},
                                          {"TEST_HOST_LAUNCHER=play", "TEST_HOST_LAUNCHER_ROM=" + c.path,
                                           "PELLORY_RUN_FRAMES=2", "PELLORY_NO_LAUNCHER="},
                                          m_dir + "/work");
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(has(r.output, "Error: unable to load rom " + c.path + ": " + c.reason)) << r.output;
            EXPECT_FALSE(has(r.output, "FATAL")) << r.output;
            EXPECT_FALSE(has(r.output, "crash report preserved")) << r.output;
            for (const char* folder : {"/bin", "/work"})
                for (const auto& entry : fs::directory_iterator(m_dir + folder))
                    EXPECT_EQ(entry.path().filename().string().rfind("crash_report_", 0), std::string::npos)
                        << entry.path();
            // The launcher remembers its pick before the host loads it; a pick that does not
            // load is taken back.
            EXPECT_EQ(pellory_test_read_file(m_dir + "/bin/rom.cfg"), good + "\n") << "rom.cfg kept its ROM";
        }
    }
    // A ROM that loads is the one remembered.
    fs::remove(m_dir + "/bin/rom.cfg");
    const RunResult r =
        run(install(TEST_HOST, m_dir + "/bin"), {good}, {"PELLORY_RUN_FRAMES=1"}, m_dir + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(pellory_test_read_file(m_dir + "/bin/rom.cfg"), good + "\n");
}

// "--help" wrote last_run_report.json into the working folder, and so did a refused command line
// (an unknown option, an option without its path); --help wrote its usage to standard error. A
// run that only prints its usage leaves nothing behind, neither where it was started nor beside
// the program; the usage asked for is the answer, on standard output, and the usage beside a
// refusal goes with the error to standard error.
TEST_F(HostProgram, AskingForTheUsageWritesNoFile) {
    const std::string exe = install(PROGRAM, m_dir + "/bin");
    struct Case {
        std::vector<std::string> args;
        int status;
        bool usage_on_output;  // else on standard error, after the refusal
        const char* refusal;
    };
    const Case cases[] = {
        {{"--help"}, 0, true, ""},
        {{"-h"}, 0, true, ""},
        {{"--bogus", rom("run_scene")}, 2, false, "unknown option: --bogus\n"},
        {{"--config"}, 2, false, "--config requires a path\n"},
    };
    const std::string usage = "usage: " + exe + " [options] [<rom>]\n\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const SplitResult r = run_split(exe, c.args, {}, m_dir + "/work");
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string& with = c.usage_on_output ? r.out : r.err;
        const std::string& without = c.usage_on_output ? r.err : r.out;
        EXPECT_TRUE(has(with, c.refusal + std::string(c.refusal[0] ? "\n" : "") + usage)) << with;
        EXPECT_TRUE(has(with, "  --help, -h            this message.\n")) << with;
        EXPECT_FALSE(has(without, "usage:")) << without;
        for (const auto& entry : fs::directory_iterator(m_dir + "/work")) ADD_FAILURE() << entry.path();
        for (const auto& entry : fs::directory_iterator(m_dir + "/bin"))
            if (entry.path() != exe) ADD_FAILURE() << entry.path();
    }
}

// With a display, a ROM that cannot be used is reported in a box that SDL draws in a child while
// the program waits: SIGTERM and Ctrl+C (SIGINT) did not end the program until OK was pressed, so
// a script that ran it hung, and where SDL's wait gave up the box stayed on the screen after the
// program. Each now ends the program at once with its error exit code, and the box with it.
// SDL draws the box itself where the X server has a font for it, and asks the desktop's box
// tool where it has none; both are shown here. SDL's own box titles itself in the locale's
// encoding, which xdotool's name search could not read in a UTF-8 locale: the test saw no box.
TEST_F(HostProgram, ATerminateRequestEndsTheErrorBoxAndTheProgramAtOnce) {
    // SDL's own box asks for a medium, upright, normal-width 12-point font; the server's one
    // built-in text font is semi-condensed. This folder names that font as one the box's pattern
    // matches, so the box draws with it on any machine, whatever font packages it has.
    write(m_dir + "/fonts/fonts.dir", "0\n");
    write(m_dir + "/fonts/fonts.alias",
          "-misc-fixed-medium-r-normal--13-120-75-75-c-60-iso8859-1 "
          "-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1\n");
    // The desktop's box tool, a window on the server titled as the box, alone in its folder.
    fs::create_directories(m_dir + "/tool");
    fs::create_symlink(PELLORY_BOX_WINDOW, m_dir + "/tool/zenity");
    fs::create_directories(m_dir + "/no-tool");
    struct Case {
        const char* what;
        bool font;           // the server has the font for SDL's own box
        const char* path;    // PATH, below m_dir: where SDL looks for the box tool
        const char* locale;  // LC_ALL
    };
    const Case cases[] = {
        // A WM_NAME of type "UTF-8" beside a _NET_WM_NAME.
        {"SDL's own box in a UTF-8 locale", true, "/no-tool", "C.UTF-8"},
        // A WM_NAME of type STRING.
        {"SDL's own box in the C locale", true, "/no-tool", "C"},
        // SDL's own box finds no font and fails before it shows anything.
        {"the desktop's box tool", false, "/tool", "C.UTF-8"},
    };
    const std::string exe = install(PROGRAM, m_dir + "/bin");
    const std::string title = "Pellory";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PelloryXServer x(c.font ? m_dir + "/fonts,built-ins" : "built-ins");
        if (!x.running()) PELLORY_TEST_NEEDS("no X server could be started: " << x.error());
        if (!x.has_xwininfo()) PELLORY_TEST_NEEDS("xwininfo is not installed");
        const std::vector<std::string> env =
            environment({"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", "PATH=" + m_dir + c.path,
                         std::string("LC_ALL=") + c.locale});
        for (const int sig : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
            const std::string out = m_dir + "/output.txt";
            fs::remove(out);
            // Started as from a terminal, each request at its default action: a test program
            // run in the background of a script inherits SIGINT ignored, and a program that
            // inherits that keeps ignoring it, box or not.
            PlatformStartOptions start;
            start.cwd = m_dir + "/work";
            start.env = env;
            start.append_output = out;
            start.new_session = false;
            int error = 0;
            const int64_t pid = platform_start_program({exe, m_dir + "/missing.sfc"}, start, &error);
            ASSERT_GT(pid, 0) << std::strerror(error);
            std::vector<uint64_t> boxes;
            if (!pellory_test_wait_until(
                    [&] {
                        boxes = x.shown_windows_titled(title);
                        return !boxes.empty();
                    },
                    PELLORY_TEST_PATIENCE_MS, 50)) {
                platform_stop_process(pid, 2000);
                FAIL() << "no box was shown; the program said:\n"
                       << pellory_test_read_file(out) << "the screen held:\n"
                       << x.window_tree();
            }
            EXPECT_EQ(boxes.size(), 1u) << x.window_tree();
            ASSERT_EQ(::kill(static_cast<pid_t>(pid), sig), 0);
            int status = platform_wait_process(pid, PELLORY_TEST_PATIENCE_MS);
            if (status == -2) status = platform_stop_process(pid, 2000) + 1000;  // it waited on
            const std::string output = pellory_test_read_file(out);
            EXPECT_EQ(status, 1) << output;
            EXPECT_TRUE(has(output, "Error: unable to load rom " + m_dir +
                                        "/missing.sfc: there is no file at this path\n"))
                << output;
            EXPECT_TRUE(pellory_test_wait_until([&] { return x.shown_windows_titled(title).empty(); },
                                                PELLORY_TEST_PATIENCE_MS, 50))
                << "the box stayed on the screen:\n"
                << x.window_tree();
        }
    }
}

// Without a sound device the game plays silently and says so, on the terminal and the screen (it
// used to end with exit code 1 right after its window opened).
TEST_F(HostProgram, WithoutASoundDeviceTheGamePlaysSilentlyAndSaysSo) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    struct Case {
        const char* what;
        std::vector<std::string> env;
    } const cases[] = {
        {"a device that does not open",
         {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + m_dir + "/no/such/dir/out.raw"}},
        {"no sound driver at all", {"SDL_AUDIODRIVER=bogus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        env.push_back("PELLORY_RUN_FRAMES=5");
        env.push_back("PELLORY_SCREENSHOT=" + m_dir + "/shot.ppm");
        env.push_back("PELLORY_SCREENSHOT_FRAME=5");
        const RunResult r = run(exe, {rom("run_scene")}, env, m_dir + "/work");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "No sound device could be opened (")) << r.output;
        EXPECT_TRUE(has(r.output, "the game plays without sound.\n")) << r.output;
        EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 5 frames")) << r.output;
        EXPECT_FALSE(has(r.output, "audio device opened")) << r.output;
        // The frame shown carries the message in the on-screen display's box at its top left:
        // the box's dark grey (0x202020) and the white of its text.
        const std::string ppm = pellory_test_read_file(m_dir + "/shot.ppm");
        const std::string head = "P6\n256 224\n255\n";
        ASSERT_EQ(ppm.compare(0, head.size(), head), 0) << "no screenshot";
        auto pixel = [&](int x, int y) {
            const auto* p = reinterpret_cast<const uint8_t*>(ppm.data() + head.size() + (y * 256 + x) * 3);
            return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
        };
        int box = 0, white = 0;
        for (int y = 2; y < 14; y++)
            for (int x = 2; x < 160; x++) {
                box += pixel(x, y) == 0x202020u;
                white += pixel(x, y) == 0xFFFFFFu;
            }
        EXPECT_GT(box, 500) << "the message's box";
        EXPECT_GT(white, 100) << "the message's text";
    }
}

TEST_F(HostProgram, StartUpStepsRunInOrderAndTheRunEndsAtTheFrameLimit) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    const RunResult r = run(exe, {rom("run_scene")}, {"PELLORY_RUN_FRAMES=3"}, m_dir + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> order = {
        "host_report: Pellory Test Host test",
        "config dir anchored: ",
        "test-host: first after_config #1",
        "config parsed: ",
        "rom resolved: ",
        "SDL init ok: video=offscreen",
        "rom loaded: ",
        "test-host: first rom_loaded #2",
        "SnesInit: ok",
        "window created: 960x720",
        "renderer initialized: ",
        "audio device opened: ",
        "entering main loop",
        "test-host: first before_frame",
        "first frame simulated",
        "exit: RUN_FRAMES reached after 3 frames",
        "video totals: simulations=3 presentations=3",
        "frame service: implementation=HLE",
        "test-host: first shutdown",
        "test-host: hooks after_config=1 rom_loaded=1 after_state_change=0 before_frame=3 frame_report=3 "
        "after_frame=3 frame_pixels=3 draw=3 shutdown=1",
    };
    size_t at = 0;
    for (const std::string& step : order) {
        const size_t found = r.output.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << r.output;
        at = found + step.size();
    }
    // The program's own folder was anchored and holds the new config.ini.
    EXPECT_TRUE(fs::exists(m_dir + "/bin/config.ini"));
}

TEST_F(HostProgram, ConfigIniIsFoundUpToTheGrandparentAndWrittenWhenFurther) {
    // A folder in the way of the write probe refuses the anchor beside the program.
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    fs::create_directories(m_dir + "/bin/.pellory_write_probe");
    struct Case {
        const char* what;
        const char* config_at;  // below m_dir
        const char* cwd;        // below m_dir
        const char* used;       // the folder whose config.ini the run uses, below m_dir
    };
    const Case cases[] = {
        {"working folder", "a/config.ini", "a", "a"},
        {"grandparent", "g/config.ini", "g/b/c", "g"},
        {"three levels up is too far", "t/config.ini", "t/b/c/d", "t/b/c/d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A window scale only this file sets shows which file was read.
        write(m_dir + "/" + c.config_at, "[Graphics]\nWindowScale = 4\n");
        fs::create_directories(m_dir + "/" + c.cwd);
        const RunResult r = run(exe, {rom("run_scene")}, {"PELLORY_RUN_FRAMES=1"}, m_dir + "/" + c.cwd);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string used = fs::canonical(m_dir + "/" + c.used).string();
        EXPECT_TRUE(has(r.output, "config dir anchored: " + used + " (exe-dir anchor: declined)"))
            << r.output;
        const bool found = std::string(c.used) + "/config.ini" == c.config_at;
        EXPECT_EQ(has(r.output, "window created: 1280x960"), found) << r.output;
        if (!found) {
            // A new one, whole, in the working folder.
            const std::string text = pellory_test_read_file(used + "/config.ini");
            EXPECT_TRUE(has(text, "[Graphics]")) << text;
            EXPECT_TRUE(has(r.output, "Generated config.ini")) << r.output;
        }
    }
}

TEST_F(HostProgram, OutOfRangeSettingsTakeTheirDefaults) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    struct Case {
        const char* what;
        const char* config;
        const char* expect;  // in the output
    };
    const Case cases[] = {
        {"audio rate 8,000", "[Sound]\nAudioFreq = 8000\n", "(want 44100)"},
        // Not 30,464, what is left of it in 16 bits.
        {"audio rate 96,000", "[Sound]\nAudioFreq = 96000\n", "(want 44100)"},
        {"audio samples 1,000", "[Sound]\nAudioSamples = 1000\n", "samples=2048"},
        {"window scale 0", "[Graphics]\nWindowScale = 0\n", "window created: 640x480"},
        {"window scale 25", "[Graphics]\nWindowScale = 25\n", "window created: 3200x2400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(m_dir + "/work/my.ini", c.config);
        const RunResult r = run(exe, {"--config", m_dir + "/work/my.ini", rom("run_scene")},
                                {"PELLORY_RUN_FRAMES=1"}, m_dir + "/work");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, c.expect)) << r.output;
    }
}

TEST_F(HostProgram, StartUpConfiguresTheGesturesAndOpensTheControllers) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    struct Case {
        const char* what;
        const char* config;
        const char* pad;  // OVERLAY_SELFTEST_PAD, null unset
        std::vector<std::string> expect;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"no controller, the default gesture",
         "",
         nullptr,
         {"[Gamepad] SDL reports 0 joystick(s). enable_gamepad=[1,1]\n",
          "[Gamepad] No joysticks detected; a controller plugged in later is opened when it connects.\n"},
         {"[rewind]", "[launcher]", "overlay_selftest_pad", "XInput"}},
        {"a one-button gesture falls back",
         "[Controller]\nRewindGesture = Start\n",
         nullptr,
         {"[rewind] \"start\" is not a usable gesture; using Select+R3\n"},
         {}},
        {"a disabled gesture",
         "[Controller]\nRewindGesture = none\n",
         nullptr,
         {"[rewind] pad gesture disabled ([Controller] RewindGesture = none)\n"},
         {}},
        {"the self-test pad plays player 1",
         "",
         "0",
         {"[overlay_selftest_pad] virtual gamepad attached\n",
          "[Gamepad] SDL reports 1 joystick(s). enable_gamepad=[1,1]\n",
          "[Gamepad]   #0 name=pellory self-test pad is_game_controller=1\n",
          "Found controller 'pellory self-test pad' assigning to player 1\n"},
         {"No joysticks"}},
        {"a negative frame attaches no pad",
         "",
         "-1",
         {"SDL reports 0 joystick(s)"},
         {"overlay_selftest_pad"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(m_dir + "/work/my.ini", c.config);
        std::vector<std::string> env = {"PELLORY_RUN_FRAMES=2", "SDL_VIDEODRIVER=dummy"};
        if (c.pad) env.push_back(std::string("PELLORY_OVERLAY_SELFTEST_PAD=") + c.pad);
        const RunResult r =
            run(exe, {"--config", m_dir + "/work/my.ini", rom("run_scene")}, env, m_dir + "/work");
        ASSERT_EQ(r.status, 0) << r.output;
        for (const std::string& e : c.expect) EXPECT_TRUE(has(r.output, e)) << e << "\n" << r.output;
        for (const std::string& a : c.absent) EXPECT_FALSE(has(r.output, a)) << a << "\n" << r.output;
    }
}

// An output the run was asked for and could not write (the frame-timing file, the state trace,
// the screenshot, the present log) was said, and the run still ended with exit code 0, so a
// script took it for a good one. The run goes on as before and then ends with exit code 1,
// naming what failed; a switch that is only unreadable stays a note.
TEST_F(HostProgram, UnusableDiagnosticsSwitchesAreReportedAndTheRunGoesOn) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::string says;
        int status;
        std::string failed;  // the output the run names at its end; empty for none
    };
    // The frame-timing file's failure says the system's reason, as every other output's does.
    const std::string timing = m_dir + "/missing/timing.csv";
    const std::vector<Case> cases = {
        {"frame timing file in a missing folder",
         {"PELLORY_FRAME_TIMING=" + timing},
         "could not write frame timing file: " + timing + " (No such file or directory)",
         1,
         "output FAILED: frame timing file " + timing + " (No such file or directory)"},
        {"state trace in a missing folder",
         {"PELLORY_STATE_TRACE=" + m_dir + "/missing/trace.txt"},
         "could not open state trace file: ",
         1,
         "(No such file or directory)"},
        {"state trace on a full device",
         {"PELLORY_STATE_TRACE=/dev/full"},
         "state trace: cannot write '/dev/full' (No space left on device); it holds no line",
         1,
         "output FAILED: state trace /dev/full at frame 1"},
        {"screenshot in a missing folder",
         {"PELLORY_SCREENSHOT=" + m_dir + "/missing/shot.ppm"},
         "screenshot: cannot open ",
         1,
         "output FAILED: screenshot "},
        {"present log on a full device",
         {"PELLORY_PRESENT_LOG=/dev/full"},
         "the present log stops",
         1,
         "output FAILED: present log /dev/full"},
        {"profile start of letters",
         {"PELLORY_HOST_PROFILE=1", "PELLORY_HOST_PROFILE_START_FRAME=abc"},
         "HOST_PROFILE_START_FRAME: ignoring 'abc'",
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        env.push_back("PELLORY_RUN_FRAMES=2");
        const RunResult r = run(exe, {rom("run_scene")}, env, m_dir + "/work");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(has(r.output, c.says)) << r.output;
        EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 2 frames")) << r.output;
        if (!c.failed.empty()) {
            EXPECT_TRUE(has(r.output, c.failed)) << r.output;
        } else {
            EXPECT_FALSE(has(r.output, "output FAILED")) << r.output;
        }
    }
}

// ---- the loop -----------------------------------------------------------------------------------

TEST_F(HostProgram, FrameTimingAndStateTraceHoldOneLinePerFrame) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    const std::string timing = m_dir + "/timing.csv", trace = m_dir + "/trace.txt";
    const RunResult r =
        run(exe, {rom("run_scene")},
            {"PELLORY_RUN_FRAMES=5", "PELLORY_FRAME_TIMING=" + timing, "PELLORY_STATE_TRACE=" + trace},
            m_dir + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> rows = pellory_test_split(pellory_test_read_file(timing), '\n');
    ASSERT_EQ(rows.size(), 7u) << "header, five presentations and the empty end";
    EXPECT_EQ(
        rows[0],
        "frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,"
        "hook_ms,events_ms,wait_ms");
    for (int i = 1; i <= 5; i++) {
        const std::vector<std::string> f = pellory_test_split(rows[i], ',');
        ASSERT_EQ(f.size(), 12u) << rows[i];
        EXPECT_EQ(f[0], std::to_string(i));
        EXPECT_GE(std::atof(f[1].c_str()), 0.0) << "relative to the profile's start";
        EXPECT_GT(std::atof(f[3].c_str()), 0.0) << "the guest took time";
    }
    const std::vector<std::string> lines = pellory_test_split(pellory_test_read_file(trace), '\n');
    ASSERT_EQ(lines.size(), 6u);
    for (int i = 0; i < 5; i++) EXPECT_EQ(pellory_test_split(lines[i], ',')[0], std::to_string(i + 1));
    // The nine stages are reported.
    for (const char* stage : {"guest", "raster-capture", "surface-acquire", "compose", "upload-present",
                              "state-trace", "game-hook", "event-pump", "deadline-wait"})
        EXPECT_TRUE(has(r.output, std::string("video profile: stage=") + stage + " ")) << stage;
}

TEST_F(HostProgram, PacingFollowsTheSettingAndTheGamesPresentationRate) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    // The software renderer presents without waiting for a display.
    write(m_dir + "/work/fast.ini",
          "[General]\nDisableFrameDelay = 1\n[Graphics]\nOutputMethod = SDL-Software\n");
    write(m_dir + "/work/paced.ini",
          "[General]\nDisableFrameDelay = 0\n[Graphics]\nOutputMethod = SDL-Software\n");
    // Unpaced, frames run back to back: the loop never waits for a deadline. Paced, 120 frames
    // take at least 119 frame periods after the first.
    const RunResult fast = run(exe, {"--config", m_dir + "/work/fast.ini", rom("run_scene")},
                               {"PELLORY_RUN_FRAMES=120", "PELLORY_HOST_PROFILE=1"}, m_dir + "/work");
    ASSERT_EQ(fast.status, 0) << fast.output;
    const RunResult paced = run(exe, {"--config", m_dir + "/work/paced.ini", rom("run_scene")},
                                {"PELLORY_RUN_FRAMES=120", "PELLORY_HOST_PROFILE=1"}, m_dir + "/work");
    ASSERT_EQ(paced.status, 0) << paced.output;
    EXPECT_EQ(number_after(fast.output, "video profile: stage=deadline-wait", "count="), 0) << fast.output;
    EXPECT_GT(number_after(paced.output, "video totals:", "seconds="), 119 / 60.098811862 - 0.01)
        << paced.output;

    // A game presenting at 120 Hz: two presentations a frame period, alpha inside 0..1 and
    // between. On the wall clock a slot that passes while a frame runs is skipped, not made up,
    // so a loaded machine presents fewer; the test host's waiting clock moves only while the
    // loop waits, so every slot the run's 59 frame periods span is presented, once.
    const RunResult r120 =
        run(exe, {"--config", m_dir + "/work/paced.ini", rom("run_scene")},
            {"PELLORY_RUN_FRAMES=60", "TEST_HOST_PRESENT_RATE=120", "TEST_HOST_WAITING_CLOCK=1"},
            m_dir + "/work");
    ASSERT_EQ(r120.status, 0) << r120.output;
    const double slots = std::floor(59 / 60.098811862 * 120) + 1;  // 0, 1/120 s, ... : 118
    const double presentations = number_after(r120.output, "video totals:", "presentations=");
    EXPECT_GE(presentations, slots) << r120.output;
    EXPECT_LE(presentations, slots + 1) << "the last frame's own at most\n" << r120.output;
    EXPECT_GE(number_after(r120.output, "test-host: alpha", "min="), 0.0) << r120.output;
    EXPECT_LE(number_after(r120.output, "test-host: alpha", "max="), 1.0) << r120.output;
    EXPECT_GT(number_after(r120.output, "test-host: alpha", "between="), 60) << r120.output;
    // At the simulation's own rate every presentation has alpha 1.
    const RunResult same =
        run(exe, {"--config", m_dir + "/work/paced.ini", rom("run_scene")},
            {"PELLORY_RUN_FRAMES=20", "TEST_HOST_PRESENT_RATE=60.098811862"}, m_dir + "/work");
    ASSERT_EQ(same.status, 0) << same.output;
    EXPECT_EQ(number_after(same.output, "test-host: alpha", "min="), 1.0) << same.output;
}

// Turbo runs frames back to back and draws and presents one in sixteen, with its marker on the
// picture (it presented every frame, so VSync held it to the display's rate, and showed nothing).
TEST_F(HostProgram, TurboDrawsAndPresentsOneFrameInSixteenWithItsMarker) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    write(m_dir + "/work/turbo.txt", "turbo on\nwait 100000\n");
    const RunResult r = run(
        exe, {"--script", m_dir + "/work/turbo.txt", rom("run_scene")},
        {"PELLORY_RUN_FRAMES=64", "PELLORY_SCREENSHOT=" + m_dir + "/turbo.ppm", "PELLORY_SCREENSHOT_FRAME=2"},
        m_dir + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "video totals: simulations=64 presentations=4 ")) << r.output;
    // The game's picture hooks see only the drawn frames (1, 17, 33, 49); every frame runs.
    EXPECT_TRUE(has(r.output, "before_frame=64 frame_report=64 after_frame=4 frame_pixels=4 draw=4 "))
        << r.output;
    // The picture presented after frame 17 carries "TURBO" in the display's box at its top left.
    const std::string ppm = pellory_test_read_file(m_dir + "/turbo.ppm");
    const std::string head = "P6\n256 224\n255\n";
    ASSERT_EQ(ppm.compare(0, head.size(), head), 0) << "no screenshot\n" << r.output;
    int box = 0, white = 0;
    for (int y = 2; y < 14; y++)
        for (int x = 2; x < 46; x++) {
            const auto* p = reinterpret_cast<const uint8_t*>(ppm.data() + head.size() + (y * 256 + x) * 3);
            const uint32_t c = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
            box += c == 0x202020u;
            white += c == 0xFFFFFFu;
        }
    EXPECT_GT(box, 200) << "the marker's box";
    EXPECT_GT(white, 40) << "the marker's letters";
}

TEST_F(HostProgram, AutosaveWritesSlotZeroAtExitAndLoadsItWithTheFollowUpAtTheNextStart) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    write(m_dir + "/work/auto.ini", "[General]\nAutosave = 1\n");
    const std::vector<std::string> args = {"--config", m_dir + "/work/auto.ini", rom("run_scene")};
    const RunResult first = run(exe, args, {"PELLORY_RUN_FRAMES=10"}, m_dir + "/work");
    ASSERT_EQ(first.status, 0) << first.output;
    const std::string slot = m_dir + "/work/saves/save0.sav";
    EXPECT_TRUE(fs::exists(slot)) << first.output;

    const RunResult second = run(exe, args, {"PELLORY_RUN_FRAMES=10"}, m_dir + "/work");
    ASSERT_EQ(second.status, 0) << second.output;
    // The load is followed by the game's hook before any frame runs.
    const size_t load = second.output.find("savestate load: ");
    const size_t hook = second.output.find("test-host: first after_state_change");
    const size_t frame = second.output.find("test-host: first before_frame");
    ASSERT_NE(load, std::string::npos) << second.output;
    ASSERT_NE(hook, std::string::npos) << second.output;
    EXPECT_LT(load, hook);
    EXPECT_LT(hook, frame);
    EXPECT_TRUE(has(second.output, "after_state_change=1 ")) << second.output;

    // A slot that cannot be written at exit is said so.
    fs::remove(slot);
    fs::create_directories(slot);  // a folder where the file goes
    const RunResult blocked = run(exe, args, {"PELLORY_RUN_FRAMES=2"}, m_dir + "/work");
    EXPECT_TRUE(has(blocked.output, "autosave FAILED")) << blocked.output;
}

// ---- saves ------------------------------------------------------------------------------------

// The ROMs of tests/roms/save_keeper_*.s: each fills SRAM with its own pattern the first time and
// counts its starts in the first byte (save_keeper.inc).
struct SaveKeeper {
    const char* name;
    uint8_t marker;
    size_t sram_size;
};
constexpr SaveKeeper kKeeperA = {"save_keeper_a", 0xA1, 2048};
constexpr SaveKeeper kKeeperB = {"save_keeper_b", 0xB2, 2048};
constexpr SaveKeeper kKeeperC = {"save_keeper_c", 0xC3, 8192};

// The SRAM of a save-keeping ROM after its start number `starts`.
std::string kept_save(const SaveKeeper& rom, int starts) {
    std::string bytes(rom.sram_size, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>((i & 0xFF) ^ rom.marker);
    bytes[0] = static_cast<char>(starts);
    bytes[1] = static_cast<char>(rom.marker);
    return bytes;
}

// The text after `prefix` to the end of its line, on the output's first line holding it.
std::string line_after(const std::string& output, const std::string& prefix) {
    const size_t at = output.find(prefix);
    if (at == std::string::npos) return "";
    const size_t from = at + prefix.size();
    return output.substr(from, output.find('\n', from) - from);
}

// Runs a save-keeping ROM until it has counted its start, dumps the machine and quits; the SRAM
// the game holds then.
class HostProgramSaves : public HostProgram {
   protected:
    void SetUp() override {
        HostProgram::SetUp();
        m_exe = install(PROGRAM, m_dir + "/bin");
        write(m_dir + "/work/script.txt", "until 1F == A5 600\ndump kept\nquit\n");
        write(m_dir + "/work/game.ini", "[General]\nAutosave = 0\n");
    }
    RunResult play(const SaveKeeper& rom, std::string* sram) {
        fs::remove(m_dir + "/kept.sram.bin");
        const RunResult r = run(m_exe,
                                {"--config", m_dir + "/work/game.ini", "--script", m_dir + "/work/script.txt",
                                 host_program::rom(rom.name)},
                                {"PELLORY_DUMP_DIR=" + m_dir}, m_dir + "/work");
        *sram = pellory_test_read_file(m_dir + "/kept.sram.bin");
        return r;
    }
    std::string m_exe;
};

// Every ROM played from one program folder shared saves/save.srm: a ROM with the same SRAM size
// started with the other's battery save as its own and wrote over it at exit; with another size
// the older save lived on only as the backup, until a third game's run replaced it. Each ROM's
// save now stays its own, byte for byte, however the ROMs take turns.
TEST_F(HostProgramSaves, RomsPlayedInTurnFromOneFolderKeepTheirOwnBatterySaves) {
    for (int round = 1; round <= 3; round++) {
        for (const SaveKeeper& rom : {kKeeperA, kKeeperB, kKeeperC}) {
            SCOPED_TRACE(std::string(rom.name) + ", round " + std::to_string(round));
            std::string sram;
            const RunResult r = play(rom, &sram);
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(sram == kept_save(rom, round)) << "the game found another save than its own\n"
                                                       << r.output;
        }
    }
}

// F1 and the autosave at start loaded a slot another ROM wrote into the game. A slot is the ROM's
// that wrote it: another ROM's is refused with a message and the game goes on as it was.
TEST_F(HostProgramSaves, ASlotAnotherRomWroteIsRefusedAndTheGameGoesOnAsItWas) {
    write(m_dir + "/work/game.ini", "[General]\nAutosave = 1\n");
    std::string sram;
    const RunResult a = play(kKeeperA, &sram);
    ASSERT_EQ(a.status, 0) << a.output;
    const RunResult b = play(kKeeperB, &sram);
    ASSERT_EQ(b.status, 0) << b.output;
    EXPECT_TRUE(sram == kept_save(kKeeperB, 1)) << "B started from A's autosave\n" << b.output;

    // A's slot where B keeps its own: refused, and B starts as it would without it.
    const std::string slot_a = m_dir + "/work/" + line_after(a.output, "*** Saving slot 0: ");
    const std::string slot_b = m_dir + "/work/" + line_after(b.output, "*** Saving slot 0: ");
    ASSERT_NE(slot_a, slot_b) << b.output;
    fs::copy_file(slot_a, slot_b, fs::copy_options::overwrite_existing);
    const RunResult again = play(kKeeperB, &sram);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(has(again.output, "Save file " + line_after(b.output, "*** Saving slot 0: ") +
                                      " was written for another game; it was not loaded"))
        << again.output;
    EXPECT_TRUE(sram == kept_save(kKeeperB, 2)) << again.output;
}

// The launcher's save panel as the program opens it in its working folder `work` with `rom`
// chosen (none for ""): a host that keeps each ROM's saves apart, with the program's own finder
// of a ROM's save. The working folder is `work` while the panel stands.
class SavePanel {
   public:
    // `program_rom_cfg`: the rom.cfg whose ROM the program notes at its start as the one that ran
    // last ("" for none noted).
    SavePanel(const std::string& work, const std::string& rom, const std::string& program_rom_cfg = "") {
        EXPECT_TRUE(platform_get_cwd(m_old_cwd, sizeof m_old_cwd));
        EXPECT_TRUE(platform_set_cwd(work.c_str())) << work;
        m_noted = !program_rom_cfg.empty();
        if (m_noted) {
            pellory_rom_cache_use_path(program_rom_cfg.c_str());
            host_note_last_rom();
        }
        m_descriptor.console_name = "SUPER NINTENDO";
        m_descriptor.sram_path = "saves/save.srm";
        m_descriptor.rom_save_file = host_launcher_rom_save_file;
        // The ROM the launcher remembers is looked for in the working folder alone: a rom.cfg
        // that another test left beside the test program must not choose one for the panel.
        m_rom_cache = work + "/rom.cfg";
        m_descriptor.rom_cache_name = m_rom_cache.c_str();
        launcher_model_init(m_model.get(), m_settings.get(), &m_descriptor,
                            rom.empty() ? nullptr : rom.c_str());
    }
    ~SavePanel() {
        if (m_noted) {
            RtlSetLastRomFinder(nullptr);
            pellory_rom_cache_use_path(nullptr);
        }
        platform_set_cwd(m_old_cwd);
    }
    SavePanel(const SavePanel&) = delete;
    SavePanel& operator=(const SavePanel&) = delete;

    std::string file() const { return launcher_model_sram_path(m_model.get()); }
    // The file shown: the one the next run loads, "" for none.
    std::string shown() const {
        char file[LAUNCHER_PATH_BYTES + 8];
        return launcher_model_sram_to_load(m_model.get(), file, sizeof file) ? file : "";
    }
    void choose(const std::string& rom) { launcher_model_set_rom(m_model.get(), rom.c_str()); }
    void import(const std::string& path) { launcher_model_import_sram(m_model.get(), path.c_str()); }
    void clear() { launcher_model_clear_sram(m_model.get()); }
    std::string cleared_name() const { return m_model->sram_cleared_name; }
    std::string import_error() const { return m_model->sram_import_error; }

   private:
    char m_old_cwd[4096] = {};
    bool m_noted = false;
    std::string m_rom_cache;
    LauncherSystemDescriptor m_descriptor{};
    std::unique_ptr<LauncherSettings> m_settings = std::make_unique<LauncherSettings>();
    std::unique_ptr<LauncherModel> m_model = std::make_unique<LauncherModel>();
};

// The launcher's save panel showed, imported over and cleared saves/save.srm whichever ROM was
// chosen: with A's battery save there, "Clear" under B moved A's save away and "Import" under B
// put B's save where A's run reads it and B's never does. The panel's file is the chosen ROM's
// own now, follows the ROM chosen, and is none while no ROM that can be read is chosen.
TEST_F(HostProgramSaves, TheLauncherSavePanelShowsClearsAndImportsTheChosenRomsOwnSave) {
    const std::string work = m_dir + "/work";
    const std::string own_b = own_save_folder(kKeeperB.name) + "/save.srm";
    std::string sram;
    ASSERT_EQ(play(kKeeperA, &sram).status, 0);  // A takes the shared folder
    const auto a_save = [&] { return pellory_test_read_file(work + "/saves/save.srm"); };
    ASSERT_TRUE(a_save() == kept_save(kKeeperA, 1));
    write(m_dir + "/import.srm", kept_save(kKeeperB, 5));
    {
        SavePanel panel(work, rom(kKeeperA.name));
        EXPECT_EQ(panel.file(), "saves/save.srm");
        panel.choose(rom(kKeeperB.name));
        EXPECT_EQ(panel.file(), own_b);
        panel.clear();
        EXPECT_TRUE(a_save() == kept_save(kKeeperA, 1)) << "Clear under B took A's save";
        EXPECT_FALSE(fs::exists(work + "/saves/save.srm.bak"));
        panel.import(m_dir + "/import.srm");
        EXPECT_TRUE(a_save() == kept_save(kKeeperA, 1)) << "Import under B wrote over A's save";
        EXPECT_FALSE(fs::exists(work + "/saves/save.srm.bak"));
    }
    RunResult r = play(kKeeperB, &sram);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(sram == kept_save(kKeeperB, 6)) << "B's run did not read the save imported for it\n"
                                                << r.output;
    r = play(kKeeperA, &sram);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(sram == kept_save(kKeeperA, 2)) << r.output;

    {
        SavePanel panel(work, rom(kKeeperB.name));
        EXPECT_EQ(panel.file(), own_b);
        panel.clear();
        EXPECT_FALSE(fs::exists(work + "/" + own_b));
        EXPECT_TRUE(pellory_test_read_file(work + "/" + own_save_folder(kKeeperB.name) +
                                           "/save-cleared-1.srm") == kept_save(kKeeperB, 6));
        EXPECT_TRUE(a_save() == kept_save(kKeeperA, 2));
        panel.choose(rom(kKeeperA.name));
        EXPECT_EQ(panel.file(), "saves/save.srm") << "the file follows the ROM chosen";
        // No ROM, or a file that is no ROM: no file to import over or clear.
        for (const std::string& none : {std::string(), m_dir + "/import.srm", m_dir + "/missing.sfc"}) {
            SCOPED_TRACE(none);
            panel.choose(none);
            EXPECT_EQ(panel.file(), "");
            panel.import(m_dir + "/import.srm");
            panel.clear();
            EXPECT_TRUE(a_save() == kept_save(kKeeperA, 2));
            EXPECT_FALSE(fs::exists(work + "/" + own_b));
        }
    }
    SavePanel unchosen(work, "");
    EXPECT_EQ(unchosen.file(), "");
}

// An import of another size than the chosen ROM's SRAM was written as its save (the save moved
// aside), then dropped by its next run ("holds 8192 bytes, more than the cartridge's 2048"); one
// for a ROM without a battery save was written where no run reads. Both are refused before
// anything is written, with the reason for the panel, and the game keeps its own save.
TEST_F(HostProgramSaves, AnImportTheRunWouldDropIsRefusedAndTheGameKeepsItsSave) {
    const std::string work = m_dir + "/work";
    std::string sram;
    ASSERT_EQ(play(kKeeperA, &sram).status, 0);
    write(m_dir + "/import.srm", kept_save(kKeeperC, 3));
    {
        SavePanel panel(work, rom(kKeeperA.name));
        panel.import(m_dir + "/import.srm");
        EXPECT_EQ(panel.import_error(), "import.srm holds 8192 bytes; this game's battery save holds 2048");
        panel.choose(rom("run_scene"));
        panel.import(m_dir + "/import.srm");
        EXPECT_EQ(panel.import_error(), "this game has no battery save");
    }
    EXPECT_FALSE(fs::exists(work + "/saves/save.srm.bak"));
    const RunResult r = play(kKeeperA, &sram);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(sram == kept_save(kKeeperA, 2)) << r.output;
    EXPECT_FALSE(has(r.output, "more than the cartridge's")) << r.output;
}

// Before any ROM has run from a folder, the shared folder is no ROM's yet, and the first ROM
// whose SRAM size fits the save found there takes it. A save imported there for B was taken by
// A, of the same size, when A ran first, and lost at A's exit. The import now takes the shared
// folder for B, as B's run would; asking which file is B's takes nothing.
TEST_F(HostProgramSaves, AnImportBeforeAnyRunIsTheChosenRomsAndNoOtherRomTakesIt) {
    const std::string work = m_dir + "/work";
    write(m_dir + "/import.srm", kept_save(kKeeperB, 5));
    {
        SavePanel panel(work, rom(kKeeperA.name));
        panel.choose(rom(kKeeperB.name));
        EXPECT_EQ(panel.file(), "saves/save.srm");
        EXPECT_FALSE(fs::exists(work + "/saves/rom.sha256")) << "asking took the shared folder";
        panel.import(m_dir + "/import.srm");
    }
    std::string sram;
    RunResult r = play(kKeeperA, &sram);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(sram == kept_save(kKeeperA, 1)) << r.output;
    r = play(kKeeperB, &sram);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(sram == kept_save(kKeeperB, 6)) << "the save imported for B was lost\n" << r.output;
}

// Clear in the launcher's save panel moved save.srm to save.srm.bak, and the next run, finding
// no save.srm, loaded that backup: the cleared save came back, and the backup before it was
// gone. The next run now starts with empty SRAM, and both saves are kept beside it under names of
// their own that no run reads or writes over, which the panel names.
TEST_F(HostProgramSaves, AClearedSaveIsNotLoadedByTheNextRunAndIsKeptUnderANameOfItsOwn) {
    const std::string work = m_dir + "/work";
    std::string sram;
    for (int start = 1; start <= 2; start++) ASSERT_EQ(play(kKeeperA, &sram).status, 0);
    {
        SavePanel panel(work, rom(kKeeperA.name));
        panel.clear();
        EXPECT_EQ(panel.cleared_name(), "save-cleared-1.srm");
    }
    RunResult r = play(kKeeperA, &sram);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(sram == kept_save(kKeeperA, 1)) << "the run found the cleared save\n" << r.output;
    EXPECT_FALSE(has(r.output, "loaded saves/save.srm.bak")) << r.output;
    EXPECT_TRUE(pellory_test_read_file(work + "/saves/save-cleared-1.srm") == kept_save(kKeeperA, 2));
    EXPECT_TRUE(pellory_test_read_file(work + "/saves/save-cleared-1-backup.srm") == kept_save(kKeeperA, 1));

    // A second Clear keeps its save under the next name; the first ones stay as they were.
    {
        SavePanel panel(work, rom(kKeeperA.name));
        panel.clear();
        EXPECT_EQ(panel.cleared_name(), "save-cleared-2.srm");
    }
    r = play(kKeeperA, &sram);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(sram == kept_save(kKeeperA, 1)) << r.output;
    EXPECT_TRUE(pellory_test_read_file(work + "/saves/save-cleared-2.srm") == kept_save(kKeeperA, 1));
    EXPECT_TRUE(pellory_test_read_file(work + "/saves/save-cleared-1.srm") == kept_save(kKeeperA, 2));
}

// A save left only as save.srm.bak (save.srm deleted by the player, or moved there by the Clear
// of earlier builds) was loaded by the next run while the panel said "no save yet" and offered no
// Clear. The panel shows it, as the ROM's run finds it by the cartridge's SRAM size, and Clear
// keeps it aside so that the next run starts empty.
TEST_F(HostProgramSaves, ASaveLeftOnlyAsItsBackupIsShownByThePanelAndCleared) {
    const std::string work = m_dir + "/work";
    std::string sram;
    for (int start = 1; start <= 2; start++) ASSERT_EQ(play(kKeeperA, &sram).status, 0);
    fs::rename(work + "/saves/save.srm", work + "/saves/save.srm.bak");
    {
        SavePanel panel(work, rom(kKeeperA.name));
        EXPECT_EQ(panel.shown(), "saves/save.srm.bak");
        // A save.srm of another size is no save of A's: its run and the panel pass it over.
        write(work + "/saves/save.srm", std::string(kKeeperC.sram_size, 'c'));
        EXPECT_EQ(panel.shown(), "saves/save.srm.bak");
        fs::remove(work + "/saves/save.srm");
        panel.clear();
        EXPECT_EQ(panel.cleared_name(), "save-cleared-1-backup.srm");
        EXPECT_EQ(panel.shown(), "");
    }
    EXPECT_TRUE(pellory_test_read_file(work + "/saves/save-cleared-1-backup.srm") == kept_save(kKeeperA, 2));
    const RunResult r = play(kKeeperA, &sram);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(sram == kept_save(kKeeperA, 1)) << "the run found the cleared save\n" << r.output;
}

// A battery save in saves/ that no ROM is named for (as builds from before per-ROM saves left the
// folder, or as a player copies one in) was taken by the first ROM of its SRAM size to run, and
// gone from the disk after that ROM's second run. The ROM that rom.cfg names at the start (the
// one that ran last) is its owner now; any other ROM takes the folder only when that ROM is not
// known to fit the save, and keeps a copy of what was there first. The launcher's panel shows
// each ROM the folder its run takes. Naming the ROM that ran last kept no copy, and that ROM may
// not be the one that wrote the save: its second run rotated the save out. A copy is kept there
// too.
TEST_F(HostProgramSaves, ASaveNoRomIsNamedForIsNeverLostWhicheverRomRuns) {
    const std::string work = m_dir + "/work";
    const std::string rom_cfg = m_dir + "/bin/rom.cfg";
    const std::string own_b = own_save_folder(kKeeperB.name);
    const std::string a_save = kept_save(kKeeperA, 4);  // A's save, from before per-ROM saves
    struct Case {
        const char* what;
        std::string remembered;  // rom.cfg's line; "" for no rom.cfg
        bool b_takes;            // B's run takes the shared folder
        bool a_would;            // so would A's, running first
    };
    const Case cases[] = {
        {"rom.cfg names A, whose save it is", rom(kKeeperA.name), false, true},
        {"rom.cfg names B", rom(kKeeperB.name), true, false},
        {"rom.cfg names C, of another SRAM size", rom(kKeeperC.name), true, true},
        {"rom.cfg names a ROM that is gone", m_dir + "/gone.sfc", true, true},
        {"no rom.cfg", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work + "/saves");
        write(work + "/saves/save.srm", a_save);
        fs::remove(rom_cfg);
        if (!c.remembered.empty()) write(rom_cfg, c.remembered + "\n");
        {
            SavePanel panel(work, rom(kKeeperB.name), rom_cfg);
            EXPECT_EQ(panel.file(), c.b_takes ? "saves/save.srm" : own_b + "/save.srm");
            panel.choose(rom(kKeeperA.name));
            EXPECT_EQ(panel.file(),
                      c.a_would ? "saves/save.srm" : own_save_folder(kKeeperA.name) + "/save.srm");
            EXPECT_FALSE(fs::exists(work + "/saves/rom.sha256")) << "the panel took the folder";
        }
        std::string sram;
        for (int start = 1; start <= 2; start++) {
            const RunResult r = play(kKeeperB, &sram);
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(sram == kept_save(kKeeperB, start)) << r.output;
            EXPECT_TRUE(
                has(r.output, "[saves] this ROM's saves: " + (c.b_takes ? std::string("saves") : own_b)))
                << r.output;
            // Copied whether B takes the folder or names A there for it.
            if (start == 1) {
                EXPECT_TRUE(
                    has(r.output,
                        "[saves] saves/save.srm was no ROM's; a copy is kept as saves/save-unowned-1.srm"))
                    << r.output;
            }
        }
        EXPECT_TRUE(pellory_test_read_file(work + "/saves/save-unowned-1.srm") == a_save);
        if (c.b_takes) continue;
        // Still A's, whichever ROM ran last since: A's run goes on from it. The save may have been
        // another ROM's of A's SRAM size, which A's second run rotates out of save.srm.bak; the
        // copy stays.
        EXPECT_TRUE(pellory_test_read_file(work + "/saves/save.srm") == a_save);
        for (int start = 5; start <= 6; start++) {
            const RunResult r = play(kKeeperA, &sram);
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(sram == kept_save(kKeeperA, start)) << r.output;
        }
        EXPECT_FALSE(pellory_test_read_file(work + "/saves/save.srm.bak") == a_save);
        EXPECT_TRUE(pellory_test_read_file(work + "/saves/save-unowned-1.srm") == a_save);
    }
}

// A save that failed at exit (a full disk, a read-only folder) was said after the window had
// closed while the program still ended with 0, a failure reported as success. It ends with its
// own code now.
TEST_F(HostProgramSaves, ASaveThatFailsAtExitEndsTheProgramWithItsOwnCode) {
    write(m_dir + "/work/game.ini", "[General]\nAutosave = 1\n");
    // A file where the save folder goes: nothing can be made below it, by root either.
    write(m_dir + "/work/saves", "not a folder");
    std::string sram;
    const RunResult failed = play(kKeeperA, &sram);
    EXPECT_EQ(failed.status, 4) << failed.output;
    EXPECT_TRUE(has(failed.output, "autosave FAILED")) << failed.output;
    EXPECT_TRUE(has(failed.output, "SRAM write FAILED")) << failed.output;

    fs::remove(m_dir + "/work/saves");
    const RunResult saved = play(kKeeperA, &sram);
    EXPECT_EQ(saved.status, 0) << saved.output;
}

TEST_F(HostProgram, AQuitWhilePausedEndsTheNextPass) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    const std::string trace = m_dir + "/trace.txt";
    std::vector<std::string> argv = {exe, "--paused", rom("run_scene")};
    char old_cwd[4096];
    ASSERT_TRUE(platform_get_cwd(old_cwd, sizeof old_cwd));
    ASSERT_TRUE(platform_set_cwd((m_dir + "/work").c_str()));
    const std::string out = m_dir + "/paused.txt";
    const int64_t pid = platform_spawn_process_env(argv, environment({"PELLORY_STATE_TRACE=" + trace}), out);
    platform_set_cwd(old_cwd);
    ASSERT_GT(pid, 0);
    // The state trace opens just before the loop starts, with SDL's signal handling in place.
    ASSERT_TRUE(pellory_test_wait_until([&trace] { return fs::exists(trace); }, PELLORY_TEST_PATIENCE_MS, 20))
        << pellory_test_read_file(m_dir + "/paused.txt");
    // SDL turns the termination signal into a quit event.
    const int status = platform_stop_process(pid, PELLORY_TEST_PATIENCE_MS);
    const std::string output = pellory_test_read_file(out);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(has(output, "exit: SDL_QUIT event after 0 frames")) << output;
}

// A message on standard error reaches the terminal when it is written, not when 4 KiB have
// gathered or the program ends (standard error was fully buffered).
TEST_F(HostProgram, AMessageOnStandardErrorArrivesWhileTheProgramRuns) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    // The script's line about its turbo command is written in the loop, with no breadcrumb after
    // it that would flush the stream.
    write(m_dir + "/work/script.txt", "wait 2\nturbo off\nwait 1000000\n");
    std::vector<std::string> argv = {exe, "--script", m_dir + "/work/script.txt", rom("run_scene")};
    char old_cwd[4096];
    ASSERT_TRUE(platform_get_cwd(old_cwd, sizeof old_cwd));
    ASSERT_TRUE(platform_set_cwd((m_dir + "/work").c_str()));
    const std::string out = m_dir + "/running.txt";
    const int64_t pid = platform_spawn_process_env(argv, environment({}), out);
    platform_set_cwd(old_cwd);
    ASSERT_GT(pid, 0);
    bool seen = false;
    for (int waited = 0; waited < 60000 && !seen && platform_wait_process(pid, 0) < 0; waited += 50) {
        seen = has(pellory_test_read_file(out), "script f=2 turbo off\n");
        if (!seen) platform_sleep_ms(50);
    }
    const bool still_running = platform_wait_process(pid, 0) < 0;
    EXPECT_EQ(platform_stop_process(pid, 5000), 0);
    EXPECT_TRUE(still_running) << pellory_test_read_file(out);
    EXPECT_TRUE(seen) << "the line came only at the end\n" << pellory_test_read_file(out);
}

// ---- input scripts, state dumps and frame dumps ------------------------------------------------

// A script file that could not be opened left the game playing on without input (until killed,
// or to the frame limit with exit code 0), and a dump into a folder that was not there said
// "partial" and the script went on: both now end the run as a failed script.
TEST_F(HostProgram, ScriptedRunsEndWithTheScriptsExitReasonAndCode) {
    const std::string exe = install(PROGRAM, m_dir + "/bin");
    struct Case {
        const char* what;
        const char* script;  // null: a script file that is not there
        int status;
        std::vector<std::string> says;
        std::vector<std::string> args = {};
        const char* dump_dir = "/work";  // below m_dir
    };
    const std::vector<Case> cases = {
        {"press, wait, until, dump and quit",
         "press a 3\nwait 2\nuntil 1F == A5 # the arithmetic ran\nuntil 00 != 00\ndump s1\nquit\n",
         0,
         {"script: loaded 5 entries", "until 0001F ok", "dump s1 ok", "exit: script quit after 6 frames"}},
        {"an until that times out",
         "until 1F == 5A 5\nquit\n",
         3,
         {"until 0001F timed out after 6 frames", "exit: script until timed out after 5 frames"}},
        {"only quit", "quit\n", 0, {"script f=0 quit", "exit: script quit after 0 frames"}},
        {"a bad turbo line",
         "press a 2\nturbo fast\nquit\n",
         3,
         {"script.txt:2: expected 'turbo on' or 'turbo off': turbo fast",
          "exit: script until timed out after 0 frames"}},
        {"a script file that is not there",
         nullptr,
         3,
         {"script: cannot open '" + m_dir + "/work/script.txt' (No such file or directory)",
          "exit: the input script " + m_dir + "/work/script.txt cannot be read"}},
        {"a script file that is not there, paused",
         nullptr,
         3,
         {"script: cannot open", "exit: the input script "},
         {"--paused"}},
        {"a dump into a folder that is not there",
         "press a 2\ndump s1\npress b\nquit\n",
         3,
         {"state_dump: cannot open '" + m_dir + "/missing/s1.", "script f=3 dump s1 failed; the script stops",
          "exit: script dump failed after 3 frames"},
         {},
         "/missing"},
        // It went on as if loaded: the dump after it wrote a state never loaded, and the run
        // ended with exit code 0.
        {"a loadstate of a slot that holds no state",
         "press a 2\n\nloadstate 7\ndump never\nquit\n",
         3,
         {"*** Loading slot 7",
          "script.txt:3: f=3 loadstate 7 failed: the slot holds no state; the script stops",
          "exit: script loadstate failed after 3 frames"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = m_dir + "/work/script.txt";
        fs::remove(script);
        if (c.script) write(script, c.script);
        std::vector<std::string> args = c.args;
        for (const std::string& a : {std::string("--script"), script, rom("run_arith_joypad")})
            args.push_back(a);
        const RunResult r = run(exe, args,
                                {"PELLORY_RUN_FRAMES=" + std::string(c.script ? "600" : "3"),
                                 "PELLORY_DUMP_DIR=" + m_dir + c.dump_dir},
                                m_dir + "/work");
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const std::string& text : c.says) EXPECT_TRUE(has(r.output, text)) << text << "\n" << r.output;
        // A script that cannot be read ends the start before the game runs a frame.
        if (!c.script) {
            EXPECT_FALSE(has(r.output, "entering main loop")) << r.output;
        }
    }
    EXPECT_FALSE(fs::exists(m_dir + "/missing"));
    EXPECT_FALSE(fs::exists(m_dir + "/work/never.wram.bin"));
}

// A script's reset and slot load are followed by the game's hook, as every state change the host
// makes is; the reset also resets the game's music player (it was never registered with the
// runtime, so a reset left it playing).
TEST_F(HostProgram, AScriptsResetAndSlotLoadCallTheGamesStateChangeHook) {
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    // A first run leaves slot 0 behind.
    write(m_dir + "/work/auto.ini", "[General]\nAutosave = 1\n");
    const RunResult first = run(exe, {"--config", m_dir + "/work/auto.ini", rom("run_scene")},
                                {"PELLORY_RUN_FRAMES=5"}, m_dir + "/work");
    ASSERT_EQ(first.status, 0) << first.output;
    write(m_dir + "/work/plain.ini", "[General]\nAutosave = 0\n");
    write(m_dir + "/work/script.txt", "wait 2\nreset\nwait 2\nloadstate 0\nwait 1\nquit\n");
    const RunResult r =
        run(exe,
            {"--config", m_dir + "/work/plain.ini", "--script", m_dir + "/work/script.txt", rom("run_scene")},
            {"PELLORY_RUN_FRAMES=100", "TEST_HOST_SPC_PLAYER=1"}, m_dir + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    const size_t reset = r.output.find("console reset");
    const size_t load = r.output.find("savestate load: ");
    ASSERT_NE(reset, std::string::npos) << r.output;
    ASSERT_NE(load, std::string::npos) << r.output;
    EXPECT_LT(reset, load);
    EXPECT_TRUE(has(r.output, "after_state_change=2 ")) << r.output;
    EXPECT_TRUE(has(r.output, "test-host: spc player calls=2\n")) << "initialised once, reset once\n"
                                                                  << r.output;
    // Two waits, the reset and the load take a frame each and one more to move on.
    EXPECT_TRUE(has(r.output, "exit: script quit after 9 frames")) << r.output;
}

// The program's dump after a scripted press holds the memories the headless runner has after
// the same frames and inputs, and the state trace shows the press reached the game.
TEST_F(HostProgram, AScriptedDumpHoldsTheRunnersMemoryAfterTheSameFramesAndInputs) {
    if (romrun_path().empty()) PELLORY_TEST_NEEDS("the headless runner is not built");
    const std::string exe = install(PROGRAM, m_dir + "/bin");
    // A on frames 3-5; the dump comes before frame 11, after ten frames.
    write(m_dir + "/work/script.txt", "wait 2\npress a 3\nwait 4\ndump s1\nquit\n");
    fs::create_directories(m_dir + "/dumps");
    const std::string trace = m_dir + "/trace.txt";
    const RunResult r =
        run(exe, {"--script", m_dir + "/work/script.txt", rom("run_arith_joypad")},
            {"PELLORY_DUMP_DIR=" + m_dir + "/dumps", "PELLORY_STATE_TRACE=" + trace}, m_dir + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(has(r.output, "script f=10 dump s1 ok")) << r.output;

    fs::create_directories(m_dir + "/romrun");
    const RomrunResult ref =
        romrun_run(rom("run_arith_joypad"), 10, {}, {{3, 0x100}, {6, 0}}, false, m_dir + "/romrun", {10});
    ASSERT_TRUE(ref.ok) << ref.error;
    const std::string wram = pellory_test_read_file(m_dir + "/dumps/s1.wram.bin");
    EXPECT_TRUE(wram == std::string(ref.wram.begin(), ref.wram.end()));
    const std::string vram = pellory_test_read_file(m_dir + "/dumps/s1.vram.bin");
    ASSERT_EQ(vram.size(), 65536u);
    EXPECT_TRUE(vram == std::string(ref.vram.at(10).begin(), ref.vram.at(10).end()));

    // Frame by frame, the work RAM checksums agree, the pressed frames included.
    const std::vector<std::string> ours = pellory_test_split(pellory_test_read_file(trace), '\n');
    const std::vector<std::string> theirs =
        pellory_test_split(pellory_test_read_file(m_dir + "/romrun/hashes.txt"), '\n');
    ASSERT_GE(ours.size(), 10u);
    ASSERT_GE(theirs.size(), 10u);
    for (size_t i = 0; i < 10; i++) {
        const std::string crc = pellory_test_split(ours[i], ',')[1];
        std::string want = pellory_test_split(theirs[i], ' ')[2];
        for (char& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(crc, want) << "frame " << i + 1;
    }
    const RomrunResult idle = romrun_run(rom("run_arith_joypad"), 3, {}, {}, false, m_dir + "/romrun");
    ASSERT_TRUE(idle.ok) << idle.error;
    EXPECT_NE(pellory_test_split(
                  pellory_test_split(pellory_test_read_file(m_dir + "/romrun/hashes.txt"), '\n')[2], ' ')[2],
              pellory_test_split(theirs[2], ' ')[2])
        << "without the press frame 3 differs";
}

TEST_F(HostProgram, FrameDumpsHoldTheAskedFramesWithTheirChecksumsAndPictures) {
    const std::string exe = install(PROGRAM, m_dir + "/bin");
    const std::string dir = m_dir + "/frames";
    const RunResult r =
        run(exe, {"--framedump", dir, rom("run_scene")},
            {"PELLORY_RUN_FRAMES=20", "PELLORY_FRAMEDUMP_START=0x10", "PELLORY_FRAMEDUMP_END=17",
             "PELLORY_FRAMEDUMP_PIXELS=1", "PELLORY_FRAMEDUMP_VIDEO=1"},
            m_dir + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "framedump: writing to '" + dir + "' frames 16..17")) << r.output;
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(dir.c_str(), &names));
    std::sort(names.begin(), names.end());
    std::vector<std::string> want;
    for (const char* f : {"frame_000016", "frame_000017"})
        for (const char* s : {".bmp", ".json", "_cgram.bin", "_ppu.json", "_vram.bin", "_wram.bin"})
            want.push_back(std::string(f) + s);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    const std::string wram = pellory_test_read_file(dir + "/frame_000016_wram.bin");
    ASSERT_EQ(wram.size(), 131072u);
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", crc32_compute(wram.data(), wram.size()));
    EXPECT_TRUE(has(pellory_test_read_file(dir + "/frame_000016.json"), crc));
    EXPECT_EQ(pellory_test_read_file(dir + "/frame_000016.bmp").size(), 229430u);

    // A folder whose parent is not there: said once, the run goes on, and it ends as a failure
    // (it ended with exit code 0, the dumps it was asked for missing).
    const RunResult missing = run(exe, {"--framedump", m_dir + "/no/frames", rom("run_scene")},
                                  {"PELLORY_RUN_FRAMES=5"}, m_dir + "/work");
    EXPECT_EQ(missing.status, 1) << missing.output;
    size_t at = missing.output.find("framedump: cannot create or write the folder");
    ASSERT_NE(at, std::string::npos) << missing.output;
    EXPECT_EQ(missing.output.find("framedump:", at + 1), std::string::npos) << missing.output;
    EXPECT_TRUE(has(missing.output, "exit: RUN_FRAMES reached after 5 frames")) << missing.output;
    EXPECT_TRUE(has(missing.output, "output FAILED: frame dumps: cannot create or write the folder"))
        << missing.output;
}

// Frame dumps into a full disk left empty and cut files, said nothing and the run ended with exit
// code 0. The disk is full here past a file size limit the program inherits, above what its own
// small files take and below one frame's work RAM: the first file that does not fit is said, the
// dumps stop with no cut file left, and the run ends with exit code 1. An earlier run's record of
// the frame the dumps stop at does not stay behind.
TEST_F(HostProgram, AFrameDumpIntoAFullDiskEndsTheRunAsAFailure) {
    const std::string exe = install(PROGRAM, m_dir + "/bin");
    const std::string dir = m_dir + "/frames";
    write(dir + "/frame_000000.json",
          "{\n  \"frame\": 0,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x01234567\"\n}\n");
    RunResult r;
    {
        ScopedFileSizeLimit limit(100000);
        ASSERT_TRUE(limit.ok());
        r = run(exe, {"--framedump", dir, rom("run_scene")}, {"PELLORY_RUN_FRAMES=5"}, m_dir + "/work");
    }
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "framedump: cannot write '" + dir +
                                  "/frame_000000_wram.bin' (File too large); frame dumps stop at frame 0"))
        << r.output;
    EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 5 frames")) << r.output;
    EXPECT_TRUE(
        has(r.output, "output FAILED: frame dumps: " + dir + "/frame_000000_wram.bin (File too large)"))
        << r.output;
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(dir.c_str(), &names));
    EXPECT_EQ(names, std::vector<std::string>{})
        << "no cut or empty file, no record of the frame without its work RAM, nothing after";
}

// ---- the program as a whole -----------------------------------------------------------------------

TEST_F(HostProgram, TheProgramPresentsTheRunnersPictureOfTheSameFrame) {
    if (romrun_path().empty()) PELLORY_TEST_NEEDS("the headless runner is not built");
    const std::string exe = install(PROGRAM, m_dir + "/bin");
    const std::string shot = m_dir + "/frame60.ppm";
    const RunResult r =
        run(exe, {rom("run_scene")},
            {"PELLORY_RUN_FRAMES=120", "PELLORY_SCREENSHOT=" + shot, "PELLORY_SCREENSHOT_FRAME=60"},
            m_dir + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "setup build")) << "the notice of the interpreted start";
    const std::string report = pellory_test_read_file(m_dir + "/bin/last_run_report.json");
    EXPECT_TRUE(has(report, "exit: RUN_FRAMES reached after 120 frames")) << report;

    fs::create_directories(m_dir + "/romrun");
    const RomrunResult ref = romrun_run(rom("run_scene"), 60, {60}, {}, false, m_dir + "/romrun");
    ASSERT_TRUE(ref.ok) << ref.error;
    const std::vector<uint32_t>& want = ref.pictures.at(60);
    const std::string ppm = pellory_test_read_file(shot);
    const std::string head = "P6\n256 224\n255\n";
    ASSERT_EQ(ppm.size(), head.size() + 256 * 224 * 3) << r.output;
    ASSERT_EQ(ppm.substr(0, head.size()), head);
    int differing = 0, first = -1;
    for (int i = 0; i < 256 * 224; i++) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(ppm.data() + head.size() + i * 3);
        const uint32_t got = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        if (got != (want[i] & 0xFFFFFF)) {
            if (first < 0) first = i;
            differing++;
        }
    }
    EXPECT_EQ(differing, 0) << "first at x=" << first % 256 << " y=" << first / 256;
}

// With OutputMethod = OpenGL and an invert preset, a screenshot asked for by the game's
// after_frame hook at frame 60 is the runner's frame 60 inverted, scaled into the window.
TEST_F(HostProgram, OpenGLWithAnInvertPresetScreenshotsTheInvertedFrame) {
    if (romrun_path().empty()) PELLORY_TEST_NEEDS("the headless runner is not built");
    const std::string exe = install(TEST_HOST, m_dir + "/bin");
    write(m_dir + "/shaders/invert.glsl",
          "#version 330 core\n"
          "#if defined(VERTEX)\n"
          "in vec2 VertexCoord; in vec2 TexCoord; uniform mat4 MVPMatrix; out vec2 vTex;\n"
          "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); vTex = TexCoord; }\n"
          "#elif defined(FRAGMENT)\n"
          "in vec2 vTex; out vec4 FragColor; uniform sampler2D Texture;\n"
          "void main() { FragColor = vec4(1.0 - texture(Texture, vTex).rgb, 1.0); }\n"
          "#endif\n");
    write(m_dir + "/shaders/invert.glslp", "shaders = 1\nshader0 = invert.glsl\n");
    // Square pixels in three times the frame's size: every frame pixel is a 3 x 3 block.
    write(m_dir + "/work/gl.ini", "[Graphics]\nOutputMethod = OpenGL\nShader = " + m_dir +
                                      "/shaders/invert.glslp\nWindowSize = 768x672\nDisplayAspect = 8:7\n");
    const RunResult r = run(exe, {"--config", m_dir + "/work/gl.ini", rom("run_scene")},
                            {"PELLORY_RUN_FRAMES=70", "TEST_HOST_SCREENSHOT_FRAME=60"}, m_dir + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "window created: 768x672")) << r.output;
    std::vector<std::string> shots;
    // With --config the working folder stays where the run started, and the screenshots go there.
    ASSERT_TRUE(platform_list_dir((m_dir + "/work/screenshots").c_str(), &shots)) << r.output;
    ASSERT_EQ(shots.size(), 1u) << r.output;

    fs::create_directories(m_dir + "/romrun");
    const RomrunResult ref = romrun_run(rom("run_scene"), 60, {60}, {}, false, m_dir + "/romrun");
    ASSERT_TRUE(ref.ok) << ref.error;
    const std::vector<uint32_t>& want = ref.pictures.at(60);
    const std::string bmp = pellory_test_read_file(m_dir + "/work/screenshots/" + shots[0]);
    constexpr int W = 768, H = 672;
    ASSERT_EQ(bmp.size(), 54u + W * H * 4);
    int differing = 0;
    std::string first;
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            const auto* p = reinterpret_cast<const uint8_t*>(bmp.data() + 54 +
                                                             (static_cast<size_t>(H - 1 - y) * W + x) * 4);
            const uint32_t got = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
            if (got != (~want[static_cast<size_t>(y / 3) * 256 + x / 3] & 0xFFFFFFu) && differing++ == 0)
                first = std::to_string(x) + ", " + std::to_string(y);
        }
    }
    EXPECT_EQ(differing, 0) << "first at (" << first << ")";
}

TEST_F(HostProgram, TheProgramPlaysTheTestRomsToneOnTheAudioDevice) {
    const std::string exe = install(PROGRAM, m_dir + "/bin");
    const std::string raw = m_dir + "/device.raw";
    write(m_dir + "/work/sound.ini", "[Sound]\nAudioFreq = 44100\n");
    const RunResult r =
        run(exe, {"--config", m_dir + "/work/sound.ini", rom("run_spc_tone")},
            {"PELLORY_RUN_FRAMES=120", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw}, m_dir + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string bytes = pellory_test_read_file(raw);
    ASSERT_GT(bytes.size(), 44100u * 4 / 2) << "at least half a second of output";
    Audio audio;
    audio.rate = 44100;
    audio.samples.resize(bytes.size() / 2);
    std::memcpy(audio.samples.data(), bytes.data(), audio.samples.size() * 2);
    // Somewhere in the second half a loud window holds a 2 kHz period (22.05 samples).
    const std::vector<AudioWindow> windows = ref_audio_windows(audio, 0, 0.05);
    int tone = 0;
    for (size_t i = windows.size() / 2; i < windows.size(); i++)
        if (windows[i].rms > 1000 && std::fabs(windows[i].period - 44100.0 / 2000.0) < 0.5) tone++;
    EXPECT_GT(tone, 0) << r.output;
}

}  // namespace
