// Guards the host's side of a netplay session, run as a child process over a scripted netplay
// glue, against: a stalled barrier that runs frames or stops presenting; admitted passes that run
// more frames than the catch-up budget allows, skip a hook or run past the frame limit; an Escape
// or a closed window that does not reach the glue as the right request, or an Escape that leaves
// the session while the shared menu is open; a closed window that still returns to the lobby; a
// guest that sends the wrong player's buttons; buttons held through the shared menu's pause that
// reach the game at once; a replay step that numbers its frame wrongly; a menu self-test that
// misses an accepted guest call; and start-up refusals that let a session start anyway.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host_program_fixture.h"
#include "support/netplay_cases.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

namespace fs = std::filesystem;
using host_program::has;
using host_program::HostProgram;
using host_program::rom;
using host_program::RunResult;

// The harness's lines in order, without the "np: " prefix.
std::vector<std::string> np_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("np: ");
        if (at != std::string::npos) lines.push_back(line.substr(at + 4));
    }
    return lines;
}

bool starts(const std::string& line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

// The number after `key` in `line`; -1 when absent.
long long field(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? -1 : std::strtoll(line.c_str() + at + key.size(), nullptr, 0);
}

std::string hex_field(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const size_t end = line.find(' ', at);
    return line.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// Frames run by each admitted barrier call, in order.
std::vector<int> frames_per_admission(const std::vector<std::string>& lines) {
    std::vector<int> passes;
    for (const std::string& l : lines) {
        if (starts(l, "barrier call=") && field(l, "admit=") == 1) passes.push_back(0);
        if (starts(l, "frame_report ") && !passes.empty()) passes.back()++;
    }
    return passes;
}

class HostNetplayLoop : public HostProgram {
   protected:
    void SetUp() override {
        HostProgram::SetUp();
        const std::string to = m_dir + "/bin/" + fs::path(PELLORY_NETPLAY_HOST).filename().string();
        fs::copy_file(PELLORY_NETPLAY_HOST, to);
        fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
        m_exe = to;
        // The keyboard is no player's source: the script sets the keyboard's pad word itself.
        write(m_dir + "/bin/config.ini", "[Controller]\nSourceP1=0\nSourceP2=0\n");
    }

    RunResult session(std::vector<std::string> env, std::vector<std::string> args = {}) {
        env.push_back("NP_SESSION=1");
        args.push_back(rom("run_scene"));
        return run(m_exe, args, env, m_dir + "/work");
    }

    std::string m_exe;
};

// ---- the barrier ---------------------------------------------------------------------------------

// Regression: a guest waiting for a host that never came presented the frozen frame on every pass
// (about 500 presents a second with VSync off, some two processors busy) in a black window that
// said nothing. The barrier is still asked every millisecond, but the frozen frame is presented
// at the presentation rate, and the status line says whom the session waits for until it runs.
TEST_F(HostNetplayLoop,
       AStalledBarrierIsAskedEveryMillisecondPresentsAtThePresentationRateAndSaysWhoItWaitsFor) {
    constexpr int kCalls = 200;
    const RunResult r = session({"NP_NEVER_ADMIT=1", "NP_QUIT_IN_BARRIER=" + std::to_string(kCalls),
                                 "NP_WAITING=Waiting for host Ann at 10.0.0.2:7777"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "exit: netplay barrier requested exit after 0 frames")) << r.output;
    const std::vector<std::string> lines = np_lines(r.output);
    long long first = -1, last = -1;
    int stalls = 0;
    for (const std::string& l : lines) {
        EXPECT_FALSE(starts(l, "before_frame")) << "a stalled session ran a frame";
        if (!starts(l, "barrier call=")) continue;
        if (field(l, "call=") < kCalls) {
            EXPECT_EQ(field(l, "admit="), 0) << l;
            EXPECT_EQ(field(l, "request="), 0) << l;
            stalls++;
        }
        if (field(l, "call=") == 1) first = field(l, " t=");
        if (field(l, "call=") == kCalls - 1) last = field(l, " t=");
        if (field(l, "call=") == kCalls) {
            EXPECT_EQ(field(l, "request="), 2) << l;
        }
    }
    EXPECT_EQ(stalls, kCalls - 1);
    EXPECT_TRUE(
        has(r.output, "np: barrier context connect_timeout=30000 peer_silence=0 user=(nil) timeout_hook=0"))
        << r.output;
    // Each stalled pass sleeps a millisecond before the barrier is asked again.
    EXPECT_GE(last - first, kCalls - 2) << r.output;
    // At most one presentation per period of the presentation rate (the simulation's, 60.1 Hz)
    // over the time the passes took, the first at once; however long a pass took on this machine.
    const double presentations = host_program::number_after(r.output, "video totals:", "presentations=");
    EXPECT_GE(presentations, 1) << r.output;
    EXPECT_LE(presentations, static_cast<double>(last - first) * 60.1 / 1000.0 + 2) << r.output;
    EXPECT_TRUE(has(r.output, "np: status \"Waiting for host Ann at 10.0.0.2:7777\"")) << r.output;
}

TEST_F(HostNetplayLoop, TheWaitingLineGoesOnceTheSessionRuns) {
    const RunResult r =
        session({"NP_STALL=5", "NP_WAITING=Waiting for the other player", "PELLORY_RUN_FRAMES=3"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> lines = np_lines(r.output);
    size_t shown = lines.size(), gone = lines.size(), frame = lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        if (starts(lines[i], "status \"Waiting for the other player\"") && shown == lines.size()) shown = i;
        if (starts(lines[i], "status \"\"") && shown < i && gone == lines.size()) gone = i;
        if (starts(lines[i], "before_frame") && frame == lines.size()) frame = i;
    }
    ASSERT_LT(shown, lines.size()) << r.output;
    ASSERT_LT(gone, lines.size()) << r.output;
    // Shown while the barrier stalls, gone from the first admitted pass on.
    EXPECT_LT(shown, frame) << r.output;
    EXPECT_GT(gone, frame) << r.output;
}

TEST_F(HostNetplayLoop, AnAdmittedPassRunsUpToTheBudgetOfAdmittedFramesAndStopsAtTheFrameLimit) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::vector<int> passes;  // frames per admitted barrier call
    };
    const std::vector<Case> cases = {
        {"budget 3, limit inside the second catch-up", {"NP_BUDGET=3", "PELLORY_RUN_FRAMES=6"}, {4, 2}},
        {"negative budget", {"NP_BUDGET=-7", "PELLORY_RUN_FRAMES=3"}, {1, 1, 1}},
        {"budget in the thousands", {"NP_BUDGET=5000", "PELLORY_RUN_FRAMES=10"}, {10}},
        {"one catch-up frame admitted per pass",
         {"NP_BUDGET=3", "NP_POLL_ADMIT=1", "PELLORY_RUN_FRAMES=6"},
         {2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        env.push_back("NP_STALL=2");
        // Bits above 23 come in with the published word; the game sees the two pads only.
        env.push_back("NP_PUBLISHED=3F90C123");
        const RunResult r = session(env);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "RUN_FRAMES reached")) << r.output;
        const std::vector<std::string> lines = np_lines(r.output);
        EXPECT_EQ(frames_per_admission(lines), c.passes) << r.output;
        // Each frame: the hooks in order, then the glue's finish; the local input is staged only
        // between frames of one pass.
        const std::vector<std::string> order = {"before_frame", "frame_report ", "after_frame ",
                                                "frame_pixels ", "finish_frame"};
        uint32_t frame = 0;
        size_t next = 0;
        int finishes = 0;
        for (const std::string& l : lines) {
            bool in_order = false;
            for (const std::string& o : order) in_order = in_order || starts(l, o);
            if (!in_order) {
                if (starts(l, "stage local=") || starts(l, "barrier call=")) {
                    EXPECT_EQ(next, 0u) << l;
                }
                continue;
            }
            ASSERT_TRUE(starts(l, order[next])) << "expected " << order[next] << ", got " << l;
            if (next == 1) {
                EXPECT_EQ(field(l, "frame="), ++frame) << l;
                EXPECT_TRUE(has(l, "frame_seconds=0.000")) << l;
            }
            if (next == 2) {
                EXPECT_EQ(field(l, "frame="), frame) << l;
                EXPECT_EQ(hex_field(l, "pad0="), "123") << l;
                EXPECT_EQ(hex_field(l, "pad1="), "90c") << l;
            }
            if (next == 3) {
                EXPECT_EQ(field(l, "frame="), frame) << l;
            }
            if (next == 4) finishes++;
            next = (next + 1) % order.size();
        }
        int total = 0;
        for (int n : c.passes) total += n;
        EXPECT_EQ(finishes, total);
    }
}

// Regression: a window closed (or SIGTERM) while the main loop took the events ended the loop at
// once, before the glue heard of it, so the match ended with a goodbye naming nothing. It reaches
// the glue as the player's own leaving, as Escape does, also while the shared menu is open.
TEST_F(HostNetplayLoop, EscapeOrAClosedWindowReachesTheGlueAsALeaveRequestUnlessTheSharedMenuTakesEscape) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
        long long request_call;  // the barrier call whose poll hands over the request
        int request;
    };
    const std::vector<Case> cases = {
        {"pressed in the main loop", {"NP_ESCAPE_AFTER=4"}, 5, 1},
        {"pressed while the barrier waits", {"NP_ESCAPE_IN_BARRIER=4"}, 4, 1},
        {"the window closed in the main loop", {"NP_QUIT_AFTER=4"}, 5, 2},
        {"the window closed in the main loop with the menu open",
         {"NP_MENU_AT=3", "NP_QUIT_AFTER=20", "PELLORY_RUN_FRAMES=30"},
         21,
         2},
        // The hotkey opens the host's menu; once every peer paused, Escape closes it instead.
        {"pressed in the main loop with the menu open",
         {"NP_MENU_AT=3", "NP_ESCAPE_AFTER=20", "PELLORY_RUN_FRAMES=30"},
         -1,
         0},
        {"pressed while the barrier waits with the menu open",
         {"NP_MENU_AT=3", "NP_ESCAPE_IN_BARRIER=20", "PELLORY_RUN_FRAMES=30"},
         -1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = session(c.env);
        ASSERT_EQ(r.status, 0) << r.output;
        const std::vector<std::string> lines = np_lines(r.output);
        long long requested_at = -1;
        for (const std::string& l : lines)
            if (starts(l, "barrier call=") && field(l, "request=") != 0 && requested_at < 0) {
                requested_at = field(l, "call=");
                EXPECT_EQ(field(l, "request="), c.request) << l;
            }
        EXPECT_EQ(requested_at, c.request_call) << r.output;
        if (c.request) {
            EXPECT_TRUE(has(r.output, "exit: netplay barrier requested exit")) << r.output;
        } else {
            EXPECT_TRUE(has(r.output, "np: menu ready")) << r.output;
            EXPECT_TRUE(has(r.output, "np: menu close queued")) << r.output;
            EXPECT_TRUE(has(r.output, "np: menu closed")) << r.output;
            EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 30 frames")) << r.output;
        }
    }
}

TEST_F(HostNetplayLoop, AClosedWindowEndsALobbySessionWithoutReturningToTheLobby) {
    for (const NetplayEndingCase& c : netplay_lobby_ending_cases()) {
        SCOPED_TRACE(c.what);
        const std::string mark = m_dir + "/relaunched.txt";
        std::error_code ec;
        fs::remove(mark, ec);
        const RunResult r =
            session({c.scripted, "NP_FROM_LOBBY=1", "NP_RETURN_TO_LOBBY=1", "NP_RELAUNCH_MARK=" + mark});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "exit: netplay barrier requested exit")) << r.output;
        EXPECT_TRUE(has(r.output, c.relaunched ? "from_lobby=1" : "request=2")) << r.output;
        EXPECT_TRUE(has(r.output, c.relaunched ? "netplay shutdown started=1 from_lobby=1"
                                               : "netplay shutdown started=1 from_lobby=0"))
            << r.output;
        // The relaunch starts the program without waiting for it.
        if (c.relaunched)
            pellory_test_wait_until([&mark] { return fs::exists(mark); }, PELLORY_TEST_PATIENCE_MS, 50);
        ASSERT_EQ(fs::exists(mark), c.relaunched) << r.output;
        if (c.relaunched) {
            const std::string args = pellory_test_read_file(mark);
            EXPECT_EQ(args.rfind("--launcher\n", 0), 0u) << args;
            EXPECT_TRUE(has(args, rom("run_scene"))) << args;
            EXPECT_FALSE(has(args, "--resume-state")) << args;
        }
    }
}

// Regression: a lobby match that could not start ended the program with status 1 and a line on
// the terminal, no launcher coming back. The glue is told, and the program starts again into the
// launcher, as after a match; a start not from the lobby still ends with 1.
TEST_F(HostNetplayLoop, ALobbyMatchThatCannotStartGoesBackToTheLauncher) {
    const std::string mark = m_dir + "/relaunched.txt";
    const RunResult r = session({"NP_START_FAIL=7", "NP_FROM_LOBBY=1", "NP_RELAUNCH_MARK=" + mark});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "netplay: snes_netplay_start failed (7)")) << r.output;
    EXPECT_TRUE(has(r.output, "np: start refused why=(the glue's)")) << r.output;
    EXPECT_TRUE(has(r.output, "exit: the netplay match could not start; back to the launcher")) << r.output;
    EXPECT_FALSE(has(r.output, "entering main loop")) << r.output;
    ASSERT_TRUE(pellory_test_wait_until([&mark] { return fs::exists(mark); }, PELLORY_TEST_PATIENCE_MS, 50))
        << r.output;
    const std::string args = pellory_test_read_file(mark);
    EXPECT_EQ(args.rfind("--launcher\n", 0), 0u) << args;
    EXPECT_TRUE(has(args, rom("run_scene"))) << args;
}

// ---- the local input ------------------------------------------------------------------------------

TEST_F(HostNetplayLoop, TheLocalInputIsTheInputPlayersKeyboardPadAndStick) {
    // Pads: player 2 Select|Up... in 0x00A, player 1 0x005; keyboard player 2 0x300, player 1
    // 0x050; slot 0's stick Left (0x40), slot 1's Right (0x80).
    struct Case {
        const char* player;
        const char* local;
    };
    for (const Case& c : {Case{"0", "055"}, Case{"1", "38a"}}) {
        SCOPED_TRACE(c.player);
        const RunResult r = session({"NP_ROLE=guest", std::string("NP_INPUT_PLAYER=") + c.player,
                                     "NP_PADS=2:00A005:300050:40:80", "NP_STALL=6", "PELLORY_RUN_FRAMES=2"});
        ASSERT_EQ(r.status, 0) << r.output;
        bool after_pads = false;
        int seen = 0;
        for (const std::string& l : np_lines(r.output)) {
            if (starts(l, "pads pump=")) after_pads = true;
            if (!starts(l, "barrier call=") && !starts(l, "stage local=")) continue;
            EXPECT_EQ(hex_field(l, "local="), after_pads ? c.local : "000") << l;
            if (after_pads) seen++;
        }
        EXPECT_GT(seen, 0) << r.output;
    }
}

TEST_F(HostNetplayLoop, TheHostsMenuPauseShowsTheToastAndKeepsHeldButtonsFromTheGameUntilReleased) {
    // A held from pump 2; the shared menu holds the session from pump 3 to pump 8; A released at
    // pump 12 and pressed again at pump 14.
    const RunResult r = session({"NP_PADS=2:000100:0:0:0;12:000000:0:0:0;14:000100:0:0:0", "NP_PAUSE_FROM=3",
                                 "NP_PAUSE_TO=8", "PELLORY_RUN_FRAMES=40"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "np: toast \"Host is managing savestates\"")) << r.output;
    enum Stage { BEFORE, HELD, PAUSED, MASKED, RELEASED, PRESSED } stage = BEFORE;
    int held = 0, masked = 0, pressed = 0;
    for (const std::string& l : np_lines(r.output)) {
        if (starts(l, "pads pump=2 ")) stage = HELD;
        if (starts(l, "toast \"Host is managing savestates\"")) stage = PAUSED;
        if (starts(l, "menu pause ends")) stage = MASKED;
        if (starts(l, "pads pump=12 ")) stage = RELEASED;
        if (starts(l, "pads pump=14 ")) stage = PRESSED;
        if (starts(l, "before_frame")) {
            EXPECT_NE(stage, PAUSED) << "a frame ran during the pause";
        }
        if (!starts(l, "barrier call=") && !starts(l, "stage local=")) continue;
        const std::string local = hex_field(l, "local=");
        if (stage == HELD) {
            EXPECT_EQ(local, "100") << l;
            held++;
        }
        if (stage == MASKED || stage == RELEASED) {
            EXPECT_EQ(local, "000") << l;
            masked += stage == MASKED;
        }
        if (stage == PRESSED) {
            EXPECT_EQ(local, "100") << l;
            pressed++;
        }
    }
    EXPECT_GT(held, 0);
    EXPECT_GT(masked, 0) << "no barrier call between the pause's end and the release";
    EXPECT_GT(pressed, 0);
}

// ---- the rollback's replay step ----------------------------------------------------------------------

TEST_F(HostNetplayLoop, TheReplayStepRunsTheFrameWithItsInputsAndNumbersItAfterItsTick) {
    const RunResult r =
        session({"NP_REPLAY_AT=3", "NP_REPLAY_INPUTS=3F90C123", "NP_STALL=5", "PELLORY_RUN_FRAMES=1"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> lines = np_lines(r.output);
    size_t at = 0;
    while (at < lines.size() && !starts(lines[at], "barrier call=2 ")) at++;
    ASSERT_LT(at + 4, lines.size()) << r.output;
    EXPECT_EQ(lines[at + 1], "before_frame");
    EXPECT_TRUE(starts(lines[at + 2], "after_frame frame=42 pad0=123 pad1=90c")) << lines[at + 2];
    EXPECT_TRUE(starts(lines[at + 3], "frame_pixels frame=42 pixels=1")) << lines[at + 3];
    EXPECT_EQ(lines[at + 4], "replay result=0 pad0=123 pad1=90c");
}

// ---- the menu self-test ----------------------------------------------------------------------------

TEST_F(HostNetplayLoop, TheGuestsMenuSelfTestEndsWithExitCodeFourWhenItsMenuCallsAreAccepted) {
    const std::string shots = m_dir + "/shots";
    fs::create_directories(shots);
    struct Case {
        const char* what;
        std::vector<std::string> env;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"refused",
         {"NP_MIRROR_AT=40", "PELLORY_RUN_FRAMES=60"},
         0,
         "[netplay_menu_test] guest actions refused"},
        {"accepted", {"NP_GUEST_ACCEPTS=1", "PELLORY_RUN_FRAMES=60"}, 4, "a guest menu action was accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        env.insert(env.end(),
                   {"NP_ROLE=guest", "SNES_NET_MENU_SELFTEST=1", "SNES_NET_MENU_SELFTEST_SHOTS=" + shots});
        const RunResult r = session(env);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(has(r.output, c.says)) << r.output;
        const std::string report = pellory_test_read_file(m_dir + "/bin/last_run_report.json");
        EXPECT_EQ(has(report, "\"signal\""), c.status == 4) << report.substr(0, 400);
    }
    // The mirrored menu was announced once and its picture taken when slot 12 was selected.
    const RunResult again =
        session({"NP_ROLE=guest", "SNES_NET_MENU_SELFTEST=1", "SNES_NET_MENU_SELFTEST_SHOTS=" + shots,
                 "NP_MIRROR_AT=40", "PELLORY_RUN_FRAMES=60"});
    size_t count = 0;
    for (size_t at = again.output.find("guest mirror open frame="); at != std::string::npos;
         at = again.output.find("guest mirror open frame=", at + 1))
        count++;
    EXPECT_EQ(count, 1u) << again.output;
    const std::string bmp = pellory_test_read_file(shots + "/menu-guest-2.bmp");
    ASSERT_EQ(bmp.size(), 54u + 512u * 448u * 4u);
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bmp[at])) |
               static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 3])) << 24;
    };
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u32(2), bmp.size());
    EXPECT_EQ(u32(6), 0u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 512u);
    EXPECT_EQ(static_cast<int32_t>(u32(22)), -448) << "the rows are stored top row first";
    EXPECT_EQ(u32(26), 1u | 32u << 16);
    EXPECT_EQ(u32(30), 0u);
    EXPECT_EQ(u32(34), 512u * 448u * 4u);
    for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(u32(at), 0u);
    // The panel's top-left pixel is its title bar's colour, stored blue, green, red, alpha.
    EXPECT_EQ(u32(54), 0xFF171B25u);
}

TEST_F(HostNetplayLoop, TheHostsMenuSelfTestSavesLoadsAndCancelsThroughTheSharedMenu) {
    const std::string shots = m_dir + "/shots";
    fs::create_directories(shots);
    const RunResult r = session({"SNES_NET_MENU_SELFTEST=1", "SNES_NET_MENU_SELFTEST_HOLD_MS=30",
                                 "SNES_NET_MENU_SELFTEST_START=5", "SNES_NET_MENU_SELFTEST_SHOTS=" + shots,
                                 "PELLORY_RUN_FRAMES=200"});
    ASSERT_EQ(r.status, 0) << r.output;
    // The self-test's lines (standard output) and the glue's (standard error) each in their order.
    const std::vector<std::vector<std::string>> want = {
        {"[netplay_menu_test] action=save", "[netplay_menu_test] action=load",
         "[netplay_menu_test] action=cancel"},
        {"np: menu open accepted", "np: menu ready", "np: menu save slot=11 written=1", "np: menu closed",
         "np: menu open accepted", "np: menu load slot=11", "np: menu closed", "np: menu open accepted",
         "np: menu close queued", "np: menu closed"}};
    for (const std::vector<std::string>& stream : want) {
        size_t at = 0;
        for (const std::string& w : stream) {
            const size_t found = r.output.find(w, at);
            ASSERT_NE(found, std::string::npos) << "missing in order: " << w << "\n" << r.output;
            at = found + w.size();
        }
    }
    EXPECT_TRUE(fs::exists(shots + "/menu-host-1.bmp"));
    EXPECT_TRUE(fs::exists(shots + "/menu-host-4.bmp"));
}

// ---- start-up -----------------------------------------------------------------------------------

TEST_F(HostNetplayLoop, StartUpRefusesASessionForEachReasonAndStartsItOtherwise) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"paused",
         {},
         {"--paused"},
         1,
         "netplay: launch from a cold boot without local state, pause or input scripts"},
        {"launch gate", {"NP_GATE_REFUSE=room is full"}, {}, 1, "netplay: launch refused: room is full"},
        {"required mods",
         {"NP_REQUIRED_MODS_FAIL=pack"},
         {},
         1,
         "netplay: required mod failed to activate: pack"},
        {"mod set of 2,048 bytes",
         {"NP_MODSET_BYTES=2048"},
         {},
         1,
         "mods: effective set is 2048 bytes, too large to publish -- refusing netplay"},
        {"mod set of 2,047 bytes",
         {"NP_MODSET_BYTES=2047"},
         {},
         0,
         "np: modset published bytes=2047 callbacks=1"},
        {"start fails", {"NP_START_FAIL=7"}, {}, 1, "netplay: snes_netplay_start failed (7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        env.push_back("PELLORY_RUN_FRAMES=1");
        const RunResult r = session(env, c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(has(r.output, c.says)) << r.output;
        EXPECT_EQ(has(r.output, "entering main loop"), c.status == 0) << r.output;
        EXPECT_EQ(has(r.output, "np: session started"), c.status == 0) << r.output;
        if (c.status == 0) {
            EXPECT_TRUE(has(r.output, "np: launch gate from_lobby=0")) << r.output;
            EXPECT_TRUE(has(r.output, "np: replay step installed")) << r.output;
            EXPECT_TRUE(has(r.output, "netplay: VSync disabled for session")) << r.output;
        }
    }
    // Without a session nothing of it runs.
    const RunResult r = run(m_exe, {rom("run_scene")}, {"PELLORY_RUN_FRAMES=2"}, m_dir + "/work");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(has(r.output, "np: launch gate")) << r.output;
    EXPECT_FALSE(has(r.output, "np: session started")) << r.output;
    EXPECT_FALSE(has(r.output, "VSync disabled for session")) << r.output;
    EXPECT_FALSE(has(r.output, "np: barrier")) << r.output;
    EXPECT_TRUE(has(r.output, "exit: RUN_FRAMES reached after 2 frames")) << r.output;
}

}  // namespace
