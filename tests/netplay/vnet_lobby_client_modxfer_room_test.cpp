// Guards the mod transfer end to end: a host and a guest, each a lobby client in a process of its
// own (np_peer), in one room of the fake lobby, with coturn as the STUN and TURN server the
// service names, all inside one network namespace. It catches a package that never crosses,
// arrives changed or is installed at another version than the room's plan, a digest the install
// hook never sees, a guest that stays unready after installing, and a host that relays more than
// the cap allows.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ice_fixtures.h"
#include "lobby_fixture.h"
#include "mod_xfer_hooks.h"
#include "net_namespace.h"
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

constexpr int HOST = 0;
constexpr int GUEST = 1;

class LobbyModTransfer : public ::testing::Test {
   protected:
    void SetUp() override {
        const std::string why = net_namespace_unavailable();
        if (!why.empty()) PELLORY_TEST_NEEDS(why);
        ASSERT_TRUE(ns.create());
        turn.user = "u" + random_hex(6);
        turn.pass = random_hex(16);
        ASSERT_TRUE(vnet_test_turn_start(&turn, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN, ns.name()));
        ASSERT_TRUE(lobby.start("", "", ns.exec_argv({})));
        const json caps = {{"match_caps", {{"mod_plan", {{{"id", "pkg.a"}, {"ver", "2.0"}}}}}}};
        ASSERT_TRUE(lobby.command_done(
            {{"cmd", "rooms"}, {"turn", lobby_turn_answer(turn)}, {"created", caps}, {"joined", caps}}));
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(peer[i].start(ns.exec_argv({lobby_test_np_peer()})));
            peer[i].command({{"cmd", "display_name"}, {"name", i == HOST ? "Hana" : "Gus"}});
            ASSERT_FALSE(peer[i].wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS).is_null());
            peer[i].command({{"cmd", "connect"}, {"url", lobby.url()}});
            ASSERT_EQ(peer[i].wait_for(lobby_ev("connect"), PELLORY_TEST_PATIENCE_MS).value("result", -9), 0);
            peer[i].command({{"cmd", "wait_ready"}, {"ms", PELLORY_TEST_PATIENCE_MS}});
            const json ready = peer[i].wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS);
            ASSERT_EQ(ready.value("ready", 0), 1) << i;
            ids[i] = ready.value("player_id", "");
        }
        room(HOST, {{"cmd", "create"},
                    {"name", "mods"},
                    {"bind", "0.0.0.0:7790"},
                    {"seats", 2},
                    {"plan", {{{"id", "pkg.a"}, {"ver", "2.0"}}}}});
        ASSERT_TRUE(pump_until([&] {
            return room(HOST, {{"cmd", "room_status"}}).value("in_lobby", 0) == 1;
        }));
        const std::string lobby_id = room(HOST, {{"cmd", "room_status"}}).value("lobby_id", "");
        room(GUEST, {{"cmd", "join"}, {"lobby_id", lobby_id}, {"bind", ""}});
        ASSERT_TRUE(pump_until([&] {
            return room(GUEST, {{"cmd", "room_status"}}).value("in_lobby", 0) == 1 &&
                   room(HOST, {{"cmd", "room_status"}})["members"].size() == 2;
        }));
        // The guest installs through the test hooks; the host exports through them.
        mod(GUEST, {{"cmd", "mod_hooks"}});
    }
    void TearDown() override {
        for (JsonChild& p : peer) p.stop();
        lobby.stop();
        vnet_test_turn_stop(&turn);
    }
    json room(int i, const json& cmd) {
        peer[i].command(cmd);
        return peer[i].wait_for(lobby_ev("room", "op", cmd["cmd"]), PELLORY_TEST_PATIENCE_MS);
    }
    json mod(int i, const json& cmd) {
        peer[i].command(cmd);
        return peer[i].wait_for(lobby_ev("mod", "op", cmd["cmd"]), PELLORY_TEST_PATIENCE_MS);
    }
    // Both peers pump side by side (50 ms each round) until `done` or 30 s passed.
    template <typename F>
    bool pump_until(F done, int timeout_ms = 30000) {
        for (int waited = 0; waited < timeout_ms; waited += 50) {
            for (JsonChild& p : peer) p.command({{"cmd", "pump"}, {"ms", 50}});
            for (JsonChild& p : peer) p.wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS);
            if (done()) return true;
        }
        return false;
    }
    // The guest's transfer once it ended (nothing in flight), or null.
    json guest_outcome() {
        json status;
        const bool ended = pump_until([&] {
            status = mod(GUEST, {{"cmd", "mod_status"}});
            return status.value("in_flight", "x").empty();
        });
        return ended ? status : json();
    }
    int set_ready_count(int i) {
        lobby.poll();
        int n = 0;
        for (const json& e : lobby.events("op"))
            if (e.value("op", "") == "set_ready" && "p-" + std::to_string(e.value("conn", 0)) == ids[i]) n++;
        return n;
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
    JsonChild peer[2];
    std::string ids[2];
};

TEST_F(LobbyModTransfer, AGuestFetchesThePlannedVersionAndAnnouncesReadinessAgain) {
    mod(HOST, {{"cmd", "mod_hooks"}, {"size", 200000}, {"seed", 5}});
    const int ready_before = set_ready_count(GUEST);
    // Asked at 1.0, planned at 2.0: 2.0 is what comes.
    ASSERT_EQ(mod(GUEST, {{"cmd", "mod_request"}, {"id", "pkg.a"}, {"ver", "1.0"}}).value("result", -9), 0);
    const json done = guest_outcome();
    ASSERT_FALSE(done.is_null());
    ASSERT_EQ(done["installed"].size(), 1u) << done.dump();
    const std::vector<uint8_t> package = mod_test_package("pkg.a", "2.0", 200000, 5);
    const std::string sha = mod_test_sha256(package.data(), package.size());
    EXPECT_EQ(done["installed"][0]["id"], "pkg.a");
    EXPECT_EQ(done["installed"][0]["ver"], "2.0");
    EXPECT_EQ(done["installed"][0]["size"], package.size());
    EXPECT_EQ(done["install_digests"], json::array({sha}));
    EXPECT_EQ(done.value("most_progress", 0), 100);
    EXPECT_EQ(done.value("progress", 0), -1);
    EXPECT_EQ(done.value("failed", "x"), "");
    EXPECT_TRUE(saw_diag(GUEST, "installed pkg.a@2.0 from the host"));
    ASSERT_TRUE(pump_until([&] { return set_ready_count(GUEST) > ready_before; }));

    const json host = mod(HOST, {{"cmd", "mod_status"}});
    EXPECT_EQ(host["exported"], json::array({"pkg.a@2.0"}));
    ASSERT_TRUE(pump_until([&] { return saw_diag(HOST, "pkg.a@2.0 sent"); }));
    EXPECT_TRUE(saw_diag(HOST, "sending pkg.a@2.0 (200000 bytes) over the "));
    // The TURN password reached no line of either peer.
    for (JsonChild& p : peer)
        for (const json& e : p.events("diag"))
            EXPECT_EQ(e.value("text", "").find(turn.pass), std::string::npos);
}

// The whole chain through the lobby: the host's start is refused while the guest lacks the
// planned package; the guest downloads it, offers it again with its readiness, and the host's
// next start launches both. Regression: the test lobby kept a guest's offer only from "join", so
// the re-offer never reached the host and no test saw the start that follows a download.
TEST_F(LobbyModTransfer, TheHostStartsOnceTheGuestHasFetchedThePlannedPackageAndOfferedItAgain) {
    mod(HOST, {{"cmd", "mod_hooks"}, {"size", 50000}, {"seed", 3}});
    mod(GUEST, {{"cmd", "mod_offer"}});
    ASSERT_EQ(room(GUEST, {{"cmd", "set_ready"}, {"ready", 1}}).value("result", -9), 0);
    const json refused = room(HOST, {{"cmd", "start"}});
    EXPECT_EQ(refused.value("result", 0), -1);
    EXPECT_EQ(refused.value("last_error", ""), "peer_needs_mods");

    ASSERT_EQ(mod(GUEST, {{"cmd", "mod_request"}, {"id", "pkg.a"}, {"ver", "2.0"}}).value("result", -9), 0);
    const json done = guest_outcome();
    ASSERT_FALSE(done.is_null());
    ASSERT_EQ(done["installed"].size(), 1u) << done.dump();
    // The guest's readiness goes out again with the package in its offer.
    const auto offers_the_package = [](const json& m) {
        if (m.value("op", "") != "set_ready" || !m.value("ready", false) || !m.contains("mod_offer"))
            return false;
        for (const json& p : m["mod_offer"].value("pkgs", json::array()))
            if (p.value("id", "") == "pkg.a" && p.value("ver", "") == "2.0") return true;
        return false;
    };
    ASSERT_TRUE(pump_until([&] {
        lobby.poll();
        for (const json& e : lobby.events("op"))
            if ("p-" + std::to_string(e.value("conn", 0)) == ids[GUEST] && offers_the_package(e["message"]))
                return true;
        return false;
    })) << "no set_ready with the offer";

    // The host learns it from the room's update and starts; both peers get the launch.
    ASSERT_TRUE(pump_until([&] {
        return room(HOST, {{"cmd", "start"}}).value("result", -9) == 0;
    })) << "the host's start stayed refused";
    ASSERT_TRUE(pump_until([&] {
        return room(HOST, {{"cmd", "room_status"}}).value("launch_pending", 0) == 1 &&
               room(GUEST, {{"cmd", "room_status"}}).value("launch_pending", 0) == 1;
    })) << room(GUEST, {{"cmd", "room_status"}}).dump();
    lobby.poll();
    int starts = 0;
    for (const json& e : lobby.events("op")) starts += e.value("op", "") == "start" ? 1 : 0;
    EXPECT_EQ(starts, 1);
}

TEST_F(LobbyModTransfer, AWrongDigestFailsTheInstallWithTheHooksText) {
    mod(HOST, {{"cmd", "mod_hooks"}, {"size", 50000}, {"wrong_digest", true}});
    ASSERT_EQ(mod(GUEST, {{"cmd", "mod_request"}, {"id", "pkg.a"}, {"ver", "2.0"}}).value("result", -9), 0);
    const json done = guest_outcome();
    ASSERT_FALSE(done.is_null());
    EXPECT_TRUE(done["installed"].empty());
    EXPECT_EQ(done["install_digests"].size(), 1u);
    EXPECT_EQ(done.value("progress", 0), -2);
    EXPECT_EQ(done.value("failed", ""), "the package does not match its digest");
}

TEST_F(LobbyModTransfer, SixMebibytesOverARelayedPathAreRefusedWithTheSizeText) {
    mod(HOST, {{"cmd", "mod_hooks"}, {"size", 6u << 20}});
    mod(HOST, {{"cmd", "mod_path"}, {"path", "relay"}});
    ASSERT_EQ(mod(GUEST, {{"cmd", "mod_request"}, {"id", "pkg.a"}, {"ver", "2.0"}}).value("result", -9), 0);
    const json done = guest_outcome();
    ASSERT_FALSE(done.is_null());
    EXPECT_TRUE(done["installed"].empty());
    EXPECT_EQ(done.value("progress", 0), -2);
    EXPECT_EQ(
        done.value("failed", "").rfind("pkg.a is 6.0 MB. This connection could not find a direct route", 0),
        0u)
        << done.dump();
    const json host = mod(HOST, {{"cmd", "mod_status"}});
    EXPECT_EQ(host.value("progress", 0), -1);
    EXPECT_EQ(host.value("in_flight", "x"), "");
    EXPECT_TRUE(saw_diag(HOST, "refusing to relay pkg.a@2.0 - pkg.a is 6.0 MB."));
}

}  // namespace
