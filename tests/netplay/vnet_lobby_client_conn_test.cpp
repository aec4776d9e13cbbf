// Guards the lobby connection against the faults of a hand-rolled websocket client: URLs read
// into the wrong host, port or path (or into extra request headers), an upgrade answer judged
// on too little (status, case of header names, Upgrade, Connection, accept value) or waited for
// forever, fragmented messages dropped, pings unanswered, closes never sent or answered, hostile
// or oversized frames kept on the connection, texts queued before the handshake lost or
// reordered, a send backlog that never marks the connection lost, and a new connection that
// inherits the last one's service ping instead of sending its own. Everything runs against
// the fake lobby server on 127.0.0.1, whose own parser checks what the client sends.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lobby_fixture.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_net.h"
#include "platform/platform_time.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

class LobbyConn : public ::testing::Test {
   protected:
    void SetUp() override {
        vnet_lobby_disconnect();
        vnet_lobby_pump();  // the closed pass resets the service ping
        ASSERT_TRUE(fake.start());
    }
    void TearDown() override {
        vnet_lobby_disconnect();
        fake.stop();
    }
    // Pumps the client (and reads the fake's log) until `done` or `ms` passed.
    bool pump_until(const std::function<bool()>& done, int ms) {
        const uint64_t deadline = platform_ticks_ms() + static_cast<uint64_t>(ms);
        for (;;) {
            vnet_lobby_pump();
            fake.poll();
            if (done()) return true;
            if (platform_ticks_ms() >= deadline) return false;
            platform_sleep_ms(2);
        }
    }
    // Reads the fake's log without pumping the client, until `done` or the shared patience ran out.
    void pump_fake_until(const std::function<bool()>& done) {
        const uint64_t deadline = platform_ticks_ms() + PELLORY_TEST_PATIENCE_MS;
        while (!done() && platform_ticks_ms() < deadline) {
            fake.poll();
            platform_sleep_ms(2);
        }
    }
    json fake_wait(const std::function<bool(const json&)>& match, int ms = PELLORY_TEST_PATIENCE_MS) {
        return fake.wait_for(match, ms, [] { vnet_lobby_pump(); });
    }
    void connect_ready() {
        ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
        ASSERT_TRUE(pump_until([] { return vnet_lobby_ready() != 0; }, PELLORY_TEST_PATIENCE_MS));
    }
    void command_done(const json& command) {
        ASSERT_TRUE(fake.command_done(command, [] { vnet_lobby_pump(); }));
    }
    // Options for the next upgrade answers, in force once this returns.
    void set_upgrade(json options) {
        options["cmd"] = "upgrade";
        options["reset"] = true;
        command_done(options);
    }
    bool dropped() {
        return pump_until([] { return vnet_lobby_connected() == 0; }, PELLORY_TEST_PATIENCE_MS);
    }
    // Client frames of one opcode, in order.
    std::vector<json> client_frames(int opcode) {
        fake.poll();
        std::vector<json> out;
        for (const json& f : fake.frames())
            if (f["opcode"] == opcode) out.push_back(f);
        return out;
    }
    FakeLobby fake;
    PlatformDiagCapture diag;
};

// A welcome message of exactly `size` bytes that names `player`.
std::string welcome_of_size(const std::string& player, size_t size) {
    const std::string head = "{\"op\":\"welcome\",\"player_id\":\"" + player + "\",\"pad\":\"";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

TEST_F(LobbyConn, ReachesWelcomeWithAnExactUpgradeRequest) {
    connect_ready();
    EXPECT_STREQ(vnet_lobby_player_id(), "p-1");
    EXPECT_EQ(std::string(vnet_lobby_url()), fake.url());
    const json http = fake_wait(lobby_ev("http"));
    ASSERT_FALSE(http.is_null());
    const std::string request = http["request"];
    const std::string key_line = "Sec-WebSocket-Key: ";
    const size_t at = request.find(key_line);
    ASSERT_NE(at, std::string::npos);
    const std::string key = request.substr(at + key_line.size(), 24);
    EXPECT_EQ(key.substr(22), "==");
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fake.port()) +
                           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                           "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // The service ping follows, masked, and the fake's pong does not disturb the connection.
    const json ping = fake_wait(lobby_ev("frame", "text", "{\"op\":\"ping\"}"));
    ASSERT_FALSE(ping.is_null());
    EXPECT_EQ(ping["masked"], true);
    EXPECT_EQ(ping["opcode"], 1);
    pump_until([] { return false; }, 100);
    EXPECT_EQ(vnet_lobby_ready(), 1);
    EXPECT_TRUE(fake.events("error").empty()) << fake.events("error")[0].dump();

    // A second connect starts over on a fresh connection: the old one is closed with 1000.
    ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
    EXPECT_EQ(vnet_lobby_ready(), 0);
    EXPECT_FALSE(fake_wait(lobby_ev("frame", "close_code", 1000)).is_null());
    ASSERT_TRUE(pump_until([] { return vnet_lobby_ready() != 0; }, PELLORY_TEST_PATIENCE_MS));
    EXPECT_STREQ(vnet_lobby_player_id(), "p-2");
}

TEST_F(LobbyConn, UrlForms) {
    const std::string port = std::to_string(fake.port());
    // Reachable forms: the fake sees the path.
    struct Good {
        std::string url;
        const char* request_line;
    } good[] = {
        {"ws://127.0.0.1:" + port + "/lobby?x=1", "GET /lobby?x=1 HTTP/1.1"},
        {"127.0.0.1:" + port, "GET / HTTP/1.1"},
    };
    for (const Good& g : good) {
        SCOPED_TRACE(g.url);
        ASSERT_EQ(vnet_lobby_connect(g.url.c_str()), 0);
        const json http = fake_wait(lobby_ev("http"));
        ASSERT_FALSE(http.is_null());
        EXPECT_EQ(http["request"].get<std::string>().rfind(g.request_line, 0), 0u) << http["request"];
        EXPECT_EQ(g_lc.server_port, fake.port());
        vnet_lobby_disconnect();
    }
    // Refused before any connection, each with one line.
    const std::string bad[] = {
        "ws://127.0.0.1:0/",
        "ws://127.0.0.1:70000/",
        "ws://127.0.0.1:80x/",
        "ws://127.0.0.1:/",
        "ws://:" + port + "/",
        "ws://" + std::string(300, 'h') + ":" + port + "/",
        "ws://127.0.0.1:" + port + "/a b",
        "ws://127.0.0.1:" + port + "/x\r\nX-Injected: 1",
        "ws://127.0.0.1:" + port + "/" + std::string(200, 'p'),
        "ws://[::1]:" + port + "/",
    };
    for (const std::string& url : bad) {
        SCOPED_TRACE(url);
        diag.clear();
        EXPECT_EQ(vnet_lobby_connect(url.c_str()), -2);
        EXPECT_EQ(vnet_lobby_connected(), 0);
        EXPECT_EQ(diag.texts("vnet_lobby").size(), 2u) << "the version line and one reason";
    }
    // A bracketed literal keeps the whole host part and the default port.
    vnet_lobby_connect(("ws://[::1]:" + port + "/").c_str());
    EXPECT_STREQ(g_lc.server_host, ("[::1]:" + port).c_str());
    EXPECT_EQ(g_lc.server_port, 8765);
    fake.collect(100);
    EXPECT_EQ(fake.events("connect").size(), 2u) << "a refused URL reached the server";
}

TEST_F(LobbyConn, UpgradeAnswersThatAreAccepted) {
    struct Case {
        const char* name;
        json options;
    } cases[] = {
        {"split over three writes", {{"split", 3}}},
        {"lower-case names and a token list",
         {{"lower_names", true}, {"connection_header", "keep-alive, upgrade"}}},
        {"value case", {{"upgrade_header", "WebSocket"}, {"status", "HTTP/1.1 101"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_upgrade(c.options);
        ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
        // The welcome rides in the same segment as the answer's blank line: it is decoded on the
        // very pump that completes the upgrade.
        bool together = true;
        ASSERT_TRUE(pump_until(
            [&] {
                if (g_lc.ws_ready && !g_lc.player_id[0]) together = false;
                return g_lc.ws_ready != 0;
            },
            PELLORY_TEST_PATIENCE_MS));
        EXPECT_TRUE(together);
        EXPECT_EQ(vnet_lobby_ready(), 1);
        vnet_lobby_disconnect();
    }
}

TEST_F(LobbyConn, UpgradeAnswersThatAreRefused) {
    struct Case {
        const char* name;
        json options;
        const char* reason;
    } cases[] = {
        {"status 403", {{"status", "HTTP/1.1 403 Forbidden"}}, "status line \"HTTP/1.1 403 Forbidden\""},
        {"status 1010", {{"status", "HTTP/1.1 1010 Odd"}}, "is not HTTP/1.1 101"},
        {"wrong accept", {{"accept", "wrong"}}, "Sec-WebSocket-Accept does not match"},
        {"no accept", {{"accept", "none"}}, "no Sec-WebSocket-Accept header"},
        {"no upgrade", {{"upgrade_header", nullptr}}, "no \"Upgrade: websocket\" header"},
        {"other upgrade", {{"upgrade_header", "h2c"}}, "no \"Upgrade: websocket\" header"},
        {"no connection", {{"connection_header", nullptr}}, "no \"Connection: Upgrade\" header"},
        {"over 4,095 bytes", {{"pad", 5000}}, "the upgrade answer is over 4095 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_upgrade(c.options);
        diag.clear();
        ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
        ASSERT_TRUE(dropped());
        EXPECT_EQ(g_lc.ws_ready, 0);
        EXPECT_EQ(diag.count_containing("vnet_lobby: lobby connection dropped"), 1u);
        EXPECT_EQ(diag.count_containing(c.reason), 1u);
        EXPECT_TRUE(client_frames(1).empty()) << "a frame went out before the upgrade was accepted";
    }
}

// The client's clock during the test: the system's as it stood when the test took it over, moved
// only by the test's offset, so the ten seconds are the test's own.
uint64_t s_held_ns = 0;
uint64_t s_clock_offset_ns = 0;
uint64_t shifted_clock_ns(void*) {
    return s_held_ns + s_clock_offset_ns;
}

TEST_F(LobbyConn, NoUpgradeAnswerWithinTenSecondsDrops) {
    VNetOsTable table = *vnet_os_system_table();
    table.monotonic_ns = shifted_clock_ns;
    s_held_ns = vnet_os_system_table()->monotonic_ns(table.user);
    vnet_os_set_table(&table);
    set_upgrade({{"hold", true}});
    ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
    pump_until([] { return false; }, 100);
    EXPECT_EQ(vnet_lobby_connected(), 1);
    s_clock_offset_ns = 9'000'000'000ull;
    pump_until([] { return false; }, 20);
    EXPECT_EQ(vnet_lobby_connected(), 1);
    s_clock_offset_ns = 10'000'000'000ull;
    vnet_lobby_pump();
    vnet_os_set_table(nullptr);
    s_clock_offset_ns = 0;
    EXPECT_EQ(vnet_lobby_connected(), 0);
    EXPECT_EQ(diag.count_containing("no websocket upgrade answer within 10 s"), 1u);
}

// Regression: a lobby that upgraded and then never welcomed the client, or fell silent after the
// welcome, was never noticed ("connected, not ready" or "ready" for as long as one cared to look).
// The welcome has a deadline after the upgrade; a service ping goes out every 10 s while the
// connection is up and its pong has a deadline; an answer that waited in the socket for a late
// pump still counts. Time is moved by the engine's clock.
TEST_F(LobbyConn, ASilentLobbyIsDroppedAtItsDeadline) {
    VNetOsTable table = *vnet_os_system_table();
    table.monotonic_ns = shifted_clock_ns;
    vnet_os_set_table(&table);
    struct Case {
        const char* name;
        json upgrade;      // options of the upgrade answer
        json pong;         // the fake's answer to the service ping
        uint64_t stays_s;  // still up when this much time has passed
        uint64_t drop_s;   // dropped once this much has
        const char* line;
    } cases[] = {
        {"no welcome",
         {{"welcome", false}},
         {{"answer", true}},
         9,
         10,
         "the lobby sent no welcome within 10 s of the upgrade"},
        {"silent after the welcome",
         json::object(),
         {{"answer", false}},
         9,
         10,
         "the lobby did not answer the keep-alive ping within 10 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_clock_offset_ns = 0;
        set_upgrade(c.upgrade);
        json pong = c.pong;
        pong["cmd"] = "pong";
        command_done(pong);
        ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
        ASSERT_TRUE(
            pump_until([] { return vnet_lobby_connected() && g_lc.ws_ready; }, PELLORY_TEST_PATIENCE_MS));
        ASSERT_FALSE(fake_wait(lobby_ev("frame", "text", "{\"op\":\"ping\"}")).is_null());
        pump_until([] { return false; }, 100);
        s_clock_offset_ns = c.stays_s * 1'000'000'000ull;
        pump_until([] { return false; }, 20);
        EXPECT_EQ(vnet_lobby_connected(), 1);
        s_clock_offset_ns = c.drop_s * 1'000'000'000ull + 100'000'000ull;
        pump_until([] { return false; }, 20);
        EXPECT_EQ(vnet_lobby_connected(), 0);
        EXPECT_EQ(diag.count_containing(c.line), 1u);
    }

    // A lobby that answers is pinged again every 10 s and stays, also when a pump comes only after
    // the deadline and finds the answer waiting in the socket.
    s_clock_offset_ns = 0;
    set_upgrade(json::object());
    // The pong comes a little later, so it is still unread when the pump that sent the ping ends.
    command_done({{"cmd", "pong"}, {"answer", true}, {"delay_ms", 200}});
    size_t earlier = 0;  // the pings of the connections above
    auto pings = [&] {
        size_t n = 0;
        for (const json& f : client_frames(1)) n += f["text"] == "{\"op\":\"ping\"}" ? 1 : 0;
        return n - earlier;
    };
    earlier = pings();
    connect_ready();
    ASSERT_TRUE(pump_until([&] { return pings() == 1 && g_srv_ping_sent_ms == 0; }, PELLORY_TEST_PATIENCE_MS))
        << "answered";
    for (uint64_t round = 1; round <= 3; round++) {
        s_clock_offset_ns = round * 10'100'000'000ull;
        vnet_lobby_pump();  // the keep-alive ping goes out
        pump_fake_until([&] { return pings() == round + 1; });
        ASSERT_EQ(pings(), round + 1);
        if (g_srv_ping_sent_ms != 0) {
            ASSERT_EQ(platform_net_poll_readable(g_lc.sock, PELLORY_TEST_PATIENCE_MS), 1) << "the pong";
        }
        s_clock_offset_ns += 10'500'000'000ull;
        vnet_lobby_pump();
        EXPECT_EQ(vnet_lobby_ready(), 1) << "round " << round;
    }
    vnet_os_set_table(nullptr);
    s_clock_offset_ns = 0;
}

// Regression: the receive path took everything the server sent in one pump call, so a flood of
// websocket pings held a single launcher frame for most of a second. One pump now decodes at most
// a bounded number of frames; the rest wait for the next pump, and every ping is still answered.
TEST_F(LobbyConn, AFloodOfPingsIsWorkedOffOverSeveralPumps) {
    connect_ready();
    constexpr int PINGS = 2000;
    std::string hex;
    for (int i = 0; i < PINGS; i++) hex += "8900";  // a ping frame without payload
    fake.command({{"cmd", "raw"}, {"hex", hex}});
    fake.command({{"cmd", "sync"}, {"id", 4242}});
    ASSERT_FALSE(fake.wait_for(lobby_ev("sync", "id", 4242), PELLORY_TEST_PATIENCE_MS).is_null());
    auto pongs = [&] { return client_frames(10).size(); };
    vnet_lobby_pump();
    pump_fake_until([&] { return pongs() > 0; });
    EXPECT_GT(pongs(), 0u);
    EXPECT_LE(pongs(), 256u) << "one pump answered more than its share";
    ASSERT_TRUE(pump_until([&] { return pongs() == static_cast<size_t>(PINGS); }, PELLORY_TEST_PATIENCE_MS));
    EXPECT_EQ(vnet_lobby_ready(), 1);
}

// An unmasked server text frame, in the smallest length form.
std::string server_frame(const std::string& text) {
    std::string frame = "\x81";
    const uint64_t n = text.size();
    if (n <= 125) {
        frame += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n);
    } else {
        frame += static_cast<char>(127);
        for (int i = 7; i >= 0; i--) frame += static_cast<char>(n >> (8 * i));
    }
    return frame + text;
}

// A server chat line whose text begins with `tag` and is `size` characters long.
std::string big_server_chat(const std::string& tag, size_t size) {
    return json{{"op", "server_chat"}, {"text", tag + " " + std::string(size - tag.size() - 1, 'w')}}.dump();
}

// Regression: one pump decoded every whole frame its reads brought, so a flood of messages just
// under the 1 MiB limit held a launcher frame for most of a second. A pump now decodes frames
// while it has decoded less than its byte bound, one whole frame at least; the rest wait for the
// next pumps and no message is lost.
TEST_F(LobbyConn, AFloodOfNearLimitMessagesIsDecodedABoundedAmountPerPump) {
    connect_ready();
    // Frames already received: eight of 120,000 characters, as a burst a fast server leaves in
    // the buffer between two pumps.
    std::vector<std::string> tags;
    std::string burst;
    for (int i = 0; i < 8; i++) {
        tags.push_back("burst-" + std::to_string(i));
        burst += server_frame(big_server_chat(tags.back(), 120000));
    }
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(g_lc.rx_buf, g_lc.rx_len + burst.size()));
    ASSERT_NE(grown, nullptr);
    g_lc.rx_buf = grown;
    g_lc.rx_cap = g_lc.rx_len + burst.size();
    std::memcpy(g_lc.rx_buf + g_lc.rx_len, burst.data(), burst.size());
    g_lc.rx_len += burst.size();
    // Then three of 1,000,000 characters through the socket.
    for (int i = 0; i < 3; i++) {
        tags.push_back("near-limit-" + std::to_string(i));
        fake.command({{"cmd", "send"}, {"text", big_server_chat(tags.back(), 1000000)}});
    }
    const int first_seq = g_lc.server_chat_seq;
    int pumps = 0, seen = 0;
    uint64_t most = 0;
    ASSERT_TRUE(pump_until(
        [&] {
            pumps++;
            const uint64_t bytes = lobby_pump_decoded_bytes();
            const int lines = g_lc.server_chat_seq - first_seq;
            const int added = lines - seen;
            seen = lines;
            most = std::max(most, bytes);
            // More than the byte bound only as one whole frame.
            EXPECT_TRUE(bytes <= VNET_LOBBY_PUMP_BYTES || added <= 1)
                << "pump " << pumps << " decoded " << bytes << " bytes in " << added << " messages";
            return lines == static_cast<int>(tags.size());
        },
        PELLORY_TEST_PATIENCE_MS));
    EXPECT_GT(most, 1000000u) << "a near-limit message is decoded whole";
    EXPECT_GE(pumps, static_cast<int>(tags.size()));
    ASSERT_EQ(vnet_lobby_server_chat_count(), static_cast<int>(tags.size()));
    for (size_t i = 0; i < tags.size(); i++) {
        VNetChatLine line{};
        ASSERT_EQ(vnet_lobby_server_chat_get(static_cast<int>(i), &line), 1);
        EXPECT_EQ(std::string(line.text).substr(0, tags[i].size() + 2), tags[i] + " w") << i;
    }
    EXPECT_EQ(vnet_lobby_ready(), 1);
}

TEST_F(LobbyConn, TextsQueuedBeforeTheHandshakeGoOutInOrder) {
    set_upgrade({{"hold", true}});
    ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
    for (int i = 1; i <= 9; i++)
        queue_send(("{\"op\":\"t" + std::to_string(i) + "\",\"n\":" + std::to_string(i) + "}").c_str());
    EXPECT_EQ(diag.count_containing("vnet_lobby: send queue full before the handshake; dropping t9"), 1u);
    // The fake's "answer" goes to a connection it has already taken in (one it has not yet
    // accepted never hears it, and the upgrade stays held): its held request is waited for first,
    // the client pumped meanwhile with its texts still queued.
    ASSERT_FALSE(fake_wait(lobby_ev("http")).is_null());
    fake.command({{"cmd", "answer"}});
    ASSERT_TRUE(pump_until([] { return vnet_lobby_ready() != 0; }, PELLORY_TEST_PATIENCE_MS));
    ASSERT_FALSE(fake_wait(lobby_ev("frame", "text", "{\"op\":\"t8\",\"n\":8}")).is_null());
    const std::vector<json> texts = client_frames(1);
    ASSERT_GE(texts.size(), 8u);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(texts[i]["text"],
                  "{\"op\":\"t" + std::to_string(i + 1) + "\",\"n\":" + std::to_string(i + 1) + "}");
    for (const json& f : texts) EXPECT_NE(f["text"], "{\"op\":\"t9\",\"n\":9}");
    EXPECT_TRUE(fake.events("error").empty()) << fake.events("error")[0].dump();
}

TEST_F(LobbyConn, FramingTableAsTheServerParsesIt) {
    connect_ready();
    struct Case {
        size_t length;
        int len_form;
    } cases[] = {{0, 7}, {125, 7}, {126, 16}, {65535, 16}};
    for (const Case& c : cases) {
        std::string text(c.length, 'f');
        if (c.length > 0) text[0] = 'A' + static_cast<char>(c.length % 26);
        ASSERT_EQ(vnet_ws_tx_queue_text(&g_lc.tx, text.c_str(), 1), 0);
        const VNetWsLink link{g_lc.sock, g_lc.tls};
        ASSERT_TRUE(
            pump_until([&] { return vnet_ws_tx_flush(&g_lc.tx, &link) == 0; }, PELLORY_TEST_PATIENCE_MS));
        const json frame = fake_wait(lobby_ev("frame", "length", c.length));
        ASSERT_FALSE(frame.is_null()) << c.length;
        EXPECT_EQ(frame["len_form"], c.len_form);
        EXPECT_EQ(frame["masked"], true);
        EXPECT_EQ(frame["fin"], true);
        EXPECT_EQ(frame["text"], text);
    }
    EXPECT_EQ(vnet_ws_tx_queue_text(&g_lc.tx, std::string(65536, 'x').c_str(), 1), -1);
    EXPECT_TRUE(fake.events("error").empty());
}

TEST_F(LobbyConn, HostileFramesCloseTheConnection) {
    struct Case {
        const char* name;
        json command;
        int code;
        const char* reason;
    } cases[] = {
        {"masked",
         {{"cmd", "send_frame"}, {"text", "{}"}, {"mask", true}},
         1002,
         "a masked frame from the server"},
        {"reserved bits", {{"cmd", "send_frame"}, {"text", "{}"}, {"rsv", 4}}, 1002, "reserved bits 0x40"},
        {"unknown opcode", {{"cmd", "send_frame"}, {"opcode", 3}, {"text", "{}"}}, 1002, "unknown opcode 3"},
        {"fragmented ping",
         {{"cmd", "send_frame"}, {"opcode", 9}, {"fin", false}},
         1002,
         "fragmented control frame"},
        {"long ping",
         {{"cmd", "send_frame"}, {"opcode", 9}, {"text", std::string(126, 'l')}},
         1002,
         "long control frame"},
        {"stray continuation",
         {{"cmd", "send_frame"}, {"opcode", 0}, {"text", "x"}},
         1002,
         "no message to continue"},
        {"message inside a message",
         {{"cmd", "raw"},
          {"hex",
           "01017b"
           "0101"
           "7b"}},
         1002,
         "a new message inside a fragmented one"},
        {"top bit of a 64-bit length", {{"cmd", "raw"}, {"hex", "817f8000000000000001"}}, 1002, "top bit"},
        {"one-byte close", {{"cmd", "send_frame"}, {"opcode", 8}, {"hex", "03"}}, 1002, "1-byte body"},
        {"reserved close status",
         {{"cmd", "send_frame"}, {"opcode", 8}, {"hex", "03ed"}},
         1002,
         "status 1005"},
        {"frame over the limit",
         {{"cmd", "raw"}, {"hex", "817f0000000000100001"}},
         1009,
         "over the 1048576-byte limit"},
        {"fragments over the limit",
         {{"cmd", "fragment"}, {"text", std::string((1u << 20) + 1, 'z')}, {"parts", 2}},
         1009,
         "over the 1048576-byte limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect_ready();
        diag.clear();
        fake.command(c.command);
        ASSERT_TRUE(dropped());
        const json close = fake_wait(lobby_ev("frame", "opcode", 8));
        ASSERT_FALSE(close.is_null()) << "no close frame reached the server";
        EXPECT_EQ(close["close_code"], c.code);
        EXPECT_EQ(diag.count_containing("vnet_lobby: closing the lobby connection ("), 1u);
        EXPECT_EQ(diag.count_containing(c.reason), 1u);
        EXPECT_FALSE(fake_wait(lobby_ev("closed")).is_null());
    }
}

TEST_F(LobbyConn, LegalFramesStayOnTheConnection) {
    connect_ready();
    // A binary message has no reader; a 64-bit length under the limit is legal; two messages in
    // one segment are handled in order; a frame cut after its header waits for the rest.
    fake.command({{"cmd", "send_frame"}, {"opcode", 2}, {"hex", "00ff00ff"}});
    fake.command({{"cmd", "send_frame"},
                  {"text", "{\"op\":\"welcome\",\"player_id\":\"long-form\"}"},
                  {"len_form", 64}});
    ASSERT_TRUE(pump_until([] { return std::strcmp(vnet_lobby_player_id(), "long-form") == 0; },
                           PELLORY_TEST_PATIENCE_MS));

    const std::string first = "{\"op\":\"welcome\",\"player_id\":\"first\"}";
    const std::string second = "{\"op\":\"welcome\",\"player_id\":\"second\"}";
    auto hex_frame = [](const std::string& text) {
        char head[5];
        std::snprintf(head, sizeof head, "81%02x", static_cast<unsigned>(text.size()));
        std::string hex = head;
        for (unsigned char ch : text) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", ch);
            hex += b;
        }
        return hex;
    };
    fake.command({{"cmd", "raw"}, {"hex", hex_frame(first) + hex_frame(second)}});
    ASSERT_TRUE(pump_until([] { return std::strcmp(vnet_lobby_player_id(), "second") == 0; },
                           PELLORY_TEST_PATIENCE_MS));

    const std::string cut = hex_frame("{\"op\":\"welcome\",\"player_id\":\"cut\"}");
    fake.command({{"cmd", "raw"}, {"hex", cut.substr(0, 10)}});
    pump_until([] { return false; }, 100);
    EXPECT_STREQ(vnet_lobby_player_id(), "second");
    fake.command({{"cmd", "raw"}, {"hex", cut.substr(10)}});
    ASSERT_TRUE(
        pump_until([] { return std::strcmp(vnet_lobby_player_id(), "cut") == 0; }, PELLORY_TEST_PATIENCE_MS));

    // The largest message there is, in one frame.
    fake.command({{"cmd", "send"}, {"text", welcome_of_size("biggest", 1u << 20)}});
    ASSERT_TRUE(pump_until([] { return std::strcmp(vnet_lobby_player_id(), "biggest") == 0; },
                           PELLORY_TEST_PATIENCE_MS));
    EXPECT_EQ(vnet_lobby_ready(), 1);
    EXPECT_EQ(diag.count_containing("dropped"), 0u);
    EXPECT_EQ(diag.count_containing("closing"), 0u);
}

TEST_F(LobbyConn, FragmentsAmongPingsAreReassembledAndEveryPingAnswered) {
    connect_ready();
    const std::string message = welcome_of_size("fragmented", 40000);
    fake.command({{"cmd", "fragment"}, {"text", message}, {"parts", 5}, {"ping_between", true}});
    ASSERT_TRUE(pump_until([] { return std::strcmp(vnet_lobby_player_id(), "fragmented") == 0; },
                           PELLORY_TEST_PATIENCE_MS));
    ASSERT_FALSE(fake_wait(lobby_ev("frame", "hex", "6265747765656e2d33")).is_null());  // "between-3"
    const std::vector<json> pongs = client_frames(10);
    ASSERT_EQ(pongs.size(), 4u);
    for (int i = 0; i < 4; i++) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "6265747765656e2d%02x", '0' + i);
        EXPECT_EQ(pongs[i]["hex"], hex);
        EXPECT_EQ(pongs[i]["masked"], true);
    }
    fake.command({{"cmd", "ping"}, {"payload", "alive?"}});
    ASSERT_FALSE(fake_wait(lobby_ev("frame", "hex", "616c6976653f")).is_null());
    EXPECT_EQ(vnet_lobby_ready(), 1);
}

// Regression: a connection opened while the last one's service ping had been answered (connect
// ends the old connection itself, so no pump sees the client disconnected in between) sent no
// service ping: it was never measured or kept alive, and the new server was never told the round
// trip.
TEST_F(LobbyConn, ANewConnectionPingsAndReportsItsRoundTripAfresh) {
    // The ops of the texts the client sent on the fake's connection `conn`, in order.
    auto ops = [&](int conn) {
        fake.poll();
        std::vector<std::string> out;
        for (const json& f : client_frames(1))
            if (f["conn"] == conn) out.push_back(json::parse(f["text"].get<std::string>()).value("op", ""));
        return out;
    };
    auto has = [](const std::vector<std::string>& list, const char* op) {
        return std::find(list.begin(), list.end(), op) != list.end();
    };
    connect_ready();
    ASSERT_TRUE(pump_until([&] { return has(ops(1), "automatch_rtt"); }, PELLORY_TEST_PATIENCE_MS))
        << "the first connection's ping was answered";

    ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
    // The texts the welcome brings are the last of the connection's first ones.
    ASSERT_TRUE(pump_until([&] { return has(ops(2), "get_turn_credentials"); }, PELLORY_TEST_PATIENCE_MS));
    ASSERT_TRUE(has(ops(2), "ping")) << "the service ping goes out with the connection's first texts";
    EXPECT_TRUE(pump_until([&] { return has(ops(2), "automatch_rtt"); }, PELLORY_TEST_PATIENCE_MS));
    EXPECT_EQ(vnet_lobby_ready(), 1);
}

TEST_F(LobbyConn, ClosesAreAnsweredAndSent) {
    connect_ready();
    fake.command({{"cmd", "close"}, {"code", 1001}, {"reason", "going\naway"}});
    ASSERT_TRUE(dropped());
    const json answer = fake_wait(lobby_ev("frame", "opcode", 8));
    ASSERT_FALSE(answer.is_null());
    EXPECT_EQ(answer["close_code"], 1001);
    EXPECT_EQ(diag.count_containing("vnet_lobby: the lobby closed the websocket (status 1001: going?away)"),
              1u);

    // Our own disconnect sends 1000 and keeps the identity.
    vnet_lobby_set_display_name("Player");
    vnet_lobby_set_game_identity("Game", "2.1");
    connect_ready();
    vnet_lobby_disconnect();
    const json ours = fake_wait(lobby_ev("frame", "close_code", 1000));
    ASSERT_FALSE(ours.is_null());
    EXPECT_EQ(ours["conn"], 2);
    EXPECT_STREQ(vnet_lobby_display_name(), "Player");
    EXPECT_STREQ(g_lc.game_name, "Game");
    EXPECT_STREQ(vnet_lobby_game_version(), "2.1");
    EXPECT_STREQ(vnet_lobby_player_id(), "");
    vnet_lobby_set_game_identity(nullptr, nullptr);
    vnet_lobby_set_display_name("");

    // A server that drops TCP is noticed.
    connect_ready();
    diag.clear();
    fake.command({{"cmd", "drop"}});
    ASSERT_TRUE(dropped());
    // Closed or reset, depending on whether the server still held unread bytes.
    EXPECT_EQ(diag.count_containing("vnet_lobby: lobby connection dropped: "), 1u);
}

// The send path over a socket pair standing in for the lobby socket: a server that stops
// reading fills the queue to its cap, which marks the connection lost exactly once; the next
// pump drops it.
TEST_F(LobbyConn, ABacklogOverTheCapMarksTheConnectionLostOnce) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(platform_net_set_option(fds[0], PLATFORM_NET_OPT_SENDBUF, 4096), 0);
    ASSERT_EQ(platform_net_set_nonblocking(fds[0]), 0);
    g_lc.sock = fds[0];
    g_lc.open = 1;
    g_lc.ws_ready = 1;
    const std::string text = "{\"op\":\"chat\",\"text\":\"" + std::string(12000, 'b') + "\"}";
    int sent = 0;
    while (ws_send(text.c_str()) == 0 && sent < 100) sent++;
    EXPECT_GE(sent, 20) << "the 256 KiB cap was hit early";
    EXPECT_LT(sent, 100);
    EXPECT_EQ(g_lc.send_failed, 1);
    EXPECT_STREQ(g_lc.send_fail_reason, "outbound backlog over its cap (server not reading)");
    EXPECT_GT(g_lc.tx.would_blocks, 0u);
    EXPECT_LE(vnet_ws_tx_pending(&g_lc.tx), 262144u);
    EXPECT_EQ(ws_send("{\"op\":\"again\"}"), -1);
    queue_send("{\"op\":\"again\"}");
    EXPECT_EQ(
        diag.count_containing("vnet_lobby: lobby connection lost on send: outbound backlog over its cap"),
        1u);
    vnet_lobby_pump();
    EXPECT_EQ(vnet_lobby_connected(), 0);
    EXPECT_EQ(g_lc.sock, -1);
    close(fds[1]);
}

}  // namespace
