// Guards the link simulator against engaging on settings that should refuse it, releasing a
// datagram before its time, losing one silently when its queue is full, and overrunning a
// caller's buffer.
#include "netplay/vnet/vnet_netsim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "vnet_memnet.h"

namespace {

// These tests drive the link simulator through its environment settings and a virtual clock.
// Settings must be in place before vnet_netsim_create, because the created simulator takes its
// latency, jitter, loss and seed from them. A test then holds datagrams, advances the memory
// network's clock and collects what has fallen due, while a capture records the lines written on
// the way. Variables are cleared before and after each test, so neither the caller's shell nor an
// earlier test can engage the simulator.
class Netsim : public ::testing::Test {
   protected:
    void SetUp() override {
        clear_env();
        net = vnet_memnet_create(7);
        vnet_memnet_install(net);
    }
    void TearDown() override {
        clear_env();
        vnet_memnet_destroy(net);
    }
    static void clear_env() {
        for (const char* n :
             {"VNET_SIM_LATENCY_MS", "VNET_SIM_JITTER_MS", "VNET_SIM_LOSS_PCT", "VNET_SIM_SEED"})
            platform_env_set(n, nullptr);
    }
    VNetMemNet* net = nullptr;
};

TEST_F(Netsim, SettingsAndClampMessages) {
    // A null setting stands for an absent variable, which is not the same as "0". The want_ values
    // are read only when engaged is true.
    struct Case {
        const char* latency;
        const char* loss;
        const char* jitter;
        bool engaged;
        uint32_t want_latency, want_loss, want_jitter;
        const char* message;  // one line containing this, or null for none besides the banner
    };
    // Too much loss or jitter is clamped, but too much latency refuses to engage, with 2000 itself
    // still accepted. Jitter may not exceed latency, so the earliest release is never before the
    // hold: 50 ms with 80 asked becomes 50 +/- 50, or 0 to 100 ms. The last row does not fit in 32
    // bits and must still be reported as over the ceiling.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false, 0, 0, 0, nullptr},
        {nullptr, "150", nullptr, true, 0, 90, 0, "vnet: VNET_SIM_LOSS_PCT=150 clamped to 90"},
        {nullptr, "0", nullptr, false, 0, 0, 0, nullptr},
        {"0", "0", nullptr, false, 0, 0, 0, nullptr},
        {"0", nullptr, nullptr, true, 0, 0, 0, nullptr},  // latency present: loss means 0
        {"2500", nullptr, nullptr, false, 0, 0, 0,
         "vnet: VNET_SIM_LATENCY_MS=2500 exceeds the 2000 ms ceiling — refusing to engage"},
        {"2000", "5", nullptr, true, 2000, 5, 0, nullptr},
        {"50", nullptr, "80", true, 50, 0, 50, "vnet: VNET_SIM_JITTER_MS=80 clamped to the 50 ms latency"},
        {"50x", "7", nullptr, true, 0, 7, 0, nullptr},  // a latency that does not parse is absent
        {"-5", nullptr, nullptr, false, 0, 0, 0, nullptr},
        {"99999999999", nullptr, nullptr, false, 0, 0, 0, "exceeds the 2000 ms ceiling"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.latency ? c.latency : "-") + "/" + (c.loss ? c.loss : "-") + "/" +
                     (c.jitter ? c.jitter : "-"));
        // All three are written on every pass, nulls included, so that no value carries over from
        // the previous row.
        platform_env_set("VNET_SIM_LATENCY_MS", c.latency);
        platform_env_set("VNET_SIM_LOSS_PCT", c.loss);
        platform_env_set("VNET_SIM_JITTER_MS", c.jitter);
        PlatformDiagCapture capture;
        VNetNetsim* sim = vnet_netsim_create();
        ASSERT_EQ(sim != nullptr, c.engaged);
        if (sim) {
            EXPECT_EQ(sim->latency_ms, c.want_latency);
            EXPECT_EQ(sim->loss_pct, c.want_loss);
            EXPECT_EQ(sim->jitter_ms, c.want_jitter);
            EXPECT_EQ(sim->rng, VNET_NETSIM_DEFAULT_SEED);
            EXPECT_EQ(capture.count_containing("*** LINK SIMULATOR ENGAGED ***"), 1u);
        }
        // A clamp gives two lines, the notice and the banner; a refusal over the ceiling gives
        // one; a row that merely stays off gives none.
        const size_t expected_lines = (c.message ? 1u : 0u) + (sim ? 1u : 0u);
        EXPECT_EQ(capture.lines().size(), expected_lines);
        if (c.message) {
            EXPECT_EQ(capture.count_containing(c.message), 1u);
        }
        for (const auto& line : capture.lines()) EXPECT_EQ(line.tag, "vnet");
        // Rows that do not engage pass null here. The lines are counted before this call because
        // releasing a simulator writes one more.
        vnet_netsim_destroy(sim);
    }
}

TEST_F(Netsim, BannerTextAndSeed) {
    platform_env_set("VNET_SIM_LATENCY_MS", "100");
    platform_env_set("VNET_SIM_JITTER_MS", "10");
    platform_env_set("VNET_SIM_LOSS_PCT", "3");
    platform_env_set("VNET_SIM_SEED", "42");
    PlatformDiagCapture capture;
    VNetNetsim* sim = vnet_netsim_create();
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->rng, 42u);
    // These settings are all within their limits, so the banner stands alone with no clamp notice.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(
        capture.lines()[0].text,
        "vnet: *** LINK SIMULATOR ENGAGED *** +100ms recv delay, +/-10ms jitter, 3% loss (this side only; "
        "peer adds its own). held=0 dropped=0 overflow=0 queue=0/256");
    vnet_netsim_destroy(sim);
    // The closing line comes from the destroy call, so the capture has to outlive the simulator.
    EXPECT_EQ(capture.lines().back().text,
              "vnet: link simulator released — held=0 dropped=0 overflow=0 peak queue=0");
}

TEST_F(Netsim, ReleaseAtOrAfterTheDueTimeOnTheVirtualClock) {
    platform_env_set("VNET_SIM_LATENCY_MS", "100");
    PlatformDiagCapture capture;
    VNetNetsim* sim = vnet_netsim_create();
    ASSERT_NE(sim, nullptr);
    const VNetSockAddr src = vnet_sockaddr_ipv4(0x7F000001u, 4000);
    // A return of 1 means the simulator took the datagram; 0 leaves delivery to the caller. With
    // no jitter set, this one falls due at t = 100 and the second, held at t = 10, at t = 110.
    ASSERT_EQ(vnet_netsim_hold(sim, "first", 5, &src), 1);
    vnet_memnet_advance_ms(net, 10);
    ASSERT_EQ(vnet_netsim_hold(sim, "second", 6, &src), 1);
    uint8_t buf[32];
    VNetSockAddr from{};
    vnet_memnet_advance_ms(net, 89);  // t = 99
    EXPECT_EQ(vnet_netsim_due(sim, buf, sizeof buf, &from), 0);
    vnet_memnet_advance_ms(net, 1);  // t = 100
    ASSERT_EQ(vnet_netsim_due(sim, buf, sizeof buf, &from), 5);
    EXPECT_EQ(0, std::memcmp(buf, "first", 5));
    EXPECT_EQ(vnet_sockaddr_port(&from), 4000);
    // Still t = 100, ten milliseconds short of the second datagram's due time, so releasing the
    // first must not bring it along.
    EXPECT_EQ(vnet_netsim_due(sim, buf, sizeof buf, &from), 0);
    vnet_memnet_advance_ms(net, 50);
    EXPECT_EQ(vnet_netsim_due(sim, buf, sizeof buf, &from), 6);
    // held is a running total and peak a high-water mark; only depth falls as datagrams leave.
    EXPECT_EQ(sim->held, 2u);
    EXPECT_EQ(sim->peak, 2u);
    EXPECT_EQ(sim->depth, 0u);
    // Heartbeat: the banner again after ten seconds, not before.
    capture.clear();
    vnet_netsim_heartbeat(sim);
    EXPECT_EQ(capture.lines().size(), 0u);
    vnet_memnet_advance_ms(net, 10000);
    vnet_netsim_heartbeat(sim);
    // The queue is empty by now, so the 2 in queue=2/256 is the peak and not the current depth.
    EXPECT_EQ(capture.count_containing("held=2 dropped=0 overflow=0 queue=2/256"), 1u);
    vnet_netsim_destroy(sim);
}

TEST_F(Netsim, OverflowAtTwoHundredFiftySevenAndOversizedRelease) {
    platform_env_set("VNET_SIM_LATENCY_MS", "100");
    PlatformDiagCapture capture;
    VNetNetsim* sim = vnet_netsim_create();
    ASSERT_NE(sim, nullptr);
    uint8_t big[1200];
    std::memset(big, 7, sizeof big);
    // Lengths run from 1 to 256, one for each slot, so that the release loop below meets sizes on
    // both sides of its 100-byte buffer.
    for (int i = 0; i < 256; i++) ASSERT_EQ(vnet_netsim_hold(sim, big, 1 + i, nullptr), 1) << i;
    EXPECT_EQ(vnet_netsim_hold(sim, big, 300, nullptr), 0);  // the 257th passes undelayed
    EXPECT_EQ(sim->overflow, 1u);
    EXPECT_EQ(
        capture.count_containing("vnet: LINK SIMULATOR OVERFLOW — hold queue full at 256, delivering "
                                 "undelayed (total 1). Timings in this run are NOT the configured ones."),
        1u);
    EXPECT_EQ(vnet_netsim_hold(sim, big, 0, nullptr), 0);     // outside 1..1200: passes
    EXPECT_EQ(vnet_netsim_hold(sim, big, 1201, nullptr), 0);  // (never read past 1,200)
    // Everything was held at t = 0 with the same latency, so this single step makes all 256 due.
    vnet_memnet_advance_ms(net, 100);
    uint8_t small[100];
    int delivered = 0, discarded = 0;
    for (;;) {
        const int r = vnet_netsim_due(sim, small, sizeof small, nullptr);
        if (r == 0) break;
        // A negative result means the datagram was too long for the buffer and has left the queue.
        // It must not end the loop, since shorter and longer ones may follow; only 0 means nothing
        // is due.
        if (r < 0) {
            discarded++;
        } else {
            EXPECT_LE(r, 100);
            delivered++;
        }
    }
    // Lengths 1 to 100 fit, and lengths 101 to 256 make up the other 156.
    EXPECT_EQ(delivered, 100);
    EXPECT_EQ(discarded, 156);
    EXPECT_EQ(
        capture.count_containing("vnet: link simulator dropping a 101-byte datagram into a 100-byte buffer — "
                                 "this is a caller bug, not simulated loss"),
        1u);
    vnet_netsim_destroy(sim);
}

TEST_F(Netsim, LossAndJitterFollowTheSeed) {
    platform_env_set("VNET_SIM_LATENCY_MS", "40");
    platform_env_set("VNET_SIM_JITTER_MS", "40");
    platform_env_set("VNET_SIM_LOSS_PCT", "30");
    platform_env_set("VNET_SIM_SEED", "99");
    PlatformDiagCapture capture;
    // Each run creates a fresh simulator, which restarts the random sequence from the seed. The
    // clock is not reset, so the second run starts at t = 80 and matches only if due times are
    // relative to the hold.
    auto run = [&] {
        VNetNetsim* sim = vnet_netsim_create();
        std::vector<int> order;
        for (int i = 0; i < 200; i++) {
            const uint8_t b = static_cast<uint8_t>(i);
            // Simulated loss also returns 1: the caller must not deliver a datagram the simulator
            // chose to lose. The 200 sent stay under the 256 slots, so overflow cannot disturb the
            // counts.
            EXPECT_EQ(vnet_netsim_hold(sim, &b, 1, nullptr), 1);
        }
        const uint64_t dropped = sim->dropped;
        // The latest possible release is 40 ms of latency plus 40 of jitter, so nothing kept can
        // remain queued after this.
        vnet_memnet_advance_ms(net, 80);
        uint8_t out = 0;
        while (vnet_netsim_due(sim, &out, 1, nullptr) > 0) order.push_back(out);
        vnet_netsim_destroy(sim);
        return std::make_pair(dropped, order);
    };
    const auto a = run();
    const auto b = run();
    EXPECT_EQ(a, b);
    EXPECT_GT(a.first, 30u);  // about 60 of 200
    EXPECT_LT(a.first, 90u);
    // Every datagram is either counted as dropped or delivered once; a silent loss or a duplicate
    // would break the sum.
    EXPECT_EQ(a.first + a.second.size(), 200u);
    EXPECT_FALSE(std::is_sorted(a.second.begin(), a.second.end())) << "+/-40 ms of jitter reorders";
}

}  // namespace
