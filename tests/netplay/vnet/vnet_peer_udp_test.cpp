// Guards lockstep between separate processes against a lossy, slow, duplicating network: every
// peer must admit every tick with the same inputs as every other peer, directly and through the
// LAN hub.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../test_support.h"
#include "../../test_wait.h"
#include "ice_fixtures.h"
#include "lossy_relay.h"
#include "netplay/vnet/vnet_address.h"
#include "netplay/vnet/vnet_platform.h"
#include "platform/platform_env.h"
#include "platform/platform_process.h"
#include "test_ports.h"

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001u;
constexpr int TICKS = 200;

struct Relay {
    VNetRelayConfig config{};
    std::atomic<bool> stop{false}, ready{false};
    VNetRelayStats stats{};
    std::thread thread;
    ~Relay() {
        stop.store(true);
        if (thread.joinable()) thread.join();
    }
};

// Ports handed out one after another from the peers' range, each checked free.
struct PortPool {
    int next = VNET_TEST_PORTS_PEERS;
    int take() {
        const int p = vnet_udp_find_free_port(next, VNET_TEST_PORTS_PEERS + VNET_TEST_PORT_SPAN - next);
        EXPECT_GT(p, 0);
        next = p + 1;
        return p;
    }
};

std::map<uint32_t, std::string> read_report(const std::string& path, std::string* stats) {
    std::map<uint32_t, std::string> ticks;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("stats ", 0) == 0) {
            *stats = line;
            continue;
        }
        std::istringstream in(line);
        uint32_t tick = 0;
        std::string digest;
        if (in >> tick >> digest) ticks[tick] = digest;
    }
    return ticks;
}

std::string ep(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// What the relays do to each datagram.
struct Link {
    uint32_t delay_ms = 30, jitter_ms = 20, loss_pct = 10, dup_pct = 5;
};

void start_relay(Relay* r, int listen_a, int peer_a, int listen_b, int peer_b, uint32_t seed,
                 const Link& link) {
    r->config.listen_a = static_cast<uint16_t>(listen_a);
    r->config.listen_b = static_cast<uint16_t>(listen_b);
    r->config.peer_a = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(peer_a));
    r->config.peer_b = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(peer_b));
    r->config.delay_ms = link.delay_ms;
    r->config.jitter_ms = link.jitter_ms;
    r->config.loss_pct = link.loss_pct;
    r->config.dup_pct = link.dup_pct;
    r->config.seed = seed;
    r->config.run_ms = 150000;
    r->thread = std::thread([r] { vnet_relay_run(&r->config, &r->stop, &r->ready, &r->stats); });
    while (!r->ready.load()) vnet_os_sleep_micros(1000);
}

// The peers' own ports and what each talks to: two seats meet through one relay (seat 0 -> port
// A -> seat 1, and back from port B); with the hub, each guest reaches seat 0 through a relay of
// its own.
struct Topology {
    std::vector<int> own;
    std::vector<std::string> peer_of;
    std::vector<std::unique_ptr<Relay>> relays;

    Topology(int seats, bool hub, uint32_t seed, const Link& link = Link{})
        : own(static_cast<size_t>(seats)), peer_of(own.size()) {
        PortPool ports;
        for (int& p : own) p = ports.take();
        if (!hub) {
            const int a = ports.take(), b = ports.take();
            relays.push_back(std::make_unique<Relay>());
            start_relay(relays.back().get(), a, own[0], b, own[1], seed, link);
            peer_of[0] = ep(a);
            peer_of[1] = ep(b);
            return;
        }
        for (int g = 1; g < seats; g++) {
            const int guest_side = ports.take(), hub_side = ports.take();
            relays.push_back(std::make_unique<Relay>());
            start_relay(relays.back().get(), guest_side, own[g], hub_side, own[0],
                        seed + static_cast<uint32_t>(g), link);
            peer_of[g] = ep(guest_side);
        }
    }
    // vnet_peer's arguments for a seat, its report in `dir`.
    std::vector<std::string> argv(int seat, bool hub, const std::string& dir, int ticks, int seed) const {
        std::vector<std::string> a = {VNET_PEER,
                                      "--seats",
                                      std::to_string(own.size()),
                                      "--seat",
                                      std::to_string(seat),
                                      "--bind",
                                      ep(own[static_cast<size_t>(seat)]),
                                      "--delay",
                                      "4",
                                      "--ticks",
                                      std::to_string(ticks),
                                      "--input-seed",
                                      std::to_string(seed),
                                      "--report",
                                      dir + "/seat" + std::to_string(seat) + ".txt"};
        if (seat == 0 && hub) {
            a.push_back("--hub");
        } else {
            a.push_back("--peer");
            a.push_back(peer_of[static_cast<size_t>(seat)]);
        }
        return a;
    }
    uint64_t stop_relays(uint64_t* duplicated = nullptr) {
        uint64_t lost = 0;
        for (const auto& r : relays) {
            r->stop.store(true);
            r->thread.join();
            lost += r->stats.lost;
            if (duplicated) *duplicated += r->stats.duplicated;
        }
        return lost;
    }
};

TEST(PeerProcesses, EveryPeerAdmitsEveryTickWithTheSameInputs) {
    struct Case {
        int seats;
        bool hub;
    } cases[] = {{2, false}, {3, true}, {4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seats) + (c.hub ? " seats through the hub" : " seats direct"));
        Topology net(c.seats, c.hub, c.hub ? 100 : 7);
        const std::string dir = pellory_test_temp_dir("peers");
        std::vector<int64_t> pids;
        for (int seat = 0; seat < c.seats; seat++) {
            const std::vector<std::string> argv = net.argv(seat, c.hub, dir, TICKS, 1000 + seat);
            pids.push_back(platform_spawn_process(argv, dir + "/seat" + std::to_string(seat) + ".log"));
            ASSERT_GT(pids.back(), 0);
        }
        for (size_t i = 0; i < pids.size(); i++) {
            int status = platform_wait_process(pids[i], 150000);
            if (status == -2) status = platform_stop_process(pids[i], 1000);
            EXPECT_EQ(status, 0) << "seat " << i;
        }
        std::vector<std::map<uint32_t, std::string>> reports;
        for (int seat = 0; seat < c.seats; seat++) {
            std::string stats;
            reports.push_back(read_report(dir + "/seat" + std::to_string(seat) + ".txt", &stats));
            EXPECT_NE(stats.find("desync=0"), std::string::npos) << stats;
            ASSERT_EQ(reports.back().size(), static_cast<size_t>(TICKS)) << "seat " << seat << ": " << stats;
            EXPECT_EQ(reports.back().begin()->first, 0u);
            EXPECT_EQ(reports.back().rbegin()->first, static_cast<uint32_t>(TICKS - 1));
        }
        for (int seat = 1; seat < c.seats; seat++)
            for (uint32_t t = 0; t < TICKS; t++)
                ASSERT_EQ(reports[seat][t], reports[0][t]) << "seat " << seat << " tick " << t;
        uint64_t duplicated = 0;
        EXPECT_GT(net.stop_relays(&duplicated), 0u) << "the network lost datagrams";
        EXPECT_GT(duplicated, 0u);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream b;
    b << f.rdbuf();
    return b.str();
}

// Regression: a seat that vanished (killed, no goodbye) left the other peers of a three-seat
// session waiting on its inputs until their own time-out, with no word of why. Each must end on
// the lost seat with its reason line and the exit code for it.
TEST(PeerProcesses, AVanishedSeatEndsTheOthersWithItsReason) {
    Topology net(3, true, 900);
    const std::string dir = pellory_test_temp_dir("peers-gone");
    std::vector<int64_t> pids;
    for (int seat = 0; seat < 3; seat++) {
        std::vector<std::string> argv = net.argv(seat, true, dir, 1000000, 70 + seat);
        for (const char* extra : {"--timeout-ms", "600000"}) argv.push_back(extra);
        pids.push_back(platform_spawn_process(argv, dir + "/seat" + std::to_string(seat) + ".log"));
        ASSERT_GT(pids.back(), 0);
    }
    // Every seat admitted some ticks (each report grows by one line per tick).
    auto all_playing = [&] {
        for (int seat = 0; seat < 3; seat++)
            if (read_file(dir + "/seat" + std::to_string(seat) + ".txt").size() < 20 * 10) return false;
        return true;
    };
    ASSERT_TRUE(pellory_test_wait_until(all_playing, PELLORY_TEST_PATIENCE_MS, 20));
    platform_stop_process(pids[2], 0);
    for (int seat = 0; seat < 2; seat++) {
        int status = platform_wait_process(pids[static_cast<size_t>(seat)], PELLORY_TEST_PATIENCE_MS);
        if (status == -2) status = platform_stop_process(pids[static_cast<size_t>(seat)], 1000);
        EXPECT_EQ(status, 10) << "seat " << seat;
        const std::string log = read_file(dir + "/seat" + std::to_string(seat) + ".log");
        // Seat 0 hears seat 2 directly; seat 1 may notice the host leaving first.
        const std::string line = seat == 0 ? "vnet_peer: ended (peer_disconnect): seat 2 silent for "
                                           : "vnet_peer: ended (peer_disconnect): seat ";
        EXPECT_NE(log.find(line), std::string::npos) << "seat " << seat << ": " << log;
    }
    net.stop_relays();
}

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

uint64_t stat_value(const std::string& stats, const std::string& key) {
    const size_t at = stats.find(" " + key + "=");
    return at == std::string::npos ? 0 : std::stoull(stats.substr(at + key.size() + 2));
}

struct RollbackCase {
    const char* name;
    int seats;
    bool hub;
    Link link;
    const char* force_mispredict;
    const char* force_fork;
    int fault_seat;  // -1: none
    bool runtime;    // the runtime host on the pad-folding ROM instead of the test host
    bool lockstep;   // nothing predicted, so nothing to correct
};

void PrintTo(const RollbackCase& c, std::ostream* os) {
    *os << c.name;
}

class RollbackPeers : public testing::TestWithParam<RollbackCase> {
   protected:
    void TearDown() override {
        platform_env_set("VNET_RB_FORCE_MISPREDICT", nullptr);
        platform_env_set("VNET_RB_FORCE_FORK", nullptr);
        platform_env_set("VNET_RB_LOCKSTEP", nullptr);
    }
};

TEST_P(RollbackPeers, ConvergeOnEveryTick) {
    constexpr int TICKS = 200;
    const RollbackCase& c = GetParam();
    platform_env_set("VNET_RB_FORCE_MISPREDICT", c.force_mispredict);
    platform_env_set("VNET_RB_FORCE_FORK", c.force_fork);
    platform_env_set("VNET_RB_LOCKSTEP", c.lockstep ? "1" : nullptr);
    Topology net(c.seats, c.hub, 300 + static_cast<uint32_t>(c.seats) * 10 + (c.runtime ? 5 : 0), c.link);
    const std::string dir = pellory_test_temp_dir("rollback-peers");
    std::vector<int64_t> pids;
    for (int seat = 0; seat < c.seats; seat++) {
        std::vector<std::string> argv = net.argv(seat, c.hub, dir, TICKS, 50 + seat);
        argv.insert(argv.begin() + 1, "--rollback");
        if (c.runtime) {
            argv.push_back("--rom");
            argv.push_back(std::string(PELLORY_TEST_ROM_DIR) + "/run_pad_fold.sfc");
        }
        if (seat == c.fault_seat)
            for (const char* extra : {"--fault-tick", "60"}) argv.push_back(extra);
        for (const char* extra : {"--timeout-ms", "60000"}) argv.push_back(extra);
        pids.push_back(platform_spawn_process(argv, dir + "/seat" + std::to_string(seat) + ".log"));
        ASSERT_GT(pids.back(), 0);
    }
    // A forced fork of agreeing digests leaves its correction owed behind a fork cap, which
    // may put it out of reach: that case is judged by its lines, not by convergence.
    const bool converge = !c.force_fork && c.fault_seat < 0;
    for (size_t i = 0; i < pids.size(); i++) {
        int status = platform_wait_process(pids[i], 90000);
        if (status == -2) status = platform_stop_process(pids[i], 1000);
        if (!c.force_fork) {
            EXPECT_EQ(status, converge ? 0 : 1) << "seat " << i;
        }
    }
    std::vector<std::map<uint32_t, std::string>> reports;
    uint64_t episodes = 0, replayed = 0;
    std::string all_logs;
    for (int seat = 0; seat < c.seats; seat++) {
        std::string stats;
        reports.push_back(read_report(dir + "/seat" + std::to_string(seat) + ".txt", &stats));
        const std::string log = read_file(dir + "/seat" + std::to_string(seat) + ".log");
        all_logs += log;
        SCOPED_TRACE("seat " + std::to_string(seat) + ": " + stats + " (log " + dir + ")");
        if (c.fault_seat >= 0) {
            EXPECT_EQ(occurrences(log, "RB match refused (state_diverged)"), 1u);
            EXPECT_NE(stats.find("refusal=state_diverged"), std::string::npos);
        }
        if (!converge) continue;
        EXPECT_EQ(occurrences(log, "correction LOST"), 0u);
        EXPECT_NE(stats.find(" desync=0 "), std::string::npos);
        EXPECT_NE(stats.find(" quiesce=2 "), std::string::npos);
        EXPECT_EQ(stat_value(stats, "rb_desyncs"), 0u);
        if (c.lockstep) {
            EXPECT_EQ(stat_value(stats, "invented"), 0u);
        }
        episodes += stat_value(stats, "episodes");
        replayed += stat_value(stats, "replayed");
        ASSERT_EQ(reports.back().size(), static_cast<size_t>(TICKS));
    }
    if (c.force_fork) {
        EXPECT_GT(occurrences(all_logs, "RB BASELINE FORK tick="), 0u);
        EXPECT_GT(occurrences(all_logs, " partition=other "), 0u) << "forced verdicts on agreeing digests";
        EXPECT_GT(occurrences(all_logs, "RB fork cap — next load must be < "), 0u);
        EXPECT_GT(occurrences(all_logs, "RB lockstep for 60 ticks"), 0u);
        EXPECT_GT(occurrences(all_logs, "class=1 — baseline digest fork"), 0u);
    }
    if (!converge) {
        net.stop_relays();
        return;
    }
    EXPECT_EQ(episodes > 0, !c.lockstep);
    EXPECT_EQ(replayed > 0, !c.lockstep);
    for (int seat = 1; seat < c.seats; seat++)
        for (uint32_t t = 0; t < TICKS; t++)
            ASSERT_EQ(reports[seat][t], reports[0][t]) << "seat " << seat << " tick " << t;
    EXPECT_GT(net.stop_relays(), 0u) << "the network lost datagrams";
}

// Rollback peers predicting over a lossy, slow, reordering, duplicating network, with inputs that
// change every one to eight ticks, on the test host and on the runtime running a ROM that folds
// every frame's pads into work RAM: after they quiesce, every peer must hold the same state digest
// for every tick, having rolled back on the way, with no correction lost. A forced fork must be
// caught at the baseline with lockstep after it, and a state changed behind the driver's back
// must end the match on both sides instead of playing on diverged.
//
// With several seats one episode runs at a time and every peer must reach its target to follow
// it; the forced rates of the runtime cases stay well inside what that ledger carries while a
// loaded machine slows the peers, since beyond it corrections age out of the snapshot ring by
// design.
INSTANTIATE_TEST_SUITE_P(
    PeerProcesses, RollbackPeers,
    testing::Values(
        RollbackCase{"TwoSeats", 2, false, {60, 20, 5, 5}, "29", nullptr, -1, false, false},
        RollbackCase{"ThreeSeatsHub", 3, true, {40, 20, 15, 5}, nullptr, nullptr, -1, false, false},
        RollbackCase{"FourSeatsHub", 4, true, {40, 20, 15, 5}, nullptr, nullptr, -1, false, false},
        RollbackCase{"TwoSeatsForcedForks", 2, false, {30, 20, 10, 5}, "5", "3", -1, false, false},
        RollbackCase{"TwoSeatsStateFault", 2, false, {30, 20, 10, 5}, nullptr, nullptr, 1, false, false},
        RollbackCase{"RuntimeTwoSeats", 2, false, {40, 20, 10, 5}, "9", nullptr, -1, true, false},
        RollbackCase{"RuntimeThreeSeatsHub", 3, true, {30, 20, 10, 5}, "47", nullptr, -1, true, false},
        RollbackCase{"RuntimeFourSeatsHub", 4, true, {20, 20, 5, 5}, "71", nullptr, -1, true, false},
        // Forced mispredicts on every seventh row over a link losing a fifth of the datagrams.
        RollbackCase{"TwoSeatsForcedMispredicts", 2, false, {50, 10, 20, 5}, "7", nullptr, -1, false, false},
        // Nothing predicted through the hub: a row lost at the very start must still come.
        RollbackCase{"ThreeSeatsHubLockstep", 3, true, {30, 20, 10, 5}, nullptr, nullptr, -1, false, true}),
    [](const testing::TestParamInfo<RollbackCase>& info) { return std::string(info.param.name); });

}  // namespace
