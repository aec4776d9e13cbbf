// Guards the host's LAN rooms, driven through the launcher's table over real loopback sockets,
// against: rooms with more than two seats, a wildcard bind published as the room's address,
// joins that give up on Direct IP too early or never fall back to the room file, the wrong
// result codes for a wrong password or a missing room, member rows and chat that show a peer's
// control characters or lose the order of lines, seat swaps and kicks that the other side never
// hears of, a guest kept in a room it no longer holds, launch records whose session number or
// endpoints differ between the two sides, a join by host name that holds its caller while the
// name is looked up or takes the answer of an earlier join's look-up, an online room dialled
// because its id reads like a LAN room's, and a room list that shows a room twice, shows the
// host its own announcement, hides rooms of another version when it should not, joins a beacon's
// room where the beacon's id points rather than at its checked endpoint, or lets a stranger's
// beacon take a host's row; against a guest that went silent keeping its seat, and a room file
// whose host is gone listed and joined.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lan_raw_socket.h"
#include "net_namespace.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet_lan_beacon.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_net.h"
#include "platform/platform_time.h"
#include "test_ports.h"
#include "test_support.h"
#include "test_wait.h"
#include "vnet_test_resolver.h"

namespace {

constexpr char kGame[] = "Star Game";
constexpr char kVersion[] = "1.4.2";

std::string loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

VNetLanRoom file_room(const std::string& endpoint, const char* password = "") {
    VNetLanRoom r{};
    std::strcpy(r.room_name, "Friday");
    std::strcpy(r.game_name, kGame);
    std::strcpy(r.game_version, kVersion);
    std::snprintf(r.host_endpoint, sizeof r.host_endpoint, "%s", endpoint.c_str());
    std::strcpy(r.host_name, "Ann");
    std::snprintf(r.password, sizeof r.password, "%s", password);
    r.input_delay = 5;
    r.rollback = 1;
    r.prediction = 4;
    return r;
}

// The host's clock: it moves only when a test moves it.
uint64_t s_host_clock_ms = 0;
uint64_t host_clock() {
    return s_host_clock_ms;
}

std::string s_first_address;
int fake_enumerate(VNetIpv4Row* rows, int capacity) {
    if (capacity < 1 || s_first_address.empty()) return 0;
    rows[0] = VNetIpv4Row{};
    std::snprintf(rows[0].address, sizeof rows[0].address, "%s", s_first_address.c_str());
    std::snprintf(rows[0].name, sizeof rows[0].name, "eth0");
    return 1;
}

// A Direct IP guest of this process, standing in for the launcher on another machine.
struct RemoteGuest {
    VNetLanDirectGuest* guest = nullptr;
    VNetLanRoom room{};
    ~RemoteGuest() { vnet_lan_direct_guest_close(&guest); }
    // Joins the table's room, pumping the table's side meanwhile.
    bool join(int port, const char* name = "Bob", const char* password = "") {
        if (vnet_lan_direct_guest_join_begin(loopback(port).c_str(), kGame, kVersion, password, name, nullptr,
                                             &guest) != 0)
            return false;
        int state = 1;
        // A loaded machine (the whole suite under the sanitizers) can take seconds to answer.
        pellory_test_wait_until(
            [&] {
                netplay_host_lan_pump_step();
                state = vnet_lan_direct_guest_join_poll(guest, &room);
                return state != 1;
            },
            PELLORY_TEST_PATIENCE_MS);
        return state == 0;
    }
    // Reads what the host sent until `want` comes (or time runs out): the last pump result.
    int pump_until(int want, int ms = PELLORY_TEST_PATIENCE_MS) {
        int result = 0;
        pellory_test_wait_until(
            [&] {
                netplay_host_lan_pump_step();
                result = vnet_lan_direct_guest_pump(guest, &room, nullptr);
                return result == want;
            },
            ms);
        return result;
    }
};

class LanHost : public ::testing::Test {
   protected:
    void SetUp() override {
        vantrel_netplay_host_shutdown();
        m_dir = pellory_test_temp_dir("lan_host");
        m_file = m_dir + "/room.txt";
        m_config.game_name = kGame;
        m_config.game_version = kVersion;
        m_config.default_player_count = 2;
        m_config.max_player_count = 4;
        m_config.room_file_path = m_file.c_str();
        s_first_address.clear();
        g_netplay_host_seams.enumerate_ipv4 = fake_enumerate;
        s_host_clock_ms = 5000000;
        g_netplay_host_seams.now_ms = host_clock;
        m_beacon_port = vnet_test_ephemeral_port();
        g_netplay_host_beacon_port = static_cast<uint16_t>(m_beacon_port);
        vnet_lobby_set_display_name("Ann");
    }
    void TearDown() override {
        vantrel_netplay_host_shutdown();
        platform_env_set("VANTREL_NETPLAY_REMATCH", nullptr);
        g_netplay_host_seams = VantrelNetplayHostSeams{nullptr, 0, vnet_ipv4_enumerate, nullptr};
        g_netplay_host_beacon_port = 0;
        vnet_lobby_set_display_name("");
    }
    const VantrelLauncherCNetplayCallbacks* init() {
        EXPECT_EQ(vantrel_netplay_host_init(&m_config), 0);
        return vantrel_netplay_host_callbacks();
    }
    // The join's answer once the look-up of the id's host name, if it names one, is done.
    static int join_looked_up(const VantrelLauncherCNetplayCallbacks* cb, const char* id) {
        int result = VANTREL_NETPLAY_JOIN_LOOKING_UP;
        pellory_test_wait_until([&] {
            result = cb->join(nullptr, id, nullptr, nullptr);
            return result != VANTREL_NETPLAY_JOIN_LOOKING_UP;
        });
        return result;
    }
    // Hosts a room on a fresh loopback port through the table.
    int host_room(const VantrelLauncherCNetplayCallbacks* cb, const char* password = nullptr, int seats = 2) {
        const int port = vnet_test_ephemeral_port();
        char bind[VANTREL_NETPLAY_ENDPOINT_BYTES];
        std::snprintf(bind, sizeof bind, "%s", loopback(port).c_str());
        EXPECT_EQ(cb->create(nullptr, "Friday", bind, password, nullptr, 1, seats), 0);
        return port;
    }

    // The endpoint of a room whose host lives: a same-machine host holds its Direct IP port.
    std::string live_endpoint(const char* address = "127.0.0.1") const {
        return std::string(address) + ":" + std::to_string(m_live_host.port());
    }

    VNetTestResolver m_names;  // no test here asks a nameserver
    RawSocket m_live_host;     // holds the port of live_endpoint()
    std::string m_dir, m_file;
    int m_beacon_port = 0;
    VantrelNetplayHostConfig m_config{};
    PlatformDiagCapture m_diag;
};

// ---- creating ---------------------------------------------------------------------------------

TEST_F(LanHost, CreateMakesATwoSeatRoomAtTheMachinesAddress) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    s_first_address = "192.168.1.20";
    const int port = vnet_test_ephemeral_port();
    char bind[VANTREL_NETPLAY_ENDPOINT_BYTES];
    std::snprintf(bind, sizeof bind, "0.0.0.0:%d", port);
    ASSERT_EQ(cb->create(nullptr, nullptr, bind, "pw", nullptr, 1, 4), 0);

    EXPECT_STREQ(cb->last_error(nullptr), "lan_two_seats_only");
    EXPECT_EQ(m_diag.count_containing("asked for 4, creating a two-seat room"), 1u);
    EXPECT_EQ(cb->is_host(nullptr), 1);
    EXPECT_EQ(cb->in_lobby(nullptr), 1);
    EXPECT_EQ(cb->lobby_max_slots(nullptr), 2);
    EXPECT_EQ(cb->member_count(nullptr), 2);
    VNetLanRoom room{};
    ASSERT_EQ(vnet_lan_lobby_read(m_file.c_str(), kGame, kVersion, &room), 0);
    EXPECT_EQ(std::string(room.host_endpoint), "192.168.1.20:" + std::to_string(port));
    EXPECT_STREQ(room.room_name, "LAN Lobby");
    EXPECT_STREQ(room.host_name, "Ann");
    EXPECT_STREQ(room.password, "pw");
    EXPECT_STREQ(vantrel_netplay_host_resume_endpoint(), room.host_endpoint);
    // The Direct IP listener took the port on every address.
    ASSERT_NE(g_netplay_host.direct_host, nullptr);
    VNetSockAddr local{};
    ASSERT_EQ(vnet_os_local_address(g_netplay_host.direct_host->socket, &local), 0);
    EXPECT_EQ(vnet_sockaddr_port(&local), port);
    EXPECT_EQ(vnet_sockaddr_address(&local), 0u);

    // Two seats asked for: no complaint. No bind buffer, or a room file that cannot be written:
    // nothing changes.
    cb->clear_last_error(nullptr);
    host_room(cb);
    EXPECT_STREQ(cb->last_error(nullptr), "");
    EXPECT_EQ(cb->create(nullptr, "x", nullptr, nullptr, nullptr, 1, 2), -1);
    cb->leave(nullptr);
    const std::string missing = m_dir + "/no/such/folder/room.txt";
    m_config.room_file_path = missing.c_str();
    cb = init();
    char bind2[VANTREL_NETPLAY_ENDPOINT_BYTES];
    std::snprintf(bind2, sizeof bind2, "%s", loopback(vnet_test_ephemeral_port()).c_str());
    EXPECT_EQ(cb->create(nullptr, "x", bind2, nullptr, nullptr, 1, 2), -1);
    EXPECT_EQ(cb->in_lobby(nullptr), 0);
    EXPECT_EQ(g_netplay_host.direct_host, nullptr);
}

// ---- a Direct IP guest of the table's room ------------------------------------------------------

TEST_F(LanHost, HostSeesItsGuestChatsSwapsKicksAndStarts) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    const int port = host_room(cb);
    EXPECT_EQ(cb->all_ready(nullptr), 0);

    RemoteGuest bob;
    ASSERT_TRUE(bob.join(port,
                         "Bo\x01"
                         "b"));
    netplay_host_lan_pump_step();
    EXPECT_EQ(cb->all_ready(nullptr), 1);
    VantrelLauncherCNetplayMember m{};
    ASSERT_EQ(cb->member_get(nullptr, 0, &m), 1);
    EXPECT_STREQ(m.name, "Ann");
    EXPECT_EQ(m.seat, 0);
    EXPECT_EQ(m.is_host, 1);
    EXPECT_EQ(m.is_local, 1);
    ASSERT_EQ(cb->member_get(nullptr, 1, &m), 1);
    EXPECT_STREQ(m.name, "Bob");  // the control character is gone
    EXPECT_EQ(m.seat, 1);
    EXPECT_EQ(m.ready, 1);
    EXPECT_EQ(m.is_local, 0);
    EXPECT_EQ(cb->member_get(nullptr, 2, &m), 0);
    // The room file follows the guest.
    VNetLanRoom in_file{};
    ASSERT_EQ(vnet_lan_lobby_read(m_file.c_str(), nullptr, nullptr, &in_file), 0);
    EXPECT_STREQ(in_file.guest_name,
                 "Bo\x01"
                 "b");

    // Chat both ways: the guest's line is filtered and its control characters dropped.
    ASSERT_EQ(cb->chat_send(nullptr, "hello"), 0);
    ASSERT_EQ(vnet_lan_direct_guest_send_chat(bob.guest, "bob-id", "hi\x02 there"), 0);
    ASSERT_TRUE(pellory_test_wait_until([&] {
        netplay_host_lan_pump_step();
        return cb->chat_count(nullptr) == 2;
    }));
    VantrelLauncherCNetplayChatLine line{};
    ASSERT_EQ(cb->chat_get(nullptr, 0, &line), 1);
    EXPECT_STREQ(line.text, "hello");
    EXPECT_STREQ(line.sender, "Ann");
    EXPECT_EQ(line.own_line, 1);
    ASSERT_EQ(cb->chat_get(nullptr, 1, &line), 1);
    EXPECT_STREQ(line.text, "hi there");
    EXPECT_STREQ(line.sender, "Bob");
    EXPECT_EQ(line.own_line, 0);
    EXPECT_GT(line.sequence, 0);
    EXPECT_EQ(bob.pump_until(0), 0);
    VNetLanChatLine got{};
    ASSERT_TRUE(pellory_test_wait_until([&] {
        vnet_lan_direct_guest_pump(bob.guest, &bob.room, nullptr);
        return vnet_lan_direct_guest_take_chat(bob.guest, &got) && std::strcmp(got.text, "hello") == 0;
    }));

    // Sixty-five lines: the first goes, index 0 is then the second.
    for (int i = 0; i < 63; i++) {
        ASSERT_EQ(cb->chat_send(nullptr, ("line " + std::to_string(i)).c_str()), 0);
        netplay_host_lan_pump_step();
    }
    EXPECT_EQ(cb->chat_count(nullptr), 64);
    ASSERT_EQ(cb->chat_get(nullptr, 0, &line), 1);
    EXPECT_STREQ(line.text, "hi there");
    ASSERT_EQ(cb->chat_get(nullptr, 63, &line), 1);
    EXPECT_STREQ(line.text, "line 62");
    EXPECT_EQ(cb->chat_get(nullptr, 64, &line), 0);

    // The guest asks to swap; the host accepts; both sides see the host in the second seat.
    EXPECT_EQ(cb->seat_swap_incoming(nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(vnet_lan_direct_guest_send_swap_request(bob.guest), 0);
    char name[64] = "";
    int seat = -1;
    ASSERT_TRUE(pellory_test_wait_until([&] {
        netplay_host_lan_pump_step();
        return cb->seat_swap_incoming(nullptr, name, sizeof name, &seat) == 1;
    }));
    EXPECT_STREQ(name, "Bob");
    EXPECT_EQ(seat, 1);
    ASSERT_EQ(cb->seat_swap_respond(nullptr, 1), 0);
    EXPECT_EQ(cb->seat_swap_respond(nullptr, 1), -1);  // nothing pending any more
    EXPECT_EQ(g_netplay_host.lan_room.host_seat, 1);
    EXPECT_EQ(m_diag.count_containing("LAN seat swap (host accepted): host_slot 0 -> 1"), 1u);
    int accepted = -1;
    ASSERT_TRUE(pellory_test_wait_until([&] {
        vnet_lan_direct_guest_pump(bob.guest, &bob.room, nullptr);
        return vnet_lan_direct_guest_take_swap_result(bob.guest, &accepted) == 1;
    }));
    EXPECT_EQ(accepted, 1);
    ASSERT_TRUE(pellory_test_wait_until([&] {
        vnet_lan_direct_guest_pump(bob.guest, &bob.room, nullptr);
        return bob.room.host_seat == 1;
    }));
    ASSERT_EQ(vnet_lan_lobby_read(m_file.c_str(), nullptr, nullptr, &in_file), 0);
    EXPECT_EQ(in_file.host_seat, 1);
    // The host's own swap request towards the guest's seat swaps at once.
    ASSERT_EQ(cb->seat_swap_request(nullptr, 0), 0);
    EXPECT_EQ(cb->seat_swap_outgoing(nullptr), 2);
    EXPECT_EQ(g_netplay_host.lan_room.host_seat, 0);
    EXPECT_EQ(cb->seat_swap_request(nullptr, 0), -1);  // its own seat

    // Kick: only the guest's seat, and the guest hears of it.
    EXPECT_EQ(cb->kick_member(nullptr, 0), -1);
    ASSERT_EQ(cb->kick_member(nullptr, 1), 0);
    EXPECT_EQ(bob.pump_until(VNET_LAN_GUEST_REMOVED), VNET_LAN_GUEST_REMOVED);
    EXPECT_EQ(cb->all_ready(nullptr), 0);
    EXPECT_EQ(cb->kick_member(nullptr, 1), -1);
    EXPECT_EQ(cb->request_start(nullptr, nullptr), -1);  // no guest
    vnet_lan_direct_guest_close(&bob.guest);

    // A new guest, then the start: both sides carry the same session number.
    RemoteGuest carl;
    ASSERT_TRUE(carl.join(port, "Carl"));
    ASSERT_EQ(cb->input_delay_set(nullptr, 7), 0);
    ASSERT_EQ(cb->request_start(nullptr, nullptr), 0);
    EXPECT_EQ(cb->launch_pending(nullptr), 1);
    VantrelLauncherCNetplayLaunch launch{};
    ASSERT_EQ(cb->fill_launch(nullptr, &launch), 1);
    EXPECT_GE(launch.session_number, 1u);
    EXPECT_LE(launch.session_number, 0x40000000u);
    EXPECT_EQ(std::string(launch.bind), "0.0.0.0:" + std::to_string(port));
    EXPECT_STREQ(launch.peer, "");
    EXPECT_EQ(launch.input_delay, 7);
    EXPECT_EQ(launch.local_slot, 0);
    EXPECT_EQ(launch.seat_count, 2);
    EXPECT_EQ(g_netplay_host.direct_host, nullptr);  // handed over to the match
    EXPECT_EQ(carl.pump_until(VNET_LAN_GUEST_STARTED), VNET_LAN_GUEST_STARTED);
    EXPECT_EQ(carl.room.session_number, launch.session_number);
    // Regression: the host's record carried the room's unset prediction (0, the game's own
    // default) while its guest read the start's normalised 4. Both read the room as it travels.
    EXPECT_EQ(launch.input_prediction, carl.room.prediction);
    // The start hands the guest the key the host's session will ask it to prove.
    const uint64_t key = static_cast<uint64_t>(launch.match_key_hi) << 32 | launch.match_key_lo;
    EXPECT_NE(key, 0u);
    EXPECT_EQ(carl.room.match_key, key);
    ASSERT_EQ(vnet_lan_lobby_read(m_file.c_str(), nullptr, nullptr, &in_file), 0);
    EXPECT_EQ(in_file.started, 1);

    // Regression: a start whose launch was taken (or refused) by the launcher was armed again on
    // every frame while the room stayed started. The second start arms again, with the next number
    // and a key of its own.
    const uint32_t first = launch.session_number;
    cb->clear_launch_pending(nullptr);
    EXPECT_EQ(cb->launch_pending(nullptr), 0);
    EXPECT_EQ(cb->launch_pending(nullptr), 0);
    ASSERT_EQ(cb->request_start(nullptr, nullptr), 0);
    EXPECT_EQ(cb->launch_pending(nullptr), 1);
    ASSERT_EQ(cb->fill_launch(nullptr, &launch), 1);
    EXPECT_EQ(launch.session_number, first + 1);
    EXPECT_NE(static_cast<uint64_t>(launch.match_key_hi) << 32 | launch.match_key_lo, key);
}

TEST_F(LanHost, ASameMachineGuestKeepsItsSeatWhenTheHostRewritesTheRoom) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    host_room(cb);
    VNetLanRoom seen{};
    ASSERT_EQ(vnet_lan_lobby_join(m_file.c_str(), kGame, kVersion, "", "Cid", &seen), 0);
    // A setting changed before the next pump: the rewrite keeps the guest the file seated.
    ASSERT_EQ(cb->input_delay_set(nullptr, 8), 0);
    ASSERT_EQ(vnet_lan_lobby_read(m_file.c_str(), nullptr, nullptr, &seen), 0);
    EXPECT_STREQ(seen.guest_name, "Cid");
    EXPECT_EQ(seen.input_delay, 8);
    EXPECT_EQ(cb->all_ready(nullptr), 1);
    VantrelLauncherCNetplayMember m{};
    ASSERT_EQ(cb->member_get(nullptr, 1, &m), 1);
    EXPECT_STREQ(m.name, "Cid");
    // The kick frees the seat in the file too.
    ASSERT_EQ(cb->kick_member(nullptr, 1), 0);
    ASSERT_EQ(vnet_lan_lobby_read(m_file.c_str(), nullptr, nullptr, &seen), 0);
    EXPECT_STREQ(seen.guest_name, "");
    EXPECT_EQ(cb->all_ready(nullptr), 0);
}

TEST_F(LanHost, DroppedDatagramsAreReportedAtMostOnceAMinute) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    const int port = host_room(cb);
    RawSocket stranger;
    for (const char* text : {"NOT A ROOM\n", "VNETDJ1\n", "VNETDJ1\nWHATEVER\n"}) stranger.send(text, port);
    ASSERT_TRUE(pellory_test_wait_until([&] {
        netplay_host_lan_pump_step();
        return m_diag.count_containing("Direct IP datagram(s) dropped") == 1;
    }));
    EXPECT_EQ(
        m_diag.count_containing("3 Direct IP datagram(s) dropped (oversize 0, magic 1, no type 1, unknown "
                                "type 1, foreign 0)"),
        1u)
        << (m_diag.lines().empty() ? "" : m_diag.lines().back().text);
    stranger.send("junk\n", port);
    for (int i = 0; i < 50; i++) {
        netplay_host_lan_pump_step();
        platform_sleep_ms(2);
    }
    EXPECT_EQ(m_diag.count_containing("Direct IP datagram(s) dropped"), 1u);
}

// Regression: a guest killed without a word (SIGTERM) stayed "Connected, 28 ms" in the host's
// room, holding the seat for good. A Direct IP guest that sends nothing for 10 s on the host's
// clock is gone: its seat is free as after its leave (the row empty, no round trip shown, the
// room file rewritten), whether it took the seat by its first join or by its re-join after a
// match; and no guest shows the round trip of the one before it.
TEST_F(LanHost, ADirectGuestThatFallsSilentLosesItsSeat) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    const int port = host_room(cb);
    const auto guest_row = [&] {
        VantrelLauncherCNetplayMember m{};
        EXPECT_EQ(cb->member_get(nullptr, 1, &m), 1);
        return m;
    };
    const auto seated = [&](const char* name) {
        return cb->all_ready(nullptr) == 1 && std::strcmp(guest_row().name, name) == 0;
    };
    // The host pings and the guest answers, until the row shows the round trip.
    const auto measure = [&](RemoteGuest& guest) {
        ASSERT_EQ(vnet_lan_direct_host_ping(g_netplay_host.direct_host), 0);
        EXPECT_TRUE(pellory_test_wait_until([&] {
            vnet_lan_direct_guest_pump(guest.guest, &guest.room, nullptr);
            netplay_host_lan_pump_step();
            return guest_row().latency_ms >= 0;
        }));
    };
    // The guest's last word, then nothing: its process ends without leaving. Seated until 10 s
    // after the host heard that word, then free.
    const auto falls_silent = [&](RemoteGuest& guest, const char* name) {
        const int lines = cb->chat_count(nullptr);
        ASSERT_EQ(vnet_lan_direct_guest_send_chat(guest.guest, name, "bye"), 0);
        vnet_lan_direct_guest_close(&guest.guest);
        ASSERT_TRUE(pellory_test_wait_until([&] {
            netplay_host_lan_pump_step();
            return cb->chat_count(nullptr) == lines + 1;
        }));
        const uint64_t heard = s_host_clock_ms;
        s_host_clock_ms = heard + 9999;
        netplay_host_lan_pump_step();
        EXPECT_TRUE(seated(name));
        s_host_clock_ms = heard + 10000;
        netplay_host_lan_pump_step();
        EXPECT_EQ(cb->all_ready(nullptr), 0);
        const VantrelLauncherCNetplayMember m = guest_row();
        EXPECT_STREQ(m.name, "");
        EXPECT_EQ(m.ready, 0);
        EXPECT_EQ(m.latency_ms, -1);
        VNetLanRoom in_file{};
        ASSERT_EQ(vnet_lan_lobby_read(m_file.c_str(), nullptr, nullptr, &in_file), 0);
        EXPECT_STREQ(in_file.guest_name, "");
        const std::string line =
            std::string("netplay: the LAN guest ") + name + " sent nothing for 10 s; its seat is free again";
        EXPECT_EQ(m_diag.count_containing(line.c_str()), 1u);
    };

    RemoteGuest bob;
    ASSERT_TRUE(bob.join(port, "Bob"));
    // A guest that keeps talking keeps its seat however long it stays.
    for (int i = 0; i < 4; i++) {
        s_host_clock_ms += 4000;
        ASSERT_EQ(vnet_lan_direct_guest_ping(bob.guest), 0);
        ASSERT_EQ(bob.pump_until(VNET_LAN_GUEST_ROUND_TRIP), VNET_LAN_GUEST_ROUND_TRIP);
        netplay_host_lan_pump_step();
        EXPECT_TRUE(seated("Bob")) << i;
    }
    measure(bob);
    falls_silent(bob, "Bob");

    // The next guest takes the free seat, then leaves: the one after it shows no round trip
    // until its own is measured.
    RemoteGuest carl;
    ASSERT_TRUE(carl.join(port, "Carl"));
    EXPECT_TRUE(seated("Carl"));
    EXPECT_EQ(guest_row().latency_ms, -1);
    measure(carl);
    ASSERT_EQ(vnet_lan_direct_guest_leave(carl.guest), 0);
    ASSERT_TRUE(pellory_test_wait_until([&] {
        netplay_host_lan_pump_step();
        return cb->all_ready(nullptr) == 0;
    }));
    vnet_lan_direct_guest_close(&carl.guest);
    RemoteGuest dave;
    ASSERT_TRUE(dave.join(port, "Dave"));
    EXPECT_TRUE(seated("Dave"));
    EXPECT_EQ(guest_row().latency_ms, -1);

    // A match, then the rematch: the host listens again and the guest re-joins from a new socket.
    ASSERT_EQ(cb->request_start(nullptr, nullptr), 0);
    vnet_lan_direct_guest_close(&dave.guest);
    ASSERT_EQ(vantrel_netplay_host_prepare_rematch(), 0);
    ASSERT_NE(g_netplay_host.direct_host, nullptr);
    ASSERT_TRUE(dave.join(port, "Dave"));
    EXPECT_TRUE(seated("Dave"));
    falls_silent(dave, "Dave");
}

// ---- the table as a guest -----------------------------------------------------------------------

// A Direct IP host of this process, pumped on a thread of its own while the table's join waits.
struct RemoteHost {
    VNetLanRoom room;
    VNetLanDirectHost* host = nullptr;
    std::atomic<bool> stop{false};
    std::thread pumper;
    RemoteHost(int port, const char* password = "") : room(file_room(loopback(port), password)) {
        EXPECT_EQ(vnet_lan_direct_host_open(&host, loopback(port).c_str(), &room), 0);
        pumper = std::thread([this] {
            while (!stop) {
                vnet_lan_direct_host_pump(host, &room, nullptr);
                platform_sleep_ms(1);
            }
        });
    }
    void halt() {
        stop = true;
        if (pumper.joinable()) pumper.join();
    }
    ~RemoteHost() {
        halt();
        vnet_lan_direct_host_close(&host);
    }
};

TEST_F(LanHost, DirectGuestFollowsTheRoomAndStartsWithTheHostsNumber) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    vnet_lobby_set_display_name("Bob");
    const int port = vnet_test_ephemeral_port();
    RemoteHost ann(port, "secret");
    const std::string id = "lan:" + loopback(port);
    EXPECT_EQ(cb->join(nullptr, id.c_str(), "wrong", nullptr), -2);
    EXPECT_EQ(cb->in_lobby(nullptr), 0);
    ASSERT_EQ(cb->join(nullptr, id.c_str(), "secret", nullptr), 0);
    ann.halt();
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_DIRECT_GUEST);
    EXPECT_STREQ(ann.room.guest_name, "Bob");
    EXPECT_EQ(cb->is_host(nullptr), 0);
    EXPECT_EQ(cb->member_count(nullptr), 2);
    VantrelLauncherCNetplayMember m{};
    ASSERT_EQ(cb->member_get(nullptr, 1, &m), 1);
    EXPECT_STREQ(m.name, "Bob");
    EXPECT_EQ(m.is_local, 1);
    EXPECT_EQ(cb->input_delay_get(nullptr), 5);
    EXPECT_EQ(cb->rollback_set(nullptr, 0), -1);
    EXPECT_EQ(cb->kick_member(nullptr, 0), -1);
    EXPECT_EQ(cb->move_member(nullptr, 0, 1), -1);
    EXPECT_EQ(cb->seat_swap_respond(nullptr, 1), -1);

    // A swap request goes to the host; its refusal comes back.
    ASSERT_EQ(cb->seat_swap_request(nullptr, 0), 0);
    EXPECT_EQ(cb->seat_swap_outgoing(nullptr), 1);
    EXPECT_EQ(cb->seat_swap_request(nullptr, 0), -1);  // one at a time
    ASSERT_TRUE(pellory_test_wait_until([&] {
        vnet_lan_direct_host_pump(ann.host, &ann.room, nullptr);
        return vnet_lan_direct_host_take_swap_request(ann.host) == 1;
    }));
    ASSERT_EQ(vnet_lan_direct_host_send_swap_result(ann.host, 0), 0);
    ASSERT_TRUE(pellory_test_wait_until([&] {
        netplay_host_lan_pump_step();
        return cb->seat_swap_outgoing(nullptr) == -1;
    }));

    // The host's chat reaches the ring; the host's settings reach the getters.
    ASSERT_EQ(vnet_lan_direct_host_send_chat(ann.host, "ann-id", "Ann", "gl\x1b hf"), 0);
    ann.room.input_delay = 9;
    ASSERT_EQ(vnet_lan_direct_host_notify_caps(ann.host, &ann.room), 0);
    ASSERT_TRUE(pellory_test_wait_until([&] {
        netplay_host_lan_pump_step();
        return cb->chat_count(nullptr) == 1 && cb->input_delay_get(nullptr) == 9;
    }));
    VantrelLauncherCNetplayChatLine line{};
    ASSERT_EQ(cb->chat_get(nullptr, 0, &line), 1);
    EXPECT_STREQ(line.text, "gl hf");
    EXPECT_STREQ(line.sender, "Ann");

    // The start: the guest's record dials the host with the host's number.
    ann.room.session_number = 123456;
    ann.room.started = 1;
    ASSERT_EQ(vnet_lan_direct_host_notify_start(ann.host, &ann.room), 0);
    ASSERT_TRUE(pellory_test_wait_until([&] { return cb->launch_pending(nullptr) == 1; }));
    VantrelLauncherCNetplayLaunch launch{};
    ASSERT_EQ(cb->fill_launch(nullptr, &launch), 1);
    EXPECT_EQ(launch.session_number, 123456u);
    EXPECT_STREQ(launch.bind, "0.0.0.0:0");
    EXPECT_EQ(std::string(launch.peer), loopback(port));
    EXPECT_EQ(launch.input_delay, 9);
    EXPECT_EQ(launch.local_slot, 1);
    EXPECT_EQ(g_netplay_host.direct_guest, nullptr);
}

// Regression: a match from a LAN room ends with the program starting itself again into the
// launcher, and both players landed on its start screen: the rematch had no way into the new
// program. The room now goes with the note the ended program leaves in the environment it hands
// on; here shutdown and init stand for the two programs. The host hosts the room again at its
// address with the guest's seat open, the guest re-joins its host, and the reason the match ended
// is shown in the room.
TEST_F(LanHost, TheRoomOutlivesTheRelaunchAfterAMatch) {
    // The host's side.
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    const int port = host_room(cb, "pw");
    ASSERT_EQ(cb->input_delay_set(nullptr, 9), 0);
    {
        RemoteGuest bob;
        ASSERT_TRUE(bob.join(port, "Bob", "pw"));
        ASSERT_EQ(cb->request_start(nullptr, nullptr), 0);
    }
    vantrel_netplay_host_set_runtime_error("peer_disconnected");
    ASSERT_EQ(vantrel_netplay_host_hand_over_rematch(), 1);
    vantrel_netplay_host_shutdown();
    cb = init();
    EXPECT_STREQ(cb->last_error(nullptr), "");
    ASSERT_EQ(vantrel_netplay_host_take_rematch(), 1);
    EXPECT_EQ(platform_env_get("VANTREL_NETPLAY_REMATCH"), nullptr) << "the note is taken once";
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_HOST);
    EXPECT_STREQ(cb->last_error(nullptr), "peer_disconnected");
    EXPECT_STREQ(g_netplay_host.lan_room.room_name, "Friday");
    EXPECT_EQ(std::string(g_netplay_host.lan_room.host_endpoint), loopback(port));
    EXPECT_EQ(cb->input_delay_get(nullptr), 9);
    EXPECT_EQ(cb->all_ready(nullptr), 0) << "the guest's seat is open";
    RemoteGuest again;
    ASSERT_TRUE(again.join(port, "Bob", "pw"));
    EXPECT_EQ(cb->all_ready(nullptr), 1);
    vantrel_netplay_host_shutdown();

    // The guest's side: a Direct IP guest re-joins its host with the password it joined with.
    vnet_lobby_set_display_name("Carl");
    cb = init();
    const int host_port = vnet_test_ephemeral_port();
    RemoteHost ann(host_port, "secret");
    const std::string id = "lan:" + loopback(host_port);
    ASSERT_EQ(cb->join(nullptr, id.c_str(), "secret", nullptr), 0);
    ann.halt();
    ASSERT_EQ(vantrel_netplay_host_hand_over_rematch(), 1);
    vantrel_netplay_host_shutdown();
    ann.room.guest_name[0] = 0;  // the host's own rematch opens the seat
    cb = init();
    ASSERT_EQ(vantrel_netplay_host_take_rematch(), 1);
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_DIRECT_GUEST);
    EXPECT_EQ(cb->in_lobby(nullptr), 1);
    ASSERT_TRUE(pellory_test_wait_until(
        [&] {
            vnet_lan_direct_host_pump(ann.host, &ann.room, nullptr);
            netplay_host_lan_pump_step();
            return g_netplay_host.rejoin == 0;
        },
        PELLORY_TEST_PATIENCE_MS));
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_DIRECT_GUEST);
    EXPECT_STREQ(ann.room.guest_name, "Carl");
    const std::string reseated = "LAN rematch: re-seated with the host at " + id.substr(4);
    EXPECT_EQ(m_diag.count_containing(reseated.c_str()), 1u);

    // Without a room there is nothing to hand over, and a note of another form is ignored.
    vantrel_netplay_host_shutdown();
    cb = init();
    EXPECT_EQ(vantrel_netplay_host_hand_over_rematch(), 0);
    platform_env_set("VANTREL_NETPLAY_REMATCH", "v2\tguest\t\t127.0.0.1:1\t\t");
    EXPECT_EQ(vantrel_netplay_host_take_rematch(), 0);
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_ONLINE);
}

TEST_F(LanHost, DirectGuestWhoseSocketFailsLeavesTheRoom) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    const int port = vnet_test_ephemeral_port();
    RemoteHost ann(port);
    ASSERT_EQ(cb->join(nullptr, ("lan:" + loopback(port)).c_str(), nullptr, nullptr), 0);
    ann.halt();
    ASSERT_EQ(cb->in_lobby(nullptr), 1);
    // The socket goes away under the guest.
    vnet_os_socket_destroy(&g_netplay_host.direct_guest->socket);
    EXPECT_EQ(cb->in_lobby(nullptr), 0);
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_ONLINE);
    EXPECT_EQ(g_netplay_host.direct_guest, nullptr);
    EXPECT_STREQ(g_netplay_host.lan_room.host_endpoint, "");
    EXPECT_EQ(cb->launch_pending(nullptr), 0);
}

TEST_F(LanHost, JoinFallsBackToTheRoomFileAndKeepsItOnlyWhileItSeatsThePlayer) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    vnet_lobby_set_display_name("Bob");
    // The host's listener port is taken by a socket that never answers.
    RawSocket silent;
    const std::string endpoint = loopback(silent.port());
    const VNetLanRoom published = file_room(endpoint, "pw");
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &published), 0);

    // Refusals that need no Direct IP attempt: an empty endpoint or none at all.
    const struct {
        const char* id;
        const char* password;
        int want;
    } refusals[] = {{"lan:", "bad", -2}, {"lan:127.0.0.1", "bad", -2}};
    for (const auto& r : refusals) EXPECT_EQ(cb->join(nullptr, r.id, r.password, nullptr), r.want) << r.id;

    const uint64_t before = platform_ticks_ms();
    ASSERT_EQ(cb->join(nullptr, ("lan:" + endpoint).c_str(), "pw", nullptr), 0);
    EXPECT_GE(platform_ticks_ms() - before, 2400u);  // Direct IP was given its time
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_FILE_GUEST);
    EXPECT_EQ(std::string(g_netplay_host.guest_peer), endpoint);
    EXPECT_EQ(cb->member_count(nullptr), 2);
    EXPECT_EQ(cb->seat_swap_request(nullptr, 0), -1);
    EXPECT_EQ(cb->chat_send(nullptr, "hi"), -1);
    EXPECT_EQ(cb->input_delay_get(nullptr), 5);

    // The host changes a setting in the file; the guest reads it.
    VNetLanRoom room{};
    ASSERT_EQ(vnet_lan_lobby_read(m_file.c_str(), nullptr, nullptr, &room), 0);
    room.input_delay = 11;
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &room), 0);
    EXPECT_EQ(cb->input_delay_get(nullptr), 11);

    // The start in the file arms the guest's launch.
    ASSERT_EQ(vnet_lan_lobby_set_started(m_file.c_str(), 1), 0);
    EXPECT_EQ(cb->launch_pending(nullptr), 1);
    VantrelLauncherCNetplayLaunch launch{};
    ASSERT_EQ(cb->fill_launch(nullptr, &launch), 1);
    EXPECT_EQ(std::string(launch.peer), endpoint);
    EXPECT_EQ(launch.session_number, 1u);  // the file carried none
    EXPECT_EQ(launch.local_slot, 1);
    cb->clear_launch_pending(nullptr);
    EXPECT_EQ(cb->launch_pending(nullptr), 0) << "the file's start was taken; it is not armed again";

    // A new display name: the file no longer seats this player, and the next pump drops the room.
    vnet_lobby_set_display_name("Robert");
    netplay_host_lan_pump_step();
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_ONLINE);
    EXPECT_EQ(cb->in_lobby(nullptr), 0);
}

TEST_F(LanHost, FileJoinResultCodes) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->join(nullptr, "lan:", nullptr, nullptr), -3);  // no room file
    VNetLanRoom other = file_room(live_endpoint());
    std::strcpy(other.game_version, "9.9");
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &other), 0);
    EXPECT_EQ(cb->join(nullptr, "lan:", nullptr, nullptr), -3);  // another version
    VNetLanRoom full = file_room(live_endpoint());
    std::strcpy(full.guest_name, "Zed");
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &full), 0);
    EXPECT_EQ(cb->join(nullptr, "lan:", nullptr, nullptr), -1);  // seat taken
    const VNetLanRoom open = file_room(live_endpoint());
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &open), 0);
    ASSERT_EQ(cb->join(nullptr, "lan:", nullptr, nullptr), 0);
    EXPECT_EQ(g_netplay_host.guest_peer, live_endpoint());  // the room's endpoint when the id has none
    cb->leave(nullptr);

    // Regression: an address that names no host was dialled and became the match's peer, and a
    // room file naming one was joined. An id naming none is not dialled (the file's room, when it
    // names a real host, is joined at that host); a room naming none is no room.
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &open), 0);
    ASSERT_EQ(cb->join(nullptr, "lan:999.1.1.1:99999", nullptr, nullptr), 0);
    EXPECT_EQ(g_netplay_host.guest_peer, live_endpoint());
    cb->leave(nullptr);
    const VNetLanRoom bogus = file_room("999.1.1.1:99999");
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &bogus), 0);
    EXPECT_EQ(cb->join(nullptr, "lan:", nullptr, nullptr), -3);
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_ONLINE);
}

// Regression: a room typed in by host name was never dialled (only dotted addresses were), and
// every such join ended as "no response", the answer of a host that was dialled and kept silent.
// A name is looked up and its address dialled; when nothing could be dialled and the room file
// seats no one either, the answer says why: the look-up's own words, or that the text names no
// address.
TEST_F(LanHost, JoinDialsAHostByNameOrSaysWhyNothingWasDialled) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    vnet_lobby_set_display_name("Bob");
    const int port = vnet_test_ephemeral_port();
    {
        RemoteHost ann(port);
        ASSERT_EQ(join_looked_up(cb, ("lan:localhost:" + std::to_string(port)).c_str()), 0);
        ann.halt();
        EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_DIRECT_GUEST);
        EXPECT_STREQ(ann.room.guest_name, "Bob");
        // The match and a rematch dial the address the name stood for.
        EXPECT_EQ(std::string(g_netplay_host.guest_peer), loopback(port));
        EXPECT_EQ(std::string(vantrel_netplay_host_resume_endpoint()), loopback(port));
        cb->leave(nullptr);
    }

    struct Case {
        const char* id;
        const char* code;
        std::string detail;
    } const cases[] = {
        {"lan:nothing.invalid:7777", "lan_host_unresolved",
         std::string("nothing.invalid: ") + kVNetTestResolverWords},
        // Digits and dots that are no address: the look-up would read "192.168.1" as 192.168.0.1.
        {"lan:192.168.1:7777", "lan_not_an_address", ""},
        {"lan:999.1.1.1:7777", "lan_not_an_address", ""},
        {"lan:the host:7777", "lan_not_an_address", ""},
        {"lan:localhost:0", "lan_not_an_address", ""},
        {"lan:localhost", "lan_not_an_address", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        cb->clear_last_error(nullptr);
        EXPECT_EQ(join_looked_up(cb, c.id), VANTREL_NETPLAY_JOIN_NOT_DIALLED);
        EXPECT_STREQ(cb->last_error(nullptr), c.code);
        EXPECT_EQ(std::string(cb->last_error_detail(nullptr)), c.detail);
        EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_ONLINE);
        EXPECT_EQ(g_netplay_host.direct_guest, nullptr);
    }
    // An id without an address asks the room file alone, and no room there is no room.
    cb->clear_last_error(nullptr);
    EXPECT_EQ(cb->join(nullptr, "lan:", nullptr, nullptr), -3);
    EXPECT_STREQ(cb->last_error(nullptr), "");

    // A room in the file still seats the player whose name did not resolve, at the room's host.
    const VNetLanRoom open = file_room(live_endpoint());
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &open), 0);
    ASSERT_EQ(join_looked_up(cb, "lan:nothing.invalid:7777"), 0);
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_FILE_GUEST);
    EXPECT_EQ(g_netplay_host.guest_peer, live_endpoint());
    EXPECT_STREQ(cb->last_error(nullptr), "");
}

// Regression: a join by host name looked the name up inside the call, so the launcher's window
// drew nothing for as long as the nameserver took (10 s and more when it does not answer). The
// name is looked up on a worker; until it is done the join answers that it is looking, leaving
// the player where they were, and the same join asked again goes on with its answer.
TEST_F(LanHost, AJoinByNameAnswersWhileTheNameIsLookedUp) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    host_room(cb);
    const int port = vnet_test_ephemeral_port();
    RemoteHost ann(port);
    const std::string id = "lan:localhost:" + std::to_string(port);
    m_names.hold("localhost");
    EXPECT_EQ(cb->join(nullptr, id.c_str(), nullptr, nullptr), VANTREL_NETPLAY_JOIN_LOOKING_UP);
    ASSERT_TRUE(pellory_test_wait_until([&] { return m_names.waiting() == 1; }));
    for (int ask = 0; ask < 3; ask++) {
        EXPECT_EQ(cb->join(nullptr, id.c_str(), nullptr, nullptr), VANTREL_NETPLAY_JOIN_LOOKING_UP);
        EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_HOST);  // still in the room it hosts
        EXPECT_NE(g_netplay_host.direct_host, nullptr);
        EXPECT_EQ(g_netplay_host.direct_guest, nullptr);
    }
    m_names.release();
    ASSERT_EQ(join_looked_up(cb, id.c_str()), 0);
    ann.halt();
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_DIRECT_GUEST);
    EXPECT_EQ(std::string(g_netplay_host.guest_peer), loopback(port));
    EXPECT_EQ(m_names.asked(), 1) << "one look-up for the whole join";
    cb->leave(nullptr);
}

// Regression: a look-up's answer was kept until a join of the same name took it, so once the
// player cancelled (or the join ended another way) and fixed the network, joining the name again
// gave the old answer at once with no new look-up: the old failure, or the address the name had
// then. A look-up no join asked for since the previous pump is dropped there, any other join
// ends it, and a join of the name looks it up afresh; one the join goes on asking for is kept.
TEST_F(LanHost, ANameIsLookedUpAfreshOnceTheJoinThatAskedEnded) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    const struct {
        const char* name;
        const char* what;
        std::function<void()> end;
    } ends[] = {
        {"upstairs-pc", "Cancel: asked no more while the launcher pumps",
         [] {
             netplay_host_lan_pump_step();
             netplay_host_lan_pump_step();
         }},
        {"attic-pc", "another join", [&] { EXPECT_EQ(cb->join(nullptr, "lan:", nullptr, nullptr), -3); }},
    };
    int asked = 0;
    for (const auto& e : ends) {
        SCOPED_TRACE(e.what);
        const std::string id = std::string("lan:") + e.name + ":7777";
        m_names.hold(e.name);
        EXPECT_EQ(cb->join(nullptr, id.c_str(), nullptr, nullptr), VANTREL_NETPLAY_JOIN_LOOKING_UP);
        ASSERT_TRUE(pellory_test_wait_until([&] { return m_names.waiting() == 1; }));
        e.end();
        m_names.release();
        EXPECT_EQ(join_looked_up(cb, id.c_str()), VANTREL_NETPLAY_JOIN_NOT_DIALLED);
        EXPECT_EQ(m_names.asked(), asked += 2) << "the name is looked up again";
        // A join whose answer was taken looks the name up again too.
        EXPECT_EQ(join_looked_up(cb, id.c_str()), VANTREL_NETPLAY_JOIN_NOT_DIALLED);
        EXPECT_EQ(m_names.asked(), asked += 1);
    }

    // The launcher asks the join again between its pumps: the look-up it started is the one kept.
    const char* id = "lan:cellar-pc:7777";
    m_names.hold("cellar-pc");
    EXPECT_EQ(cb->join(nullptr, id, nullptr, nullptr), VANTREL_NETPLAY_JOIN_LOOKING_UP);
    ASSERT_TRUE(pellory_test_wait_until([&] { return m_names.waiting() == 1; }));
    for (int frame = 0; frame < 3; frame++) {
        netplay_host_lan_pump_step();
        EXPECT_EQ(cb->join(nullptr, id, nullptr, nullptr), VANTREL_NETPLAY_JOIN_LOOKING_UP);
    }
    m_names.release();
    EXPECT_EQ(join_looked_up(cb, id), VANTREL_NETPLAY_JOIN_NOT_DIALLED);
    EXPECT_EQ(m_names.asked(), asked + 1) << "one look-up for the whole join";
}

// Regression: a row of the online service whose id began with "lan:" was joined as a LAN room,
// the id's prefix alone deciding: "lan:127.0.0.1:7790" was dialled, "lan:evil.example:7777" looked
// up and then dialled. A room the online service lists among the rows shown is joined through the
// service; the rows this host made itself (the same-machine room, beacon rows) and what is not
// listed there (Join Direct's typed address) are dialled.
TEST_F(LanHost, ARoomTheOnlineServiceListsIsJoinedThroughIt) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    vnet_lobby_set_display_name("Bob");
    // A lobby connection whose sends wait in the client's pending list.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    g_lc.sock = pair[0];
    g_lc.open = 1;
    const int ann_port = vnet_test_ephemeral_port();
    RemoteHost ann(ann_port);
    const int cid_port = vnet_test_ephemeral_port();  // ann's is taken
    RemoteHost cid(cid_port);
    const std::string at_ann = "lan:" + loopback(ann_port);
    const std::string at_cid = "lan:" + loopback(cid_port);
    const char* const online_ids[] = {at_ann.c_str(), at_cid.c_str(), "lan:evil.example:7777"};
    g_lc.list_count = 0;
    for (const char* id : online_ids) {
        VNetLobbyListRow& row = g_lc.list[g_lc.list_count++];
        row = VNetLobbyListRow{};
        std::snprintf(row.lobby_id, sizeof row.lobby_id, "%s", id);
        std::snprintf(row.name, sizeof row.name, "%s", "Online room");
        std::snprintf(row.game_name, sizeof row.game_name, "%s", kGame);
        row.max_slots = 2;
    }
    for (int scope : {0, 2}) {
        cb->list_scope_set(nullptr, scope);
        for (const char* id : online_ids) {
            SCOPED_TRACE(std::string(id) + " in scope " + std::to_string(scope));
            const int pending = g_lc.pending_count;
            EXPECT_EQ(cb->join(nullptr, id, nullptr, nullptr), 0);
            EXPECT_STREQ(g_lc.join_asked, id);
            ASSERT_EQ(g_lc.pending_count, pending + 1);
            EXPECT_NE(std::string(g_lc.pending[pending]).find("\"op\":\"join\""), std::string::npos);
            EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_ONLINE);
            EXPECT_EQ(g_netplay_host.direct_guest, nullptr) << "nothing dialled";
            EXPECT_EQ(m_names.asked(), 0) << "nothing looked up";
            g_lc.join_asked[0] = 0;
        }
    }

    // The LAN page lists no online rows: the id is what Join Direct built, and is dialled.
    cb->list_scope_set(nullptr, 1);
    ASSERT_EQ(cb->join(nullptr, at_ann.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_DIRECT_GUEST);
    EXPECT_STREQ(g_lc.join_asked, "");
    cb->leave(nullptr);

    // The same-machine room of the same id is this host's own row, and is dialled first.
    cb->list_scope_set(nullptr, 0);
    const VNetLanRoom here = file_room(loopback(cid_port));
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &here), 0);
    ASSERT_EQ(cb->join(nullptr, at_cid.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_DIRECT_GUEST);
    EXPECT_EQ(std::string(g_netplay_host.guest_peer), loopback(cid_port));
    EXPECT_STREQ(g_lc.join_asked, "");
    cb->leave(nullptr);
    vnet_lobby_disconnect();
    close(pair[1]);
}

// Regression: with mods off on both sides a LAN guest printed "cannot match the host's mod set:
// could not save the adopted settings". The host's empty set travels as "(none);" and was read as
// "(none)" and an empty line, which differs from the guest's "(none)"; the launch check read it
// right all along. The mods here answer as the mod runtime does with mods off.
TEST_F(LanHost, AGuestWithoutModsMatchesAHostWithoutMods) {
    static int adopt_calls = 0;
    adopt_calls = 0;
    VantrelNetplayModOps ops{};
    ops.effective_set = [](void*, char* out, int capacity) {
        std::snprintf(out, static_cast<size_t>(capacity), "%s", "(none)\n");
        return 7;
    };
    ops.check_set = [](void*, const char* set, char* reason, int capacity) {
        if (std::strcmp(set, "(none)\n") == 0) return 0;
        std::snprintf(reason, static_cast<size_t>(capacity), "%s",
                      "your selection differs; match the host's");
        return 1;
    };
    ops.adopt_set = [](void*, const char*, char* reason, int capacity) {
        adopt_calls++;
        std::snprintf(reason, static_cast<size_t>(capacity), "%s", "could not save the adopted settings");
        return 3;
    };
    m_config.mod_ops = &ops;
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    VNetLanRoom room = file_room(live_endpoint());
    std::strcpy(room.mod_set, "(none);");  // what a host without mods publishes
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &room), 0);
    ASSERT_EQ(cb->join(nullptr, "lan:", nullptr, nullptr), 0);
    for (int i = 0; i < 3; i++) netplay_host_lan_pump_step();
    mod_set_sync_step();
    EXPECT_EQ(adopt_calls, 0);
    EXPECT_EQ(m_diag.count_containing("cannot match the host's mod set"), 0u);
    EXPECT_EQ(room_mods_ready(), 1);
}

// Regression: a LAN room is made without ever connecting to the lobby, which is what set the
// display name, so rooms showed "Host" and "Player" instead of the name the player had stored.
TEST_F(LanHost, RoomsCarryTheStoredPlayerName) {
    vnet_lobby_set_display_name("");
    m_config.load_player_name = [](void*, char* out, int capacity) {
        std::snprintf(out, static_cast<size_t>(capacity), "%s", "Zed");
        return 1;
    };
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    const int port = host_room(cb);
    VantrelLauncherCNetplayMember m{};
    ASSERT_EQ(cb->member_get(nullptr, 0, &m), 1);
    EXPECT_STREQ(m.name, "Zed");
    RemoteGuest bob;
    ASSERT_TRUE(bob.join(port, "Bob"));
    EXPECT_STREQ(bob.room.host_name, "Zed");
    cb->leave(nullptr);

    // The same stored name seats a guest of a same-machine room, and keeps it seated.
    const VNetLanRoom open = file_room(live_endpoint());
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &open), 0);
    ASSERT_EQ(cb->join(nullptr, "lan:", nullptr, nullptr), 0);
    netplay_host_lan_pump_step();
    ASSERT_EQ(cb->member_get(nullptr, 1, &m), 1);
    EXPECT_STREQ(m.name, "Zed");
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_LAN_FILE_GUEST);
}

// ---- the merged list ----------------------------------------------------------------------------

std::string beacon(const std::string& id, const std::string& endpoint, const std::string& version,
                   const std::string& game = kGame, int started = 0, const std::string& name = "Sat") {
    return "VNETBC1\nANNOUNCE\n" + id + "\n" + endpoint + "\n" + game + "\n" + version + "\n" + name +
           "\npw=0 players=0 max=0 started=" + std::to_string(started) + "\n";
}

// Hands the host's listener `text` as heard from `sender` (dotted): the sender a host's own
// announcement comes from is its endpoint's address.
void hear(const std::string& sender, const std::string& text) {
    VNetLanBeacon* listener = netplay_host_lan_beacon_listener();
    ASSERT_NE(listener, nullptr);
    const uint32_t from = vnet_lan_beacon_endpoint_address((sender + ":1").c_str());
    ASSERT_NE(from, 0u) << sender;
    ASSERT_EQ(vnet_lan_beacon_listen_inject_from(listener, from, text.data(), static_cast<int>(text.size())),
              1);
}

// A host's own announcement of its endpoint.
void hear_host(const std::string& text_endpoint, const std::string& text) {
    hear(text_endpoint.substr(0, text_endpoint.find(':')), text);
}

std::vector<std::string> list_ids(const VantrelLauncherCNetplayCallbacks* cb) {
    std::vector<std::string> ids;
    const int n = cb->list_count(nullptr);
    for (int i = 0; i < n; i++) {
        VantrelLauncherCNetplayRoomRow row{};
        EXPECT_EQ(cb->list_get(nullptr, i, &row), 1);
        ids.push_back(row.room_id);
    }
    VantrelLauncherCNetplayRoomRow row{};
    EXPECT_EQ(cb->list_get(nullptr, n, &row), 0);
    return ids;
}

TEST_F(LanHost, ListMergesTheSameMachineRoomAndBeaconsOnce) {
    m_config.game_version = "1.4.2+dev";  // not strict: other versions are listed
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    netplay_host_lan_pump_step();  // opens the listener on the test's port
    auto inject = [&](const std::string& endpoint, const std::string& text) { hear_host(endpoint, text); };
    const std::string here_at = live_endpoint("10.0.0.5");
    VNetLanRoom here = file_room(here_at);
    std::strcpy(here.game_version, "1.4.2+dev");
    std::strcpy(here.room_name,
                "Fri\x07"
                "day");
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &here), 0);
    inject(here_at, beacon("lan:" + here_at, here_at, "1.4.2+dev"));               // the same-machine room
    inject("10.0.0.6:7000", beacon("lan:10.0.0.6:7000", "10.0.0.6:7000", "2.0"));  // another version
    inject("10.0.0.7:7000", beacon("lan:10.0.0.7:7000", "10.0.0.7:7000", "1.4.2+dev", "Other Game"));
    inject("10.0.0.8:7000", beacon("lan:10.0.0.8:7000", "10.0.0.8:7000", "1.4.2+dev", kGame, 1));  // started

    EXPECT_EQ(list_ids(cb), (std::vector<std::string>{"lan:" + here_at, "lan:10.0.0.6:7000"}));
    VantrelLauncherCNetplayRoomRow row{};
    ASSERT_EQ(cb->list_get(nullptr, 0, &row), 1);
    EXPECT_STREQ(row.name, "LAN - Friday");
    EXPECT_EQ(row.players, 1);
    EXPECT_EQ(row.latency_ms, 0);
    ASSERT_EQ(cb->list_get(nullptr, 1, &row), 1);
    EXPECT_STREQ(row.name, "LAN - Sat");
    EXPECT_STREQ(row.game_version, "2.0");
    EXPECT_EQ(row.players, 1);
    EXPECT_EQ(row.max_players, 2);
    EXPECT_EQ(row.latency_ms, -1);

    cb->list_scope_set(nullptr, 2);
    EXPECT_EQ(cb->list_count(nullptr), 0);  // online only, and not connected
    cb->list_scope_set(nullptr, 1);
    EXPECT_EQ(cb->list_count(nullptr), 2);

    // Hosting: the own announcement is not listed, the hosted room is the same-machine row.
    s_first_address = "10.0.0.9";
    const int port = vnet_test_ephemeral_port();
    char bind[VANTREL_NETPLAY_ENDPOINT_BYTES];
    std::snprintf(bind, sizeof bind, "0.0.0.0:%d", port);
    ASSERT_EQ(cb->create(nullptr, "Mine", bind, nullptr, nullptr, 1, 2), 0);
    const std::string own = "10.0.0.9:" + std::to_string(port);
    inject(own, beacon("lan:" + own, own, "1.4.2+dev"));
    EXPECT_EQ(list_ids(cb), (std::vector<std::string>{"lan:" + own, "lan:" + here_at, "lan:10.0.0.6:7000"}));
}

// Regression: a host killed before it could remove its room file left its room listed ("LAN -
// Friday", 2/2, Join) on every later start of the machine's launchers, and a same-machine join
// seated the player in it, until a host wrote the file again. A live host holds its Direct IP
// port; the room of a file whose port nobody holds is neither listed nor joined.
TEST_F(LanHost, ARoomFileWhoseHostIsGoneIsNeitherListedNorJoined) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    cb->list_scope_set(nullptr, 1);
    auto host_port = std::make_unique<RawSocket>();
    const std::string endpoint = loopback(host_port->port());
    VNetLanRoom left = file_room(endpoint);
    std::strcpy(left.guest_name, "Bob");
    left.started = 1;
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &left), 0);
    netplay_host_lan_pump_step();
    EXPECT_EQ(list_ids(cb), (std::vector<std::string>{"lan:" + endpoint})) << "its host still holds the port";

    // The host is killed: its port is free, its file stays.
    host_port.reset();
    netplay_host_lan_pump_step();
    EXPECT_EQ(list_ids(cb), (std::vector<std::string>{}));
    const VNetLanRoom open = file_room(endpoint);
    ASSERT_EQ(vnet_lan_lobby_publish(m_file.c_str(), &open), 0);
    netplay_host_lan_pump_step();
    EXPECT_EQ(list_ids(cb), (std::vector<std::string>{}));
    EXPECT_EQ(cb->join(nullptr, "lan:", nullptr, nullptr), -3);
    EXPECT_EQ(netplay_host_mode(), NETPLAY_HOST_ONLINE);
    VNetLanRoom in_file{};
    ASSERT_EQ(vnet_lan_lobby_read(m_file.c_str(), nullptr, nullptr, &in_file), 0);
    EXPECT_STREQ(in_file.guest_name, "") << "the dead room seats nobody";

    // The room this launcher hosts is its own: listed once started too, when its sockets are
    // closed for the match.
    const int port = host_room(cb);
    ASSERT_EQ(vnet_lan_lobby_join(m_file.c_str(), kGame, kVersion, "", "Cid", nullptr), 0);
    ASSERT_EQ(cb->request_start(nullptr, nullptr), 0);
    ASSERT_EQ(g_netplay_host.direct_host, nullptr);
    netplay_host_lan_pump_step();
    EXPECT_EQ(list_ids(cb), (std::vector<std::string>{"lan:" + loopback(port)}));
}

// Regression: a beacon's row was joined at the room id the beacon sent, not at the endpoint the
// listener checked, so a stranger on the network could send the player's click anywhere: to a
// loopback port, to a host name (looked up, to whoever serves its domain) or, with an id without
// "lan:", to the online service as a room id. The row's id is the checked endpoint's.
TEST_F(LanHost, ABeaconRowIsJoinedAtTheEndpointTheListenerChecked) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    netplay_host_lan_pump_step();  // opens the listener on the test's port
    const struct {
        const char* sent_id;
        const char* endpoint;
    } beacons[] = {
        {"lan:127.0.0.1:7790", "192.168.1.5:7777"},
        {"lan:tracker.example:7777", "10.0.0.6:7000"},
        {"room-42", "172.16.0.7:7001"},
        {"lan:10.0.0.8:7002", "10.0.0.8:7002"},  // as a host sends it
    };
    for (const auto& b : beacons) hear_host(b.endpoint, beacon(b.sent_id, b.endpoint, kVersion));
    EXPECT_EQ(list_ids(cb), (std::vector<std::string>{"lan:192.168.1.5:7777", "lan:10.0.0.6:7000",
                                                      "lan:172.16.0.7:7001", "lan:10.0.0.8:7002"}));
}

// Regression: the listener filed a beacon by the room id it sent, so a stranger who sent the
// host's id with its own endpoint replaced the host's row: the list showed the same "LAN - Friday"
// and a click joined the stranger. A beacon changes only its own sender's row; a stranger's
// claim is a row of its own, and what it says of another host's endpoint neither lists that
// room twice nor renames it, nor lists it while its host says it has started.
TEST_F(LanHost, AStrangersBeaconNeverTakesAHostsRow) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    netplay_host_lan_pump_step();  // opens the listener on the test's port
    const std::string stranger = "192.168.1.66";
    auto row_names = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < cb->list_count(nullptr); i++) {
            VantrelLauncherCNetplayRoomRow row{};
            EXPECT_EQ(cb->list_get(nullptr, i, &row), 1);
            names.push_back(std::string(row.room_id) + " " + row.name);
        }
        return names;
    };
    const std::string host_id = "lan:192.168.1.20:7790";
    // The stranger speaks first, then ten times for each announcement of the host.
    hear(stranger, beacon(host_id, "192.168.1.66:7777", kVersion, kGame, 0, "Friday"));
    hear(stranger, beacon(host_id, "192.168.1.20:7790", kVersion, kGame, 0, "Free Games"));
    for (int i = 0; i < 3; i++) {
        hear_host("192.168.1.20:7790", beacon(host_id, "192.168.1.20:7790", kVersion, kGame, 0, "Friday"));
        for (int k = 0; k < 10; k++) {
            hear(stranger, beacon(host_id, "192.168.1.66:7777", kVersion, kGame, 0, "Friday"));
            hear(stranger, beacon(host_id, "192.168.1.20:7790", kVersion, kGame, 0, "Free Games"));
        }
        EXPECT_EQ(row_names(), (std::vector<std::string>{"lan:192.168.1.66:7777 LAN - Friday",
                                                         "lan:192.168.1.20:7790 LAN - Friday"}))
            << i;
    }
    // The host starts its match: its room leaves the list, whatever the stranger says of it.
    hear_host("192.168.1.20:7790", beacon(host_id, "192.168.1.20:7790", kVersion, kGame, 1, "Friday"));
    hear(stranger, beacon(host_id, "192.168.1.20:7790", kVersion, kGame, 0, "Free Games"));
    EXPECT_EQ(row_names(), (std::vector<std::string>{"lan:192.168.1.66:7777 LAN - Friday"}));
    // An endpoint its own address never announces (a host with several addresses) is listed as
    // the first sender heard names it.
    hear("10.0.0.3", beacon("lan:x", "10.0.0.30:7000", kVersion, kGame, 0, "Attic"));
    hear("10.0.0.4", beacon("lan:y", "10.0.0.30:7000", kVersion, kGame, 0, "Cellar"));
    EXPECT_EQ(row_names(), (std::vector<std::string>{"lan:192.168.1.66:7777 LAN - Friday",
                                                     "lan:10.0.0.30:7000 LAN - Attic"}));
}

TEST_F(LanHost, ListDebugLineFollowsTheEnvironment) {
    const struct {
        const char* vantrel;
        const char* pellory;
        size_t lines;
    } cases[] = {{"1", nullptr, 1}, {"", "yes", 1}, {"0", "1", 0}, {nullptr, "0", 0}, {nullptr, nullptr, 0}};
    for (const auto& c : cases) {
        c.vantrel ? setenv("VANTREL_NETPLAY_LIST_DEBUG", c.vantrel, 1)
                  : unsetenv("VANTREL_NETPLAY_LIST_DEBUG");
        c.pellory ? setenv("PELLORY_LOBBY_LIST_DEBUG", c.pellory, 1) : unsetenv("PELLORY_LOBBY_LIST_DEBUG");
        PlatformDiagCapture diag;
        const VantrelLauncherCNetplayCallbacks* cb = init();
        ASSERT_NE(cb, nullptr);
        cb->list_scope_set(nullptr, 0);
        cb->list_count(nullptr);
        cb->list_count(nullptr);  // nothing changed: no second line
        EXPECT_EQ(
            diag.count_containing("[lobby-list] scope=ANY server_rows=0 local_registry=0 lan_beacons=0"),
            c.lines)
            << (c.vantrel ? c.vantrel : "(unset)") << " / " << (c.pellory ? c.pellory : "(unset)");
        if (c.lines) {
            cb->list_scope_set(nullptr, 1);
            cb->list_count(nullptr);
            EXPECT_EQ(diag.count_containing("[lobby-list] scope=LAN"), 1u);
        }
        vantrel_netplay_host_shutdown();
    }
    unsetenv("VANTREL_NETPLAY_LIST_DEBUG");
    unsetenv("PELLORY_LOBBY_LIST_DEBUG");
}

TEST_F(LanHost, ALoopbackRoomIsNotAnnounced) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    host_room(cb);
    netplay_host_lan_pump_step();
    netplay_host_lan_pump_step();
    EXPECT_EQ(m_diag.count_containing("is not a private IPv4 address; not announcing it"), 1u);
    EXPECT_EQ(m_diag.count_containing("announcing LAN room"), 0u);
}

// ---- two machines on one network ----------------------------------------------------------------

// Runs `fn` on a thread that has entered the namespace: the sockets it opens belong to that
// namespace's network from then on, whichever thread uses them.
bool in_namespace(const NetNamespace& ns, const std::function<void()>& fn) {
    bool entered = false;
    std::thread worker([&] {
        const int fd = open(("/var/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered) fn();
    });
    worker.join();
    return entered;
}

TEST_F(LanHost, ARoomHostedOnOneMachineIsListedAndJoinedFromAnother) {
    const std::string why = net_namespace_unavailable();
    if (!why.empty()) PELLORY_TEST_NEEDS(why);
    NetNamespace a, b;
    ASSERT_TRUE(a.create());
    ASSERT_TRUE(b.create());
    ASSERT_TRUE(NetNamespace::link(a, "10.77.0.1/24", b, "10.77.0.2/24"));
    // The limited broadcast leaves by the default route.
    ASSERT_EQ(a.run({"/bin/ip", "route", "add", "default", "via", "10.77.0.2"}), 0);

    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    s_first_address = "10.77.0.1";
    int created = -1;
    ASSERT_TRUE(in_namespace(a, [&] {
        char bind[VANTREL_NETPLAY_ENDPOINT_BYTES] = "0.0.0.0:7790";
        created = cb->create(nullptr, "Upstairs", bind, nullptr, nullptr, 1, 2);
        netplay_host_lan_pump_step();  // opens the beacon's sockets inside this machine's network
    }));
    ASSERT_EQ(created, 0);
    EXPECT_EQ(m_diag.count_containing("announcing LAN room 10.77.0.1:7790 on UDP 48777"), 1u);

    VNetLanBeacon* listener = nullptr;
    ASSERT_TRUE(in_namespace(b, [&] { vnet_lan_beacon_listen_open(&listener, g_netplay_host_beacon_port); }));
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(pellory_test_wait_until(
        [&] {
            netplay_host_lan_pump_step();
            vnet_lan_beacon_listen_pump(listener);
            return vnet_lan_beacon_count(listener) == 1;
        },
        PELLORY_TEST_PATIENCE_MS));
    VNetLanBeaconRow row{};
    ASSERT_EQ(vnet_lan_beacon_get(listener, 0, &row), 1);
    EXPECT_STREQ(row.room_id, "lan:10.77.0.1:7790");
    EXPECT_STREQ(row.room_name, "Upstairs");
    EXPECT_STREQ(row.game_name, kGame);
    EXPECT_EQ(row.players, 1);
    EXPECT_EQ(row.max_players, 2);
    char endpoint[64] = "";
    ASSERT_EQ(vnet_lan_beacon_lookup(listener, row.room_id, endpoint, sizeof endpoint), 1);

    // The listed endpoint is dialled across the link.
    RemoteGuest bob;
    bool begun = false;
    ASSERT_TRUE(in_namespace(b, [&] {
        begun =
            vnet_lan_direct_guest_join_begin(endpoint, kGame, kVersion, "", "Bob", nullptr, &bob.guest) == 0;
    }));
    ASSERT_TRUE(begun);
    int state = 1;
    ASSERT_TRUE(pellory_test_wait_until([&] {
        netplay_host_lan_pump_step();
        state = vnet_lan_direct_guest_join_poll(bob.guest, &bob.room);
        return state != 1;
    }));
    ASSERT_EQ(state, 0);
    EXPECT_STREQ(bob.room.host_endpoint, "10.77.0.1:7790");
    VantrelLauncherCNetplayMember m{};
    ASSERT_EQ(cb->member_get(nullptr, 1, &m), 1);
    EXPECT_STREQ(m.name, "Bob");
    // The announcement now counts two players.
    ASSERT_TRUE(pellory_test_wait_until(
        [&] {
            netplay_host_lan_pump_step();
            vnet_lan_beacon_listen_pump(listener);
            return vnet_lan_beacon_get(listener, 0, &row) == 1 && row.players == 2;
        },
        PELLORY_TEST_PATIENCE_MS));
    vnet_lan_beacon_close(&listener);
    cb->leave(nullptr);
}

}  // namespace
