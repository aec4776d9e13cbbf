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

#include "ice_fixtures.h"
#include "lossy_relay.h"
#include "netplay/vnet/vnet_address.h"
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

void start_relay(Relay* r, int listen_a, int peer_a, int listen_b, int peer_b, uint32_t seed) {
    r->config.listen_a = static_cast<uint16_t>(listen_a);
    r->config.listen_b = static_cast<uint16_t>(listen_b);
    r->config.peer_a = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(peer_a));
    r->config.peer_b = vnet_sockaddr_ipv4(LOOPBACK, static_cast<uint16_t>(peer_b));
    r->config.delay_ms = 30;
    r->config.jitter_ms = 20;
    r->config.loss_pct = 10;
    r->config.dup_pct = 5;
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

    Topology(int seats, bool hub, uint32_t seed) : own(static_cast<size_t>(seats)), peer_of(own.size()) {
        PortPool ports;
        for (int& p : own) p = ports.take();
        if (!hub) {
            const int a = ports.take(), b = ports.take();
            relays.push_back(std::make_unique<Relay>());
            start_relay(relays.back().get(), a, own[0], b, own[1], seed);
            peer_of[0] = ep(a);
            peer_of[1] = ep(b);
            return;
        }
        for (int g = 1; g < seats; g++) {
            const int guest_side = ports.take(), hub_side = ports.take();
            relays.push_back(std::make_unique<Relay>());
            start_relay(relays.back().get(), guest_side, own[g], hub_side, own[0],
                        seed + static_cast<uint32_t>(g));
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
        const std::string dir = vnet_test_temp_dir("peers");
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

// Rollback peers with lockstep pinned (nothing is predicted, so no correction is ever owed) must
// agree on the state digest of every tick each of them confirmed, directly and through the hub;
// a peer whose state is changed behind the driver's back never gets past that tick.
TEST(PeerProcesses, RollbackPeersAgreeOnEveryConfirmedTick) {
    constexpr int CONFIRMED = 150;
    platform_env_set("VNET_RB_LOCKSTEP", "1");
    struct Case {
        int seats;
        bool hub;
        int fault_seat;  // -1: none
    } cases[] = {{2, false, -1}, {3, true, -1}, {2, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seats) + " seats" + (c.fault_seat >= 0 ? " with a fault" : ""));
        Topology net(c.seats, c.hub, c.hub ? 200 : 11);
        const std::string dir = vnet_test_temp_dir("rollback-peers");
        std::vector<int64_t> pids;
        for (int seat = 0; seat < c.seats; seat++) {
            std::vector<std::string> argv = net.argv(seat, c.hub, dir, CONFIRMED, 50 + seat);
            argv.insert(argv.begin() + 1, "--rollback");
            if (seat == c.fault_seat) {
                for (const char* extra : {"--fault-tick", "60", "--timeout-ms", "15000"})
                    argv.push_back(extra);
            } else if (c.fault_seat >= 0) {
                for (const char* extra : {"--timeout-ms", "15000"}) argv.push_back(extra);
            }
            pids.push_back(platform_spawn_process(argv, dir + "/seat" + std::to_string(seat) + ".log"));
            ASSERT_GT(pids.back(), 0);
        }
        for (size_t i = 0; i < pids.size(); i++) {
            int status = platform_wait_process(pids[i], 150000);
            if (status == -2) status = platform_stop_process(pids[i], 1000);
            EXPECT_EQ(status, c.fault_seat >= 0 ? 1 : 0) << "seat " << i;
        }
        std::vector<std::map<uint32_t, std::string>> reports;
        for (int seat = 0; seat < c.seats; seat++) {
            std::string stats;
            reports.push_back(read_report(dir + "/seat" + std::to_string(seat) + ".txt", &stats));
            EXPECT_NE(stats.find(" invented=0 "), std::string::npos) << stats;
            if (c.fault_seat < 0) {
                ASSERT_EQ(reports.back().size(), static_cast<size_t>(CONFIRMED))
                    << "seat " << seat << ": " << stats;
            } else {
                // The flipped byte changes every digest from tick 60 on: nothing after 59 confirms
                // (a digest lost before it may hold the frontier back further: a gap is healed only
                // when no disagreement lies ahead).
                ASSERT_FALSE(reports.back().empty()) << stats;
                EXPECT_LT(reports.back().rbegin()->first, 60u) << stats;
            }
        }
        for (int seat = 1; seat < c.seats; seat++)
            for (const auto& [tick, digest] : reports[seat])
                ASSERT_EQ(digest, reports[0][tick]) << "seat " << seat << " tick " << tick;
        EXPECT_GT(net.stop_relays(), 0u) << "the network lost datagrams";
    }
    platform_env_set("VNET_RB_LOCKSTEP", nullptr);
}

}  // namespace
