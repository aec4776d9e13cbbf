// Guards a match over the host's ICE hub, end to end: three lobby clients in processes of
// their own (np_peer), the fake lobby routing their signals and coturn as the STUN and TURN
// server named by the service, all inside one network namespace. It catches hubs that never
// connect through the lobby's signals, a launch that hands out agents for a guest who is not
// connected, seat round trips that never come back, and a guest that takes game ICE signals
// from a third member.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ice_fixtures.h"
#include "lobby_fixture.h"
#include "net_namespace.h"
#include "platform/platform_env.h"
#include "test_ports.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

std::string random_hex(int bytes) {
    std::random_device rd;
    std::string out;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < bytes; i++) {
        const unsigned v = rd() & 0xFF;
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

class LobbyHubMatch : public ::testing::Test {
   protected:
    void SetUp() override {
        const std::string why = net_namespace_unavailable();
        if (!why.empty()) PELLORY_TEST_NEEDS(why);
        ASSERT_TRUE(ns.create());
        turn.user = "u" + random_hex(6);
        turn.pass = random_hex(16);
        ASSERT_TRUE(vnet_test_turn_start(&turn, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN, ns.name()));
        platform_env_set("VNET_HOST_ICE_BIND", "127.0.0.1");
        ASSERT_TRUE(lobby.start("", "", ns.exec_argv({})));
        const json same_caps = {{"match_caps", {{"relay", "host"}, {"relay_via", "ice"}}}};
        ASSERT_TRUE(lobby.command_done(
            {{"cmd", "rooms"},
             {"turn", lobby_turn_answer(turn)},
             {"created", same_caps},
             {"joined", same_caps},
             {"launch",
              {{"transport", "host"}, {"relay_via", "ice"}, {"host_endpoint", "127.0.0.1:7790"}}}}));
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(peer[i].start(ns.exec_argv({lobby_test_np_peer()})));
            peer[i].command({{"cmd", "display_name"}, {"name", names[i]}});
            ASSERT_FALSE(peer[i].wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS).is_null());
            peer[i].command({{"cmd", "connect"}, {"url", lobby.url()}});
            ASSERT_EQ(peer[i].wait_for(lobby_ev("connect"), PELLORY_TEST_PATIENCE_MS).value("result", -9), 0);
            peer[i].command({{"cmd", "wait_ready"}, {"ms", PELLORY_TEST_PATIENCE_MS}});
            const json ready = peer[i].wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS);
            ASSERT_EQ(ready.value("ready", 0), 1) << names[i];
            ids[i] = ready.value("player_id", "");
        }
    }
    void TearDown() override {
        for (JsonChild& p : peer) p.stop();
        lobby.stop();
        vnet_test_turn_stop(&turn);
        platform_env_set("VNET_HOST_ICE_BIND", nullptr);
    }
    // One room command on a peer and its answer.
    json room(int i, const json& cmd, int timeout_ms = 8000) {
        peer[i].command(cmd);
        return peer[i].wait_for(lobby_ev("room", "op", cmd["cmd"]), timeout_ms);
    }
    // Pumps the peers given in turn (each for `ms`) until the host's state satisfies `done`.
    template <typename F>
    json pump_until(const std::vector<int>& who, F done, int timeout_ms = 30000) {
        for (int waited = 0; waited < timeout_ms; waited += 100 * static_cast<int>(who.size())) {
            for (int i : who) {
                peer[i].command({{"cmd", "pump"}, {"ms", 100}});
                peer[i].wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS);
            }
            const json state = room(0, {{"cmd", "room_status"}});
            if (done(state)) return state;
        }
        return nullptr;
    }
    // The host opens a room and both guests join it; `pumping` says which guests keep pumping.
    void seat_everyone(bool second_guest_pumps) {
        room(0, {{"cmd", "create"},
                 {"name", "hub"},
                 {"bind", "0.0.0.0:7790"},
                 {"seats", 3},
                 {"relay_host", 1},
                 {"relay_via_ice", 1}});
        const json made = pump_until({0}, [](const json& s) { return s.value("in_lobby", 0) == 1; });
        ASSERT_FALSE(made.is_null());
        lobby_id = made.value("lobby_id", "");
        for (int i = 1; i < 3; i++) {
            room(i, {{"cmd", "join"}, {"lobby_id", lobby_id}, {"bind", ""}});
            // One pump at a time until the answer is in, so a guest that stops here never
            // reaches its hub's next step.
            for (int tries = 0; tries < 100; tries++) {
                peer[i].command({{"cmd", "pump"}, {"ms", 0}});
                peer[i].wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS);
                if (room(i, {{"cmd", "room_status"}}).value("in_lobby", 0) == 1) break;
                peer[i].collect(20);
            }
            ASSERT_EQ(room(i, {{"cmd", "room_status"}}).value("in_lobby", 0), 1) << names[i];
        }
        guests_pumping = second_guest_pumps ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 1};
    }
    bool saw_diag(int i, const std::string& part) {
        peer[i].poll();
        for (const json& e : peer[i].events("diag"))
            if (e.value("text", "").find(part) != std::string::npos) return true;
        return false;
    }
    NetNamespace ns;
    VNetTestTurn turn;
    FakeLobby lobby;
    JsonChild peer[3];
    const char* names[3] = {"Hana", "Gus", "Ivo"};
    std::string ids[3];
    std::string lobby_id;
    std::vector<int> guests_pumping;
};

TEST_F(LobbyHubMatch, BothGuestsConnectAndTheHostTakesTwoSeats) {
    seat_everyone(true);
    const json linked = pump_until(guests_pumping, [](const json& s) {
        return s.value("hub_mode", 0) == 1 && s.value("hub_completed", 0) == 2 && s["rtts"][1] >= 0 &&
               s["rtts"][2] >= 0;
    });
    ASSERT_FALSE(linked.is_null()) << room(0, {{"cmd", "room_status"}}).dump();

    // A third member's game ICE signal is dropped by the guest; the host's is taken.
    room(2, {{"cmd", "send_signal"}, {"to", ids[1]}, {"type", 3}, {"text", "a=candidate:evil"}});
    room(0, {{"cmd", "send_signal"}, {"to", ids[1]}, {"type", 3}, {"text", "a=candidate:host"}});
    json polled;
    for (int tries = 0; tries < 50 && polled.is_null(); tries++) {
        peer[1].command({{"cmd", "pump"}, {"ms", 50}});
        peer[1].wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS);
        const json p = room(1, {{"cmd", "poll_signals"}});
        if (p.value("result", 0) > 0) polled = p;
    }
    ASSERT_FALSE(polled.is_null());
    ASSERT_EQ(polled["signals"].size(), 1u) << polled.dump();
    EXPECT_EQ(polled["signals"][0]["text"], "a=candidate:host");
    EXPECT_TRUE(saw_diag(1, "dropping ICE signal type=3 from \"" + ids[2] + "\""));

    room(0, {{"cmd", "start"}});
    const json launched =
        pump_until(guests_pumping, [](const json& s) { return s.value("launch_pending", 0) == 1; });
    ASSERT_FALSE(launched.is_null()) << room(0, {{"cmd", "room_status"}}).dump();
    const json small = room(0, {{"cmd", "take_hub"}, {"capacity", 1}});
    EXPECT_EQ(small.value("result", 0), -1);
    EXPECT_EQ(small.value("ice_error", ""), "output array too small for 2 seats");
    const json taken = room(0, {{"cmd", "take_hub"}, {"capacity", 8}});
    ASSERT_EQ(taken.value("result", 0), 2) << taken.dump();
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(taken["seats"][i]["slot"], i + 1);
        EXPECT_GE(taken["seats"][i]["state"].get<int>(), 3);
    }
    for (int i = 1; i < 3; i++) {
        pump_until({i}, [](const json&) { return true; });
        const json guest = room(i, {{"cmd", "take_guest"}});
        EXPECT_EQ(guest.value("result", 0), 1) << names[i] << guest.dump();
        EXPECT_GE(guest.value("state", 0), 3) << names[i];
    }
    // The TURN password reached no line of any peer.
    for (JsonChild& p : peer)
        for (const json& e : p.events("diag"))
            EXPECT_EQ(e.value("text", "").find(turn.pass), std::string::npos);
}

TEST_F(LobbyHubMatch, AGuestThatStoppedPumpingRefusesTheLaunchByName) {
    seat_everyone(false);
    const json linked =
        pump_until(guests_pumping, [](const json& s) { return s.value("hub_completed", 0) == 1; });
    ASSERT_FALSE(linked.is_null()) << room(0, {{"cmd", "room_status"}}).dump();
    room(0, {{"cmd", "start"}});
    const json refused = pump_until(
        guests_pumping, [](const json& s) { return s.value("last_error", "") == "ice_not_connected"; });
    ASSERT_FALSE(refused.is_null()) << room(0, {{"cmd", "room_status"}}).dump();
    EXPECT_EQ(refused.value("launch_pending", 1), 0);
    EXPECT_EQ(refused.value("ice_error", ""), "\"Ivo\" (seat 2) is not connected over ICE");
    // The connected guest's agent left the hub and was destroyed with the refusal.
    EXPECT_EQ(refused.value("hub_completed", -1), 0);
    EXPECT_EQ(room(0, {{"cmd", "take_hub"}, {"capacity", 8}}).value("result", 0), -1);
}

}  // namespace
