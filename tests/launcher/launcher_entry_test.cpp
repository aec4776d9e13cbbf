// Guards the launcher entry against: a wrong result code or a lost relaunch path, a ROM handed
// back that is not the one to play (the patched cache), a quit that leaves a pending match
// behind, a window size file read or placed wrongly, a netplay hand-off that opens a window,
// touches the settings on failure, answers with a reply the peer cannot parse or is served twice,
// settings that are not loaded or written back, a quit that writes rom.cfg though the host gives
// it back, a setup job that outlives the run, and a window opened with no frame loop installed
// (the screens' loop stands above the launcher library).
#include "launcher/launcher_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_files.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/runtime_ui_imgui.h"
#include "platform/platform_env.h"
#include "platform/platform_sdl.h"
#include "shell/rom_resolve.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// ---- the scripted frame loop -------------------------------------------------------------------

struct LoopScript {
    // A test fills the fields down to start_job before run(). The ones below are written by
    // scripted_loop and read afterwards. Assigning a fresh LoopScript() resets both halves, so a
    // test that runs twice without it sees calls add up.
    int action = LAUNCHER_ACTION_QUIT;
    int logical_w = 0, logical_h = 0;  // left as opened when 0
    // Copied into the model on every run, so an empty string clears the model's path and does not
    // leave it as it was.
    std::string rebuilt;               // the model's rebuilt program
    std::string patched;               // the patched-ROM cache PLAY prepared
    // Zero means the loop does not touch the setting.
    int set_window_scale = 0;          // a setting the user changes
    uint32_t match_session = 0;        // non-zero: the lobby settles a match during the run
    bool start_job = false;            // a setup job that runs until it is cancelled
    // Seen by the loop.
    int calls = 0;
    // Taken before logical_w and logical_h are applied, so these hold the size the entry opened
    // the window with and not the size it closed with.
    int opened_w = 0, opened_h = 0;
    int window_scale = 0;
    // Starts at -1, which is neither of the expected answers 0 and 1, so a loop that did not run
    // cannot pass for one that saw a real value. The same holds for crt_scanlines.
    int settings_mapped = -1;
    int crt_scanlines = -1;
    std::string theme_name = "(not called)";
};
// Global because the frame loop is installed as a plain function without a user pointer. Tests and
// loop can share it only this way.
LoopScript s_loop;
// Atomic because the job sets it on its own thread while scripted_loop polls it and the test reads
// it after the run.
std::atomic<bool> s_job_running{false};

// A setup job that does no work. It raises s_job_running, waits for the cancel request and lowers
// the flag as its last step, so the flag tells whether the job is still alive.
int job_until_cancelled(const char* input, char* out, int out_capacity, char* error, int error_capacity,
                        LauncherProgressFn progress, void* job) {
    (void)input, (void)out, (void)out_capacity, (void)error, (void)error_capacity, (void)progress, (void)job;
    s_job_running = true;
    while (!launcher_prep_cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Keeps the job alive a little after the cancel request. An entry that asked for the cancel
    // but did not wait for the job would return with s_job_running still true.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s_job_running = false;
    return 0;
}

// Takes the place of the screens' loop. It first records what the entry prepared, then changes
// model and platform as the script says, and returns the scripted action at once, without drawing
// or reading input. Recording has to come first, or the tests would read back their own changes.
int scripted_loop(LauncherPlatform* platform, LauncherModel* model, const char* theme_name) {
    s_loop.theme_name = theme_name ? theme_name : "(null)";
    // The theme is looked up here from the name the entry passed on, so crt_scanlines shows which
    // theme that name leads to, also for a null name.
    LauncherTheme theme;
    launcher_theme_by_name(&theme, theme_name);
    s_loop.calls++;
    s_loop.opened_w = platform->logical_width;
    s_loop.opened_h = platform->logical_height;
    s_loop.window_scale = model->settings.window_scale;
    s_loop.settings_mapped = model->settings_mapped;
    s_loop.crt_scanlines = theme.crt_scanlines;
    if (s_loop.set_window_scale) model->settings.window_scale = s_loop.set_window_scale;
    // Leaves a match pending as the lobby would. Whether it is still in the settings after the run
    // shows if the entry dropped it.
    if (s_loop.match_session) {
        model->settings.netplay_launch.valid = 1;
        model->settings.netplay_launch.session_number = s_loop.match_session;
    }
    std::snprintf(model->rebuilt_program_path, sizeof model->rebuilt_program_path, "%s",
                  s_loop.rebuilt.c_str());
    std::snprintf(model->patched_rom_path, sizeof model->patched_rom_path, "%s", s_loop.patched.c_str());
    // The height is applied only together with a non-zero width, so a script has to set both.
    if (s_loop.logical_w) {
        platform->logical_width = s_loop.logical_w;
        platform->logical_height = s_loop.logical_h;
    }
    if (s_loop.start_job) {
        model->rebuild = job_until_cancelled;
        // The wait below makes sure the job is really running before the loop returns. Without it
        // the run could end before the job had started, and a false flag afterwards would prove
        // nothing.
        lm_start_prep_job(model, LAUNCHER_PREP_REBUILD, "", "Building", "Building");
        while (!s_job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The action goes both into the model and into the return value, so the two agree whichever
    // the entry reads.
    model->action = s_loop.action;
    return model->action;
}

// ---- the scripted netplay host ------------------------------------------------------------------

struct NetScript {
    // Three cases: null accepts the record, a text refuses with that reason, and "" refuses while
    // leaving the error empty, which makes the entry supply a reason of its own.
    const char* refusal = nullptr;  // non-null: refuse with this text ("" writes nothing)
    bool fill_ok = true;
    int32_t valid = 1;
    const char* last_error = nullptr;
    bool prepare_ok = true;
    // Seen.
    size_t record_size = 0;
    std::string record_head;
    int cleared = 0;
    std::string prepared_rom;
};
// Reaches the callbacks as a global, so they ignore the user_data pointer although SetUp fills it
// in.
NetScript s_net;

// Answers 0 for accepted and 1 for refused, the reverse of net_fill and mods_prepare, where 1 is
// success. The size is measured with strlen, so it counts the text up to the first zero byte and
// not the length of the file.
int net_accept(void*, const char* text, char* error, int capacity) {
    s_net.record_size = std::strlen(text);
    s_net.record_head.assign(text, std::min<size_t>(s_net.record_size, 16));
    if (!s_net.refusal) return 0;
    std::snprintf(error, static_cast<size_t>(capacity), "%s", s_net.refusal);
    return 1;
}
// Fills the launch even when it is about to report failure. A failed hand-off thus has a
// half-settled match at hand, and the test can check that none of it reaches the settings.
int net_fill(void*, VantrelLauncherCNetplayLaunch* out) {
    out->valid = s_net.valid;
    out->local_slot = 1;
    out->session_number = 77;
    std::snprintf(out->peer, sizeof out->peer, "203.0.113.5:7000");
    return s_net.fill_ok ? 1 : 0;
}
const char* net_last_error(void*) {
    return s_net.last_error;
}
// Counts its calls, so a test can tell exactly one clear after a success from none after a
// failure.
int net_clear(void*) {
    return ++s_net.cleared;
}
// Keeps the ROM path it was given, which the hand-off test compares with the ROM handed to the
// entry.
int mods_prepare(void*, const char* rom) {
    s_net.prepared_rom = rom;
    return s_net.prepare_ok ? 1 : 0;
}

// Gives each test its own folder, settings block and descriptor with scripted callbacks. A test
// adjusts s_loop, s_net or the members, calls run(), then looks at the result, m_out, m_settings
// and the files left in the folder.
class LauncherEntry : public ::testing::Test {
   protected:
    void SetUp() override {
        s_loop = LoopScript();
        s_net = NetScript();
        m_dir = pellory_test_temp_dir("entry");
        m_cwd = fs::current_path();
        // The current folder is part of what is tested: a config name without a folder puts
        // launcher-window.ini there. Moving into the test folder keeps such files out of the place
        // the tests were started from.
        fs::current_path(m_dir);
        lm_set_program_path((m_dir + "/pellory").c_str());
        // Needed for a window to open at all: with no loop installed the entry answers
        // LAUNCHER_RESULT_NO_WINDOW.
        launcher_entry_set_frame_loop(scripted_loop);
        m_config = m_dir + "/cfg/config.ini";
        fs::create_directories(m_dir + "/cfg");
        m_keybinds = m_dir + "/cfg/keybinds.ini";
        m_descriptor.console_name = "SUPER NINTENDO";
        // The descriptor keeps bare pointers into m_config and m_keybinds, so those strings must
        // not be reassigned after this. A test that wants another path sets the descriptor field
        // itself.
        m_descriptor.config_path = m_config.c_str();
        m_descriptor.keybinds_path = m_keybinds.c_str();
        m_net.user_data = &s_net;
        m_net.accept_launch_record = net_accept;
        m_net.fill_launch = net_fill;
        m_net.last_error = net_last_error;
        m_net.clear_launch_pending = net_clear;
        m_mods.prepare_for_match = mods_prepare;
        m_descriptor.netplay_callbacks = &m_net;
        m_descriptor.mod_provider = &m_mods;
        m_settings = std::make_unique<LauncherSettings>();
        // Differs from the values the tests put into config.ini (3) and the loop sets (5 or 6), so
        // a later value tells which step wrote it.
        m_settings->window_scale = 2;
        m_settings->audio_freq = 48000;
        m_settings->volume = 100;
        m_rom = m_dir + "/game.sfc";
        put(m_rom, "rom");
    }
    // Undoes what SetUp and the tests changed for the whole process: frame loop, binding paths,
    // program path, ROM cache path, current folder and environment. Anything left here would leak
    // into the next test in the same program.
    void TearDown() override {
        launcher_entry_set_frame_loop(nullptr);
        launcher_binds_load(nullptr, nullptr, nullptr);  // the bindings keep the paths of the last run
        lm_set_program_path(nullptr);
        pellory_rom_cache_use_path(nullptr);
        fs::current_path(m_cwd);
        platform_env_reset();
    }

    // Binary mode keeps "\r\n" and "\n" as given, which the size file cases depend on. A failed
    // ASSERT leaves only this function, so the calling test goes on, though it is marked as
    // failed.
    static void put(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }

    // With no arguments the fixture's descriptor is used; use_descriptor = false passes a null
    // descriptor, which a null first argument alone does not do.
    int run(const LauncherSystemDescriptor* descriptor = nullptr, bool use_descriptor = true) {
        // The fill makes an untouched buffer visible: if the first byte is still 0x5A afterwards,
        // no ROM was handed back. The zero in the last byte lets m_out be read as a string even
        // then.
        std::memset(m_out, 0x5A, sizeof m_out);
        m_out[sizeof m_out - 1] = '\0';
        PelloryForeignAllocations drivers;
        return vantrel_launcher_run_window(
            "entry test", m_settings.get(),
            use_descriptor ? (descriptor ? descriptor : &m_descriptor) : nullptr, ".", m_rom.c_str(), m_out,
            sizeof m_out);
    }

    // The usable area is forced large so that the window opens at the size asked for.
    PelloryScopedEnv m_bounds{"ZID_FORCE_USABLE_BOUNDS", "20000x20000"};
    PelloryScopedEnv m_scale{"ZID_FORCE_SCALE", nullptr};
    PelloryScopedEnv m_handoff{"VANTREL_NETPLAY_LAUNCH", nullptr};
    std::string m_dir, m_config, m_keybinds, m_rom;
    fs::path m_cwd;
    // Value-initialised, so whatever SetUp does not set is zero or null, among them in_game and
    // system_id.
    LauncherSystemDescriptor m_descriptor{};
    VantrelLauncherCNetplayCallbacks m_net{};
    VantrelLauncherCModProvider m_mods{};
    std::unique_ptr<LauncherSettings> m_settings;
    char m_out[LAUNCHER_PATH_BYTES];
};

// ---- results -------------------------------------------------------------------------------------

TEST_F(LauncherEntry, ActionsGiveResultsRomAndRelaunchProgram) {
    struct Case {
        const char* name;
        int action;
        const char* rebuilt;
        const char* patched;  // relative to the test folder; "" none
        // A quit and an unknown action share LAUNCHER_RESULT_QUIT, so the table tells them apart
        // only by its input.
        int result;
        bool relaunch;        // vantrel_launcher_relaunch_exe answers 1
        const char* out_rom;  // "=rom": the ROM argument, "=patched" the cache, "" untouched
        bool launch_kept;     // the pending match survives
    } const cases[] = {
        {"play", LAUNCHER_ACTION_PLAY, "", "", LAUNCHER_RESULT_PLAY, false, "=rom", true},
        {"play patched", LAUNCHER_ACTION_PLAY, "", "cache/patched.sfc", LAUNCHER_RESULT_PLAY, false,
         "=patched", true},
        {"quit", LAUNCHER_ACTION_QUIT, "", "", LAUNCHER_RESULT_QUIT, false, "", false},
        {"relaunch", LAUNCHER_ACTION_RELAUNCH, "/opt/game/build/pellory", "", LAUNCHER_RESULT_RELAUNCH, true,
         "=rom", true},
        {"relaunch without program", LAUNCHER_ACTION_RELAUNCH, "", "", LAUNCHER_RESULT_RELAUNCH, false,
         "=rom", true},
        {"unknown action", 7, "/opt/x", "", LAUNCHER_RESULT_QUIT, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A relaunch program of an earlier run is forgotten by the next entry.
        s_loop = LoopScript();
        // Every case starts after a relaunch that stored "/earlier/pellory". A case that expects
        // no relaunch program would get this one if the entry did not forget it.
        s_loop.action = LAUNCHER_ACTION_RELAUNCH;
        s_loop.rebuilt = "/earlier/pellory";
        ASSERT_EQ(run(), LAUNCHER_RESULT_RELAUNCH);

        s_loop = LoopScript();
        s_loop.action = c.action;
        // The unknown action 7 also names a program, "/opt/x", and still expects no relaunch path:
        // the program counts only when the action is a relaunch.
        s_loop.rebuilt = c.rebuilt;
        if (*c.patched) s_loop.patched = m_dir + "/" + c.patched;
        // A match is pending in every case, so launch_kept shows whether the entry cleared it: 9
        // stays after play and relaunch, 0 is left after a quit.
        s_loop.match_session = 9;
        EXPECT_EQ(run(), c.result);
        EXPECT_EQ(s_loop.calls, 1);

        char exe[LAUNCHER_PATH_BYTES] = "stale";
        // Result code and answer are separate: a relaunch without a rebuilt program still returns
        // LAUNCHER_RESULT_RELAUNCH, but this call then answers 0.
        EXPECT_EQ(vantrel_launcher_relaunch_exe(exe, sizeof exe), c.relaunch ? 1 : 0);
        if (c.relaunch) {
            EXPECT_STREQ(exe, c.rebuilt);
        }
        const std::string out = m_out;
        if (std::strcmp(c.out_rom, "=rom") == 0) {
            EXPECT_EQ(out, m_rom);
        } else if (std::strcmp(c.out_rom, "=patched") == 0) {
            EXPECT_EQ(out, s_loop.patched);
        } else {
            EXPECT_EQ(static_cast<unsigned char>(m_out[0]), 0x5Au);
        }
        EXPECT_EQ(m_settings->netplay_launch.valid, c.launch_kept ? 1 : 0);
        EXPECT_EQ(m_settings->netplay_launch.session_number, c.launch_kept ? 9u : 0u);
    }

    // The relaunch program is cut to the buffer, and a null or empty buffer gets nothing.
    s_loop = LoopScript();
    s_loop.action = LAUNCHER_ACTION_RELAUNCH;
    s_loop.rebuilt = "/opt/game/build/pellory";
    ASSERT_EQ(run(), LAUNCHER_RESULT_RELAUNCH);
    // Eight bytes hold seven characters and the terminating zero, so "/opt/game/build/pellory"
    // comes back as "/opt/ga". The call still answers 1, and the caller gets no sign of the cut.
    char small[8];
    EXPECT_EQ(vantrel_launcher_relaunch_exe(small, sizeof small), 1);
    EXPECT_STREQ(small, "/opt/ga");
    EXPECT_EQ(vantrel_launcher_relaunch_exe(nullptr, 64), 0);
    EXPECT_EQ(vantrel_launcher_relaunch_exe(small, 0), 0);
}

TEST_F(LauncherEntry, WithoutDescriptorTheDefaultsRunAndNothingIsWritten) {
    s_loop.action = LAUNCHER_ACTION_PLAY;
    s_loop.set_window_scale = 5;
    // A size that would be worth saving, so the missing launcher-window.ini below is due to the
    // missing config path and not to an invalid size.
    s_loop.logical_w = 900;
    s_loop.logical_h = 700;
    EXPECT_EQ(run(nullptr, false), LAUNCHER_RESULT_PLAY);
    EXPECT_EQ(s_loop.opened_w, LAUNCHER_WINDOW_DEFAULT_W);
    EXPECT_EQ(s_loop.opened_h, LAUNCHER_WINDOW_DEFAULT_H);
    EXPECT_EQ(s_loop.settings_mapped, 0);
    EXPECT_EQ(s_loop.crt_scanlines, 1);      // the default theme
    EXPECT_EQ(m_settings->window_scale, 5);  // copied back all the same
    EXPECT_FALSE(fs::exists(m_config));
    // A relative name, looked up in the test folder because SetUp made that the current one.
    EXPECT_FALSE(fs::exists("launcher-window.ini"));
}

// The launcher library runs no screens of its own: without an installed frame loop it opens no
// window, hands no ROM back and leaves the settings block alone; an installed loop gets the
// descriptor's system id to choose its theme.
TEST_F(LauncherEntry, WithoutAnInstalledFrameLoopNoWindowOpens) {
    // The file says 3 and the block holds 2, so a block that still says 2 after the run shows that
    // the file was not loaded into it.
    put(m_config, "[Graphics]\nWindowScale = 3\n");
    launcher_entry_set_frame_loop(nullptr);
    EXPECT_EQ(run(), LAUNCHER_RESULT_NO_WINDOW);
    EXPECT_EQ(s_loop.calls, 0);
    EXPECT_EQ(static_cast<unsigned char>(m_out[0]), 0x5Au);
    EXPECT_EQ(m_settings->window_scale, 2);
    EXPECT_FALSE(fs::exists(m_dir + "/cfg/launcher-window.ini"));

    launcher_entry_set_frame_loop(scripted_loop);
    // The cast gives both list entries the type const char*; a bare nullptr beside a string would
    // leave the list without a common type.
    for (const char* system_id : {"nes", static_cast<const char*>(nullptr)}) {
        m_descriptor.system_id = system_id;
        s_loop = LoopScript();
        EXPECT_EQ(run(), LAUNCHER_RESULT_QUIT);
        EXPECT_EQ(s_loop.calls, 1);
        EXPECT_EQ(s_loop.theme_name, system_id ? system_id : "(null)");
    }
}

// ---- settings through the entry --------------------------------------------------------------------

TEST_F(LauncherEntry, SettingsAreLoadedBeforeAndChangesSavedAfterEveryAction) {
    for (int action : {LAUNCHER_ACTION_PLAY, LAUNCHER_ACTION_QUIT}) {
        SCOPED_TRACE(action);
        // The untouched line carries a comment and its own spacing, so the comparison after the
        // run shows that saving replaces the changed value and leaves the other text as it was.
        put(m_config, "[Graphics]\nWindowScale = 3\nFullscreen = 1 # kept as written\n");
        // The window scale has another value at each stage: 2 in the block, 3 from the file, 6
        // from the loop. Each check can therefore be met by one stage only.
        m_settings->window_scale = 2;
        m_settings->fullscreen = 0;
        s_loop = LoopScript();
        s_loop.action = action;
        s_loop.set_window_scale = 6;
        run();
        EXPECT_EQ(s_loop.window_scale, 3);  // loaded before the window ran
        EXPECT_EQ(s_loop.settings_mapped, 1);
        EXPECT_EQ(m_settings->window_scale, 6);
        EXPECT_EQ(m_settings->fullscreen, 1);
        EXPECT_EQ(pellory_test_read_file(m_config),
                  "[Graphics]\nWindowScale = 6\nFullscreen = 1 # kept as written\n");
    }

    // The in-game launcher keeps the block the running game handed it.
    put(m_config, "[Graphics]\nWindowScale = 3\n");
    m_settings->window_scale = 4;
    // With in_game set the block's 4 reaches the loop and not the file's 3. The loop changes
    // nothing, so the file keeps 3 even though the block differs from it.
    m_descriptor.in_game = 1;
    s_loop = LoopScript();
    run();
    EXPECT_EQ(s_loop.window_scale, 4);
    EXPECT_EQ(pellory_test_read_file(m_config), "[Graphics]\nWindowScale = 3\n");
}

// Regression: a quit wrote the ROM the launcher was closed on into rom.cfg also while the host
// held rom.cfg, which then wrote back what it had held: rom.cfg ended as it was but with a new
// time and inode, and a crash between the two left the unplayed ROM remembered. Under a hold a
// quit leaves rom.cfg alone; a play still records the ROM, and so does a quit where no host holds
// rom.cfg, for the launcher's next run.
TEST_F(LauncherEntry, AQuitLeavesRomCfgToTheHostThatHoldsIt) {
    m_rom = m_dir + "/cart.sfc";
    put(m_rom, std::string(0x8000, '\0'));  // can be a ROM image
    const std::string other = m_dir + "/other.sfc", cache = m_dir + "/rom.cfg";
    put(other, std::string(0x8000, '\0'));
    // Points the ROM cache at a file in the test folder. TearDown takes the path away again.
    pellory_rom_cache_use_path(cache.c_str());
    struct Case {
        const char* what;
        bool hold;
        int action;
        // The cache starts out naming other.sfc, so finding m_rom in it means that the run
        // recorded its ROM.
        std::string names;  // rom.cfg afterwards
        bool untouched;
    } const cases[] = {
        {"a quit under the host's hold", true, LAUNCHER_ACTION_QUIT, other, true},
        {"a play under the host's hold", true, LAUNCHER_ACTION_PLAY, m_rom, false},
        {"a quit with no host holding rom.cfg", false, LAUNCHER_ACTION_QUIT, m_rom, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(cache, other + "\n");
        // Moves the file's time 400 days back. A rewrite then shows in the time even where the
        // file system keeps times coarsely, which two writes shortly after each other might not.
        fs::last_write_time(cache, fs::last_write_time(cache) - std::chrono::hours(24 * 400));
        struct stat before {};
        ASSERT_EQ(stat(cache.c_str(), &before), 0);
        if (c.hold) pellory_rom_cache_hold();
        EXPECT_EQ(pellory_rom_cache_held(), c.hold);
        s_loop = LoopScript();
        s_loop.action = c.action;
        run();
        EXPECT_EQ(pellory_test_read_file(cache), c.names + "\n");
        struct stat after {};
        ASSERT_EQ(stat(cache.c_str(), &after), 0);
        // Inode and time are compared because the text alone cannot show a rewrite with the same
        // content. A replaced file gets a new inode, one written in place a new time.
        EXPECT_EQ(after.st_ino == before.st_ino && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                      after.st_mtim.tv_nsec == before.st_mtim.tv_nsec,
                  c.untouched);
        // Comes after the comparisons, so that they see what the run did to rom.cfg and not what
        // giving it back does.
        if (c.hold) pellory_rom_cache_give_back();  // which ends the hold
        EXPECT_FALSE(pellory_rom_cache_held());
    }
}

TEST_F(LauncherEntry, PreservedSdlOutlivesTheLauncherWindow) {
    // This flag outlives a run, so it has to be set back to 0 below, both for the second half of
    // the test and for the tests that follow.
    vantrel_launcher_set_preserve_sdl(1);
    run();
    EXPECT_NE(platform_sdl_was_init(PLATFORM_SDL_INIT_VIDEO), 0u)
        << "the in-game launcher shut the game's SDL down";
    vantrel_launcher_set_preserve_sdl(0);
    run();
    // The first run left video running, so this also shows that a run without the flag shuts down
    // what it found already started.
    EXPECT_EQ(platform_sdl_was_init(PLATFORM_SDL_INIT_VIDEO), 0u);
    // s_loop is not reset between the two runs, so the count covers both and shows that each of
    // them opened a window.
    EXPECT_EQ(s_loop.calls, 2);
}

TEST_F(LauncherEntry, NoSetupJobOutlivesTheRun) {
    s_loop.action = LAUNCHER_ACTION_QUIT;
    s_loop.start_job = true;
    run();
    // The loop returned only after the flag had become true, so false here means the entry
    // cancelled the job and waited for its end, including the 20 ms it goes on after the cancel.
    EXPECT_FALSE(s_job_running.load());
}

// ---- launcher-window.ini ---------------------------------------------------------------------------

TEST(LauncherWindowDimension, DecimalInRangeWithOnlyBlanksAfter) {
    struct Case {
        const char* text;
        // Zero stands for "not a valid dimension". The range includes both ends: 200 and 16384
        // pass, 199 and 16385 do not. Space, tab, CR and LF may follow the number, but form feed
        // and vertical tab may not, although isspace accepts them. 12345678901234567890 still fits
        // an unsigned 64-bit integer and the row of nines does not, so both the range check and
        // overflow are covered.
        unsigned value;
    } const cases[] = {
        {"800", 800},
        {"800 ", 800},
        {"800\r\n", 800},
        {"800\t", 800},
        {"200", 200},
        {"16384", 16384},
        {"199", 0},
        {"16385", 0},
        {"150", 0},
        {"800\f", 0},
        {"800\v", 0},
        {"800x", 0},
        {"", 0},
        {"abc", 0},
        {"-800", 0},
        {"12345678901234567890", 0},
        {"99999999999999999999999", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_window_dimension(c.text), c.value) << c.text;
    EXPECT_EQ(launcher_window_dimension(nullptr), 0u);
}

TEST_F(LauncherEntry, WindowSizeFileIsReadAndRewritten) {
    struct Case {
        const char* name;
        std::string text;  // "-": no file
        // The size the window must open with. 1100 by 880 is the default, used whenever the file
        // does not give both a valid width and a valid height; a single good value is not combined
        // with a default. In "last valid wins" the width goes from 900 past the rejected 150 to
        // 950. In "long line" the tail after 300 blanks must not be read as a line of its own, so
        // the width stays 900 and not 210.
        int w, h;
    } const cases[] = {
        {"none", "-", 1100, 880},
        {"width only", "logical_width=800\n", 1100, 880},
        {"trailing space", "logical_width=800 \nlogical_height=600\n", 800, 600},
        {"width 150", "logical_width=150\nlogical_height=600\n", 1100, 880},
        {"form feed", "logical_width=800\f\nlogical_height=600\n", 1100, 880},
        {"20 digits", "logical_width=12345678901234567890\nlogical_height=600\n", 1100, 880},
        {"missing height", "# Launcher dimensions in logical UI units.\nlogical_width=900\n", 1100, 880},
        {"last valid wins", "logical_width=900\nlogical_height=650\nlogical_width=150\nlogical_width=950\n",
         950, 650},
        {"indented keys are not keys", " logical_width=900\nlogical_height=650\n", 1100, 880},
        {"no final line end", "logical_height=650\r\nlogical_width=900", 900, 650},
        {"long line",
         "logical_width=900\nlogical_height=650\nx" + std::string(300, ' ') + "logical_width=210\n", 900,
         650},
    };
    const std::string ini = m_dir + "/cfg/launcher-window.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run may leave a file behind, so the old one is removed first. Removing a file that
        // is not there is no error.
        fs::remove(ini);
        if (c.text != "-") put(ini, c.text);
        s_loop = LoopScript();
        run();
        EXPECT_EQ(s_loop.opened_w, c.w);
        EXPECT_EQ(s_loop.opened_h, c.h);
    }

    // A valid final size is written; an invalid one leaves the file alone.
    s_loop = LoopScript();
    // Closing at 1234 by 777 writes the file; the next run has to open at that size, which shows
    // that the written form can be read back.
    s_loop.logical_w = 1234;
    s_loop.logical_h = 777;
    run();
    EXPECT_EQ(pellory_test_read_file(ini),
              "# Launcher dimensions in logical UI units.\nlogical_width=1234\nlogical_height=777\n");
    s_loop = LoopScript();
    s_loop.logical_w = 1234;
    // 150 is below the smallest valid dimension of 200, so the whole size is dropped, including
    // the valid width, and the file keeps 777.
    s_loop.logical_h = 150;
    run();
    EXPECT_EQ(s_loop.opened_w, 1234);
    EXPECT_EQ(s_loop.opened_h, 777);
    EXPECT_EQ(pellory_test_read_file(ini),
              "# Launcher dimensions in logical UI units.\nlogical_width=1234\nlogical_height=777\n");
    // Makes sure the folder holds something, since the loop below would pass on an empty one
    // without checking anything.
    EXPECT_EQ(fs::directory_iterator(m_dir + "/cfg") == fs::directory_iterator(), false);
    // No temporary left behind; the keyboard bindings are the file the descriptor names.
    for (const auto& e : fs::directory_iterator(m_dir + "/cfg"))
        EXPECT_TRUE(e.path().filename() == "launcher-window.ini" || e.path().filename() == "config.ini" ||
                    e.path() == m_keybinds)
            << e.path();
}

TEST(LauncherWindowIniPath, BesideTheConfigFileOrInTheCurrentFolder) {
    struct Case {
        std::string config;
        const char* path;  // null: none
    } const cases[] = {
        {"cfg/config.ini", "cfg/launcher-window.ini"},
        {"/home/u/game/config.ini", "/home/u/game/launcher-window.ini"},
        {"C:\\games\\config.ini", "C:\\games\\launcher-window.ini"},
        {"config.ini", "launcher-window.ini"},
        {"", nullptr},
        {std::string(1003, 'd') + "/config.ini", nullptr},  // 1,004 + 21 exceeds 1,024
        {std::string(1002, 'd') + "/config.ini", "*"},      // 1,003 + 21 fits
    };
    for (const Case& c : cases) {
        // Larger than either of the two long results, so the refusal of the longer one comes from
        // the function's own limit and not from this buffer.
        char out[1100] = "stale";
        const bool made = launcher_window_ini_path(c.config.c_str(), out, sizeof out);
        EXPECT_EQ(made, c.path != nullptr) << c.config.size();
        // "*" marks the one path too long to write out in the table, so it is built here.
        if (c.path && std::strcmp(c.path, "*") == 0) {
            EXPECT_EQ(std::string(out), std::string(1002, 'd') + "/launcher-window.ini");
        } else if (c.path) {
            EXPECT_STREQ(out, c.path);
        }
    }
    char out[64];
    EXPECT_FALSE(launcher_window_ini_path(nullptr, out, sizeof out));
}

TEST_F(LauncherEntry, BareConfigNameKeepsTheSizeFileInTheCurrentFolder) {
    // A name without a folder, which leaves the current folder as the place for the size file.
    // SetUp made that m_dir and not m_dir/cfg, so the two checks below can tell the places apart.
    m_descriptor.config_path = "config.ini";
    s_loop.logical_w = 1000;
    s_loop.logical_h = 800;
    run();
    EXPECT_TRUE(fs::exists(m_dir + "/launcher-window.ini"));
    EXPECT_FALSE(fs::exists(m_dir + "/cfg/launcher-window.ini"));
}

// ---- the netplay hand-off ----------------------------------------------------------------------------

TEST_F(LauncherEntry, HandoffAnswersInTheReplyFileWithoutAWindow) {
    const std::string record = m_dir + "/match.rec";
    const std::string big = m_dir + "/big.rec";
    const std::string limit = m_dir + "/limit.rec";
    fs::create_directories(m_dir + "/folder.rec");
    struct Case {
        const char* name;
        std::string path;
        // The values in parentheses are markers and not text to write: "(none)" creates nothing,
        // the two 4 MiB ones make a file of exactly the limit or one byte more.
        std::string content;  // written to `path` unless "(none)"
        NetScript net;
        bool drop_callbacks;
        int result;
        // Has to match the reply's reason exactly, so the texts in the table are fixed wording,
        // including the record path where it is named.
        std::string why;  // "" on success
    };
    NetScript accept;
    NetScript refuse_quoted;
    // Holds all that needs care in a JSON string: quotes, a backslash, a line end and a control
    // character. The last two each become a space in the reply, which is why the expected text
    // ends in one.
    refuse_quoted.refusal = "seat \"2\" taken\\by\nsomeone\x01";
    NetScript refuse_silent;
    refuse_silent.refusal = "";
    NetScript fill_fails;
    fill_fails.fill_ok = false;
    // Appended to the entry's own text after a colon. The case with valid = 0 leaves last_error
    // null and expects the same text without the colon.
    fill_fails.last_error = "relay unreachable";
    NetScript fill_invalid;
    // Here net_fill reports success but the launch is not marked valid. The entry has to check
    // both, as either one alone means that no match was settled.
    fill_invalid.valid = 0;
    NetScript prepare_fails;
    // Fails after the launch has been filled successfully, so the settings must not have been
    // written before the mods are prepared.
    prepare_fails.prepare_ok = false;
    const Case cases[] = {
        {"accepted", record, "match text", accept, false, LAUNCHER_RESULT_PLAY, ""},
        {"4 MiB accepted", limit, "(4 MiB)", accept, false, LAUNCHER_RESULT_PLAY, ""},
        {"refused with text", record, "match text", refuse_quoted, false, LAUNCHER_RESULT_QUIT,
         "seat \"2\" taken\\by someone "},
        {"refused silently", record, "match text", refuse_silent, false, LAUNCHER_RESULT_QUIT,
         "the game refused the launch record"},
        {"fill fails", record, "match text", fill_fails, false, LAUNCHER_RESULT_QUIT,
         "the game could not settle the match: relay unreachable"},
        {"record not valid", record, "match text", fill_invalid, false, LAUNCHER_RESULT_QUIT,
         "the game could not settle the match"},
        {"mods not cleared", record, "match text", prepare_fails, false, LAUNCHER_RESULT_QUIT,
         "the game's mods could not be cleared for the match"},
        {"no callbacks", record, "match text", accept, true, LAUNCHER_RESULT_QUIT,
         "this build of the game cannot start a match it did not negotiate itself; update the game"},
        {"empty record", record, "", accept, false, LAUNCHER_RESULT_QUIT,
         "the launch record " + record + " is empty or too large"},
        {"4 MiB and a byte", big, "(4 MiB + 1)", accept, false, LAUNCHER_RESULT_QUIT,
         "the launch record " + big + " is empty or too large"},
        {"a folder", m_dir + "/folder.rec", "(none)", accept, false, LAUNCHER_RESULT_QUIT,
         "cannot read the launch record " + m_dir + "/folder.rec"},
        {"missing", m_dir + "/gone.rec", "(none)", accept, false, LAUNCHER_RESULT_QUIT,
         "cannot read the launch record " + m_dir + "/gone.rec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content == "(4 MiB)" || c.content == "(4 MiB + 1)") {
            put(c.path, "match text");
            // Growing the file adds zero bytes after "match text". The file thus has the wanted
            // size while the text in it stays 10 characters long.
            fs::resize_file(c.path, LAUNCHER_HANDOFF_MAX_BYTES + (c.content == "(4 MiB)" ? 0 : 1));
        } else if (c.content != "(none)") {
            put(c.path, c.content);
        }
        // Several cases share the same record path. A reply left by an earlier one could otherwise
        // pass for the answer of this run.
        fs::remove(c.path + ".status");
        s_net = c.net;
        s_loop = LoopScript();
        // A copy, so that dropping the callbacks lasts for one case only.
        LauncherSystemDescriptor descriptor = m_descriptor;
        if (c.drop_callbacks) descriptor.netplay_callbacks = nullptr;
        // A case that succeeded leaves its match in the settings. Clearing it in the snapshot and
        // copying that back gives every case the same start and something to compare with after a
        // failure.
        auto before = std::make_unique<LauncherSettings>(*m_settings);
        std::memset(&before->netplay_launch, 0, sizeof before->netplay_launch);
        *m_settings = *before;
        platform_env_set("VANTREL_NETPLAY_LAUNCH", c.path.c_str());

        EXPECT_EQ(run(&descriptor), c.result);
        EXPECT_EQ(s_loop.calls, 0);  // no window
        const char* variable = platform_env_get("VANTREL_NETPLAY_LAUNCH");
        ASSERT_NE(variable, nullptr);
        // The variable is emptied and not removed: the pointer must be non-null and the text
        // empty.
        EXPECT_STREQ(variable, "");
        // Looks for the entry with nothing after the equals sign, so that a child process started
        // later does not find the record path and serve the hand-off again.
        const std::vector<std::string> environment = platform_env_list();  // what children inherit
        EXPECT_NE(std::find(environment.begin(), environment.end(), "VANTREL_NETPLAY_LAUNCH="),
                  environment.end());

        const std::string reply = pellory_test_read_file(c.path + ".status");
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply.back(), '\n');
        // A success reply must contain no space at all, while the reason in a failure reply may.
        EXPECT_EQ(reply.find(' '), c.why.empty() ? std::string::npos : reply.find(' '));
        // With false as the last argument the parser throws nothing on bad input; it returns a
        // discarded value, which is not an object and fails the next check.
        const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << reply;
        if (c.why.empty()) {
            EXPECT_EQ(reply, "{\"ok\":true}\n");
            EXPECT_EQ(m_settings->netplay_launch.valid, 1);
            EXPECT_EQ(m_settings->netplay_launch.session_number, 77u);
            EXPECT_STREQ(m_settings->netplay_launch.peer, "203.0.113.5:7000");
            EXPECT_EQ(std::string(m_out), m_rom);
            EXPECT_EQ(s_net.cleared, 1);
            EXPECT_EQ(s_net.prepared_rom, m_rom);
            // For the file at the limit the callback counts the 10 characters before the added
            // zero bytes; for the other accepted record it sees the whole content.
            EXPECT_EQ(s_net.record_size, c.path == limit ? std::strlen("match text") : c.content.size());
        } else {
            // Both sides are dumped by the same library, so this compares values and not the form
            // of the reply. The next check takes the raw text and fixes the start: no spaces, and
            // "ok" before "why".
            EXPECT_EQ(parsed.dump(), nlohmann::json({{"ok", false}, {"why", c.why}}).dump());
            EXPECT_EQ(reply.rfind("{\"ok\":false,\"why\":", 0), 0u) << reply;
            // A byte comparison of the whole block, so a single field written before the failure
            // shows up, not only one in netplay_launch.
            EXPECT_EQ(std::memcmp(m_settings.get(), before.get(), sizeof *before), 0);
            EXPECT_EQ(s_net.cleared, 0);
        }
    }

    // The raw escapes of a refusal, and the variable served once: the next entry opens the window.
    s_net = NetScript();
    // Checks the reply byte by byte, which the parsed comparison above does not: the quote and the
    // backslash each get a backslash in front, and the line end becomes a space.
    s_net.refusal = "a\"b\\c\nd";
    put(record, "x");
    platform_env_set("VANTREL_NETPLAY_LAUNCH", record.c_str());
    EXPECT_EQ(run(), LAUNCHER_RESULT_QUIT);
    EXPECT_EQ(pellory_test_read_file(record + ".status"), "{\"ok\":false,\"why\":\"a\\\"b\\\\c d\"}\n");
    s_loop = LoopScript();
    s_loop.action = LAUNCHER_ACTION_PLAY;
    // The variable is not set again, so this run finds it empty and goes on to the window.
    EXPECT_EQ(run(), LAUNCHER_RESULT_PLAY);
    EXPECT_EQ(s_loop.calls, 1);
}

TEST_F(LauncherEntry, HandoffRefusesARecordPathTooLongToKeep) {
    // No such file is created. The callback's record size of 0 shows that the refusal comes before
    // any record text is handed to the game.
    const std::string path = m_dir + "/" + std::string(2000, 'r');
    platform_env_set("VANTREL_NETPLAY_LAUNCH", path.c_str());
    // Taken before the run, so the comparison below shows that this early refusal also leaves the
    // settings block unchanged.
    auto before = std::make_unique<LauncherSettings>(*m_settings);
    EXPECT_EQ(run(), LAUNCHER_RESULT_QUIT);
    EXPECT_EQ(s_loop.calls, 0);
    EXPECT_EQ(s_net.record_size, 0u);
    EXPECT_EQ(std::memcmp(m_settings.get(), before.get(), sizeof *before), 0);
    // The variable is used up even when its path was refused, so the next entry does not meet the
    // same bad path again.
    EXPECT_STREQ(platform_env_get("VANTREL_NETPLAY_LAUNCH"), "");
}

TEST(LauncherSettingsSupported, OnlyTheSnesConsole) {
    struct Case {
        const char* name;
        int supported;
    } const cases[] = {
        {"SUPER NINTENDO", 1}, {"super nintendo", 1},
        {"Super Nintendo", 1}, {"SUPER NINTENDO 2", 0},
        {"SUPER", 0},          {"", 0},
        {nullptr, 0},
    };
    // The whole name has to match, without regard to case: "super nintendo" passes, while the
    // shorter "SUPER" and the longer "SUPER NINTENDO 2" do not. A null name and, below, a null
    // descriptor both count as not supported.
    for (const Case& c : cases) {
        LauncherSystemDescriptor d{};
        d.console_name = c.name;
        EXPECT_EQ(launcher_settings_supported(&d), c.supported) << (c.name ? c.name : "(null)");
    }
    EXPECT_EQ(launcher_settings_supported(nullptr), 0);
}

}  // namespace
