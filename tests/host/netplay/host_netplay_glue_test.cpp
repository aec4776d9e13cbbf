// Guards the fit between the host's netplay pass and the real netplay glue, with real sessions
// between two host processes on loopback (the program's own libraries and netplay/ as the program
// links them): admitted frames whose pads are not the seats' staged pads shifted by the input
// delay, or differ between the peers; state traces left empty, or holding the states of runs a
// rollback corrected; catch-up passes that run more frames than the budget or
// none when one is allowed; and lobby matches whose ending (a closed window, a peer that leaves,
// a peer that never comes) returns to the lobby when it must not, or not when it must.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_program_fixture.h"
#include "netplay/snes_netplay_end_reason.h"
#include "platform/platform_fs.h"
#include "platform/platform_net.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"
#include "support/netplay_cases.h"
#include "support/netplay_script.h"
#include "test_ports.h"
#include "test_support.h"
#include "test_wait.h"
#include "vnet_test_resolver.h"

namespace {

namespace fs = std::filesystem;
using host_program::has;
using host_program::HostProgram;
using host_program::rom;

struct Peer {
    int64_t pid = -1;
    std::string log;
};

// Frame number -> the pads the game saw in it.
using PadsByFrame = std::map<uint32_t, std::pair<uint32_t, uint32_t>>;

PadsByFrame pads_by_frame(const std::string& output) {
    PadsByFrame out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        unsigned frame = 0, pad0 = 0, pad1 = 0;
        const size_t at = line.find("np: after_frame ");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "np: after_frame frame=%u pad0=%x pad1=%x", &frame, &pad0,
                        &pad1) == 3)
            out[frame] = {pad0, pad1};
    }
    return out;
}

// Frames run between one presented picture and the next, for every presentation after a frame.
std::vector<int> frames_per_present(const std::string& output) {
    std::vector<int> passes;
    int frames = 0;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (has(line, "np: after_frame ")) frames++;
        if (has(line, "np: present frame=")) {
            if (frames) passes.push_back(frames);
            frames = 0;
        }
    }
    return passes;
}

class GlueSession : public HostProgram {
   protected:
    void SetUp() override {
        HostProgram::SetUp();
        const int port = vnet_test_ephemeral_port();
        ASSERT_GT(port, 0);
        for (int seat = 0; seat < 2; seat++) {
            m_endpoint[seat] = "127.0.0.1:" + std::to_string(port + seat);
            const std::string bin = seat_dir(seat) + "/bin";
            fs::create_directories(bin);
            fs::create_directories(seat_dir(seat) + "/work");
            m_exe[seat] = bin + "/" + fs::path(PELLORY_NETPLAY_GLUE_HOST).filename().string();
            fs::copy_file(PELLORY_NETPLAY_GLUE_HOST, m_exe[seat]);
            fs::permissions(m_exe[seat], fs::perms::owner_all, fs::perm_options::add);
            // The keyboard is no player's source: the pads come from the gamepads' word alone.
            write(bin + "/config.ini", "[Controller]\nSourceP1=0\nSourceP2=0\n");
        }
    }

    std::string seat_dir(int seat) const { return m_dir + "/seat" + std::to_string(seat); }

    // A host of `seat` started from its working folder, in a session set up by the environment
    // (direct LAN endpoints, delay-sync unless `env` says otherwise) unless `env` hands it a
    // launch record. A peer counts as gone when its goodbye comes, or after the tests' patience
    // without a word: a loaded machine leaves a host unheard for seconds (its window opening, its
    // first pictures), and the host's own second and a half would end the match for it.
    Peer start(int seat, std::vector<std::string> env, const std::string& game = "run_scene") {
        const std::vector<std::string> session = {
            "SNES_NETPLAY=1",
            "SNES_NET_SLOT=" + std::to_string(seat),
            "SNES_NET_BIND=" + m_endpoint[seat],
            "SNES_NET_PEER=" + m_endpoint[1 - seat],
            "SNES_NET_MODE=lockstep",
            "NP_SAY_PRESENTS=1",
            "NP_PEER_SILENCE_MS=" + std::to_string(PELLORY_TEST_PATIENCE_MS)};
        for (const std::string& entry : session) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool given = false;
            for (const std::string& e : env) given = given || e.compare(0, name.size(), name) == 0;
            if (!given) env.push_back(entry);
        }
        Peer peer;
        peer.log = m_dir + "/seat" + std::to_string(seat) + ".log";
        char old_cwd[4096];
        EXPECT_TRUE(platform_get_cwd(old_cwd, sizeof old_cwd));
        EXPECT_TRUE(platform_set_cwd((seat_dir(seat) + "/work").c_str()));
        peer.pid = platform_spawn_process_env({m_exe[seat], rom(game.c_str())}, environment(env), peer.log);
        platform_set_cwd(old_cwd);
        EXPECT_GT(peer.pid, 0);
        return peer;
    }

    // A lobby match's launch record for `seat`, as the launcher's "play" hands it over.
    std::string launch_record(int seat) {
        const std::string path = seat_dir(seat) + "/match.launch";
        write(path,
              "valid=1\nsession_number=9\ninput_delay=2\nrollback=0\nlocal_slot=" + std::to_string(seat) +
                  "\nbind=" + m_endpoint[seat] + "\npeer=" + m_endpoint[1 - seat] + "\n");
        return path;
    }

    static int wait(const Peer& peer, int timeout_ms) {
        const int status = platform_wait_process(peer.pid, timeout_ms);
        return status == -2 ? platform_stop_process(peer.pid, 500) : status;
    }

    // Waits until the peer's game ran `frames` frames; false when it ended or the time ran out.
    static bool ran(const Peer& peer, uint32_t frames, int timeout_ms) {
        const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(timeout_ms);
        while (platform_ticks_ms() < deadline) {
            if (pads_by_frame(pellory_test_read_file(peer.log)).count(frames)) return true;
            if (platform_wait_process(peer.pid, 20) != -2) return false;
        }
        return false;
    }

    std::string m_endpoint[2];
    std::string m_exe[2];
};

// A match where seat 0 stops at the frame limit: seat 0 ran `frames` live frames and said so;
// seat 1 ended on its goodbye. Through frame `settled` both ran every frame, each seat's pad the
// one its host staged `delay` ticks before (none in the first `delay` ticks), the same on both
// hosts. When every frame is settled (delay-sync) seat 1 is at most the input delay behind or
// ahead of seat 0.
void expect_pads_in_step(const std::string& out0, const std::string& out1, uint32_t frames, uint32_t delay,
                         uint32_t settled) {
    EXPECT_TRUE(has(out0, "exit: RUN_FRAMES reached after " + std::to_string(frames) + " frames")) << out0;
    EXPECT_TRUE(has(out1, "exit: netplay barrier requested exit after ")) << out1;
    const PadsByFrame seen[2] = {pads_by_frame(out0), pads_by_frame(out1)};
    const bool all = settled == frames;
    if (all) {
        ASSERT_EQ(seen[0].size(), frames) << out0;
        ASSERT_GE(seen[1].size() + delay, frames) << out1;
        ASSERT_LE(seen[1].size(), frames + delay) << out1;
    }
    int wrong = 0;
    for (int seat = 0; seat < 2; seat++) {
        for (uint32_t frame = 1; frame <= settled; frame++)
            if (!all || seat == 0 || frame + delay <= frames) {
                ASSERT_TRUE(seen[seat].count(frame)) << "seat " << seat << " frame " << frame;
            }
        for (const auto& [frame, pads] : seen[seat]) {
            if (!all && frame > settled) continue;
            const uint32_t tick = frame - 1;
            const uint32_t want0 = tick < delay ? 0 : np_pad_pattern(1, tick - delay);
            const uint32_t want1 = tick < delay ? 0 : np_pad_pattern(2, tick - delay);
            const auto other = seen[1 - seat].find(frame);
            const bool agree = other == seen[1 - seat].end() || other->second == pads;
            if ((pads.first != want0 || pads.second != want1 || !agree) && wrong++ < 5)
                ADD_FAILURE() << "seat " << seat << " frame " << frame << ": pads " << std::hex << pads.first
                              << " " << pads.second << " want " << want0 << " " << want1
                              << (agree ? "" : "; the peers disagree");
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Seat 0 stops at `frames`; seat 1 would run on and ends on its goodbye.
std::string frame_limit(int seat, uint32_t frames) {
    return "PELLORY_RUN_FRAMES=" + std::to_string(seat == 0 ? frames : frames + 1000);
}

// The frames a run printed more than once: the rollback's replays through the host's step.
size_t frames_run_again(const std::string& output) {
    std::map<uint32_t, int> runs;
    std::istringstream in(output);
    std::string line;
    unsigned frame = 0;
    while (std::getline(in, line)) {
        const size_t at = line.find("np: after_frame frame=");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "np: after_frame frame=%u", &frame) == 1)
            runs[frame]++;
    }
    size_t again = 0;
    for (const auto& [f, n] : runs) again += n > 1;
    return again;
}

// The state trace's lines, which must be numbered 1, 2, 3...: frame number -> the rest of the line.
std::map<uint32_t, std::string> trace_lines(const std::string& path, std::string* problem) {
    std::map<uint32_t, std::string> out;
    std::istringstream in(pellory_test_read_file(path));
    std::string line;
    uint32_t expected = 1;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        const uint32_t frame = static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
        if (comma == std::string::npos || frame != expected) {
            if (problem->empty())
                *problem = "line \"" + line + "\" where frame " + std::to_string(expected) + " was due";
            break;
        }
        out[frame] = line.substr(comma + 1);
        expected++;
    }
    return out;
}

// Each peer's state trace has one line per frame, in order, and the two agree line by line
// through frame `compared`.
void expect_traces_alike(const std::string& trace0, const std::string& trace1, uint32_t compared) {
    std::map<uint32_t, std::string> lines[2];
    const std::string* paths[2] = {&trace0, &trace1};
    for (int seat = 0; seat < 2; seat++) {
        std::string problem;
        lines[seat] = trace_lines(*paths[seat], &problem);
        EXPECT_EQ(problem, "") << "seat " << seat;
        ASSERT_GE(lines[seat].size(), compared) << "seat " << seat;
    }
    int differ = 0;
    for (uint32_t frame = 1; frame <= compared; frame++)
        if (lines[0][frame] != lines[1][frame] && differ++ < 5)
            ADD_FAILURE() << "frame " << frame << ": " << lines[0][frame] << " and " << lines[1][frame];
    EXPECT_EQ(differ, 0);
}

TEST_F(GlueSession, AdmittedFramesRunBothSeatsStagedPadsOnBothHostsUntilTheFrameLimit) {
    constexpr uint32_t DELAY = 3;
    // Under rollback the host counts its live frames while the driver also runs ticks through the
    // replay step (a follower's follow, a tip extension), so a frame's number is no tick and only
    // the endings and the replays are compared. On a fast loopback link every remote row may come
    // in time, so the driver's validation setting mispredicts every seventh one.
    const struct {
        const char* mode;
        uint32_t frames;
        uint32_t settled;
    } cases[] = {{"lockstep", 90, 90}, {"rollback", 90, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Peer peers[2];
        for (int seat = 0; seat < 2; seat++)
            peers[seat] = start(seat, {"NP_PAD_SEED=" + std::to_string(seat + 1), "SNES_NET_DELAY=3",
                                       std::string("SNES_NET_MODE=") + c.mode, frame_limit(seat, c.frames),
                                       "VNET_RB_FORCE_MISPREDICT=7"});
        std::string out[2];
        for (int seat = 0; seat < 2; seat++) {
            EXPECT_EQ(wait(peers[seat], 90000), 0);
            out[seat] = pellory_test_read_file(peers[seat].log);
            EXPECT_TRUE(has(out[seat], "snes_netplay: started transport=lan slot=" + std::to_string(seat)))
                << out[seat];
            EXPECT_TRUE(has(out[seat], "netplay: VSync disabled for session")) << out[seat];
            // A session never touches the player's SRAM or autosave.
            EXPECT_FALSE(fs::exists(seat_dir(seat) + "/bin/saves/save.srm")) << out[seat];
        }
        expect_pads_in_step(out[0], out[1], c.frames, DELAY, c.settled);
        // The pads change every five ticks, so the rollback mispredicts and replays through the
        // host's step; delay-sync never runs a frame twice.
        const size_t again = frames_run_again(out[0]) + frames_run_again(out[1]);
        EXPECT_EQ(again > 0, std::string(c.mode) == "rollback") << again;
    }
}

// Regression: a session's frames wrote nothing to the state trace. Each peer writes one line per
// frame, in order. On the pad-folding ROM (whose work RAM follows the pads) the guest's machine
// falls behind before frame 30, so the host runs ahead on predictions of the guest's pads, which
// change every five ticks, and a rollback runs a mispredicted tick again, on one peer after its
// live run and on the other in place of it: each frame keeps the line of its last run, numbered
// by its tick, and the peers' traces agree line by line where traces of the live runs part at the
// first rollback. The last frames may stand on predictions no peer corrected before the host
// stopped; they are not compared.
TEST_F(GlueSession, AStateTraceOfARollbackMatchKeepsEachFramesLastRunAndIsTheSameOnBothPeers) {
    constexpr uint32_t FRAMES = 90, COMPARED = 60;
    Peer peers[2];
    std::string trace[2];
    for (int seat = 0; seat < 2; seat++) {
        trace[seat] = m_dir + "/seat" + std::to_string(seat) + ".trace";
        std::vector<std::string> env = {"NP_PAD_SEED=" + std::to_string(seat + 1),
                                        "SNES_NET_DELAY=3",
                                        "SNES_NET_MODE=rollback",
                                        "SNES_RB_PREDICTION=8",
                                        frame_limit(seat, FRAMES),
                                        "PELLORY_STATE_TRACE=" + trace[seat]};
        if (seat == 1) env.push_back("NP_WAIT_LEAD=30:7");
        peers[seat] = start(seat, env, "np_mix");
    }
    std::string out[2];
    for (int seat = 0; seat < 2; seat++) {
        EXPECT_EQ(wait(peers[seat], 90000), 0);
        out[seat] = pellory_test_read_file(peers[seat].log);
    }
    EXPECT_TRUE(has(out[0], "exit: RUN_FRAMES reached after " + std::to_string(FRAMES) + " frames"))
        << out[0];
    EXPECT_TRUE(has(out[0] + out[1], "RESIM episode #1")) << "no rollback ran\n" << out[0];
    expect_traces_alike(trace[0], trace[1], COMPARED);
}

TEST_F(GlueSession, AfterASlowStretchTheLateHostCatchesUpWithinItsBudget) {
    constexpr uint32_t FRAMES = 150, DELAY = 4;
    const struct {
        const char* cap;  // SNES_NET_CATCHUP_CAP, null: unset
        int most;         // frames one presentation may follow
        bool catches_up;  // some presentation follows more than one frame
    } cases[] = {{nullptr, 1, false}, {"2", 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cap ? c.cap : "no cap");
        Peer peers[2];
        for (int seat = 0; seat < 2; seat++) {
            std::vector<std::string> env = {"NP_PAD_SEED=" + std::to_string(seat + 1), "SNES_NET_DELAY=4",
                                            frame_limit(seat, FRAMES)};
            // The guest's machine falls behind before frame 30: the host runs ahead until the
            // guest holds inputs more than two ticks past the input delay.
            if (seat == 1) env.push_back("NP_WAIT_LEAD=30:" + std::to_string(DELAY + 2));
            if (c.cap) env.push_back(std::string("SNES_NET_CATCHUP_CAP=") + c.cap);
            peers[seat] = start(seat, env);
        }
        std::string out[2];
        for (int seat = 0; seat < 2; seat++) {
            EXPECT_EQ(wait(peers[seat], 90000), 0);
            out[seat] = pellory_test_read_file(peers[seat].log);
        }
        expect_pads_in_step(out[0], out[1], FRAMES, DELAY, FRAMES);
        // The guest waits with its own rows DELAY ticks past its tick: the host runs every tick
        // they cover and none past them, so the lead the guest waits for always comes and never
        // passes 2 * DELAY + 1.
        int lead = -1;
        const size_t at = out[1].find("np: lead ");
        if (at != std::string::npos) std::sscanf(out[1].c_str() + at, "np: lead %d before frame 30", &lead);
        EXPECT_GE(lead, static_cast<int>(DELAY + 2)) << out[1];
        EXPECT_LE(lead, static_cast<int>(2 * DELAY + 1)) << out[1];
        const std::vector<int> passes = frames_per_present(out[1]);
        ASSERT_FALSE(passes.empty()) << out[1];
        int most = 0;
        for (int n : passes) most = n > most ? n : most;
        EXPECT_LE(most, c.most) << out[1];
        EXPECT_EQ(most > 1, c.catches_up) << out[1];
    }
}

TEST_F(GlueSession, ALobbyMatchReturnsToTheLobbyOnlyWhenThePeerEndedIt) {
    for (const NetplayEndingCase& c : netplay_lobby_ending_cases()) {
        SCOPED_TRACE(c.what);
        const std::string mark = m_dir + "/relaunched.txt";
        std::error_code ec;
        fs::remove(mark, ec);
        // Seat 0 is the host under test; seat 1 leaves its own relaunch aside.
        Peer peers[2] = {
            start(0, {"NP_LAUNCH_FILE=" + launch_record(0), "NP_RELAUNCH_MARK=" + mark}),
            start(1, {"NP_LAUNCH_FILE=" + launch_record(1), "NP_RELAUNCH_MARK=" + m_dir + "/other.txt"})};
        ASSERT_TRUE(ran(peers[0], 30, PELLORY_TEST_PATIENCE_MS)) << pellory_test_read_file(peers[0].log);
        // Closing a window is SIGTERM, which the window system's library turns into a quit event.
        const Peer& closed = peers[c.own_window ? 0 : 1];
        const Peer& other = peers[c.own_window ? 1 : 0];
        EXPECT_EQ(platform_stop_process(closed.pid, PELLORY_TEST_PATIENCE_MS), 0)
            << pellory_test_read_file(closed.log);
        EXPECT_EQ(wait(other, PELLORY_TEST_PATIENCE_MS), 0) << "the goodbye ends the other host";
        const std::string out = pellory_test_read_file(peers[0].log);
        // Whichever event poll takes the quit, it ends the match as the player's own leaving, and
        // the goodbye says so. Regression: the main loop's poll ended the loop itself, and the
        // other host heard a goodbye naming nothing.
        EXPECT_TRUE(has(out, "exit: netplay barrier requested exit")) << out;
        const std::string heard = pellory_test_read_file(other.log);
        EXPECT_TRUE(has(heard, "snes_netplay: seat " + std::to_string(c.own_window ? 0 : 1) + " left (" +
                                   SNES_NETPLAY_END_WINDOW_CLOSED + ")\n"))
            << heard;
        EXPECT_TRUE(has(out, "np: launch gate from_lobby=1")) << out;
        // The other player left (its goodbye came), and did not stop responding.
        EXPECT_EQ(has(out, "snes_netplay: ended (peer_left) — returning to lobby"), c.relaunched) << out;
        // The relaunch starts the program without waiting for it.
        if (c.relaunched)
            pellory_test_wait_until([&mark] { return fs::exists(mark); }, PELLORY_TEST_PATIENCE_MS, 50);
        ASSERT_EQ(fs::exists(mark), c.relaunched) << out;
        if (c.relaunched) {
            const std::string args = pellory_test_read_file(mark);
            EXPECT_EQ(args.rfind("--launcher\n", 0), 0u) << args;
            EXPECT_TRUE(has(args, rom("run_scene"))) << args;
        }
    }
}

TEST_F(GlueSession, ALobbyHostWhosePeerNeverComesReturnsToTheLobbyAfterTheConnectTimeout) {
    const std::string mark = m_dir + "/relaunched.txt";
    const uint64_t t0 = platform_ticks_ms();
    const Peer lone = start(0, {"NP_LAUNCH_FILE=" + launch_record(0), "NP_RELAUNCH_MARK=" + mark});
    EXPECT_EQ(wait(lone, 90000), 0);
    const uint64_t took = platform_ticks_ms() - t0;
    const std::string out = pellory_test_read_file(lone.log);
    EXPECT_GE(took, 30000u) << "the host's connect timeout";
    EXPECT_TRUE(has(out, "snes_netplay: waiting for peer transport=lan timeout=30000ms")) << out;
    EXPECT_TRUE(has(out, "snes_netplay: ended (connect_timeout) — returning to lobby")) << out;
    EXPECT_TRUE(has(out, "exit: netplay barrier requested exit after 0 frames")) << out;
    // The stalled barrier kept presenting the frozen frame.
    EXPECT_TRUE(has(out, "np: present frame=0")) << out;
    ASSERT_TRUE(pellory_test_wait_until([&mark] { return fs::exists(mark); }, PELLORY_TEST_PATIENCE_MS, 50))
        << out;
    EXPECT_EQ(pellory_test_read_file(mark).rfind("--launcher\n", 0), 0u);
}

// ---- a match started from the launcher --------------------------------------------------------

// The host with the launcher, whose PLAY takes a match as the lobby hands it over.
class LauncherStart : public HostProgram {
   protected:
    std::string program() {
        const std::string to = m_dir + "/bin/" + fs::path(PELLORY_NETPLAY_LAUNCHER_HOST).filename().string();
        if (!fs::exists(to)) {
            fs::copy_file(PELLORY_NETPLAY_LAUNCHER_HOST, to);
            fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
        }
        return to;
    }
};

// Regression: a LAN start made from the launcher's PLAY that could not take its address printed
// the reason on the terminal and ended the program with status 1: no launcher came back and the
// screen said nothing. The player goes back to the launcher's Netplay page, opened on LAN play,
// whose status line says what failed (the address and the system's words) with the end code, and
// the LAN room is kept as after a match.
TEST_F(LauncherStart, AStartThatCannotTakeItsAddressEndsInTheLauncherSayingWhy) {
    // A port another program holds, bound without address reuse.
    const int64_t held = platform_net_udp_socket();
    ASSERT_GE(held, 0);
    const PlatformSockAddrIn any_port = vnet_sockaddr_ipv4(0, 0);
    PlatformSockAddrIn bound{};
    ASSERT_EQ(platform_net_bind(held, &any_port), 0);
    ASSERT_EQ(platform_net_local_address(held, &bound), 0);
    const std::string taken = "0.0.0.0:" + std::to_string(vnet_sockaddr_port(&bound));
    // The program looks names up through the test's resolver (NPL_TEST_RESOLVER).
    const std::string unresolved = kVNetTestResolverWords;
    struct Case {
        const char* what;
        std::string bind;
        std::string words;  // what failed, as the player reads it
    };
    // 192.0.2.1 is kept for documentation: never an address of this machine.
    const Case cases[] = {
        {"the port is taken", taken, "cannot bind " + taken + ": Address already in use"},
        {"a bind that is no address", "0.0.0.0:77x7", "cannot bind 0.0.0.0:77x7: not an address:port"},
        {"an address that is not this machine's", "192.0.2.1:7777",
         "cannot bind 192.0.2.1:7777: Cannot assign requested address"},
        {"a name that does not resolve", "nothing.invalid:7777",
         "cannot bind nothing.invalid:7777: " + unresolved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mark = m_dir + "/played";
        std::error_code ec;
        fs::remove(mark, ec);
        const std::string launch = m_dir + "/match.launch";
        write(launch, "valid=1\nlocal_slot=0\nsession_number=9\ninput_delay=2\nrollback=0\nbind=" + c.bind +
                          "\npeer=\n");
        const std::string room = "127.0.0.1:" + std::to_string(vnet_test_ephemeral_port());
        const host_program::RunResult r = run(program(), {"--launcher"},
                                              {"PELLORY_NO_LAUNCHER=", "PELLORY_RELAUNCH_SELFTEST_OUTLIVE=1",
                                               "NPL_TEST_RESOLVER=1", "NPL_MARK=" + mark, "NPL_ROOM=" + room,
                                               "NPL_LAUNCH_FILE=" + launch, "NPL_ROM=" + rom("run_scene")},
                                              m_dir + "/work");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(
            has(r.output, "snes_netplay: the match could not start: " + c.words + " — returning to lobby"))
            << r.output;
        EXPECT_FALSE(has(r.output, "entering main loop")) << r.output;
        // The program started again into the launcher, on the Netplay page in LAN mode, back in the
        // room it hosts; the page says why with the end code.
        EXPECT_TRUE(has(r.output,
                        "launcher-netplay: view=3 mode=1 lan_room=1 in_lobby=1 hosting=1 "
                        "code=netplay_start_failed\n"))
            << r.output;
        EXPECT_TRUE(has(r.output, "launcher-netplay: status=Netplay could not start: " + c.words + ".\n"))
            << r.output;
        EXPECT_TRUE(has(r.output, "vantrel_netplay: LAN rematch: hosting \"Friday\" at " + room + " again"))
            << r.output;
    }
    platform_net_close(held);
}

}  // namespace
