// A LAN rematch between two launchers, each in a process of its own (np_peer): guards against a
// host that gives up listening when its port is still held after the match (or floods the log
// while it waits), a guest that is not seated again, and a second match that reuses the first
// one's session number.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "lobby_fixture.h"
#include "netplay/vnet/vnet_platform.h"
#include "test_ports.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Sends one command and blocks until the peer's "host" event names the same command in "op", so
// other events in between are passed over. A missing answer fails the test but does not end it:
// the caller gets an empty object, on which a lookup such as ["result"] gives null and fails its
// own comparison.
json ask(JsonChild& peer, const json& cmd, int ms = PELLORY_TEST_PATIENCE_MS) {
    peer.command(cmd);
    const std::string op = cmd["cmd"];
    const json answer = peer.wait_for(
        [&](const json& e) { return e.value("ev", "") == "host" && e.value("op", "") == op; }, ms);
    EXPECT_FALSE(answer.is_null()) << "no answer to " << cmd.dump();
    return answer.is_null() ? json::object() : answer;
}

json state(JsonChild& peer) {
    return ask(peer, {{"cmd", "host_status"}});
}

// Both commands go out before either answer is awaited, so the two processes pump at the same time
// and can answer each other. Waiting for the first before sending the second would leave one side
// silent.
void pump_both(JsonChild& a, JsonChild& b, int ms = 300) {
    a.command({{"cmd", "host_pump"}, {"ms", ms}});
    b.command({{"cmd", "host_pump"}, {"ms", ms}});
    for (JsonChild* p : {&a, &b})
        EXPECT_FALSE(p->wait_for([](const json& e) { return e.value("op", "") == "host_pump"; },
                                 ms + PELLORY_TEST_PATIENCE_MS)
                         .is_null());
}

// Counts over the peer's whole run, not since the last call, so a check repeated later also proves
// that no further line came.
size_t diag_count(JsonChild& peer, const std::string& part) {
    peer.poll();
    size_t n = 0;
    for (const json& e : peer.events("diag"))
        if (e.value("text", "").find(part) != std::string::npos) n++;
    return n;
}

// The launch record once the peer has one, pumping both meanwhile.
json launch_of(JsonChild& peer, JsonChild& other) {
    // At most 30 rounds of 100 ms, about 3 s of pumping. Running out returns a null json, which
    // the callers must check before reading a field.
    for (int i = 0; i < 30; i++) {
        // The record is asked for only while a launch is pending, and a fill that does not answer
        // 1 leads to another round.
        if (state(peer).value("launch_pending", 0)) {
            const json filled = ask(peer, {{"cmd", "host_fill"}});
            if (filled.value("result", 0) == 1) return filled["launch"];
        }
        pump_both(peer, other, 100);
    }
    return json();
}

class LanRematch : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("lan_rematch");
        // Both peers use the same room file name, so each needs a directory of its own to keep the
        // two rooms apart.
        fs::create_directories(m_dir + "/a");
        fs::create_directories(m_dir + "/b");
        ASSERT_TRUE(m_host.start({lobby_test_np_peer()}));
        ASSERT_TRUE(m_guest.start({lobby_test_np_peer()}));
    }
    void TearDown() override {
        // A failed ASSERT can end the test while the port is still held, so it is released here
        // too.
        vnet_os_socket_destroy(&m_hold);
        m_host.command({{"cmd", "quit"}});
        m_guest.command({{"cmd", "quit"}});
        m_host.stop();
        m_guest.stop();
    }
    void init(JsonChild& peer, const std::string& room_file, const char* name) {
        EXPECT_EQ(ask(peer, {{"cmd", "host_init"},
                             {"game_name", "Star Game"},
                             {"game_version", "1.4.2"},
                             {"room_file", room_file},
                             {"beacon_port", vnet_test_ephemeral_port()}})["result"],
                  0);
        ask(peer, {{"cmd", "host_display_name"}, {"name", name}});
    }
    std::string m_dir;
    JsonChild m_host, m_guest;
    // Holds no socket until the test takes the port in the host's place.
    uint64_t m_hold = static_cast<uint64_t>(-1);
};

TEST_F(LanRematch, HostListensAgainOncePortIsFreeAndGuestIsReseatedForTheNextSession) {
    init(m_host, m_dir + "/a/netplay_lan_lobby.txt", "Ann");
    init(m_guest, m_dir + "/b/netplay_lan_lobby.txt", "Bob");
    const int port = vnet_test_ephemeral_port();
    ASSERT_GT(port, 0);
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(
        ask(m_host, {{"cmd", "host_create"}, {"name", "Friday"}, {"bind", endpoint}, {"lan", 1}})["result"],
        0);
    // Sent without waiting, because the host has to be pumping while the guest's join below blocks
    // for its answer. Using ask() here would delay the join until the pump had ended. The pump's
    // answer is collected after the join.
    m_host.command({{"cmd", "host_pump"}, {"ms", 3500}, {"members", 2}});
    ASSERT_EQ(ask(m_guest, {{"cmd", "host_join"}, {"lobby_id", "lan:" + endpoint}})["result"], 0);
    ASSERT_FALSE(m_host
                     .wait_for([](const json& e) { return e.value("op", "") == "host_pump"; },
                               PELLORY_TEST_PATIENCE_MS)
                     .is_null());

    ASSERT_EQ(ask(m_host, {{"cmd", "host_start"}})["result"], 0);
    const json first_host = launch_of(m_host, m_guest);
    const json first_guest = launch_of(m_guest, m_host);
    ASSERT_FALSE(first_host.is_null());
    ASSERT_FALSE(first_guest.is_null());
    // Kept as the base for the second match: if this is 7, both peers must report 8 after the
    // rematch.
    const uint32_t first = first_host["session_number"];
    EXPECT_EQ(first_guest["session_number"], first);

    // The match's socket still holds the port (no address reuse on it) when the host returns.
    m_hold = vnet_os_socket_create_dgram();
    const VNetSockAddr any = vnet_sockaddr_ipv4(0, static_cast<uint16_t>(port));
    ASSERT_EQ(vnet_os_bind(m_hold, &any), 0);
    // The rematch answers 0 although the port is taken: a failed listen is not an error of the
    // call, and later pumps try again.
    ASSERT_EQ(ask(m_host, {{"cmd", "host_rematch"}})["result"], 0);
    const std::string failed =
        "vantrel_netplay: LAN rematch: Direct IP re-listen on 0.0.0.0:" + std::to_string(port) +
        " failed (port still held?) -- retrying";
    // Long enough for more than one retry, as the 700 ms pump further down is expected to cover a
    // whole interval. A count of exactly one therefore shows that repeated failures stay out of
    // the log.
    m_host.command({{"cmd", "host_pump"}, {"ms", 1600}});
    ASSERT_FALSE(m_host
                     .wait_for([](const json& e) { return e.value("op", "") == "host_pump"; },
                               PELLORY_TEST_PATIENCE_MS)
                     .is_null());
    EXPECT_EQ(diag_count(m_host, failed), 1u);
    EXPECT_EQ(state(m_host)["reopen"], 1);

    // Freed, the port is taken within one retry interval.
    vnet_os_socket_destroy(&m_hold);
    m_host.command({{"cmd", "host_pump"}, {"ms", 700}});
    ASSERT_FALSE(m_host
                     .wait_for([](const json& e) { return e.value("op", "") == "host_pump"; },
                               PELLORY_TEST_PATIENCE_MS)
                     .is_null());
    EXPECT_EQ(state(m_host)["reopen"], 0);
    EXPECT_EQ(
        diag_count(m_host, "vantrel_netplay: LAN rematch: listening on 0.0.0.0:" + std::to_string(port) +
                               " again; the guest's seat is open for it to re-join"),
        1u);
    EXPECT_EQ(diag_count(m_host, failed), 1u);

    // The guest starts only now that the host is listening, so this part tests the seating and not
    // the wait for the port.
    ASSERT_EQ(ask(m_guest, {{"cmd", "host_rematch"}})["result"], 0);
    EXPECT_EQ(diag_count(m_guest, "vantrel_netplay: LAN rematch: re-joining the host at " + endpoint), 1u);
    // Up to 20 rounds of 100 ms. A status without "rejoin" counts as still re-joining, and running
    // out of rounds is caught by the log check that follows.
    for (int i = 0; i < 20 && state(m_guest).value("rejoin", 1); i++) pump_both(m_host, m_guest, 100);
    EXPECT_EQ(diag_count(m_guest, "vantrel_netplay: LAN rematch: re-seated with the host at " + endpoint),
              1u);
    const json host = state(m_host);
    // Must stop the test on a mismatch, since the next line reads the second member.
    ASSERT_EQ(host["members"].size(), 2u);
    EXPECT_EQ(host["members"][1]["name"], "Bob");

    ASSERT_EQ(ask(m_host, {{"cmd", "host_start"}})["result"], 0);
    const json second_host = launch_of(m_host, m_guest);
    const json second_guest = launch_of(m_guest, m_host);
    ASSERT_FALSE(second_host.is_null());
    ASSERT_FALSE(second_guest.is_null());
    EXPECT_EQ(second_host["session_number"], first + 1);
    EXPECT_EQ(second_guest["session_number"], first + 1);
}

}  // namespace
