// Guards the lobby client's requests against keys out of order or with white space, values
// that escape their quotes or widen a message past its limit, defaults not applied, binds with
// unusable ports passed on, a block list that grows without bound, and an account session token
// sent in the clear to a remote lobby. The catalogue runs against the fake lobby server, which
// logs every frame the client sends; the rest reads the texts the client queues before its
// handshake.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "lobby_fixture.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_time.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

// The session "hello" presents, in place of a signed-in account's.
std::string g_session;
const char* test_session() {
    return g_session.c_str();
}
void set_session(const char* token) {
    g_session = token;
    vnet_lobby_set_session_source(test_session);
}

const char FINGERPRINT[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

void reset_client() {
    vnet_lobby_disconnect();
    vnet_lobby_pump();  // the closed pass forgets an outstanding service ping
    vnet_lobby_set_session_source(nullptr);
    vnet_lobby_set_mod_offer_supplier(nullptr, nullptr);
    vnet_lobby_set_caps_codec(nullptr);
    vnet_lobby_set_allow_spectators(0);
    vnet_lobby_set_launch_blocked(0);
    vnet_lobby_set_disc_fp(nullptr);
    g_cfg = VNetLobbyCfg{"unknown", 4, 2, ""};
    vnet_lobby_set_game_identity("Zq", "1.2");
    vnet_lobby_set_display_name("Ann");
}

// The room as "created" leaves it for the host p-1 in seat 0, with Bea (p-2) in seat 1.
void enter_room() {
    g_lc.in_lobby = 1;
    g_lc.is_host = 1;
    lobby_copy_text(g_lc.host_player_id, sizeof g_lc.host_player_id, g_lc.player_id);
    g_lc.join.valid = 1;
    lobby_copy_text(g_lc.join.lobby_id, sizeof g_lc.join.lobby_id, "L1");
    g_lc.join.player_count = 2;
    g_lc.join.max_slots = 4;
    g_lc.member_count = 2;
    g_lc.members[0] = VNetLobbyMember{};
    g_lc.members[0].slot = 0;
    lobby_copy_text(g_lc.members[0].player_id, sizeof g_lc.members[0].player_id, g_lc.player_id);
    g_lc.members[1] = VNetLobbyMember{};
    g_lc.members[1].slot = 1;
    g_lc.members[1].ready = 1;
    std::strcpy(g_lc.members[1].player_id, "p-2");
    std::strcpy(g_lc.members[1].display_name, "Bea");
}

VNetMatchCaps small_caps() {
    VNetMatchCaps c{};
    c.valid = 1;
    c.input_delay = 4;
    c.rollback = 1;
    return c;
}

class LobbyCatalogue : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_client();
        ASSERT_TRUE(fake.start());
        ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
        pellory_test_wait_until([] {
            vnet_lobby_pump();
            return vnet_lobby_ready() != 0;
        });
        ASSERT_EQ(vnet_lobby_ready(), 1);
        // The welcome's own requests come first.
        for (const char* op : {"hello", "list", "get_turn_credentials"})
            ASSERT_EQ(json::parse(next_sent())["op"], op);
        m_welcome_sent = more_sent(0);
    }
    void TearDown() override {
        reset_client();
        fake.stop();
    }
    // The service ping and the round trip it reports go out on their own.
    static bool service_text(const json& text) {
        return text == "{\"op\":\"ping\"}" ||
               (text.is_string() && text.get<std::string>().rfind("{\"op\":\"automatch_rtt\"", 0) == 0);
    }
    // The next text frame the fake logged that is not the service ping; "" when none came.
    std::string next_sent() {
        const json f = fake.wait_for(
            [](const json& e) { return e["ev"] == "frame" && e["opcode"] == 1 && !service_text(e["text"]); },
            3000, [] { vnet_lobby_pump(); });
        return f.is_null() ? std::string() : f["text"].get<std::string>();
    }
    // Text frames beyond the pings and the welcome's requests within `ms`.
    size_t more_sent(int ms) {
        fake.collect(ms, [] { vnet_lobby_pump(); });
        size_t n = 0;
        for (const json& f : fake.frames())
            if (f["opcode"] == 1 && !service_text(f["text"])) n++;
        return n - m_welcome_sent;
    }
    size_t m_welcome_sent = 0;
    FakeLobby fake;
    PlatformDiagCapture diag;
};

TEST_F(LobbyCatalogue, EveryRequestReachesTheServerInItsExactForm) {
    VNetMatchCaps caps = small_caps();
    VNetDesyncReport report{0xFFFFFFFFu, "wram", 0xABCD, 0xDEADBEEF, 1, "zq.hud"};
    VNetDesyncReport bare{7, nullptr, 1, 2, 0, nullptr};
    const std::string caps_text =
        ",\"match_caps\":{\"v\":1,\"input_delay\":4,\"force_turn\":false,\"force_input_relay\":false,"
        "\"rollback\":true,"
        "\"mod_plan\":[],\"mod_set\":\"\",\"mod_cosmetic_allow\":\"\"}";
    struct Row {
        const char* name;
        std::function<int()> call;
        std::string want;
    } rows[] = {
        {"create",
         [] { return vnet_lobby_create("Room \xC3\xA9", "Zq", "1.2", "pw", "0.0.0.0:7000", nullptr, 3); },
         "{\"op\":\"create\",\"name\":\"Room "
         "\xC3\xA9\",\"game_name\":\"Zq\",\"game_version\":\"1.2\",\"password\":\"pw\","
         "\"max_slots\":3,\"allow_spectators\":false,\"host_bind\":\"0.0.0.0:7000\",\"display_name\":"
         "\"Ann\"}"},
        {"create with defaults and caps",
         [&] {
             vnet_lobby_set_allow_spectators(1);
             return vnet_lobby_create(nullptr, nullptr, nullptr, nullptr, "", &caps, 9);
         },
         "{\"op\":\"create\",\"name\":\"Lobby\",\"game_name\":\"Zq\",\"game_version\":\"1.2\",\"password\":"
         "\"\","
         "\"max_slots\":4,\"allow_spectators\":true,\"host_bind\":\"0.0.0.0:7777\",\"display_name\":\"Ann\"" +
             caps_text + "}"},
        {"join", [] { return vnet_lobby_join("L1", "p\"w", "10.0.0.2:7800"); },
         "{\"op\":\"join\",\"lobby_id\":\"L1\",\"password\":\"p\\\"w\",\"guest_bind\":\"10.0.0.2:7800\","
         "\"display_name\":\"Ann\",\"game_name\":\"Zq\",\"game_version\":\"1.2\"}"},
        {"kick", [] { return vnet_lobby_kick(1); }, "{\"op\":\"kick\",\"slot\":1}"},
        {"move", [] { return vnet_lobby_move(64, 2); }, "{\"op\":\"move\",\"from_slot\":64,\"to_slot\":2}"},
        {"set_match_caps", [&] { return vnet_lobby_set_match_caps(&caps); },
         "{\"op\":\"set_match_caps\"" + caps_text + "}"},
        {"seat_move", [] { return vnet_lobby_seat_move_self(3); }, "{\"op\":\"seat_move\",\"to_slot\":3}"},
        {"seat_swap_request", [] { return vnet_lobby_seat_swap_request(1); },
         "{\"op\":\"seat_swap_request\",\"target_slot\":1}"},
        {"seat_swap_answer",
         [] {
             g_lc.swap_incoming = 1;
             std::strcpy(g_lc.swap_asker_id, "p-2");
             return vnet_lobby_seat_swap_respond(1);
         },
         "{\"op\":\"seat_swap_answer\",\"accept\":true,\"asker_player_id\":\"p-2\"}"},
        {"set_ready", [] { return vnet_lobby_set_ready(0); }, "{\"op\":\"set_ready\",\"ready\":false}"},
        {"start", [&] { return vnet_lobby_request_start(&caps); }, "{\"op\":\"start\"" + caps_text + "}"},
        {"start without caps", [] { return vnet_lobby_request_start(nullptr); }, "{\"op\":\"start\"}"},
        {"desync_report",
         [&] {
             vnet_lobby_set_disc_fp(FINGERPRINT);
             return vnet_lobby_report_desync(&report);
         },
         std::string("{\"op\":\"desync_report\",\"v\":1,\"lobby_id\":\"L1\",\"game_version\":\"1.2\","
                     "\"tick\":4294967295,"
                     "\"partition\":\"wram\",\"mine\":\"0000abcd\",\"theirs\":\"deadbeef\",\"role\":\"host\","
                     "\"disc_fp\":\"") +
             FINGERPRINT + "\",\"mod_exempt\":\"zq.hud\"}"},
        {"desync_report with null texts",
         [&] {
             vnet_lobby_set_disc_fp(nullptr);
             return vnet_lobby_report_desync(&bare);
         },
         "{\"op\":\"desync_report\",\"v\":1,\"lobby_id\":\"L1\",\"game_version\":\"1.2\",\"tick\":7,"
         "\"partition\":\"?\","
         "\"mine\":\"00000001\",\"theirs\":\"00000002\",\"role\":\"guest\",\"disc_fp\":\"\",\"mod_exempt\":"
         "\"\"}"},
        {"set_blocks",
         [] {
             return vnet_lobby_set_blocks(
                 ("acct1;;" + std::string(40, 'x') + ";a\"b;" + std::string(39, 'y')).c_str());
         },
         "{\"op\":\"set_blocks\",\"accounts\":[\"acct1\",\"a\\\"b\",\"" + std::string(39, 'y') + "\"]}"},
        {"set_blocks empty", [] { return vnet_lobby_set_blocks(nullptr); },
         "{\"op\":\"set_blocks\",\"accounts\":[]}"},
        {"hello on a name change",
         [] {
             vnet_lobby_set_display_name("Ann \"A\"\t");
             return 0;
         },
         "{\"op\":\"hello\",\"display_name\":\"Ann \\\"A\\\"\\t\",\"game_name\":\"Zq\"}"},
        {"leave", [] { return vnet_lobby_leave(); }, "{\"op\":\"leave\"}"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        enter_room();
        ASSERT_EQ(r.call(), 0);
        EXPECT_EQ(next_sent(), r.want);
        // Every text the server gets is a JSON object whose first key is its op.
        EXPECT_TRUE(json::parse(r.want, nullptr, false).is_object());
    }
    EXPECT_EQ(more_sent(100), std::size(rows));
    // The server parsed each as one op, in order.
    std::vector<std::string> ops;
    for (const json& e : fake.events("op"))
        if (e["op"] != "ping" && e["op"] != "automatch_rtt") ops.push_back(e["op"]);
    ops.erase(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(ops.size(), 3)));
    ASSERT_EQ(ops.size(), std::size(rows));
    for (size_t i = 0; i < ops.size(); i++)
        EXPECT_EQ(std::string(rows[i].want).rfind("{\"op\":\"" + ops[i] + "\"", 0), 0u) << ops[i];
    // Leaving forgot the room but kept its record, and reset the caps to their idle delay.
    EXPECT_EQ(vnet_lobby_in_lobby(), 0);
    EXPECT_EQ(vnet_lobby_member_count(), 0);
    EXPECT_STREQ(vnet_lobby_join_info()->lobby_id, "L1");
    EXPECT_EQ(vnet_lobby_match_caps()->input_delay, 6);
    EXPECT_EQ(vnet_lobby_match_caps()->valid, 0);
    EXPECT_TRUE(fake.events("error").empty());
}

TEST_F(LobbyCatalogue, CreateIdentityAndLimits) {
    // A game name given to create becomes the identity; a version without one keeps the old one.
    ASSERT_EQ(vnet_lobby_create("R", "Other", "", nullptr, nullptr, nullptr, 0), 0);
    EXPECT_NE(next_sent().find("\"game_name\":\"Other\",\"game_version\":\"1.2\""), std::string::npos);
    EXPECT_STREQ(g_lc.game_name, "Other");
    EXPECT_STREQ(vnet_lobby_game_version(), "1.2");
    EXPECT_STREQ(g_lc.local_bind, "0.0.0.0:7777");

    // Every text at its widest with caps of 4,000 bytes passes 5,119 bytes: refused, nothing sent.
    VNetMatchCaps caps = small_caps();
    char text[8192];
    for (int i = 0; i < VNET_MOD_PLAN_ROWS; i++) {
        VNetModPkgRow& r = caps.mod_plan[i];
        std::memset(r.id, 'i', 90);
        r.id[0] = static_cast<char>('a' + i);
        std::strcpy(r.ver, "1");
        std::memset(r.f, 'f', 180);
        caps.mod_plan_count = i + 1;
        if (append_match_caps_json(text, sizeof text, &caps) > 3500) break;
    }
    const size_t base = append_match_caps_json(text, sizeof text, &caps);
    ASSERT_GT(base, 0u);
    std::memset(caps.mod_set, 's', 4000 - base);
    ASSERT_EQ(append_match_caps_json(text, sizeof text, &caps), 4000u);
    const std::string quotes(300, '"');
    vnet_lobby_set_display_name(std::string(63, '"').c_str());
    next_sent();  // the hello of the new name
    const size_t before = more_sent(0);
    diag.clear();
    EXPECT_EQ(vnet_lobby_create(quotes.c_str(), quotes.c_str(), quotes.c_str(), quotes.c_str(),
                                (quotes + ":1").c_str(), &caps, 2),
              -1);
    // Shorter texts with the same caps go out, within the limit.
    ASSERT_EQ(vnet_lobby_create("R", "Zq", "1.2", "pw", nullptr, &caps, 2), 0);
    const std::string sent = next_sent();
    EXPECT_LE(sent.size(), 5119u);
    EXPECT_NE(sent.find(std::string(text)), std::string::npos);
    EXPECT_EQ(more_sent(100), before + 1);
    // Caps that will not serialise leave the request without them, with one line.
    VNetMatchCaps huge = caps;
    std::memset(huge.mod_cosmetic_allow, 'c', 511);
    ASSERT_EQ(vnet_lobby_create("R", "Zq", "1.2", "", nullptr, &huge, 2), 0);
    EXPECT_EQ(next_sent().find("match_caps"), std::string::npos);
    EXPECT_EQ(diag.count_containing("match caps would not serialise for `create` -- sending it without them"),
              1u);
    EXPECT_EQ(vnet_lobby_match_caps()->mod_cosmetic_allow[0], 'c');  // the caps are the client's all the same
    // The allow-list of seats: raised to two, limited by the configured maximum.
    const VNetLobbyConfig config{nullptr, nullptr, "snes", 8, 2, nullptr};
    vnet_lobby_configure(&config);
    struct Seats {
        int asked, sent;
    } seats[] = {{-1, 2}, {1, 2}, {5, 5}, {12, 8}};
    for (const Seats& s : seats) {
        ASSERT_EQ(vnet_lobby_create("R", nullptr, nullptr, nullptr, nullptr, nullptr, s.asked), 0);
        EXPECT_EQ(json::parse(next_sent())["max_slots"], s.sent) << s.asked;
    }
}

TEST_F(LobbyCatalogue, HelloCarriesTheSessionToALoopbackLobby) {
    set_session("tok\"en");
    vnet_lobby_set_display_name("Bo");
    EXPECT_EQ(next_sent(),
              "{\"op\":\"hello\",\"display_name\":\"Bo\",\"game_name\":\"Zq\",\"session\":\"tok\\\"en\"}");
    // The same name again sends nothing.
    vnet_lobby_set_display_name("Bo");
    EXPECT_EQ(more_sent(100), 1u);
    for (const std::string& line : diag.texts("vnet_lobby"))
        EXPECT_EQ(line.find("tok"), std::string::npos) << line;
}

// A client that counts as connected (open, with a socket) but has not had its upgrade answer:
// what it sends waits in the pending list, where the test reads it.
class LobbyOffline : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_client();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        close(pair[1]);
        g_lc.sock = pair[0];
        g_lc.open = 1;
        std::strcpy(g_lc.player_id, "p-1");
    }
    void TearDown() override { reset_client(); }
    std::vector<std::string> sent() const {
        return std::vector<std::string>(g_lc.pending, g_lc.pending + g_lc.pending_count);
    }
    void clear_sent() { g_lc.pending_count = 0; }
    PlatformDiagCapture diag;
};

TEST_F(LobbyOffline, HelloSendsTheSessionOnlyOverTlsOrToThisMachine) {
    struct Case {
        const char* host;
        int secure;
        bool session;
    } cases[] = {
        {"lobby.example.net", 0, false}, {"lobby.example.net", 1, true}, {"127.0.0.1", 0, true},
        {"127.9.8.7", 0, true},          {"LocalHost", 0, true},         {"[::1]", 0, true},
        {"127.0.0.1.example", 0, false}, {"10.0.0.1", 0, false},         {"1127.0.0.1", 0, false},
    };
    set_session("secret-token");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        clear_sent();
        diag.clear();
        lobby_copy_text(g_lc.server_host, sizeof g_lc.server_host, c.host);
        g_lc.secure = c.secure;
        send_hello();
        ASSERT_EQ(sent().size(), 1u);
        const json hello = json::parse(sent()[0]);
        EXPECT_EQ(hello.contains("session"), c.session);
        if (c.session) {
            EXPECT_EQ(hello["session"], "secret-token");
        }
        EXPECT_EQ(diag.count_containing("sign-in needs a wss:// lobby address"), c.session ? 0u : 1u);
        for (const std::string& line : diag.texts("vnet_lobby"))
            EXPECT_EQ(line.find("secret"), std::string::npos);
    }
    // Signed out: no session, no line.
    set_session("");
    clear_sent();
    diag.clear();
    send_hello();
    EXPECT_EQ(json::parse(sent()[0]).contains("session"), false);
    EXPECT_EQ(diag.count_containing("sign-in"), 0u);
}

TEST_F(LobbyOffline, ListAsksByVersionOnlyWhileTheFilterIsStrict) {
    struct Case {
        const char* game;
        const char* version;
        const char* want;
    } cases[] = {
        {"Zq \"2\"", "1.2", "{\"op\":\"list\",\"game_name\":\"Zq \\\"2\\\"\",\"game_version\":\"1.2\"}"},
        {"", "", "{\"op\":\"list\",\"game_name\":\"\",\"game_version\":\"dev\"}"},
        {"Zq", "1.2+local", "{\"op\":\"list\",\"game_name\":\"Zq\"}"},
        {"", "1.2+local", "{\"op\":\"list\"}"},
    };
    for (const Case& c : cases) {
        g_lc.pending_count = 0;
        vnet_lobby_set_game_identity(c.game, c.version);
        send_list_request();
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0], c.want);
    }
}

TEST_F(LobbyOffline, JoinBindsAndRefusals) {
    struct Case {
        const char* bind;
        bool kept;
    } cases[] = {
        {"1.2.3.4:7000", true},
        {":7000", true},
        {"host:65535", true},
        {"host:", false},
        {":0", false},
        {":65536", false},
        {"1.2.3.4:x", false},
        {"1.2.3.4", false},
        {"", false},
        {nullptr, false},
        {"h:99999999999999999999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind ? c.bind : "(null)");
        clear_sent();
        ASSERT_EQ(vnet_lobby_join("L1", nullptr, c.bind), 0);
        ASSERT_EQ(sent().size(), 1u);
        const std::string bind = json::parse(sent()[0])["guest_bind"];
        EXPECT_EQ(bind, std::string(g_lc.local_bind));
        if (c.kept) {
            EXPECT_EQ(bind, c.bind);
        } else {
            ASSERT_EQ(bind.rfind("0.0.0.0:", 0), 0u) << bind;
            const int port = std::stoi(bind.substr(8));
            EXPECT_GE(port, 7778);
            EXPECT_LE(port, 7809);
        }
    }
    clear_sent();
    EXPECT_EQ(vnet_lobby_join(nullptr, "pw", ":7000"), -1);
    EXPECT_TRUE(sent().empty());

    // An installed-mod offer too large to announce refuses the join and says why.
    static const auto big = [](VNetModPkgRow* rows, int capacity, void*) {
        for (int i = 0; i < capacity; i++) {
            rows[i] = VNetModPkgRow{};
            std::snprintf(rows[i].id, sizeof rows[i].id, "pkg-%02d", i);
            std::strcpy(rows[i].ver, "1");
            std::memset(rows[i].f, 'f', 150);
        }
        return capacity;
    };
    std::strcpy(g_lc.join.last_error, "old");
    vnet_lobby_set_mod_offer_supplier(big, nullptr);
    EXPECT_EQ(vnet_lobby_join("L1", "secret-pw", ":7000"), -1);
    EXPECT_STREQ(vnet_lobby_join_info()->last_error, "mod_offer_too_large");
    EXPECT_TRUE(sent().empty());
    // set_ready goes without the offer instead, with one line.
    g_lc.in_lobby = 1;
    diag.clear();
    ASSERT_EQ(vnet_lobby_set_ready(1), 0);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], "{\"op\":\"set_ready\",\"ready\":true}");
    EXPECT_EQ(diag.count_containing("could not announce the installed mod set"), 1u);
    // A small offer rides on both.
    static const auto small = [](VNetModPkgRow* rows, int, void*) {
        rows[0] = VNetModPkgRow{};
        std::strcpy(rows[0].id, "zq.hud");
        std::strcpy(rows[0].ver, "2");
        std::strcpy(rows[0].nf, "bars");
        return 1;
    };
    vnet_lobby_set_mod_offer_supplier(small, nullptr);
    clear_sent();
    ASSERT_EQ(vnet_lobby_join("L1", "", ":7000"), 0);
    ASSERT_EQ(vnet_lobby_set_ready(1), 0);
    const std::string offer =
        ",\"mod_offer\":{\"pkgs\":[{\"id\":\"zq.hud\",\"ver\":\"2\",\"n\":\"\",\"f\":\"\",\"nf\":\"bars\"}]}";
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].substr(sent()[0].size() - offer.size() - 1), offer + "}");
    EXPECT_EQ(sent()[1], "{\"op\":\"set_ready\",\"ready\":true" + offer + "}");
    EXPECT_STREQ(vnet_lobby_join_info()->last_error, "");
    // A join dropped from a full pending list is named by its op: the line never carries the
    // password, which sits within the first 40 characters of a join with a short room id.
    vnet_lobby_set_mod_offer_supplier(nullptr, nullptr);
    while (g_lc.pending_count < VNET_LOBBY_PENDING_SLOTS) queue_send("{\"op\":\"filler\"}");
    ASSERT_EQ(vnet_lobby_join("L", "secret-pw", ":7000"), 0);
    EXPECT_EQ(diag.count_containing("vnet_lobby: send queue full before the handshake; dropping join"), 1u);
    // No line ever carried the password.
    for (const std::string& line : diag.texts("vnet_lobby"))
        EXPECT_EQ(line.find("secret-pw"), std::string::npos);
}

TEST_F(LobbyOffline, BlockListStaysWithinItsArrayLimit) {
    std::string list;
    for (int i = 0; i < 2000; i++) list += "account-" + std::to_string(100000 + i) + ";";
    ASSERT_EQ(vnet_lobby_set_blocks(list.c_str()), 0);
    ASSERT_EQ(sent().size(), 1u);
    const std::string text = sent()[0];
    const std::string head = "{\"op\":\"set_blocks\",\"accounts\":";
    ASSERT_EQ(text.rfind(head, 0), 0u);
    const std::string array = text.substr(head.size(), text.size() - head.size() - 1);
    EXPECT_LE(array.size(), 10495u);
    EXPECT_GT(array.size(), 10495u - 17u);  // one more id would not have fit
    const json ids = json::parse(array);
    ASSERT_GT(ids.size(), 600u);
    for (size_t i = 0; i < ids.size(); i++) EXPECT_EQ(ids[i], "account-" + std::to_string(100000 + i));
    // Refused only while not open; before the handshake it waits in the pending list.
    g_lc.open = 0;
    EXPECT_EQ(vnet_lobby_set_blocks("a"), -1);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(LobbyOffline, RequestsRefusedOutsideTheirState) {
    VNetMatchCaps caps = small_caps();
    VNetMatchCaps invalid{};
    // Not in a room.
    EXPECT_EQ(vnet_lobby_set_ready(1), -1);
    EXPECT_EQ(vnet_lobby_kick(1), -1);
    EXPECT_EQ(vnet_lobby_seat_move_self(1), -1);
    EXPECT_EQ(vnet_lobby_request_start(nullptr), -1);
    EXPECT_EQ(vnet_lobby_set_match_caps(&caps), -1);
    // In a room as a guest.
    enter_room();
    g_lc.is_host = 0;
    EXPECT_EQ(vnet_lobby_kick(1), -1);
    EXPECT_EQ(vnet_lobby_move(1, 2), -1);
    EXPECT_EQ(vnet_lobby_set_match_caps(&caps), -1);
    EXPECT_EQ(vnet_lobby_request_start(nullptr), -1);
    g_lc.is_host = 1;
    EXPECT_EQ(vnet_lobby_set_match_caps(&invalid), -1);
    EXPECT_EQ(vnet_lobby_set_match_caps(nullptr), -1);
    EXPECT_EQ(vnet_lobby_report_desync(nullptr), -1);
    EXPECT_TRUE(sent().empty());
    // Not connected at all.
    const int64_t sock = g_lc.sock;
    g_lc.sock = -1;
    EXPECT_EQ(vnet_lobby_create("R", nullptr, nullptr, nullptr, nullptr, nullptr, 2), -1);
    EXPECT_EQ(vnet_lobby_join("L1", nullptr, nullptr), -1);
    VNetDesyncReport report{};
    EXPECT_EQ(vnet_lobby_report_desync(&report), -1);
    g_lc.sock = sock;
    EXPECT_TRUE(sent().empty());
}

}  // namespace
