// Guards online rooms driven through the netplay host's table alone, by two peers each in a
// process of its own (np_peer) against the fake lobby, inside one network namespace with coturn
// as the STUN and TURN server the service names. It catches a room that two tables cannot
// create, join, ready and start; launch records that disagree on the session or the seat map or
// give both peers one slot; a host setting that never reaches the guest; and a download-all
// that asks for the next package before the last one arrived, or stops before every package
// was installed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ice_fixtures.h"
#include "lobby_fixture.h"
#include "net_namespace.h"
#include "test_ports.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

constexpr int HOST = 0;
constexpr int GUEST = 1;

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

class HostPeers : public ::testing::Test {
   protected:
    void SetUp() override {
        const std::string why = net_namespace_unavailable();
        if (!why.empty()) PELLORY_TEST_NEEDS(why);
        ASSERT_TRUE(ns.create());
        turn.user = "u" + random_hex(6);
        turn.pass = random_hex(16);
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
    // Starts both peers with their host configurations and connects them through the table.
    void start_peers(const json& host_init, const json& guest_init) {
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(peer[i].start(ns.exec_argv({lobby_test_np_peer()})));
            peer[i].command({{"cmd", "display_name"}, {"name", i == HOST ? "Hana" : "Gus"}});
            ASSERT_FALSE(peer[i].wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS).is_null());
            json init = i == HOST ? host_init : guest_init;
            init["cmd"] = "host_init";
            ASSERT_EQ(host(i, init).value("result", -9), 0) << i;
            ASSERT_EQ(host(i, {{"cmd", "host_connect"}, {"url", lobby.url()}}).value("result", -9), 0) << i;
            peer[i].command({{"cmd", "wait_ready"}, {"ms", PELLORY_TEST_PATIENCE_MS}});
            ASSERT_EQ(peer[i].wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS).value("ready", 0), 1)
                << i;
        }
    }
    // The host creates a room with `seats` and the guest joins it.
    void open_room(int seats) {
        const json created =
            host(HOST, {{"cmd", "host_create"}, {"name", "Arena"}, {"bind", ""}, {"seats", seats}});
        ASSERT_EQ(created.value("result", -9), 0);
        EXPECT_EQ(created.value("bind", ""), "0.0.0.0:7777");
        ASSERT_TRUE(pump_until([&] { return status(HOST).value("in_lobby", 0) == 1; }));
        const std::string id = status(HOST).value("lobby_id", "");
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(host(GUEST, {{"cmd", "host_join"}, {"lobby_id", id}, {"bind", "0.0.0.0:7791"}})
                      .value("result", -9),
                  0);
        ASSERT_TRUE(pump_until([&] {
            return status(GUEST).value("in_lobby", 0) == 1 && status(HOST)["members"].size() == 2 &&
                   status(GUEST)["members"].size() == 2;
        }));
    }
    json host(int i, const json& cmd) {
        peer[i].command(cmd);
        return peer[i].wait_for(lobby_ev("host", "op", cmd["cmd"]), PELLORY_TEST_PATIENCE_MS);
    }
    json status(int i) { return host(i, {{"cmd", "host_status"}}); }
    // Both peers pump side by side (50 ms each round) until `done` or the time passed.
    template <typename F>
    bool pump_until(F done, int timeout_ms = 30000) {
        for (int waited = 0; waited < timeout_ms; waited += 50) {
            for (JsonChild& p : peer) p.command({{"cmd", "host_pump"}, {"ms", 50}});
            for (JsonChild& p : peer)
                p.wait_for(lobby_ev("host", "op", "host_pump"), PELLORY_TEST_PATIENCE_MS);
            if (done()) return true;
        }
        return false;
    }
    // The peer's diagnostic lines that contain one of `parts`, in the order they came.
    std::vector<std::string> diag_lines(int i, const std::vector<std::string>& parts) {
        peer[i].poll();
        std::vector<std::string> out;
        for (const json& e : peer[i].events("diag")) {
            const std::string text = e.value("text", "");
            for (const std::string& part : parts)
                if (text.find(part) != std::string::npos) {
                    out.push_back(text.substr(text.find(part)));
                    break;
                }
        }
        return out;
    }
    NetNamespace ns;
    VNetTestTurn turn;
    FakeLobby lobby;
    JsonChild peer[2];
};

TEST_F(HostPeers, TwoTablesCreateJoinReadyStartAndFillMatchingLaunchRecords) {
    const json config = {{"max_players", 4}, {"default_players", 2}, {"input_port_word", 3}};
    start_peers(config, config);
    open_room(6);
    lobby.poll();
    bool created = false;
    for (const json& e : lobby.events("op"))
        if (e.value("op", "") == "create") {
            created = true;
            EXPECT_EQ(e["message"].value("max_slots", 0), 4);  // six asked, four allowed
            EXPECT_EQ(e["message"].value("host_bind", ""), "0.0.0.0:7777");
        }
    EXPECT_TRUE(created);

    // The host's setting reaches the guest; the guest's own attempt changes nothing.
    EXPECT_EQ(host(HOST, {{"cmd", "host_input_delay"}, {"frames", 9}}).value("result", -9), 0);
    ASSERT_TRUE(pump_until([&] { return status(GUEST).value("input_delay", 0) == 9; }));
    EXPECT_EQ(host(GUEST, {{"cmd", "host_input_delay"}, {"frames", 25}}).value("result", 0), -1);
    EXPECT_EQ(status(GUEST).value("input_delay", 0), 9);
    EXPECT_EQ(status(GUEST).value("max_slots", 0), 4);

    for (int i = 0; i < 2; i++)
        EXPECT_EQ(host(i, {{"cmd", "host_set_ready"}, {"ready", 1}}).value("result", -9), 0);
    ASSERT_TRUE(pump_until([&] {
        const json members = status(HOST)["members"];
        return members.size() == 2 && members[0].value("ready", 0) == 1 && members[1].value("ready", 0) == 1;
    }));
    for (int i = 0; i < 2; i++) {
        const json members = status(i)["members"];
        int locals = 0, hosts = 0;
        for (const json& m : members) {
            locals += m.value("is_local", 0);
            hosts += m.value("is_host", 0);
        }
        EXPECT_EQ(locals, 1) << i;
        EXPECT_EQ(hosts, 1) << i;
    }
    // Nothing to launch before the start.
    EXPECT_EQ(host(GUEST, {{"cmd", "host_fill"}}).value("result", -9), 0);

    ASSERT_EQ(host(HOST, {{"cmd", "host_start"}}).value("result", -9), 0);
    json launch[2];
    ASSERT_TRUE(pump_until([&] {
        for (int i = 0; i < 2; i++) {
            if (!launch[i].is_null()) continue;
            const json filled = host(i, {{"cmd", "host_fill"}});
            if (filled.value("result", 0) == 1) launch[i] = filled["launch"];
        }
        return !launch[HOST].is_null() && !launch[GUEST].is_null();
    })) << status(GUEST).dump();
    EXPECT_EQ(launch[HOST].value("session_number", 0u), launch[GUEST].value("session_number", 1u));
    EXPECT_EQ(launch[HOST]["seat_map"], launch[GUEST]["seat_map"]);
    EXPECT_EQ(launch[HOST]["seat_map"], json({0, 1, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(launch[HOST].value("local_slot", -1), 0);
    EXPECT_EQ(launch[GUEST].value("local_slot", -1), 1);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(launch[i].value("valid", 0), 1) << i;
        EXPECT_EQ(launch[i].value("seat_map_valid", 0), 1) << i;
        EXPECT_EQ(launch[i].value("present_mask", 0), 3) << i;
        EXPECT_EQ(launch[i].value("seats_present", 0), 2) << i;
        EXPECT_EQ(launch[i].value("seat_count", 0), 4) << i;
        EXPECT_EQ(launch[i].value("input_delay", 0), 9) << i;
        EXPECT_EQ(launch[i].value("input_player", 0), 3) << i;
    }
    EXPECT_EQ(launch[HOST].value("bind", ""), "0.0.0.0:7777");
    EXPECT_EQ(launch[GUEST].value("bind", ""), "0.0.0.0:7791");
    EXPECT_FALSE(launch[GUEST].value("peer", "").empty());
}

TEST_F(HostPeers, DownloadAllFetchesEveryMissingPackageOneTransferAtATime) {
    start_peers({{"plan",
                  {{{"id", "pkg.a"}, {"ver", "1.0"}},
                   {{"id", "pkg.b"}, {"ver", "2.0"}},
                   {{"id", "pkg.c"}, {"ver", "3.0"}}}},
                 {"have", {"pkg.a@1.0", "pkg.b@2.0", "pkg.c@3.0"}},
                 {"size", 60000}},
                {{"mods", true}, {"have", json::array()}});
    open_room(2);
    ASSERT_TRUE(pump_until([&] { return status(GUEST)["mods"].size() == 3; }));
    json guest = status(GUEST);
    EXPECT_EQ(guest.value("mods_missing", 0), 3);
    EXPECT_EQ(guest.value("can_download", 0), 1);
    EXPECT_EQ(status(HOST).value("can_download", 1), 0);  // the host has nothing to fetch

    ASSERT_EQ(host(GUEST, {{"cmd", "host_download_all"}}).value("result", -9), 0);
    ASSERT_TRUE(pump_until(
        [&] {
            guest = status(GUEST);
            return guest["installed"].size() == 3 && guest.value("queued", -1) == 0;
        },
        60000))
        << guest.dump();
    EXPECT_EQ(guest.value("mods_missing", -1), 0);
    for (const json& m : guest["mods"]) EXPECT_EQ(m.value("installed", 0), 1) << m.dump();
    // Each request waits until the package before it arrived.
    const std::vector<std::string> want = {
        "netplay: downloading all 3 missing mod(s) from the host",
        "netplay: download-all 1/3: pkg.a",
        "np_peer: installed pkg.a@1.0",
        "netplay: download-all 2/3: pkg.b",
        "np_peer: installed pkg.b@2.0",
        "netplay: download-all 3/3: pkg.c",
        "np_peer: installed pkg.c@3.0",
    };
    EXPECT_EQ(diag_lines(GUEST, {"netplay: download", "np_peer: installed"}), want);
    // Nothing is asked again once the queue is empty.
    pump_until([] { return false; }, 500);
    EXPECT_EQ(diag_lines(GUEST, {"netplay: download", "np_peer: installed"}).size(), want.size());
}

}  // namespace
