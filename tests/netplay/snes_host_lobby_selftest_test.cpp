// The SNES game's scripted two-process launch: two np_peer processes run the self-test as host
// and guest against the fake lobby. Guards against a self-test that launches the two sides into
// different sessions, joins a room of another game that has the same name, waits past its time
// limit or returns before it, and reports the wrong stage when the lobby does not answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ice_fixtures.h"
#include "lobby_fixture.h"
#include "net_namespace.h"
#include "netplay/vnet_lan_lobby.h"
#include "test_ports.h"
#include "test_support.h"

namespace {

using nlohmann::json;

class SnesSelfTest : public ::testing::Test {
   protected:
    void SetUp() override {
        const std::string why = net_namespace_unavailable();
        if (!why.empty()) PELLORY_TEST_NEEDS(why);
        ASSERT_TRUE(ns.create());
        turn.user = "selftest";
        turn.pass = "selftest-pass";
        ASSERT_TRUE(vnet_test_turn_start(&turn, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN, ns.name()));
        ASSERT_TRUE(lobby.start("", "", ns.exec_argv({})));
        ASSERT_TRUE(
            lobby.command_done({{"cmd", "rooms"}, {"host_caps", true}, {"turn", lobby_turn_answer(turn)}}));
    }
    void TearDown() override {
        for (JsonChild& p : peer) p.stop();
        lobby.stop();
        vnet_test_turn_stop(&turn);
    }
    // `dir`: the peer's folder when the test put files there, else a new one.
    void run(int i, const json& args, const std::string& dir = "") {
        ASSERT_TRUE(peer[i].start(ns.exec_argv({lobby_test_np_peer()})));
        json cmd = args;
        cmd["cmd"] = "selftest";
        cmd["url"] = lobby.url();
        // The game's files (the player's name in config.ini among them) in a folder of the peer's
        // own, not beside np_peer.
        cmd["dir"] = dir.empty() ? pellory_test_temp_dir("selftest-peer") : dir;
        peer[i].command(cmd);
    }
    json result(int i, int ms) { return peer[i].wait_for(lobby_ev("selftest"), ms); }
    // The self-test's own lines the peer printed.
    std::vector<std::string> lines(int i) {
        peer[i].poll();
        std::vector<std::string> out;
        for (const json& e : peer[i].events("text")) {
            const std::string text = e.value("text", "");
            if (text.rfind("[netplay selftest]", 0) == 0) out.push_back(text);
        }
        return out;
    }
    NetNamespace ns;
    VNetTestTurn turn;
    FakeLobby lobby;
    JsonChild peer[2];
};

TEST_F(SnesSelfTest, HostAndGuestLaunchIntoOneSessionIgnoringAnotherGamesRoom) {
    // A room of another game with the same name comes first in every list.
    ASSERT_TRUE(lobby.command_done({{"cmd", "list"},
                                    {"filter", false},
                                    {"lobbies",
                                     {{{"lobby_id", "L900"},
                                       {"name", "Duel"},
                                       {"game_name", "Other Game"},
                                       {"game_version", "1.0"},
                                       {"player_count", 1},
                                       {"max_slots", 2}}}}}));
    run(0, {{"role", "host"}, {"room", "Duel"}, {"timeout", 30000}});
    run(1, {{"role", "guest"}, {"room", "Duel"}, {"timeout", 30000}});
    const json host = result(0, 40000);
    const json guest = result(1, 40000);
    ASSERT_FALSE(host.is_null());
    ASSERT_FALSE(guest.is_null());
    EXPECT_EQ(host.value("result", -99), 0);
    EXPECT_EQ(guest.value("result", -99), 0);

    unsigned session[2] = {0, 1};
    for (int i = 0; i < 2; i++) {
        const std::vector<std::string> seen = lines(i);
        ASSERT_FALSE(seen.empty()) << i;
        char role[16] = "", bind[64] = "";
        int slot = -1;
        ASSERT_EQ(std::sscanf(seen.back().c_str(),
                              "[netplay selftest] role=%15s stage=launch slot=%d session=%u bind=%63s", role,
                              &slot, &session[i], bind),
                  4)
            << seen.back();
        EXPECT_STREQ(role, i == 0 ? "host" : "guest");
        EXPECT_EQ(slot, i);
        EXPECT_NE(seen.back().find(" peer="), std::string::npos) << seen.back();
        EXPECT_NE(seen.front().find("stage=connected"), std::string::npos) << seen.front();
    }
    EXPECT_EQ(session[0], session[1]);
    EXPECT_EQ(host["launch"].value("session_number", 0u), session[0]);
    lobby.collect(200);
    for (const json& e : lobby.events("op"))
        if (e.value("op", "") == "join") {
            EXPECT_NE(e["message"].value("lobby_id", ""), "L900");
        }
    // The default names of the two roles.
    bool host_named = false, guest_named = false;
    for (const json& e : lobby.events("op")) {
        if (e.value("op", "") != "hello") continue;
        host_named = host_named || e["message"].value("display_name", "") == "HostTest";
        guest_named = guest_named || e["message"].value("display_name", "") == "GuestTest";
    }
    EXPECT_TRUE(host_named);
    EXPECT_TRUE(guest_named);
}

TEST_F(SnesSelfTest, FailingStagesReturnTheirCodes) {
    // No launch: the host waits alone until its 1.5 s are up.
    run(0, {{"role", "host"}, {"name", "Solo"}, {"room", "Alone"}, {"timeout", 1500}});
    const json alone = result(0, 10000);
    ASSERT_FALSE(alone.is_null());
    EXPECT_EQ(alone.value("result", 0), -10);
    ASSERT_FALSE(lines(0).empty());
    EXPECT_NE(lines(0).back().find("role=host stage=launch_timeout members=1 "), std::string::npos)
        << lines(0).back();
    EXPECT_NE(lines(0).back().find(" in_lobby=1 error="), std::string::npos) << lines(0).back();
    peer[0].stop();

    // The join refused: the only room of that name is the same-machine room, locked with a
    // password the self-test does not give, and its host does not answer Direct IP. The host is
    // there (a room whose port nobody holds is a dead host's, and not listed): a process of the
    // namespace holds the room's port and answers nothing on it.
    constexpr int kSilentHost = VNET_TEST_PORTS_PEERS;
    ASSERT_TRUE(peer[0].start(ns.exec_argv({lobby_test_np_peer()})));
    peer[0].command({{"cmd", "udp_hold"}, {"port", kSilentHost}});
    const json held = peer[0].wait_for(lobby_ev("udp", "op", "hold"), 10000);
    ASSERT_FALSE(held.is_null());
    ASSERT_EQ(held.value("result", -1), 0);
    const std::string dir = pellory_test_temp_dir("selftest-peer");
    VNetLanRoom locked{};
    std::snprintf(locked.room_name, sizeof locked.room_name, "%s", "Locked");
    std::snprintf(locked.game_name, sizeof locked.game_name, "%s", "Pellory Test");
    std::snprintf(locked.game_version, sizeof locked.game_version, "%s", "1.0");
    std::snprintf(locked.host_endpoint, sizeof locked.host_endpoint, "127.0.0.1:%d", kSilentHost);
    std::snprintf(locked.host_name, sizeof locked.host_name, "%s", "Solo");
    std::snprintf(locked.password, sizeof locked.password, "%s", "pw");
    ASSERT_EQ(vnet_lan_lobby_publish((dir + "/netplay_lan_lobby.txt").c_str(), &locked), VNET_LAN_LOBBY_OK);
    run(1, {{"role", "guest"}, {"room", "LAN - Locked"}, {"timeout", 20000}}, dir);
    const json refused = result(1, 30000);
    ASSERT_FALSE(refused.is_null());
    EXPECT_EQ(refused.value("result", 0), -7);
    ASSERT_FALSE(lines(1).empty());
    EXPECT_NE(lines(1).back().find("role=guest stage=join_failed"), std::string::npos) << lines(1).back();
}

TEST_F(SnesSelfTest, NoWelcomeTimesOutAndAShortTimeoutMeansAMinute) {
    ASSERT_TRUE(lobby.command_done({{"cmd", "upgrade"}, {"welcome", false}}));
    run(0, {{"role", "guest"}, {"room", "Duel"}, {"timeout", 1000}});
    const json silent = result(0, 10000);
    ASSERT_FALSE(silent.is_null());
    EXPECT_EQ(silent.value("result", 0), -4);
    ASSERT_FALSE(lines(0).empty());
    EXPECT_NE(lines(0).back().find("role=guest stage=welcome_timeout"), std::string::npos) << lines(0).back();

    // 500 ms is below the least time allowed: the self-test waits a minute instead, so after
    // three seconds it still waits.
    run(1, {{"role", "guest"}, {"room", "Duel"}, {"timeout", 500}});
    EXPECT_TRUE(result(1, 3000).is_null());
}

}  // namespace
