// Guards the server list against rows of other games or versions, lists that overflow their
// arrays, players without a name, rows of the wrong shape, account ids kept that would write
// other entries into the player's moderation list; the service ping against a smoothing
// that is off by one, a pong taken without a ping, reports sent on every pong; the latency
// figures against estimates from unknown parts; and the list probes against probing password
// rooms or the client's own room, more slots than exist, restarts too soon or never, a host that
// answers signals of strangers or keeps a stale prober, and a service that refused probes. The
// last cases go through the fake lobby, one of them end to end between two lobby clients in a
// network namespace.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lobby_fixture.h"
#include "net_namespace.h"
#include "netplay/vnet/vnet_ice_rtt.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_time.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

uint64_t s_now = 1000000;
uint64_t test_clock(void) {
    return s_now;
}

class LobbyLists : public ::testing::Test {
   protected:
    void SetUp() override {
        vnet_lobby_disconnect();
        lobby_clear_list_probes();
        g_list_probe_gen = 0;
        VNetLobbyConfig config{"Pellory", "1.0", "test", 4, 2, nullptr};
        vnet_lobby_configure(&config);
        // A connection whose upgrade answer never comes: the pump finds nothing to read.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
        server_end = pair[1];
        g_lc.sock = pair[0];
        g_lc.open = 1;
        g_lc.connected_ms = vnet_os_monotonic_ms();
        std::strcpy(g_lc.player_id, "p-me");
        g_srv_rtt_ms = -1;
        g_srv_ping_sent_ms = 0;
        g_srv_rtt_reported = -1;
        g_srv_ping_wanted = 1;
        s_now = 1000000;
        lobby_set_clock(test_clock);
        diag.clear();
    }
    void TearDown() override {
        lobby_clear_list_probes();
        vnet_lobby_disconnect();
        lobby_set_clock(nullptr);
        vnet_lobby_set_game_identity("", "");
        if (server_end >= 0) close(server_end);
    }
    void feed(const json& message) { handle_server_json(message.dump().c_str()); }
    std::vector<json> sent() {
        std::vector<json> out;
        for (int i = 0; i < g_lc.pending_count; i++) out.push_back(json::parse(g_lc.pending[i]));
        return out;
    }
    int lines_with(const std::string& part) {
        int n = 0;
        for (const std::string& line : diag.texts("vnet_lobby"))
            if (line.find(part) != std::string::npos) n++;
        return n;
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (int i = 0; i < vnet_lobby_list_count(); i++) {
            VNetLobbyListRow row;
            EXPECT_EQ(vnet_lobby_list_get(i, &row), 1);
            ids.push_back(row.lobby_id);
        }
        return ids;
    }
    int active_probes() {
        int n = 0;
        for (const VNetListProbe& p : g_lp) n += p.active;
        return n;
    }
    const VNetListProbe* probe_of(const char* lobby_id) {
        for (const VNetListProbe& p : g_lp)
            if (p.active && std::strcmp(p.lobby_id, lobby_id) == 0) return &p;
        return nullptr;
    }
    PlatformDiagCapture diag;
    int server_end = -1;
};

json room(const std::string& id, const std::string& game = "Pellory", const std::string& version = "1.0") {
    return json{{"lobby_id", id}, {"name", "Room " + id}, {"game_name", game}, {"game_version", version}};
}

json rooms(int count, const std::string& prefix = "L") {
    json out = json::array();
    for (int i = 0; i < count; i++) {
        json r = room(prefix + std::to_string(i));
        r["host_rtt_ms"] = 10 + i;
        out.push_back(r);
    }
    return out;
}

TEST_F(LobbyLists, RoomsAreFilteredByGameAndVersionAndCapped) {
    feed({{"op", "lobby_list"}, {"lobbies", rooms(40)}});
    ASSERT_EQ(vnet_lobby_list_count(), 32);
    EXPECT_EQ(listed_ids().back(), "L31");
    EXPECT_EQ(g_list_host_rtt[31], 41);

    struct Case {
        const char* what;
        const char* version;  // this client's
        json lobbies;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"another game's room is dropped even with room to spare",
         "1.0",
         {room("A", "Other"), room("B"), room("C", ""), room("D")},
         {"B", "D"}},
        {"a strict version keeps only its own",
         "1.0",
         {room("A", "Pellory", "1.1"), room("B"), room("C", "Pellory", "")},
         {"B"}},
        {"a version with '+' keeps every version",
         "1.0+local",
         {room("A", "Pellory", "1.1"), room("B"), room("C", "Pellory", "")},
         {"A", "B", "C"}},
        {"a room without a version is a dev room", "", {room("A", "Pellory", ""), room("B")}, {"A"}},
    };
    for (const Case& c : cases) {
        vnet_lobby_set_game_identity("Pellory", c.version);
        feed({{"op", "lobby_list"}, {"lobbies", c.lobbies}});
        EXPECT_EQ(listed_ids(), c.kept) << c.what;
    }
}

TEST_F(LobbyLists, AForcedVersionKeepsEveryVersionAndTheDisagreementIsSaidOnce) {
    VNetLobbyConfig config{"Pellory", "1.0", "test", 4, 2, "SNES_NET_"};
    platform_env_set("VNET_LOBBY_GAME_VERSION", "2.0");
    platform_env_set("SNES_NET_GAME_VERSION", "3.0");
    vnet_lobby_configure(&config);
    for (int i = 0; i < 3; i++) {
        feed({{"op", "lobby_list"},
              {"lobbies",
               {room("A", "Pellory", "1.1"), room("B", "Pellory", "2.0"), room("C", "Pellory", "")}}});
        EXPECT_EQ(listed_ids(), (std::vector<std::string>{"A", "B", "C"}));
    }
    EXPECT_LE(lines_with("disagree"), 1);
    platform_env_set("VNET_LOBBY_GAME_VERSION", nullptr);
    platform_env_set("SNES_NET_GAME_VERSION", nullptr);
    vnet_lobby_configure(&config);
}

TEST_F(LobbyLists, RowsOfTheWrongShapeTakeDefaultsOrArePassedOver) {
    json odd = room("W");
    odd["player_count"] = "3";
    odd["max_slots"] = 2.5;
    odd["has_password"] = 1;
    odd["host_rtt_ms"] = "fast";
    odd["host_country"] = "DEUTSCHLAND";
    json big = room("BIG");
    big["notes"] = std::string(2000, 'x');
    json full = room("F");
    full.update({{"player_count", 2},
                 {"max_slots", 4},
                 {"has_password", true},
                 {"host_country", "SE"},
                 {"allow_spectators", true},
                 {"max_spectators", 3},
                 {"spectator_count", 1},
                 {"host_rtt_ms", 25}});
    feed({{"op", "lobby_list"}, {"lobbies", {7, "x", json::array(), big, odd, full, room("")}}});
    ASSERT_EQ(listed_ids(), (std::vector<std::string>{"W", "F", ""}));
    VNetLobbyListRow r;
    ASSERT_EQ(vnet_lobby_list_get(0, &r), 1);
    EXPECT_EQ(r.player_count, 0);
    EXPECT_EQ(r.max_slots, 2);
    EXPECT_EQ(r.has_password, 0);
    EXPECT_STREQ(r.host_country, "DEU");
    EXPECT_EQ(g_list_host_rtt[0], -1);
    ASSERT_EQ(vnet_lobby_list_get(1, &r), 1);
    EXPECT_EQ(r.player_count, 2);
    EXPECT_EQ(r.max_slots, 4);
    EXPECT_EQ(r.has_password, 1);
    EXPECT_STREQ(r.host_country, "SE");
    EXPECT_EQ(r.allow_spectators, 1);
    EXPECT_EQ(r.max_spectators, 3);
    EXPECT_EQ(r.spectator_count, 1);
    EXPECT_EQ(g_list_host_rtt[1], 25);
    // Out of range: a zeroed row and 0.
    std::memset(&r, 'x', sizeof r);
    EXPECT_EQ(vnet_lobby_list_get(3, &r), 0);
    EXPECT_EQ(r.lobby_id[0], 0);
    EXPECT_EQ(vnet_lobby_list_get(-1, &r), 0);
    EXPECT_EQ(vnet_lobby_list_get(0, nullptr), 0);
    // A list whose arrays are not arrays holds nothing.
    feed({{"op", "lobby_list"}, {"lobbies", "L1"}, {"players", {{"display_name", "x"}}}});
    EXPECT_EQ(vnet_lobby_list_count(), 0);
    EXPECT_EQ(vnet_lobby_online_count(), 0);
}

TEST_F(LobbyLists, PlayersNeedANameAndThisGameAndStopAtSixtyFour) {
    json players = json::array();
    players.push_back({{"display_name", ""}, {"game_name", "Pellory"}});
    players.push_back({{"display_name", "Olle"}, {"game_name", "Other"}});
    players.push_back({{"display_name", "Ida"}, {"game_name", ""}, {"hosting", true}, {"lobby_id", "L3"}});
    players.push_back({{"display_name", 5}, {"game_name", "Pellory"}});
    players.push_back({{"display_name", "Big"}, {"bio", std::string(600, 'b')}});
    for (int i = 0; i < 70; i++)
        players.push_back(
            {{"display_name", "P" + std::to_string(i)}, {"game_name", "Pellory"}, {"country", "FI"}});
    feed({{"op", "lobby_list"}, {"players", players}});
    ASSERT_EQ(vnet_lobby_online_count(), 64);
    VNetOnlinePlayer p;
    ASSERT_EQ(vnet_lobby_online_get(0, &p), 1);
    EXPECT_STREQ(p.display_name, "Ida");
    EXPECT_EQ(p.hosting, 1);
    EXPECT_STREQ(p.lobby_id, "L3");
    ASSERT_EQ(vnet_lobby_online_get(63, &p), 1);
    EXPECT_STREQ(p.display_name, "P62");
    EXPECT_STREQ(p.country, "FI");
    EXPECT_EQ(vnet_lobby_online_get(64, &p), 0);
    // Without "lobbies" the room list is emptied and no probe planned.
    EXPECT_EQ(vnet_lobby_list_count(), 0);
}

// Regression: an account id from the service's player list was kept with its line breaks, and
// ignoring that row wrote "[blocked]" and another player's id into moderation.ini. The client
// keeps only an account text the moderation list holds as that one id, in the player list and
// in the chat lines alike; the row and the line stay, without an account. Regression too: an
// id holding '#' or '[' after its first byte ("name#1234") was dropped as well.
TEST_F(LobbyLists, AccountIdsThePlayersFilesCannotHoldAreDropped) {
    struct Case {
        json account;
        std::string kept;
    } const cases[] = {
        {"acct-1", "acct-1"},
        {std::string(39, 'a'), std::string(39, 'a')},
        {"name#1234", "name#1234"},
        {"team[2]ann", "team[2]ann"},
        {"acct-2\n[blocked]\nvictim-9", ""},
        {"acct-3\r\nvictim-8", ""},
        {std::string(40, 'b'), ""},  // cut to 39 it would name another account
        {std::string("acct-4\0victim-7", 15), ""},
        {"victim-6=x", ""},
        {"acct-5;victim-5", ""},
        {"[blocked]", ""},
        {"#acct-6", ""},
        {" acct-7", ""},
        {"acct\t8", ""},
        {7, ""},
    };
    json players = json::array();
    for (size_t i = 0; i < std::size(cases); i++)
        players.push_back({{"display_name", "P" + std::to_string(i)}, {"account", cases[i].account}});
    feed({{"op", "lobby_list"}, {"players", players}});
    ASSERT_EQ(vnet_lobby_online_count(), static_cast<int>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        VNetOnlinePlayer p;
        ASSERT_EQ(vnet_lobby_online_get(static_cast<int>(i), &p), 1);
        EXPECT_EQ(p.display_name, "P" + std::to_string(i));
        EXPECT_EQ(p.account, c.kept) << c.account;

        feed({{"op", "server_chat"}, {"text", "hello"}, {"from", "P"}, {"from_account", c.account}});
        feed({{"op", "chat"}, {"text", "hi"}, {"from", "P"}, {"from_account", c.account}});
        VNetChatLine line;
        ASSERT_EQ(vnet_lobby_server_chat_get(vnet_lobby_server_chat_count() - 1, &line), 1);
        EXPECT_EQ(line.from_account, c.kept) << c.account;
        ASSERT_EQ(vnet_lobby_chat_get(vnet_lobby_chat_count() - 1, &line), 1);
        EXPECT_STREQ(line.text, "hi");
        EXPECT_EQ(line.from_account, c.kept) << c.account;
    }
}

TEST_F(LobbyLists, ServicePingIsSmoothedAndReportedOnlyOnChange) {
    struct Step {
        uint64_t waited;  // 0: no ping outstanding
        int rtt;
        bool reported;
    };
    const Step steps[] = {
        {120, 120, true},   // the first sample as it is
        {40, 100, true},    // (40 + 360 + 2) / 4
        {0, 100, false},    // a pong with no ping outstanding changes nothing
        {104, 101, false},  // within 5 ms of the last report
        {5000, 576, true},  // a sample counts 2,000 ms at most: (2000 + 303 + 2) / 4
    };
    for (const Step& s : steps) {
        g_lc.pending_count = 0;
        g_srv_ping_sent_ms = s.waited ? s_now - s.waited : 0;
        feed({{"op", "pong"}});
        EXPECT_EQ(vnet_lobby_server_rtt_ms(), s.rtt) << s.waited;
        EXPECT_EQ(g_srv_ping_sent_ms, 0u);
        if (s.reported) {
            ASSERT_EQ(g_lc.pending_count, 1) << s.waited;
            EXPECT_EQ(std::string(g_lc.pending[0]),
                      "{\"op\":\"automatch_rtt\",\"rtt_ms\":" + std::to_string(s.rtt) + "}");
        } else {
            EXPECT_EQ(g_lc.pending_count, 0) << s.waited;
        }
    }
    // The pump sends one ping per list request while none is outstanding. An unanswered one is not
    // forgotten but has a deadline once the websocket is up (the connection tests); queued before
    // the upgrade, as here, it waits for it.
    g_lc.pending_count = 0;
    EXPECT_EQ(vnet_lobby_request_list(), 0);
    vnet_lobby_pump();
    vnet_lobby_pump();
    std::vector<std::string> ops;
    for (const json& m : sent()) ops.push_back(m.value("op", ""));
    EXPECT_EQ(ops, (std::vector<std::string>{"list", "ping"}));
    EXPECT_EQ(g_srv_ping_sent_ms, s_now);
    s_now += 10001;
    vnet_lobby_pump();
    EXPECT_EQ(g_srv_ping_sent_ms, s_now - 10001);
    EXPECT_EQ(vnet_lobby_connected(), 1);
    // Not connected: no round trip, and the next connection reports afresh.
    vnet_lobby_disconnect();
    EXPECT_EQ(vnet_lobby_server_rtt_ms(), -1);
    vnet_lobby_pump();
    EXPECT_EQ(g_srv_rtt_reported, -1);
    EXPECT_EQ(g_srv_ping_wanted, 1);
}

TEST_F(LobbyLists, LatencyIsMeasuredWhenAProbeFinishedElseEstimated) {
    json lobbies = {room("A"), room("B"), room("C")};
    lobbies[0]["host_rtt_ms"] = 30;
    lobbies[1]["host_rtt_ms"] = 0;
    feed({{"op", "lobby_list"}, {"lobbies", lobbies}});
    int measured = 9;
    EXPECT_EQ(vnet_lobby_list_latency_estimate_ms(0), -1);  // no service round trip yet
    EXPECT_EQ(vnet_lobby_list_latency_ms(0, &measured), -1);
    EXPECT_EQ(measured, 0);
    g_srv_rtt_ms = 20;
    EXPECT_EQ(vnet_lobby_list_latency_estimate_ms(0), 50);
    EXPECT_EQ(vnet_lobby_list_latency_estimate_ms(1), 20);
    EXPECT_EQ(vnet_lobby_list_latency_estimate_ms(2), -1);  // the host's round trip is unknown
    EXPECT_EQ(vnet_lobby_list_latency_estimate_ms(3), -1);
    EXPECT_EQ(vnet_lobby_list_latency_estimate_ms(-1), -1);
    // A finished probe of room A.
    g_lp[5].active = 1;
    std::strcpy(g_lp[5].lobby_id, "A");
    g_lp[5].state = LIST_PROBE_DONE;
    g_lp[5].rtt_ms = 7;
    measured = 0;
    EXPECT_EQ(vnet_lobby_list_latency_ms(0, &measured), 7);
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(vnet_lobby_list_latency_ms(0, nullptr), 7);
    measured = 9;
    EXPECT_EQ(vnet_lobby_list_latency_ms(1, &measured), 20);
    EXPECT_EQ(measured, 0);
    measured = 9;
    EXPECT_EQ(vnet_lobby_list_latency_ms(7, &measured), -1);
    EXPECT_EQ(measured, 0);
    // Closed: no estimate.
    g_lc.open = 0;
    EXPECT_EQ(vnet_lobby_list_latency_estimate_ms(0), -1);
}

TEST_F(LobbyLists, ProbesSkipPasswordAndOwnRoomsAndFillAtMostThirtyTwoSlots) {
    // An answer nobody asked for plans nothing.
    feed({{"op", "lobby_list"}, {"lobbies", rooms(3)}});
    EXPECT_EQ(active_probes(), 0);

    json lobbies = rooms(3);
    lobbies[1]["has_password"] = true;
    g_lc.in_lobby = 1;
    std::strcpy(g_lc.join.lobby_id, "L2");
    vnet_lobby_request_list();
    feed({{"op", "lobby_list"}, {"lobbies", lobbies}});
    EXPECT_EQ(g_list_probe_armed, 0);
    ASSERT_EQ(active_probes(), 1);
    ASSERT_NE(probe_of("L0"), nullptr);
    EXPECT_EQ(probe_of("L0")->state, LIST_PROBE_WANTED);
    EXPECT_EQ(probe_of("L0")->rtt_ms, -1);
    g_lc.in_lobby = 0;

    vnet_lobby_request_list();
    feed({{"op", "lobby_list"}, {"lobbies", rooms(33, "R")}});
    EXPECT_EQ(vnet_lobby_list_count(), 32);
    EXPECT_EQ(active_probes(), 32);  // L0 left the list and its slot with it
    EXPECT_EQ(probe_of("L0"), nullptr);
    for (const VNetListProbe& p : g_lp) EXPECT_EQ(p.state, LIST_PROBE_WANTED) << p.lobby_id;

    // The pump starts four at a time, each with the next token; their signals follow.
    vnet_lobby_pump();
    auto has_probe_signal = [&]() {
        for (const json& m : sent())
            if (m.value("op", "") == "probe_signal") return true;
        return false;
    };
    pellory_test_wait_until(
        [&] {
            if (has_probe_signal()) return true;
            vnet_lobby_pump();
            return false;
        },
        PELLORY_TEST_PATIENCE_MS, 5);
    int running = 0;
    for (int i = 0; i < VNET_LIST_PROBE_SLOTS; i++) {
        if (g_lp[i].state != LIST_PROBE_RUNNING) continue;
        running++;
        EXPECT_NE(g_lp[i].probe, nullptr);
        EXPECT_EQ(g_lp[i].token, i + 1);
        EXPECT_EQ(g_lp[i].started_ms, s_now);
    }
    EXPECT_EQ(running, 4);
    // Their signals go out as "probe_signal" to the room, with the token as flag.
    bool saw = false;
    for (const json& m : sent()) {
        if (m.value("op", "") != "probe_signal") continue;
        saw = true;
        EXPECT_EQ(m.value("to_player_id", "?"), "");
        const std::string id = m.value("lobby_id", "");
        ASSERT_NE(probe_of(id.c_str()), nullptr) << id;
        EXPECT_EQ(m.value("flag", -1), probe_of(id.c_str())->token);
        const int type = m.value("type", 0);
        EXPECT_TRUE(type == 1 || type == 3 || type == 5) << type;
    }
    EXPECT_TRUE(saw);
    // After 6 s they finish without samples (nothing answers here) and the next four start.
    s_now += 6001;
    vnet_lobby_pump();
    int done = 0;
    running = 0;
    for (const VNetListProbe& p : g_lp) {
        done += p.state == LIST_PROBE_DONE;
        running += p.state == LIST_PROBE_RUNNING;
        if (p.state == LIST_PROBE_DONE) {
            EXPECT_EQ(p.probe, nullptr);
            EXPECT_EQ(p.rtt_ms, -1);
        }
    }
    EXPECT_EQ(done, 4);
    EXPECT_EQ(running, 4);
    // The connection dropped: every slot is closed and cleared.
    g_lc.open = 0;
    vnet_lobby_pump();
    EXPECT_EQ(active_probes(), 0);
    for (const VNetListProbe& p : g_lp) EXPECT_EQ(p.probe, nullptr);
}

TEST_F(LobbyLists, AFinishedProbeRunsAgainOnlyThreeSecondsAfterItsStart) {
    vnet_lobby_request_list();
    feed({{"op", "lobby_list"}, {"lobbies", {room("A")}}});
    VNetListProbe& p = const_cast<VNetListProbe&>(*probe_of("A"));
    p.state = LIST_PROBE_DONE;
    p.started_ms = s_now;
    p.rtt_ms = 12;
    struct Case {
        uint64_t later;
        int state;
    };
    for (const Case& c :
         {Case{1000, LIST_PROBE_DONE}, Case{2999, LIST_PROBE_DONE}, Case{3000, LIST_PROBE_WANTED}}) {
        s_now = p.started_ms + c.later;
        vnet_lobby_request_list();
        feed({{"op", "lobby_list"}, {"lobbies", {room("A")}}});
        EXPECT_EQ(p.state, c.state) << c.later;
        EXPECT_EQ(p.rtt_ms, 12) << "a measured round trip stays while its room is listed";
    }
}

TEST_F(LobbyLists, ARefusedProbeSignalEndsProbingForTheConnection) {
    std::strcpy(g_lc.join.last_error, "earlier");
    vnet_lobby_request_list();
    feed({{"op", "lobby_list"}, {"lobbies", rooms(6)}});
    vnet_lobby_pump();  // four run, two wait
    VNetListProbe& first = g_lp[0];
    ASSERT_EQ(first.state, LIST_PROBE_RUNNING);
    feed({{"op", "error"}, {"code", "unknown_op"}, {"detail", "probe_signal"}});
    EXPECT_EQ(g_list_probe_unsupported, 1);
    EXPECT_STREQ(g_lc.join.last_error, "earlier");
    for (const VNetListProbe& p : g_lp) {
        if (!p.active) continue;
        EXPECT_EQ(p.state, LIST_PROBE_DONE) << p.lobby_id;
        EXPECT_EQ(p.probe, nullptr) << p.lobby_id;
    }
    s_now += 10000;
    vnet_lobby_request_list();
    feed({{"op", "lobby_list"}, {"lobbies", rooms(6)}});
    for (const VNetListProbe& p : g_lp) EXPECT_NE(p.state, LIST_PROBE_WANTED) << p.lobby_id;
    // A new connection may probe again.
    g_lc.open = 0;
    vnet_lobby_pump();
    EXPECT_EQ(g_list_probe_unsupported, 0);
}

TEST_F(LobbyLists, AHostAnswersProbersItKnowsOrThatOpenWithADescription) {
    g_lc.in_lobby = 1;
    g_lc.is_host = 1;
    std::strcpy(g_lc.join.lobby_id, "L1");
    auto signal = [&](const char* from, int type, int token, const std::string& text = "v=0") {
        feed({{"op", "probe_signal"},
              {"lobby_id", "L1"},
              {"from_player_id", from},
              {"type", type},
              {"flag", token},
              {"text", text}});
    };
    auto answer_of = [&](const char* from) -> const VNetListAnswer* {
        for (const VNetListAnswer& a : g_la)
            if (a.active && std::strcmp(a.player_id, from) == 0) return &a;
        return nullptr;
    };
    struct Ignored {
        const char* what;
        json message;
    };
    const std::vector<Ignored> ignored = {
        {"a candidate from an unknown prober", {{"type", 3}, {"flag", 5}}},
        {"token 0", {{"type", 1}, {"flag", 0}}},
        {"token 300", {{"type", 1}, {"flag", 300}}},
        {"type 2", {{"type", 2}, {"flag", 5}}},
        {"a token that is text", {{"type", 1}, {"flag", "5"}}},
        {"no sender", {{"type", 1}, {"flag", 5}, {"from_player_id", ""}}},
        {"no room", {{"type", 1}, {"flag", 5}, {"lobby_id", ""}}},
    };
    for (const Ignored& c : ignored) {
        json m = {{"op", "probe_signal"}, {"lobby_id", "L1"}, {"from_player_id", "p-x"}, {"text", "v=0"}};
        m.update(c.message);
        feed(m);
        EXPECT_EQ(answer_of("p-x"), nullptr) << c.what;
        for (const VNetListAnswer& a : g_la) EXPECT_EQ(a.active, 0) << c.what;
    }
    signal("p-x", 1, 5, std::string(5000, 'a'));  // an over-long text is cut, not refused
    const VNetListAnswer* a = answer_of("p-x");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->token, 5);
    EXPECT_NE(a->probe, nullptr);
    const VNetIceRtt* first_probe = a->probe;
    s_now += 100;
    signal("p-x", 3, 5);  // the same probe: nothing restarts
    EXPECT_EQ(a->probe, first_probe);
    EXPECT_EQ(a->created_ms, s_now - 100);
    signal("p-x", 1, 6);  // a new token restarts the prober's slot
    EXPECT_EQ(answer_of("p-x"), a);
    EXPECT_EQ(a->token, 6);
    EXPECT_EQ(a->created_ms, s_now);
    // Eight answer slots: a ninth prober takes the one made longest ago.
    for (int i = 1; i <= 8; i++) {
        s_now += 10;
        signal(("p-" + std::to_string(i)).c_str(), 1, 9);
    }
    EXPECT_EQ(answer_of("p-x"), nullptr);
    EXPECT_NE(answer_of("p-8"), nullptr);
    // Answers live 15 s, and only while this client hosts the room with no launch pending.
    s_now = answer_of("p-1")->created_ms + 15001;
    vnet_lobby_pump();
    EXPECT_EQ(answer_of("p-1"), nullptr);
    EXPECT_NE(answer_of("p-8"), nullptr);
    g_lc.launch_pending = 1;
    vnet_lobby_pump();
    for (const VNetListAnswer& slot : g_la) {
        EXPECT_EQ(slot.active, 0);
        EXPECT_EQ(slot.probe, nullptr);
    }
    // While a launch is pending a signal for the room is not answered.
    signal("p-y", 1, 3);
    EXPECT_EQ(answer_of("p-y"), nullptr);
}

// ---- Through the fake lobby ---------------------------------------------------------------------

class LobbyListsServer : public ::testing::Test {
   protected:
    void SetUp() override {
        vnet_lobby_disconnect();
        VNetLobbyConfig config{"Pellory", "1.0", "test", 4, 2, nullptr};
        vnet_lobby_configure(&config);
        g_srv_rtt_ms = -1;
        g_srv_ping_sent_ms = 0;
        g_srv_rtt_reported = -1;
        g_srv_ping_wanted = 1;
        ASSERT_TRUE(lobby.start());
    }
    void TearDown() override {
        vnet_lobby_disconnect();
        lobby.stop();
        vnet_lobby_set_game_identity("", "");
    }
    void connect() {
        ASSERT_EQ(vnet_lobby_connect(lobby.url().c_str()), 0);
        ASSERT_FALSE(lobby.wait_for(lobby_ev("op", "op", "list"), PELLORY_TEST_PATIENCE_MS, vnet_lobby_pump)
                         .is_null());
    }
    FakeLobby lobby;
};

TEST_F(LobbyListsServer, TheListAnswerIsFilteredByTheServerAndTheClient) {
    json lobbies = {room("A"), room("B", "Other"), room("C", "Pellory", "0.9"), room("D", "Pellory", "1.0")};
    ASSERT_TRUE(lobby.command_done(
        {{"cmd", "list"},
         {"lobbies", lobbies},
         {"filter", false},
         {"players", {{{"display_name", "Ann"}, {"game_name", "Pellory"}}, {{"display_name", ""}}}}}));
    connect();
    pellory_test_wait_until(
        [] {
            vnet_lobby_pump();
            return vnet_lobby_list_count() != 0;
        },
        PELLORY_TEST_PATIENCE_MS, 5);
    // The server sent every row; the client kept its game's and its version's.
    ASSERT_EQ(vnet_lobby_list_count(), 2);
    VNetLobbyListRow r;
    vnet_lobby_list_get(0, &r);
    EXPECT_STREQ(r.lobby_id, "A");
    vnet_lobby_list_get(1, &r);
    EXPECT_STREQ(r.lobby_id, "D");
    EXPECT_EQ(vnet_lobby_online_count(), 1);
    // The fake's own filter, as a server applies it: asked by name and version.
    ASSERT_TRUE(lobby.command_done({{"cmd", "list"}, {"lobbies", lobbies}, {"filter", true}}));
    vnet_lobby_request_list();
    const json asked =
        lobby.wait_for(lobby_ev("op", "op", "list"), PELLORY_TEST_PATIENCE_MS, vnet_lobby_pump);
    EXPECT_EQ(asked["message"], (json{{"op", "list"}, {"game_name", "Pellory"}, {"game_version", "1.0"}}));
}

TEST_F(LobbyListsServer, APongAfterItsDelayGivesTheRoundTrip) {
    ASSERT_TRUE(lobby.command_done({{"cmd", "pong"}, {"delay_ms", 120}}));
    connect();
    ASSERT_FALSE(
        lobby.wait_for(lobby_ev("op", "op", "ping"), PELLORY_TEST_PATIENCE_MS, vnet_lobby_pump).is_null());
    const json report =
        lobby.wait_for(lobby_ev("op", "op", "automatch_rtt"), PELLORY_TEST_PATIENCE_MS, vnet_lobby_pump);
    ASSERT_FALSE(report.is_null());
    const int rtt = report["message"].value("rtt_ms", -1);
    EXPECT_GE(rtt, 120);
    EXPECT_LT(rtt, 1000);
    EXPECT_EQ(vnet_lobby_server_rtt_ms(), rtt);
}

// ---- End to end: a room's host and a lister, each its own process ------------------------------

TEST(LobbyListProbe, AListedRoomsLatencyIsMeasuredThroughTheLobby) {
    const std::string why = net_namespace_unavailable();
    if (!why.empty()) PELLORY_TEST_NEEDS(why);
    NetNamespace ns;
    ASSERT_TRUE(ns.create());
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start("", "", ns.exec_argv({})));
    ASSERT_TRUE(lobby.command_done({{"cmd", "list"}, {"host_rtt_ms", 30}}));
    ASSERT_TRUE(lobby.command_done({{"cmd", "rooms"}}));
    JsonChild peer[2];
    for (JsonChild& p : peer) {
        ASSERT_TRUE(p.start(ns.exec_argv({lobby_test_np_peer()})));
        p.command({{"cmd", "connect"}, {"url", lobby.url()}});
        ASSERT_EQ(p.wait_for(lobby_ev("connect"), PELLORY_TEST_PATIENCE_MS).value("result", -9), 0);
        p.command({{"cmd", "wait_ready"}, {"ms", PELLORY_TEST_PATIENCE_MS}});
        ASSERT_EQ(p.wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS).value("ready", 0), 1);
    }
    auto room_cmd = [&](int i, const json& cmd) {
        peer[i].command(cmd);
        return peer[i].wait_for(lobby_ev("room", "op", cmd["cmd"]), PELLORY_TEST_PATIENCE_MS);
    };
    room_cmd(0, {{"cmd", "create"}, {"name", "probe me"}, {"bind", "127.0.0.1:7790"}});
    std::string lobby_id;
    for (const uint64_t end = platform_ticks_ms() + PELLORY_TEST_PATIENCE_MS;
         lobby_id.empty() && platform_ticks_ms() < end;) {
        peer[0].command({{"cmd", "pump"}, {"ms", 50}});
        peer[0].wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS);
        const json state = room_cmd(0, {{"cmd", "room_status"}});
        if (state.value("in_lobby", 0)) lobby_id = state.value("lobby_id", "");
    }
    ASSERT_FALSE(lobby_id.empty());
    // The lister takes in the answer to the list of its welcome first: a request is answered by
    // the next list answer.
    peer[1].command({{"cmd", "pump"}, {"ms", 300}});
    ASSERT_FALSE(peer[1].wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS).is_null());
    room_cmd(1, {{"cmd", "request_list"}});
    json row;
    for (const uint64_t end = platform_ticks_ms() + PELLORY_TEST_PATIENCE_MS;
         row.is_null() && platform_ticks_ms() < end;) {
        // Both pump at once, each in its own process.
        for (JsonChild& p : peer) p.command({{"cmd", "pump"}, {"ms", 500}});
        for (JsonChild& p : peer)
            ASSERT_FALSE(p.wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS).is_null());
        const json state = room_cmd(1, {{"cmd", "list_status"}});
        for (const json& r : state["rows"])
            if (r.value("lobby_id", "") == lobby_id && r.value("measured", 0) == 1) row = r;
    }
    ASSERT_FALSE(row.is_null()) << "the room's latency was never measured";
    // A round trip that was measured: how long it took depends on the machine's load.
    EXPECT_GE(row.value("latency", -1), 0);
    EXPECT_LT(row.value("latency", -1), PELLORY_TEST_PATIENCE_MS);
    // The probe's signals went to the room's host and back through the lobby.
    lobby.poll();
    int to_host = 0, to_lister = 0;
    for (const json& e : lobby.events("op")) {
        if (e.value("op", "") != "probe_signal") continue;
        (e["message"].value("to_player_id", "") == "" ? to_host : to_lister)++;
    }
    EXPECT_GT(to_host, 0);
    EXPECT_GT(to_lister, 0);
    for (JsonChild& p : peer) p.stop();
    lobby.stop();
}

}  // namespace
