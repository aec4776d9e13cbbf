// Guards whole matches of the game netplay glue against peers that drift apart (a wrong tick's
// inputs, a lost or shifted pad, a rollback that leaves a wrong state) and against an ending of
// the host barrier that never comes, comes late or names the wrong reason. Every peer is an
// np_game_peer process on loopback, driven as the desktop host drives a session; each match is
// compared with the same ROM run alone on both input files shifted by the input delay, or, where the
// delay may change during the match, on the rows each seat put on the wire. Online matches meet
// through the fake lobby's room and signalling with coturn as STUN and TURN server, and guard
// against an ICE path that never connects, a forced relay that is not used, and refusals (a
// spectator without the input relay, FORCE_TURN without credentials) that start a session anyway.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../test_support.h"
#include "../../test_wait.h"
#include "ice_fixtures.h"
#include "lab_process.h"
#include "lobby_fixture.h"
#include "netplay/vnet/vnet_protocol.h"
#include "np_peer_output.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_process.h"
#include "platform/platform_time.h"
#include "test_ports.h"

namespace {

const std::string kRom = std::string(PELLORY_TEST_ROM_DIR) + "/np_mix.sfc";

// Pads that change every few frames, as a player's do; seat-specific.
std::string write_inputs(const std::string& dir, int seat, int frames) {
    const std::string path = dir + "/pads" + std::to_string(seat) + ".txt";
    FILE* f = std::fopen(path.c_str(), "w");
    std::mt19937 rng(1234u + static_cast<unsigned>(seat) * 77u);
    unsigned pad = 0;
    for (int i = 0; i < frames; i++) {
        if (i % 5 == 0) pad = rng() & 0xFFF;
        std::fprintf(f, "%03x\n", pad);
    }
    std::fclose(f);
    return path;
}

std::vector<unsigned> read_pads(const std::string& path) {
    std::vector<unsigned> pads;
    for (const std::string& line : vnet_lab_lines(path)) pads.push_back(std::stoul(line, nullptr, 16));
    return pads;
}

// How one wire row of a seat was sampled: in which of its staging passes, while admitting which
// tick, with the pad of which tick staged.
struct SentRow {
    uint32_t pass, sim, staged;
    unsigned pad;
};

// A seat's wire rows ("SENT tick pass sim staged pad" of np_game_peer --trace-inputs), by tick.
std::map<uint32_t, SentRow> sent_rows_of(const std::string& output) {
    std::map<uint32_t, SentRow> out;
    for (const std::string& line : vnet_lab_lines(output)) {
        unsigned tick = 0;
        SentRow r{};
        if (std::sscanf(line.c_str(), "SENT %u %u %u %u %x", &tick, &r.pass, &r.sim, &r.staged, &r.pad) == 5)
            out[tick] = r;
    }
    return out;
}

// The pad words the machine consumed ("IN tick word"): tick -> word.
std::map<uint32_t, unsigned> consumed_of(const std::string& output) {
    std::map<uint32_t, unsigned> out;
    for (const std::string& line : vnet_lab_lines(output)) {
        unsigned tick = 0, word = 0;
        if (std::sscanf(line.c_str(), "IN %u %x", &tick, &word) == 2) out[tick] = word;
    }
    return out;
}

uint32_t stat_of(const std::string& text, const char* key) {
    const size_t at = text.find(std::string(key) + "=");
    return at == std::string::npos
               ? 0
               : static_cast<uint32_t>(std::stoul(text.substr(at + std::strlen(key) + 1)));
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

struct PeerRun {
    int64_t pid = -1;
    std::string output;
};

// The lines a seat's log names another seat gone with: "left" after its goodbye, "was silent" when
// none came.
std::string left_line(int seat) {
    return "snes_netplay: seat " + std::to_string(seat) + " left";
}
std::string silent_line(int seat) {
    return "snes_netplay: seat " + std::to_string(seat) + " was silent for ";
}
bool names_a_seat_gone(const std::string& log) {
    for (int seat = 0; seat < 8; seat++)
        if (log.find(left_line(seat)) != std::string::npos ||
            log.find(silent_line(seat)) != std::string::npos)
            return true;
    return false;
}

class Match : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = pellory_test_temp_dir("np-match"); }

    // The child's environment: ours without any netplay setting, plus `extra`.
    static std::vector<std::string> env_with(const std::vector<std::string>& extra) {
        std::vector<std::string> env;
        for (const std::string& e : platform_env_list())
            if (e.rfind("SNES_", 0) != 0 && e.rfind("VNET_SIM_", 0) != 0) env.push_back(e);
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    PeerRun spawn(const std::string& name, std::vector<std::string> args,
                  const std::vector<std::string>& env) {
        const std::string peer_dir = dir_ + "/" + name;
        platform_mkdir_recursive(peer_dir.c_str());
        std::vector<std::string> argv = {NP_GAME_PEER, "--rom", kRom, "--dir", peer_dir};
        argv.insert(argv.end(), args.begin(), args.end());
        PeerRun run;
        run.output = dir_ + "/" + name + ".log";
        run.pid = platform_spawn_process_env(argv, env_with(env), run.output);
        return run;
    }

    static int wait(const PeerRun& run, int timeout_ms) {
        int status = platform_wait_process(run.pid, timeout_ms);
        if (status == -2) status = platform_stop_process(run.pid, 500);
        return status;
    }

    std::map<uint32_t, std::string> reference(int frames, int delay, const std::string& file0 = "pads0.txt",
                                              const std::string& file1 = "pads1.txt") {
        const int status = platform_run_process(
            {NP_GAME_PEER, "--rom", kRom, "--solo", dir_ + "/" + file0, dir_ + "/" + file1, "--delay",
             std::to_string(delay), "--frames", std::to_string(frames)},
            dir_ + "/solo.log");
        EXPECT_EQ(status, 0);
        return np_peer_frame_crcs(dir_ + "/solo.log");
    }

    // The wire rows of a seat's first `frames` ticks as a pad file indexed by tick, after checking
    // each against the seat's input file: a row holds the pad its staging pass staged (the input
    // file's pad of the tick that was next then), it was sampled while a tick at most the input
    // delay before it was admitted (the largest delay once the session's delay changed), and the
    // rows of later ticks were sampled in the same pass or later ones. The tick admitted is not
    // always the one whose pad was staged: a pass whose poll replays an episode admits the tick
    // after its span, below this peer's tip when the episode loads earlier (then a grown delay
    // leaves rows to fill), past it when the span ends past the rows this peer had admitted (their
    // rows are then filled by that admission's sample). Rows below the starting delay are the
    // session's empty ones.
    std::string checked_wire_rows(int seat, const PeerRun& run, int frames, int start_delay) {
        constexpr uint32_t MAX_DELAY = 16;
        const std::vector<unsigned> pads = read_pads(dir_ + "/pads" + std::to_string(seat) + ".txt");
        const auto rows = sent_rows_of(run.output);
        const bool delay_changed =
            vnet_lab_read(run.output).find("rbe: delay committed") != std::string::npos;
        uint32_t last_pass = 0;
        const std::string path = "rows" + std::to_string(seat) + ".txt";
        FILE* f = std::fopen((dir_ + "/" + path).c_str(), "w");
        for (uint32_t tick = 0; tick < static_cast<uint32_t>(frames); tick++) {
            const auto it = rows.find(tick);
            if (it == rows.end()) {
                ADD_FAILURE() << "seat " << seat << " has no wire row for tick " << tick;
                break;
            }
            const SentRow& r = it->second;
            const bool empty = tick < static_cast<uint32_t>(start_delay);
            const unsigned want = empty ? 0 : r.staged < pads.size() ? pads[r.staged] : 0;
            const uint32_t reach = delay_changed ? MAX_DELAY : static_cast<uint32_t>(start_delay);
            const bool placed = empty || (r.sim <= tick && tick - r.sim <= reach && r.pass >= last_pass);
            last_pass = empty ? 0 : r.pass;
            if (r.pad != want || !placed) {
                ADD_FAILURE() << "seat " << seat << " tick " << tick << ": wire row " << std::hex << r.pad
                              << " sampled in pass " << std::dec << r.pass << " admitting sim " << r.sim
                              << " with the pad staged for sim " << r.staged << " (" << std::hex << want
                              << ")";
                break;
            }
            std::fprintf(f, "%03x\n", r.pad);
        }
        std::fclose(f);
        return path;
    }

    // Both peers against the solo run over both seats' wire rows: the machine consumed exactly the
    // rows the seats sent (no prediction left uncorrected, no row at the wrong tick) and ended on the
    // reference state. The first wrong tick is reported with what each peer consumed there.
    void expect_match_plays_the_wire_rows(const std::vector<PeerRun>& peers, int frames, int start_delay) {
        const std::string rows0 = checked_wire_rows(0, peers[0], frames, start_delay);
        const std::string rows1 = checked_wire_rows(1, peers[1], frames, start_delay);
        const std::vector<unsigned> wire0 = read_pads(dir_ + "/" + rows0),
                                    wire1 = read_pads(dir_ + "/" + rows1);
        ASSERT_EQ(wire0.size(), static_cast<size_t>(frames));
        ASSERT_EQ(wire1.size(), static_cast<size_t>(frames));
        const auto ref = reference(frames, 0, rows0, rows1);
        ASSERT_EQ(ref.size(), static_cast<size_t>(frames));
        for (int seat = 0; seat < 2; seat++) {
            const auto got = np_peer_frame_crcs(peers[seat].output);
            const auto consumed = consumed_of(peers[seat].output);
            ASSERT_EQ(got.size(), static_cast<size_t>(frames)) << vnet_lab_read(peers[seat].output);
            for (uint32_t tick = 0; tick < static_cast<uint32_t>(frames); tick++) {
                const unsigned want = wire0[tick] | wire1[tick] << 12;
                const auto in = consumed.find(tick);
                if (in == consumed.end() || in->second != want || got.at(tick) != ref.at(tick)) {
                    ADD_FAILURE() << "seat " << seat << " tick " << tick << ": consumed " << std::hex
                                  << (in == consumed.end() ? 0xFFFFFFFFu : in->second) << " want " << want
                                  << ", crc " << got.at(tick) << " want " << ref.at(tick);
                    break;
                }
            }
        }
    }

    // Two peers over direct LAN endpoints configured from SNES_NET_*.
    std::vector<PeerRun> two_peers(int frames, const std::vector<std::string>& common,
                                   const std::vector<std::string>& host_args = {},
                                   const std::vector<std::string>& guest_args = {}) {
        const int port = vnet_test_ephemeral_port();
        const std::string a = "127.0.0.1:" + std::to_string(port);
        const std::string b = "127.0.0.1:" + std::to_string(port + 1);
        std::vector<PeerRun> peers;
        for (int seat = 0; seat < 2; seat++) {
            std::vector<std::string> env = {"SNES_NETPLAY=1", "SNES_NET_SLOT=" + std::to_string(seat),
                                            "SNES_NET_BIND=" + (seat ? b : a),
                                            "SNES_NET_PEER=" + (seat ? a : b)};
            env.insert(env.end(), common.begin(), common.end());
            std::vector<std::string> args = {"--frames",   std::to_string(frames),
                                             "--inputs",   write_inputs(dir_, seat, frames),
                                             "--frame-ms", "4"};
            const auto& extra = seat ? guest_args : host_args;
            args.insert(args.end(), extra.begin(), extra.end());
            peers.push_back(spawn("seat" + std::to_string(seat), args, env));
            EXPECT_GT(peers.back().pid, 0);
        }
        return peers;
    }

    // A launch record file, so the match counts as launched from the lobby.
    std::string launch_file(const std::string& name, const std::vector<std::string>& lines) {
        const std::string path = dir_ + "/" + name + ".launch";
        FILE* f = std::fopen(path.c_str(), "w");
        std::fprintf(f, "valid=1\nsession_number=42\ninput_delay=2\n");
        for (const std::string& l : lines) std::fprintf(f, "%s\n", l.c_str());
        std::fclose(f);
        return path;
    }

    std::string dir_;
};

TEST_F(Match, DelaySyncPeersAgreeWithTheSoloRunEveryFrame) {
    constexpr int FRAMES = 240;
    std::vector<PeerRun> peers = two_peers(FRAMES, {"SNES_NET_MODE=lockstep", "SNES_NET_DELAY=3"});
    for (const PeerRun& p : peers) EXPECT_EQ(wait(p, 60000), 0) << vnet_lab_read(p.output);
    const auto ref = reference(FRAMES, 3);
    ASSERT_EQ(ref.size(), static_cast<size_t>(FRAMES));
    for (int seat = 0; seat < 2; seat++) {
        const auto got = np_peer_frame_crcs(peers[seat].output);
        ASSERT_EQ(got.size(), static_cast<size_t>(FRAMES)) << vnet_lab_read(peers[seat].output);
        for (const auto& [tick, crc] : ref)
            if (got.at(tick) != crc) {
                ADD_FAILURE() << "seat " << seat << " tick " << tick << ": " << got.at(tick) << " want "
                              << crc;
                break;
            }
    }
}

// The player's own SRAM, in each peer's folder before the match.
std::vector<uint8_t> plant_own_sram(const std::string& peer_dir) {
    std::vector<uint8_t> bytes(2048);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    platform_mkdir_recursive((peer_dir + "/saves").c_str());
    FILE* f = std::fopen((peer_dir + "/saves/save.srm").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return bytes;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    const std::string text = vnet_lab_read(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST_F(Match, TheGuestsOwnSaveSurvivesAndTheMatchSramStaysApart) {
    constexpr int FRAMES = 90;
    const std::vector<uint8_t> own = plant_own_sram(dir_ + "/seat1");
    plant_own_sram(dir_ + "/seat0");
    std::vector<PeerRun> peers = two_peers(FRAMES, {"SNES_NET_MODE=lockstep"});
    for (const PeerRun& p : peers) EXPECT_EQ(wait(p, 60000), 0) << vnet_lab_read(p.output);
    EXPECT_EQ(file_bytes(dir_ + "/seat1/saves/save.srm"), own) << "the guest's own save is untouched";
    const std::vector<uint8_t> match = file_bytes(dir_ + "/seat1/saves/netplay/save.srm");
    EXPECT_EQ(match.size(), 2048u) << "the match's SRAM is kept in the netplay folder";
    EXPECT_NE(match, own);
    const std::string log = vnet_lab_read(peers[1].output);
    EXPECT_NE(log.find("snes_netplay: guest save root -> saves/netplay"), std::string::npos) << log;
    EXPECT_NE(log.find("snes_netplay: guest restored personal save root -> saves"), std::string::npos) << log;
    EXPECT_FALSE(platform_file_exists((dir_ + "/seat0/saves/netplay/save.srm").c_str()))
        << "the host keeps its own root";
}

TEST_F(Match, TheDiagnosticsLogIsJsonLinesAtItsRate) {
    constexpr int FRAMES = 150;
    // A log of an earlier session: the new one starts a fresh file.
    platform_mkdir_recursive((dir_ + "/seat1/saves/netplay").c_str());
    FILE* old = std::fopen((dir_ + "/seat1/saves/netplay/net_diag.jsonl").c_str(), "w");
    std::fprintf(old, "{\"old\":1}\n");
    std::fclose(old);
    std::vector<PeerRun> peers =
        two_peers(FRAMES, {"SNES_NET_MODE=lockstep", "SNES_NET_DIAG=1", "SNES_NET_DIAG_HZ=100"});
    for (const PeerRun& p : peers) EXPECT_EQ(wait(p, 60000), 0) << vnet_lab_read(p.output);
    const std::vector<std::string> lines = vnet_lab_lines(dir_ + "/seat1/saves/netplay/net_diag.jsonl");
    ASSERT_GE(lines.size(), 3u) << vnet_lab_read(peers[1].output);
    const nlohmann::ordered_json summary = nlohmann::ordered_json::parse(lines[0]);
    std::vector<std::string> keys;
    for (const auto& item : summary.items()) keys.push_back(item.key());
    const std::vector<std::string> want = {
        "type",      "t_ms",      "match",      "lobby_server",    "lobby_id",
        "is_host",   "slot",      "session_id", "input_delay",     "force_input_relay",
        "transport", "bind",      "peer",       "turn_configured", "stun_host",
        "stun_port", "turn_host", "turn_port",  "ice_state",       "ice_path",
        "ice_nat",   "ice_local", "ice_remote"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["match"], "direct_ip");
    EXPECT_EQ(summary["slot"], 1);
    EXPECT_EQ(summary["ice_path"], "lan");
    EXPECT_EQ(summary["ice_nat"], "lan");
    uint64_t last = 0;
    bool saw_running = false;
    for (size_t i = 1; i < lines.size(); i++) {
        const nlohmann::json line = nlohmann::json::parse(lines[i], nullptr, false);
        ASSERT_FALSE(line.is_discarded()) << lines[i];
        EXPECT_FALSE(line.contains("type"));
        const uint64_t t = line["t_ms"];
        if (i > 1) {
            EXPECT_GE(t - last, 33u) << "at most one line every 33 ms at 100 Hz";
        }
        last = t;
        EXPECT_EQ(line["transport"], "lan");
        if (line["running"] == 1) saw_running = true;
    }
    EXPECT_TRUE(saw_running);
    EXPECT_EQ(vnet_lab_read(peers[1].output).find("turn_pass"), std::string::npos);
}

TEST_F(Match, TheDiagnosticsRateFollowsItsSetting) {
    const struct {
        const char* hz;  // null: unset
        const char* interval;
    } cases[] = {{nullptr, "500ms"}, {"0", "1000ms"}, {"x", "1000ms"}, {"100", "33ms"}, {"4", "250ms"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz ? c.hz : "unset");
        const int port = vnet_test_ephemeral_port();
        std::vector<std::string> env = {"SNES_NETPLAY=1", "SNES_NET_MODE=lockstep", "SNES_NET_DIAG=1",
                                        "SNES_NET_BIND=127.0.0.1:" + std::to_string(port),
                                        "SNES_NET_PEER=127.0.0.1:" + std::to_string(port + 1)};
        if (c.hz) env.push_back(std::string("SNES_NET_DIAG_HZ=") + c.hz);
        PeerRun lone =
            spawn("rate" + std::to_string(n++), {"--frames", "10", "--connect-timeout", "200"}, env);
        EXPECT_EQ(wait(lone, PELLORY_TEST_PATIENCE_MS), 11) << "the connect time-out";
        const std::string log = vnet_lab_read(lone.output);
        EXPECT_NE(
            log.find(std::string("snes_netplay: diag writing saves/netplay/net_diag.jsonl (SNES_NET_DIAG_HZ "
                                 "interval ") +
                     c.interval + ")"),
            std::string::npos)
            << log;
    }
}

// The host's automatic delay may raise D during this match (it is judged every 5 s once enough
// ticks were seen, so whether it happens before the last frame depends on the machine's speed):
// the seats' later pads then reach the wire further ahead, and the rows left open by the growth
// repeat the pad of the tick that grew it. A fixed-delay reference is wrong for such a run; this one
// replays the rows the seats actually sent, each checked against its seat's input file.
TEST_F(Match, RollbackUnderALossyLinkEndsOnTheSoloRunsState) {
    constexpr int FRAMES = 240;
    std::vector<PeerRun> peers =
        two_peers(FRAMES,
                  {"SNES_NET_MODE=rollback", "SNES_NET_DELAY=1", "VNET_SIM_LATENCY_MS=40",
                   "VNET_SIM_JITTER_MS=15", "VNET_SIM_LOSS_PCT=5"},
                  {"--trace-inputs"}, {"--trace-inputs"});
    for (const PeerRun& p : peers) EXPECT_EQ(wait(p, 90000), 0) << vnet_lab_read(p.output);
    expect_match_plays_the_wire_rows(peers, FRAMES, 1);
    uint32_t episodes = 0;
    for (int seat = 0; seat < 2; seat++) {
        const std::string log = vnet_lab_read(peers[seat].output);
        EXPECT_NE(log.find("snes_netplay: rollback drained — exiting"), std::string::npos);
        episodes += stat_of(log, "episodes");
    }
    EXPECT_GE(episodes, 1u) << "the link's delay must have made some prediction wrong";
}

// The same change of input delay at a known tick, on a clean link: the host raises D from 1 to 4
// at frame 100, so the reference over the wire rows must differ from the fixed-delay one and the
// match must still end on it. The host's own raises of D are off: on a loaded machine the first 100
// frames outlast the automatic delay's first judgement, and stalls there can bump D too, either of
// which would raise it before the change the test makes.
TEST_F(Match, ARollbackMatchWhoseDelayGrowsPlaysTheRowsTheSeatsSent) {
    constexpr int FRAMES = 240;
    std::vector<PeerRun> peers = two_peers(
        FRAMES, {"SNES_NET_MODE=rollback", "SNES_NET_DELAY=1", "RBE_RB_AUTO_DELAY=0", "RBE_RB_ADAPT_DELAY=0"},
        {"--trace-inputs", "--at", "100:delay=4"}, {"--trace-inputs"});
    for (const PeerRun& p : peers) EXPECT_EQ(wait(p, 60000), 0) << vnet_lab_read(p.output);
    expect_match_plays_the_wire_rows(peers, FRAMES, 1);
    const std::string guest = vnet_lab_read(peers[1].output);
    EXPECT_NE(guest.find("rbe: delay committed 1 → 4 (session)"), std::string::npos) << guest;
    const auto fixed = reference(FRAMES, 1);
    EXPECT_NE(np_peer_frame_crcs(peers[0].output).at(FRAMES - 1), fixed.at(FRAMES - 1))
        << "the change of delay must show in the state";
}

TEST_F(Match, ThreePeersMeetOverALanHubFromLaunchRecords) {
    constexpr int FRAMES = 120;
    const int port = vnet_test_ephemeral_port();
    const std::string hub = "127.0.0.1:" + std::to_string(port);
    std::vector<PeerRun> peers;
    for (int seat = 0; seat < 3; seat++) {
        std::vector<std::string> lines = {"local_slot=" + std::to_string(seat), "rollback=0", "lan_hub=1"};
        lines.push_back("bind=" + (seat ? "127.0.0.1:" + std::to_string(port + seat) : hub));
        lines.push_back("peer=" + (seat ? hub : std::string()));
        peers.push_back(spawn(
            "hub" + std::to_string(seat),
            {"--launch", launch_file("hub" + std::to_string(seat), lines), "--frames", std::to_string(FRAMES),
             "--inputs", write_inputs(dir_, seat, FRAMES), "--frame-ms", "4", "--multitap"},
            {"SNES_NET_SLOTS=3"}));
    }
    std::vector<std::map<uint32_t, std::string>> got;
    for (const PeerRun& p : peers) {
        EXPECT_EQ(wait(p, 60000), 0) << vnet_lab_read(p.output);
        got.push_back(np_peer_frame_crcs(p.output));
        ASSERT_EQ(got.back().size(), static_cast<size_t>(FRAMES)) << vnet_lab_read(p.output);
    }
    EXPECT_NE(vnet_lab_read(peers[0].output).find("started transport=lan slot=0"), std::string::npos);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[0], got[2]);
}

TEST_F(Match, AKilledPeerEndsTheOtherWithPeerDisconnect) {
    const int port = vnet_test_ephemeral_port();
    const std::string a = "127.0.0.1:" + std::to_string(port), b = "127.0.0.1:" + std::to_string(port + 1);
    PeerRun host =
        spawn("host",
              {"--launch", launch_file("host", {"local_slot=0", "rollback=0", "bind=" + a, "peer=" + b}),
               "--frames", "100000", "--frame-ms", "4"},
              {});
    PeerRun guest =
        spawn("guest",
              {"--launch", launch_file("guest", {"local_slot=1", "rollback=0", "bind=" + b, "peer=" + a}),
               "--frames", "100000", "--frame-ms", "4"},
              {});
    // Once both run the match, take the guest away without a goodbye.
    for (const PeerRun* peer : {&host, &guest})
        ASSERT_TRUE(pellory_test_wait_until(
            [&] { return vnet_lab_read(peer->output).find("RUNNING") != std::string::npos; },
            PELLORY_TEST_PATIENCE_MS, 20))
            << vnet_lab_read(peer->output);
    // The host ends on the guest's silence (1.5 s of its own clock), not at the end of its frames.
    platform_stop_process(guest.pid, 0);
    EXPECT_EQ(wait(host, PELLORY_TEST_PATIENCE_MS), 10) << vnet_lab_read(host.output);
    const std::string log = vnet_lab_read(host.output);
    EXPECT_NE(log.find("snes_netplay: ended (peer_disconnect) — returning to lobby"), std::string::npos)
        << log;
}

// Regression: with three seats the barrier ended a match only when the whole session went
// silent, so a guest that vanished left the two others frozen at one tick for ever, each still
// hearing the other. Every remaining peer must now end with its reason line and exit code 10, and
// a direct match (not launched from the lobby) must say why it ended as well.
TEST_F(Match, AVanishedSeatEndsEveryRemainingPeerWithItsReason) {
    const struct {
        const char* name;
        int seats;
        bool launched;  // from a launch record (the lobby's road) or from SNES_NET_* (direct)
        int rollback;
    } cases[] = {{"three seats, delay-sync", 3, true, 0},
                 {"three seats, rollback", 3, true, 1},
                 {"two seats, direct", 2, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = vnet_test_ephemeral_port();
        auto at = [&](int seat) { return "127.0.0.1:" + std::to_string(port + seat); };
        std::vector<PeerRun> peers;
        for (int seat = 0; seat < c.seats; seat++) {
            const std::string name = std::string("gone") + std::to_string(c.rollback) +
                                     std::to_string(c.seats) + "_" + std::to_string(seat);
            std::vector<std::string> args = {"--frames", "100000", "--frame-ms", "4"};
            std::vector<std::string> env;
            if (c.launched) {
                std::vector<std::string> lines = {
                    "local_slot=" + std::to_string(seat), "rollback=" + std::to_string(c.rollback),
                    "lan_hub=1", "bind=" + at(seat), "peer=" + (seat ? at(0) : std::string())};
                args.insert(args.end(), {"--launch", launch_file(name, lines), "--multitap"});
                env.push_back("SNES_NET_SLOTS=" + std::to_string(c.seats));
                // The host's diagnostics log must show the stall the lost seat causes.
                if (seat == 0) env.insert(env.end(), {"SNES_NET_DIAG=1", "SNES_NET_DIAG_HZ=30"});
            } else {
                env = {"SNES_NETPLAY=1", "SNES_NET_MODE=lockstep", "SNES_NET_SLOT=" + std::to_string(seat),
                       "SNES_NET_BIND=" + at(seat), "SNES_NET_PEER=" + at(1 - seat)};
            }
            peers.push_back(spawn(name, args, env));
            ASSERT_GT(peers.back().pid, 0);
        }
        const uint64_t deadline = platform_ticks_ms() + PELLORY_TEST_PATIENCE_MS;
        auto all_running = [&] {
            for (const PeerRun& p : peers)
                if (vnet_lab_read(p.output).find("RUNNING") == std::string::npos) return false;
            return true;
        };
        while (!all_running() && platform_ticks_ms() < deadline) platform_sleep_ms(20);
        ASSERT_TRUE(all_running()) << vnet_lab_read(peers[0].output);
        // The last seat disappears without a goodbye.
        platform_stop_process(peers.back().pid, 0);
        for (int seat = 0; seat + 1 < c.seats; seat++) {
            EXPECT_EQ(wait(peers[static_cast<size_t>(seat)], PELLORY_TEST_PATIENCE_MS), 10)
                << "seat " << seat;
            const std::string log = vnet_lab_read(peers[static_cast<size_t>(seat)].output);
            const std::string ended = c.launched
                                          ? "snes_netplay: ended (peer_disconnect) — returning to lobby\n"
                                          : "snes_netplay: ended (peer_disconnect)\n";
            EXPECT_NE(log.find(ended), std::string::npos) << "seat " << seat << ": " << log;
            // Seat 0 lost the vanished seat itself; the others may hear the host's goodbye first.
            if (seat == 0) {
                EXPECT_NE(log.find(silent_line(c.seats - 1)), std::string::npos) << log;
            }
        }
        if (!c.launched) continue;
        // Regression: under rollback the log named every stall "ok", the session's admission
        // being idle while the driver stalled. The wait for the lost seat shows as a stall.
        bool stalled = false;
        const std::string diag = dir_ + "/gone" + std::to_string(c.rollback) + std::to_string(c.seats) +
                                 "_0/saves/netplay/net_diag.jsonl";
        for (const std::string& line : vnet_lab_lines(diag)) {
            const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("stall") && j["stall"] != "ok" && j["consec_stalls"] > 0 &&
                j["stall_ms"] > 0)
                stalled = true;
        }
        EXPECT_TRUE(stalled) << vnet_lab_read(diag);
    }
}

// Regression: when the hub of a three-seat match died, a guest could name a seat that did not
// leave (seat 2 with seat 0 killed): it hears the other guest only through
// the hub, so both fall silent together and the one heard last a millisecond earlier was named.
// Every guest must name the hub, and only the hub.
TEST_F(Match, AKilledHubIsTheSeatEveryGuestNames) {
    for (const int rollback : {0, 1}) {
        SCOPED_TRACE(rollback ? "rollback" : "delay-sync");
        const int port = vnet_test_ephemeral_port();
        auto at = [&](int seat) { return "127.0.0.1:" + std::to_string(port + seat); };
        std::vector<PeerRun> peers;
        for (int seat = 0; seat < 3; seat++) {
            const std::string name = "hubgone" + std::to_string(rollback) + "_" + std::to_string(seat);
            const std::vector<std::string> lines = {
                "local_slot=" + std::to_string(seat), "rollback=" + std::to_string(rollback), "lan_hub=1",
                "bind=" + at(seat), "peer=" + (seat ? at(0) : std::string())};
            peers.push_back(spawn(
                name,
                {"--launch", launch_file(name, lines), "--frames", "100000", "--frame-ms", "4", "--multitap"},
                {"SNES_NET_SLOTS=3"}));
            ASSERT_GT(peers.back().pid, 0);
        }
        ASSERT_TRUE(pellory_test_wait_until(
            [&] {
                for (const PeerRun& p : peers)
                    if (vnet_lab_read(p.output).find("RUNNING") == std::string::npos) return false;
                return true;
            },
            PELLORY_TEST_PATIENCE_MS, 20))
            << vnet_lab_read(peers[0].output);
        // The hub disappears without a goodbye.
        platform_stop_process(peers[0].pid, 0);
        for (int seat = 1; seat < 3; seat++) {
            const PeerRun& p = peers[static_cast<size_t>(seat)];
            EXPECT_EQ(wait(p, PELLORY_TEST_PATIENCE_MS), 10)
                << "seat " << seat << ": " << vnet_lab_read(p.output);
            const std::string log = vnet_lab_read(p.output);
            EXPECT_NE(log.find("snes_netplay: ended (peer_disconnect) — returning to lobby"),
                      std::string::npos)
                << "seat " << seat << ": " << log;
            EXPECT_NE(log.find(silent_line(0)), std::string::npos) << "seat " << seat << ": " << log;
            for (const int other : {1, 2}) {
                EXPECT_EQ(log.find(silent_line(other)), std::string::npos) << "seat " << seat << ": " << log;
                EXPECT_EQ(log.find(left_line(other)), std::string::npos) << "seat " << seat << ": " << log;
            }
        }
    }
}

// The frames a peer ran, from its "END frames=N" line; -1 without one.
int frames_run_of(const std::string& log) {
    const size_t at = log.find("END frames=");
    return at == std::string::npos ? -1 : std::stoi(log.substr(at + 11));
}

// Seat `seat` refused the match for the boot digests and ended for that reason, with no frame run
// after tick 0, whose state is compared.
void expect_refused_at_the_start(const std::string& log, int seat) {
    EXPECT_NE(log.find("snes_netplay: match refused (boot_digest_mismatch) at sim="), std::string::npos)
        << "seat " << seat << ": " << log;
    EXPECT_NE(log.find("snes_netplay: ended (boot_digest_mismatch) — returning to lobby"), std::string::npos)
        << "seat " << seat << ": " << log;
    const int frames = frames_run_of(log);
    EXPECT_GE(frames, 0) << log;
    EXPECT_LE(frames, 1) << "seat " << seat << ": no frame after tick 0, whose state is compared";
}

// Regression: a delay-sync match in which one seat ran another revision of the ROM (one constant
// changed) played to its end and exited 0 on every peer, their states apart from the first frame,
// while a rollback match refused the same case at tick 1. In both modes, over a direct link and
// through the LAN hub, every peer must now end with the rollback match's reason and exit code
// after the one frame whose state the peers compare, before any frame more.
TEST_F(Match, ASeatOnAnotherRevisionOfTheRomEndsEveryPeerAtTheStart) {
    const std::string other_rom = std::string(PELLORY_TEST_ROM_DIR) + "/np_mix_alt.sfc";
    for (const int rollback : {0, 1}) {
        for (const int seats : {2, 3}) {
            SCOPED_TRACE((rollback ? "rollback, " : "delay-sync, ") + std::to_string(seats) + " seats");
            const int port = vnet_test_ephemeral_port();
            auto at = [&](int seat) { return "127.0.0.1:" + std::to_string(port + seat); };
            std::vector<PeerRun> peers;
            for (int seat = 0; seat < seats; seat++) {
                const std::string name =
                    "rev" + std::to_string(rollback) + std::to_string(seats) + "_" + std::to_string(seat);
                std::vector<std::string> lines = {"local_slot=" + std::to_string(seat),
                                                  "rollback=" + std::to_string(rollback), "bind=" + at(seat)};
                std::vector<std::string> args = {"--frames", "600", "--frame-ms", "4"};
                std::vector<std::string> env;
                if (seats == 2) {
                    lines.push_back("peer=" + at(1 - seat));
                } else {
                    lines.insert(lines.end(), {"lan_hub=1", "peer=" + (seat ? at(0) : std::string())});
                    args.push_back("--multitap");
                    env.push_back("SNES_NET_SLOTS=" + std::to_string(seats));
                }
                // The last seat runs the other revision.
                if (seat == seats - 1) args.insert(args.end(), {"--rom", other_rom});
                args.insert(args.end(), {"--launch", launch_file(name, lines)});
                peers.push_back(spawn(name, args, env));
                ASSERT_GT(peers.back().pid, 0);
            }
            for (int seat = 0; seat < seats; seat++) {
                const PeerRun& p = peers[static_cast<size_t>(seat)];
                EXPECT_EQ(wait(p, PELLORY_TEST_PATIENCE_MS), 10)
                    << "seat " << seat << ": " << vnet_lab_read(p.output);
                const std::string log = vnet_lab_read(p.output);
                // At its tick 0, or before it once the other seats' digests differ among themselves.
                expect_refused_at_the_start(log, seat);
            }
        }
    }
}

// Regression: in that match of three seats through the LAN hub, a guest that had not run its
// first frame when the other two refused (a slow start, a loaded machine) heard them leave before
// it compared anything, and ended with peer_disconnect: its player was told the others stopped
// responding, and a rejoin met the same refusal. Seat 1 holds before its first frame, once it has
// sent what the others need to run theirs, until seats 0 and 2 have ended; let go, it must end
// with their reason and exit code. So must it when the other two are of a build whose goodbye
// names no reason (the delay-sync seat compares their boot digests among themselves).
TEST_F(Match, AGuestHeldBeforeItsFirstFrameEndsWithTheReasonTheOthersRefusedFor) {
    const std::string other_rom = std::string(PELLORY_TEST_ROM_DIR) + "/np_mix_alt.sfc";
    struct Case {
        int rollback;
        bool earlier;  // seats 0 and 2 leave with an earlier build's goodbye
    };
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{0, true}}) {
        const int rollback = c.rollback;
        SCOPED_TRACE(std::string(rollback ? "rollback" : "delay-sync") +
                     (c.earlier ? ", earlier goodbyes" : ""));
        const int port = vnet_test_ephemeral_port();
        auto at = [&](int seat) { return "127.0.0.1:" + std::to_string(port + seat); };
        const std::string release = dir_ + "/release" + std::to_string(rollback) + (c.earlier ? "e" : "");
        std::vector<PeerRun> peers;
        for (int seat = 0; seat < 3; seat++) {
            const std::string name =
                "held" + std::to_string(rollback) + (c.earlier ? "e" : "") + "_" + std::to_string(seat);
            const std::vector<std::string> lines = {
                "local_slot=" + std::to_string(seat), "rollback=" + std::to_string(rollback),
                "bind=" + at(seat), "lan_hub=1", "peer=" + (seat ? at(0) : std::string())};
            std::vector<std::string> args = {"--frames", "600", "--frame-ms", "4", "--multitap"};
            if (seat == 1) args.insert(args.end(), {"--hold-first-frame", release});
            if (seat == 2) args.insert(args.end(), {"--rom", other_rom});
            if (seat != 1 && c.earlier) args.push_back("--earlier-goodbye");
            args.insert(args.end(), {"--launch", launch_file(name, lines)});
            peers.push_back(spawn(name, args, {"SNES_NET_SLOTS=3"}));
            ASSERT_GT(peers.back().pid, 0);
        }
        auto let_go = [&] {
            std::FILE* f = std::fopen(release.c_str(), "w");
            return f && std::fclose(f) == 0;
        };
        // However the test ends, the held seat is let go and no peer outlives it.
        std::vector<bool> ended(3, false);
        struct Cleanup {
            std::function<void()> run;
            ~Cleanup() { run(); }
        } cleanup{[&] {
            let_go();
            for (size_t i = 0; i < peers.size(); i++)
                if (!ended[i]) platform_stop_process(peers[i].pid, 0);
        }};
        const PeerRun& held = peers[1];
        ASSERT_TRUE(pellory_test_wait_until(
            [&] { return vnet_lab_read(held.output).find("HOLD admitted=") != std::string::npos; },
            PELLORY_TEST_PATIENCE_MS, 20))
            << vnet_lab_read(held.output);
        for (const int seat : {0, 2}) {
            const PeerRun& p = peers[static_cast<size_t>(seat)];
            EXPECT_EQ(wait(p, PELLORY_TEST_PATIENCE_MS), 10)
                << "seat " << seat << ": " << vnet_lab_read(p.output);
            ended[static_cast<size_t>(seat)] = true;
            EXPECT_NE(vnet_lab_read(p.output).find("BOOT DIGEST MISMATCH"), std::string::npos)
                << "seat " << seat << ": " << vnet_lab_read(p.output);
        }
        ASSERT_TRUE(let_go());
        EXPECT_EQ(wait(held, PELLORY_TEST_PATIENCE_MS), 10) << vnet_lab_read(held.output);
        ended[1] = true;
        for (int seat = c.earlier ? 1 : 0; seat < (c.earlier ? 2 : 3); seat++) {
            const std::string log = vnet_lab_read(peers[static_cast<size_t>(seat)].output);
            expect_refused_at_the_start(log, seat);
            EXPECT_FALSE(names_a_seat_gone(log)) << "seat " << seat << ": " << log;
        }
    }
}

// Regression: a host started without a peer endpoint (a LAN room's host) took the source of the
// first datagram with the right magic, checksum and session number, so datagrams replayed from
// another port before the guest came took the guest's seat and neither seat ran a tick. With the
// room's match key in every launch record the host takes only the guests that prove it: the match
// plays to its end (on the solo run's state with two seats, alike on every peer with more) while
// the intruder keeps sending. Regression: the LAN hub of three or four seats challenged nobody,
// so there the intruder took the guests' seats and the real guests timed out.
TEST_F(Match, DatagramsFromAnotherPortBeforeTheGuestsDoNotTakeTheirSeats) {
    constexpr int FRAMES = 120;
    for (const int seats : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(seats) + " seats");
        const int port = vnet_test_ephemeral_port();
        auto at = [&](int seat) { return "127.0.0.1:" + std::to_string(port + seat); };
        const std::string key = "match_key=0123456789abcdef";
        auto peer = [&](int seat) {
            const std::string name = "spoof" + std::to_string(seats) + "_" + std::to_string(seat);
            std::vector<std::string> lines = {"local_slot=" + std::to_string(seat), "rollback=0", key,
                                              "bind=" + at(seat), "peer=" + (seat ? at(0) : std::string())};
            std::vector<std::string> args = {"--frames",   std::to_string(FRAMES),
                                             "--inputs",   write_inputs(dir_, seat, FRAMES),
                                             "--frame-ms", "4"};
            std::vector<std::string> env;
            if (seats > 2) {
                lines.push_back("lan_hub=1");
                args.push_back("--multitap");
                env.push_back("SNES_NET_SLOTS=" + std::to_string(seats));
            }
            args.insert(args.end(), {"--launch", launch_file(name, lines)});
            return spawn(name, args, env);
        };
        PeerRun host = peer(0);
        // The intruder plays every guest's handshake and rows of this session (42) from a port of
        // its own.
        std::atomic<bool> stop{false};
        std::thread intruder([&] {
            uint64_t sock = vnet_os_socket_create_dgram();
            const VNetSockAddr to = vnet_sockaddr_ipv4(0x7F000001u, static_cast<uint16_t>(port));
            VNetInputRow row{};
            row.payload_length = 4;
            uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
            for (uint32_t tick = 0; !stop.load(); tick++) {
                row.tick = tick;
                for (uint8_t seat = 1; seat < seats; seat++) {
                    const int hello = vnet_proto_encode_hello(buf, sizeof buf, VNET_PROTO_MAGIC, 42, seat,
                                                              static_cast<uint8_t>(seats), 2);
                    vnet_os_sendto(sock, buf, hello, &to);
                    const int ready = vnet_proto_encode_ready(buf, sizeof buf, VNET_PROTO_MAGIC, 42, seat);
                    vnet_os_sendto(sock, buf, ready, &to);
                    const int input =
                        vnet_proto_encode_input(buf, sizeof buf, VNET_PROTO_MAGIC, 42, seat, 0, 0, &row, 1);
                    vnet_os_sendto(sock, buf, input, &to);
                }
                platform_sleep_ms(5);
            }
            vnet_os_socket_destroy(&sock);
        });
        // The guests come once the host has heard the intruder and asked it for the key.
        const uint64_t deadline = platform_ticks_ms() + PELLORY_TEST_PATIENCE_MS;
        while (vnet_lab_read(host.output).find("to prove this match's key") == std::string::npos &&
               platform_ticks_ms() < deadline)
            platform_sleep_ms(20);
        std::vector<PeerRun> peers = {host};
        for (int seat = 1; seat < seats; seat++) peers.push_back(peer(seat));
        std::vector<int> status;
        for (const PeerRun& p : peers) status.push_back(wait(p, 60000));
        stop.store(true);
        intruder.join();
        for (int seat = 0; seat < seats; seat++)
            ASSERT_EQ(status[static_cast<size_t>(seat)], 0)
                << "seat " << seat << ": " << vnet_lab_read(peers[static_cast<size_t>(seat)].output);
        const auto host_crcs = np_peer_frame_crcs(host.output);
        ASSERT_EQ(host_crcs.size(), static_cast<size_t>(FRAMES));
        if (seats == 2) {
            EXPECT_EQ(host_crcs, reference(FRAMES, 2, "pads0.txt", "pads1.txt"));
        }
        for (const PeerRun& p : peers) EXPECT_EQ(np_peer_frame_crcs(p.output), host_crcs);
        const std::string log = vnet_lab_read(host.output);
        if (seats == 2) {
            EXPECT_NE(log.find("proved the match key; taking it as the peer"), std::string::npos) << log;
        } else {
            for (int seat = 1; seat < seats; seat++)
                EXPECT_NE(
                    log.find(at(seat) + " proved the match key; taking it as seat " + std::to_string(seat)),
                    std::string::npos)
                    << log;
        }
    }
}

TEST_F(Match, ALonePeerTimesOutAfterItsHookRan) {
    const int port = vnet_test_ephemeral_port();
    PeerRun lone =
        spawn("lone",
              {"--launch",
               launch_file("lone", {"local_slot=0", "rollback=0", "bind=127.0.0.1:" + std::to_string(port),
                                    "peer=127.0.0.1:" + std::to_string(port + 1)}),
               "--frames", "10", "--connect-timeout", "300"},
              {});
    EXPECT_EQ(wait(lone, PELLORY_TEST_PATIENCE_MS), 11);
    const std::string log = vnet_lab_read(lone.output);
    const size_t hook = log.find("TIMEOUT_HOOK");
    const size_t ended = log.find("snes_netplay: ended (connect_timeout) — returning to lobby");
    ASSERT_NE(hook, std::string::npos) << log;
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "snes_netplay: waiting for peer transport=lan timeout=300ms"), 1u) << log;
    // Regression: the time-out ended the match without a word of why.
    EXPECT_NE(log.find("snes_netplay: no connection to the other player within 300 ms (connect_timeout_lan)"),
              std::string::npos)
        << log;
}

TEST_F(Match, QuitCodesEndTheMatchWithTheirReasons) {
    const struct {
        const char* code;
        const char* reason;
        int exit_code;
    } cases[] = {{"2", "sdl_quit", 12}, {"1", "escape", 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const int port = vnet_test_ephemeral_port();
        const std::string a = "127.0.0.1:" + std::to_string(port),
                          b = "127.0.0.1:" + std::to_string(port + 1);
        PeerRun host =
            spawn(std::string("qh") + c.code,
                  {"--launch", launch_file("qh", {"local_slot=0", "rollback=0", "bind=" + a, "peer=" + b}),
                   "--frames", "100000", "--frame-ms", "4", "--quit-at", std::string("40:") + c.code},
                  {});
        PeerRun guest =
            spawn(std::string("qg") + c.code,
                  {"--launch", launch_file("qg", {"local_slot=1", "rollback=0", "bind=" + b, "peer=" + a}),
                   "--frames", "100000", "--frame-ms", "4"},
                  {});
        EXPECT_EQ(wait(host, PELLORY_TEST_PATIENCE_MS), c.exit_code) << vnet_lab_read(host.output);
        EXPECT_NE(vnet_lab_read(host.output).find(std::string("snes_netplay: ended (") + c.reason + ")"),
                  std::string::npos);
        // The host's goodbye ends the guest.
        EXPECT_EQ(wait(guest, PELLORY_TEST_PATIENCE_MS), 10) << vnet_lab_read(guest.output);
    }
}

// Regression: a player who left (Escape) ended the seats that stayed with peer_disconnect, their
// logs saying the seat "left or was silent for 1500 ms" and their players told that the other one
// stopped responding, though the goodbye came at once. In three seats through the LAN hub, the
// guest that leaves names its leaving, and both seats that stay end on a player's leaving, with
// the same reason and exit code, and name the seat as left, not as silent.
TEST_F(Match, APlayerWhoLeavesEndsTheSeatsThatStayWithItsLeaving) {
    const int port = vnet_test_ephemeral_port();
    auto at = [&](int seat) { return "127.0.0.1:" + std::to_string(port + seat); };
    std::vector<PeerRun> peers;
    for (int seat = 0; seat < 3; seat++) {
        const std::string name = "leave" + std::to_string(seat);
        const std::vector<std::string> lines = {"local_slot=" + std::to_string(seat), "rollback=0",
                                                "lan_hub=1", "bind=" + at(seat),
                                                "peer=" + (seat ? at(0) : std::string())};
        std::vector<std::string> args = {
            "--launch", launch_file(name, lines), "--frames", "100000", "--frame-ms", "4", "--multitap"};
        if (seat == 1) args.insert(args.end(), {"--quit-at", "200:1"});
        peers.push_back(spawn(name, args, {"SNES_NET_SLOTS=3"}));
        ASSERT_GT(peers.back().pid, 0);
    }
    EXPECT_EQ(wait(peers[1], PELLORY_TEST_PATIENCE_MS), 13) << vnet_lab_read(peers[1].output);
    EXPECT_NE(vnet_lab_read(peers[1].output).find("snes_netplay: ended (escape) — returning to lobby"),
              std::string::npos)
        << vnet_lab_read(peers[1].output);
    for (const int seat : {0, 2}) {
        const PeerRun& p = peers[static_cast<size_t>(seat)];
        EXPECT_EQ(wait(p, PELLORY_TEST_PATIENCE_MS), 10)
            << "seat " << seat << ": " << vnet_lab_read(p.output);
        const std::string log = vnet_lab_read(p.output);
        EXPECT_NE(log.find("snes_netplay: ended (peer_left) — returning to lobby"), std::string::npos)
            << "seat " << seat << ": " << log;
        for (int other = 0; other < 3; other++)
            EXPECT_EQ(log.find(silent_line(other)), std::string::npos) << "seat " << seat << ": " << log;
    }
    // The hub heard the guest's goodbye itself; the other guest, the guest's or the hub's, which
    // names the hub's own end: a player's leaving, not one of its own.
    EXPECT_NE(vnet_lab_read(peers[0].output).find(left_line(1) + " (escape)"), std::string::npos)
        << vnet_lab_read(peers[0].output);
    const std::string guest = vnet_lab_read(peers[2].output);
    EXPECT_TRUE(guest.find(left_line(1) + " (escape)") != std::string::npos ||
                guest.find(left_line(0) + " (peer_left)\n") != std::string::npos)
        << guest;
}

// A state changed behind the guest's back (its work RAM at frame 60) leaves the peers diverged.
// Whichever finds it first, both end with that reason: the other is told before the finder's
// goodbye, and does not report the finder gone.
TEST_F(Match, ARollbackRefusalPrintsTheRefusalLine) {
    constexpr int FRAMES = 400;
    std::vector<PeerRun> peers =
        two_peers(FRAMES, {"SNES_NET_MODE=rollback", "SNES_NET_DELAY=1"}, {}, {"--fault-frame", "60"});
    for (const PeerRun& p : peers) {
        const int status = wait(p, 60000);
        const std::string log = vnet_lab_read(p.output);
        EXPECT_EQ(status, 10) << log;
        EXPECT_NE(log.find("snes_netplay: match refused (state_diverged) at sim="), std::string::npos) << log;
        EXPECT_NE(log.find("— leaving the match\n"), std::string::npos) << log;
        EXPECT_NE(log.find("snes_netplay: ended (state_diverged)\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("(peer_disconnect)"), std::string::npos) << log;
    }
}

TEST_F(Match, DelaySpikesLatchStarvationLateAndTheMatchStillAgrees) {
    constexpr int FRAMES = 360;
    std::vector<PeerRun> peers = two_peers(FRAMES, {"SNES_NET_MODE=lockstep", "SNES_NET_DELAY=2",
                                                    "VNET_SIM_LATENCY_MS=30", "VNET_SIM_JITTER_MS=120"});
    for (const PeerRun& p : peers) EXPECT_EQ(wait(p, 120000), 0) << vnet_lab_read(p.output);
    const auto ref = reference(FRAMES, 2);
    size_t latched = 0, cleared = 0;
    for (int seat = 0; seat < 2; seat++) {
        const std::string log = vnet_lab_read(peers[seat].output);
        const auto got = np_peer_frame_crcs(peers[seat].output);
        ASSERT_EQ(got.size(), static_cast<size_t>(FRAMES)) << log;
        EXPECT_EQ(got, ref) << "seat " << seat;
        for (size_t at = log.find("delay_sync_starvation latched sim="); at != std::string::npos;
             at = log.find("delay_sync_starvation latched sim=", at + 1)) {
            latched++;
            EXPECT_GE(std::stoul(log.substr(at + 34)), 60u) << "never in the first 60 ticks";
        }
        cleared += occurrences(log, "delay_sync_starvation cleared sim=");
    }
    EXPECT_GE(latched, 1u);
    EXPECT_GE(cleared, 1u) << "a latch clears once the remote inputs lead again";
}

}  // namespace

namespace {

// ---- online matches over ICE ------------------------------------------------------------------

class IceMatch : public Match {
   protected:
    void SetUp() override {
        Match::SetUp();
        std::random_device rd;
        turn_.user = "np" + std::to_string(rd() % 100000);
        turn_.pass = "pw" + std::to_string(rd()) + std::to_string(rd());
        ASSERT_TRUE(vnet_test_turn_start(&turn_, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN))
            << vnet_lab_read(turn_.log_path);
        ASSERT_TRUE(lobby_.start());
        serve_turn(true);
    }
    void TearDown() override {
        lobby_.stop();
        vnet_test_turn_stop(&turn_);
    }

    // Whether the lobby answers get_turn_credentials with coturn (STUN and TURN on one port).
    void serve_turn(bool on) {
        lobby_.command({{"cmd", "rooms"}, {"turn", on ? lobby_turn_answer(turn_) : nlohmann::json(nullptr)}});
        lobby_.command({{"cmd", "sync"}, {"id", ++syncs_}});
        ASSERT_FALSE(lobby_.wait_for(lobby_ev("sync", "id", syncs_), PELLORY_TEST_PATIENCE_MS).is_null());
    }

    // A peer of an online match: SNES_NET_* with the ICE transport; the interface probe stays on
    // loopback.
    PeerRun online_peer(const std::string& name, int seat, int frames, const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env) {
        std::vector<std::string> env = {"SNES_NETPLAY=1", "SNES_NET_SLOT=" + std::to_string(seat),
                                        "SNES_NET_TRANSPORT=ice", "VNET_IPV4_PROBE_ADDRESS=127.0.0.1"};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<std::string> argv = {"--lobby", lobby_.url(), "--frames", std::to_string(frames)};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(name, argv, env);
    }

    // Waits for a peer while the lobby's event log is drained, so that the server never blocks on
    // a full pipe in the middle of the match's signalling.
    int wait_draining(const PeerRun& run, int timeout_ms) {
        const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(timeout_ms);
        for (;;) {
            const int status = platform_wait_process(run.pid, 50);
            lobby_.poll();
            if (status != -2) return status;
            if (platform_ticks_ms() >= deadline) return platform_stop_process(run.pid, 500);
        }
    }

    // The room the host opened, from its "LOBBY id" line.
    std::string lobby_id_of(const PeerRun& host) {
        const uint64_t deadline = platform_ticks_ms() + PELLORY_TEST_PATIENCE_MS;
        while (platform_ticks_ms() < deadline) {
            lobby_.poll();
            for (const std::string& line : vnet_lab_lines(host.output))
                if (line.rfind("LOBBY ", 0) == 0) return line.substr(6);
            if (platform_wait_process(host.pid, 20) != -2) break;
        }
        return "";
    }

    // A guest seated in `room` that runs no match of its own: an np_peer lobby client whose
    // signals reach the host as its guest's do. False after a failure was added.
    bool seat_lobby_guest(JsonChild* guest, const std::string& room) {
        const auto idle = [this] { lobby_.poll(); };
        if (!guest->start({lobby_test_np_peer()})) return false;
        guest->command({{"cmd", "connect"}, {"url", lobby_.url()}});
        EXPECT_EQ(guest->wait_for(lobby_ev("connect"), PELLORY_TEST_PATIENCE_MS, idle).value("result", -9),
                  0);
        guest->command({{"cmd", "wait_ready"}, {"ms", PELLORY_TEST_PATIENCE_MS}});
        if (guest->wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS, idle).value("ready", 0) != 1)
            return false;
        guest->command({{"cmd", "join"}, {"lobby_id", room}, {"bind", ""}});
        guest->wait_for(lobby_ev("room", "op", "join"), PELLORY_TEST_PATIENCE_MS, idle);
        return pellory_test_wait_until(
            [&] {
                guest->command({{"cmd", "pump"}, {"ms", 20}});
                guest->wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS, idle);
                guest->command({{"cmd", "room_status"}});
                return guest->wait_for(lobby_ev("room", "op", "room_status"), PELLORY_TEST_PATIENCE_MS, idle)
                           .value("in_lobby", 0) == 1;
            },
            PELLORY_TEST_PATIENCE_MS, 0);
    }

    // The guest sends one signal to the room's host (no recipient) and pumps it out.
    void guest_signal(JsonChild* guest, int type, const std::string& text) {
        const auto idle = [this] { lobby_.poll(); };
        guest->command({{"cmd", "send_signal"}, {"to", ""}, {"type", type}, {"flag", 0}, {"text", text}});
        EXPECT_EQ(guest->wait_for(lobby_ev("room", "op", "send_signal"), PELLORY_TEST_PATIENCE_MS, idle)
                      .value("result", -9),
                  0);
        guest->command({{"cmd", "pump"}, {"ms", 50}});
        guest->wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS, idle);
    }

    // A host that opens a room alone and waits for a guest far beyond the tests' patience, and the
    // room's id once the host waits.
    PeerRun waiting_host(const std::string& name, std::string* room, const std::vector<std::string>& env) {
        PeerRun host = online_peer(name, 0, 10, {"--lobby-alone", "--connect-timeout", "600000"}, env);
        *room = lobby_id_of(host);
        EXPECT_TRUE(pellory_test_wait_until(
            [&] {
                lobby_.poll();
                return vnet_lab_read(host.output).find("snes_netplay: waiting for peer") != std::string::npos;
            },
            PELLORY_TEST_PATIENCE_MS, 20))
            << vnet_lab_read(host.output);
        return host;
    }

    VNetTestTurn turn_;
    FakeLobby lobby_;
    int syncs_ = 0;
};

// The selected pair as the diagnostics log's summary names it, and whether every statistics line
// after it says the same.
struct DiagPath {
    nlohmann::json summary;
    std::vector<std::string> stat_paths;
    std::vector<int> stat_turn;
};

DiagPath diag_path(const std::string& peer_dir) {
    DiagPath out;
    const std::vector<std::string> lines = vnet_lab_lines(peer_dir + "/saves/netplay/net_diag.jsonl");
    for (size_t i = 0; i < lines.size(); i++) {
        const nlohmann::json line = nlohmann::json::parse(lines[i], nullptr, false);
        if (line.is_discarded()) continue;
        if (i == 0) {
            out.summary = line;
            continue;
        }
        out.stat_paths.push_back(line.value("ice_path", ""));
        out.stat_turn.push_back(line.value("turn", -1));
    }
    return out;
}

TEST_F(IceMatch, PeersMeetOverIceThroughTheLobbyAndAgreeWithTheSoloRunEveryFrame) {
    constexpr int FRAMES = 180;
    const struct {
        const char* what;
        bool force_turn;
    } cases[] = {{"host and STUN candidates", false}, {"FORCE_TURN", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++);
        std::vector<std::string> env = {"SNES_NET_MODE=lockstep", "SNES_NET_DELAY=3", "SNES_NET_DIAG=1",
                                        "SNES_NET_DIAG_HZ=10"};
        if (c.force_turn) env.push_back("SNES_NET_FORCE_TURN=1");
        const std::vector<std::string> common = {"--frame-ms", "4"};
        std::vector<std::string> host_args = {"--inputs", write_inputs(dir_, 0, FRAMES)};
        host_args.insert(host_args.end(), common.begin(), common.end());
        PeerRun host = online_peer("ice-host" + tag, 0, FRAMES, host_args, env);
        const std::string room = lobby_id_of(host);
        ASSERT_FALSE(room.empty()) << vnet_lab_read(host.output);
        std::vector<std::string> guest_args = {"--join", room, "--inputs", write_inputs(dir_, 1, FRAMES)};
        guest_args.insert(guest_args.end(), common.begin(), common.end());
        PeerRun guest = online_peer("ice-guest" + tag, 1, FRAMES, guest_args, env);
        EXPECT_EQ(wait_draining(host, 90000), 0) << vnet_lab_read(host.output);
        EXPECT_EQ(wait_draining(guest, PELLORY_TEST_PATIENCE_MS), 0) << vnet_lab_read(guest.output);

        const auto ref = reference(FRAMES, 3);
        ASSERT_EQ(ref.size(), static_cast<size_t>(FRAMES));
        const PeerRun* peers[2] = {&host, &guest};
        for (int seat = 0; seat < 2; seat++) {
            SCOPED_TRACE("seat " + std::to_string(seat));
            const std::string log = vnet_lab_read(peers[seat]->output);
            EXPECT_EQ(np_peer_frame_crcs(peers[seat]->output), ref) << log;
            EXPECT_NE(log.find("snes_netplay: started transport=ice slot=" + std::to_string(seat)),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("peer=(ice)"), std::string::npos) << log;
            EXPECT_NE(log.find("snes_netplay: ICE stun=127.0.0.1:" + std::to_string(turn_.port) +
                               " turn=127.0.0.1:" + std::to_string(turn_.port) + " user=" + turn_.user),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find(turn_.pass), std::string::npos) << "the TURN password never reaches the log";
            EXPECT_EQ(log.find("FORCE_TURN — ICE will use relay-only candidates") != std::string::npos,
                      c.force_turn)
                << log;

            const std::string dir = dir_ + "/ice-" + (seat ? "guest" : "host") + tag;
            const DiagPath diag = diag_path(dir);
            ASSERT_TRUE(diag.summary.is_object()) << log;
            EXPECT_EQ(diag.summary.value("match", ""), "hosted_lobby");
            EXPECT_EQ(diag.summary.value("transport", ""), "ice");
            EXPECT_EQ(diag.summary.value("turn_configured", -1), 1);
            EXPECT_EQ(diag.summary.value("is_host", -1), seat == 0 ? 1 : 0);
            const std::string path = diag.summary.value("ice_path", "");
            if (c.force_turn) {
                EXPECT_EQ(path, "relay");
                EXPECT_EQ(diag.summary.value("ice_nat", ""), "turn");
                // The agent's own account of the pair: this side's candidate is its relay allocation.
                const size_t pair = log.find("vnet_ice: selected candidates");
                ASSERT_NE(pair, std::string::npos) << log;
                const size_t local = log.find("local:", pair);
                ASSERT_NE(local, std::string::npos) << log;
                EXPECT_NE(log.substr(local, log.find('\n', local) - local).find(" typ relay"),
                          std::string::npos)
                    << log;
                EXPECT_EQ(log.find("vnet_ice: force_relay but pair is"), std::string::npos) << log;
            } else {
                EXPECT_TRUE(path == "host" || path == "srflx" || path == "prflx" || path == "relay") << path;
            }
            ASSERT_FALSE(diag.stat_paths.empty());
            for (size_t i = 0; i < diag.stat_paths.size(); i++) {
                EXPECT_EQ(diag.stat_paths[i], path) << "line " << i + 1;
                EXPECT_EQ(diag.stat_turn[i], path == "relay" ? 1 : 0) << "line " << i + 1;
            }
        }
    }
}

// The start check of a delay-sync match holds on the ICE path as on the LAN: a guest on another
// revision of the ROM ends both peers with the reason, after tick 0 and before any frame more.
TEST_F(IceMatch, AGuestOnAnotherRevisionOfTheRomEndsBothPeersAtTheStart) {
    const std::vector<std::string> env = {"SNES_NET_MODE=lockstep"};
    PeerRun host = online_peer("rev-host", 0, 600, {"--frame-ms", "4"}, env);
    const std::string room = lobby_id_of(host);
    ASSERT_FALSE(room.empty()) << vnet_lab_read(host.output);
    PeerRun guest = online_peer(
        "rev-guest", 1, 600,
        {"--join", room, "--frame-ms", "4", "--rom", std::string(PELLORY_TEST_ROM_DIR) + "/np_mix_alt.sfc"},
        env);
    for (const PeerRun* p : {&host, &guest}) {
        EXPECT_EQ(wait_draining(*p, PELLORY_TEST_PATIENCE_MS), 10) << vnet_lab_read(p->output);
        const std::string log = vnet_lab_read(p->output);
        EXPECT_NE(log.find("snes_netplay: started transport=ice"), std::string::npos) << log;
        EXPECT_NE(log.find("snes_netplay: ended (boot_digest_mismatch)\n"), std::string::npos) << log;
        const int frames = frames_run_of(log);
        EXPECT_GE(frames, 0) << log;
        EXPECT_LE(frames, 1) << log;
    }
}

// Regression: after "ICE FAILED" a peer still waited out its whole connect time-out before it
// ended. With no relay fallback left (no TURN here) the first failure is final, and the peer must
// end at once with its reason. The far side is a guest of the room whose description names one
// candidate that nobody answers.
TEST_F(IceMatch, APeerWhoseIceFailedForGoodEndsWithoutWaitingOutItsTimeOut) {
    serve_turn(false);
    std::string room;
    PeerRun host = waiting_host("icefail", &room, {"SNES_NET_MODE=lockstep"});
    ASSERT_FALSE(room.empty()) << vnet_lab_read(host.output);
    JsonChild guest;
    ASSERT_TRUE(seat_lobby_guest(&guest, room));
    guest_signal(&guest, 1,
                 "a=ice-ufrag:Wxyz\r\na=ice-pwd:abcdefghijklmnopqrstuv\r\na=candidate:1 1 UDP 2015363327 "
                 "127.0.0.1 " +
                     std::to_string(vnet_test_ephemeral_port()) + " typ host\r\na=end-of-candidates\r\n");
    EXPECT_EQ(wait_draining(host, PELLORY_TEST_PATIENCE_MS), 10) << vnet_lab_read(host.output);
    guest.stop();
    const std::string log = vnet_lab_read(host.output);
    const size_t failed = log.find("snes_netplay: ICE FAILED while waiting for peer");
    const size_t gave_up =
        log.find("snes_netplay: no connection to the other player: ICE failed and no relay is left");
    EXPECT_NE(failed, std::string::npos) << log;
    EXPECT_NE(gave_up, std::string::npos) << log;
    EXPECT_LT(failed, gave_up) << log;
    EXPECT_NE(log.find("snes_netplay: ended (ice_failed)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("connect_timeout"), std::string::npos) << log;
}

// Regression: a host whose guest refused an online launch (no match caps within 10 s) launched
// anyway and ended only at its own connect time-out. The guest's refusal, passed on by the lobby,
// ends the host's match of that session at once; one of another session does not.
TEST_F(IceMatch, AHostEndsAtOnceWhenItsGuestRefusedTheLaunch) {
    std::string room;
    PeerRun host = waiting_host("refused-host", &room, {"SNES_NET_MODE=lockstep", "SNES_NET_SESSION_ID=77"});
    ASSERT_FALSE(room.empty()) << vnet_lab_read(host.output);
    JsonChild guest;
    ASSERT_TRUE(seat_lobby_guest(&guest, room));
    guest_signal(&guest, 140, "76 netplay_start_failed");
    guest_signal(&guest, 140, "77 netplay_start_failed");
    EXPECT_EQ(wait_draining(host, PELLORY_TEST_PATIENCE_MS), 10) << vnet_lab_read(host.output);
    guest.stop();
    const std::string log = vnet_lab_read(host.output);
    EXPECT_EQ(log.find("refused to launch session 76"), std::string::npos) << log;
    EXPECT_NE(log.find("snes_netplay: a guest refused to launch session 77 (netplay_start_failed)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("snes_netplay: match refused (peer_refused_launch) at sim=0"), std::string::npos)
        << log;
    EXPECT_NE(log.find("snes_netplay: ended (peer_refused_launch)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("connect_timeout"), std::string::npos) << log;
}

TEST_F(IceMatch, AnOnlineStartIsRefusedWithoutTheInputRelayOrWithoutTurnForFORCE_TURN) {
    const struct {
        const char* what;
        bool lobby_turn;
        std::vector<std::string> env;
        std::vector<std::string> launch;  // empty: configured from SNES_NET_*
        int code;
        const char* says;
    } cases[] = {
        {"a spectator",
         true,
         {},
         {"local_slot=-1", "spectator=1", "spectator_wire_seat=2", "rollback=0"},
         -5,
         "snes_netplay: spectating needs the lobby server's UDP input relay, but this match was launched "
         "peer-to-peer (no relay_endpoint)"},
        {"FORCE_TURN without credentials",
         false,
         {"SNES_NET_FORCE_TURN=1", "SNES_NET_MODE=lockstep"},
         {},
         -4,
         "snes_netplay: FORCE_TURN requires TURN server credentials"},
        {"FORCE_TURN with a TURN host alone",
         false,
         {"SNES_NET_FORCE_TURN=yes", "SNES_NET_MODE=lockstep", "SNES_NET_TURN_HOST=127.0.0.1"},
         {},
         -4,
         "snes_netplay: FORCE_TURN requires TURN server credentials"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve_turn(c.lobby_turn);
        const std::string name = "refused" + std::to_string(n++);
        std::vector<std::string> args = {"--lobby-alone"};
        if (!c.launch.empty()) {
            args.push_back("--launch");
            args.push_back(launch_file(name, c.launch));
        }
        PeerRun peer = online_peer(name, 0, 10, args, c.env);
        EXPECT_EQ(wait_draining(peer, PELLORY_TEST_PATIENCE_MS), 3) << vnet_lab_read(peer.output);
        const std::string log = vnet_lab_read(peer.output);
        EXPECT_NE(log.find("LOBBY "), std::string::npos) << "the peer sat in a room" << log;
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        EXPECT_NE(log.find("np_game_peer: start failed (" + std::to_string(c.code) + ")"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("snes_netplay: started"), std::string::npos) << log;
    }
}

}  // namespace
