// Guards the host and the launcher together, each run a child process: the launcher at start-up
// that is skipped, not heard, or followed by a file dialog when it names no ROM; a ROM that does
// not load, picked or closed on in the launcher, left remembered in rom.cfg; a rom.cfg written
// again though it held what it should, or left with another mode; the overlays
// over the running game (the save-state browser and the rewind filmstrip opened and closed from
// the pad, their composed pictures); and the in-game launcher that does not quit, restarts for a
// change a running game takes, keeps running after a change it cannot take, or restarts without
// its snapshot; and the next start that does not take up the snapshot a failed restart left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "host_program_fixture.h"
#include "reference/ref_compare.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

using namespace host_program;

class HostLauncherProgram : public HostProgram {
   protected:
    RunResult start(const std::vector<std::string>& args, std::vector<std::string> env) {
        env.push_back("PELLORY_NO_LAUNCHER=");
        return run(install(LAUNCHER_TEST_HOST, m_dir + "/bin"), args, env, m_dir + "/work");
    }
    std::string config() { return pellory_test_read_file(m_dir + "/bin/config.ini"); }
};

// ---- the launcher at start-up -----------------------------------------------------------------

TEST_F(HostLauncherProgram, TheLauncherAtStartUpQuitsPlaysOrRefuses) {
    const std::string game = rom("run_scene");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::vector<std::string> says;
        std::vector<std::string> never;
    };
    const std::vector<Case> cases = {
        {"quit",
         {"--launcher"},
         {"TEST_HOST_LAUNCHER=quit"},
         0,
         {"launcher: opening GUI", "launcher-test-host: in_game=0", "launcher: action=1 rom=(none)",
          "exit: player quit from the launcher"},
         {"rom resolved"}},
        {"play without a ROM",
         {"--launcher"},
         {"TEST_HOST_LAUNCHER=play"},
         1,
         {"launcher: LAUNCH returned without a ROM path; refusing to fall back to a file picker"},
         {"rom resolved", "You must legally own"}},
        {"play",
         {"--launcher"},
         {"TEST_HOST_LAUNCHER=play", "TEST_HOST_LAUNCHER_ROM=" + game, "PELLORY_RUN_FRAMES=3"},
         0,
         {"launcher: action=0 rom=" + game, "rom resolved: " + game,
          "exit: RUN_FRAMES reached after 3 frames"},
         {}},
        {"a ROM on the command line without --launcher starts directly",
         {game},
         {"TEST_HOST_LAUNCHER=quit", "PELLORY_RUN_FRAMES=2"},
         0,
         {"rom resolved: " + game},
         {"launcher: opening GUI"}},
        {"a launcher window that cannot open: a direct start",
         {"--launcher", game},
         {"TEST_HOST_LAUNCHER=quit", "SDL_VIDEODRIVER=bogus"},
         1,
         {"launcher: action=2 rom=(none)", "rom resolved: " + game, "Failed to init SDL"},
         {"launcher-test-host:"}},
        {"--launcher with a ROM offers it to the launcher",
         {"--launcher", game},
         {"TEST_HOST_LAUNCHER=play", "PELLORY_RUN_FRAMES=2"},
         0,
         {"launcher: opening GUI", "launcher: action=0 rom=" + game, "rom resolved: " + game},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(m_dir + "/bin/rom.cfg", ec);
        const RunResult r = start(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const std::string& text : c.says) EXPECT_TRUE(has(r.output, text)) << text << "\n" << r.output;
        for (const std::string& text : c.never) EXPECT_FALSE(has(r.output, text)) << text << "\n" << r.output;
    }
    // The played ROM was cached for the next start.
    EXPECT_TRUE(has(pellory_test_read_file(m_dir + "/bin/rom.cfg"), game));
}

TEST_F(HostLauncherProgram, TheLaunchersOwnLoopQuitsFromItsScript) {
    const RunResult r = start({"--launcher"}, {"ZID_SCRIPT=wait:2;quit"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "exit: player quit from the launcher")) << r.output;
}

TEST_F(HostLauncherProgram, SkipLauncherWithACachedRomStartsDirectly) {
    const std::string game = rom("run_scene");
    write(m_dir + "/bin/config.ini", "[General]\nSkipLauncher = 1\n");
    write(m_dir + "/bin/rom.cfg", game + "\n");
    const RunResult r = start({}, {"TEST_HOST_LAUNCHER=quit", "PELLORY_RUN_FRAMES=2"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "launcher skipped (SkipLauncher=1, cached rom)")) << r.output;
    EXPECT_TRUE(has(r.output, "rom resolved: " + game)) << r.output;
    EXPECT_FALSE(has(r.output, "launcher: opening GUI")) << r.output;
}

// A ROM picked in the launcher that then failed to load stayed in rom.cfg: with "Skip launcher
// on boot" every later start showed the error and ended, and the player had to edit files to get
// out. A ROM that has not loaded is never the one started or offered next time; the last one
// that loaded stays remembered.
TEST_F(HostLauncherProgram, ARomThatFailedToLoadIsNeverStartedOrOfferedAgain) {
    const std::string good = rom("run_scene");
    // Of a ROM's size, but its header names a DSP board the cartridge has no map for.
    std::string board(0x8000, '\0');
    board[0x7FD5] = 0x31;
    board[0x7FD6] = 0x03;
    const std::string bad = m_dir + "/board.sfc";
    write(bad, board);
    const std::string cache = m_dir + "/bin/rom.cfg";
    const auto names_bad = [&] {
        for (const char* folder : {"/bin/rom.cfg", "/work/rom.cfg"})
            if (has(pellory_test_read_file(m_dir + folder), bad)) return true;
        return false;
    };
    write(m_dir + "/bin/config.ini", "[General]\nSkipLauncher = 1\n");

    // Picked in the launcher at start-up: refused, and the ROM that loaded before is the one kept.
    write(cache, good + "\n");
    RunResult r = start({"--launcher"}, {"TEST_HOST_LAUNCHER=play", "TEST_HOST_LAUNCHER_ROM=" + bad});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "Error: unable to load rom " + bad)) << r.output;
    EXPECT_EQ(pellory_test_read_file(cache), good + "\n");
    EXPECT_FALSE(names_bad());
    r = start({}, {"TEST_HOST_LAUNCHER=quit", "PELLORY_RUN_FRAMES=2"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "launcher skipped (SkipLauncher=1, cached rom)")) << r.output;
    EXPECT_TRUE(has(r.output, "rom resolved: " + good)) << r.output;

    // Picked in the launcher over the running game: the program starts anew with it, where it is
    // refused; the running game's ROM stays remembered. The earlier run ends after the new one,
    // and the report left is still the new run's.
    r = start({good}, {"PELLORY_INGAME_LAUNCHER_SELFTEST=10", "TEST_HOST_LAUNCHER=play",
                       "TEST_HOST_LAUNCHER_ROM=" + bad, "PELLORY_RUN_FRAMES=60",
                       "PELLORY_RELAUNCH_SELFTEST_OUTLIVE=1"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "in-game launcher: a different ROM changed, which a running game cannot take"))
        << r.output;
    std::string report;
    EXPECT_TRUE(pellory_test_wait_until(
        [&] {
            report = pellory_test_read_file(m_dir + "/bin/last_run_report.json");
            return has(report, "exit: unable to load rom " + bad);
        },
        PELLORY_TEST_PATIENCE_MS, 50))
        << report;
    EXPECT_EQ(pellory_test_read_file(cache), good + "\n");
    EXPECT_FALSE(names_bad());

    // Remembered from an earlier run but no longer loading: forgotten, so the next start opens the
    // launcher, which has no ROM to offer.
    write(cache, bad + "\n");
    r = start({}, {"TEST_HOST_LAUNCHER=quit"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "launcher skipped (SkipLauncher=1, cached rom)")) << r.output;
    EXPECT_TRUE(has(r.output, "Error: unable to load rom " + bad)) << r.output;
    EXPECT_FALSE(names_bad());
    r = start({}, {"TEST_HOST_LAUNCHER=play"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "launcher: opening GUI")) << r.output;
    EXPECT_TRUE(has(r.output, "launcher: LAUNCH returned without a ROM path")) << r.output;
}

// Closing the launcher on a ROM that had never loaded left it in rom.cfg: with "Skip launcher on
// boot" the next start failed with it and removed rom.cfg, and the ROM that had loaded last was
// forgotten. Whatever the launcher is closed on, rom.cfg names the last ROM that loaded, and the
// next start starts that one, or opens the launcher when none has loaded.
TEST_F(HostLauncherProgram, ClosingTheLauncherOnARomThatNeverLoadedKeepsTheLastOneThatDid) {
    const std::string good = rom("run_scene");
    const std::string text = m_dir + "/notes.sfc";  // readable, but far too small for a ROM image
    write(text, "not a ROM\n");
    // Of a ROM's size, but its header names a DSP board the cartridge has no map for.
    std::string board(0x8000, '\0');
    board[0x7FD5] = 0x31;
    board[0x7FD6] = 0x03;
    const std::string refused = m_dir + "/board.sfc";
    write(refused, board);
    write(m_dir + "/bin/config.ini", "[General]\nSkipLauncher = 1\n");
    const std::string cache = m_dir + "/bin/rom.cfg", work_cache = m_dir + "/work/rom.cfg";

    struct Case {
        const char* what;
        std::string loaded_last;  // what rom.cfg names before; empty: no rom.cfg
        std::string picked;
        bool in_game;  // the launcher over the running game (loaded_last), else at start-up
    };
    const Case cases[] = {
        {"no ROM image, after a ROM that loaded", good, text, false},
        {"a ROM the cartridge refuses, after a ROM that loaded", good, refused, false},
        {"no ROM image, with no ROM loaded before", "", text, false},
        {"a ROM the cartridge refuses, with no ROM loaded before", "", refused, false},
        {"the ROM that loaded last itself", good, good, false},
        {"a ROM the cartridge refuses, over the running game", good, refused, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(cache, ec);
        fs::remove(work_cache, ec);
        if (!c.loaded_last.empty()) write(cache, c.loaded_last + "\n");
        const std::vector<std::string> pick = {"TEST_HOST_LAUNCHER=quit",
                                               "TEST_HOST_LAUNCHER_ROM=" + c.picked};
        RunResult r;
        if (c.in_game) {
            std::vector<std::string> env = pick;
            env.insert(env.end(), {"PELLORY_INGAME_LAUNCHER_SELFTEST=10", "PELLORY_RUN_FRAMES=60"});
            r = start({c.loaded_last}, env);
            EXPECT_TRUE(has(r.output, "exit: player quit from the in-game launcher")) << r.output;
        } else {
            r = start({"--launcher"}, pick);
            EXPECT_TRUE(has(r.output, "exit: player quit from the launcher")) << r.output;
        }
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string kept = c.loaded_last.empty() ? "" : c.loaded_last + "\n";
        EXPECT_EQ(pellory_test_read_file(cache), kept);
        if (c.picked != c.loaded_last) {
            EXPECT_FALSE(has(pellory_test_read_file(work_cache), c.picked));
        }

        r = start({}, {"TEST_HOST_LAUNCHER=quit", "PELLORY_RUN_FRAMES=2"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_FALSE(has(r.output, "unable to load rom")) << r.output;
        if (c.loaded_last.empty()) {
            EXPECT_TRUE(has(r.output, "launcher: opening GUI")) << r.output;
        } else {
            EXPECT_TRUE(has(r.output, "launcher skipped (SkipLauncher=1, cached rom)")) << r.output;
            EXPECT_TRUE(has(r.output, "rom resolved: " + c.loaded_last)) << r.output;
        }
        EXPECT_EQ(pellory_test_read_file(cache), kept);
    }
}

// Every quit of a launcher holding a ROM it could verify said "the launcher was closed without
// playing <rom>; <bin>/rom.cfg no longer names it", also where there had been no rom.cfg: the
// launcher had remembered the ROM on closing and the host had only taken that back. A quit that
// leaves rom.cfg as it stood says nothing of it.
TEST_F(HostLauncherProgram, AQuitThatLeavesRomCfgAsItStoodSaysNothingOfIt) {
    const std::string game = rom("run_scene"), other = rom("run_dma");
    const std::string cache = m_dir + "/bin/rom.cfg";
    const std::vector<std::string> script_quit = {"ZID_SCRIPT=wait:2;quit", "PELLORY_NO_LAUNCHER="};
    struct Case {
        const char* what;
        std::string before;  // rom.cfg when the program starts; empty: none
        std::vector<std::string> args, env;
        const char* exit;
    };
    const Case cases[] = {
        {"no rom.cfg", "", {"--launcher", game}, script_quit, "exit: player quit from the launcher"},
        {"rom.cfg naming that ROM",
         game + "\n",
         {"--launcher", game},
         script_quit,
         "exit: player quit from the launcher"},
        {"rom.cfg naming another ROM",
         other + "\n",
         {"--launcher", game},
         script_quit,
         "exit: player quit from the launcher"},
        {"over the running game, on another ROM",
         game + "\n",
         {game},
         {"TEST_HOST_LAUNCHER=quit", "TEST_HOST_LAUNCHER_ROM=" + other, "PELLORY_INGAME_LAUNCHER_SELFTEST=10",
          "PELLORY_RUN_FRAMES=60", "PELLORY_NO_LAUNCHER="},
         "exit: player quit from the in-game launcher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(cache, ec);
        if (!c.before.empty()) write(cache, c.before);
        const SplitResult r =
            run_split(install(LAUNCHER_TEST_HOST, m_dir + "/bin"), c.args, c.env, m_dir + "/work");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.err, c.exit)) << r.err;
        EXPECT_FALSE(has(r.err, "rom.cfg")) << r.err;
        EXPECT_FALSE(has(r.out, "rom.cfg")) << r.out;
        EXPECT_EQ(pellory_test_read_file(cache), c.before);
        EXPECT_EQ(fs::exists(cache), !c.before.empty());
    }
}

// Every launcher quit with a chosen ROM wrote rom.cfg again though its text stayed the same, and a
// rom.cfg its user had made read-only came back writable with a new time. A rom.cfg that holds
// what it should is left as it stood; one that must change keeps its mode.
// Regression too: a quit on a ROM other than the one rom.cfg named (one picked in the launcher,
// or offered while rom.cfg named a ROM that is gone) wrote rom.cfg twice, the launcher's ROM and
// then what it held back, so it ended the same with a new time and inode, and a crash between the
// two left the unplayed ROM remembered. A quit leaves rom.cfg as it stood.
TEST_F(HostLauncherProgram, RomCfgIsWrittenOnlyWhereItChangesAndKeepsItsMode) {
    const std::string game = rom("run_scene"), other = rom("run_dma"), gone = m_dir + "/gone.sfc";
    const std::string cache = m_dir + "/bin/rom.cfg";
    const std::vector<std::string> script_quit = {"ZID_SCRIPT=wait:2;quit"};
    const std::vector<std::string> play = {"TEST_HOST_LAUNCHER=play", "PELLORY_RUN_FRAMES=3"};
    const std::vector<std::string> pick_other = {"TEST_HOST_LAUNCHER=quit",
                                                 "TEST_HOST_LAUNCHER_ROM=" + other};
    struct Case {
        const char* what;
        std::string before;  // what rom.cfg names when the program starts
        unsigned mode;
        std::vector<std::string> args, env;
        std::string after;
        bool untouched;
    };
    const Case cases[] = {
        {"a quit on the ROM it names", game, 0444, {"--launcher", game}, script_quit, game, true},
        {"a quit on another ROM", other, 0444, {"--launcher", game}, script_quit, other, true},
        {"a quit on another ROM, picked in the launcher",
         game,
         0644,
         {"--launcher", game},
         pick_other,
         game,
         true},
        {"a quit while it names a ROM that is gone",
         gone,
         0644,
         {"--launcher", game},
         script_quit,
         gone,
         true},
        {"a quit over the running game",
         game,
         0444,
         {game},
         {"TEST_HOST_LAUNCHER=quit", "PELLORY_INGAME_LAUNCHER_SELFTEST=10", "PELLORY_RUN_FRAMES=60"},
         game,
         true},
        {"a quit over the running game, on a ROM picked in the launcher",
         game,
         0644,
         {game},
         {"TEST_HOST_LAUNCHER=quit", "TEST_HOST_LAUNCHER_ROM=" + other, "PELLORY_INGAME_LAUNCHER_SELFTEST=10",
          "PELLORY_RUN_FRAMES=60"},
         game,
         true},
        {"the ROM it names played", game, 0440, {"--launcher", game}, play, game, true},
        {"another ROM played", other, 0440, {"--launcher", game}, play, game, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(cache, ec);
        fs::remove(m_dir + "/work/rom.cfg", ec);
        write(cache, c.before + "\n");
        fs::last_write_time(cache, fs::last_write_time(cache) - std::chrono::hours(24 * 400));
        ASSERT_EQ(chmod(cache.c_str(), c.mode), 0);
        struct stat before {};
        ASSERT_EQ(stat(cache.c_str(), &before), 0);
        const RunResult r = start(c.args, c.env);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(pellory_test_read_file(cache), c.after + "\n");
        struct stat after {};
        ASSERT_EQ(stat(cache.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << after.st_mode;
        EXPECT_EQ(after.st_ino == before.st_ino && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                      after.st_mtim.tv_nsec == before.st_mtim.tv_nsec,
                  c.untouched);
    }
}

// ---- the overlays from the pad and the self-tests ---------------------------------------------------

TEST_F(HostLauncherProgram, TheBrowserAndTheFilmstripOpenAndCloseFromThePad) {
    const std::string browser = m_dir + "/browser.ppm", strip = m_dir + "/strip.ppm";
    const RunResult r =
        start({rom("run_scene")}, {"PELLORY_OVERLAY_SELFTEST_PAD=30", "PELLORY_RUN_FRAMES=160",
                                   "PELLORY_OVERLAY_DUMP=" + browser, "PELLORY_REWIND_DUMP=" + strip});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_selftest_pad] virtual gamepad attached")) << r.output;
    EXPECT_TRUE(
        has(r.output, "[overlay_selftest_pad] ok: browser and rewind both opened and closed from the pad"))
        << r.output;
    EXPECT_FALSE(has(r.output, "FAIL")) << r.output;
    EXPECT_TRUE(has(r.output, "save-state browser CLOSED after")) << r.output;
    EXPECT_TRUE(has(r.output, "rewind filmstrip CLOSED after")) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_dump] wrote " + browser + " (512x448, save-state browser)"))
        << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_dump] wrote " + strip + " (512x448, rewind filmstrip)")) << r.output;
    // The composed pictures against the ones looked at and committed.
    for (const auto& [ppm, name] :
         {std::pair{browser, "overlay_browser_512x448"}, std::pair{strip, "overlay_rewind_512x448"}}) {
        SCOPED_TRACE(name);
        const std::string data = pellory_test_read_file(ppm);
        const std::string head = "P6\n512 448\n255\n";
        ASSERT_EQ(data.size(), head.size() + 512 * 448 * 3);
        ASSERT_EQ(data.substr(0, head.size()), head);
        std::vector<uint32_t> pixels(512 * 448);
        for (size_t i = 0; i < pixels.size(); i++) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data() + head.size() + i * 3);
            pixels[i] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        }
        EXPECT_EQ(ref_check_picture(pixels, 512, 448,
                                    std::string(PELLORY_TEST_SOURCE_DIR) + "/host/reference/" + name + ".png",
                                    "../host-shots", name),
                  "");
    }
}

TEST_F(HostLauncherProgram, TheBrowserSelfTestSavesLoadsAndCloses) {
    const RunResult r = start(
        {rom("run_scene")},
        {"PELLORY_OVERLAY_SELFTEST=20", "PELLORY_OVERLAY_SELFTEST_SAVELOAD=1", "PELLORY_RUN_FRAMES=40"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_selftest] opening save-state browser at frame 20")) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_selftest] pad X (save)...")) << r.output;
    EXPECT_TRUE(has(r.output, "[overlay_selftest] pumped 30 present passes, closed: ok")) << r.output;
    EXPECT_TRUE(fs::exists(m_dir + "/bin/saves")) << "the slot was saved";
}

// ---- the in-game launcher ------------------------------------------------------------------------------

TEST_F(HostLauncherProgram, TheInGameLauncherQuitsOrAppliesAVolumeChangeLive) {
    const std::string game = rom("run_scene");
    {
        // The launcher's own loop, quitting from its automation script.
        const RunResult r = start({game}, {"PELLORY_INGAME_LAUNCHER_SELFTEST=10", "ZID_SCRIPT=wait:2;quit",
                                           "PELLORY_RUN_FRAMES=60"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "[ingame_launcher_selftest] opening the launcher at frame 10")) << r.output;
        EXPECT_TRUE(has(r.output, "in-game launcher: action=1 rom=(unchanged)")) << r.output;
        EXPECT_TRUE(has(r.output, "exit: player quit from the in-game launcher after 10 frames")) << r.output;
    }
    {
        const RunResult r = start({game}, {"PELLORY_INGAME_LAUNCHER_SELFTEST=10",
                                           "TEST_HOST_LAUNCHER=volume=40", "PELLORY_RUN_FRAMES=30"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "launcher-test-host: in_game=1")) << r.output;
        EXPECT_TRUE(has(r.output, "in-game launcher: action=0 rom=")) << r.output;
        EXPECT_TRUE(has(r.output, "in-game launcher CLOSED - settings applied, guest resuming")) << r.output;
        EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 30 frames")) << r.output;
        EXPECT_FALSE(has(r.output, "restarting")) << r.output;
        EXPECT_TRUE(has(config(), "Volume = 40")) << config();
    }
}

TEST_F(HostLauncherProgram, AChangeThatCannotBeSavedForARestartAppliesNextTime) {
    // "saves" is a file: no resume snapshot can be written there.
    write(m_dir + "/bin/saves", "not a folder");
    const RunResult r = start({rom("run_scene")}, {"PELLORY_INGAME_LAUNCHER_SELFTEST=10",
                                                   "TEST_HOST_LAUNCHER=freq=22050", "PELLORY_RUN_FRAMES=30"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output,
                    "in-game launcher: the audio rate changed but the game could not be saved to restart; it "
                    "applies next time the game starts"))
        << r.output;
    EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 30 frames")) << r.output;
    EXPECT_FALSE(has(r.output, "in-game launcher: restarted")) << r.output;
    EXPECT_TRUE(has(config(), "AudioFreq = 22050")) << config();
}

TEST_F(HostLauncherProgram, TheRestartSelfTestRelaunchesFromAResumeSnapshot) {
    const std::string game = rom("run_scene");
    const std::string cfg = m_dir + "/bin/config.ini";
    write(cfg, "[General]\nEnableLog = 1\n");
    const RunResult r =
        start({"--config", cfg, game},
              {"PELLORY_INGAME_LAUNCHER_SELFTEST=10", "PELLORY_INGAME_LAUNCHER_SELFTEST_RESTART=1",
               "TEST_HOST_LAUNCHER=volume=55", "PELLORY_RUN_FRAMES=40"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(
        has(r.output,
            "in-game launcher: the self-test changed, which a running game cannot take; restarting from "
            "this moment"))
        << r.output;
    EXPECT_TRUE(has(r.output, "in-game launcher: restarted")) << r.output;
    // The new instance: started with the resume snapshot, which it loads and then deletes. Its
    // report lands in the working folder given by --config's run (the same folder).
    const std::string resume = m_dir + "/work/saves/resume.sav";
    const std::string report_path = m_dir + "/work/last_run_report.json";
    std::string report;
    pellory_test_wait_until(
        [&] {
            report = pellory_test_read_file(report_path);
            return (has(report, "resume state loaded") || has(report, "resume state FAILED")) &&
                   has(report, "exit: ");
        },
        PELLORY_TEST_PATIENCE_MS, 50);
    EXPECT_TRUE(has(report, "resume state loaded: " + resume)) << report;
    EXPECT_TRUE(has(report, "rom resolved: " + game)) << report;
    EXPECT_FALSE(has(report, "launcher: opening GUI")) << "restarted past the launcher: " << report;
    EXPECT_FALSE(fs::exists(resume)) << "the snapshot is deleted once loaded";
}

// A restart that failed leaves the game's state of that moment in saves/resume.sav, the only
// record of the play since the last save; the next start looked past it, so nothing ever loaded
// it. That start now continues from it and deletes it; a file there that does not load stays.
TEST_F(HostLauncherProgram, TheNextStartContinuesFromTheStateAFailedRestartLeft) {
    const std::string game = rom("run_scene");
    const std::string cfg = m_dir + "/bin/config.ini";
    write(cfg, "[General]\nAutosave = 1\n");
    ASSERT_EQ(start({game}, {"PELLORY_RUN_FRAMES=20"}).status, 0);
    // The slot the run saved as it ended stands for the snapshot the in-game launcher writes.
    std::string slot;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir + "/bin/saves"))
        if (entry.path().filename() == "save0.sav") slot = entry.path().string();
    ASSERT_FALSE(slot.empty()) << "no slot was saved";
    const std::string resume = m_dir + "/bin/saves/resume.sav";
    fs::copy_file(slot, resume);
    write(cfg, "[General]\nAutosave = 0\n");
    {
        const RunResult r = start({game}, {"PELLORY_RUN_FRAMES=3"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "resume state loaded, left by a restart that never took it up: " + resume))
            << r.output;
        EXPECT_FALSE(fs::exists(resume)) << "the snapshot is deleted once loaded";
    }
    {
        write(resume, "not a snapshot");
        const RunResult r = start({game}, {"PELLORY_RUN_FRAMES=3"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "resume state FAILED to load (kept): " + resume)) << r.output;
        EXPECT_EQ(pellory_test_read_file(resume), "not a snapshot");
    }
}

}  // namespace
