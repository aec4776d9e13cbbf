// Guards the LAN room beacon against announcing or accepting addresses outside the private
// ranges, malformed datagrams taken for rooms, a table that grows past its slots or keeps the
// wrong room when full, a sender that changes another sender's room or fills the table, silent
// rooms still listed, and a publisher that floods the network or never retries.
#include "netplay/vnet_lan_beacon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/vnet/vnet_platform.h"
#include "test_ports.h"

namespace {

uint64_t g_now = 1000000;
uint64_t fake_now(void*) {
    return g_now;
}

std::string datagram(const std::string& room_id, const std::string& endpoint, const std::string& last,
                     const std::string& game = "Game", const std::string& version = "1.0",
                     const std::string& name = "Room") {
    return "VNETBC1\nANNOUNCE\n" + room_id + "\n" + endpoint + "\n" + game + "\n" + version + "\n" + name +
           "\n" + last + "\n";
}

class LanBeacon : public ::testing::Test {
   protected:
    void SetUp() override {
        g_now = 1000000;
        vnet_lan_beacon_set_clock(fake_now, nullptr);
        ASSERT_EQ(vnet_lan_beacon_listen_open(&m_listener, 0), 0);
    }
    void TearDown() override {
        vnet_lan_beacon_close(&m_listener);
        vnet_lan_beacon_close(&m_publisher);
        vnet_lan_beacon_set_clock(nullptr, nullptr);
    }
    int inject(const std::string& text) {
        return vnet_lan_beacon_listen_inject(m_listener, text.data(), static_cast<int>(text.size()));
    }
    int inject_from(uint32_t sender, const std::string& text) {
        return vnet_lan_beacon_listen_inject_from(m_listener, sender, text.data(),
                                                  static_cast<int>(text.size()));
    }
    // The live rows heard from `sender`.
    std::vector<VNetLanBeaconRow> rows_from(uint32_t sender) const {
        std::vector<VNetLanBeaconRow> rows;
        VNetLanBeaconRow row{};
        uint32_t from = 0;
        for (int i = 0; vnet_lan_beacon_get_from(m_listener, i, &row, &from); i++)
            if (from == sender) rows.push_back(row);
        return rows;
    }
    VNetLanBeacon* m_listener = nullptr;
    VNetLanBeacon* m_publisher = nullptr;
};

TEST(LanBeaconEndpoint, OnlyPrivateDottedAddressesWithAPortPass) {
    const struct {
        const char* endpoint;
        int ok;
    } cases[] = {
        {"10.0.0.1:7777", 1},       {"172.16.0.1:1", 1},     {"172.31.255.1:65535", 1},
        {"192.168.1.20:7790", 1},   {"127.0.0.1:7777", 0},   {"172.32.0.5:7777", 0},
        {"172.15.0.5:7777", 0},     {"192.169.0.1:7777", 0}, {"8.8.8.8:53", 0},
        {"10.0.0.1:7777 ", 0},      {"10.0.0.1", 0},         {"10.0.0.1:", 0},
        {"10.0.0.1:0", 0},          {"10.0.0.1:65536", 0},   {"10.0.0.256:7777", 0},
        {"10.0.0:7777", 0},         {"10.0.0.1.2:7777", 0},  {" 10.0.0.1:7777", 0},
        {"10.0.0.-1:7777", 0},      {"10.0.0.1:+77", 0},     {"", 0},
        {"10.0.0.1:0000007777", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(vnet_lan_beacon_endpoint_ok(c.endpoint), c.ok) << c.endpoint;
    EXPECT_EQ(vnet_lan_beacon_endpoint_ok(nullptr), 0);
}

TEST(LanBeaconFormat, WritesEightLinesWithLineBreaksInTextsAsBlanks) {
    VNetLanBeaconRow row{};
    std::strcpy(row.room_id, "lan:10.0.0.1:7777");
    std::strcpy(row.endpoint, "10.0.0.1:7777");
    std::strcpy(row.game_name, "Ga\nme");
    std::strcpy(row.game_version, "1.0\r");
    // The room name loses its control and bidirectional formatting characters (ESC, RLO, BEL).
    std::strcpy(row.room_name, "Fri\r\n\x1b[2Jda\xe2\x80\xaey\x07");
    row.password = 5;
    row.players = 1;
    row.max_players = 2;
    row.started = 0;
    char buffer[512];
    const int n = vnet_lan_beacon_format_announce(&row, buffer, sizeof buffer);
    const std::string expected =
        "VNETBC1\nANNOUNCE\nlan:10.0.0.1:7777\n10.0.0.1:7777\nGa me\n1.0 \nFri  [2Jday\npw=1 players=1 max=2 "
        "started=0\n";
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(n, static_cast<int>(expected.size()));

    EXPECT_EQ(vnet_lan_beacon_format_announce(&row, buffer, 31), -1);
    EXPECT_EQ(vnet_lan_beacon_format_announce(&row, buffer, 40), -1);  // does not fit
    EXPECT_EQ(vnet_lan_beacon_format_announce(nullptr, buffer, 512), -1);
    EXPECT_EQ(vnet_lan_beacon_format_announce(&row, nullptr, 512), -1);
    VNetLanBeaconRow bad = row;
    bad.room_id[0] = 0;
    EXPECT_EQ(vnet_lan_beacon_format_announce(&bad, buffer, 512), -1);
    bad = row;
    std::strcpy(bad.endpoint, "127.0.0.1:7777");
    EXPECT_EQ(vnet_lan_beacon_format_announce(&bad, buffer, 512), -1);
}

TEST_F(LanBeacon, AcceptsOnlyWellFormedAnnouncementsOfPrivateEndpoints) {
    const std::string good_last = "pw=0 players=1 max=2 started=0";
    const struct {
        const char* what;
        std::string text;
        int accepted;
    } cases[] = {
        {"good", datagram("lan:a", "10.0.0.1:7777", good_last), 1},
        {"CRLF line ends", "VNETBC1\r\nANNOUNCE\r\nlan:crlf\r\n10.0.0.2:7777\r\n", 1},
        {"another first line", "VNETBC2\nANNOUNCE\nlan:b\n10.0.0.1:7777\n", 0},
        {"another second line", "VNETBC1\nLEAVE\nlan:b\n10.0.0.1:7777\n", 0},
        {"empty room id", datagram("", "10.0.0.1:7777", good_last), 0},
        {"loopback", datagram("lan:b", "127.0.0.1:7777", good_last), 0},
        {"outside 172.16/12", datagram("lan:b", "172.32.0.5:7777", good_last), 0},
        {"top of 172.16/12", datagram("lan:top", "172.31.255.1:7777", good_last), 1},
        {"blank after the port", datagram("lan:b", "10.0.0.1:7777 ", good_last), 0},
        {"no port", datagram("lan:b", "10.0.0.1", good_last), 0},
        {"no endpoint line", "VNETBC1\nANNOUNCE\nlan:b\n", 0},
        {"empty", "", 0},
    };
    int expected = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(inject(c.text), c.accepted) << c.what;
        expected += c.accepted;
    }
    EXPECT_EQ(vnet_lan_beacon_count(m_listener), expected);
    char endpoint[64];
    EXPECT_EQ(vnet_lan_beacon_lookup(m_listener, "lan:crlf", endpoint, sizeof endpoint), 1);
    EXPECT_STREQ(endpoint, "10.0.0.2:7777");
    EXPECT_EQ(vnet_lan_beacon_lookup(m_listener, "lan:b", endpoint, sizeof endpoint), 0);
    EXPECT_STREQ(endpoint, "");
}

TEST_F(LanBeacon, ReadsTheFieldsAndTheCountsLine) {
    // The room name as the lists show it: ESC, a C1 control and a right-to-left override dropped.
    ASSERT_EQ(
        inject(datagram("lan:full", "192.168.1.20:7790", "pw=7 players=1 max=2 started=3", "Game", "1.2",
                        "Fr\x1bi\xc2\x9b"
                        "d\xe2\x80\xae"
                        "ay")),
        1);
    // Only two numbers on the last line: the four counts stay zero, the texts are taken.
    ASSERT_EQ(inject(datagram("lan:partial", "10.1.2.3:7000", "pw=1 players=2", "G2", "2.0", "Saturday")), 1);
    // Lines past the end of the text are absent (empty fields).
    ASSERT_EQ(inject("VNETBC1\nANNOUNCE\nlan:short\n10.9.9.9:1"), 1);

    VNetLanBeaconRow row{};
    ASSERT_EQ(vnet_lan_beacon_get(m_listener, 0, &row), 1);
    EXPECT_STREQ(row.room_id, "lan:full");
    EXPECT_STREQ(row.endpoint, "192.168.1.20:7790");
    EXPECT_STREQ(row.game_name, "Game");
    EXPECT_STREQ(row.game_version, "1.2");
    EXPECT_STREQ(row.room_name, "Friday");
    EXPECT_EQ(row.password, 1);
    EXPECT_EQ(row.players, 1);
    EXPECT_EQ(row.max_players, 2);
    EXPECT_EQ(row.started, 1);

    ASSERT_EQ(vnet_lan_beacon_get(m_listener, 1, &row), 1);
    EXPECT_STREQ(row.room_id, "lan:partial");
    EXPECT_STREQ(row.game_name, "G2");
    EXPECT_STREQ(row.game_version, "2.0");
    EXPECT_STREQ(row.room_name, "Saturday");
    EXPECT_EQ(row.password, 0);
    EXPECT_EQ(row.players, 0);
    EXPECT_EQ(row.max_players, 0);
    EXPECT_EQ(row.started, 0);

    ASSERT_EQ(vnet_lan_beacon_get(m_listener, 2, &row), 1);
    EXPECT_STREQ(row.room_id, "lan:short");
    EXPECT_STREQ(row.game_name, "");
    EXPECT_EQ(vnet_lan_beacon_get(m_listener, 3, &row), 0);
    EXPECT_EQ(vnet_lan_beacon_get(m_listener, -1, &row), 0);
}

// Dropping a control between the bytes of another character must not join them into one the
// lists may not show, and a row announced again must be read as the same name.
TEST_F(LanBeacon, DroppedControlsNeverJoinBytesIntoAnotherControl) {
    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {
        {"Fri\xc2\x0f\x8d"
         "day",
         "Friday"},  // C2 8D, a C1 control, once the 0F is gone
        {"Fri\xe2\x80\x1b\xae"
         "day",
         "Friday"},  // E2 80 AE, the right-to-left override
        {"Fri\xe2\x0f\x80\x0f\xae"
         "day",
         "Friday"},
        {"Fri\xc2\xc2\x0f\x8d\x8d"
         "day",
         "Friday"},                          // nested: each joined pair taken back in turn
        {"Caf\xc3\x0f\xa9", "Caf\xc3\xa9"},  // joined bytes that spell a letter stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(inject(datagram("lan:a", "10.0.0.1:7777", "pw=0 players=1 max=2 started=0", "Game", "1.0",
                                  c.name)),
                  1);
        VNetLanBeaconRow row{};
        ASSERT_EQ(vnet_lan_beacon_get(m_listener, 0, &row), 1);
        EXPECT_STREQ(row.room_name, c.shown);
        char text[VNET_LAN_BEACON_DATAGRAM];
        const int n = vnet_lan_beacon_format_announce(&row, text, sizeof text);
        ASSERT_GT(n, 0);
        g_now += 10;
        ASSERT_EQ(inject(std::string(text, static_cast<size_t>(n))), 1);
        VNetLanBeaconRow again{};
        ASSERT_EQ(vnet_lan_beacon_get(m_listener, 0, &again), 1);
        EXPECT_STREQ(again.room_name, c.shown);
    }
}

TEST_F(LanBeacon, LongFieldsAreCutAndTheDatagramReadToItsLimit) {
    const std::string id(80, 'i'), name(200, 'n');
    ASSERT_EQ(inject(datagram(id, "10.0.0.1:7777", "pw=0 players=1 max=2 started=0", "Game", "1.0", name)),
              1);
    VNetLanBeaconRow row{};
    ASSERT_EQ(vnet_lan_beacon_get(m_listener, 0, &row), 1);
    EXPECT_EQ(std::string(row.room_id), id.substr(0, 39));
    EXPECT_EQ(std::string(row.room_name), name.substr(0, 63));

    // 600 bytes: only the first 511 are read, so the counts line past them is lost.
    std::string big = datagram("lan:big", "10.0.0.3:7777", "pw=1 players=2 max=2 started=0", "Game", "1.0",
                               std::string(500, 'x'));
    ASSERT_LT(big.size(), 600u);
    big.resize(600, 'y');
    ASSERT_EQ(inject(big), 1);
    ASSERT_EQ(vnet_lan_beacon_get(m_listener, 1, &row), 1);
    EXPECT_STREQ(row.room_id, "lan:big");
    EXPECT_EQ(row.password, 0);
    EXPECT_EQ(row.players, 0);
}

TEST_F(LanBeacon, OneSlotPerRoomAndTheRoomHeardLongestAgoMakesRoom) {
    const std::string last = "pw=0 players=1 max=2 started=0";
    const uint32_t same_host = 0x0A000001u;  // 10.0.0.1, announcing its own endpoint
    ASSERT_EQ(inject_from(same_host, datagram("lan:same", "10.0.0.1:7777", last, "Game", "1.0", "First")), 1);
    g_now += 3000;
    ASSERT_EQ(inject_from(same_host, datagram("lan:same", "10.0.0.1:7777", last, "Game", "1.0", "Second")),
              1);
    EXPECT_EQ(vnet_lan_beacon_count(m_listener), 1);
    VNetLanBeaconRow row{};
    ASSERT_EQ(vnet_lan_beacon_get(m_listener, 0, &row), 1);
    EXPECT_STREQ(row.room_name, "Second");
    // The heard time moved forward: 4,000 ms after the second announcement it is still live.
    g_now += 4000;
    EXPECT_EQ(vnet_lan_beacon_count(m_listener), 1);

    // Fill the other 31 slots, each from a host of its own and heard one millisecond later than
    // the last; "same" is heard again, so room 1 is the one heard longest ago when the 33rd room
    // arrives.
    for (int i = 1; i < VNET_LAN_BEACON_SLOTS; i++) {
        g_now += 1;
        const std::string id = "lan:room" + std::to_string(i);
        ASSERT_EQ(inject_from(0x0A000100u + static_cast<uint32_t>(i),
                              datagram(id, "10.0.1." + std::to_string(i) + ":7777", last)),
                  1);
    }
    g_now += 1;
    ASSERT_EQ(inject_from(same_host, datagram("lan:same", "10.0.0.1:7777", last)), 1);
    EXPECT_EQ(vnet_lan_beacon_count(m_listener), 32);
    g_now += 1;
    ASSERT_EQ(inject_from(0x0A000201u, datagram("lan:newcomer", "10.0.2.1:7777", last)), 1);
    EXPECT_EQ(vnet_lan_beacon_count(m_listener), 32);
    char endpoint[64];
    EXPECT_EQ(vnet_lan_beacon_lookup(m_listener, "lan:room1", endpoint, sizeof endpoint), 0);
    EXPECT_EQ(vnet_lan_beacon_lookup(m_listener, "lan:newcomer", endpoint, sizeof endpoint), 1);
    EXPECT_EQ(vnet_lan_beacon_lookup(m_listener, "lan:same", endpoint, sizeof endpoint), 1);
    EXPECT_EQ(vnet_lan_beacon_lookup(m_listener, "lan:room2", endpoint, sizeof endpoint), 1);
    // The newcomer took room 1's place in the table order.
    ASSERT_EQ(vnet_lan_beacon_get(m_listener, 1, &row), 1);
    EXPECT_STREQ(row.room_id, "lan:newcomer");
}

// Regression: the listener filed a beacon by the room id it sent, so a stranger who sent the
// real host's id with its own endpoint took over the host's row: the list showed the same
// "Friday" and a click dialled the stranger. A datagram changes only its own sender's rows, by
// endpoint; what it says of someone else's room id or endpoint lands in a row of its own.
TEST_F(LanBeacon, AStrangerNeverChangesAnotherSendersRoom) {
    const std::string last = "pw=0 players=1 max=2 started=0";
    const uint32_t host = 0xC0A80114u;      // 192.168.1.20
    const uint32_t stranger = 0xC0A80142u;  // 192.168.1.66
    const std::string id = "lan:192.168.1.20:7790";
    // Three seconds: the host announces once a second, the stranger every 100 ms, first with the
    // host's id and its own endpoint, then with the host's endpoint too.
    for (int ms = 0; ms < 3000; ms += 100) {
        if (ms % 1000 == 0) {
            ASSERT_EQ(inject_from(host, datagram(id, "192.168.1.20:7790", last)), 1);
        }
        const char* endpoint = ms < 1500 ? "192.168.1.66:7777" : "192.168.1.20:7790";
        ASSERT_EQ(inject_from(stranger, datagram(id, endpoint, last, "Game", "1.0", "Not Friday")), 1);
        g_now += 100;

        const std::vector<VNetLanBeaconRow> hosts = rows_from(host);
        ASSERT_EQ(hosts.size(), 1u) << ms;
        EXPECT_STREQ(hosts[0].endpoint, "192.168.1.20:7790");
        EXPECT_STREQ(hosts[0].room_name, "Room");
        EXPECT_STREQ(hosts[0].room_id, id.c_str());
    }
    // The stranger's own two rows, each as it last sent it.
    const std::vector<VNetLanBeaconRow> its = rows_from(stranger);
    ASSERT_EQ(its.size(), 2u);
    EXPECT_STREQ(its[0].endpoint, "192.168.1.66:7777");
    EXPECT_STREQ(its[1].endpoint, "192.168.1.20:7790");
    EXPECT_EQ(vnet_lan_beacon_count(m_listener), 3);
    // The id the two senders give different endpoints names no one room.
    char endpoint[64] = "x";
    EXPECT_EQ(vnet_lan_beacon_lookup(m_listener, id.c_str(), endpoint, sizeof endpoint), 0);
    EXPECT_STREQ(endpoint, "");
}

// Regression: 40 rooms from one stranger filled all 32 slots and pushed the real room out. One
// sender holds at most its share; at its share it replaces its own room heard longest ago.
TEST_F(LanBeacon, OneSenderCannotTakeTheWholeTable) {
    const std::string last = "pw=0 players=1 max=2 started=0";
    const uint32_t host = 0xC0A80114u;
    const uint32_t stranger = 0xC0A80142u;
    ASSERT_EQ(inject_from(host, datagram("lan:real", "192.168.1.20:7790", last)), 1);
    for (int i = 0; i < 40; i++) {
        g_now += 1;
        ASSERT_EQ(inject_from(stranger, datagram("lan:fake" + std::to_string(i),
                                                 "10.9.0." + std::to_string(i + 1) + ":7777", last)),
                  1);
    }
    const std::vector<VNetLanBeaconRow> its = rows_from(stranger);
    ASSERT_EQ(its.size(), static_cast<size_t>(VNET_LAN_BEACON_SLOTS_PER_SENDER));
    for (const VNetLanBeaconRow& row : its) {
        const int n = std::stoi(std::string(row.room_id).substr(8));
        EXPECT_GE(n, 40 - VNET_LAN_BEACON_SLOTS_PER_SENDER) << row.room_id << ": not among its newest";
    }
    ASSERT_EQ(rows_from(host).size(), 1u);
    EXPECT_STREQ(rows_from(host)[0].room_id, "lan:real");
    // The rest of the table stays open to other hosts.
    for (uint32_t other = 1; other <= 20; other++)
        ASSERT_EQ(inject_from(0x0A010000u + other,
                              datagram("lan:other", "10.1.0." + std::to_string(other) + ":7777", last)),
                  1);
    EXPECT_EQ(vnet_lan_beacon_count(m_listener), 1 + VNET_LAN_BEACON_SLOTS_PER_SENDER + 20);
    EXPECT_EQ(rows_from(host).size(), 1u);
}

TEST_F(LanBeacon, ARoomSilentForMoreThanFiveSecondsIsNoLongerListed) {
    ASSERT_EQ(inject(datagram("lan:quiet", "10.0.0.1:7777", "pw=0 players=1 max=2 started=0")), 1);
    char endpoint[64];
    VNetLanBeaconRow row{};
    g_now += 5000;
    EXPECT_EQ(vnet_lan_beacon_count(m_listener), 1);
    EXPECT_EQ(vnet_lan_beacon_lookup(m_listener, "lan:quiet", endpoint, sizeof endpoint), 1);
    g_now += 1;
    EXPECT_EQ(vnet_lan_beacon_count(m_listener), 0);
    EXPECT_EQ(vnet_lan_beacon_get(m_listener, 0, &row), 0);
    EXPECT_EQ(vnet_lan_beacon_lookup(m_listener, "lan:quiet", endpoint, sizeof endpoint), 0);
    EXPECT_STREQ(endpoint, "");
    // It still holds its slot: hearing it again reuses that slot.
    EXPECT_STREQ(m_listener->slots[0].row.room_id, "lan:quiet");
    ASSERT_EQ(inject(datagram("lan:quiet", "10.0.0.1:7777", "pw=0 players=2 max=2 started=0")), 1);
    EXPECT_EQ(vnet_lan_beacon_count(m_listener), 1);
    EXPECT_STREQ(m_listener->slots[1].row.room_id, "");
}

TEST_F(LanBeacon, PublisherSendsAtOnceThenOncePerSecondAndRefusesLoopback) {
    // Nothing is broadcast from this machine's network: the OS table records the sends.
    static int sends = 0;
    static std::string last_sent;
    static VNetSockAddr last_to{};
    VNetOsTable table = *vnet_os_system_table();
    table.sendto = [](void*, uint64_t, const void* bytes, int length, const VNetSockAddr* to) {
        sends++;
        last_sent.assign(static_cast<const char*>(bytes), static_cast<size_t>(length));
        last_to = *to;
        return length;
    };
    const VNetOsTable before = vnet_os_set_table(&table);
    sends = 0;

    ASSERT_EQ(vnet_lan_beacon_publish_open(&m_publisher, 0), 0);
    EXPECT_EQ(m_publisher->port, VNET_LAN_BEACON_PORT);
    EXPECT_EQ(vnet_lan_beacon_publish_tick(m_publisher), 0);  // nothing set: nothing sent
    EXPECT_EQ(sends, 0);

    VNetLanBeaconRow row{};
    std::strcpy(row.room_id, "lan:127.0.0.1:7777");
    std::strcpy(row.endpoint, "127.0.0.1:7777");
    EXPECT_EQ(vnet_lan_beacon_publish_set_room(m_publisher, &row), -1);
    EXPECT_EQ(vnet_lan_beacon_publish_tick(m_publisher), 0);
    EXPECT_EQ(sends, 0);

    ASSERT_EQ(vnet_lan_beacon_publish_set(m_publisher, "lan:10.0.0.1:7777", "10.0.0.1:7777", "Game"), 0);
    EXPECT_EQ(vnet_lan_beacon_publish_tick(m_publisher), 0);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(vnet_sockaddr_address(&last_to), 0xFFFFFFFFu);
    EXPECT_EQ(vnet_sockaddr_port(&last_to), VNET_LAN_BEACON_PORT);
    g_now += 999;
    EXPECT_EQ(vnet_lan_beacon_publish_tick(m_publisher), 0);
    EXPECT_EQ(sends, 1);
    g_now += 1;
    EXPECT_EQ(vnet_lan_beacon_publish_tick(m_publisher), 0);
    EXPECT_EQ(sends, 2);
    // What was sent is what a listener accepts.
    EXPECT_EQ(inject(last_sent), 1);
    char endpoint[64];
    EXPECT_EQ(vnet_lan_beacon_lookup(m_listener, "lan:10.0.0.1:7777", endpoint, sizeof endpoint), 1);

    // A refused row clears the announcement.
    EXPECT_EQ(vnet_lan_beacon_publish_set(m_publisher, "lan:x", "8.8.8.8:7777", "Game"), -1);
    g_now += 5000;
    EXPECT_EQ(vnet_lan_beacon_publish_tick(m_publisher), 0);
    EXPECT_EQ(sends, 2);

    // Roles are not mixed.
    EXPECT_EQ(vnet_lan_beacon_publish_tick(m_listener), -1);
    EXPECT_EQ(vnet_lan_beacon_publish_set_room(m_listener, &row), -1);
    EXPECT_EQ(
        vnet_lan_beacon_listen_inject(m_publisher, last_sent.data(), static_cast<int>(last_sent.size())), 0);
    EXPECT_EQ(vnet_lan_beacon_listen_pump(m_publisher), 0);
    vnet_os_set_table(&before);
}

TEST_F(LanBeacon, AFailedSendStaysDue) {
    static int attempts = 0;
    static bool fail = true;
    VNetOsTable table = *vnet_os_system_table();
    table.sendto = [](void*, uint64_t, const void*, int length, const VNetSockAddr*) {
        attempts++;
        return fail ? -1 : length;
    };
    const VNetOsTable before = vnet_os_set_table(&table);
    attempts = 0;
    ASSERT_EQ(vnet_lan_beacon_publish_open(&m_publisher, 40001), 0);
    ASSERT_EQ(vnet_lan_beacon_publish_set(m_publisher, "lan:r", "192.168.0.2:7777", "Game"), 0);
    EXPECT_EQ(vnet_lan_beacon_publish_tick(m_publisher), -1);
    fail = false;
    EXPECT_EQ(vnet_lan_beacon_publish_tick(m_publisher), 0);  // tried again at once
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(vnet_lan_beacon_publish_tick(m_publisher), 0);
    EXPECT_EQ(attempts, 2);
    vnet_os_set_table(&before);
}

TEST_F(LanBeacon, ListenerPumpReadsDatagramsSentToItsPort) {
    // A second listener on a test port of its own, fed over loopback.
    const int port = vnet_test_ephemeral_port();
    ASSERT_GT(port, 0);
    VNetLanBeacon* listener = nullptr;
    ASSERT_EQ(vnet_lan_beacon_listen_open(&listener, static_cast<uint16_t>(port)), 0);
    uint64_t sender = vnet_os_socket_create_dgram();
    ASSERT_TRUE(vnet_os_socket_valid(sender));
    const VNetSockAddr to = vnet_sockaddr_ipv4(0x7F000001u, static_cast<uint16_t>(port));
    const std::string good = datagram("lan:pumped", "10.0.0.7:7777", "pw=0 players=1 max=2 started=0");
    const std::string bad = datagram("lan:bad", "127.0.0.1:7777", "pw=0 players=1 max=2 started=0");
    ASSERT_EQ(vnet_os_sendto(sender, good.data(), static_cast<int>(good.size()), &to),
              static_cast<int>(good.size()));
    ASSERT_EQ(vnet_os_sendto(sender, bad.data(), static_cast<int>(bad.size()), &to),
              static_cast<int>(bad.size()));
    ASSERT_EQ(vnet_os_poll_recv(listener->socket, 1000), 1);
    int accepted = 0;
    for (int i = 0; i < 50 && accepted == 0; i++) {
        accepted += vnet_lan_beacon_listen_pump(listener);
        if (!accepted) vnet_os_sleep_micros(2000);
    }
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(vnet_lan_beacon_count(listener), 1);
    VNetLanBeaconRow row{};
    uint32_t from = 0;
    ASSERT_EQ(vnet_lan_beacon_get_from(listener, 0, &row, &from), 1);
    EXPECT_EQ(from, 0x7F000001u) << "filed as heard from the address it came from";
    // A second listener can share the port on this machine.
    VNetLanBeacon* second = nullptr;
    EXPECT_EQ(vnet_lan_beacon_listen_open(&second, static_cast<uint16_t>(port)), 0);
    vnet_lan_beacon_close(&second);
    vnet_os_socket_destroy(&sender);
    vnet_lan_beacon_close(&listener);
    EXPECT_EQ(listener, nullptr);
}

}  // namespace
