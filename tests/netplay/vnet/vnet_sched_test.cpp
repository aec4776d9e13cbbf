// Guards the admission scheduler against waiting forever or inventing too early (each rule of a
// remote miss decides in its order), pacing that stalls a tick for more than its share of debt,
// delay changes proposed on too little evidence or never, settings read wrongly, clocks that go
// back, and statistics lines that flood or never come.
#include "netplay/vnet/vnet_sched.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_protocol.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "session_fixtures.h"
#include "vnet_memnet.h"

namespace {

constexpr uint32_t SESSION = 0x5C4Eu;

const char* const kSettings[] = {
    "RBE_RB_ZERO_DELAY",        "VOD_RB_ZERO_DELAY",
    "RBE_RB_TIMESYNC",          "VOD_RB_TIMESYNC",
    "RBE_RB_AUTO_DELAY",        "VOD_RB_AUTO_DELAY",
    "RBE_RB_ADAPT_DELAY",       "VOD_RB_ADAPT_DELAY",
    "RBE_RB_GAP1_INVENT",       "VOD_RB_GAP1_INVENT",
    "RBE_RB_GAP1_GRACE_MS",     "VOD_RB_GAP1_GRACE_MS",
    "RBE_RB_INVENT_GRACE_MS",   "VOD_RB_INVENT_GRACE_MS",
    "RBE_CROSS_OS_PACING_DIAG", "VOD_NETPLAY_CROSS_OS_PACING_DIAG",
};

// The driver as the scheduler sees it: gates as plain fields, a clock the test sets.
struct Fake {
    uint32_t now = 10000;
    uint32_t rtt = 0;
    bool episode = false, tip_hold = false, no_invent = false, media = false, desync = false;
    const char* no_invent_tag = nullptr;
    bool hold = false;
    const char* hold_tag = nullptr;
    uint32_t episodes = 0;
    uint64_t replays = 0;
    int D = 3;
    int P = 8;
    uint32_t seat = 0;
    int bound = 1;
    uintptr_t floor_high = 0;
    VNetSession* session = nullptr;
};

Fake* of(void* c) {
    return static_cast<Fake*>(c);
}

VNetSchedBinding binding_of(Fake* f) {
    VNetSchedBinding b{};
    b.session = &f->session;
    b.input_delay = &f->D;
    b.prediction = &f->P;
    b.local_seat = &f->seat;
    b.delay_floor_high = f->floor_high;
    b.bound = &f->bound;
    b.ctx = f;
    b.now_ms = [](void* c) { return of(c)->now; };
    b.rtt_ms = [](void* c) { return of(c)->rtt; };
    b.episode_active = [](void* c) { return of(c)->episode; };
    b.tip_holding = [](void* c) { return of(c)->tip_hold; };
    b.no_invent = [](void* c) { return of(c)->no_invent; };
    b.no_invent_tag = [](void* c) { return of(c)->no_invent_tag; };
    b.media_hold = [](void* c) { return of(c)->media; };
    b.desync_hold = [](void* c) { return of(c)->desync; };
    b.pre_admit_hold = [](void* c, uint32_t, uint32_t, const char** tag) {
        *tag = of(c)->hold_tag;
        return of(c)->hold;
    };
    b.episode_count = [](void* c) { return of(c)->episodes; };
    b.replay_ticks = [](void* c) { return of(c)->replays; };
    return b;
}

VNetSessionStats stats(uint32_t tip, int32_t lead) {
    VNetSessionStats s{};
    s.remote_tip = tip;
    s.remote_lead = lead;
    return s;
}

void clear_settings() {
    for (const char* n : kSettings) platform_env_set(n, nullptr);
}

// Text after "key=" up to the next blank, from the last line containing `needle`.
std::string field(const PlatformDiagCapture& cap, const char* needle, const char* key) {
    std::string found;
    for (const std::string& t : cap.texts("rbe")) {
        if (t.find(needle) == std::string::npos) continue;
        const std::string k = std::string(" ") + key + "=";
        const size_t at = t.find(k);
        if (at == std::string::npos) continue;
        const size_t from = at + k.size();
        found = t.substr(from, t.find(' ', from) - from);
    }
    return found;
}

class Sched : public ::testing::Test {
   protected:
    void SetUp() override {
        clear_settings();
        bind();
    }
    void TearDown() override {
        vnet_sched_bind(nullptr);
        clear_settings();
    }
    void bind() {
        const VNetSchedBinding b = binding_of(&f);
        vnet_sched_bind(&b);
    }
    // One miss of `seat` at wire = sim = `wire` with the given tip and lead.
    int miss(uint32_t wire, uint32_t tip, int32_t lead, const char** tag, int seat = 1) {
        const VNetSessionStats st = stats(tip, lead);
        return vnet_sched_on_remote_miss(seat, wire, wire, &st, f.P, tag);
    }
    int admit(uint32_t sim, uint32_t tip, int32_t lead) {
        const VNetSessionStats st = stats(tip, lead);
        return vnet_sched_pre_admit(sim, sim, &st);
    }
    // Misses until the scheduler invents; the ms that passed, or -1 after `limit` ms.
    int ms_until_invent(uint32_t wire, uint32_t tip, int32_t lead, const char** tag, int limit = 1000) {
        for (int waited = 0; waited <= limit; waited++, f.now++)
            if (miss(wire, tip, lead, tag) == 0) return waited;
        return -1;
    }

    Fake f;
};

// A running two-seat session pair on the in-memory network; the host's session is the one the
// scheduler asks for delay changes.
class SchedSession : public Sched {
   protected:
    void SetUp() override {
        Sched::SetUp();
        net = vnet_memnet_create(5);
        vnet_memnet_install(net);
        vnet_memnet_advance_ms(net, 1000);
        for (int seat = 0; seat < 2; seat++)
            s[seat] = vnet_test_session(vnet_test_quiet_hooks(net), 2, seat, 3, SESSION);
        ASSERT_TRUE(vnet_test_run_pair(net, s[0], s[1], 7100));
        f.session = s[0];
    }
    void TearDown() override {
        f.session = nullptr;
        for (VNetSession* x : s) vnet_session_destroy(x);
        vnet_memnet_destroy(net);
        Sched::TearDown();
    }
    // The committed delay of the host once a pending change has come due.
    int host_delay_after_change() {
        vnet_session_set_sim_tick(s[0], 10000);
        return vnet_session_committed_delay(s[0]);
    }

    VNetMemNet* net = nullptr;
    VNetSession* s[2] = {};
};

TEST_F(Sched, ConsumptionModesAndTheWireTick) {
    struct Case {
        const char* zero_delay;
        int D;
        bool delay_known;
        uint32_t sim;
        uint32_t wire;
        bool zero;
    } cases[] = {
        {nullptr, 5, true, 100, 100, false},  // REAL-DELAY: tick T plays wire T
        {"1", 5, true, 100, 105, true},       // ZERO-DELAY: T plays T + D
        {"1", 300, true, 100, 355, true},     // D capped at 255
        {"1", -2, true, 100, 100, true},      // a negative D counts as unknown
        {"1", 0, true, 100, 100, true},      {"1", 7, false, 100, 100, true},  // no delay pointer
        {"7junk", 4, true, 10, 14, true},                                      // the leading integer decides
        {"0", 4, true, 10, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zero_delay ? c.zero_delay : "(unset)");
        platform_env_set("RBE_RB_ZERO_DELAY", c.zero_delay);
        f.D = c.D;
        VNetSchedBinding b = binding_of(&f);
        if (!c.delay_known) b.input_delay = nullptr;
        vnet_sched_bind(&b);
        PlatformDiagCapture cap;
        EXPECT_EQ(vnet_sched_wire_for_sim(c.sim), c.wire);
        EXPECT_EQ(vnet_sched_wire_for_sim(c.sim), c.wire);
        const bool zero = c.zero;
        EXPECT_EQ(vnet_sched_real_delay_enabled(), !zero);
        EXPECT_EQ(cap.count_containing("rbe: consumption ZERO-DELAY"), zero ? 1u : 0u);
        EXPECT_EQ(cap.count_containing("rbe: consumption REAL-DELAY (§44"), zero ? 0u : 1u);
    }
    // The second name is read only when the first is unset or empty.
    platform_env_set("RBE_RB_ZERO_DELAY", "");
    platform_env_set("VOD_RB_ZERO_DELAY", "1");
    f.D = 2;
    bind();
    EXPECT_EQ(vnet_sched_wire_for_sim(10), 12u);
    platform_env_set("RBE_RB_ZERO_DELAY", "0");
    EXPECT_EQ(vnet_sched_wire_for_sim(10), 10u);
}

TEST_F(Sched, DelayFollowsTheSessionWithTheRollbackFloor) {
    VNetSessionHooks h{};
    h.sample_local = [](uint32_t, VNetInputRow*, void*) {};
    h.publish = [](uint32_t, const VNetInputRow*, int, void*) {};
    struct Case {
        uint8_t committed;
        int bound;
        const char* zero_delay;
        int expected;
        size_t floor_lines;
    } cases[] = {
        {2, 1, nullptr, 3, 1},  // a bound REAL-DELAY driver never runs below 3
        {2, 0, nullptr, 2, 0}, {2, 1, "1", 2, 0},
        {5, 1, nullptr, 5, 0}, {1, 1, nullptr, 9, 0},  // below 2: left alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.committed));
        platform_env_set("RBE_RB_ZERO_DELAY", c.zero_delay);
        VNetSessionConfig cfg{};
        cfg.seat_count = 2;
        cfg.input_delay = c.committed;
        VNetSession* session = vnet_session_create(&cfg, &h);
        ASSERT_TRUE(session);
        f.session = session;
        f.D = 9;
        f.bound = c.bound;
        bind();
        PlatformDiagCapture cap;
        vnet_sched_sync_delay_from_session();
        vnet_sched_sync_delay_from_session();
        EXPECT_EQ(f.D, c.expected);
        EXPECT_EQ(cap.count_containing("rbe: delay floor 2 → 3 (rollback min D; lobby seed was undersized)"),
                  c.floor_lines);
        EXPECT_EQ(cap.count_containing("rbe: delay committed 9 → "), c.expected != 9 ? 1u : 0u);
        f.session = nullptr;
        vnet_session_destroy(session);
    }
}

TEST_F(Sched, PreAdmitGateAndMissingStatistics) {
    f.hold = true;
    f.hold_tag = "identity_wait";
    EXPECT_EQ(admit(5, 10, 5), 1);
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "identity_wait");
    f.hold_tag = nullptr;
    EXPECT_EQ(admit(5, 10, 5), 1);
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "pre_admit_hold");
    f.hold = false;
    EXPECT_EQ(admit(5, 10, 5), 0);
    EXPECT_EQ(vnet_sched_pre_admit(5, 5, nullptr), 0);
    const char* tag = "x";
    EXPECT_EQ(vnet_sched_on_remote_miss(1, 5, 5, nullptr, 8, &tag), 1);
    EXPECT_EQ(tag, nullptr);
    vnet_sched_set_admit_stall(std::string(200, 'q').c_str());
    EXPECT_EQ(std::strlen(vnet_sched_admit_stall_tag()), 79u);
    vnet_sched_set_admit_stall("");
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "");
}

// Ticks arrive every 16 ms; a mispredict owes 20 ms of pacing, which is paid 6, 6, 6, 2 over the
// next four ticks, each stalled only for its own share.
TEST_F(Sched, PacingPaysDebtAtMostSixMillisecondsPerTick) {
    uint32_t sim = 100;
    for (int i = 0; i < 10; i++, sim++, f.now += 16) ASSERT_EQ(admit(sim, sim + 3, 3), 0);
    f.D = 3;
    vnet_sched_note_mispredict(1);  // 5/4 of a 16 ms tick = 20 ms, cap 48
    PlatformDiagCapture cap;
    std::vector<int> stalled;
    for (int t = 0; t < 5; t++, sim++) {
        int ms = 0;
        while (admit(sim, sim + 3, 3) == 1) {
            EXPECT_STREQ(vnet_sched_admit_stall_tag(), "timesync_pace");
            f.now++;
            ms++;
        }
        stalled.push_back(ms);
        f.now += 16;
    }
    EXPECT_EQ(stalled, (std::vector<int>{6, 6, 6, 2, 0}));
    EXPECT_EQ(cap.count_containing("rbe: timesync pacing (debt=20 ms tick=16 ms — shaving <=6 ms/tick)"), 1u);
    EXPECT_EQ(cap.count_containing("rbe: timesync pacing (debt=2 ms"), 1u);
    EXPECT_EQ(cap.count_containing("rbe: timesync pacing"), 2u);

    // A clock that goes back never stretches a pacing stall.
    vnet_sched_note_mispredict(1);
    EXPECT_EQ(admit(sim, sim + 3, 3), 1);
    f.now -= 5000;
    EXPECT_EQ(admit(sim, sim + 3, 3), 0);
}

TEST_F(Sched, AheadStreakAccruesDebtAndAMediaHoldClearsIt) {
    uint32_t sim = 0;
    auto tick = [&](int32_t lead) {
        int stalls = 0;
        while (admit(sim, sim + lead, lead) == 1) {
            stalls++;
            f.now++;
        }
        sim++;
        f.now += 16;
        return stalls;
    };
    for (int i = 0; i < 7; i++) EXPECT_EQ(tick(-2), 0) << i;
    EXPECT_EQ(tick(1), 0);  // the streak breaks before its eighth count
    for (int i = 0; i < 7; i++) EXPECT_EQ(tick(-2), 0) << i;
    EXPECT_EQ(tick(-2), 0);  // eighth in a row: m = clamp(16/2, 4, 12) = 8 ms owed
    EXPECT_EQ(tick(-2), 6);
    EXPECT_EQ(tick(-2), 2);
    for (int i = 0; i < 2; i++) EXPECT_EQ(tick(-2), 0);  // the twelfth adds another 8
    f.media = true;
    EXPECT_EQ(tick(-2), 0);  // no pacing under a media hold, and the debt is gone
    f.media = false;
    EXPECT_EQ(tick(3), 0);
    EXPECT_EQ(tick(3), 0);
}

TEST_F(Sched, MispredictDebtPegsAndTurnsTimeSyncOff) {
    uint32_t sim = 0;
    for (int i = 0; i < 5; i++, sim++, f.now += 16) ASSERT_EQ(admit(sim, sim + 3, 3), 0);
    PlatformDiagCapture cap;
    f.D = 3;
    vnet_sched_note_mispredict(7);  // 20 + 20·(7-3)/4 = 40, under the cap of 48
    vnet_sched_note_mispredict(1);  // reaches the cap
    for (int i = 0; i < 17; i++) vnet_sched_note_mispredict(1);
    EXPECT_EQ(cap.count_containing("rbe: timesync OFF 10s"), 0u);
    vnet_sched_note_mispredict(1);  // the eighteenth at the cap
    EXPECT_EQ(
        cap.count_containing(
            "rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase "
            "skew)"),
        1u);
    // Off: no pacing, and new mispredicts are only counted.
    EXPECT_EQ(admit(sim, sim + 3, 3), 0);
    vnet_sched_note_mispredict(1);
    f.now += 1000;
    sim++;
    EXPECT_EQ(admit(sim, sim + 3, 3), 0);
    EXPECT_EQ(field(cap, "rbe: phase ctrl", "late_suppressed"), "0/1");
    f.now += 10000;
    vnet_sched_note_mispredict(1);
    sim++;
    EXPECT_EQ(admit(sim, sim + 3, 3), 1) << "time sync is back after 10 s";
    // Episodes, tip holds and media holds suppress a note.
    f.episode = true;
    vnet_sched_note_mispredict(1);
    f.episode = false;
    f.now += 1000;
    sim++;
    while (admit(sim, sim + 3, 3) == 1) f.now++;
    EXPECT_EQ(field(cap, "rbe: phase ctrl", "late_suppressed"), "1/1");
}

TEST_F(Sched, NoInventGatesStallWithTheirTag) {
    struct Case {
        bool no_invent, desync, media;
        const char* tag_fn;
        const char* expected;
    } cases[] = {
        {true, false, false, "lockstep_pinned", "lockstep_pinned"},
        {true, false, false, "session_hold", "session_hold"},
        {true, false, true, nullptr, "media"},
        {true, false, false, "", "lockstep_no_invent"},
        {false, true, false, nullptr, "desync_hold"},
    };
    for (const Case& c : cases) {
        f.no_invent = c.no_invent;
        f.desync = c.desync;
        f.media = c.media;
        f.no_invent_tag = c.tag_fn;
        const char* tag = nullptr;
        EXPECT_EQ(miss(50, 49, 5, &tag), 1);
        EXPECT_STREQ(tag, c.expected);
        EXPECT_STREQ(vnet_sched_admit_stall_tag(), c.expected);
    }
}

TEST_F(Sched, BootTipWaitAndPredictionCapFreeze) {
    PlatformDiagCapture cap;
    const char* tag = nullptr;
    f.D = 1;
    EXPECT_EQ(miss(3, 2, 0, &tag), 1);  // D counts as 2: tip 2 is still the delay prefix
    EXPECT_STREQ(tag, "boot_tip_wait");
    EXPECT_EQ(miss(4, 2, 0, &tag), 1);
    EXPECT_EQ(cap.count_containing("rbe: boot tip wait sim=3 wire=3 remote_tip=2 D=1"), 1u);
    EXPECT_EQ(cap.count_containing("rbe: boot tip wait"), 1u);

    f.D = 3;
    f.P = 8;
    EXPECT_EQ(miss(109, 100, -9, &tag), 1);
    EXPECT_STREQ(tag, "pcap_freeze");
    EXPECT_EQ(miss(109, 100, -9, &tag), 1);
    EXPECT_EQ(cap.count_containing("rbe: pcap FREEZE enter wire=109 remote=100 P=8 gap=9 D=3"), 1u);
    EXPECT_EQ(cap.count_containing("rbe: pcap FREEZE exit"), 0u);
    vnet_sched_post_admit(false);
    EXPECT_EQ(cap.count_containing("rbe: pcap FREEZE exit (remote caught up / invent ok) D=3 enters=1"), 1u);
    vnet_sched_post_admit(false);
    EXPECT_EQ(cap.count_containing("rbe: pcap FREEZE exit"), 1u);
    EXPECT_EQ(miss(108, 100, -8, &tag), 1);  // wire 108 = tip + P is inside the window
    EXPECT_STREQ(tag, "depth_stale_wait");
}

TEST_F(SchedSession, ThirdFreezeInAWindowAsksTheSessionForOneMoreTick) {
    PlatformDiagCapture cap;
    f.D = 3;
    bind();
    const char* tag;
    auto freeze = [&]() {
        EXPECT_EQ(miss(200, 100, -100, &tag), 1);
        vnet_sched_post_admit(false);
        f.now += 1000;
    };
    freeze();
    freeze();
    EXPECT_EQ(cap.count_containing("rbe: adaptive delay bump"), 0u);
    freeze();
    EXPECT_EQ(cap.count_containing("rbe: adaptive delay bump 3 → 4 (pcap freezes in window; P stays 8)"), 1u);
    EXPECT_EQ(host_delay_after_change(), 4);
    // Within 10 s of a bump no other is asked for, even with a new window.
    f.now += 5000;
    for (int i = 0; i < 3; i++) freeze();
    EXPECT_EQ(cap.count_containing("rbe: adaptive delay bump"), 1u);
    // A guest never bumps.
    f.now += 20000;
    f.seat = 1;
    for (int i = 0; i < 3; i++) freeze();
    EXPECT_EQ(cap.count_containing("rbe: adaptive delay bump"), 1u);
}

TEST_F(Sched, CushionRebuildEndsFullOrAchievable) {
    PlatformDiagCapture cap;
    f.D = 4;
    f.P = 8;
    const char* tag;
    vnet_sched_note_episode_boundary();
    EXPECT_EQ(miss(50, 49, -1, &tag), 1);
    EXPECT_STREQ(tag, "cushion_rebuild");
    EXPECT_EQ(admit(50, 52, 2), 0);   // lead 2 < D: not yet
    EXPECT_EQ(admit(50, 70, 20), 0);  // lead 20 > D+P: absurd, refused
    EXPECT_EQ(cap.count_containing(
                  "rbe: cushion KEEP (absurd lead=20 > 12 — not a rebuilt cushion; refuse invent)"),
              1u);
    EXPECT_EQ(miss(50, 49, 20, &tag), 1);
    EXPECT_STREQ(tag, "cushion_rebuild");
    EXPECT_EQ(admit(50, 56, 6), 0);
    EXPECT_EQ(cap.count_containing("rbe: cushion rebuilt FULL remote_lead=6 D=4"), 1u);
    EXPECT_EQ(miss(51, 50, -1, &tag), 1);
    EXPECT_STRNE(tag, "cushion_rebuild");

    // In the achievable band (D-1 without a transit estimate) only after 400 ms.
    vnet_sched_note_episode_boundary();
    EXPECT_EQ(admit(60, 63, 3), 0);
    f.now += 399;
    EXPECT_EQ(admit(61, 64, 3), 0);
    EXPECT_EQ(cap.count_containing("rbe: cushion rebuilt ACH"), 0u);
    f.now += 1;
    EXPECT_EQ(admit(62, 65, 3), 0);
    EXPECT_EQ(cap.count_containing(
                  "rbe: cushion rebuilt ACH remote_lead=3 achievable=3 D=4 transit_est=0.00 held=400ms"),
              1u);

    // An armed catch-up lets an absurd lead through to the invent rules, for 2.5 s.
    vnet_sched_note_episode_boundary();
    vnet_sched_arm_absurd_invent_catchup();
    EXPECT_EQ(cap.count_containing("rbe: absurd invent catchup armed 2500 ms"), 1u);
    f.now += 1000;
    EXPECT_EQ(admit(70, 90, 20), 0);
    EXPECT_EQ(cap.count_containing("rbe: cushion CATCHUP (absurd lead=20 > 12"), 1u);
    EXPECT_EQ(ms_until_invent(70, 90, 20, &tag), 12) << "a hole below the tip takes the runway grace";
    EXPECT_STREQ(tag, "RUNWAY_EMPTY");
    EXPECT_EQ(cap.count_containing("reason=RUNWAY_EMPTY absurd_catchup"), 1u);
    f.now += 2500;
    EXPECT_EQ(miss(71, 90, 20, &tag), 1);
    EXPECT_STREQ(tag, "cushion_rebuild");                     // the expired catch-up stalls again
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "wire_hole");  // below the tip: a hole
}

TEST_F(Sched, GapOfOneTickGetsAShortGrace) {
    struct Case {
        const char* flat;  // RBE_RB_GAP1_GRACE_MS
        uint32_t rtt;
        int32_t lead;
        bool media;
        int waited;
        const char* reason;
    } cases[] = {
        {nullptr, 0, 2, false, 4, "GAP1_PHASE"},     // case A, no round trip: 4 ms
        {nullptr, 0, 0, false, 4, "GAP1_LEGACY"},    // case B
        {nullptr, 20, 2, false, 14, "GAP1_PHASE"},   // 4 + 20/2
        {nullptr, 90, 0, false, 20, "GAP1_LEGACY"},  // at most 20
        {nullptr, 20, 2, true, 0, "GAP1_PHASE"},     // a media hold invents at once
        {"99", 0, 2, false, 40, "GAP1_LEGACY"},      // flat cap, taken as 40; the tip is stale by then
        {"0", 30, 2, false, 0, "GAP1_PHASE"},        // flat 0 invents at once
        {"-5", 0, 0, false, 0, "GAP1_LEGACY"},
    };
    uint32_t wire = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(wire);
        platform_env_set("RBE_RB_GAP1_GRACE_MS", c.flat);
        f.rtt = c.rtt;
        f.media = c.media;
        bind();
        ASSERT_EQ(admit(wire, wire - 1, c.lead), 0);  // the tip has just advanced
        const char* tag = nullptr;
        int waited = 0;
        while (miss(wire, wire - 1, c.lead, &tag) == 1) {
            EXPECT_STREQ(tag, "gap1_grace");
            f.now++;
            ASSERT_LT(++waited, 100);
        }
        EXPECT_EQ(waited, c.waited);
        EXPECT_STREQ(tag, c.reason);
        wire += 10;
    }
}

TEST_F(Sched, GapOfOneShrinksAfterTenExpiriesInARow) {
    PlatformDiagCapture cap;
    f.rtt = 20;  // cap 14
    const char* tag;
    uint32_t wire = 100;
    for (int i = 0; i < 10; i++, wire++) EXPECT_EQ(ms_until_invent(wire, wire - 1, 0, &tag), 14);
    EXPECT_EQ(
        cap.count_containing(
            "rbe: gap1 invent grace SHRINK 6ms for 1000ms (stall expired into invent repeatedly; trusted RTT "
            "only)"),
        1u);
    EXPECT_EQ(ms_until_invent(wire, wire - 1, 0, &tag), 6);
    wire++;
    f.now += 1000;
    EXPECT_EQ(ms_until_invent(wire, wire - 1, 0, &tag), 14);
    wire++;
    // A row in time resets the streak: 2 + 9 expiries would reach ten.
    vnet_sched_note_remote_hit();
    for (int i = 0; i < 9; i++, wire++) ms_until_invent(wire, wire - 1, 0, &tag);
    vnet_sched_note_remote_hit();
    ms_until_invent(wire, wire - 1, 0, &tag);
    EXPECT_EQ(cap.count_containing("SHRINK"), 1u);
}

TEST_F(Sched, DeeperGapsWaitThenTakeTheRunwayGrace) {
    const char* tag;
    f.D = 3;  // runway budget: min(max(1.5·12, 8), 12) = 12 ms
    // Gap 2: 40 ms of depth-stale wait, then the runway grace.
    int waited = 0;
    while (miss(100, 98, -2, &tag) == 1) {
        EXPECT_STREQ(tag, waited < 40 ? "depth_stale_wait" : "runway_grace") << waited;
        f.now++;
        waited++;
    }
    EXPECT_EQ(waited, 52);
    EXPECT_STREQ(tag, "RUNWAY_EMPTY");
    // A round trip of 60 ms waits that long.
    f.rtt = 60;
    waited = 0;
    while (miss(101, 98, -3, &tag) == 1 && std::strcmp(tag, "depth_stale_wait") == 0) {
        f.now++;
        waited++;
    }
    EXPECT_EQ(waited, 60);

    // With the gap-1 rule off, a positive lead waits for a stale tip: max(150, min(400, 4·max(8, rtt,
    // tickD))).
    platform_env_set("RBE_RB_GAP1_INVENT", "0");
    f.rtt = 0;
    EXPECT_EQ(ms_until_invent(110, 109, 2, &tag), 150);
    EXPECT_STREQ(tag, "TIP_STALE");
    f.rtt = 80;
    EXPECT_EQ(ms_until_invent(111, 110, 2, &tag), 320);
    f.rtt = 300;
    EXPECT_EQ(ms_until_invent(112, 111, 2, &tag), 400);
    // Off and no positive lead: a gap of one takes the runway grace.
    f.rtt = 0;
    EXPECT_EQ(ms_until_invent(113, 112, -1, &tag), 12);
    EXPECT_STREQ(tag, "RUNWAY_EMPTY");
}

TEST_F(Sched, InventGraceFloorSettingsAndItsOffPeriod) {
    struct Case {
        const char* first;
        const char* second;
        int floor;  // as logged; -1: the grace is off
        int waited;
    } cases[] = {
        {nullptr, nullptr, 8, 12}, {"0", nullptr, -1, 0},  {"5junk", nullptr, 5, 12},
        {"+7", nullptr, 7, 12},    {"-3", nullptr, -1, 0}, {"99999999999999", nullptr, 200, 12},
        {"", "9", 9, 12},          {"abc", "3", 8, 12},
    };
    uint32_t wire = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(wire);
        platform_env_set("RBE_RB_INVENT_GRACE_MS", c.first);
        platform_env_set("VOD_RB_INVENT_GRACE_MS", c.second);
        bind();
        PlatformDiagCapture cap;
        const char* tag;
        EXPECT_EQ(ms_until_invent(wire, wire + 5, 5, &tag), c.waited);  // a hole below the tip
        EXPECT_STREQ(tag, "RUNWAY_EMPTY");
        if (c.floor >= 0)
            EXPECT_EQ(field(cap, "rbe: invent grace floor=", "floor"), std::to_string(c.floor));
        else
            EXPECT_EQ(cap.count_containing("rbe: invent grace floor="), 0u);
        wire += 10;
    }
}

TEST_F(Sched, FifteenExpiriesTurnTheGraceOffForFiveSeconds) {
    PlatformDiagCapture cap;
    const char* tag;
    uint32_t wire = 100;
    for (int i = 0; i < 15; i++, wire++) EXPECT_EQ(ms_until_invent(wire, 200, 9, &tag), 12);
    EXPECT_EQ(cap.count_containing("rbe: invent grace OFF 5s (remote input consistently later than 12 ms)"),
              1u);
    EXPECT_EQ(cap.count_containing("rbe: invent grace budget=12 ms (floor=8 rtt=8 rtt_raw=0 tick_ema="), 15u);
    EXPECT_EQ(ms_until_invent(wire, 200, 9, &tag), 0);
    wire++;
    f.now += 5000;
    EXPECT_EQ(ms_until_invent(wire, 200, 9, &tag), 12);
    wire++;
    // A row that arrives inside its grace breaks the run: 14 + 3 expiries would reach fifteen.
    for (int i = 0; i < 13; i++, wire++) ms_until_invent(wire, 200, 9, &tag);
    EXPECT_EQ(miss(wire++, 200, 9, &tag), 1);
    for (int i = 0; i < 3; i++, wire++) ms_until_invent(wire, 200, 9, &tag);
    EXPECT_EQ(cap.count_containing("rbe: invent grace OFF"), 1u);
}

TEST_F(Sched, BudgetFollowsDelayAndSeatsOutsideTheTableInvent) {
    // The runway cap of 12 ms bounds the budget whatever D and the round trip are; D only sets
    // the limit of D x tick / 2 (at least 20).
    struct Case {
        int D;
        uint32_t rtt;
        const char* delay_ms;
    } cases[] = {{-4, 0, "0"}, {0, 0, "0"}, {300, 0, "2550"}, {3, 100, "25"}};
    uint32_t wire = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.D);
        f.D = c.D;
        f.rtt = c.rtt;
        PlatformDiagCapture cap;
        const char* tag;
        EXPECT_EQ(ms_until_invent(wire, wire + 3, 3, &tag), 12);
        EXPECT_EQ(cap.count_containing("rbe: invent grace budget=12 ms"), 1u);
        EXPECT_EQ(field(cap, "rbe: invent grace budget=", "delay_ms"), c.delay_ms);
        wire += 3;
    }
    const char* tag = nullptr;
    f.D = 2147483647;  // no tip is ever past such a delay prefix
    EXPECT_EQ(miss(wire + 5, wire + 3, -2, &tag), 1);
    EXPECT_STREQ(tag, "boot_tip_wait");
    f.D = 3;
    const VNetSessionStats st = stats(300, 9);
    EXPECT_EQ(vnet_sched_on_remote_miss(9, 400, 400, &st, 200, &tag), 0);
    EXPECT_EQ(vnet_sched_on_remote_miss(-1, 401, 401, &st, 200, &tag), 0);
    // A clock that goes back ends a wait instead of stretching it.
    EXPECT_EQ(miss(600, 598, -2, &tag), 1);
    f.now -= 7000;
    EXPECT_EQ(miss(600, 598, -2, &tag), 1);  // past the depth wait: the runway grace starts
    EXPECT_STREQ(tag, "runway_grace");
    f.now -= 7000;
    EXPECT_EQ(miss(600, 598, -2, &tag), 0);
}

TEST_F(Sched, WireHoleIsReportedOncePerSecond) {
    VNetMemNet* net = vnet_memnet_create(3);
    vnet_memnet_install(net);
    VNetSessionConfig c{};
    c.seat_count = 2;
    c.input_delay = 3;
    c.session_number = SESSION;
    c.protocol_magic = VNET_PROTO_MAGIC;
    VNetSessionHooks h{};
    h.sample_local = [](uint32_t, VNetInputRow*, void*) {};
    h.publish = [](uint32_t, const VNetInputRow*, int, void*) {};
    VNetSession* session = vnet_session_create(&c, &h);
    ASSERT_EQ(vnet_session_start_lan(session, "127.0.0.1:7200", "127.0.0.1:7201"), 0);
    // Seat 1 delivers ticks 47..50; 45 and 46 never came.
    uint64_t raw = vnet_os_socket_create_dgram();
    const VNetSockAddr at = vnet_sockaddr_ipv4(0x7F000001u, 7201);
    ASSERT_EQ(vnet_os_bind(raw, &at), 0);
    VNetInputRow rows[4] = {};
    for (int i = 0; i < 4; i++) rows[i].tick = 47 + i;
    uint8_t buf[VNET_PROTO_MAX_DATAGRAM];
    const int n = vnet_proto_encode_input(buf, sizeof buf, VNET_PROTO_MAGIC, SESSION, 1, 0, 0, rows, 4);
    const VNetSockAddr to = vnet_sockaddr_ipv4(0x7F000001u, 7200);
    vnet_os_sendto(raw, buf, n, &to);
    vnet_session_pump(session);
    f.session = session;

    PlatformDiagCapture cap;
    const char* tag;
    f.D = 3;
    EXPECT_EQ(miss(45, 50, 5, &tag), 1);
    EXPECT_STREQ(tag, "runway_grace");
    EXPECT_STREQ(vnet_sched_admit_stall_tag(), "wire_hole");
    EXPECT_EQ(
        cap.count_containing(
            "rbe: WIRE_HOLE slot=1 sim=45 need=45 tip=50 hole_end=46 hole_span=2 first_present=47 lead=5 "
            "red_win_lo≈47 need_in_red_win=0 stall=runway_grace (tip-window retransmit may no longer cover "
            "need)"),
        1u);
    for (int i = 0; i < 10; i++, f.now++) miss(45, 50, 5, &tag);
    EXPECT_EQ(cap.count_containing("rbe: WIRE_HOLE"), 1u);
    f.now += 1000;
    EXPECT_EQ(miss(45, 50, 5, &tag), 0);  // the grace expired meanwhile: invented
    EXPECT_EQ(miss(46, 50, 5, &tag), 1);
    EXPECT_EQ(cap.count_containing("rbe: WIRE_HOLE slot=1 sim=46 need=46"), 1u);
    f.session = nullptr;
    vnet_session_destroy(session);
    vnet_os_socket_destroy(&raw);
    vnet_memnet_destroy(net);
}

TEST_F(Sched, InventLinesInABurstAreThinned) {
    PlatformDiagCapture cap;
    platform_env_set("RBE_RB_GAP1_GRACE_MS", "0");
    const char* tag;
    for (uint32_t w = 100; w < 120; w++, f.now += 10) EXPECT_EQ(miss(w, w - 1, 0, &tag), 0);
    EXPECT_EQ(
        cap.count_containing("rbe: invent sim=100 wire=100 remote_tip=99 D=3 pred_depth=1 remote_lead=0 "
                             "reason=GAP1_LEGACY"),
        1u);
    EXPECT_EQ(cap.count_containing("rbe: invent "), 2u);
    EXPECT_EQ(cap.count_containing("reason=GAP1_LEGACY (burst)"), 1u);
    f.now += 100;
    EXPECT_EQ(miss(130, 129, 0, &tag), 0);
    EXPECT_EQ(cap.count_containing("rbe: invent "), 3u);
    vnet_sched_post_admit(true);
    EXPECT_EQ(field(cap, "rbe: admit stats", "invent_gap1"), "21");
    EXPECT_EQ(field(cap, "rbe: admit stats", "depth1"), "21");
    vnet_sched_post_admit(true);
    EXPECT_EQ(cap.count_containing("rbe: admit stats"), 1u);
}

TEST_F(Sched, PeriodicLinesKeepTheirRates) {
    platform_env_set("RBE_CROSS_OS_PACING_DIAG", "1");
    bind();
    PlatformDiagCapture cap;
    f.episodes = 4;
    f.replays = 100;
    uint32_t sim = 0;
    for (int i = 0; i < 100; i++, sim++, f.now += 16) admit(sim, sim + 3, 3);
    EXPECT_EQ(cap.count_containing("rbe: runway sim="), 2u);  // 1,600 ms
    EXPECT_EQ(cap.count_containing("rbe: phase ctrl slot=0 sim="), 2u);
    EXPECT_EQ(cap.count_containing("rbe: cross_os_pacing platform=linux slot=0"), 2u);
    EXPECT_EQ(field(cap, "rbe: runway", "rtt"), "12");  // max(8, rtt 0, 17·3/4)
    EXPECT_EQ(cap.count_containing("rbe: scorecard dt="), 0u);
    f.episodes = 6;
    f.replays = 130;
    for (int i = 0; i < 1900; i++, sim++, f.now += 16) admit(sim, sim + 3, 3);
    EXPECT_EQ(cap.count_containing("rbe: scorecard dt="), 1u);
    EXPECT_EQ(field(cap, "rbe: scorecard", "episodes"), "2");
    EXPECT_EQ(field(cap, "rbe: scorecard", "replay_avg"), "15.00");
    EXPECT_EQ(field(cap, "rbe: scorecard", "lead_avg"), "3.00");
    EXPECT_EQ(field(cap, "rbe: scorecard", "transit_est"), "-1.00");  // no automatic delay without a session

    platform_env_set("RBE_CROSS_OS_PACING_DIAG", "true");  // only exactly "1"
    bind();
    PlatformDiagCapture quiet;
    for (int i = 0; i < 100; i++, sim++, f.now += 16) admit(sim, sim + 3, 3);
    EXPECT_EQ(quiet.count_containing("rbe: cross_os_pacing"), 0u);
}

// ---- automatic delay --------------------------------------------------------------------

class AutoDelay : public SchedSession {
   protected:
    // One 5-second window of 300 ticks with the given lead; `misses` of them missed, each row
    // arriving `late_ms` after the miss.
    void window(int32_t lead, int misses, uint32_t late_ms, int ticks = 300) {
        const uint32_t start = f.now;
        for (int i = 0; i < ticks; i++) {
            if (i == ticks - 1) f.now = start + 5000;  // the window closes on its last tick
            ASSERT_EQ(admit(sim, sim + lead, lead), 0);
            if (i < misses) {
                const char* tag;
                miss(sim, sim + lead, lead, &tag);
                f.now += late_ms;
                vnet_sched_note_remote_hit();
                f.now -= late_ms;
            }
            sim++;
            f.now += 16;
        }
    }
    void SetUp() override {
        SchedSession::SetUp();
        platform_env_set("RBE_RB_TIMESYNC", "0");  // no pacing stalls in these windows
    }
    uint32_t sim = 1000;
};

TEST_F(AutoDelay, TooFewSamplesDoNothingAndAnIncreaseComesAtOnce) {
    PlatformDiagCapture cap;
    f.D = 3;
    bind();
    window(-1, 7, 40, 8);  // 8 samples, fewer than any window is judged on: no decision
    EXPECT_EQ(cap.count_containing("rbe: auto delay ON (§57"), 1u);
    EXPECT_EQ(cap.count_containing("rbe: auto delay 3"), 0u);
    // 30 of 300 missed (100 ‰), rows 40 ms late at 16 ms a tick: + min(⌈40/16⌉, 2) = 2.
    window(-1, 30, 40);
    EXPECT_EQ(cap.count_containing(
                  "rbe: auto delay 3 → 5 (arrival: miss=30/300 (100‰) late avg=40ms max=40ms n=30"),
              1u)
        << (cap.texts("rbe").empty() ? "" : cap.texts("rbe").back());
    EXPECT_EQ(host_delay_after_change(), 5);
}

// Regression: a window needed 120 lead samples, so a match running below 24 frames/s (75 ticks in
// 5 s here, a link too slow for its delay) was never judged and crawled on at D = 3. A window is
// judged on two samples in five of the ticks it ran: the same 120 at 60 frames/s.
TEST_F(AutoDelay, ASlowWindowIsJudgedOnTheTicksItRan) {
    PlatformDiagCapture cap;
    f.D = 3;
    bind();
    window(-1, 30, 40, 75);  // 15 frames/s, 30 of 75 missed (400 ‰), rows 40 ms late
    EXPECT_EQ(cap.count_containing("rbe: auto delay 3 → 5 (arrival: miss=30/75 (400‰)"), 1u)
        << (cap.texts("rbe").empty() ? "" : cap.texts("rbe").back());
    EXPECT_EQ(host_delay_after_change(), 5);
}

TEST_F(AutoDelay, DecreaseNeedsTwoAgreeingWindowsAndQuiet) {
    PlatformDiagCapture cap;
    f.D = 8;
    bind();
    window(-1, 30, 40);  // an increase first: 8 → 10
    ASSERT_EQ(cap.count_containing("rbe: auto delay 8 → 10"), 1u);
    vnet_sched_sync_delay_from_session();
    ASSERT_EQ(host_delay_after_change(), 10);
    vnet_sched_sync_delay_from_session();
    ASSERT_EQ(f.D, 10);
    // Lead minimum 6 with no misses proposes 10 - (6 - 2) = 6: not within 30 s of a change ...
    for (int i = 0; i < 3; i++) window(6, 0, 0);
    EXPECT_EQ(cap.count_containing("rbe: auto delay 10 → 6"), 0u);
    // ... and after one, only on the second agreeing window.
    f.now += 30000;
    window(6, 0, 0);
    EXPECT_EQ(cap.count_containing("rbe: auto delay 10 → 6"), 0u);
    window(6, 0, 0);
    EXPECT_EQ(
        cap.count_containing("rbe: auto delay 10 → 6 (arrival: miss=0/300 (0‰) late avg=0ms max=0ms n=0 "
                             "lead_avg=6.00 lead_min=6"),
        1u);
}

TEST_F(AutoDelay, DecreaseWaitsOutAFreezeAndKeepsTheFloor) {
    PlatformDiagCapture cap;
    f.D = 4;
    f.floor_high = 1;  // floor 6: D = 4 is raised at once
    bind();
    window(2, 0, 0);
    EXPECT_EQ(cap.count_containing("rbe: auto delay 4 → 6"), 1u);

    f.floor_high = 0;
    f.D = 9;
    bind();
    const char* tag;
    EXPECT_EQ(miss(sim + 100, sim, 0, &tag), 1);  // a prediction-cap freeze
    vnet_sched_post_admit(false);
    window(5, 0, 0);
    window(5, 0, 0);
    EXPECT_EQ(cap.count_containing("rbe: auto delay 9 →"), 0u) << "a freeze in the last 30 s";
    f.now += 30000;
    window(5, 0, 0);
    EXPECT_EQ(cap.count_containing("rbe: auto delay 9 → 6"), 1u) << "proposal 9 - (5 - 2), no change before";
}

TEST_F(AutoDelay, SwitchedOffOrOnAGuestNothingIsProposed) {
    PlatformDiagCapture cap;
    f.seat = 1;
    bind();
    window(-1, 30, 40);
    f.seat = 0;
    platform_env_set("RBE_RB_AUTO_DELAY", "0");
    bind();
    window(-1, 30, 40);
    EXPECT_EQ(cap.count_containing("rbe: auto delay 3 →"), 0u);
    EXPECT_EQ(host_delay_after_change(), 3);
}

}  // namespace
