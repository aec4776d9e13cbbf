// Two launchers on one machine, each in a process of its own (np_peer) driving the netplay
// table: guards against a room that a second instance cannot find, join, chat in or start, a
// join that does not fall back to the room file when Direct IP cannot answer, a host that never
// sees its same-machine guest, and two launch records that disagree on the session number or
// the endpoints.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "lan_raw_socket.h"
#include "lobby_fixture.h"
#include "test_ports.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::function<bool(const json&)> host_op(const char* op) {
    const std::string name = std::string("host_") + op;
    return [name](const json& e) { return e.value("ev", "") == "host" && e.value("op", "") == name; };
}

json ask(JsonChild& peer, const json& cmd, const char* op, int ms = 10000) {
    peer.command(cmd);
    const json answer = peer.wait_for(host_op(op), ms);
    EXPECT_FALSE(answer.is_null()) << "no " << op << " after " << cmd.dump();
    return answer.is_null() ? json::object() : answer;
}

json state(JsonChild& peer) {
    return ask(peer, {{"cmd", "host_status"}}, "status");
}

// The launch record the peer filled, or null while it has none. As in the launcher, the table is
// asked whether a launch is pending (the status does) before the record is filled.
json launch(JsonChild& peer) {
    if (state(peer).value("launch_pending", 0) == 0) return json();
    const json filled = ask(peer, {{"cmd", "host_fill"}}, "fill");
    return filled.value("result", 0) == 1 ? filled["launch"] : json();
}

// Pumps both peers for `ms`.
void pump_both(JsonChild& a, JsonChild& b, int ms = 300) {
    a.command({{"cmd", "host_pump"}, {"ms", ms}});
    b.command({{"cmd", "host_pump"}, {"ms", ms}});
    EXPECT_FALSE(a.wait_for(host_op("pump"), ms + PELLORY_TEST_PATIENCE_MS).is_null());
    EXPECT_FALSE(b.wait_for(host_op("pump"), ms + PELLORY_TEST_PATIENCE_MS).is_null());
}

class LanHostPeers : public ::testing::Test {
   protected:
    void SetUp() override {
        m_dir = pellory_test_temp_dir("lan_host_peers");
        fs::create_directories(m_dir + "/a");
        fs::create_directories(m_dir + "/b");
        ASSERT_TRUE(m_host.start({lobby_test_np_peer()}));
        ASSERT_TRUE(m_guest.start({lobby_test_np_peer()}));
    }
    void TearDown() override {
        m_host.command({{"cmd", "quit"}});
        m_guest.command({{"cmd", "quit"}});
        EXPECT_EQ(m_host.stop(), 0);
        EXPECT_EQ(m_guest.stop(), 0);
    }
    void init(JsonChild& peer, const std::string& room_file, const char* name) {
        EXPECT_EQ(ask(peer,
                      {{"cmd", "host_init"},
                       {"game_name", "Star Game"},
                       {"game_version", "1.4.2"},
                       {"room_file", room_file},
                       {"beacon_port", vnet_test_ephemeral_port()}},
                      "init")["result"],
                  0);
        ask(peer, {{"cmd", "host_display_name"}, {"name", name}}, "display_name");
    }
    // The guest's join, with the host pumping meanwhile.
    int join(const std::string& id) {
        m_host.command({{"cmd", "host_pump"}, {"ms", 3500}, {"members", 2}});
        const int result = ask(m_guest, {{"cmd", "host_join"}, {"lobby_id", id}}, "join")["result"];
        EXPECT_FALSE(m_host.wait_for(host_op("pump"), PELLORY_TEST_PATIENCE_MS).is_null());
        return result;
    }
    std::string m_dir;
    JsonChild m_host, m_guest;
};

TEST_F(LanHostPeers, SeparateRoomFilesMeetOverDirectIpChatSwapAndStartTogether) {
    init(m_host, m_dir + "/a/netplay_lan_lobby.txt", "Ann");
    init(m_guest, m_dir + "/b/netplay_lan_lobby.txt", "Bob");
    const int port = vnet_test_ephemeral_port();
    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    const json created = ask(
        m_host, {{"cmd", "host_create"}, {"name", "Friday"}, {"bind", endpoint}, {"lan", 1}, {"seats", 4}},
        "create");
    EXPECT_EQ(created["result"], 0);
    EXPECT_EQ(state(m_host)["last_error"], "lan_two_seats_only");

    ASSERT_EQ(join("lan:" + endpoint), 0);
    json host = state(m_host);
    json guest = state(m_guest);
    EXPECT_EQ(guest["mode"], 3);  // through Direct IP
    ASSERT_EQ(host["members"].size(), 2u);
    EXPECT_EQ(host["members"][1]["name"], "Bob");
    EXPECT_EQ(guest["members"][0]["name"], "Ann");
    EXPECT_EQ(guest["members"][1]["is_local"], 1);

    EXPECT_EQ(ask(m_guest, {{"cmd", "host_chat"}, {"text", "hello"}}, "chat")["result"], 0);
    pump_both(m_host, m_guest);
    EXPECT_EQ(ask(m_host, {{"cmd", "host_chat"}, {"text", "hi Bob"}}, "chat")["result"], 0);
    pump_both(m_host, m_guest);
    const json expected_chat =
        json::array({{{"sender", "Bob"}, {"text", "hello"}}, {{"sender", "Ann"}, {"text", "hi Bob"}}});
    EXPECT_EQ(state(m_host)["chat"], expected_chat);
    EXPECT_EQ(state(m_guest)["chat"], expected_chat);

    EXPECT_EQ(ask(m_guest, {{"cmd", "host_swap_request"}, {"seat", 0}}, "swap_request")["result"], 0);
    pump_both(m_host, m_guest);
    EXPECT_EQ(state(m_host)["swap_incoming"], 1);
    EXPECT_EQ(ask(m_host, {{"cmd", "host_swap_respond"}, {"accept", 1}}, "swap_respond")["result"], 0);
    pump_both(m_host, m_guest);
    guest = state(m_guest);
    EXPECT_EQ(guest["swap_outgoing"], 2);
    EXPECT_EQ(guest["members"][0]["seat"], 1);  // the host now sits in the second seat

    EXPECT_EQ(ask(m_host, {{"cmd", "host_start"}}, "start")["result"], 0);
    host = launch(m_host);
    pump_both(m_host, m_guest);
    guest = launch(m_guest);
    ASSERT_FALSE(host.is_null());
    ASSERT_FALSE(guest.is_null());
    EXPECT_EQ(host["session_number"], guest["session_number"]);
    EXPECT_GE(host["session_number"].get<uint32_t>(), 1u);
    EXPECT_LE(host["session_number"].get<uint32_t>(), 0x40000000u);
    EXPECT_EQ(host["bind"], "0.0.0.0:" + std::to_string(port));
    EXPECT_EQ(host["peer"], "");
    EXPECT_EQ(guest["bind"], "0.0.0.0:0");
    EXPECT_EQ(guest["peer"], endpoint);
    EXPECT_NE(host["local_slot"], guest["local_slot"]);
}

TEST_F(LanHostPeers, ASharedRoomFileCarriesTheJoinWhenDirectIpCannotAnswer) {
    const std::string file = m_dir + "/a/netplay_lan_lobby.txt";
    init(m_host, file, "Ann");
    init(m_guest, file, "Bob");
    // The test holds the port the host's Direct IP listener wants, and never answers on it.
    RawSocket squatter;
    const std::string endpoint = "127.0.0.1:" + std::to_string(squatter.port());
    EXPECT_EQ(ask(m_host, {{"cmd", "host_create"}, {"bind", endpoint}, {"lan", 1}}, "create")["result"], 0);

    ASSERT_EQ(join("lan:" + endpoint), 0);
    EXPECT_EQ(state(m_guest)["mode"], 2);  // through the room file
    pump_both(m_host, m_guest);
    json host = state(m_host);
    ASSERT_EQ(host["members"].size(), 2u);
    EXPECT_EQ(host["members"][1]["name"], "Bob");
    EXPECT_EQ(ask(m_guest, {{"cmd", "host_swap_request"}, {"seat", 0}}, "swap_request")["result"], -1);

    // The start reaches the guest through the file; both records agree.
    EXPECT_EQ(ask(m_host, {{"cmd", "host_start"}}, "start")["result"], 0);
    host = launch(m_host);
    const json guest = launch(m_guest);
    ASSERT_FALSE(host.is_null());
    ASSERT_FALSE(guest.is_null());
    EXPECT_EQ(host["session_number"], guest["session_number"]);
    EXPECT_EQ(host["bind"], "0.0.0.0:" + std::to_string(squatter.port()));
    EXPECT_EQ(guest["peer"], endpoint);
}

}  // namespace
