// Guards one rollback driver, played against by hand-driven peer sessions, against starting a
// match whose peers run different games (boot state, content word, mod set) or refusing one they
// agree on, against a deferred or extended follow that never ends, against a fork that is not
// capped or a cap that never lifts, and against a quiesce that parts the peers with an episode
// still open or waits forever for a vanished peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet/vnet_rb_driver.h"
#include "platform/platform_env.h"
#include "rb_test_host.h"
#include "session_fixtures.h"
#include "vnet_memnet.h"

namespace {

constexpr uint32_t SESSION = 0xE915u;
const char* const kSettings[] = {"FORCE_FORK",         "FORCE_MISPREDICT", "FORCE_BOOT_FORK",
                                 "FORCE_MOD_MISMATCH", "FORCE_MODSET",     "ALLOW_BOOT_FORK",
                                 "ALLOW_MOD_MISMATCH", "LOCKSTEP",         "LOCKSTEP_TICKS",
                                 "EPISODE_TIMEOUT_MS", "SNAP_INTERVAL"};
constexpr uint8_t NACK = 0, BEGIN = 1, COMMITTED = 3, IDENTITY = 4, QUIESCE = 5;

void clear_settings() {
    for (const char* name : kSettings) {
        platform_env_set(("VNET_RB_" + std::string(name)).c_str(), nullptr);
        platform_env_set(("SNES_RB_" + std::string(name)).c_str(), nullptr);
    }
}

uint32_t memnet_clock(void* user) {
    return static_cast<uint32_t>(vnet_memnet_now_ms(static_cast<VNetMemNet*>(user)));
}

VNetMemNet* g_net;  // the sessions' clock

struct Sync {
    uint32_t epoch, a, b, c;
    uint8_t slot, kind, flags;
};

// The driver plays seat `driver_seat` of a 2- or 3-seat session (three through seat 0's LAN
// hub); the other seats are plain sessions the test speaks for. They sample `buttons[seat]`,
// send their rows, and keep their tick at the driver's.
class Scripted : public ::testing::Test {
   protected:
    void SetUp() override {
        clear_settings();
        for (const char* n : {"RBE_RB_TIMESYNC", "RBE_RB_AUTO_DELAY"}) platform_env_set(n, "0");
        net = g_net = vnet_memnet_create(53);
        vnet_memnet_install(net);
        vnet_memnet_advance_ms(net, 1000);
    }
    void TearDown() override {
        vnet_rb_driver_destroy(d);
        for (VNetSession* x : s) vnet_session_destroy(x);
        rb_test_host_free(&host);
        vnet_memnet_destroy(net);
        clear_settings();
        for (const char* n : {"RBE_RB_TIMESYNC", "RBE_RB_AUTO_DELAY"}) platform_env_set(n, nullptr);
    }
    static void sample(uint32_t tick, VNetInputRow* row, void* user) {
        auto* seat = static_cast<const uint16_t*>(user);
        rb_test_row(static_cast<uint16_t>(*seat == 0xFFFF ? tick & 0x0FFF : *seat), row);
    }
    static std::string ep(int port) { return "127.0.0.1:" + std::to_string(port); }
    void open(int seat_count, int driver_seat, int base = 7600) {
        seats = seat_count;
        seat = static_cast<uint32_t>(driver_seat);
        s.assign(static_cast<size_t>(seats), nullptr);
        for (int i = 0; i < seats; i++) {
            VNetSessionHooks h{};
            h.sample_local = sample;
            h.publish = [](uint32_t, const VNetInputRow*, int, void*) {};
            h.now_ms = [](void*) { return vnet_memnet_now_ms(g_net); };
            buttons[i] = i == driver_seat ? 0xFFFF : static_cast<uint16_t>(0x010 + i);
            h.user = &buttons[i];
            s[static_cast<size_t>(i)] = vnet_test_session(h, seats, i, delay, SESSION);
        }
        if (seats == 2)
            ASSERT_EQ(vnet_session_start_lan(s[0], ep(base).c_str(), ""), 0);
        else
            ASSERT_EQ(vnet_session_start_lan_hub(s[0], ep(base).c_str()), 0);
        for (int i = 1; i < seats; i++)
            ASSERT_EQ(
                vnet_session_start_lan(s[static_cast<size_t>(i)], ep(base + i).c_str(), ep(base).c_str()), 0);
        for (int i = 0; i < 1000 && !running(); i++) {
            for (VNetSession* x : s) vnet_session_pump(x);
            vnet_memnet_advance_ms(net, 1);
        }
        ASSERT_TRUE(running());
        rb_test_host_init(&host, seats, 40, memnet_clock, net);
        host.capture_log = true;
        d = vnet_rb_driver_create();
    }
    bool running() const {
        return std::all_of(s.begin(), s.end(),
                           [](VNetSession* x) { return vnet_session_is_running(x) == 1; });
    }
    VNetSession* mine() const { return s[seat]; }
    VNetSession* peer(int i) const { return s[static_cast<size_t>(i)]; }
    void start() {
        cfg.session = &s[seat];
        cfg.local_seat = &seat;
        cfg.seat_count = &seats;
        cfg.input_delay = &delay;
        cfg.part_names[0] = "wram";
        cfg.part_names[1] = "apu";
        cfg.part_names[2] = "ppu";
        cfg.snap_depth = 40;
        cfg.log_tag = "snes_netplay";
        cfg.env_prefix = "SNES_RB";
        VNetRbHost table = rb_test_host_table(&host);
        if (adjust) adjust(&table);
        ASSERT_EQ(vnet_rb_driver_start(d, &cfg, &table), 1);
    }
    // One frame: every session pumps, the driver polls and the host runs what it published; the
    // hand-driven seats keep their tick at the driver's and sample ahead.
    int frame() {
        for (size_t i = 0; i < s.size(); i++)
            if (i != seat && !silent) vnet_session_pump(s[i]);
        vnet_session_pump(mine());
        const int r = vnet_rb_driver_poll_admit(d);
        if (r == 1) {
            rb_test_host_run(&host, vnet_rb_driver_sim_tick(d));
            vnet_rb_driver_finish_frame(d);
        }
        const uint32_t sim =
            hold_peers_at >= 0 && vnet_rb_driver_sim_tick(d) > static_cast<uint32_t>(hold_peers_at)
                ? static_cast<uint32_t>(hold_peers_at)
                : vnet_rb_driver_sim_tick(d);
        for (size_t i = 0; i < s.size() && !silent; i++) {
            if (i == seat) continue;
            while (vnet_session_sim_tick(s[i]) < sim) {
                vnet_session_prepare_local_tip(s[i], vnet_session_sim_tick(s[i]));
                vnet_session_set_sim_tick(s[i], vnet_session_sim_tick(s[i]) + 1);
            }
            vnet_session_prepare_local_tip(s[i], vnet_session_sim_tick(s[i]));
        }
        vnet_memnet_advance_ms(net, 16);
        return r;
    }
    void frames(int n) {
        for (int i = 0; i < n; i++) frame();
    }
    bool run_to(uint32_t sim, int max_frames = 3000) {
        for (int i = 0; i < max_frames && vnet_rb_driver_sim_tick(d) < sim; i++) frame();
        return vnet_rb_driver_sim_tick(d) == sim;
    }
    // Past the boot check with every hand-driven seat, playing at tick 40.
    void play_to_40() {
        for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
        for (int i = 0; i < seats; i++)
            if (i != static_cast<int>(seat)) vnet_session_send_rb_frame_commit(peer(i), 0, host.digests[0]);
        ASSERT_TRUE(run_to(40));
    }
    // Seat 1 opens `epoch` over load..target, the driver follows it and seat 1's POST agrees with
    // the driver's: the episode commits. The digest both posted.
    uint32_t commit_followed(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target) {
        vnet_session_send_rb_sync(peer(1), epoch, mismatch, load, target, 1, BEGIN, 0);
        frame();
        uint32_t posted_epoch = 0, posted_target = 0, digest = 0, extra = 0;
        uint8_t flag = 0;
        vnet_session_pump(peer(1));
        EXPECT_EQ(vnet_session_take_rb_post(peer(1), &posted_epoch, &posted_target, &digest, &extra, &flag),
                  1);
        vnet_session_send_rb_post(peer(1), epoch, posted_target, digest, 0, 1);
        frame();
        return digest;
    }
    // The driver finds seat `other` mispredicted: that seat falls silent while its pad changes,
    // then its rows come late. The load tick of the episode the driver opened (0 when none).
    uint32_t open_our_episode(int other, uint32_t ahead = 6) {
        vnet_session_set_input_send_suppress(peer(other), 1);
        buttons[other] = 0x0AB;
        const uint32_t from = vnet_rb_driver_sim_tick(d);
        for (int i = 0; i < 600 && vnet_rb_driver_sim_tick(d) < from + ahead; i++) frame();
        syncs(other);
        vnet_session_set_input_send_suppress(peer(other), 0);
        frames(3);
        for (const Sync& m : syncs(other))
            if (m.kind == BEGIN && (m.epoch & 7u) == seat) return m.b;
        return 0;
    }
    // What a hand-driven seat received of the rollback control messages.
    std::vector<Sync> syncs(int i) {
        std::vector<Sync> out;
        vnet_session_pump(peer(i));
        Sync m{};
        while (vnet_session_take_rb_sync(peer(i), &m.epoch, &m.a, &m.b, &m.c, &m.slot, &m.kind, &m.flags))
            out.push_back(m);
        return out;
    }
    static size_t kinds(const std::vector<Sync>& v, uint8_t kind) {
        return static_cast<size_t>(
            std::count_if(v.begin(), v.end(), [&](const Sync& m) { return m.kind == kind; }));
    }
    size_t log_count(const std::string& needle) const {
        return static_cast<size_t>(std::count_if(host.log.begin(), host.log.end(), [&](const std::string& l) {
            return l.find(needle) != std::string::npos;
        }));
    }

    VNetMemNet* net = nullptr;
    std::vector<VNetSession*> s;
    uint16_t buttons[8] = {};
    RbTestHost host;
    VNetRbDriver* d = nullptr;
    uint32_t seat = 0;
    int32_t seats = 2;
    int32_t delay = 3;
    bool silent = false;
    int64_t hold_peers_at = -1;  // the hand-driven seats' ticks go no further (-1: they keep up)
    VNetRbDriverConfig cfg{};
    void (*adjust)(VNetRbHost*) = nullptr;  // changes slots of the host table before start
};

// ---- start gates --------------------------------------------------------------------------

TEST_F(Scripted, BootDigestGate) {
    struct Case {
        const char* name;
        const char* env;         // set for the driver's start
        uint32_t peer_xor;       // the peer's tick-0 digest is ours XOR this
        bool peer_silent_tick0;  // the peer never sends tick 0
        const char* line;
        const char* refusal;
    } cases[] = {
        {"agreed", nullptr, 0, false, "snes_netplay: RB boot digest agreed (", nullptr},
        {"mismatch", nullptr, 0x100, false,
         "snes_netplay: RB BOOT DIGEST MISMATCH ours=", "boot_digest_mismatch"},
        {"forced boot fork", "SNES_RB_FORCE_BOOT_FORK", 0, false,
         "snes_netplay: RB BOOT DIGEST MISMATCH ours=", "boot_digest_mismatch"},
        {"allowed", "SNES_RB_ALLOW_BOOT_FORK", 0x100, false,
         "snes_netplay:   SNES_RB_ALLOW_BOOT_FORK=1 — continuing anyway; every episode will fork at its "
         "baseline",
         nullptr},
        {"peer silent", nullptr, 0, true,
         "snes_netplay: RB boot digest TIMED OUT after 4000 ms — starting UNVERIFIED (seats 2 never sent "
         "tick 0).",
         nullptr},
    };
    int base = 7600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open(2, 0, base += 10);
        if (c.env) platform_env_set(c.env, "1");
        start();
        clear_settings();
        for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
        ASSERT_EQ(vnet_rb_driver_sim_tick(d), 1u);
        frames(3);
        EXPECT_EQ(vnet_rb_driver_sim_tick(d), 1u) << "tick 1 waits for the peer's tick 0";
        EXPECT_STREQ(vnet_rb_driver_stall_tag(d), "boot_digest_wait");
        EXPECT_TRUE(host.boot_noted);
        if (!c.peer_silent_tick0) vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0] ^ c.peer_xor);
        const int waited = c.peer_silent_tick0 ? 270 : 10;
        frames(waited);
        EXPECT_EQ(log_count(c.line), 1u);
        if (c.refusal) {
            EXPECT_STREQ(vnet_rb_driver_refusal(d), c.refusal);
            EXPECT_EQ(log_count("snes_netplay: RB match refused (" + std::string(c.refusal) +
                                ") at sim=1 — no "
                                "further tick is admitted; asking the host to return to the lobby"),
                      1u);
            EXPECT_TRUE(host.returned_to_lobby);
            EXPECT_EQ(log_count("  peer identity (seat 1) not in yet"), 1u);
            frames(10);
            EXPECT_EQ(vnet_rb_driver_poll_admit(d), 0);
            EXPECT_STREQ(vnet_rb_driver_stall_tag(d), "refused");
            EXPECT_EQ(vnet_rb_driver_sim_tick(d), 1u);
            EXPECT_EQ(log_count("RB match refused"), 1u) << "refused once";
        } else {
            EXPECT_EQ(vnet_rb_driver_refusal(d), nullptr);
            EXPECT_GT(vnet_rb_driver_sim_tick(d), 5u);
        }
        if (c.env && std::string(c.env) == "SNES_RB_FORCE_BOOT_FORK") {
            EXPECT_EQ(log_count("rbe: forced boot fork — publishing "), 1u);
        }
    }
}

TEST_F(Scripted, ThreeSeatsAgreeWithEveryPeer) {
    open(3, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    frames(5);
    EXPECT_EQ(vnet_rb_driver_sim_tick(d), 1u) << "seat 2's tick 0 is still missing";
    vnet_session_send_rb_frame_commit(peer(2), 0, host.digests[0]);
    frames(5);
    EXPECT_EQ(log_count(") with every peer"), 1u);
    EXPECT_GT(vnet_rb_driver_sim_tick(d), 2u);
}

TEST_F(Scripted, IdentityWordsAreExchangedAndCompared) {
    struct Case {
        const char* name;
        const char* env;
        uint32_t peer_content;
        const char* line;
        const char* refusal;
    } cases[] = {
        {"equal", nullptr, 0xC0A7E47,
         "snes_netplay: peer identity matches (seat 1: build=000b111d content=0c0a7e47)", nullptr},
        {"content differs", nullptr, 0xC0A7E48,
         "snes_netplay: MOD SETS DIFFER ours=0c0a7e47 peer=0c0a7e48 (seat 1)", "mod_set_mismatch"},
        {"forced mod mismatch", "SNES_RB_FORCE_MOD_MISMATCH", 0xC0A7E47,
         "snes_netplay: MOD SETS DIFFER ours=", "mod_set_mismatch"},
        {"allowed", "SNES_RB_ALLOW_MOD_MISMATCH", 0xC0A7E48,
         "snes_netplay:   SNES_RB_ALLOW_MOD_MISMATCH=1 — continuing anyway; expect an immediate desync",
         nullptr},
    };
    int base = 7700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open(2, 0, base += 10);
        vnet_rb_driver_set_identity(d, 0xB111D, 0xC0A7E47);
        if (c.env) platform_env_set(c.env, "1");
        start();
        clear_settings();
        frames(3);
        // Ours comes, saying we hold no peer's identity yet; again at most every 100 ms.
        std::vector<Sync> got = syncs(1);
        ASSERT_EQ(kinds(got, IDENTITY), 1u);
        const Sync& id =
            *std::find_if(got.begin(), got.end(), [](const Sync& m) { return m.kind == IDENTITY; });
        EXPECT_EQ(id.a, 0xB111Du);
        EXPECT_EQ(id.b == 0xC0A7E47u, c.env == nullptr || std::string(c.env) != "SNES_RB_FORCE_MOD_MISMATCH");
        EXPECT_EQ(id.c, 1u);
        // The peer's, without our bit: ours is sent again.
        vnet_session_send_rb_sync(peer(1), 0, 0xB111D, c.peer_content, 2, 1, IDENTITY, 0);
        frames(10);
        EXPECT_EQ(log_count(c.line), 1u);
        got = syncs(1);
        EXPECT_GE(kinds(got, IDENTITY), 1u);
        EXPECT_EQ(got.empty() ? 0u : got.back().c & 3u, 3u) << "we now hold seat 1's identity";
        if (c.refusal) {
            EXPECT_STREQ(vnet_rb_driver_refusal(d), c.refusal);
            EXPECT_TRUE(host.returned_to_lobby);
        } else {
            EXPECT_EQ(vnet_rb_driver_refusal(d), nullptr);
        }
        EXPECT_EQ(log_count("peer BUILD differs"), 0u);
    }
}

int check_refuses(const char* host_text, char* reason, int capacity) {
    std::snprintf(reason, static_cast<size_t>(capacity), "missing %s", host_text);
    return 1;
}
int check_accepts(const char*, char*, int) {
    return 0;
}
int adopt_ok(const char*, char*, int) {
    return 0;
}
int adopt_fails(const char*, char*, int) {
    return 1;
}

TEST_F(Scripted, ModSetGateAsHost) {
    struct Case {
        const char* name;
        int answer;  // -1: none, else the accepted flag
        const char* line;
        const char* refusal;
    } cases[] = {
        {"confirmed", 1, "snes_netplay: peer confirmed the mod set (seat 1)", nullptr},
        {"peer cannot", 0,
         "snes_netplay: MOD SET NOT AGREED — peer (seat 1) reports: no such mod. The match cannot start",
         "mod_set_not_agreed"},
        {"peer silent", -1,
         "snes_netplay: MOD SET NOT AGREED — the peer never confirmed it (seats 0 of 2 answered; an older "
         "build cannot "
         "answer).",
         "mod_set_not_agreed"},
    };
    int base = 7800;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open(2, 0, base += 10);
        vnet_rb_driver_set_modset(d, "alpha@1", check_accepts, adopt_ok);
        start();
        frames(3);
        EXPECT_EQ(vnet_rb_driver_sim_tick(d), 0u);
        EXPECT_STREQ(vnet_rb_driver_stall_tag(d), "modset_wait");
        vnet_session_pump(peer(1));
        char text[VNET_PROTO_MAX_MODSET + 1];
        ASSERT_EQ(vnet_session_take_modset(peer(1), text, sizeof text), 1);
        EXPECT_STREQ(text, "alpha@1");
        if (c.answer >= 0) vnet_session_send_modset_ack(peer(1), c.answer, c.answer ? "" : "no such mod");
        frames(c.answer >= 0 ? 10 : 270);
        EXPECT_EQ(log_count(c.line), 1u);
        if (c.refusal) {
            EXPECT_STREQ(vnet_rb_driver_refusal(d), c.refusal);
            EXPECT_EQ(vnet_rb_driver_sim_tick(d), 0u);
        } else {
            vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
            frames(10);
            EXPECT_GT(vnet_rb_driver_sim_tick(d), 3u);
        }
    }
}

TEST_F(Scripted, ModSetGateAsGuest) {
    struct Case {
        const char* name;
        VNetRbModsetCheck check;
        VNetRbModsetAdopt adopt;
        bool host_sends;
        int acked;  // the accepted flag the host hears (-1: nothing)
        const char* line;
    } cases[] = {
        {"accepted", check_accepts, adopt_ok, true, 1, "snes_netplay: host mod set accepted:\nalpha@1"},
        {"adopted", check_refuses, adopt_ok, true, 0,
         "snes_netplay: MOD SET NOT AGREED — missing alpha@1. Your settings have been changed to match the "
         "host — "
         "start the game again to join. Host wants:\nalpha@1. The match cannot start"},
        {"cannot adopt", check_refuses, adopt_fails, true, 0,
         "snes_netplay: MOD SET NOT AGREED — missing alpha@1. Your settings were NOT changed; this build "
         "cannot run "
         "the host's set at all. Host wants:\nalpha@1."},
        {"host silent", check_accepts, adopt_ok, false, -1,
         "snes_netplay: MOD SET NOT AGREED — the host never published one (an older build does not send "
         "it)."},
    };
    int base = 7900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open(2, 1, base += 10);
        vnet_rb_driver_set_modset(d, "beta@2", c.check, c.adopt);
        start();
        if (c.host_sends) vnet_session_send_modset(peer(0), "alpha@1");
        frames(c.host_sends ? 10 : 270);
        EXPECT_EQ(log_count(c.line), 1u);
        vnet_session_pump(peer(0));
        int accepted = -1;
        char reason[128] = "";
        const int got = vnet_session_take_modset_ack(peer(0), &accepted, reason, sizeof reason);
        EXPECT_EQ(got ? accepted : -1, c.acked);
        if (c.acked == 0) {
            EXPECT_STREQ(reason, "missing alpha@1");
        }
        EXPECT_EQ(vnet_rb_driver_refusal(d) != nullptr, c.acked != 1);
        // A repeat after settling is acked again with the verdict.
        if (c.host_sends) {
            vnet_session_send_modset(peer(0), "alpha@1");
            frames(3);
            vnet_session_pump(peer(0));
            ASSERT_EQ(vnet_session_take_modset_ack(peer(0), &accepted, reason, sizeof reason), 1);
            EXPECT_EQ(accepted, c.acked);
            EXPECT_STREQ(reason, c.acked ? "" : "cannot honour the host's set");
        }
    }
}

// ---- episodes -----------------------------------------------------------------------------

TEST_F(Scripted, DeferredFollowIsNackedAfterHalfTheTimeout) {
    open(2, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(30));
    vnet_rb_driver_set_hold(d, 30);
    frames(2);
    (void)syncs(1);
    // Seat 1's episode loads at 34, ahead of our tick: deferred, then given up after 1000 ms.
    vnet_session_send_rb_sync(peer(1), 9, 36, 34, 36, 1, BEGIN, 0);
    frame();
    EXPECT_EQ(
        log_count(
            "snes_netplay: RB follow deferred epoch=9 span=34..36 — our sim=30 has not reached the load "
            "tick; following when it does"),
        1u);
    frames(60);  // 960 ms
    EXPECT_EQ(kinds(syncs(1), NACK), 0u);
    frames(5);
    EXPECT_EQ(
        log_count(
            "snes_netplay: RB follow refused epoch=9 span=34..36 — no snapshot at load tick: our sim=30 "
            "did not reach it within "),
        1u);
    const std::vector<Sync> got = syncs(1);
    ASSERT_EQ(kinds(got, NACK), 1u);
    EXPECT_EQ(got[0].epoch, 9u);
    EXPECT_EQ(vnet_rb_driver_episode_active(d), 0);

    // A BEGIN whose load is our live tip is followed by taking the snapshot now.
    vnet_session_send_rb_sync(peer(1), 17, 30, 30, 30, 1, BEGIN, 0);
    frame();
    EXPECT_EQ(
        log_count("snes_netplay: RB follow at our live tip epoch=17 load=30 — the load snapshot is the live "
                  "state; taken now"),
        1u);
    EXPECT_EQ(vnet_rb_driver_episode_active(d), 1);
    VNetRbDriverCounters n{};
    vnet_rb_driver_counters(d, &n);
    EXPECT_EQ(n.follows_deferred, 1u);
    EXPECT_EQ(n.follows_at_tip, 1u);
}

TEST_F(Scripted, AFifthTipExtendIsRefused) {
    open(2, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(40));
    // Seat 1's rows are in our history, so the followed span seals and replays at once; its POST
    // never comes, and each tip-extend from it opens the span again.
    vnet_session_send_rb_sync(peer(1), 9, 30, 28, 32, 1, BEGIN, 0);
    frame();
    ASSERT_EQ(vnet_rb_driver_episode_active(d), 1);
    for (uint32_t n = 1; n <= 5; n++) {
        vnet_session_send_rb_sync(peer(1), 9, 32 + n, 28, 32 + n, 1, BEGIN, 2);
        frame();
    }
    for (uint32_t n = 1; n <= 4; n++)
        EXPECT_EQ(log_count("snes_netplay: RB tip-extend epoch=9 " + std::to_string(31 + n) + "→" +
                            std::to_string(32 + n) + " tick=" + std::to_string(32 + n) + " slot=1 (#" +
                            std::to_string(n) + ", from peer)"),
                  1u)
            << n;
    EXPECT_EQ(
        log_count(
            "snes_netplay: RB tip-extend refused epoch=9 tick=37 — 4 already spent on this episode; let it "
            "commit so a fresh one covers it"),
        1u);
    EXPECT_EQ(
        log_count("snes_netplay: RB abort epoch=9 load=28 target=36 class=1 — cannot follow peer tip-extend"),
        1u);
    EXPECT_EQ(vnet_rb_driver_episode_active(d), 0);
    EXPECT_GT(vnet_rb_driver_resim_ticks(d), 5u * 5u);
}

// A tip-extend's BEGIN can be lost like any datagram: ours goes out again while the peer has not
// sent its rows for the longer span, and a repeat of one we already followed is ignored, neither
// extending again nor NACKed.
TEST_F(Scripted, TipExtendsAreResentAndRepeatsIgnored) {
    open(2, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(40));
    // We follow seat 1's episode over the ticks we already hold, and it posts the digest we reach:
    // committed, we hold the tip while admission goes on. Then seat 1 falls silent and changes its
    // input: we predict it wrongly from there on.
    commit_followed(9, 37, 36, 39);
    ASSERT_EQ(log_count("snes_netplay: RB committed epoch=9 span=36..39 — tip-hold for "), 1u);
    vnet_session_set_input_send_suppress(peer(1), 1);
    buttons[1] = 0x0AB;
    uint32_t target = 0;
    for (int i = 0; i < 100 && vnet_rb_driver_sim_tick(d) < 48; i++) frame();
    ASSERT_GT(vnet_rb_driver_invent_count(d), 0u);
    syncs(1);
    // Its late rows show the mispredict: we extend our span to it, and the extension is resent
    // while seat 1 answers nothing.
    vnet_session_set_input_send_suppress(peer(1), 0);
    frame();
    vnet_session_set_input_send_suppress(peer(1), 1);
    ASSERT_EQ(log_count("snes_netplay: RB tip-extend epoch=9 39→"), 1u);
    std::vector<Sync> extends;  // taken every frame: the queue keeps one of equal entries
    for (int n = 0; n < 20; n++) {
        frame();
        for (const Sync& m : syncs(1))
            if (m.kind == BEGIN && m.flags == 2) extends.push_back(m);
    }
    ASSERT_GE(extends.size(), 2u) << "sent once and resent";
    for (const Sync& m : extends) {
        EXPECT_EQ(m.epoch, 9u);
        EXPECT_EQ(m.b, 36u);
        EXPECT_GT(m.c, 39u);
    }
    target = extends.back().c;
    // Seat 1 extends too and repeats its own extension to the same target.
    vnet_session_set_input_send_suppress(peer(1), 0);
    for (int n = 0; n < 2; n++) {
        vnet_session_send_rb_sync(peer(1), 9, target, 36, target, 1, BEGIN, 2);
        frame();
    }
    EXPECT_EQ(log_count("snes_netplay: RB tip-extend epoch=9 "), 1u) << "no second extension";
    EXPECT_EQ(log_count("RB tip-extend declined"), 0u);
    EXPECT_EQ(kinds(syncs(1), NACK), 0u);
    EXPECT_EQ(log_count("RB abort"), 0u);
}

// The initiator's rows for a span it extended to can come before its extension does. They must
// not stretch the episode we follow: its commit would call ticks resolved that we never replayed,
// and the predictions we made there would never be judged.
TEST_F(Scripted, SealRowsOfAnExtensionNotTakenLeaveOurSpan) {
    open(2, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(40));
    const uint16_t before = buttons[1];
    vnet_session_send_rb_sync(peer(1), 9, 37, 36, 39, 1, BEGIN, 0);
    frame();
    ASSERT_EQ(vnet_rb_driver_episode_active(d), 1);
    uint32_t epoch = 0, target = 0, digest = 0, extra = 0;
    uint8_t flag = 0;
    vnet_session_pump(peer(1));
    ASSERT_EQ(vnet_session_take_rb_post(peer(1), &epoch, &target, &digest, &extra, &flag), 1);
    ASSERT_EQ(target, 39u);
    // Seat 1 has extended to 50 and seals its rows for it; its BEGIN for that has not come.
    VNetInputFrame rows[15] = {};
    for (uint32_t i = 0; i < 15; i++) {
        rows[i].tick = 36 + i;
        rows[i].buttons = static_cast<uint16_t>(i < 8 ? before : 0x0AB);
        rows[i].valid = 1;
    }
    ASSERT_EQ(vnet_session_send_rb_seal_rows(peer(1), 9, 36, 50, 1, 0, rows, 15), 0);
    vnet_session_send_rb_post(peer(1), 9, 39, digest, 0, 1);
    frame();
    EXPECT_EQ(log_count("snes_netplay: RB committed epoch=9 span=36..39 — tip-hold for "), 1u);
    EXPECT_LE(vnet_rb_driver_confirmed_through(d), 39u);

    // Seat 1 falls silent and changes its input: we predict it wrongly past 39; its late rows show
    // where we went wrong, and that tick is judged.
    vnet_session_set_input_send_suppress(peer(1), 1);
    buttons[1] = 0x0AB;
    for (int i = 0; i < 100 && vnet_rb_driver_sim_tick(d) < 48; i++) frame();
    ASSERT_GT(vnet_rb_driver_invent_count(d), 0u);
    vnet_session_set_input_send_suppress(peer(1), 0);
    frames(2);
    uint32_t first_wrong = 0;
    VNetInputRow row;
    for (uint32_t t = 40; t < 48 && !first_wrong; t++)
        if (vnet_session_peek_remote_input(mine(), 1, t, &row) && row.payload[0] != (before & 0xFF))
            first_wrong = t;
    ASSERT_GT(first_wrong, 39u);
    EXPECT_EQ(log_count("snes_netplay: RB tip-extend epoch=9 39→"), 1u);
    EXPECT_EQ(log_count(" tick=" + std::to_string(first_wrong) + " slot=1 (#1, local)"), 1u);
}

// A peer that had every POST before us commits and sends its COMMITTED before its own POST
// reaches us, or in the same datagram burst; and a COMMITTED can be lost. Either way the tip-hold
// must not wait out its runway for it: a late mispredict in that time would extend a span the
// peer has already left, be declined, and cost a cooldown.
TEST_F(Scripted, EveryPeersCommittedEndsTheTipHold) {
    struct Case {
        const char* name;
        bool committed_first;  // the peer's COMMITTED comes a frame before its POST
        bool same_frame;       // both come in one frame
        uint32_t stale;        // first a COMMITTED for this other target (0: none)
    } cases[] = {
        {"committed before the peer's POST", true, false, 0},
        {"committed with the peer's POST", false, true, 0},
        {"committed after our commit", false, false, 0},
        {"a COMMITTED for another span first", false, false, 38},
    };
    int base = 7900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open(2, 0, base += 10);
        start();
        for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
        vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
        ASSERT_TRUE(run_to(40));
        vnet_session_send_rb_sync(peer(1), 9, 37, 36, 39, 1, BEGIN, 0);
        frame();
        ASSERT_EQ(vnet_rb_driver_episode_active(d), 1);
        uint32_t epoch = 0, target = 0, digest = 0, extra = 0;
        uint8_t flag = 0;
        vnet_session_pump(peer(1));
        ASSERT_EQ(vnet_session_take_rb_post(peer(1), &epoch, &target, &digest, &extra, &flag), 1);
        ASSERT_EQ(target, 39u);
        auto committed = [&] { vnet_session_send_rb_sync(peer(1), 9, 37, 36, 39, 1, COMMITTED, 0); };
        if (c.committed_first) {
            committed();
            frame();
            ASSERT_EQ(log_count("RB committed epoch=9"), 0u) << "still waiting for the peer's POST";
        }
        vnet_session_send_rb_post(peer(1), 9, target, digest, 0, 1);
        if (c.same_frame) committed();
        frame();
        ASSERT_EQ(log_count("snes_netplay: RB committed epoch=9 span=36..39 — tip-hold for "), 1u);
        if (c.stale) {
            vnet_session_send_rb_sync(peer(1), 9, 37, 36, c.stale, 1, COMMITTED, 0);
            frames(2);
            EXPECT_EQ(log_count("— every peer committed"), 0u) << "not the span we hold";
            EXPECT_EQ(vnet_rb_driver_episode_active(d), 1);
        }
        if (!c.committed_first && !c.same_frame) {
            committed();
            frame();
        }
        EXPECT_EQ(log_count("snes_netplay: RB tip-hold ended epoch=9 held="), 1u);
        EXPECT_EQ(log_count("— every peer committed"), 1u);
        EXPECT_EQ(vnet_rb_driver_episode_active(d), 0);
    }
}

// Our COMMITTED is sent once. A peer whose copy was lost keeps resending its POST while it holds
// the tip; each such POST of the span we committed is answered with our COMMITTED again, whether
// we still hold the tip or have moved on. A POST of another span is not.
TEST_F(Scripted, ARepeatedPostIsAnsweredWithOurCommitted) {
    open(2, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(40));
    const uint32_t digest = commit_followed(9, 37, 36, 39);
    ASSERT_EQ(log_count("RB committed epoch=9 span=36..39"), 1u);
    auto answers = [&](uint32_t post_target) {
        syncs(1);  // what was sent before
        vnet_session_send_rb_post(peer(1), 9, post_target, digest, 0, 1);
        frame();
        size_t n = 0;
        for (const Sync& m : syncs(1)) {
            if (m.kind != COMMITTED) continue;
            n++;
            EXPECT_EQ(m.epoch, 9u);
            EXPECT_EQ(m.b, 36u);
            EXPECT_EQ(m.c, 39u);
        }
        return n;
    };
    EXPECT_EQ(answers(39), 1u) << "holding the tip";
    EXPECT_EQ(answers(41), 0u) << "another span";
    vnet_session_send_rb_sync(peer(1), 9, 37, 36, 39, 1, COMMITTED, 0);
    frame();
    ASSERT_EQ(vnet_rb_driver_episode_active(d), 0);
    EXPECT_EQ(answers(39), 1u) << "after the tip-hold";
}

TEST_F(Scripted, ABaselineForkCapsLaterLoadsUntilTheRingPassesIt) {
    open(2, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(40));
    // The peer's baseline at load 30 differs in its APU part.
    vnet_session_send_rb_sync(peer(1), 9, 32, 30, 34, 1, BEGIN, 0);
    frame();
    ASSERT_EQ(vnet_rb_driver_episode_active(d), 1);
    uint32_t parts[4];
    RbToyMachine saved = host.machine;
    ASSERT_TRUE(rbe_snap_ring_has(host.ring, 30));
    {
        const VNetRbHost t = rb_test_host_table(&host);
        ASSERT_TRUE(t.snap_load(t.user, 30));
        t.digest_parts(t.user, parts);
        host.machine = saved;
    }
    vnet_session_send_rb_baseline(peer(1), 9, 30, parts[0] ^ 1, parts[1], parts[2] ^ 1, parts[3]);
    frames(2);
    EXPECT_EQ(log_count("snes_netplay: RB fork cap — next load must be < 30"), 1u);
    EXPECT_EQ(log_count("snes_netplay: RB BASELINE FORK tick=30 partition=apu local="), 1u);
    EXPECT_EQ(log_count("snes_netplay: RB lockstep for 60 ticks"), 1u);
    EXPECT_EQ(log_count("class=1 — baseline digest fork"), 1u);
    uint32_t tick = 0;
    const char* partition = nullptr;
    ASSERT_EQ(vnet_rb_driver_last_fork(d, &tick, &partition), 1);
    EXPECT_EQ(tick, 30u);
    EXPECT_STREQ(partition, "apu");
    EXPECT_EQ(vnet_rb_driver_desync_count(d), 1u);
    // Lockstep: nothing is invented while it lasts, though seat 1 falls silent.
    vnet_session_set_input_send_suppress(peer(1), 1);
    const uint32_t invented = vnet_rb_driver_invent_count(d);
    frames(20);
    EXPECT_EQ(vnet_rb_driver_invent_count(d), invented);
    EXPECT_STREQ(vnet_rb_driver_stall_tag(d), "desync_cooldown");
    vnet_session_set_input_send_suppress(peer(1), 0);
    // Later, once lockstep ends, a mispredict opens an episode; by then the ring's oldest
    // snapshot has passed 30 and the cap is lifted.
    ASSERT_TRUE(run_to(110));
    vnet_session_set_input_send_suppress(peer(1), 1);
    buttons[1] = 0x0AB;
    frames(40);
    vnet_session_set_input_send_suppress(peer(1), 0);
    frames(10);
    EXPECT_EQ(log_count("snes_netplay: RB fork cap 30 aged out (oldest snap "), 1u);
    EXPECT_EQ(log_count("rbe: RESIM episode #2 initiator"), 1u);
}

TEST_F(Scripted, QuiesceWaitsForTheOpenEpisodeThenForThePeer) {
    open(2, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(40));
    vnet_session_send_rb_sync(peer(1), 9, 30, 28, 32, 1, BEGIN, 0);
    frame();
    ASSERT_EQ(vnet_rb_driver_episode_active(d), 1);
    vnet_rb_driver_request_quiesce(d);
    EXPECT_EQ(log_count("snes_netplay: RB quiesce requested at sim="), 1u);
    EXPECT_EQ(log_count("(host request) — stage=verifying;"), 1u);
    frames(20);
    EXPECT_EQ(kinds(syncs(1), QUIESCE), 0u) << "no promise while an episode is open here";
    frames(120);  // its POST never comes: the episode ends
    EXPECT_EQ(vnet_rb_driver_episode_active(d), 0);
    const std::vector<Sync> got = syncs(1);
    ASSERT_GE(kinds(got, QUIESCE), 1u);
    EXPECT_EQ(vnet_rb_driver_quiesce_state(d), VNET_RB_QUIESCE_DRAINING) << "the peer has promised nothing";
    // The peer's marker with its own set of markers complete: quiesced.
    vnet_session_send_rb_sync(peer(1), 0, 1, vnet_rb_driver_sim_tick(d), 0, 1, QUIESCE, 0);
    frames(3);
    EXPECT_EQ(log_count("snes_netplay: RB quiesce: seat 1 will open no more episodes"), 1u);
    EXPECT_EQ(vnet_rb_driver_quiesce_state(d), VNET_RB_QUIESCED);
    EXPECT_EQ(log_count("snes_netplay: RB quiesced at sim="), 1u);
    EXPECT_EQ(log_count("Opened here: 0 as initiator, 1 as follower"), 1u);
    EXPECT_EQ(log_count("peers acknowledged 2 of 2"), 1u);
}

TEST_F(Scripted, QuiesceTimesOutWithThePeerGone) {
    open(2, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(20));
    silent = true;
    vnet_rb_driver_request_quiesce(d);
    frames(600);  // 9.6 s
    EXPECT_EQ(vnet_rb_driver_quiesce_state(d), VNET_RB_QUIESCE_DRAINING);
    frames(30);
    EXPECT_EQ(vnet_rb_driver_quiesce_state(d), VNET_RB_QUIESCE_TIMED_OUT);
    EXPECT_EQ(log_count("snes_netplay: RB quiesce TIMED OUT after "), 1u);
    EXPECT_EQ(log_count("peer markers held 0 of 2, acknowledged 0."), 1u);
}

// The promise holds past the quiesce: a peer that goes on polling once quiesced invents no
// forced mispredict and opens no episode for a late row that differs; the correction is declined.
TEST_F(Scripted, AQuiescedPeerKeepsItsPromise) {
    platform_env_set("VNET_RB_FORCE_MISPREDICT", "6");
    open(2, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(4));
    ASSERT_EQ(log_count("RB boot digest agreed"), 1u);
    vnet_rb_driver_request_quiesce(d);
    frames(3);
    vnet_session_send_rb_sync(peer(1), 0, 1, vnet_rb_driver_sim_tick(d), 0, 1, QUIESCE, 0);
    frames(3);
    ASSERT_EQ(vnet_rb_driver_quiesce_state(d), VNET_RB_QUIESCED);
    syncs(1);
    // The peer falls silent while its input changes, then its rows come late.
    vnet_session_set_input_send_suppress(peer(1), 1);
    buttons[1] = 0x022;
    frames(30);
    vnet_session_set_input_send_suppress(peer(1), 0);
    ASSERT_TRUE(run_to(vnet_rb_driver_sim_tick(d) + 60));
    EXPECT_GT(vnet_rb_driver_invent_count(d), 0u);
    EXPECT_EQ(log_count("rbe: forced late row"), 0u);
    EXPECT_GE(log_count("snes_netplay: RB drain: correction not opened mismatch="), 1u);
    EXPECT_EQ(log_count("rbe: RESIM episode"), 0u);
    EXPECT_EQ(log_count("RB correction retried"), 0u);
    EXPECT_EQ(kinds(syncs(1), BEGIN), 0u);
    EXPECT_EQ(vnet_rb_driver_episode_count(d), 0u);
}

// A real row that already reached the session is judged before an episode loads a later tick:
// starting from a state built on a prediction every other peer knows to be wrong would fork at
// the baseline. A BEGIN that arrives in the same poll as such a row is refused as owing an older
// correction; with three seats, an initiator whose scan met one seat's mispredict first opens at
// the other seat's older one.
TEST_F(Scripted, LateRowsAlreadyInAreOwedBeforeAnEpisodeOpens) {
    open(2, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(40));
    vnet_session_set_input_send_suppress(peer(1), 1);
    buttons[1] = 0x0AB;
    frames(12);
    const uint32_t invented = vnet_rb_driver_invent_count(d);
    ASSERT_GT(invented, 0u);
    syncs(1);
    const uint32_t sim = vnet_rb_driver_sim_tick(d);
    vnet_session_set_input_send_suppress(peer(1), 0);
    vnet_session_send_rb_sync(peer(1), 9, sim - 1, sim - 1, sim - 1, 1, BEGIN, 0);
    frame();
    EXPECT_EQ(log_count("snes_netplay: RB correction owed tick="), 1u) << "one seat, one first mispredict";
    EXPECT_EQ(log_count("slot=1 — its real row was already in before the episode at load=" +
                        std::to_string(sim - 1) + " opened"),
              1u);
    EXPECT_EQ(log_count("snes_netplay: RB follow refused epoch=9 span=" + std::to_string(sim - 1) + ".." +
                        std::to_string(sim - 1) + " — we owe a correction at tick="),
              1u);
    EXPECT_EQ(log_count("rbe: RESIM episode #1 follower"), 0u);
    const std::vector<Sync> got = syncs(1);
    ASSERT_EQ(kinds(got, NACK), 1u);
    EXPECT_EQ(got[0].epoch, 9u);
    EXPECT_LT(got[0].c, sim - 1) << "the frontier lies before the owed tick";
}

// The same late rows, arriving while we wait for the initiator's sealed rows: our state at the
// load tick is known wrong before any baseline is sent, so the follow is withdrawn with the same
// NACK, and our own correction opens at once instead of a baseline fork.
TEST_F(Scripted, LateRowsWhileSealingWithdrawTheFollow) {
    open(2, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(40));
    vnet_session_set_input_send_suppress(peer(1), 1);
    buttons[1] = 0x0AB;
    frames(12);
    ASSERT_GT(vnet_rb_driver_invent_count(d), 0u);
    syncs(1);
    // Seat 1 opens an episode over a tick we invented; it never sends its rows of the span.
    const uint32_t sim = vnet_rb_driver_sim_tick(d);
    vnet_session_send_rb_sync(peer(1), 9, sim - 1, sim - 1, sim - 1, 1, BEGIN, 0);
    frame();
    ASSERT_EQ(log_count("rbe: RESIM episode #1 follower slot=0"), 1u);
    ASSERT_EQ(vnet_rb_driver_episode_active(d), 1);
    vnet_session_set_input_send_suppress(peer(1), 0);
    for (int i = 0; i < 10 && log_count("RB follow withdrawn") == 0; i++) frame();
    const std::string load = std::to_string(sim - 1);
    EXPECT_EQ(log_count("snes_netplay: RB follow withdrawn epoch=9 span=" + load + ".." + load +
                        " — we owe a correction at tick="),
              1u);
    EXPECT_EQ(log_count("RB BASELINE FORK"), 0u);
    EXPECT_EQ(log_count("RB late wire UNAPPLIED"), 0u);
    const std::vector<Sync> got = syncs(1);
    bool nacked = false;
    for (const Sync& m : got)
        if (m.kind == NACK && m.epoch == 9) {
            nacked = true;
            EXPECT_LT(m.c, sim - 1) << "the frontier lies before the owed tick";
        }
    EXPECT_TRUE(nacked);
    frames(2);
    EXPECT_EQ(log_count("rbe: RESIM episode #2 initiator slot=0"), 1u) << "no cooldown for a follower";
    EXPECT_EQ(log_count("— cooldown until "), 0u);
}

// A prediction whose input has not shown in the state yet leaves the digests agreeing, and a
// peer's own frontier says nothing of what this peer predicted: neither may carry the frontier
// past an invented row that is still unjudged, or the late-input scan would never look at it
// and its correction would never be owed.
TEST_F(Scripted, TheFrontierWaitsForOurOwnPredictions) {
    struct Case {
        const char* name;
        bool commits;   // the peer confirms every tick with our own digests
        bool resolved;  // the peer reports its frontier at our tip
    } cases[] = {{"agreeing digests", true, false}, {"the peer's frontier", false, true}};
    int base = 7600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open(2, 0, base += 10);
        start();
        for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
        vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
        ASSERT_TRUE(run_to(40));
        const uint16_t before = buttons[1];
        auto advance = [&](uint32_t ticks) {
            const uint32_t to = vnet_rb_driver_sim_tick(d) + ticks;
            for (int i = 0; i < 600 && vnet_rb_driver_sim_tick(d) < to; i++) frame();
        };
        vnet_session_set_input_send_suppress(peer(1), 1);
        buttons[1] = 0x0AB;
        advance(8);
        // The first tick whose row did not come was invented.
        uint32_t first_invented = 0;
        VNetInputRow row;
        for (uint32_t t = 30; t < vnet_rb_driver_sim_tick(d) && !first_invented; t++)
            if (!vnet_session_peek_remote_input(mine(), 1, t, &row)) first_invented = t;
        ASSERT_GT(first_invented, 30u);
        const uint32_t tip = vnet_rb_driver_sim_tick(d) - 1;
        ASSERT_GT(tip, first_invented);
        if (c.commits) {
            for (uint32_t t = 1; t <= tip; t++)
                vnet_session_send_rb_frame_commit(peer(1), t, host.digests[t]);
        }
        if (c.resolved) vnet_session_send_rb_resolved(peer(1), tip);
        advance(2);  // the frontier is raised as ticks finish
        ASSERT_TRUE(rb_vt_hash_confirm_through(d, tip) || !c.commits);
        EXPECT_LT(vnet_rb_driver_confirmed_through(d), first_invented);
        EXPECT_EQ(log_count("rbe: RESIM episode"), 0u);

        // The late rows come: the first that differs from what was simulated opens an episode.
        vnet_session_set_input_send_suppress(peer(1), 0);
        frames(6);
        uint32_t first_wrong = 0;
        for (uint32_t t = first_invented; t <= tip && !first_wrong; t++)
            if (vnet_session_peek_remote_input(mine(), 1, t, &row) && row.payload[0] != (before & 0xFF))
                first_wrong = t;
        ASSERT_GE(first_wrong, first_invented);
        EXPECT_EQ(
            log_count("rbe: RESIM episode #1 initiator slot=0 mismatch=" + std::to_string(first_wrong) + " "),
            1u);
    }
}

// A NACK ends an episode on every peer that has it open. The initiator that opened it waits out
// the cooldown; a follower does not, as when its initiator aborts with class 0, so a correction
// it owes opens at once instead of aging out behind an episode it did not open.
TEST_F(Scripted, ANackLeavesTheCooldownToTheInitiator) {
    struct Case {
        const char* name;
        bool initiator;
    } cases[] = {{"follower", false}, {"initiator", true}};
    int base = 7700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open(3, 0, base += 10);
        start();
        for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
        for (int i = 1; i < 3; i++) vnet_session_send_rb_frame_commit(peer(i), 0, host.digests[0]);
        ASSERT_TRUE(run_to(40));
        auto advance = [&](uint32_t ticks) {
            const uint32_t to = vnet_rb_driver_sim_tick(d) + ticks;
            for (int i = 0; i < 600 && vnet_rb_driver_sim_tick(d) < to; i++) frame();
        };
        // Seat 1 falls silent while its input changes, then its rows come late.
        auto mispredict = [&](uint16_t buttons_now) {
            vnet_session_set_input_send_suppress(peer(1), 1);
            buttons[1] = buttons_now;
            advance(6);
            vnet_session_set_input_send_suppress(peer(1), 0);
            frames(3);
        };
        uint32_t epoch;
        if (c.initiator) {
            mispredict(0x0AB);
            ASSERT_EQ(log_count("rbe: RESIM episode #1 initiator slot=0"), 1u);
            epoch = 1u << 3;  // seat 0, its first episode
        } else {
            const uint32_t sim = vnet_rb_driver_sim_tick(d);
            epoch = 1 | 1u << 3;  // seat 1, its first episode
            vnet_session_send_rb_sync(peer(1), epoch, sim - 1, sim - 1, sim - 1, 1, BEGIN, 0);
            frames(2);
            ASSERT_EQ(log_count("rbe: RESIM episode #1 follower slot=0"), 1u);
        }
        const uint32_t sim = vnet_rb_driver_sim_tick(d);
        vnet_session_send_rb_sync(peer(2), epoch, sim - 1, sim - 1, sim - 2, 1, NACK, 0);
        frames(2);
        ASSERT_EQ(log_count("class=0 — peer NACK"), 1u);
        mispredict(0x0CD);
        if (c.initiator) {
            EXPECT_EQ(log_count("rbe: RESIM episode #2"), 0u);
            EXPECT_GE(log_count("— cooldown until "), 1u);
        } else {
            EXPECT_EQ(log_count("rbe: RESIM episode #2 initiator slot=0"), 1u);
            EXPECT_EQ(log_count("— cooldown until "), 0u);
        }
    }
}

// Two initiators cross: ours is refused because the peer was busy with its own, and the peer's
// is refused because we owe an older correction. Ours must open again at once, or both sides
// wait out the same cooldown and the older correction ages out of the snapshot ring.
TEST_F(Scripted, CrossedEpisodesLetTheOlderCorrectionGoFirst) {
    open(2, 0, 7800);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(40));
    vnet_session_set_input_send_suppress(peer(1), 1);
    buttons[1] = 0x0AB;
    const uint32_t silent_from = vnet_rb_driver_sim_tick(d);
    for (int i = 0; i < 600 && vnet_rb_driver_sim_tick(d) < silent_from + 6; i++) frame();
    vnet_session_set_input_send_suppress(peer(1), 0);
    frames(3);
    ASSERT_EQ(log_count("rbe: RESIM episode #1 initiator slot=0"), 1u);
    const uint32_t ours = 1u << 3;  // seat 0, its first episode
    uint32_t sim = vnet_rb_driver_sim_tick(d);
    // The peer, busy with its own episode, refuses ours ...
    vnet_session_send_rb_sync(peer(1), ours, sim - 1, sim - 1, silent_from - 1, 1, NACK, 0);
    frames(2);
    ASSERT_EQ(log_count("class=0 — peer NACK"), 1u);
    // ... and its own episode loads after the tick we still owe.
    sim = vnet_rb_driver_sim_tick(d);
    const uint32_t theirs = 1 | 1u << 3;
    vnet_session_send_rb_sync(peer(1), theirs, sim - 1, sim - 1, sim - 1, 1, BEGIN, 0);
    frames(3);
    EXPECT_GE(log_count("we owe a correction at tick="), 1u);
    EXPECT_EQ(log_count("rbe: RESIM episode #2 initiator slot=0"), 1u)
        << "the older correction opens again without waiting for the cooldown";
}

// The other order of the same crossing: we refuse the peer's episode because we owe an older
// correction and open ours at it; the peer, still busy with its own, refuses ours. Its episode
// cannot go on without us, so ours must open again without waiting out a cooldown.
TEST_F(Scripted, ARefusalFromTheEpisodeWeRefusedLeavesNoCooldown) {
    open(2, 0, 8100);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
    ASSERT_TRUE(run_to(40));
    vnet_session_set_input_send_suppress(peer(1), 1);
    buttons[1] = 0x0AB;
    frames(12);
    ASSERT_GT(vnet_rb_driver_invent_count(d), 0u);
    syncs(1);
    uint32_t sim = vnet_rb_driver_sim_tick(d);
    vnet_session_set_input_send_suppress(peer(1), 0);
    const uint32_t theirs = 1 | 1u << 3;
    vnet_session_send_rb_sync(peer(1), theirs, sim - 1, sim - 1, sim - 1, 1, BEGIN, 0);
    frames(2);
    ASSERT_EQ(log_count("RB follow refused epoch=9 span="), 1u);
    ASSERT_EQ(log_count("rbe: RESIM episode #1 initiator slot=0"), 1u);
    const uint32_t ours = 1u << 3;
    sim = vnet_rb_driver_sim_tick(d);
    vnet_session_send_rb_sync(peer(1), ours, sim - 1, sim - 1, sim - 2, 1, NACK, 0);
    frames(3);
    ASSERT_EQ(log_count("class=0 — peer NACK"), 1u);
    EXPECT_EQ(log_count("rbe: RESIM episode #2 initiator slot=0"), 1u) << "ours opens again at once";
}

TEST_F(Scripted, AnInitiatorOpensAtTheOldestMispredictOverEverySeat) {
    open(3, 0);
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    for (int i = 1; i < 3; i++) vnet_session_send_rb_frame_commit(peer(i), 0, host.digests[0]);
    ASSERT_TRUE(run_to(40));
    for (int i = 1; i < 3; i++) vnet_session_set_input_send_suppress(peer(i), 1);
    // Both fall silent; seat 2 changes its input first, seat 1 six ticks later.
    auto advance = [&](uint32_t ticks) {
        const uint32_t to = vnet_rb_driver_sim_tick(d) + ticks;
        for (int i = 0; i < 600 && vnet_rb_driver_sim_tick(d) < to; i++) frame();
    };
    buttons[2] = 0x0AB;
    advance(6);
    buttons[1] = 0x0CD;
    advance(10);
    ASSERT_GE(vnet_rb_driver_invent_count(d), 2u * 12u);
    for (int i = 1; i < 3; i++) vnet_session_set_input_send_suppress(peer(i), 0);
    frame();
    EXPECT_EQ(log_count("snes_netplay: RB correction owed tick="), 1u);
    EXPECT_EQ(log_count("slot=2 — its real row was already in before the episode at load="), 1u);
    EXPECT_EQ(log_count("slot=1 opens at the older correction tick="), 1u);
    ASSERT_EQ(log_count("rbe: RESIM episode #1 initiator"), 1u);
    std::string owed, resim;
    for (const std::string& l : host.log) {
        if (l.find("RB correction owed tick=") != std::string::npos) owed = l;
        if (l.find("rbe: RESIM episode #1 initiator") != std::string::npos) resim = l;
    }
    const std::string tick =
        owed.substr(owed.find("tick=") + 5, owed.find(' ', owed.find("tick=")) - owed.find("tick=") - 5);
    EXPECT_NE(resim.find(" mismatch=" + tick + " "), std::string::npos) << owed << "\n" << resim;
}

}  // namespace

namespace {

// Hostile or confused peers: none of these may open, end or corrupt an episode, and each
// refusal names its cause once.
TEST_F(Scripted, BadControlMessagesChangeNothing) {
    open(4, 0);
    cfg.seat_mask = 0x7;  // seat 3 takes no part
    vnet_rb_driver_set_identity(d, 1, 2);
    platform_env_set("SNES_RB_SNAP_INTERVAL", "2");  // the ring reaches 80 ticks back
    start();
    for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
    for (int i = 1; i < 3; i++) vnet_session_send_rb_frame_commit(peer(i), 0, host.digests[0]);
    ASSERT_TRUE(run_to(100));
    const uint32_t sim = vnet_rb_driver_sim_tick(d);
    // A span longer than the 64-row seal mask.
    vnet_session_send_rb_sync(peer(1), 9, sim - 10, sim - 70, sim - 1, 1, BEGIN, 0);
    // NACK and ABORT of epochs we never met, the ABORT with a class no one defined.
    vnet_session_send_rb_sync(peer(1), 17, 5, 5, 5, 1, NACK, 0);
    vnet_session_send_rb_sync(peer(2), 18, 77, sim, 0, 2, 2, 0);
    // An IDENTITY whose mask names seats past the count, and a flood of QUIESCE markers.
    vnet_session_send_rb_sync(peer(2), 0, 1, 2, 0xFFFFFFF0u, 2, IDENTITY, 0);
    for (uint32_t n = 0; n < 20; n++) vnet_session_send_rb_sync(peer(1), 0, 0, sim + n, 0, 1, QUIESCE, 0);
    // POST and BASELINE from the seat that takes no part.
    vnet_session_send_rb_post(peer(3), 26, sim, 1, 0, 1);
    vnet_session_send_rb_baseline(peer(3), 26, sim - 5, 1, 2, 3, 4);
    frames(3);
    EXPECT_EQ(log_count("snes_netplay: RB episode refused — span " + std::to_string(sim - 70) + ".." +
                        std::to_string(sim - 1) + " exceeds the 64-row seal mask (fork_cap=0)"),
              1u);
    EXPECT_EQ(log_count("snes_netplay: RB POST from seat 3 ignored — that seat takes no part in this match"),
              1u);
    EXPECT_EQ(
        log_count("snes_netplay: RB BASELINE from seat 3 ignored — that seat takes no part in this match"),
        1u);
    EXPECT_EQ(log_count("snes_netplay: RB quiesce: seat 1 will open no more episodes"), 1u);
    EXPECT_EQ(log_count("snes_netplay: peer identity matches (seat 2: build=00000001 content=00000002)"), 1u);
    EXPECT_EQ(log_count("snes_netplay: peer identity matches (seat 2: build=00000001 content=00000002)"), 1u);
    EXPECT_EQ(log_count("RB abort"), 0u);
    EXPECT_EQ(log_count("RB episode dropped"), 0u);
    EXPECT_EQ(vnet_rb_driver_episode_active(d), 0);
    EXPECT_EQ(vnet_rb_driver_refusal(d), nullptr);
    // A peer's QUIESCE starts our own draining; play goes on.
    EXPECT_EQ(vnet_rb_driver_quiesce_state(d), VNET_RB_QUIESCE_DRAINING);
    const uint32_t before = vnet_rb_driver_sim_tick(d);
    frames(10);
    EXPECT_GT(vnet_rb_driver_sim_tick(d), before);
}

}  // namespace

namespace {

// A host whose replayed ticks fail, and which may also have lost the live tip's snapshot.
RbTestHost* g_failing;
bool g_lose_tip;
uint32_t g_tip;

bool run_fails_in_replay(void* user, uint32_t tick) {
    return !g_failing->in_resim && rb_test_host_run(static_cast<RbTestHost*>(user), tick);
}
bool load_without_tip(void* user, uint32_t tick) {
    if (g_lose_tip && tick == g_tip) return false;
    const VNetRbHost inner = rb_test_host_table(static_cast<RbTestHost*>(user));
    return inner.snap_load(user, tick);
}

// An episode that fails mid-replay puts the live tip back; when that snapshot is gone too, the
// peer is on the load tick's state while its tick count says otherwise: the match is refused
// instead of played on.
TEST_F(Scripted, AReplayFailingMidwayRestoresTheTipOrRefuses) {
    for (const bool lose : {false, true}) {
        SCOPED_TRACE(lose ? "tip lost" : "tip kept");
        TearDown();
        SetUp();
        open(2, 0, lose ? 8110 : 8100);
        g_failing = &host;
        g_lose_tip = lose;
        adjust = [](VNetRbHost* t) {
            t->run_tick = run_fails_in_replay;
            t->snap_load = load_without_tip;
        };
        start();
        for (int i = 0; i < 20 && vnet_rb_driver_sim_tick(d) < 1; i++) frame();
        vnet_session_send_rb_frame_commit(peer(1), 0, host.digests[0]);
        ASSERT_TRUE(run_to(40));
        const RbToyMachine tip = host.machine;
        g_tip = vnet_rb_driver_sim_tick(d);
        vnet_session_send_rb_sync(peer(1), 9, 30, 28, 32, 1, BEGIN, 0);
        frame();
        EXPECT_EQ(log_count("snes_netplay: RB abort epoch=9 load=28 target=32 class=1 — host run_tick failed "
                            "mid-replay at tick=28 (span 28..32)"),
                  1u);
        EXPECT_FALSE(host.in_resim) << "the replay was closed";
        if (!lose) {
            EXPECT_EQ(
                log_count("snes_netplay: RB tip restored after the episode ended mid-replay (tick 40) — the "
                          "baseline load is undone"),
                1u);
            // The same poll went on to admit tick 40, from the restored tip.
            ASSERT_EQ(vnet_rb_driver_sim_tick(d), 41u);
            RbTestHost ref;
            rb_test_host_init(&ref, 2, 1, memnet_clock, net);
            ref.machine = tip;
            std::copy(std::begin(host.buttons), std::end(host.buttons), ref.buttons);
            rb_test_host_run(&ref, 40);
            EXPECT_EQ(rb_test_host_digest(&ref), rb_test_host_digest(&host));
            rb_test_host_free(&ref);
            EXPECT_EQ(vnet_rb_driver_refusal(d), nullptr);
        } else {
            EXPECT_EQ(
                log_count("snes_netplay: RB tip NOT restored — no snapshot at tick 40. The engine is on the "
                          "load tick's state while sim=40, and this peer has diverged"),
                1u);
            EXPECT_STREQ(vnet_rb_driver_refusal(d), "tip_lost");
            // This peer has diverged: the others are told before the host is asked to leave.
            EXPECT_EQ(kinds(syncs(1), 7), 1u) << "three copies, one queued";
            frames(20);
            EXPECT_TRUE(host.returned_to_lobby);
        }
        adjust = nullptr;
    }
}

// ---- crossing episodes and owed corrections -------------------------------------------------

// Two seats open episodes at once. On every peer the one that loads earlier goes first, whichever
// seat opened it: a peer that owes a correction before the other's load tick refuses to follow
// that one, so a tie broken by seat alone aborts both, and again at every retry. Equal loads: the
// lower seat's goes first.
TEST_F(Scripted, CrossingEpisodesGoInTheOrderOfTheirLoads) {
    struct Case {
        const char* name;
        int driver_seat;
        int offset;   // the peer's load tick minus ours
        bool yields;  // ours ends and the peer's is followed
    } cases[] = {
        {"the higher seat's loads earlier", 0, -3, true},
        {"the higher seat's at the same load", 0, 0, false},
        {"the higher seat's loads later", 0, 2, false},
        {"the lower seat's loads later", 1, 2, false},
        {"the lower seat's at the same load", 1, 0, true},
    };
    int base = 8200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const int other = 1 - c.driver_seat;
        open(2, c.driver_seat, base += 10);
        start();
        play_to_40();
        const uint32_t ours = open_our_episode(other);
        ASSERT_GT(ours, 0u);
        ASSERT_EQ(vnet_rb_driver_episode_active(d), 1);
        const uint32_t load = ours + static_cast<uint32_t>(c.offset);
        const uint32_t epoch = static_cast<uint32_t>(other) | 1u << 3;
        vnet_session_send_rb_sync(peer(other), epoch, load, load, load, static_cast<uint8_t>(c.driver_seat),
                                  BEGIN, 0);
        frames(2);
        const std::vector<Sync> got = syncs(other);
        const bool nacked = std::any_of(got.begin(), got.end(),
                                        [&](const Sync& m) { return m.kind == NACK && m.epoch == epoch; });
        EXPECT_EQ(nacked, !c.yields);
        EXPECT_EQ(log_count("rbe: RESIM episode #2 follower slot=" + std::to_string(c.driver_seat) +
                            " mismatch=" + std::to_string(load) + " load=" + std::to_string(load) + " "),
                  c.yields ? 1u : 0u);
        EXPECT_EQ(log_count("RB follow refused epoch=" + std::to_string(epoch) + " — busy in "),
                  c.yields ? 0u : 1u);
        char state[256];
        vnet_rb_driver_debug_state(d, state, sizeof state);
        const uint32_t open_epoch = c.yields ? epoch : static_cast<uint32_t>(c.driver_seat) | 1u << 3;
        EXPECT_NE(std::string(state).find(" epoch=" + std::to_string(open_epoch) + " "), std::string::npos)
            << state;
    }
}

// A follow deferred until our tick reaches its load gives way to a BEGIN that goes first by the
// same order, from a higher seat too: that episode's initiator yields to it as well.
TEST_F(Scripted, ADeferredFollowGivesWayToAnEpisodeThatLoadsEarlier) {
    open(3, 0, 8250);
    start();
    play_to_40();
    const uint32_t sim = vnet_rb_driver_sim_tick(d);
    const uint32_t waiting = 1 | 1u << 3, earlier = 2 | 1u << 3;
    vnet_session_send_rb_sync(peer(1), waiting, sim + 20, sim + 20, sim + 20, 1, BEGIN, 0);
    frame();
    ASSERT_EQ(log_count("RB follow deferred epoch=" + std::to_string(waiting)), 1u);
    vnet_session_send_rb_sync(peer(2), earlier, sim - 3, sim - 3, sim - 3, 1, BEGIN, 0);
    frames(2);
    EXPECT_EQ(
        log_count("RB follow refused epoch=" + std::to_string(waiting) + " span=" + std::to_string(sim + 20) +
                  ".." + std::to_string(sim + 20) + " — superseded by epoch=" + std::to_string(earlier)),
        1u);
    EXPECT_EQ(log_count("follower slot=0 mismatch=" + std::to_string(sim - 3)), 1u);
    std::vector<uint32_t> nacked;
    for (const Sync& m : syncs(1))
        if (m.kind == NACK) nacked.push_back(m.epoch);
    EXPECT_EQ(nacked, std::vector<uint32_t>{waiting})
        << "the superseded one is refused, the earlier one followed";
}

// A peer that has not sent its rows past some tick has none of its own past it to seal either: an
// episode whose span went further would be refused by it. The initiator's span ends there, and the
// ticks after it are run again live.
TEST_F(Scripted, AnInitiatorsSpanEndsAtThePeersLastRow) {
    open(2, 0, 8300);
    start();
    play_to_40();
    hold_peers_at = 42;  // the peer's rows end at 42 + D
    const uint32_t load = open_our_episode(1, 9);
    ASSERT_GT(load, 0u);
    uint32_t tip = 0;
    ASSERT_EQ(vnet_session_remote_tip(mine(), 1, &tip), 1);
    ASSERT_EQ(tip, 42u + static_cast<uint32_t>(delay));
    const uint32_t sim = vnet_rb_driver_sim_tick(d);
    ASSERT_GT(sim, tip + 1) << "we ran ahead of the peer's rows";
    EXPECT_EQ(log_count("rbe: RESIM episode #1 initiator slot=0 mismatch=" + std::to_string(load) +
                        " load=" + std::to_string(load) + " target=" + std::to_string(tip) + " "),
              1u);
}

bool g_replays_fail;
bool run_fails_while_told(void* user, uint32_t tick) {
    return !(g_replays_fail && g_failing->in_resim) && rb_test_host_run(static_cast<RbTestHost*>(user), tick);
}

// A correction whose episodes keep failing is not applied, and each tick played meanwhile takes its
// load snapshot further away. Play waits for it before that snapshot could leave a peer's reach (a
// ring of 40, less the input delay, the prediction window and two), retrying at the resend pace
// instead of after a cooldown counted in ticks that no longer pass, and goes on once it is applied.
TEST_F(Scripted, PlayWaitsForACorrectionItCannotApplyYet) {
    open(2, 0, 8400);
    g_failing = &host;
    g_replays_fail = false;
    adjust = [](VNetRbHost* t) { t->run_tick = run_fails_while_told; };
    start();
    play_to_40();
    g_replays_fail = true;
    const uint32_t load = open_our_episode(1);
    ASSERT_GT(load, 0u);
    const uint32_t reach = 40 - static_cast<uint32_t>(delay) - 7 - 2;
    for (int i = 0; i < 400; i++) {
        frame();
        ASSERT_LE(vnet_rb_driver_sim_tick(d), load + reach) << "frame " << i;
    }
    EXPECT_EQ(vnet_rb_driver_sim_tick(d), load + reach);
    EXPECT_STREQ(vnet_rb_driver_stall_tag(d), "correction_owed");
    EXPECT_EQ(log_count("snes_netplay: RB play waits at sim=" + std::to_string(load + reach) +
                        " for the correction owed at tick=" + std::to_string(load) + " slot=1"),
              1u);
    EXPECT_GE(log_count("— host run_tick failed mid-replay at tick=" + std::to_string(load)), 5u)
        << "retried while play waited";
    EXPECT_EQ(log_count("RB correction LOST"), 0u);
    // The next replay succeeds: the correction is applied and play goes on.
    g_replays_fail = false;
    ASSERT_TRUE(run_to(load + reach + 10));
    EXPECT_EQ(log_count("snes_netplay: RB play resumes at sim=" + std::to_string(load + reach)), 1u);
    EXPECT_EQ(log_count("RB correction LOST"), 0u);
    adjust = nullptr;
}

// An episode that verifies has replayed its span already and only waits for the peers' digests of
// it: play goes on meanwhile, on a link of any round trip. The ticks played then are confirmed
// after the commit like any others.
TEST_F(Scripted, PlayGoesOnWhileAnEpisodeVerifies) {
    open(2, 0, 8450);
    start();
    play_to_40();
    vnet_session_send_rb_sync(peer(1), 9, 37, 36, 39, 1, BEGIN, 0);
    frames(20);
    char state[256];
    vnet_rb_driver_debug_state(d, state, sizeof state);
    ASSERT_NE(std::string(state).find("stage=verifying epoch=9 "), std::string::npos) << state;
    EXPECT_GE(vnet_rb_driver_sim_tick(d), 55u);
    uint32_t epoch = 0, target = 0, digest = 0, extra = 0;
    uint8_t flag = 0;
    vnet_session_pump(peer(1));
    ASSERT_EQ(vnet_session_take_rb_post(peer(1), &epoch, &target, &digest, &extra, &flag), 1);
    vnet_session_send_rb_post(peer(1), 9, target, digest, 0, 1);
    frame();
    ASSERT_EQ(log_count("snes_netplay: RB committed epoch=9 span=36..39"), 1u);
    const uint32_t sim = vnet_rb_driver_sim_tick(d);
    for (uint32_t t = 0; t < sim; t++) vnet_session_send_rb_frame_commit(peer(1), t, host.digests[t]);
    frames(3);
    EXPECT_GE(vnet_rb_driver_confirmed_through(d), sim - 1);
}

// A mismatch that stands is judged a divergence only after the peer was asked for its current
// digest of the tick, and asked again while no answer comes: the question or the answer may be
// lost. Asked after our own episode committed (which clears our hash-confirm records), we still
// answer with the digest of the tick as we last ran it.
TEST_F(Scripted, StandingMismatchesAreAskedAboutAgainAndAnswered) {
    open(2, 0, 8500);
    start();
    ASSERT_TRUE(run_to(30));
    for (uint32_t t = 0; t < 20; t++) vnet_session_send_rb_frame_commit(peer(1), t, host.digests[t]);
    vnet_session_send_rb_frame_commit(peer(1), 20, host.digests[20] ^ 1);
    // The first two questions about tick 20 are lost; the third is answered.
    int asked = 0;
    for (int i = 0; i < 400 && asked < 3; i++) {
        frame();
        for (const Sync& m : syncs(1))
            if (m.kind == 6 && m.a == 20 && ++asked == 3)
                vnet_session_send_rb_frame_commit(peer(1), 20, host.digests[20]);
    }
    ASSERT_EQ(asked, 3);
    frames(300);
    EXPECT_EQ(vnet_rb_driver_refusal(d), nullptr);
    EXPECT_GE(vnet_rb_driver_confirmed_through(d), 20u);

    // A followed episode commits; the peer then asks for ticks before and inside its span.
    const uint32_t sim = vnet_rb_driver_sim_tick(d);
    commit_followed(9, sim - 3, sim - 4, sim - 1);
    ASSERT_EQ(log_count("snes_netplay: RB committed epoch=9 "), 1u);
    uint32_t tick = 0, digest = 0;
    while (vnet_session_take_rb_frame_commit(peer(1), &tick, &digest)) {
    }
    for (const uint32_t asked_tick : {sim - 10, sim - 2}) {
        vnet_session_send_rb_sync(peer(1), 0, asked_tick, 0, 0, 0, 6, 0);
        frame();
        vnet_session_pump(peer(1));
        bool answered = false;
        while (vnet_session_take_rb_frame_commit(peer(1), &tick, &digest))
            if (tick == asked_tick) {
                answered = true;
                EXPECT_EQ(digest, host.digests[asked_tick]);
            }
        EXPECT_TRUE(answered) << "tick " << asked_tick;
    }
}

// A peer that finds the states diverged tells the others before it leaves, and a peer told so
// ends the match for the same reason (telling any other), instead of finding it gone.
TEST_F(Scripted, ADivergenceIsToldToEveryPeer) {
    constexpr uint8_t DIVERGED = 7;
    struct Case {
        const char* name;
        bool found_here;  // our chain check finds it, else the peer tells us
    } cases[] = {{"found here", true}, {"told by the peer", false}};
    int base = 8600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open(2, 0, base += 10);
        start();
        ASSERT_TRUE(run_to(30));
        uint32_t tick = 55;
        if (c.found_here) {
            tick = 20;
            for (uint32_t t = 0; t < 20; t++) vnet_session_send_rb_frame_commit(peer(1), t, host.digests[t]);
            vnet_session_send_rb_frame_commit(peer(1), 20, host.digests[20] ^ 1);
        } else {
            vnet_session_send_rb_sync(peer(1), 0, tick, 0, 0, 1, DIVERGED, 0);
        }
        std::vector<Sync> told;
        for (int i = 0; i < 400 && told.empty(); i++) {
            frame();
            for (const Sync& m : syncs(1))
                if (m.kind == DIVERGED) told.push_back(m);
        }
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front().a, tick);
        EXPECT_STREQ(vnet_rb_driver_refusal(d), "state_diverged");
        EXPECT_EQ(log_count("snes_netplay: RB told every peer that the states diverged at tick=" +
                            std::to_string(tick)),
                  1u);
        EXPECT_EQ(log_count("snes_netplay: RB seat 1 found that the states diverged at tick=55 — the match "
                            "cannot go on here either"),
                  c.found_here ? 0u : 1u);
        // The host is asked to leave once the word is on its way ahead of our goodbye.
        EXPECT_FALSE(host.returned_to_lobby);
        frames(20);
        EXPECT_TRUE(host.returned_to_lobby);
    }
}

// ---- both seats over a harsh link ----------------------------------------------------------

uint32_t g_linked_clock(void* user) {
    return static_cast<uint32_t>(vnet_memnet_now_ms(static_cast<VNetMemNet*>(user)));
}

// Both seats of a two-seat match, each a driver over its own session and test host, over the
// in-memory network's link of 250 +- 100 ms with 25 % loss and 5 % duplicates each way (unless a
// test sets its own). Each seat's pad is `pad(seat, tick)`. Each seat's host loop is played as the
// game's is: a driver that asks to leave says goodbye and falls silent, and a seat whose peer is
// gone ends with its driver's refusal when the poll that follows finds one, else with the peer
// gone ("peer_disconnect").
class LinkedPeers : public ::testing::Test {
   protected:
    struct Peer {
        LinkedPeers* owner = nullptr;
        int seat = 0;
        VNetSession* s = nullptr;
        RbTestHost host;
        VNetRbDriver* d = nullptr;
        uint32_t seat_no = 0;
        int32_t seats = 2, delay = 3;
        VNetRbDriverConfig cfg{};
        std::string ended;  // why the match ended on this seat; empty while it runs
    };

    void SetUp() override {
        clear_settings();
        for (const char* n : {"RBE_RB_TIMESYNC", "RBE_RB_AUTO_DELAY"}) platform_env_set(n, "0");
    }
    void TearDown() override {
        close();
        clear_settings();
        for (const char* n : {"RBE_RB_TIMESYNC", "RBE_RB_AUTO_DELAY"}) platform_env_set(n, nullptr);
    }
    void close() {
        for (Peer& p : peers) {
            vnet_rb_driver_destroy(p.d);
            vnet_session_destroy(p.s);
            if (p.d) rb_test_host_free(&p.host);
            p = Peer{};
        }
        vnet_memnet_destroy(net);
        net = nullptr;
    }
    static void sample(uint32_t tick, VNetInputRow* row, void* user) {
        const Peer* p = static_cast<const Peer*>(user);
        rb_test_row(p->owner->pad(p->seat, tick), row);
    }
    void open(uint32_t seed) {
        close();
        net = vnet_memnet_create(seed);
        vnet_memnet_install(net);
        vnet_memnet_advance_ms(net, 1000);
        for (int i = 0; i < 2; i++) {
            Peer& p = peers[i];
            p.owner = this;
            p.seat = i;
            VNetSessionHooks h{};
            h.sample_local = sample;
            h.publish = [](uint32_t, const VNetInputRow*, int, void*) {};
            h.now_ms = [](void* user) { return vnet_memnet_now_ms(static_cast<Peer*>(user)->owner->net); };
            h.user = &p;
            p.s = vnet_test_session(h, 2, i, 3, SESSION);
        }
        ASSERT_TRUE(vnet_test_run_pair(net, peers[0].s, peers[1].s, 8300));
        vnet_memnet_set_link(net, 0, 0, link);
        for (int i = 0; i < 2; i++) {
            Peer& p = peers[i];
            rb_test_host_init(&p.host, 2, 40, g_linked_clock, net);
            p.host.capture_log = true;
            p.seat_no = static_cast<uint32_t>(i);
            p.cfg.session = &p.s;
            p.cfg.local_seat = &p.seat_no;
            p.cfg.seat_count = &p.seats;
            p.cfg.input_delay = &p.delay;
            p.cfg.snap_depth = 40;
            p.cfg.log_tag = "snes_netplay";
            p.d = vnet_rb_driver_create();
            const VNetRbHost table = rb_test_host_table(&p.host);
            platform_env_set("VNET_RB_EPISODE_TIMEOUT_MS", episode_timeout_ms[i]);
            platform_env_set("VNET_RB_FORCE_MISPREDICT", force_mispredict);
            ASSERT_EQ(vnet_rb_driver_start(p.d, &p.cfg, &table), 1);
            platform_env_set("VNET_RB_EPISODE_TIMEOUT_MS", nullptr);
            platform_env_set("VNET_RB_FORCE_MISPREDICT", nullptr);
        }
    }
    void leave(Peer& p, const char* reason) {
        p.ended = reason;
        vnet_session_send_bye(p.s);
    }
    // One frame of `frame_ms` on both seats.
    void frame() {
        for (Peer& p : peers) {
            if (!p.ended.empty()) continue;
            vnet_session_pump(p.s);
            const bool peer_gone = vnet_session_peer_disconnected(p.s, 1500) != 0;
            const int r = vnet_rb_driver_poll_admit(p.d);
            if (r == 1) {
                rb_test_host_run(&p.host, vnet_rb_driver_sim_tick(p.d));
                vnet_rb_driver_finish_frame(p.d);
            }
            if (p.host.returned_to_lobby)
                leave(p, vnet_rb_driver_refusal(p.d) ? vnet_rb_driver_refusal(p.d) : "refused");
            else if (peer_gone)
                leave(p, "peer_disconnect");
        }
        vnet_memnet_advance_ms(net, frame_ms);
    }
    bool running() const { return peers[0].ended.empty() && peers[1].ended.empty(); }
    // Plays both seats past `ticks`, every tick of them confirmed on both, then drains them. False
    // when a seat ended first or the frames ran out.
    bool play(uint32_t ticks, int max_frames = 30000) {
        bool draining = false;
        for (int i = 0; i < max_frames && running(); i++) {
            frame();
            bool all = true;
            for (Peer& p : peers)
                all = all && vnet_rb_driver_sim_tick(p.d) >= ticks &&
                      vnet_rb_driver_confirmed_through(p.d) >= ticks;
            if (all && !draining) {
                draining = true;
                for (Peer& p : peers) vnet_rb_driver_request_quiesce(p.d);
            }
            if (draining && vnet_rb_driver_quiesce_state(peers[0].d) == 2 &&
                vnet_rb_driver_quiesce_state(peers[1].d) == 2)
                return true;
        }
        return false;
    }
    size_t log_count(int seat, const std::string& needle) const {
        const std::vector<std::string>& log = peers[seat].host.log;
        return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(needle) != std::string::npos;
        }));
    }
    std::string log_of(int seat) const {
        std::string all;
        for (const std::string& l : peers[seat].host.log) all += l + "\n";
        return all;
    }

    VNetMemNet* net = nullptr;
    Peer peers[2];
    std::function<uint16_t(int, uint32_t)> pad;
    const char* episode_timeout_ms[2] = {nullptr, nullptr};  // a seat's own setting (null: the default)
    VNetMemLink link{250, 100, 25, 5};                       // each way
    const char* force_mispredict = nullptr;                  // both seats' setting (null: none)
    uint32_t frame_ms = 16;                                  // how long one frame of both seats takes
};

// Both seats change their pads at the same ticks, every 6 or 10 ticks, so that each finds a
// misprediction of the other's input at once and both open an episode before either hears of the
// other's: the episodes cross, with the same load tick or with the higher seat owing the older
// correction. Every correction must be applied on both before play runs past its reach, and the
// seats must end every tick of the match in the same state. (Before crossing episodes were ordered
// by their load ticks, each seat refused the other's here, both aborted and retried after a
// cooldown, and a correction aged out of the snapshot ring: the seats forked.)
TEST_F(LinkedPeers, CrossingEpisodesStillApplyTheirCorrections) {
    struct Case {
        const char* name;
        uint32_t hold;  // ticks between changes
        int lag;        // ticks seat 1 changes after seat 0
        uint32_t seed;
    } cases[] = {
        {"at the same tick", 6, 0, 7},
        {"seat 1 owes the older correction", 10, 2, 8},
    };
    constexpr uint32_t TICKS = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pad = [c](int seat, uint32_t tick) -> uint16_t {
            const uint32_t t = tick + 100 - (seat == 1 ? static_cast<uint32_t>(c.lag) : 0u);
            return static_cast<uint16_t>(
                rb_test_mix(t / c.hold * 0x9E3779B9u + static_cast<uint32_t>(seat) * 77u) & 0x0FFFu);
        };
        open(c.seed);
        ASSERT_TRUE(play(TICKS)) << "seat 0: " << peers[0].ended << "\n"
                                 << log_of(0) << "seat 1: " << peers[1].ended << "\n"
                                 << log_of(1);
        size_t crossed = 0;
        for (int seat = 0; seat < 2; seat++) crossed += log_count(seat, " — busy in ");
        EXPECT_GT(crossed, 0u) << "the episodes crossed";
        for (int seat = 0; seat < 2; seat++) {
            EXPECT_EQ(log_count(seat, "RB correction LOST"), 0u) << log_of(seat);
            EXPECT_EQ(vnet_rb_driver_refusal(peers[seat].d), nullptr);
        }
        for (uint32_t t = 0; t < TICKS; t++)
            ASSERT_EQ(peers[0].host.digests[t], peers[1].host.digests[t]) << "tick " << t;
    }
}

// A follower whose BEGIN comes late has meanwhile confirmed ticks past the episode's span, with
// the digests its initiator sent of the ticks it played while the episode verified. Following it
// rewinds below that frontier: after the replay those ticks run again on rows admitted afresh,
// and a row predicted wrong there (here one of the mispredicts injected on every ninth row of each
// seat) must be judged and corrected like any other. (While the frontier stayed where the first run
// left it, or rose again with the peer's digests of that first run, the late-input scan skipped
// such a tick: its correction was never owed and the seats ended on "state_diverged".)
TEST_F(LinkedPeers, TicksRunAgainAfterAFollowAreJudgedAgain) {
    pad = [](int seat, uint32_t tick) -> uint16_t {
        return static_cast<uint16_t>(rb_test_script_buttons(5, seat, tick));
    };
    link = VNetMemLink{40, 20, 10, 5};
    force_mispredict = "9";
    constexpr uint32_t TICKS = 200;
    size_t rewound = 0;
    for (uint32_t seed : {1u, 2u, 6u, 7u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        open(seed);
        ASSERT_TRUE(play(TICKS)) << "seat 0: " << peers[0].ended << "\n"
                                 << log_of(0) << "seat 1: " << peers[1].ended << "\n"
                                 << log_of(1);
        for (int seat = 0; seat < 2; seat++) {
            rewound += log_count(seat, "RB frontier back from ");
            EXPECT_EQ(log_count(seat, "RB correction LOST"), 0u) << log_of(seat);
            EXPECT_EQ(vnet_rb_driver_desync_count(peers[seat].d), 0u) << log_of(seat);
        }
        for (uint32_t t = 0; t < TICKS; t++)
            ASSERT_EQ(peers[0].host.digests[t], peers[1].host.digests[t]) << "tick " << t;
    }
    EXPECT_GT(rewound, 0u) << "a follow rewound below the follower's frontier";
}

// A slow machine: each frame of both seats takes 300 ms, so a cooldown of 30 ticks after an
// aborted episode lasts 9 s, longer than a peer's patience with a standing mismatch counted in
// milliseconds (settle time and two episode time-outs, under 5 s). A seat whose late row turns up
// while its cooldown runs holds the correction back for all of it, and the other seat must wait
// for it to be applied. (While the patience was counted in milliseconds alone, the other seat took
// the mismatch for a divergence and both ended on "state_diverged" with nothing diverged.)
TEST_F(LinkedPeers, ACorrectionACooldownHoldsBackOnASlowMachineIsNoDivergence) {
    pad = [](int seat, uint32_t tick) -> uint16_t {
        return static_cast<uint16_t>(rb_test_script_buttons(5, seat, tick));
    };
    link = VNetMemLink{40, 20, 10, 5};
    force_mispredict = "7";
    frame_ms = 300;
    constexpr uint32_t TICKS = 150;
    size_t deferred = 0;
    for (uint32_t seed : {5u, 7u, 8u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        open(seed);
        ASSERT_TRUE(play(TICKS)) << "seat 0: " << peers[0].ended << "\n"
                                 << log_of(0) << "seat 1: " << peers[1].ended << "\n"
                                 << log_of(1);
        for (int seat = 0; seat < 2; seat++) {
            deferred += log_count(seat, "— cooldown until ");
            EXPECT_EQ(log_count(seat, "RB correction LOST"), 0u) << log_of(seat);
            EXPECT_EQ(vnet_rb_driver_refusal(peers[seat].d), nullptr) << log_of(seat);
        }
        for (uint32_t t = 0; t < TICKS; t++)
            ASSERT_EQ(peers[0].host.digests[t], peers[1].host.digests[t]) << "tick " << t;
    }
    EXPECT_GT(deferred, 0u) << "a cooldown held a correction back";
}

// A state changed behind one seat's driver (a byte of its machine flipped after tick 60) leaves the
// seats diverged for good. Seat 1 would judge a standing mismatch only after a minute (its episode
// time-out is 30 s), so seat 0 finds it first and leaves with "state_diverged". Seat 1 must end the
// same way, told before seat 0's goodbye, not left to report the peer gone.
TEST_F(LinkedPeers, ADivergenceEndsEverySeatWithItsReason) {
    pad = [](int seat, uint32_t tick) -> uint16_t {
        return static_cast<uint16_t>(rb_test_script_buttons(5, seat, tick));
    };
    episode_timeout_ms[1] = "30000";
    open(21);
    peers[1].host.fault_tick = 60;
    EXPECT_FALSE(play(600));
    for (int i = 0; i < 200 && (peers[0].ended.empty() || peers[1].ended.empty()); i++) frame();
    for (int seat = 0; seat < 2; seat++) EXPECT_EQ(peers[seat].ended, "state_diverged") << log_of(seat);
    EXPECT_EQ(log_count(0, "RB told every peer that the states diverged at tick="), 1u);
    EXPECT_EQ(log_count(1, "RB seat 0 found that the states diverged at tick="), 1u) << log_of(1);
}

}  // namespace
