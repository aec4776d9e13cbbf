// Guards the netplay host's pump and rematch against: a state fork reported on every pump (or
// never again after a reconnect), an exemption list sent with line breaks, a guest that waits
// for its host forever after a rematch or leaves before the 30 s are up, the reason a match
// ended lost or shown raw on the way to the next program, and a self-test that runs on arguments
// it should refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "lobby_fixture.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_secret.h"
#include "platform/platform_time.h"
#include "test_ports.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

uint64_t s_now;
uint64_t fake_now() {
    return s_now;
}

struct Fork {
    int calls = 0;
    int have = 1;
    const char* partition = "wram";
};
Fork s_fork;

int last_fork(void* user, uint32_t* tick, const char** partition, uint32_t* mine, uint32_t* theirs) {
    Fork* f = static_cast<Fork*>(user);
    f->calls++;
    if (!f->have) return 0;
    *tick = 4242;
    *partition = f->partition;
    *mine = 0xDEADBEEFu;
    *theirs = 0x0BADF00Du;
    return 1;
}

int exempted(void*, char* buffer, int capacity) {
    return std::snprintf(buffer, static_cast<size_t>(capacity), "hud@1.0#ab\nfont@2.0#cd\n");
}

// A LAN host that never answers a re-join: a socket bound on 127.0.0.1 that reads nothing.
struct SilentHost {
    uint64_t socket = vnet_os_socket_create_dgram();
    int port = vnet_test_ephemeral_port();
    bool bound() {
        const VNetSockAddr at = vnet_sockaddr_ipv4(0x7F000001u, static_cast<uint16_t>(port));
        return vnet_os_bind(socket, &at) == 0;
    }
    ~SilentHost() { vnet_os_socket_destroy(&socket); }
};

class HostPump : public ::testing::Test {
   protected:
    void SetUp() override {
        vantrel_netplay_host_shutdown();
        // The account module keeps its credential in a store of this process alone.
        platform_secret_use_memory(true);
        s_fork = Fork{};
        m_ops = VantrelNetplayModOps{};
        m_ops.exempted = exempted;
        m_config.game_name = "Star Game";
        m_config.game_version = "1.4.2";
        m_config.default_player_count = 2;
        m_config.last_fork = last_fork;
        m_config.user = &s_fork;
        m_config.mod_ops = &m_ops;
    }
    void TearDown() override {
        vantrel_netplay_host_shutdown();
        g_netplay_host_seams.now_ms = nullptr;
        platform_secret_use_memory(false);
    }
    const VantrelLauncherCNetplayCallbacks* init() {
        EXPECT_EQ(vantrel_netplay_host_init(&m_config), 0);
        return vantrel_netplay_host_callbacks();
    }
    // Connects through the table and pumps it until the lobby said welcome.
    void connect(const VantrelLauncherCNetplayCallbacks* t, FakeLobby& lobby) {
        t->set_url(nullptr, lobby.url().c_str());
        ASSERT_EQ(t->connect(nullptr), 0);
        pellory_test_wait_until([t] {
            if (vnet_lobby_ready()) return true;
            t->pump(nullptr);
            return false;
        });
        ASSERT_EQ(vnet_lobby_ready(), 1);
    }
    VantrelNetplayModOps m_ops{};
    VantrelNetplayHostConfig m_config{};
    PlatformDiagCapture m_diag;
};

TEST_F(HostPump, ReportsAStateForkOncePerConnection) {
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start());
    const VantrelLauncherCNetplayCallbacks* t = init();
    ASSERT_NE(t, nullptr);
    connect(t, lobby);
    const auto reports = [&] {
        lobby.poll();
        int n = 0;
        for (const json& e : lobby.events("op"))
            if (e.value("op", "") == "desync_report") n++;
        return n;
    };
    // Pumps until the lobby has `count` reports, then half a second more, in which a report sent
    // again would come.
    const auto pump_to = [&](int count) {
        pellory_test_wait_until([&] {
            t->pump(nullptr);
            return reports() >= count;
        });
        const uint64_t until = platform_ticks_ms() + 500;
        while (platform_ticks_ms() < until) {
            t->pump(nullptr);
            lobby.poll();
            platform_sleep_ms(2);
        }
    };
    pump_to(1);
    EXPECT_EQ(reports(), 1);
    const json report = lobby.wait_for(lobby_ev("op", "op", "desync_report"), PELLORY_TEST_PATIENCE_MS);
    ASSERT_FALSE(report.is_null());
    EXPECT_EQ(report["message"]["tick"], 4242);
    EXPECT_EQ(report["message"]["partition"], "wram");
    EXPECT_EQ(report["message"]["mod_exempt"], "hud@1.0#ab;font@2.0#cd");
    EXPECT_EQ(report["message"]["mine"], "deadbeef");
    EXPECT_EQ(report["message"]["role"], "guest");
    EXPECT_EQ(
        m_diag.count_containing("netplay: reported a state fork at tick 4242 (wram), local deadbeef vs peer "
                                "0badf00d -- this records that the two peers DIFFERED, not who was wrong"),
        1u);

    // A reconnect is a new connection: the fork is reported again, once; a fork without a
    // partition names "?".
    vnet_lobby_disconnect();
    t->pump(nullptr);
    s_fork.partition = nullptr;
    connect(t, lobby);
    pump_to(2);
    EXPECT_EQ(reports(), 2);
    EXPECT_EQ(m_diag.count_containing("reported a state fork at tick 4242 (?)"), 1u);
}

// Regression: a LAN guest whose re-join failed after the match came back to a Netplay page in
// online mode, where the LAN room cannot be joined again. The host still answers that this run
// came back from a LAN match (the page's mode) once the room is gone, with the guest's code.
TEST_F(HostPump, AGuestWhoseRejoinFailsAfterTheRelaunchStaysInLanMode) {
    SilentHost silent;
    ASSERT_TRUE(silent.bound());
    const int port = silent.port;
    const VantrelLauncherCNetplayCallbacks* t = init();
    ASSERT_NE(t, nullptr);
    g_netplay_host_seams.now_ms = fake_now;
    s_now = 1000000;
    EXPECT_EQ(vantrel_netplay_host_lan_mode(), 0);
    // The note a guest's ended program leaves: the host it re-joins, no password, no bind.
    const std::string note = "v1\tguest\tpeer_left\t127.0.0.1:" + std::to_string(port) + "\t\t\t";
    platform_env_set("VANTREL_NETPLAY_REMATCH", note.c_str());
    ASSERT_EQ(vantrel_netplay_host_take_rematch(), 1);
    EXPECT_EQ(vantrel_netplay_host_lan_mode(), 1);
    s_now += 30000;
    t->pump(nullptr);
    EXPECT_EQ(t->in_lobby(nullptr), 0);
    EXPECT_EQ(vantrel_netplay_host_in_lan(), 0);
    EXPECT_EQ(vantrel_netplay_host_lan_mode(), 1);
    EXPECT_STREQ(t->last_error(nullptr), "lan_rejoin_timeout");
    vantrel_netplay_host_shutdown();
    EXPECT_EQ(init(), t);
    EXPECT_EQ(vantrel_netplay_host_lan_mode(), 0) << "a new host has no match behind it";
}

// The guest's side of a rematch: its host never answers the re-join.
TEST_F(HostPump, RejoinWithoutAnAnswerLeavesTheRoomAfter30Seconds) {
    SilentHost silent;
    ASSERT_TRUE(silent.bound());
    const int port = silent.port;

    const VantrelLauncherCNetplayCallbacks* t = init();
    ASSERT_NE(t, nullptr);
    g_netplay_host_seams.now_ms = fake_now;
    s_now = 1000000;
    // A Direct IP guest after its match: the sockets are closed, the room and the peer kept.
    g_netplay_host.joined_lan = g_netplay_host.joined_direct = 1;
    std::snprintf(g_netplay_host.guest_peer, sizeof g_netplay_host.guest_peer, "127.0.0.1:%d", port);
    std::snprintf(g_netplay_host.lan_room.host_endpoint, sizeof g_netplay_host.lan_room.host_endpoint,
                  "127.0.0.1:%d", port);
    g_netplay_host.lan_room.started = 1;

    ASSERT_EQ(vantrel_netplay_host_prepare_rematch(), 0);
    EXPECT_EQ(g_netplay_host.rejoin, 1);
    EXPECT_EQ(g_netplay_host.lan_room.started, 0);
    EXPECT_EQ(m_diag.count_containing("vantrel_netplay: LAN rematch: re-joining the host at 127.0.0.1:"), 1u);
    s_now += 29999;
    t->pump(nullptr);
    EXPECT_EQ(g_netplay_host.rejoin, 1);
    EXPECT_EQ(t->in_lobby(nullptr), 1);
    s_now += 1;
    t->pump(nullptr);
    EXPECT_EQ(g_netplay_host.rejoin, 0);
    EXPECT_EQ(t->in_lobby(nullptr), 0);
    EXPECT_STREQ(t->last_error(nullptr), "lan_rejoin_timeout");
    EXPECT_EQ(m_diag.count_containing("did not take the guest back within 30000 ms -- leaving the room"), 1u);
}

// Regression: a match ends with the program starting itself again into the launcher, and the
// note left for the next program carried a LAN room alone, so why a match from an online room
// ended (a time-out, a desync, a player gone) never reached the player. And a word this build
// does not know (a peer of a later build named it in its goodbye) reached the player raw, as
// "Lobby error: <word>"; it is now the unknown reason, and the word is in the log.
TEST_F(HostPump, TheCodeAMatchEndedWithReachesTheNextProgram) {
    // A match that could not start goes with what failed (the address and the system's words),
    // which the launcher says with the code.
    struct Case {
        const char* what;
        const char* ended_with;
        const char* words;
        const char* shown;
        const char* shown_words;
    } const cases[] = {
        {"a listed reason", "connect_timeout_ice", nullptr, "connect_timeout_ice", ""},
        {"a word of a later build", "some_new_reason", nullptr, "unknown_reason", ""},
        {"a start that failed", "netplay_start_failed", "cannot bind 0.0.0.0:7777: Address already in use",
         "netplay_start_failed", "cannot bind 0.0.0.0:7777: Address already in use"},
        {"words of a later build's reason", "other_new_reason", "why", "unknown_reason", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The ended program, from an online room: no LAN room goes with the note.
        ASSERT_NE(init(), nullptr);
        vantrel_netplay_host_set_runtime_error_detail(c.ended_with, c.words);
        EXPECT_EQ(vantrel_netplay_host_hand_over_rematch(), 0);
        vantrel_netplay_host_shutdown();
        // The next program.
        const VantrelLauncherCNetplayCallbacks* t = init();
        EXPECT_STREQ(t->last_error(nullptr), "");
        EXPECT_EQ(vantrel_netplay_host_take_rematch(), 0);
        EXPECT_EQ(platform_env_get("VANTREL_NETPLAY_REMATCH"), nullptr) << "the note is taken once";
        EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_ONLINE);
        EXPECT_EQ(vantrel_netplay_host_lan_mode(), 0);
        EXPECT_STREQ(t->last_error(nullptr), c.shown);
        EXPECT_STREQ(t->last_error_detail(nullptr), c.shown_words);
        t->clear_last_error(nullptr);
        EXPECT_STREQ(t->last_error_detail(nullptr), "") << "cleared with its code";
        vantrel_netplay_host_shutdown();
    }
    EXPECT_EQ(m_diag.count_containing(
                  "netplay: the match ended for a reason this version does not know (some_new_reason)"),
              1u);
    EXPECT_EQ(m_diag.count_containing("does not know (connect_timeout_ice)"), 0u);

    // A match that ended without a code leaves no note.
    ASSERT_NE(init(), nullptr);
    EXPECT_EQ(vantrel_netplay_host_hand_over_rematch(), 0);
    EXPECT_EQ(platform_env_get("VANTREL_NETPLAY_REMATCH"), nullptr);
}

TEST_F(HostPump, SoftReturnMarksTheRequestOnlyWhenAsked) {
    ASSERT_NE(init(), nullptr);
    g_lc.launch_pending = 1;
    g_netplay_host.lan_launch.valid = 1;
    struct Case {
        bool request;
        int flag;
        const char* resume;
        int want_return;
        const char* want_endpoint;
    } const cases[] = {
        {true, 1, "192.168.1.4:7777", 1, "192.168.1.4:7777"},
        {true, 1, "", 1, "kept"},  // no endpoint: the request keeps its own
        {true, 0, "192.168.1.4:7777", 0, "kept"},
        {false, 1, "192.168.1.4:7777", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.resume) + (c.flag ? " flag" : " no flag"));
        std::snprintf(g_netplay_host.resume_endpoint, sizeof g_netplay_host.resume_endpoint, "%s", c.resume);
        VantrelNetplayRelaunchRequest request{0, "kept"};
        vantrel_netplay_host_begin_soft_return(c.request ? &request : nullptr, c.flag);
        // The rematch was prepared either way.
        EXPECT_EQ(vnet_lobby_launch_pending(), 0);
        EXPECT_EQ(g_netplay_host.lan_launch.valid, 0);
        if (!c.request) continue;
        EXPECT_EQ(request.return_to_lobby, c.want_return);
        EXPECT_STREQ(request.resume_endpoint, c.want_endpoint);
        g_lc.launch_pending = 1;
        g_netplay_host.lan_launch.valid = 1;
    }
}

TEST_F(HostPump, SelfTestRefusesBadArgumentsWithoutOutput) {
    VantrelLauncherCNetplayLaunch launch{};
    EXPECT_EQ(vantrel_netplay_host_auto_launch("host", nullptr, "Room", 1000, &launch), -1);  // no host
    ASSERT_NE(init(), nullptr);
    struct Case {
        const char* role;
        const char* room;
        bool record;
    } const cases[] = {
        {nullptr, "Room", true}, {"host", nullptr, true},     {"host", "", true},
        {"host", "Room", false}, {"spectator", "Room", true}, {"HOST", "Room", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role ? c.role : "(null role)");
        EXPECT_EQ(
            vantrel_netplay_host_auto_launch(c.role, nullptr, c.room, 1000, c.record ? &launch : nullptr),
            -1);
    }
    EXPECT_EQ(vnet_lobby_connected(), 0);
}

}  // namespace
