// Guards the rollback driver against starting with a hole in its host, reading its settings from
// the wrong variable or outside their ranges, inventing where lockstep or a hold forbids it, missing
// a late row that differs from its prediction (or treating an equal one as a correction), following
// peer episodes out of order, playing on after the peers' states diverged, taking a peer's
// frontier past its own tick, and confirming ticks whose digests were never compared.
#include "netplay/vnet/vnet_rb_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_sched.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "rb_test_host.h"
#include "session_fixtures.h"
#include "vnet_memnet.h"

namespace {

constexpr uint32_t SESSION = 0xD21Eu;

const char* const kDriverSettings[] = {
    "PREDICTION",      "SNAP_INTERVAL",      "EPISODE_TIMEOUT_MS", "LOCKSTEP_TICKS",     "LOCKSTEP",
    "FORCE_FORK",      "FORCE_MISPREDICT",   "FORCE_BOOT_FORK",    "FORCE_MOD_MISMATCH", "FORCE_MODSET",
    "ALLOW_BOOT_FORK", "ALLOW_MOD_MISMATCH", "TIP_RUNWAY",
};

void clear_driver_settings() {
    for (const char* name : kDriverSettings) {
        platform_env_set(("VNET_RB_" + std::string(name)).c_str(), nullptr);
        platform_env_set(("SNES_RB_" + std::string(name)).c_str(), nullptr);
    }
}

uint32_t fixed_clock(void*) {
    return 5000;
}

size_t count_lines(const std::vector<std::string>& lines, const std::string& needle) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(needle) != std::string::npos;
    }));
}

// A driver over a session that never runs, enough for start and its settings.
class DriverStart : public ::testing::Test {
   protected:
    void SetUp() override {
        clear_driver_settings();
        rb_test_host_init(&host, 2, 40, fixed_clock, nullptr);
        host.capture_log = true;
        d = vnet_rb_driver_create();
        cfg.session = &session;
        cfg.local_seat = &seat;
        cfg.seat_count = &seats;
        cfg.input_delay = &delay;
        cfg.snap_depth = 40;
        cfg.log_tag = "snes_netplay";
        cfg.env_prefix = "SNES_RB";
    }
    void TearDown() override {
        vnet_rb_driver_destroy(d);
        rb_test_host_free(&host);
        clear_driver_settings();
    }
    std::string start_line() {
        for (const std::string& l : host.log)
            if (l.find("ROLLBACK start") != std::string::npos) return l;
        return "";
    }

    RbTestHost host;
    VNetRbDriver* d = nullptr;
    VNetSession* session = nullptr;
    uint32_t seat = 0;
    int32_t seats = 2;
    int32_t delay = 3;
    VNetRbDriverConfig cfg{};
};

TEST_F(DriverStart, EachMissingHostSlotIsNamed) {
    struct Slot {
        const char* name;
        void (*clear)(VNetRbHost*);
    } slots[] = {
        {"snap_save", [](VNetRbHost* t) { t->snap_save = nullptr; }},
        {"snap_load", [](VNetRbHost* t) { t->snap_load = nullptr; }},
        {"snap_has", [](VNetRbHost* t) { t->snap_has = nullptr; }},
        {"snap_oldest", [](VNetRbHost* t) { t->snap_oldest = nullptr; }},
        {"snap_drop_after", [](VNetRbHost* t) { t->snap_drop_after = nullptr; }},
        {"publish", [](VNetRbHost* t) { t->publish = nullptr; }},
        {"run_tick (required by VNET_RB_REPLAY_INLINE)", [](VNetRbHost* t) { t->run_tick = nullptr; }},
        {"resim_begin", [](VNetRbHost* t) { t->resim_begin = nullptr; }},
        {"resim_end", [](VNetRbHost* t) { t->resim_end = nullptr; }},
        {"digest_master", [](VNetRbHost* t) { t->digest_master = nullptr; }},
        {"digest_parts", [](VNetRbHost* t) { t->digest_parts = nullptr; }},
        {"decode_sample", [](VNetRbHost* t) { t->decode_sample = nullptr; }},
        {"neutral_row", [](VNetRbHost* t) { t->neutral_row = nullptr; }},
        {"request_return_to_lobby", [](VNetRbHost* t) { t->request_return_to_lobby = nullptr; }},
        {"now_ms", [](VNetRbHost* t) { t->now_ms = nullptr; }},
    };
    for (const Slot& slot : slots) {
        SCOPED_TRACE(slot.name);
        VNetRbHost table = rb_test_host_table(&host);
        slot.clear(&table);
        host.log.clear();
        PlatformDiagCapture cap;
        EXPECT_EQ(vnet_rb_driver_start(d, &cfg, &table), 0);
        const std::string expected =
            std::string("snes_netplay: RB start refused — host callback ") + slot.name +
            " is missing. A driver with a hole in its host would run a rollback path that "
            "cannot work, with no error.";
        // The refusal goes through the host's log slot, or standard error once the table is gone.
        EXPECT_EQ(count_lines(host.log, expected) + cap.count_containing(expected.c_str()), 1u);
        EXPECT_EQ(vnet_rb_driver_poll_admit(d), 0);
        EXPECT_EQ(vnet_rb_driver_sim_tick(d), 0u);
    }
    // Incremental replays need no run_tick; optional slots may be empty.
    VNetRbHost table = rb_test_host_table(&host);
    table.run_tick = nullptr;
    table.sanitize = nullptr;
    table.admit_sample = nullptr;
    table.boot_digest_noted = nullptr;
    cfg.replay_shape = 1;
    host.log.clear();
    EXPECT_EQ(vnet_rb_driver_start(d, &cfg, &table), 1);
    EXPECT_EQ(
        count_lines(host.log,
                    "snes_netplay: RB replay shape: incremental (one replayed tick per host iteration)"),
        1u);
}

TEST_F(DriverStart, OtherRefusalsNameTheirCause) {
    PlatformDiagCapture cap;
    const VNetRbHost table = rb_test_host_table(&host);
    EXPECT_EQ(vnet_rb_driver_start(d, nullptr, &table), 0);
    EXPECT_EQ(vnet_rb_driver_start(d, &cfg, nullptr), 0);
    EXPECT_EQ(cap.count_containing("vnet_rb: driver start with no config — refused"), 1u);
    EXPECT_EQ(cap.count_containing("vnet_rb: driver start with no host — refused"), 1u);
    VNetRbDriverConfig no_session = cfg;
    no_session.session = nullptr;
    EXPECT_EQ(vnet_rb_driver_start(d, &no_session, &table), 0);
    EXPECT_EQ(count_lines(host.log,
                          "snes_netplay: RB start with no session binding — cfg.session is NULL, so there "
                          "is no wire to run an episode over."),
              1u);
    seat = 5;  // a seat past the seat count that the core cannot take
    EXPECT_EQ(vnet_rb_driver_start(d, &cfg, &table), 0);
    EXPECT_EQ(
        count_lines(host.log, "snes_netplay: RB start refused — rollback session rejected slot=5 slots=2"),
        1u);
    EXPECT_EQ(vnet_rb_driver_start(nullptr, &cfg, &table), 0);
    vnet_rb_driver_destroy(nullptr);
    EXPECT_EQ(vnet_rb_driver_poll_admit(nullptr), 0);
    vnet_rb_driver_finish_frame(nullptr);
    char buf[32];
    vnet_rb_driver_debug_state(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "no driver");
}

TEST_F(DriverStart, SettingsComeFromThePrefixThenVnetRb) {
    struct Case {
        const char* prefixed;  // SNES_RB_PREDICTION (null: unset)
        const char* plain;     // VNET_RB_PREDICTION
        int32_t proposed;      // the host's P (0: none)
        bool delay_pointer;
        int32_t delay;
        int expected;
    } cases[] = {
        {nullptr, nullptr, 0, true, 20, 16},  // D + 4 clamped to 6..16
        {nullptr, nullptr, 0, false, 0, 6},   // no delay pointer
        {nullptr, nullptr, 0, true, 1, 6},
        {nullptr, nullptr, 9, true, 3, 9},  // the host's proposal
        {nullptr, nullptr, 1, true, 5, 9},  // below 2: not a proposal
        {nullptr, "40", 0, true, 3, 7},     // out of range: the default
        {nullptr, "12", 0, true, 3, 12},
        {"", "12", 0, true, 3, 7},  // set but empty: default, no fall-through
        {"10", "12", 0, true, 3, 10},
        {"10x", "12", 0, true, 3, 7},  // not a whole number
        {"0x10", nullptr, 0, true, 3, 7},
        {"-3", nullptr, 0, true, 3, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prefixed ? c.prefixed : "(unset)") + " / " +
                     (c.plain ? c.plain : "(unset)"));
        platform_env_set("SNES_RB_PREDICTION", c.prefixed);
        platform_env_set("VNET_RB_PREDICTION", c.plain);
        int32_t proposed = c.proposed;
        delay = c.delay;
        VNetRbDriverConfig config = cfg;
        config.prediction = c.proposed ? &proposed : nullptr;
        if (!c.delay_pointer) config.input_delay = nullptr;
        host.log.clear();
        const VNetRbHost table = rb_test_host_table(&host);
        ASSERT_EQ(vnet_rb_driver_start(d, &config, &table), 1);
        EXPECT_NE(start_line().find(" P=" + std::to_string(c.expected) + " "), std::string::npos)
            << start_line();
    }
    platform_env_set("SNES_RB_PREDICTION", nullptr);
    platform_env_set("VNET_RB_PREDICTION", nullptr);

    // Interval, runway and the start line's reach; ranges refused whole.
    platform_env_set("VNET_RB_SNAP_INTERVAL", "4");
    platform_env_set("SNES_RB_TIP_RUNWAY", "33");
    host.log.clear();
    const VNetRbHost table = rb_test_host_table(&host);
    ASSERT_EQ(vnet_rb_driver_start(d, &cfg, &table), 1);
    EXPECT_EQ(
        start_line(),
        "snes_netplay: ROLLBACK start slot=0 slots=2 D=3 P=7 snap_interval=4 snap_depth=40 (reach 160 ticks) "
        "tip_runway=12");

    // Lenient FORCE_* parsing and the lockstep pin with its variable name or "observer".
    struct Lock {
        const char* lockstep;
        uint32_t seat;
        const char* line;
    } locks[] = {
        {"1", 0, "rbe: LOCKSTEP pinned on — remote input is never predicted (SNES_RB_LOCKSTEP)"},
        {"yes", 0, "rbe: LOCKSTEP pinned on — remote input is never predicted (SNES_RB_LOCKSTEP)"},
        {nullptr, 2, "rbe: LOCKSTEP pinned on — remote input is never predicted (observer)"},
        {"0", 2, "rbe: LOCKSTEP pinned on — remote input is never predicted (observer)"},
        {"1", 2, "rbe: LOCKSTEP pinned on — remote input is never predicted (SNES_RB_LOCKSTEP)"},
        {"0", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Lock& l : locks) {
        SCOPED_TRACE(l.lockstep ? l.lockstep : "(unset)");
        platform_env_set("SNES_RB_LOCKSTEP", l.lockstep);
        seat = l.seat;
        host.log.clear();
        ASSERT_EQ(vnet_rb_driver_start(d, &cfg, &table), 1);
        EXPECT_EQ(count_lines(host.log, "rbe: LOCKSTEP pinned on"), l.line ? 1u : 0u);
        if (l.line) {
            EXPECT_EQ(count_lines(host.log, l.line), 1u);
        }
    }
    seat = 0;
    platform_env_set("SNES_RB_LOCKSTEP", nullptr);
    platform_env_set("VNET_RB_FORCE_FORK", "7junk");
    platform_env_set("VNET_RB_FORCE_MISPREDICT", "-4");
    host.log.clear();
    ASSERT_EQ(vnet_rb_driver_start(d, &cfg, &table), 1);
    EXPECT_EQ(count_lines(host.log, "rbe: FORCE FORK every 7 baseline exchange (validation only)"), 1u);
    EXPECT_EQ(count_lines(host.log, "rbe: FORCE MISPREDICT"), 0u);
}

// ---- one driver against a scripted peer -------------------------------------------------------

uint32_t memnet_clock(void* user) {
    return static_cast<uint32_t>(vnet_memnet_now_ms(static_cast<VNetMemNet*>(user)));
}

// Seat 0 runs the driver over its session; seat 1 is a plain session the test drives: it samples
// `peer_buttons` and sends its rows unless suppressed, and the test speaks rollback control
// through it.
class DriverPair : public ::testing::Test {
   protected:
    void SetUp() override {
        clear_driver_settings();
        for (const char* n : {"RBE_RB_TIMESYNC", "RBE_RB_AUTO_DELAY"}) platform_env_set(n, "0");
        net = vnet_memnet_create(77);
        vnet_memnet_install(net);
        vnet_memnet_advance_ms(net, 1000);
        for (int i = 0; i < 2; i++) {
            VNetSessionHooks h{};
            h.sample_local = i == 0 ? sample_local : sample_peer;
            h.publish = [](uint32_t, const VNetInputRow*, int, void*) {};
            h.now_ms = [](void* u) { return vnet_memnet_now_ms(static_cast<DriverPair*>(u)->net); };
            h.user = this;
            s[i] = vnet_test_session(h, 2, i, 3, SESSION);
        }
        ASSERT_TRUE(vnet_test_run_pair(net, s[0], s[1], 7800));
        rb_test_host_init(&host, 2, 40, memnet_clock, net);
        host.capture_log = true;
        table = rb_test_host_table(&host);
        d = vnet_rb_driver_create();
        cfg.session = &s[0];
        cfg.local_seat = &seat;
        cfg.seat_count = &seats;
        cfg.input_delay = &delay;
        cfg.log_tag = "snes_netplay";
        cfg.env_prefix = "SNES_RB";
        cfg.snap_depth = 40;
    }
    void TearDown() override {
        vnet_rb_driver_destroy(d);
        for (VNetSession* x : s) vnet_session_destroy(x);
        rb_test_host_free(&host);
        vnet_memnet_destroy(net);
        clear_driver_settings();
        for (const char* n : {"RBE_RB_TIMESYNC", "RBE_RB_AUTO_DELAY"}) platform_env_set(n, nullptr);
    }
    static void sample_local(uint32_t tick, VNetInputRow* row, void*) {
        rb_test_row(rb_test_script_buttons(3, 0, tick), row);
    }
    static void sample_peer(uint32_t, VNetInputRow* row, void* user) {
        rb_test_row(static_cast<DriverPair*>(user)->peer_buttons, row);
    }
    void start() { ASSERT_EQ(vnet_rb_driver_start(d, &cfg, &table), 1); }
    // One frame: both sessions pump, the driver polls and the host runs what it published; the
    // peer keeps its tick at the driver's and samples ahead.
    int frame() {
        vnet_session_pump(s[1]);
        vnet_session_pump(s[0]);
        const int r = vnet_rb_driver_poll_admit(d);
        if (r == 1) {
            rb_test_host_run(&host, vnet_rb_driver_sim_tick(d));
            vnet_rb_driver_finish_frame(d);
        }
        const uint32_t sim = vnet_rb_driver_sim_tick(d);
        while (vnet_session_sim_tick(s[1]) < sim) {
            vnet_session_prepare_local_tip(s[1], vnet_session_sim_tick(s[1]));
            vnet_session_set_sim_tick(s[1], vnet_session_sim_tick(s[1]) + 1);
        }
        vnet_session_prepare_local_tip(s[1], vnet_session_sim_tick(s[1]));
        vnet_memnet_advance_ms(net, 16);
        return r;
    }
    bool run_to(uint32_t sim, int max_frames = 3000) {
        for (int i = 0; i < max_frames && vnet_rb_driver_sim_tick(d) < sim; i++) frame();
        return vnet_rb_driver_sim_tick(d) == sim;
    }
    size_t log_count(const std::string& needle) const { return count_lines(host.log, needle); }

    VNetMemNet* net = nullptr;
    VNetSession* s[2] = {};
    RbTestHost host;
    VNetRbHost table{};
    VNetRbDriver* d = nullptr;
    uint32_t seat = 0;
    int32_t seats = 2;
    int32_t delay = 3;
    VNetRbDriverConfig cfg{};
    uint16_t peer_buttons = 0x011;
};

TEST_F(DriverPair, MissingRowsAreInventedAndLateRowsPromotedOrOwed) {
    start();
    ASSERT_TRUE(run_to(20));
    EXPECT_EQ(vnet_rb_driver_invent_count(d), 0u) << "rows on time are never invented";
    EXPECT_EQ(host.samples[1], 20u);
    EXPECT_EQ(host.buttons[1], 0x011);

    // The peer falls silent: its rows are invented by holding its last frame.
    PlatformDiagCapture sched;
    vnet_session_set_input_send_suppress(s[1], 1);
    for (int i = 0; i < 40; i++) frame();
    const uint32_t invented = vnet_rb_driver_invent_count(d);
    EXPECT_GT(invented, 0u);
    EXPECT_EQ(host.buttons[1], 0x011) << "the invented row repeats the last frame";
    EXPECT_GT(sched.count_containing("reason=GAP1"), 0u);
    // Its rows come late but equal: promoted, nothing owed.
    vnet_session_set_input_send_suppress(s[1], 0);
    for (int i = 0; i < 20; i++) frame();
    EXPECT_EQ(vnet_rb_driver_promote_count(d), invented);

    // Silent again while its input changes: the late rows differ from the predictions.
    vnet_session_set_input_send_suppress(s[1], 1);
    peer_buttons = 0x022;
    const uint32_t from = vnet_rb_driver_sim_tick(d);
    for (int i = 0; i < 40; i++) frame();
    vnet_session_set_input_send_suppress(s[1], 0);
    for (int i = 0; i < 20; i++) frame();
    EXPECT_GT(vnet_rb_driver_promote_count(d), invented);
    // The first differing tick opens an episode at it; a peer that never seals its rows lets it
    // time out, and the correction stays owed and is opened again after the cooldown.
    uint32_t owed_tick = 0;
    for (uint32_t t = from; t < from + 40 && !owed_tick; t++) {
        VNetInputRow row;
        if (vnet_session_peek_remote_input(s[0], 1, t, &row) && row.payload[0] == 0x22) owed_tick = t;
    }
    ASSERT_GT(owed_tick, from);
    EXPECT_EQ(log_count("rbe: RESIM episode #1 initiator slot=0 mismatch=" + std::to_string(owed_tick) + " "),
              1u);
    EXPECT_STREQ(vnet_rb_driver_stall_tag(d), "episode");
    for (int i = 0; i < 160; i++) frame();
    EXPECT_EQ(log_count("class=1 — timed out waiting for peer seal rows"), 1u);
    EXPECT_EQ(log_count("snes_netplay: RB correction retried tick=" + std::to_string(owed_tick) + " slot=1"),
              1u);
}

TEST_F(DriverPair, LockstepAndHoldNeverInvent) {
    platform_env_set("SNES_RB_LOCKSTEP", "1");
    start();
    ASSERT_TRUE(run_to(10));
    vnet_session_set_input_send_suppress(s[1], 1);
    for (int i = 0; i < 50; i++) frame();
    EXPECT_EQ(vnet_rb_driver_invent_count(d), 0u);
    EXPECT_STREQ(vnet_rb_driver_stall_tag(d), "lockstep_pinned");
    vnet_session_set_input_send_suppress(s[1], 0);
    ASSERT_TRUE(run_to(30));

    platform_env_set("SNES_RB_LOCKSTEP", nullptr);
    start();
    ASSERT_TRUE(run_to(40));
    vnet_rb_driver_set_hold(d, 45);
    EXPECT_EQ(log_count("snes_netplay: RB hold set at 45 (sim 40)"), 1u);
    vnet_session_set_input_send_suppress(s[1], 1);
    for (int i = 0; i < 30; i++) frame();
    EXPECT_EQ(vnet_rb_driver_invent_count(d), 0u) << "no invention while a hold is set";
    vnet_session_set_input_send_suppress(s[1], 0);
    for (int i = 0; i < 30; i++) frame();
    EXPECT_EQ(vnet_rb_driver_sim_tick(d), 45u);
    EXPECT_STREQ(vnet_rb_driver_stall_tag(d), "session_hold");
    EXPECT_EQ(log_count("snes_netplay: RB hold reached at 45"), 1u);
    EXPECT_EQ(vnet_rb_driver_hold_settled(d), 1);
    vnet_rb_driver_clear_hold(d);
    EXPECT_EQ(log_count("snes_netplay: RB hold released at 45"), 1u);
    ASSERT_TRUE(run_to(50));
}

TEST_F(DriverPair, FrameCommitsConfirmAndRequestsAreAnswered) {
    start();
    ASSERT_TRUE(run_to(30));
    EXPECT_EQ(vnet_rb_driver_confirmed_through(d), 0u);
    // Without the peer's digest of tick 0 nothing could ever confirm: the driver asks for it again,
    // also of its only remote seat.
    uint32_t epoch, a, b, c;
    uint8_t slot, kind, flags;
    bool asked = false;
    vnet_session_pump(s[1]);
    while (vnet_session_take_rb_sync(s[1], &epoch, &a, &b, &c, &slot, &kind, &flags))
        if (kind == 6 && a == 0 && slot == 1) asked = true;
    EXPECT_TRUE(asked);
    // The peer reports the same digests for ticks 0..19 and another one for tick 20.
    for (uint32_t t = 0; t < 20; t++) vnet_session_send_rb_frame_commit(s[1], t, host.digests[t]);
    vnet_session_send_rb_frame_commit(s[1], 20, host.digests[20] ^ 1);
    vnet_session_send_rb_frame_commit(s[1], 5000, 1);  // far ahead: no slot holds it
    frame();
    EXPECT_EQ(vnet_rb_driver_confirmed_through(d), 19u);
    EXPECT_EQ(vnet_rb_driver_confirmed_remaining(d), vnet_rb_driver_sim_tick(d) - 19);
    char state[256];
    vnet_rb_driver_debug_state(d, state, sizeof state);
    EXPECT_NE(std::string(state).find("stage=idle epoch=0"), std::string::npos) << state;
    EXPECT_NE(std::string(state).find(" hc1=19:11"), std::string::npos) << state;
    // With one remote seat and no correction owed before it, a mismatch standing for the settle
    // time and two episodes' time means the peers diverged: the match is refused instead of
    // played on.
    for (int i = 0; i < 200; i++) frame();
    EXPECT_EQ(log_count("snes_netplay: RB chain stall tick=20 local="), 0u) << "the peer may still owe it";
    for (int i = 0; i < 100; i++) frame();
    EXPECT_EQ(log_count("snes_netplay: RB chain stall tick=20 local="), 1u);
    EXPECT_EQ(log_count("snes_netplay: RB match refused (state_diverged) at sim="), 1u);
    EXPECT_STREQ(vnet_rb_driver_refusal(d), "state_diverged");
    EXPECT_TRUE(host.returned_to_lobby);
    EXPECT_STREQ(vnet_rb_driver_stall_tag(d), "refused");
    EXPECT_EQ(log_count("RB match refused"), 1u) << "one refusal, however long the mismatch stands";

    // A peer's frontier at or past our tick is ignored; below it, it is taken.
    const uint32_t sim = vnet_rb_driver_sim_tick(d);
    vnet_session_send_rb_resolved(s[1], sim + 50);
    frame();
    EXPECT_EQ(vnet_rb_driver_confirmed_through(d), 19u);
    vnet_session_send_rb_resolved(s[1], 25);
    frame();
    EXPECT_EQ(vnet_rb_driver_confirmed_through(d), 25u);

    // COMMIT_REQUEST for our seat and a tick we ran: our FRAME_COMMIT of it comes again.
    uint32_t tick = 0, digest = 0;
    while (vnet_session_take_rb_frame_commit(s[1], &tick, &digest)) {
    }
    const uint32_t recent = sim - 5;
    vnet_session_send_rb_sync(s[1], 0, recent, 0, 0, 0, 6, 0);
    vnet_session_send_rb_sync(s[1], 0, 100000, 0, 0, 0, 6, 0);  // a tick we have not run
    frame();
    vnet_session_pump(s[1]);
    bool resent = false;
    while (vnet_session_take_rb_frame_commit(s[1], &tick, &digest)) {
        EXPECT_NE(tick, 100000u);
        if (tick == recent) {
            resent = true;
            EXPECT_EQ(digest, host.digests[recent]);
        }
    }
    EXPECT_TRUE(resent);
}

TEST_F(DriverPair, PeerBeginsAreFollowedInOrder) {
    start();
    ASSERT_TRUE(run_to(20));
    uint32_t epoch, a, b, c;
    uint8_t slot, kind, flags;
    std::vector<uint32_t> nacked;
    auto collect = [&] {
        frame();
        vnet_session_pump(s[1]);
        while (vnet_session_take_rb_sync(s[1], &epoch, &a, &b, &c, &slot, &kind, &flags))
            if (kind == 0) nacked.push_back(epoch);
    };
    // Epoch 9: seat 1's first episode, mismatch 12, load 10, target 15. We follow and send our
    // sealed rows of the span; a repeat of the BEGIN is answered by nothing new. The peer's rows
    // came on time, so the span seals from our history and replays at once.
    vnet_session_send_rb_sync(s[1], 9, 12, 10, 15, 1, 1, 0);
    collect();
    EXPECT_EQ(
        log_count("rbe: RESIM episode #1 follower slot=0 mismatch=12 load=10 target=15 (rewind 10 frames, "
                  "replay 6) epoch=9"),
        1u);
    uint32_t load = 0, target = 0, first = 0;
    uint8_t owner = 9;
    VNetInputFrame rows[VNET_PROTO_MAX_SEAL_ROWS];
    int count = 0;
    ASSERT_TRUE(vnet_session_take_rb_seal_rows(s[1], &epoch, &load, &target, &owner, &first, rows, &count));
    EXPECT_EQ(std::vector<uint32_t>({epoch, load, target, owner, first, static_cast<uint32_t>(count)}),
              std::vector<uint32_t>({9, 10, 15, 0, 0, 6}));
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(rows[i].valid, 1) << i;
        EXPECT_EQ(rows[i].invented, 0) << i;
    }
    vnet_session_send_rb_sync(s[1], 9, 12, 10, 15, 1, 1, 0);
    collect();
    vnet_session_send_rb_sync(s[1], 17, 14, 13, 80, 1, 1, 2);  // a tip-extend of an epoch we never met
    collect();
    EXPECT_EQ(nacked, (std::vector<uint32_t>{17}));
    EXPECT_EQ(
        log_count(
            "snes_netplay: RB tip-extend declined epoch=17 target=80 — we are verifying on another epoch"),
        1u);
    // Seat 1 opens its next episode: the one we follow is over there. An older epoch after it is
    // refused.
    vnet_session_send_rb_sync(s[1], 33, 14, 13, 15, 1, 1, 0);
    vnet_session_send_rb_sync(s[1], 25, 14, 13, 15, 1, 1, 0);
    collect();
    EXPECT_EQ(log_count("snes_netplay: RB follow released epoch=9 in verifying — seat 1 has opened epoch=33"),
              1u);
    EXPECT_EQ(log_count("rbe: RESIM episode #2 follower slot=0 mismatch=14 load=13 target=15"), 1u);
    EXPECT_EQ(
        log_count("snes_netplay: RB follow refused epoch=25 — it arrived after a newer BEGIN from seat 1"),
        1u);
    EXPECT_EQ(vnet_rb_driver_episode_active(d), 1);

    // Early messages of an epoch not begun: held (the seventeenth chunk drops the oldest).
    VNetInputFrame early[2] = {};
    early[0].buttons = 0xFFFF;  // sanitized before use
    early[0].valid = 1;
    for (uint32_t i = 0; i < 17; i++) vnet_session_send_rb_seal_rows(s[1], 41, 30, 40, 1, i * 2, early, 2);
    vnet_session_send_rb_baseline(s[1], 41, 30, 1, 2, 3, 4);
    vnet_session_send_rb_post(s[1], 41, 40, 5, 0, 1);
    frame();
    EXPECT_EQ(
        log_count("snes_netplay: RB SEAL_ROWS epoch=41 held early, but the buffer is full (16 chunks) — the "
                  "oldest (epoch=41) is dropped"),
        1u);
    EXPECT_EQ(log_count("snes_netplay: RB BASELINE epoch=41 arrived before its BEGIN — held for it"), 1u);
    EXPECT_EQ(log_count("snes_netplay: RB POST epoch=41 arrived before its BEGIN — held for it"), 1u);
    // The peer's rows were in our history already, so the span sealed and replayed at once; its
    // POST never comes: the episode times out.
    for (int i = 0; i < 140; i++) frame();
    EXPECT_EQ(
        log_count(
            "snes_netplay: RB abort epoch=33 load=13 target=15 class=1 — timed out waiting for peer POST"),
        1u);
    EXPECT_EQ(vnet_rb_driver_episode_active(d), 0);
}

TEST_F(DriverPair, InjectedMispredictsAreInventedCorruptedAndOwed) {
    platform_env_set("VNET_RB_FORCE_MISPREDICT", "10");
    start();
    EXPECT_EQ(log_count("rbe: FORCE MISPREDICT every 10 remote row (validation only)"), 1u);
    ASSERT_TRUE(run_to(12));
    // Seat 1 is counted once a tick once the boot check is done (here it times out at tick 1:
    // the peer sends no digest): the tenth count is tick 10.
    EXPECT_EQ(log_count("rbe: forced late row slot=1 sim=10 (invent + corrupt)"), 1u);
    EXPECT_EQ(log_count("rbe: forced late row slot=1 sim="), 1u);
    for (int i = 0; i < 5; i++) frame();
    // The corrupted prediction meets its real row: an episode opens at tick 10 and its BEGIN
    // reaches the peer.
    EXPECT_EQ(log_count("rbe: RESIM episode #1 initiator slot=0 mismatch=10 "), 1u);
    uint32_t epoch, a, b, c;
    uint8_t slot, kind, flags;
    bool begun = false;
    vnet_session_pump(s[1]);
    while (vnet_session_take_rb_sync(s[1], &epoch, &a, &b, &c, &slot, &kind, &flags))
        if (kind == 1 && epoch == 8 && a == 10 && slot == 1) begun = true;
    EXPECT_TRUE(begun);
}

}  // namespace
