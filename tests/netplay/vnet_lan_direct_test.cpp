// Guards the Direct IP room protocol on real loopback sockets against joins that take the wrong
// answer (a refusal read as another, a repeated request taken for a new guest), fields read with
// the wrong defaults or past their ranges, chat that carries control bytes or overflows its
// ring, datagrams from strangers or of the wrong shape acted on, password guessing without end,
// a host that cannot tell when its guest went silent, and a blocking join that waits forever or
// leaves its socket open.
#include "netplay/vnet_lan_direct.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lan_raw_socket.h"
#include "netplay/vnet/vnet_address.h"
#include "test_ports.h"
#include "test_wait.h"
#include "vnet_test_resolver.h"
#include "vnet_virtual_clock.h"

namespace {

// A failed port search is recorded with EXPECT, which does not stop the caller: the bad number is
// still returned, and the later open or join then fails as well.
int free_port() {
    const int port = vnet_test_ephemeral_port();
    EXPECT_GT(port, 0);
    return port;
}

std::string endpoint(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Ends each line with a newline, the last one included, so {"VNETDJ1", "JOIN_NAK", "full"} becomes
// "VNETDJ1\nJOIN_NAK\nfull\n". Tests compare whole answers against this text, so a missing final
// newline counts as a difference.
std::string dgram(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// The order of the lines is the protocol's: game, version, password, player. No argument may be
// null, since each one is turned into a std::string.
std::string join_req(const char* game, const char* version, const char* password, const char* player) {
    return dgram({"VNETDJ1", "JOIN_REQ", game, version, password, player});
}

// The match settings differ from the values a guest falls back to (delay 2, rollback 0, prediction
// 4, variant 0), so a test can tell a value that was carried over from one that was defaulted.
// Guest name, start flag and session number stay zero from the initialiser.
VNetLanRoom host_room() {
    VNetLanRoom r{};
    std::strcpy(r.room_name, "Friday");
    std::strcpy(r.game_name, "Game");
    std::strcpy(r.game_version, "1.2");
    std::strcpy(r.host_endpoint, "127.0.0.1:7777");
    std::strcpy(r.host_name, "Ann");
    std::strcpy(r.password, "pw");
    r.input_delay = 5;
    r.rollback = 1;
    r.prediction = 9;
    r.session_variant = 3;
    std::strcpy(r.mod_set, "mods=a");
    return r;
}

// A host on a free port of 127.0.0.1 with a room, and helpers to join it.
class DirectRoom : public ::testing::Test {
   protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown, which then meets
    // handles that are null.
    void SetUp() override {
        m_room = host_room();
        m_port = free_port();
        ASSERT_EQ(vnet_lan_direct_host_open(&m_host, endpoint(m_port).c_str(), &m_room), 0);
    }
    // Closing takes the address of the handle and sets it to null, so a test may close its guest
    // early and still pass through here. Tests that never joined arrive with m_guest null.
    void TearDown() override {
        vnet_lan_direct_guest_close(&m_guest);
        vnet_lan_direct_host_close(&m_host);
    }
    // Both ends run on the test's own thread, so the host answers nothing unless this is called.
    // The changes reported by each pump are added up, which lets a test assert that a join counted
    // exactly once over however many pumps it took.
    int pump_host() {
        const int changed = vnet_lan_direct_host_pump(m_host, &m_room, &m_host_rtt);
        m_host_changes += changed;
        return changed;
    }
    // Joins a guest, pumping the host meanwhile; the poll's last answer.
    int join(const char* password = "pw", const char* player = "Bob") {
        int result = vnet_lan_direct_guest_join_begin(endpoint(m_port).c_str(), "Game", "1.2", password,
                                                      player, nullptr, &m_guest);
        // The request could not even be started, so there is no guest to poll.
        if (result != 0) return result;
        // An answer of 1 means still joining. If the wait runs out the result stays 1, so a caller
        // that asserts 0 fails instead of going on with half a join.
        pellory_test_wait_until([&] {
            pump_host();
            result = vnet_lan_direct_guest_join_poll(m_guest, &m_guest_room);
            return result != 1;
        });
        return result;
    }
    // Pumps the guest until it answers non-zero (or the time is up): that answer.
    int pump_guest(int ms = 2000) {
        // Zero means that nothing was reported before the time ran out. Tests with a short limit
        // use that to let a message arrive, or to show that a datagram led to no event; in the
        // second case the whole limit is spent waiting.
        int result = 0;
        pellory_test_wait_until(
            [&] {
                pump_host();
                result = vnet_lan_direct_guest_pump(m_guest, &m_guest_room, &m_guest_rtt);
                return result != 0;
            },
            ms);
        return result;
    }
    // What the host sends from its own socket, as its own messages would come.
    void host_sends(const std::string& text) {
        // The text has to leave from the host's own socket, because the guest drops room messages
        // from any other address as foreign. The assertion returns from this helper only, not from
        // the test that called it.
        ASSERT_TRUE(m_host->connected);
        EXPECT_EQ(vnet_os_sendto(m_host->socket, text.data(), static_cast<int>(text.size()), &m_host->peer),
                  static_cast<int>(text.size()));
    }
    // Asks the socket itself for its port, so that tests can aim datagrams at the guest from
    // elsewhere and compare the port with the peer the host recorded.
    int guest_port() const {
        VNetSockAddr local{};
        vnet_os_local_address(m_guest->socket, &local);
        return vnet_sockaddr_port(&local);
    }

    // m_room is the host application's record, which the host's pump updates when a guest joins or
    // leaves. m_guest_room is the guest's copy, filled by the join and by later messages;
    // comparing the two shows what crossed the wire.
    VNetLanRoom m_room{}, m_guest_room{};
    VNetLanDirectHost* m_host = nullptr;
    VNetLanDirectGuest* m_guest = nullptr;
    int m_port = 0;
    // Sum of all changes the host's pumps have reported since SetUp, not the result of the last
    // one.
    int m_host_changes = 0;
    // Minus one stands for no measurement yet. A real round trip on loopback may be 0 ms, so zero
    // could not serve as the mark.
    int m_host_rtt = -1, m_guest_rtt = -1;
};

// ---- joining ------------------------------------------------------------------------------------

TEST_F(DirectRoom, GuestJoinsAndCarriesTheRoom) {
    ASSERT_EQ(join(), 0);
    // The host was pumped repeatedly during the join, yet only the pump that seated the guest may
    // report a change.
    EXPECT_EQ(m_host_changes, 1);
    EXPECT_STREQ(m_room.guest_name, "Bob");
    EXPECT_TRUE(m_host->connected);
    EXPECT_EQ(vnet_sockaddr_port(&m_host->peer), guest_port());
    const VNetLanRoom& g = m_guest_room;
    EXPECT_STREQ(g.room_name, "Friday");
    EXPECT_STREQ(g.host_endpoint, "127.0.0.1:7777");
    EXPECT_STREQ(g.host_name, "Ann");
    EXPECT_STREQ(g.guest_name, "Bob");
    EXPECT_STREQ(g.game_name, "Game");
    EXPECT_STREQ(g.game_version, "1.2");
    EXPECT_STREQ(g.password, "");  // never sent back
    EXPECT_EQ(g.input_delay, 5);
    EXPECT_EQ(g.rollback, 1);
    EXPECT_EQ(g.prediction, 9);
    EXPECT_EQ(g.session_variant, 3);
    EXPECT_STREQ(g.mod_set, "mods=a");
    EXPECT_EQ(g.started, 0);

    // The joined guest asking again gets its answer again and no second join; after the start
    // it is refused.
    const std::string request = m_guest->join_request;
    // Sends the saved request straight through the guest's socket and reads the answer there too,
    // going around the guest's own poll and pump. The host therefore sees the same address and
    // port as before, and the raw bytes of its answer can be compared.
    auto resend = [&] {
        EXPECT_EQ(
            vnet_os_sendto(m_guest->socket, request.data(), static_cast<int>(request.size()), &m_guest->host),
            static_cast<int>(request.size()));
        std::string answer;
        pellory_test_wait_until([&] {
            pump_host();
            char buffer[2100];
            VNetSockAddr from{};
            int would_block = 0;
            const int n = vnet_os_recvfrom(m_guest->socket, buffer, sizeof buffer, &from, &would_block);
            if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
            // An empty read only means that the answer is not there yet, so the loop pumps the
            // host again.
            return n > 0;
        });
        return answer;
    };
    // rfind with position 0 is a prefix test: it gives 0 only if the answer starts with this text.
    // The prefix fixes the order of the first fields: endpoint, host name, guest name, host seat,
    // room name.
    EXPECT_EQ(resend().rfind("VNETDJ1\nJOIN_OK\n127.0.0.1:7777\nAnn\nBob\n0\nFriday\n", 0), 0u);
    EXPECT_EQ(m_host_changes, 1);
    m_room.started = 1;
    // The very request that was answered with JOIN_OK a moment ago is now refused: the start is
    // checked even for the guest who already holds the seat.
    EXPECT_EQ(resend(), "VNETDJ1\nJOIN_NAK\nstarted\n");
    EXPECT_EQ(m_host_changes, 1);
}

// Identity and password are judged before the seat. With Bob seated, a wrong version is still
// answered "identity" and a wrong password "password"; only a request that is right in both learns
// that the room is full.
TEST_F(DirectRoom, OthersAreRefusedWhileTheSeatIsTaken) {
    ASSERT_EQ(join(), 0);
    RawSocket other;
    struct Case {
        std::string request;
        const char* answer;
    } const cases[] = {
        {join_req("Game", "1.2", "pw", "Eve"), "full"},
        {join_req("Other", "1.2", "pw", "Eve"), "identity"},
        {join_req("Game", "1.3", "pw", "Eve"), "identity"},
        {join_req("Game", "1.2", "PW", "Eve"), "password"},
        {dgram({"VNETDJ1", "JOIN_REQ", "Game", "1.2"}), "password"},  // an absent password is empty
    };
    for (const Case& c : cases) {
        other.send(c.request, m_port);
        // The callback pumps the host while the socket waits. Without it the host, which runs on
        // this same thread, would not get to answer.
        const std::string answer = other.receive(2000, nullptr, [&] { pump_host(); });
        EXPECT_EQ(answer, dgram({"VNETDJ1", "JOIN_NAK", c.answer})) << c.request;
    }
    EXPECT_STREQ(m_room.guest_name, "Bob");
    EXPECT_EQ(m_host_changes, 1);
}

// Here a raw socket plays the host, so the test can write refusals that a real host might not
// send. A reason that is unknown, missing or in another letter case falls back to -1 instead of
// being taken for one of the known codes.
TEST(DirectJoin, RefusalReasons) {
    struct Case {
        std::string nak;
        int code;
    } const cases[] = {
        {dgram({"VNETDJ1", "JOIN_NAK", "identity"}), -4}, {dgram({"VNETDJ1", "JOIN_NAK", "password"}), -3},
        {dgram({"VNETDJ1", "JOIN_NAK", "started"}), -5},  {dgram({"VNETDJ1", "JOIN_NAK", "full"}), -2},
        {dgram({"VNETDJ1", "JOIN_NAK", "banned"}), -1},   {dgram({"VNETDJ1", "JOIN_NAK"}), -1},
        {dgram({"VNETDJ1", "JOIN_NAK", "FULL"}), -1},
    };
    for (const Case& c : cases) {
        RawSocket host;
        VNetLanDirectGuest* guest = nullptr;
        ASSERT_EQ(vnet_lan_direct_guest_join_begin(endpoint(host.port()).c_str(), "Game", "1.2", "pw", "Bob",
                                                   nullptr, &guest),
                  0);
        int from = 0;
        // The first request goes out from the begin call itself, as no poll has run yet. Receiving
        // it also gives the port to which the refusal must be sent.
        ASSERT_EQ(host.receive(2000, &from), join_req("Game", "1.2", "pw", "Bob"));
        host.send(c.nak, from);
        VNetLanRoom room{};
        int result = 1;
        pellory_test_wait_until(
            [&] { return (result = vnet_lan_direct_guest_join_poll(guest, &room)) != 1; });
        EXPECT_EQ(result, c.code) << c.nak;
        // The refusal stays until the guest is closed.
        EXPECT_EQ(vnet_lan_direct_guest_join_poll(guest, &room), c.code) << c.nak;
        // A refused guest is still a valid handle, so pumping it reports 0, no event, unlike the
        // -1 given for a null guest.
        EXPECT_EQ(vnet_lan_direct_guest_pump(guest, &room, nullptr), 0);
        vnet_lan_direct_guest_close(&guest);
        EXPECT_EQ(guest, nullptr);
    }
}

TEST(DirectJoin, JoinOkFieldsAndTheirDefaults) {
    // The fields follow the JOIN_OK order: endpoint, host name, guest name, host seat, room name,
    // game, version, delay, rollback, prediction, variant, mod set. An absent host name becomes
    // "Host" while an empty one stays empty. Numbers are held in range, so delay 99 gives 20 and
    // prediction 40 gives 16; letters give the default. The room name literal is split before
    // "day" because d and a are hex digits and would be read as part of the \xae escape.
    struct Case {
        const char* name;
        std::vector<std::string> fields;  // after the type line
        // Null means that the guest must fall back to the address it dialled, which is known only
        // once the raw socket has its port.
        const char* host_endpoint;
        const char* host_name;
        const char* guest_name;
        int host_seat;
        const char* room_name;
        const char* game;
        int delay, rollback, prediction, variant;
        const char* mod_set;
    } const cases[] = {
        {"every field",
         {"10.0.0.2:7000", "Ann", "Bo", "1", "Room", "G2", "9.9", "7", "1", "12", "-4", "m"},
         "10.0.0.2:7000",
         "Ann",
         "Bo",
         1,
         "Room",
         "G2",
         7,
         1,
         12,
         -4,
         "m"},
        {"nothing after the type", {}, nullptr, "Host", "Bob", 0, "LAN Lobby", "Game", 2, 0, 4, 0, ""},
        {"empty lines",
         {"", "", "", "", "", "", "", "", "", "", "", ""},
         nullptr,
         "",
         "Bob",
         0,
         "LAN Lobby",
         "Game",
         2,
         0,
         4,
         0,
         ""},
        {"out of range and letters",
         {"", "Ann", "", "1 ", "", "", "", "1", "yes", "40", "x", ""},
         nullptr,
         "Ann",
         "Bob",
         0,
         "LAN Lobby",
         "Game",
         2,
         0,
         16,
         0,
         ""},
        {"a room name with ESC, a right-to-left override and BEL",
         {"", "Ann", "", "0",
          "\x1b[2JFri\xe2\x80\xae"
          "day\x07"},
         nullptr,
         "Ann",
         "Bob",
         0,
         "[2JFriday",
         "Game",
         2,
         0,
         4,
         0,
         ""},
        {"a room name of nothing but those",
         {"", "Ann", "", "0", "\x1b\xe2\x80\xae\x07"},
         nullptr,
         "Ann",
         "Bob",
         0,
         "LAN Lobby",
         "Game",
         2,
         0,
         4,
         0,
         ""},
        {"prediction of letters, big delay",
         {"", "Ann", "", "0", "", "", "", "99", "5", "abc", "12x", ""},
         nullptr,
         "Ann",
         "Bob",
         0,
         "LAN Lobby",
         "Game",
         20,
         1,
         4,
         0,
         ""},
    };
    for (const Case& c : cases) {
        RawSocket host;
        VNetLanDirectGuest* guest = nullptr;
        const std::string dialled = endpoint(host.port());
        ASSERT_EQ(
            vnet_lan_direct_guest_join_begin(dialled.c_str(), "Game", "1.2", "", "Bob", nullptr, &guest), 0);
        // The guest's port is learnt from its request, and the crafted JOIN_OK goes back to it.
        int from = 0;
        ASSERT_FALSE(host.receive(2000, &from).empty());
        std::string ok = "VNETDJ1\nJOIN_OK\n";
        // A case with fewer fields yields a shorter datagram, so its last lines are absent rather
        // than empty. The two are different inputs, as the host name shows.
        for (const std::string& f : c.fields) ok += f + "\n";
        host.send(ok, from);
        VNetLanRoom room;
        // Filled with a non-zero pattern so that a field the join forgets to set shows up as
        // rubbish. With a zeroed room, the checks for an empty password, start 0 and session 0
        // would pass even if nothing had been written.
        std::memset(&room, 0x5A, sizeof room);
        int result = 1;
        pellory_test_wait_until(
            [&] { return (result = vnet_lan_direct_guest_join_poll(guest, &room)) != 1; });
        ASSERT_EQ(result, 0) << c.name;
        EXPECT_STREQ(room.host_endpoint, c.host_endpoint ? c.host_endpoint : dialled.c_str()) << c.name;
        EXPECT_STREQ(room.host_name, c.host_name) << c.name;
        EXPECT_STREQ(room.guest_name, c.guest_name) << c.name;
        EXPECT_EQ(room.host_seat, c.host_seat) << c.name;
        EXPECT_STREQ(room.room_name, c.room_name) << c.name;
        EXPECT_STREQ(room.game_name, c.game) << c.name;
        EXPECT_EQ(room.input_delay, c.delay) << c.name;
        EXPECT_EQ(room.rollback, c.rollback) << c.name;
        EXPECT_EQ(room.prediction, c.prediction) << c.name;
        EXPECT_EQ(room.session_variant, c.variant) << c.name;
        EXPECT_STREQ(room.mod_set, c.mod_set) << c.name;
        EXPECT_STREQ(room.password, "") << c.name;
        EXPECT_EQ(room.started, 0) << c.name;
        EXPECT_EQ(room.session_number, 0u) << c.name;
        vnet_lan_direct_guest_close(&guest);
    }
}

// Shows that polling is what drives the resends, and that an unanswered join keeps reporting 1
// with no timeout of its own within this second.
TEST(DirectJoin, RequestIsSentAgainWhileNoAnswerComes) {
    RawSocket host;
    VNetLanDirectGuest* guest = nullptr;
    ASSERT_EQ(vnet_lan_direct_guest_join_begin(endpoint(host.port()).c_str(), "Game", "1.2", "pw", "",
                                               nullptr, &guest),
              0);
    VNetLanRoom room{};
    int requests = 0;
    const uint64_t start = vnet_os_monotonic_ms();
    while (vnet_os_monotonic_ms() - start < 1000) {
        EXPECT_EQ(vnet_lan_direct_guest_join_poll(guest, &room), 1);
        // Waiting up to 5 ms here also paces the loop, so the guest is polled often enough for
        // each resend to go out close to its time.
        if (!host.receive(5).empty()) requests++;
    }
    // At once, then every 400 ms: three within the second.
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(vnet_lan_direct_guest_ping(guest), -1);  // still joining
    EXPECT_EQ(vnet_lan_direct_guest_leave(guest), 0);  // nothing to leave yet
    // Proves that the leave sent nothing. No resend can disturb this check either, because the
    // guest is no longer polled.
    EXPECT_TRUE(host.receive(50).empty());
    vnet_lan_direct_guest_close(&guest);
}

// ---- arguments ------------------------------------------------------------------------------------

TEST(DirectArguments, EndpointsAndNames) {
    VNetTestResolver names;  // the name below is not asked of a nameserver
    const std::string long_host(300, 'h');
    const std::string long_password(2100, 'p');
    // The result -7 marks arguments that are malformed, such as a port outside 1 to 65535, a
    // missing host or an empty game. The last case is well formed but its name cannot be resolved,
    // which gives -1 instead.
    struct Case {
        std::string host_endpoint;
        const char* game;
        std::string password;
        int result;
    } const cases[] = {
        {"", "Game", "", -7},
        {"127.0.0.1", "Game", "", -7},
        {":7780", "Game", "", -7},
        {"127.0.0.1:", "Game", "", -7},
        {"127.0.0.1:0", "Game", "", -7},
        {"127.0.0.1:65536", "Game", "", -7},
        {"127.0.0.1:77a", "Game", "", -7},
        {long_host + ":7777", "Game", "", -7},
        {"127.0.0.1:7777", "", "", -7},
        {"127.0.0.1:7777", nullptr, "", -7},
        {"127.0.0.1:7777", "Game", long_password, -7},
        {"no-such-host.invalid:7777", "Game", "", -1},
    };
    for (const Case& c : cases) {
        VNetLanDirectGuest* guest = nullptr;
        EXPECT_EQ(vnet_lan_direct_guest_join_begin(c.host_endpoint.c_str(), c.game, "1.2", c.password.c_str(),
                                                   "Bob", nullptr, &guest),
                  c.result)
            << c.host_endpoint.substr(0, 40);
        // A failed begin must leave no handle behind, so the caller has nothing to close.
        EXPECT_EQ(guest, nullptr);
    }

    const VNetLanRoom room = host_room();
    // Port 0 is refused as well, so a host cannot ask the system to pick a port for it; that is
    // why the tests look for a free one first.
    for (const char* bind : {"", "7777", ":abc", ":0", "127.0.0.1:65536", "127.0.0.1:"}) {
        VNetLanDirectHost* host = nullptr;
        EXPECT_EQ(vnet_lan_direct_host_open(&host, bind, &room), -7) << bind;
        EXPECT_EQ(host, nullptr);
    }
    VNetLanDirectHost* host = nullptr;
    EXPECT_EQ(vnet_lan_direct_host_open(&host, nullptr, &room), -7);
    EXPECT_EQ(vnet_lan_direct_host_open(nullptr, "127.0.0.1:7777", &room), -7);
    // Null contexts.
    EXPECT_EQ(vnet_lan_direct_host_pump(nullptr, nullptr, nullptr), 0);
    // The codes for a null context differ from call to call: -7 from some, -1 from others, and 0
    // from the host's pump, where it reads as no change. Callers that compare against a particular
    // code depend on these.
    EXPECT_EQ(vnet_lan_direct_host_notify_room(nullptr, &room), -7);
    EXPECT_EQ(vnet_lan_direct_host_notify_close(nullptr), -7);
    EXPECT_EQ(vnet_lan_direct_host_notify_kick(nullptr), -1);
    EXPECT_EQ(vnet_lan_direct_guest_pump(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(vnet_lan_direct_guest_send_chat(nullptr, "id", "hi"), -7);
    EXPECT_EQ(vnet_lan_direct_guest_leave(nullptr), -1);
    // This is a null pointer to the handle, a different case from the null handle that TearDown
    // may pass.
    vnet_lan_direct_host_close(nullptr);
    vnet_lan_direct_guest_close(nullptr);
}

// ---- the room's life ------------------------------------------------------------------------------

TEST_F(DirectRoom, PingsAnswerAnySenderAndMeasureOnlyPastTokens) {
    // This socket has not joined, yet its pings are answered. A ping without a token comes back
    // with "0", and any other token is returned as it was sent.
    RawSocket other;
    other.send(dgram({"VNETDJ1", "PING"}), m_port);
    EXPECT_EQ(other.receive(2000, nullptr, [&] { pump_host(); }), dgram({"VNETDJ1", "PONG", "0"}));
    other.send(dgram({"VNETDJ1", "PING", "123"}), m_port);
    EXPECT_EQ(other.receive(2000, nullptr, [&] { pump_host(); }), dgram({"VNETDJ1", "PONG", "123"}));

    ASSERT_EQ(join(), 0);
    EXPECT_EQ(vnet_lan_direct_guest_ping(m_guest), 0);
    EXPECT_EQ(pump_guest(), VNET_LAN_GUEST_ROUND_TRIP);
    EXPECT_GE(m_guest_rtt, 0);
    // The limit matches the longest time pump_guest waits, so a larger figure could not be a true
    // measurement.
    EXPECT_LT(m_guest_rtt, 2000);

    // A token from the future, or not a number, measures nothing.
    m_guest_rtt = -1;
    // The token is a time in milliseconds on the monotonic clock. It lies 100 seconds ahead so
    // that it is still in the future when the guest reads it, even on a slow machine.
    const uint64_t later = vnet_os_monotonic_ms() + 100000;
    for (const std::string& token :
         {std::to_string(later), std::string("12ab"), std::string("-5"), std::string()}) {
        other.send(dgram({"VNETDJ1", "PONG", token}), guest_port());
        EXPECT_EQ(pump_guest(300), 0) << token;
    }
    EXPECT_EQ(m_guest_rtt, -1);

    EXPECT_EQ(vnet_lan_direct_host_ping(m_host), 0);
    // The guest must be pumped to answer the ping and the host to read the answer. Passing null
    // for the round trip is allowed when the caller has no use for it.
    pellory_test_wait_until([&] {
        vnet_lan_direct_guest_pump(m_guest, &m_guest_room, nullptr);
        pump_host();
        return m_host_rtt >= 0;
    });
    EXPECT_GE(m_host_rtt, 0);
}

TEST_F(DirectRoom, ChatIsSanitisedCutAndRinged) {
    // CR and LF each become a space, which is why "two\r\nlines" keeps two of them. Other control
    // bytes, the tab included, are removed, while 0x7f and the UTF-8 bytes of the accented letter
    // stay. Text with nothing left is refused.
    struct Case {
        std::string text;
        const char* kept;  // null: refused
    } const cases[] = {
        {"hello", "hello"},
        {"two\r\nlines", "two  lines"},
        {"bell\a tab\t nul-free \x7f\xc3\xa9", "bell tab nul-free \x7f\xc3\xa9"},
        {"\x01\x02\x1b", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        char out[VNET_LAN_CHAT_TEXT + 1];
        vnet_lan_chat_sanitise(c.text.c_str(), out);
        EXPECT_STREQ(out, c.kept ? c.kept : "") << c.text;
        // No guest has joined yet: a line the host sends still goes into its own ring and counts
        // as sent.
        EXPECT_EQ(vnet_lan_direct_host_send_chat(m_host, "h1", "Ann", c.text.c_str()), c.kept ? 0 : -7)
            << c.text;
    }
    VNetLanChatLine line{};
    // Lines come out in the order they were sent, and the refused ones must have left no entry in
    // between.
    for (const Case& c : cases) {
        if (!c.kept) continue;
        ASSERT_EQ(vnet_lan_direct_host_take_chat(m_host, &line), 1);
        EXPECT_STREQ(line.text, c.kept);
        EXPECT_STREQ(line.sender_name, "Ann");
    }
    EXPECT_EQ(vnet_lan_direct_host_take_chat(m_host, &line), 0);

    // Seventeen lines into a ring of sixteen: the first is gone.
    for (int i = 1; i <= 17; i++)
        ASSERT_EQ(vnet_lan_direct_host_send_chat(m_host, "h1", "Ann", ("line " + std::to_string(i)).c_str()),
                  0);
    for (int i = 2; i <= 17; i++) {
        ASSERT_EQ(vnet_lan_direct_host_take_chat(m_host, &line), 1);
        EXPECT_EQ(std::string(line.text), "line " + std::to_string(i));
    }
    EXPECT_EQ(vnet_lan_direct_host_take_chat(m_host, &line), 0);

    // Between host and guest: 300 bytes arrive as 255, and the guest's line comes back under the
    // name the room gave it.
    ASSERT_EQ(join(), 0);
    const std::string long_text(300, 'x');
    ASSERT_EQ(vnet_lan_direct_host_send_chat(m_host, "h1", "Ann", long_text.c_str()), 0);
    ASSERT_EQ(vnet_lan_direct_host_take_chat(m_host, &line), 1);  // the host keeps its own line
    EXPECT_EQ(std::string(line.text), long_text.substr(0, 255));
    pump_guest(500);
    ASSERT_EQ(vnet_lan_direct_guest_take_chat(m_guest, &line), 1);
    EXPECT_EQ(std::string(line.text), long_text.substr(0, 255));
    EXPECT_STREQ(line.sender_id, "h1");
    EXPECT_EQ(vnet_lan_direct_guest_send_chat(m_guest, "g1", "\x01\x02"), -7);
    EXPECT_EQ(vnet_lan_direct_guest_send_chat(m_guest, "g1", "hi\nthere"), 0);
    // Looks at the ring's count directly, since taking the line would remove it before the checks
    // below. The guest sees its own line only after the host has received it and sent it back.
    pellory_test_wait_until([&] {
        pump_host();
        vnet_lan_direct_guest_pump(m_guest, &m_guest_room, nullptr);
        return m_guest->chat.count > 0;
    });
    ASSERT_EQ(vnet_lan_direct_host_take_chat(m_host, &line), 1);
    EXPECT_STREQ(line.text, "hi there");
    EXPECT_STREQ(line.sender_id, "g1");
    // A chat request carries just an id and the text, so the name can come only from the host's
    // record of who holds the seat.
    EXPECT_STREQ(line.sender_name, "Bob");
    ASSERT_EQ(vnet_lan_direct_guest_take_chat(m_guest, &line), 1);
    EXPECT_STREQ(line.sender_name, "Bob");
}

// The rows of the CAPS table build on one another and must stay in order. Rollback and prediction
// keep their last value when the line is empty, absent or letters; delay, variant and mod set are
// replaced each time, falling back to 2, 0 and the empty string. In the second row, for instance,
// rollback stays 0 from the row before and prediction 1 is raised to 2.
TEST_F(DirectRoom, MatchSettingsStartRoomAndSwaps) {
    ASSERT_EQ(join(), 0);
    // CAPS from the host: a normal update, then lines that keep or fall back.
    struct Case {
        std::vector<std::string> fields;
        int delay, rollback, prediction, variant;
        const char* mod_set;
    } const caps[] = {
        {{"3", "0", "20", "7", "mods=b"}, 3, 0, 16, 7, "mods=b"},
        {{"4", "", "1", "7", "mods=b"}, 4, 0, 2, 7, "mods=b"},  // empty rollback keeps 0
        {{"4", "1", "6", "0", ""}, 4, 1, 6, 0, ""},
        {{"4", "", "", "0", ""}, 4, 1, 6, 0, ""},            // empty lines keep rollback and prediction
        {{"abc", "yes", "zz", "1x", "m"}, 2, 1, 6, 0, "m"},  // letters keep them too
        {{}, 2, 1, 6, 0, ""},                                // absent lines
    };
    for (const Case& c : caps) {
        std::string text = "VNETDJ1\nCAPS\n";
        for (const std::string& f : c.fields) text += f + "\n";
        host_sends(text);
        pump_guest(200);
        EXPECT_EQ(m_guest_room.input_delay, c.delay) << text;
        EXPECT_EQ(m_guest_room.rollback, c.rollback) << text;
        EXPECT_EQ(m_guest_room.prediction, c.prediction) << text;
        EXPECT_EQ(m_guest_room.session_variant, c.variant) << text;
        EXPECT_STREQ(m_guest_room.mod_set, c.mod_set) << text;
    }

    // The host's own CAPS and ROOM carry its room.
    m_room.rollback = 0;
    m_room.prediction = 1;  // sent as 4
    m_room.host_seat = 1;
    // The result of 4 shows that the host replaces the value before sending. Had it sent 1 as it
    // stood, the guest would have raised it to 2, as in the table above.
    ASSERT_EQ(vnet_lan_direct_host_notify_caps(m_host, &m_room), 0);
    pump_guest(300);
    EXPECT_EQ(m_guest_room.rollback, 0);
    EXPECT_EQ(m_guest_room.prediction, 4);
    // The last row of the table left this at 2, so the 5 must have come from the host's room.
    EXPECT_EQ(m_guest_room.input_delay, 5);
    ASSERT_EQ(vnet_lan_direct_host_notify_room(m_host, &m_room), 0);
    pump_guest(300);
    EXPECT_EQ(m_guest_room.host_seat, 1);
    EXPECT_STREQ(m_guest_room.host_name, "Ann");
    // ROOM carries the host seat, host name, guest name and start flag. The guest name line is
    // present but empty, which clears the name, whereas an absent line leaves it alone.
    host_sends(dgram({"VNETDJ1", "ROOM", "0", "Ann2", "", "1"}));
    pump_guest(300);
    EXPECT_EQ(m_guest_room.host_seat, 0);
    EXPECT_STREQ(m_guest_room.host_name, "Ann2");
    EXPECT_STREQ(m_guest_room.guest_name, "");
    EXPECT_EQ(m_guest_room.started, 1);
    host_sends(dgram({"VNETDJ1", "ROOM", "1"}));  // absent names stay, absent start is 0
    pump_guest(300);
    EXPECT_STREQ(m_guest_room.host_name, "Ann2");
    EXPECT_EQ(m_guest_room.started, 0);

    // Swaps.
    EXPECT_EQ(vnet_lan_direct_guest_send_swap_request(m_guest), 0);
    // Watches the flag itself, because the take call clears it and is meant to be tested
    // afterwards.
    pellory_test_wait_until([&] {
        pump_host();
        return m_host->swap_requested != 0;
    });
    EXPECT_EQ(vnet_lan_direct_host_take_swap_request(m_host), 1);
    EXPECT_EQ(vnet_lan_direct_host_take_swap_request(m_host), 0);
    // Any non-zero answer counts as accepted: 5 goes in here and the guest reads 1.
    EXPECT_EQ(vnet_lan_direct_host_send_swap_result(m_host, 5), 0);
    pump_guest(300);
    int accepted = -1;
    EXPECT_EQ(vnet_lan_direct_guest_take_swap_result(m_guest, &accepted), 1);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(vnet_lan_direct_guest_take_swap_result(m_guest, &accepted), 0);

    // START with the largest session value; without a room record it still reports the start.
    host_sends(dgram({"VNETDJ1", "START", "6", "1", "8", "4294967295", "2", "mods=z"}));
    EXPECT_EQ(pump_guest(), VNET_LAN_GUEST_STARTED);
    EXPECT_EQ(m_guest_room.started, 1);
    EXPECT_EQ(m_guest_room.session_number, 4294967295u);
    EXPECT_EQ(m_guest_room.input_delay, 6);
    EXPECT_EQ(m_guest_room.prediction, 8);
    EXPECT_EQ(m_guest_room.session_variant, 2);
    EXPECT_STREQ(m_guest_room.mod_set, "mods=z");
    // One more than 32 bits can hold: the session number becomes 0, but the start itself is still
    // reported.
    host_sends(dgram({"VNETDJ1", "START", "6", "1", "8", "4294967296"}));
    EXPECT_EQ(pump_guest(), VNET_LAN_GUEST_STARTED);
    EXPECT_EQ(m_guest_room.session_number, 0u);
    m_room.session_number = 77;
    ASSERT_EQ(vnet_lan_direct_host_notify_start(m_host, &m_room), 0);
    int result = 0;
    // Pumps the guest directly because pump_guest would pass a room record, and this case is about
    // having none.
    pellory_test_wait_until(
        [&] { return (result = vnet_lan_direct_guest_pump(m_guest, nullptr, nullptr)) != 0; });
    EXPECT_EQ(result, VNET_LAN_GUEST_STARTED);
}

TEST_F(DirectRoom, LeaveKickAndClose) {
    ASSERT_EQ(join(), 0);
    EXPECT_EQ(vnet_lan_direct_guest_leave(m_guest), 0);
    pellory_test_wait_until([&] { return pump_host() != 0; });
    // One change for the join and one for the leave.
    EXPECT_EQ(m_host_changes, 2);
    EXPECT_STREQ(m_room.guest_name, "");
    EXPECT_FALSE(m_host->connected);
    // With the seat empty, kick, start and ping answer -1 because they need a guest. Close and
    // room answer 0, so the host application may call them without checking for one.
    EXPECT_EQ(vnet_lan_direct_host_notify_kick(m_host), -1);
    EXPECT_EQ(vnet_lan_direct_host_notify_close(m_host), 0);
    EXPECT_EQ(vnet_lan_direct_host_notify_room(m_host, &m_room), 0);
    EXPECT_EQ(vnet_lan_direct_host_notify_start(m_host, &m_room), -1);
    EXPECT_EQ(vnet_lan_direct_host_ping(m_host), -1);
    // Must come before the next join, which stores a new guest in the same pointer; the old one
    // and its socket would otherwise be lost.
    vnet_lan_direct_guest_close(&m_guest);

    // Zero kicks the guest and 1 closes the room. Either way the host drops its peer at once,
    // before the guest has read anything, and the guest reports the same removal. The first round
    // also shows that the earlier close notice did not stop the host from accepting joins.
    for (int close : {0, 1}) {
        ASSERT_EQ(join(), 0) << close;
        EXPECT_EQ(
            close ? vnet_lan_direct_host_notify_close(m_host) : vnet_lan_direct_host_notify_kick(m_host), 0);
        EXPECT_FALSE(m_host->connected);
        EXPECT_EQ(pump_guest(), VNET_LAN_GUEST_REMOVED) << close;
        vnet_lan_direct_guest_close(&m_guest);
        m_room.guest_name[0] = '\0';  // the host application frees the seat itself
    }
}

// Regression: a guest killed without its leave kept its seat for good: its host had no way to
// tell that nothing came from it any more. The host flags whatever comes from its guest's address
// and port (the join too, and datagrams it drops), once per take, and nothing from anyone else.
TEST_F(DirectRoom, TheHostFlagsWhatComesFromItsGuest) {
    EXPECT_EQ(vnet_lan_direct_host_take_heard(nullptr), 0);
    EXPECT_EQ(vnet_lan_direct_host_take_heard(m_host), 0);
    ASSERT_EQ(join(), 0);
    // The join request itself sets the flag, and taking it clears it, so the second take finds
    // nothing.
    EXPECT_EQ(vnet_lan_direct_host_take_heard(m_host), 1);
    EXPECT_EQ(vnet_lan_direct_host_take_heard(m_host), 0);

    // Another port of the guest's address is answered, but it is not the guest.
    RawSocket other;
    other.send(dgram({"VNETDJ1", "PING", "5"}), m_port);
    EXPECT_EQ(other.receive(2000, nullptr, [&] { pump_host(); }), dgram({"VNETDJ1", "PONG", "5"}));
    EXPECT_EQ(vnet_lan_direct_host_take_heard(m_host), 0);

    const VNetSockAddr host_at = vnet_sockaddr_ipv4(RawSocket::kLoopback, static_cast<uint16_t>(m_port));
    for (const std::string& text : {dgram({"VNETDJ1", "PONG", "1"}), std::string("junk\n")}) {
        // Sent through the guest's socket by hand, as the guest's own calls would not produce junk
        // or an unasked PONG.
        ASSERT_EQ(vnet_os_sendto(m_guest->socket, text.data(), static_cast<int>(text.size()), &host_at),
                  static_cast<int>(text.size()));
        EXPECT_TRUE(pellory_test_wait_until([&] {
            pump_host();
            // The take is part of the condition, so the flag is used up as soon as it is seen and
            // the next text starts from a cleared flag.
            return vnet_lan_direct_host_take_heard(m_host) == 1;
        })) << text;
    }

    // Once it left, nothing of it is heard.
    ASSERT_EQ(vnet_lan_direct_guest_leave(m_guest), 0);
    ASSERT_TRUE(pellory_test_wait_until([&] { return pump_host() != 0; }));
    // The LEAVE datagram came from the guest's address too, but it must not leave the flag set
    // behind an empty seat.
    EXPECT_EQ(vnet_lan_direct_host_take_heard(m_host), 0);
    ASSERT_EQ(vnet_lan_direct_guest_ping(m_guest), 0);
    EXPECT_EQ(pump_guest(), VNET_LAN_GUEST_ROUND_TRIP) << "its ping is still answered";
    EXPECT_EQ(vnet_lan_direct_host_take_heard(m_host), 0);
}

// ---- what is dropped ------------------------------------------------------------------------------

TEST_F(DirectRoom, StrangersAndMisshapenDatagramsAreCountedNotActedOn) {
    ASSERT_EQ(join(), 0);
    RawSocket other;
    // The NUL case passes its length, 14, because a std::string built from the bare literal would
    // end at the leading NUL and be empty. JOIN_OK is a real message type, but not one a host
    // accepts. LEAVE, SWAPREQ and CHATREQ are well formed and fail only because the sender is not
    // the seated guest.
    struct Case {
        std::string text;
        VNetLanDropReason reason;
    } const to_host[] = {
        {"VNETDJ2\nPING\n", VNET_LAN_DROP_MAGIC},
        {"PING\n", VNET_LAN_DROP_MAGIC},
        {std::string("\x00VNETDJ1\nPING\n", 14), VNET_LAN_DROP_MAGIC},
        {"VNETDJ1\n", VNET_LAN_DROP_NO_TYPE},
        {"VNETDJ1", VNET_LAN_DROP_NO_TYPE},
        {"VNETDJ1\nHELLO\n", VNET_LAN_DROP_UNKNOWN_TYPE},
        {"VNETDJ1\nJOIN_OK\n", VNET_LAN_DROP_UNKNOWN_TYPE},  // a guest's message at the host
        {"VNETDJ1\nLEAVE\n", VNET_LAN_DROP_FOREIGN},
        {"VNETDJ1\nSWAPREQ\n", VNET_LAN_DROP_FOREIGN},
        {"VNETDJ1\nCHATREQ\nx\nhello\n", VNET_LAN_DROP_FOREIGN},
        {"VNETDJ1\nPING\n" + std::string(60000, '1'), VNET_LAN_DROP_OVERSIZE},
    };
    for (const Case& c : to_host) {
        // The counters only grow, so each case compares with a snapshot. All reasons are checked
        // afterwards: the expected one must rise by exactly one and the others must not move.
        const VNetLanDropCounts before = vnet_lan_direct_host_drops(m_host);
        other.send(c.text, m_port);
        pellory_test_wait_until([&] {
            pump_host();
            return vnet_lan_direct_host_drops(m_host).counts[c.reason] == before.counts[c.reason] + 1;
        });
        const VNetLanDropCounts after = vnet_lan_direct_host_drops(m_host);
        for (int r = 0; r < VNET_LAN_DROP_REASONS; r++)
            EXPECT_EQ(after.counts[r], before.counts[r] + (r == c.reason ? 1 : 0))
                << c.text.substr(0, 30) << " reason " << r;
    }
    // Several of these texts hold a PING that would have been answered had the datagram been
    // accepted, so silence shows that it was dropped before its type was acted on.
    EXPECT_TRUE(other.receive(100).empty()) << "a dropped datagram was answered";
    EXPECT_STREQ(m_room.guest_name, "Bob");
    EXPECT_EQ(m_host->swap_requested, 0);
    EXPECT_EQ(m_host->chat.count, 0);
    EXPECT_EQ(m_host_changes, 1);

    // A datagram of 2,047 bytes is still read: a JOIN_REQ whose player name fills it.
    const std::string head = "VNETDJ1\nJOIN_REQ\nGame\n1.2\nnope\n";
    // The head is 31 bytes, so 2,015 letters and the final newline bring the datagram to exactly
    // 2,047. The wrong password gives an answer that proves the request was read and not dropped
    // as oversize.
    other.send(head + std::string(2047 - head.size() - 1, 'p') + "\n", m_port);
    EXPECT_EQ(other.receive(2000, nullptr, [&] { pump_host(); }), dgram({"VNETDJ1", "JOIN_NAK", "password"}));

    // At the guest: strangers' room messages, and a host message of the wrong shape.
    struct GuestCase {
        std::string text;
        VNetLanDropReason reason;
    } const to_guest[] = {
        {"VNETDJ1\nROOM\n1\nEve\nEve\n1\n", VNET_LAN_DROP_FOREIGN},
        {"VNETDJ1\nSTART\n2\n0\n4\n1\n", VNET_LAN_DROP_FOREIGN},
        {"VNETDJ1\nCHAT\nx\nEve\nhello\n", VNET_LAN_DROP_FOREIGN},
        {"VNETDJ1\nCLOSE\n", VNET_LAN_DROP_FOREIGN},
        {"VNETDJ1\nJOIN_REQ\nGame\n", VNET_LAN_DROP_UNKNOWN_TYPE},
        {"XNETDJ1\nKICK\n", VNET_LAN_DROP_MAGIC},
    };
    for (const GuestCase& c : to_guest) {
        const VNetLanDropCounts before = vnet_lan_direct_guest_drops(m_guest);
        other.send(c.text, guest_port());
        // These include a CLOSE and a START, which would have made the pump report an event if
        // they had been obeyed.
        EXPECT_EQ(pump_guest(300), 0) << c.text;
        EXPECT_EQ(vnet_lan_direct_guest_drops(m_guest).counts[c.reason], before.counts[c.reason] + 1)
            << c.text;
    }
    EXPECT_STREQ(m_guest_room.host_name, "Ann");
    EXPECT_EQ(m_guest_room.started, 0);
    EXPECT_EQ(m_guest->chat.count, 0);
}

// ---- password guessing ------------------------------------------------------------------------------

uint64_t s_clock_shift_ms = 0;
// Reads the system table's own clock and not the installed one, which would call this function
// again without end. The shift is in milliseconds and the clock in nanoseconds, so 59000 adds
// 59,000,000,000.
uint64_t shifted_clock_ns(void* user) {
    return vnet_os_system_table()->monotonic_ns(user) + s_clock_shift_ms * 1000000ull;
}

TEST_F(DirectRoom, GuessingAddressIsShutOutUntilTheMinuteIsOver) {
    // A copy of the system's table with only the clock replaced, so sockets go on working as usual
    // while the test moves time forward.
    VNetOsTable clock = *vnet_os_system_table();
    clock.monotonic_ns = shifted_clock_ns;
    vnet_os_set_table(&clock);
    s_clock_shift_ms = 0;
    RawSocket guesser;
    // Waits for each answer before returning, so the host has counted one guess before the next is
    // sent.
    auto ask = [&](const char* password) {
        guesser.send(join_req("Game", "1.2", password, "Eve"), m_port);
        return guesser.receive(2000, nullptr, [&] { pump_host(); });
    };
    const std::string refused = dgram({"VNETDJ1", "JOIN_NAK", "password"});
    for (int i = 0; i < 10; i++) ASSERT_EQ(ask("guess"), refused) << i;
    // The right password now gets the same answer as a wrong one.
    EXPECT_EQ(ask("pw"), refused);
    // The attempt made here does not start the minute again: 1,001 ms later the same address is
    // let in.
    s_clock_shift_ms = 59000;
    EXPECT_EQ(ask("pw"), refused);
    EXPECT_STREQ(m_room.guest_name, "");
    s_clock_shift_ms = 60001;
    EXPECT_EQ(ask("pw").rfind("VNETDJ1\nJOIN_OK\n", 0), 0u);
    EXPECT_STREQ(m_room.guest_name, "Eve");
    // The installed table is a local variable of this test, so it is taken out before the test
    // ends.
    vnet_os_set_table(nullptr);

    // Nine wrong guesses do not shut anyone out.
    vnet_lan_direct_host_close(&m_host);
    // The old room still names Eve as its guest, so a fresh one goes with the new host. The new
    // host also starts without the guesses counted by the first.
    m_room = host_room();
    ASSERT_EQ(vnet_lan_direct_host_open(&m_host, endpoint(m_port).c_str(), &m_room), 0);
    for (int i = 0; i < 9; i++) ASSERT_EQ(ask("guess"), refused) << i;
    EXPECT_EQ(ask("pw").rfind("VNETDJ1\nJOIN_OK\n", 0), 0u);
}

// ---- the blocking join ------------------------------------------------------------------------------

int open_descriptors() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        n++;
    }
    return n;
}

TEST(DirectJoin, BlockingJoinTimesOutAndLeavesNothingOpen) {
    RawSocket silent;  // takes the requests and never answers
    // Taken after the silent socket was opened, so that socket belongs to the baseline.
    const int before = open_descriptors();
    VNetLanRoom room;
    std::memset(&room, 0x5A, sizeof room);
    // Starts as a non-null address that is no guest at all, so finding null afterwards proves that
    // the failed join cleared it.
    VNetLanDirectGuest* guest = reinterpret_cast<VNetLanDirectGuest*>(&room);
    uint64_t took = 0;
    {
        // The join's two seconds and its resends every 400 ms, counted on the virtual clock.
        VNetVirtualClock clock;
        const uint64_t start = vnet_os_monotonic_ms();
        // A timeout of 0 selects the default wait, which the elapsed time below shows to be 2,000
        // ms.
        EXPECT_EQ(vnet_lan_direct_guest_join(endpoint(silent.port()).c_str(), "Game", "1.2", "pw", "Bob",
                                             nullptr, 0, &room, &guest),
                  -6);
        took = vnet_os_monotonic_ms() - start;
    }
    EXPECT_EQ(took, 2000u);
    EXPECT_EQ(guest, nullptr);
    const VNetLanRoom empty{};
    // Compares the whole structure with a zeroed one, so a timed-out join must clear every byte of
    // the pattern, not just the fields it would have filled.
    EXPECT_EQ(std::memcmp(&room, &empty, sizeof room), 0);
    EXPECT_EQ(open_descriptors(), before);
    // The requests kept coming while it waited.
    int requests = 0;
    while (!silent.receive(5).empty()) requests++;
    // Requests at 0, 400, 800, 1200 and 1600 ms make five. One more may go out just as the two
    // seconds end, so the check sets a lower limit only.
    EXPECT_GE(requests, 5);

    // A refusal ends the wait at once with its code, and nothing stays open either.
    RawSocket refuser;
    VNetLanRoom refused_room{};
    VNetLanDirectGuest* refused = nullptr;
    int result = 0;
    // The join blocks this thread until it has an answer, so the refusal has to come from another
    // one.
    std::thread answer([&] {
        int from = 0;
        if (!refuser.receive(PELLORY_TEST_PATIENCE_MS, &from).empty())
            refuser.send(dgram({"VNETDJ1", "JOIN_NAK", "full"}), from);
    });
    result = vnet_lan_direct_guest_join(endpoint(refuser.port()).c_str(), "Game", "1.2", "pw", "Bob", nullptr,
                                        PELLORY_TEST_PATIENCE_MS, &refused_room, &refused);
    // Comes before the checks because a std::thread destroyed while still joinable ends the whole
    // program.
    answer.join();
    EXPECT_EQ(result, -2);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(open_descriptors(), before + 1);  // the refuser's own socket
}

}  // namespace
