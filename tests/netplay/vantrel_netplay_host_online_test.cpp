// Guards the host's online rooms and lobby mods against: a room created with more seats than the
// game allows or without the bind the launcher asked for, a guest's setting that reaches the
// room or changes what the launcher reads back, relay status texts that mislead the player or
// carry a peer's control characters, automatch queueings that reach the service when the local
// mods forbid them, mod downloads that start on their own or race a running transfer, and a
// match the service starts for a player who sits in no room, or in another one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lobby_fixture.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet/vnet_host_relay.h"
#include "netplay/vnet/vnet_ice_state.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_time.h"
#include "test_wait.h"

using nlohmann::json;

namespace {

void reset_room() {
    g_lc.in_lobby = g_lc.is_host = g_lc.launch_pending = 0;
    g_lc.member_count = 0;
    g_lc.caps = VNetMatchCaps{};
    g_lc.join = VNetLobbyJoinInfo{};
    g_lc.player_id[0] = g_lc.host_player_id[0] = 0;
}

class HostOnline : public ::testing::Test {
   protected:
    void SetUp() override {
        vantrel_netplay_host_shutdown();
        reset_room();
        m_config.game_name = "Star Game";
        m_config.game_version = "1.4.2";
        m_config.default_player_count = 2;
        m_config.max_player_count = 4;
    }
    void TearDown() override {
        reset_room();
        vantrel_netplay_host_shutdown();
    }
    const VantrelLauncherCNetplayCallbacks* init() {
        EXPECT_EQ(vantrel_netplay_host_init(&m_config), 0);
        return vantrel_netplay_host_callbacks();
    }
    // A lobby connection whose sends wait in the client's pending list; the other end, or -1.
    static int open_quiet_connection() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
        g_lc.sock = pair[0];
        g_lc.open = 1;
        return pair[1];
    }
    static void close_quiet_connection(int peer) {
        vnet_lobby_disconnect();
        close(peer);
    }
    // A ready seat row of a room message.
    static json seat(int slot, const char* id) {
        return json{{"slot", slot}, {"player_id", id}, {"display_name", id}, {"ready", true}};
    }
    VantrelNetplayHostConfig m_config{};
    PlatformDiagCapture m_diag;
};

// ---- creating rooms ---------------------------------------------------------------------------

TEST_F(HostOnline, CreateLimitsSeatsAndFillsAnEmptyBind) {
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start());
    struct Case {
        int max_players, default_players, seats, want;
    } const cases[] = {{4, 2, 6, 4}, {1, 2, 6, 2}, {0, 0, 6, 2}, {0, 3, 8, 3}, {8, 2, 1, 2}};
    for (const Case& c : cases) {
        m_config.max_player_count = c.max_players;
        m_config.default_player_count = c.default_players;
        const VantrelLauncherCNetplayCallbacks* cb = init();
        ASSERT_NE(cb, nullptr);
        cb->set_url(nullptr, lobby.url().c_str());
        ASSERT_EQ(cb->connect(nullptr), 0);
        pellory_test_wait_until([] {
            vnet_lobby_pump();
            return vnet_lobby_ready() != 0;
        });
        ASSERT_EQ(vnet_lobby_ready(), 1);
        char bind[VANTREL_NETPLAY_ENDPOINT_BYTES] = "";
        ASSERT_EQ(cb->create(nullptr, nullptr, bind, nullptr, nullptr, 0, c.seats), 0);
        EXPECT_STREQ(bind, "0.0.0.0:7777");
        const json op =
            lobby.wait_for(lobby_ev("op", "op", "create"), PELLORY_TEST_PATIENCE_MS, vnet_lobby_pump);
        ASSERT_FALSE(op.is_null());
        EXPECT_EQ(op["message"]["host_bind"], "0.0.0.0:7777");
        EXPECT_EQ(op["message"]["max_slots"], c.want) << c.max_players << "/" << c.default_players;
        EXPECT_EQ(op["message"]["name"], "Netplay Lobby");
        EXPECT_EQ(op["message"]["game_name"], "Star Game");
        EXPECT_EQ(cb->create(nullptr, "x", nullptr, nullptr, nullptr, 0, 2), -1);  // no bind buffer
        vantrel_netplay_host_shutdown();
    }
}

// ---- host-only settings -----------------------------------------------------------------------

TEST_F(HostOnline, GuestsCannotChangeTheRoomAndKeepSeeingItsCaps) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    g_lc.in_lobby = 1;
    g_lc.is_host = 0;
    g_lc.caps.valid = 1;
    g_lc.caps.input_delay = 7;
    g_lc.caps.rollback = 0;
    g_lc.caps.force_turn = 0;
    g_lc.caps.input_prediction = 4;

    EXPECT_EQ(cb->input_delay_set(nullptr, 25), -1);
    EXPECT_EQ(g_netplay_host.input_delay, 20);
    EXPECT_EQ(cb->input_delay_get(nullptr), 7);

    g_netplay_host.force_turn = 0;
    EXPECT_EQ(cb->force_turn_set(nullptr, 1), -1);
    EXPECT_EQ(g_netplay_host.force_turn, 0);
    EXPECT_EQ(cb->force_input_relay_set(nullptr, 1), -1);
    EXPECT_EQ(g_netplay_host.force_input_relay, 0);
    EXPECT_EQ(cb->rollback_set(nullptr, 1), -1);
    EXPECT_EQ(cb->rollback_get(nullptr), 0);
    EXPECT_EQ(cb->input_prediction_set(nullptr, 1), -1);
    EXPECT_EQ(cb->input_prediction_get(nullptr), 4);
    EXPECT_EQ(cb->session_variant_set(nullptr, 0), -1);
    EXPECT_EQ(cb->session_variant_set(nullptr, 3), -1);  // no variant table: only 0
    EXPECT_EQ(cb->push_match_caps(nullptr), 0);

    // Outside a room the settings are stored and read back normalised.
    reset_room();
    EXPECT_EQ(cb->input_prediction_set(nullptr, 1), 0);
    EXPECT_EQ(cb->input_prediction_get(nullptr), 2);
    EXPECT_EQ(cb->rollback_set(nullptr, 5), 0);
    EXPECT_EQ(cb->rollback_get(nullptr), 1);
    EXPECT_EQ(cb->input_delay_set(nullptr, 1), -1);  // no room: nothing to publish to
    EXPECT_EQ(cb->input_delay_get(nullptr), 2);

    // In LAN the online-only settings answer neutrally.
    g_netplay_host.joined_lan = 1;
    EXPECT_EQ(cb->force_turn_set(nullptr, 1), 0);
    EXPECT_EQ(cb->force_turn_get(nullptr), 0);
    EXPECT_EQ(cb->rollback_set(nullptr, 1), -1);
    EXPECT_EQ(cb->server_chat_send(nullptr, "hi"), -1);
    g_netplay_host.joined_lan = 0;
}

TEST_F(HostOnline, RelayViaIceFollowsTheRoomsCapsAndThePreference) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    ASSERT_EQ(vnet_host_ice_available(), 1);  // this engine always has the hub
    vnet_lobby_set_relay_via_ice(0);
    EXPECT_EQ(cb->relay_via_ice_get(nullptr), 0);
    EXPECT_EQ(cb->relay_via_ice_set(nullptr, 1), 0);  // not a host: stored only
    EXPECT_EQ(cb->relay_via_ice_get(nullptr), 1);
    g_lc.in_lobby = 1;
    g_lc.caps.valid = 1;
    g_lc.caps.relay_via_ice = 1;
    g_lc.caps.relay_host = 0;
    EXPECT_EQ(cb->relay_via_ice_get(nullptr), 0);  // the room's host does not carry the match
    g_lc.caps.relay_host = 1;
    EXPECT_EQ(cb->relay_via_ice_get(nullptr), 1);
    EXPECT_EQ(cb->relay_host_get(nullptr), 1);
}

// ---- relay status -----------------------------------------------------------------------------

TEST_F(HostOnline, RelayStatusTextsForTheHubAndTheHostRelay) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    char text[1024];
    EXPECT_EQ(cb->relay_status(nullptr, text, sizeof text), 0);  // outside a room
    EXPECT_STREQ(text, "");
    g_lc.in_lobby = 1;
    std::strcpy(g_lc.player_id, "me");
    g_lc.member_count = 3;
    g_lc.members[0] = VNetLobbyMember{};
    std::strcpy(g_lc.members[0].player_id, "me");
    g_lc.members[1] = VNetLobbyMember{};
    std::strcpy(g_lc.members[1].player_id, "g1");
    std::strcpy(g_lc.members[1].path, "direct");
    g_lc.members[1].path_fresh = 1;
    g_lc.members[2] = VNetLobbyMember{};
    std::strcpy(g_lc.members[2].player_id, "g2");
    std::strcpy(g_lc.members[2].path, "relay");

    struct Case {
        const char* what;
        int hub_mode;  // 0: the hub has no role
        std::vector<int> hub_states;
        uint32_t relay_mode;
        int port_done;
        const char* endpoint;
        uint32_t probing;
        const char* last_path;
        int via_ice_caps;
        int result;
        const char* want;
    } const cases[] = {
        {"guest, no seat yet", 2, {}, 0, 0, "", 0, "", 0, 1, "Connecting to the host..."},
        {"guest connected",
         2,
         {VNET_ICE_STATE_COMPLETED},
         0,
         0,
         "",
         0,
         "",
         0,
         1,
         "Connection to the host: connected (host)."},
        {"guest failed",
         2,
         {VNET_ICE_STATE_FAILED},
         0,
         0,
         "",
         0,
         "",
         0,
         1,
         "Connection to the host failed. Check that your firewall allows the game, then rejoin."},
        {"host waiting", 1, {}, 0, 0, "", 0, "", 0, 1, "Waiting for guests to connect through you..."},
        {"host, one seat still connecting",
         1,
         {VNET_ICE_STATE_CONNECTED, VNET_ICE_STATE_CONNECTING},
         0,
         0,
         "",
         0,
         "",
         0,
         1,
         "Seat 2: connected (host)\nSeat 3: connecting\nPlay starts once every seat is connected. A seat "
         "that "
         "stays on failed can't reach you; check its firewall."},
        {"host, all connected",
         1,
         {VNET_ICE_STATE_CONNECTED},
         0,
         0,
         "",
         0,
         "",
         0,
         1,
         "Seat 2: connected (host)"},
        {"hub caps and no hub role", 0, {}, 1, 1, "", 0, "", 1, 0, ""},
        {"relay host opening",
         0,
         {},
         1,
         0,
         "",
         0,
         "",
         0,
         1,
         "You carry the match. Opening UDP port 7777 (upnp)..."},
        {"relay host reachable by one of two",
         0,
         {},
         1,
         1,
         "1.2.3.4:7777",
         0,
         "",
         0,
         1,
         "You carry the match at 1.2.3.4:7777 (upnp). Guests who can reach you: 1 of 2. Any guest who cannot "
         "sends the match through the lobby server's relay."},
        {"relay guest probing",
         0,
         {},
         2,
         0,
         "",
         1,
         "",
         0,
         1,
         "The host carries the match. Checking you can reach 5.6.7.8:7777..."},
        {"relay guest direct",
         0,
         {},
         2,
         0,
         "",
         0,
         "direct",
         0,
         1,
         "The host carries the match; you reach it directly (5.6.7.8:7777)."},
        {"relay guest failed",
         0,
         {},
         2,
         0,
         "",
         0,
         "fail",
         0,
         1,
         "The host's port did not answer (5.6.7.8:7777): the lobby server will relay this match. Retrying."},
        {"no role", 0, {}, 0, 0, "", 0, "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        VNetHostIceStatus ice{};
        ice.mode = c.hub_mode;
        ice.rows = static_cast<int32_t>(c.hub_states.size());
        for (size_t i = 0; i < c.hub_states.size(); i++) {
            ice.row[i].seat = static_cast<int32_t>(i) + 1;
            ice.row[i].state = c.hub_states[i];
            std::strcpy(ice.row[i].kind, "ho\x01st");  // a control character from the engine
        }
        VNetHostRelayStatus relay{};
        relay.mode = c.relay_mode;
        relay.port.done = c.port_done;
        relay.port.port = 7777;
        std::strcpy(relay.port.method, "upnp");
        std::strcpy(relay.port.message, "up\x1bnp");
        std::strcpy(relay.port.endpoint, c.endpoint);
        relay.probing = c.probing;
        std::strcpy(relay.probe_target, "5.6.7.8:7777");
        std::strcpy(relay.last_path, c.last_path);
        g_lc.caps.valid = 1;
        g_lc.caps.relay_host = 1;
        g_lc.caps.relay_via_ice = c.via_ice_caps;
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(netplay_host_relay_status_text(c.hub_mode ? &ice : nullptr, &relay, text, sizeof text),
                  c.result)
            << c.what;
        EXPECT_STREQ(text, c.want) << c.what;
    }
    EXPECT_EQ(cb->relay_status(nullptr, nullptr, 10), 0);
}

// ---- automatch admission ----------------------------------------------------------------------

struct AdmissionMods {
    std::string unapproved, exempt, allow_seen;
    int exempt_length = -1;
    VantrelNetplayModOps ops{};
    AdmissionMods() {
        ops.user = this;
        ops.set_cosmetic_allow = [](void* u, const char* a) {
            static_cast<AdmissionMods*>(u)->allow_seen = a ? a : "";
        };
        ops.unapproved = [](void* u, char* b, int cap) {
            auto* m = static_cast<AdmissionMods*>(u);
            std::snprintf(b, static_cast<size_t>(cap), "%s", m->unapproved.c_str());
            return static_cast<int>(m->unapproved.size());
        };
        ops.exempted = [](void* u, char* b, int cap) {
            auto* m = static_cast<AdmissionMods*>(u);
            std::snprintf(b, static_cast<size_t>(cap), "%s", m->exempt.c_str());
            return m->exempt_length >= 0 ? m->exempt_length : static_cast<int>(m->exempt.size());
        };
    }
};

TEST_F(HostOnline, AutomatchRefusalsStayLocalAndBecomeTheError) {
    AdmissionMods mods;
    m_config.mod_ops = &mods.ops;
    static std::string block_reason;
    static int block_answer;
    m_config.mods_block_automatch = [](void*, const char*, char* reason, int cap) {
        std::snprintf(reason, static_cast<size_t>(cap), "%s", block_reason.c_str());
        return block_answer;
    };
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    g_am.ruleset_count = 2;
    g_am.rulesets[0] = VNetAutomatchRuleset{};
    std::strcpy(g_am.rulesets[0].id, "ranked");
    std::strcpy(g_am.rulesets[0].caps.mod_cosmetic_allow, "hats");
    g_am.rulesets[1] = VNetAutomatchRuleset{};
    std::strcpy(g_am.rulesets[1].id, "casual");
    std::strcpy(g_am.rulesets[1].caps.mod_cosmetic_allow, "hats,capes");
    struct Case {
        const char* what;
        const char* ruleset;
        const char* unapproved;
        int block;
        const char* reason;
        int exempt_length;
        const char* want_allow;
        const char* want_error;
    } const cases[] = {
        {"cosmetic not approved", "ranked", "capes\nboots", 0, "", -1, "hats",
         "capes is not on this queue's approved list"},
        {"hook refuses with its reason", "casual", "", 1, "Sim mod zq.speed is on", -1, "hats,capes",
         "Sim mod zq.speed is on"},
        {"hook refuses without one", nullptr, "", 1, "", -1, "hats", "Turn off sim-affecting mods to queue"},
        {"768 bytes of exemptions", "casual", "", 0, "", 768, "hats,capes",
         "too many mod exemptions to declare to the server"},
    };
    for (const Case& c : cases) {
        mods.unapproved = c.unapproved;
        block_answer = c.block;
        block_reason = c.reason;
        mods.exempt = std::string(100, 'e');
        mods.exempt_length = c.exempt_length;
        EXPECT_EQ(cb->automatch_queue(nullptr, c.ruleset), -1) << c.what;
        EXPECT_EQ(mods.allow_seen, c.want_allow) << c.what;
        EXPECT_STREQ(cb->automatch_error(nullptr), c.want_error) << c.what;
        EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_FAILED) << c.what;
    }
    g_am = VNetAutomatch{};
}

// Regression: the lobby client took any "launch" from the service, so a player with only the
// room list open was handed a filled launch record (peer 127.0.0.1:9, or a relay of the service's
// choosing) and the list page started the match. A start is taken only while the player sits in
// the room it names, however the player came there; any other leaves the launcher nothing.
// Regression: a "joined" or "created" nobody asked for put the player in the room all the same,
// so one more message, a start for that room, launched a match the player never chose. Every row
// enters its room through the player's own join, create or accepted match offer; the room
// entries nobody asked for are dropped, and so is the start that follows them.
// Regression: the refusal of another request sent just before a join or create (a chat line too
// soon, a list) was taken as that request's answer, so the service's entry was dropped: the player,
// seated by the service, stayed on the room list and the host's start waited for nobody.
TEST_F(HostOnline, AStartIsTakenOnlyForTheRoomThePlayerSitsIn) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    const int peer = open_quiet_connection();
    ASSERT_GE(peer, 0);
    const VNetAutomatch idle = g_am;
    struct Case {
        const char* what;
        const char* asked;  // the player's request: "join", "create", "accept" (a match offer) or null
        const char* entry;  // the service's "created", "joined" or null: the room list only
        bool left;          // the player left the room before the start
        json fields;        // the start's own members
        bool taken;
        json between = nullptr;  // what the service sent between the request and the entry
    } const cases[] = {
        {"room list only", nullptr, nullptr, false, {{"lobby_id", "never-joined"}}, false},
        {"room list only, a relay of the service's choosing",
         nullptr,
         nullptr,
         false,
         {{"lobby_id", "never-joined"}, {"relay_endpoint", "127.0.0.1:9"}},
         false},
        {"room list only, no room named", nullptr, nullptr, false, json::object(), false},
        {"a joined nobody asked for", nullptr, "joined", false, {{"lobby_id", "L1"}}, false},
        {"a joined nobody asked for, over the service's relay",
         nullptr,
         "joined",
         false,
         {{"lobby_id", "L1"}, {"relay_endpoint", "127.0.0.1:9"}},
         false},
        {"a created nobody asked for", nullptr, "created", false, {{"lobby_id", "L1"}}, false},
        {"another room", "join", "joined", false, {{"lobby_id", "L2"}}, false},
        {"no room named while in one", "join", "joined", false, json::object(), false},
        {"the room's id with more after it", "join", "joined", false, {{"lobby_id", "L1x"}}, false},
        {"the room's id as a number", "join", "joined", false, {{"lobby_id", 1}}, false},
        {"a room left before the start", "join", "joined", true, {{"lobby_id", "L1"}}, false},
        {"the joined room", "join", "joined", false, {{"lobby_id", "L1"}}, true},
        {"the joined room over the service's relay",
         "join",
         "joined",
         false,
         {{"lobby_id", "L1"}, {"relay_endpoint", "127.0.0.1:9"}},
         true},
        {"the hosted room", "create", "created", false, {{"lobby_id", "L1"}}, true},
        {"another room while hosting", "create", "created", false, {{"lobby_id", "L2"}}, false},
        {"the automatch room", "accept", "joined", false, {{"lobby_id", "L1"}}, true},
        {"another room while in the automatch room", "accept", "joined", false, {{"lobby_id", "L9"}}, false},
        {"the joined room after a server chat line was refused",
         "join",
         "joined",
         false,
         {{"lobby_id", "L1"}},
         true,
         {{"op", "error"}, {"code", "rate_limited"}}},
        {"the hosted room after a list was refused",
         "create",
         "created",
         false,
         {{"lobby_id", "L1"}},
         true,
         {{"op", "error"}, {"code", "rate_limited"}, {"detail", "list"}}},
        {"a join the service refused",
         "join",
         "joined",
         false,
         {{"lobby_id", "L1"}},
         false,
         {{"op", "error"}, {"code", "no_such_lobby"}}},
    };
    for (const Case& c : cases) {
        handle_server_json(R"({"op":"left"})");
        g_am = idle;
        g_lc.pending_count = 0;
        std::strcpy(g_lc.player_id, "me");
        const bool host = c.entry && std::strcmp(c.entry, "created") == 0;
        const std::string asked = c.asked ? c.asked : "";
        if (asked == "join") {
            ASSERT_EQ(cb->join(nullptr, "L1", "", "0.0.0.0:7790"), 0) << c.what;
        }
        if (asked == "create") {
            char bind[VANTREL_NETPLAY_ENDPOINT_BYTES] = "0.0.0.0:7777";
            ASSERT_EQ(cb->create(nullptr, "Room", bind, nullptr, nullptr, 0, 2), 0) << c.what;
        }
        if (asked == "accept") {
            handle_server_json(R"({"op":"automatch_found","ticket_id":"t-1"})");
            ASSERT_EQ(vnet_lobby_automatch_accept(1), 0) << c.what;
        }
        if (!c.between.is_null()) handle_server_json(c.between.dump().c_str());
        std::strcpy(g_lc.local_bind, host ? "0.0.0.0:7777" : "0.0.0.0:7790");
        if (c.entry) {
            json entry = {{"op", c.entry}, {"lobby_id", "L1"}, {"host_player_id", host ? "me" : "h"}};
            entry["slots"] = host ? json::array({seat(0, "me"), seat(1, "g")})
                                  : json::array({seat(0, "h"), seat(1, "me")});
            handle_server_json(entry.dump().c_str());
            // Only a request the service refused leaves the player outside.
            const bool refused = !c.between.is_null() && !c.taken;
            ASSERT_EQ(cb->in_lobby(nullptr), c.asked && !refused ? 1 : 0) << c.what;
            EXPECT_EQ(vnet_lobby_automatch_room(), asked == "accept" ? 1 : 0) << c.what;
        }
        if (c.left) handle_server_json(R"({"op":"left"})");
        m_diag.clear();

        json start = c.fields;
        start["op"] = "launch";
        start["transport"] = "direct";
        start["host_endpoint"] = host ? "0.0.0.0:7777" : "127.0.0.1:9";
        start["guest_endpoint"] = host ? "127.0.0.1:9" : "0.0.0.0:7790";
        start["match_caps"] = json::object();
        start["slots"] = json::array({seat(0, host ? "me" : "h"), seat(1, host ? "g" : "me")});
        handle_server_json(start.dump().c_str());

        EXPECT_EQ(cb->launch_pending(nullptr), c.taken ? 1 : 0) << c.what;
        VantrelLauncherCNetplayLaunch record{};
        EXPECT_EQ(cb->fill_launch(nullptr, &record), c.taken ? 1 : 0) << c.what;
        EXPECT_EQ(record.valid, c.taken ? 1 : 0) << c.what;
        EXPECT_STREQ(record.peer, c.taken ? "127.0.0.1:9" : "") << c.what;
        bool dropped = false;
        for (const std::string& line : m_diag.texts("vnet_lobby"))
            dropped = dropped || line.find("dropped") != std::string::npos;
        EXPECT_EQ(dropped, !c.taken) << c.what;
        cb->clear_launch_pending(nullptr);
    }
    handle_server_json(R"({"op":"left"})");
    g_am = idle;
    close_quiet_connection(peer);
}

// Regression: a second "launch" for the room that came after the launcher had handed the first
// one's record to the game, and before the game's match started, was taken: it rewrote the join
// record the game starts from (endpoints, session) and left a launch for the launcher once the
// match ended. From the hand-over until the match has run such a launch is dropped; a launch the
// launcher refused for want of a game image, or cleared without its record, leaves the room open
// to the next one.
// Regression: the hand-over was inferred from the launch gate, so a launch refused while the gate
// still had its start value (open: the launcher had not set it yet) held the room until the player
// left. Only the launcher's word that it handed the launch to the game holds it now.
TEST_F(HostOnline, ALaunchHandedToTheGameHoldsTheRoomUntilItsMatchHasRun) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    const int peer = open_quiet_connection();
    ASSERT_GE(peer, 0);
    const json seats = json::array({seat(0, "h"), seat(1, "me")});
    // The service starts the room's match with the host at `host`.
    const auto launch = [&](int session, const char* host) {
        const json start = {{"op", "launch"},
                            {"lobby_id", "L1"},
                            {"transport", "direct"},
                            {"host_endpoint", host},
                            {"guest_endpoint", "0.0.0.0:7790"},
                            {"session_id", session},
                            {"match_caps", json::object()},
                            {"slots", seats}};
        m_diag.clear();
        handle_server_json(start.dump().c_str());
    };
    const auto dropped = [&](const char* why) {
        for (const std::string& line : m_diag.texts("vnet_lobby"))
            if (line == std::string("vnet_lobby: launch for room \"L1\" dropped - its match is ") + why)
                return true;
        return false;
    };
    struct Case {
        const char* what;
        bool filled;      // the launcher was given the first launch's record
        bool can_launch;  // the launcher's gate: this peer has a bootable game image
        bool handed;      // the launcher said it handed the launch to the game (else it cleared it)
        bool taken;       // the first launch went to the game
    } const cases[] = {
        {"handed to the game", true, true, true, true},
        {"refused for want of a game image", true, false, false, false},
        {"refused with the gate still open", true, true, false, false},
        {"cleared without its record", false, true, false, false},
        {"said handed without its record", false, true, true, false},
    };
    for (const Case& c : cases) {
        handle_server_json(R"({"op":"left"})");
        g_lc.pending_count = 0;
        std::strcpy(g_lc.player_id, "me");
        cb->local_launch_gate_set(nullptr, c.can_launch ? 1 : 0);
        ASSERT_EQ(cb->join(nullptr, "L1", "", "0.0.0.0:7790"), 0) << c.what;
        const json joined = {{"op", "joined"}, {"lobby_id", "L1"}, {"host_player_id", "h"}, {"slots", seats}};
        handle_server_json(joined.dump().c_str());
        ASSERT_EQ(cb->in_lobby(nullptr), 1) << c.what;
        std::strcpy(g_lc.local_bind, "0.0.0.0:7790");
        launch(3, "127.0.0.1:9");
        ASSERT_EQ(cb->launch_pending(nullptr), 1) << c.what;
        VantrelLauncherCNetplayLaunch first{};
        if (c.filled) {
            ASSERT_EQ(cb->fill_launch(nullptr, &first), 1) << c.what;
        }
        if (c.handed)
            cb->take_launch(nullptr);
        else
            cb->clear_launch_pending(nullptr);

        launch(4, "127.0.0.2:9");
        EXPECT_EQ(cb->launch_pending(nullptr), c.taken ? 0 : 1) << c.what;
        EXPECT_EQ(vnet_lobby_join_info()->session_id, c.taken ? 3 : 4) << c.what;
        EXPECT_STREQ(vnet_lobby_join_info()->peer_endpoint, c.taken ? "127.0.0.1:9" : "127.0.0.2:9")
            << c.what;
        EXPECT_EQ(dropped("starting"), c.taken) << c.what;
        if (!c.taken) continue;

        // The game starts the match: a start is still dropped; once it has run, the room takes the
        // next one.
        vnet_lobby_set_match_running(1);
        launch(5, "127.0.0.3:9");
        EXPECT_EQ(cb->launch_pending(nullptr), 0) << c.what;
        EXPECT_TRUE(dropped("under way")) << c.what;
        ASSERT_EQ(vantrel_netplay_host_prepare_rematch(), 0);
        launch(5, "127.0.0.3:9");
        EXPECT_EQ(cb->launch_pending(nullptr), 1) << c.what;
        VantrelLauncherCNetplayLaunch next{};
        EXPECT_EQ(cb->fill_launch(nullptr, &next), 1) << c.what;
        EXPECT_EQ(next.session_number, 5u) << c.what;
        EXPECT_STREQ(next.peer, "127.0.0.3:9") << c.what;
        cb->take_launch(nullptr);
    }
    handle_server_json(R"({"op":"left"})");
    cb->local_launch_gate_set(nullptr, 1);
    close_quiet_connection(peer);
}

// Ruleset texts, a match offer's label and the service's error code arrive from the server; the
// launcher shows them, so they lose their control characters on the way.
TEST_F(HostOnline, ServerTextsReachTheLauncherWithoutControlCharacters) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    g_am.ruleset_count = 1;
    g_am.rulesets[0] = VNetAutomatchRuleset{};
    std::strcpy(g_am.rulesets[0].id, "ran\x1b[2Jked");
    std::strcpy(g_am.rulesets[0].label, "Ranked\r\nduel");
    std::strcpy(g_am.rulesets[0].caps_summary, "delay 4\x07");
    std::strcpy(g_am.rulesets[0].game_version,
                "\x7f"
                "1.4");
    VantrelLauncherCNetplayAutomatchRuleset r;
    ASSERT_EQ(cb->automatch_ruleset_get(nullptr, 0, &r), 1);
    EXPECT_STREQ(r.id, "ran[2Jked");
    EXPECT_STREQ(r.label, "Rankedduel");
    EXPECT_STREQ(r.caps_summary, "delay 4");
    EXPECT_STREQ(r.game_version, "1.4");
    EXPECT_EQ(r.max_players, 2);

    g_am.state = VNET_AUTOMATCH_FOUND;
    g_am.found = VNetAutomatchFound{};
    std::strcpy(g_am.found.opponent, "Gus");
    std::strcpy(g_am.found.label, "Ranked\x1b duel");
    g_am.found.est_rtt_ms = 0;
    VantrelLauncherCNetplayAutomatchFound found;
    ASSERT_EQ(cb->automatch_found_get(nullptr, &found), 1);
    EXPECT_STREQ(found.label, "Ranked duel");
    EXPECT_STREQ(found.opponent_name, "Gus");
    EXPECT_EQ(found.round_trip_ms, -1);  // no estimate

    std::strcpy(vnet_lobby_join_info()->last_error, "room_\x1b]0;full\x07");
    EXPECT_STREQ(cb->last_error(nullptr), "room_]0;full");
    g_am = VNetAutomatch{};
}

// ---- lobby mods -------------------------------------------------------------------------------

struct LobbyMods {
    std::vector<VNetModPkgRow> installed;
    std::vector<std::string> have;  // "id" or "id@ver"
    int check_differs = 0;
    int adopt_calls = 0;
    int adopt_result = 0;  // 0 adopted; else the mod runtime's failure code
    VantrelNetplayModOps ops{};
    LobbyMods() {
        ops.user = this;
        ops.installed_rows = [](void* u, VNetModPkgRow* rows, int cap) {
            auto* m = static_cast<LobbyMods*>(u);
            int n = 0;
            for (const VNetModPkgRow& r : m->installed)
                if (n < cap) rows[n++] = r;
            return n;
        };
        ops.missing_files = [](void*, const char* id, char* b, int cap) {
            std::snprintf(b, static_cast<size_t>(cap), "files-of-%s", id);
            return 1;
        };
        ops.have_package = [](void* u, const char* id, const char* ver, char* name, int cap) {
            auto* m = static_cast<LobbyMods*>(u);
            const std::string key = ver ? std::string(id) + "@" + ver : std::string(id);
            for (const std::string& h : m->have)
                if (h == key || (!ver && h.rfind(std::string(id) + "@", 0) == 0)) {
                    std::snprintf(name, static_cast<size_t>(cap), "Local %s", id);
                    return 1;
                }
            return ver ? 0 : -1;
        };
        ops.check_set = [](void* u, const char*, char*, int) {
            return static_cast<LobbyMods*>(u)->check_differs;
        };
        ops.adopt_set = [](void* u, const char*, char*, int) {
            auto* m = static_cast<LobbyMods*>(u);
            m->adopt_calls++;
            return m->adopt_result;
        };
        ops.install_package = [](const uint8_t*, uint32_t, const char*, const char*, const char*, char*, int,
                                 char*, int, char*, int, void*) { return 0; };
    }
};

VNetModPkgRow row(const char* id, const char* ver) {
    VNetModPkgRow r{};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.ver, sizeof r.ver, "%s", ver);
    return r;
}

TEST_F(HostOnline, ModOfferRowsAndLobbyModRows) {
    LobbyMods mods;
    m_config.mod_ops = &mods.ops;
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    mods.installed = {row("a", "1.0"), row("a", "2.0"), row("b", "1")};
    VNetModPkgRow offer[4];
    ASSERT_EQ(mod_offer_rows(offer, 4), 2);
    EXPECT_STREQ(offer[0].ver, "1.0");
    EXPECT_STREQ(offer[0].nf, "files-of-a");
    EXPECT_STREQ(offer[1].id, "b");
    EXPECT_EQ(mod_offer_rows(offer, 0), 0);

    g_lc.in_lobby = 1;
    g_lc.caps.valid = 1;
    g_lc.caps.mod_plan_count = 3;
    g_lc.caps.mod_plan[0] = row("a", "1.0");
    g_lc.caps.mod_plan[1] = row("b", "2");
    g_lc.caps.mod_plan[2] = row("c", "3");
    std::strcpy(g_lc.caps.mod_set, "a@1.0/x;a@1.0/y key=2;ab@1/q;b@2/z");
    mods.have = {"a@1.0", "b@1"};
    VantrelLauncherCNetplayLobbyMod m;
    ASSERT_EQ(cb->lobby_mods_get(nullptr, 0, &m), 1);
    EXPECT_STREQ(m.host_features, "x\ny key=2");
    EXPECT_STREQ(m.name, "Local a");
    EXPECT_EQ(m.installed, 1);
    EXPECT_STREQ(m.status, "");
    ASSERT_EQ(cb->lobby_mods_get(nullptr, 1, &m), 1);
    EXPECT_EQ(m.installed, 1);
    EXPECT_STREQ(m.status, "host runs 2; you have another version");
    ASSERT_EQ(cb->lobby_mods_get(nullptr, 2, &m), 1);
    EXPECT_EQ(m.installed, 0);
    EXPECT_STREQ(m.status, "not installed");
    EXPECT_STREQ(m.name, "c");
    EXPECT_EQ(cb->lobby_mods_get(nullptr, 3, &m), 0);
    EXPECT_EQ(cb->lobby_mods_count(nullptr), 3);
    EXPECT_EQ(cb->lobby_mods_missing(nullptr), 1);
    // Downloads need a known host and an online room this peer does not host.
    EXPECT_EQ(cb->lobby_mods_can_download(nullptr), 0);
    EXPECT_EQ(cb->lobby_mods_download(nullptr), -1);
    std::strcpy(g_lc.host_player_id, "h");
    EXPECT_EQ(cb->lobby_mods_can_download(nullptr), 1);
}

// A guest in an online room whose caps carry the host's mod set `set`.
void enter_room_with_set(const char* set) {
    g_lc.in_lobby = 1;
    g_lc.caps.valid = 1;
    std::snprintf(g_lc.caps.mod_set, sizeof g_lc.caps.mod_set, "%s", set);
}

TEST_F(HostOnline, GuestWhoseSetAlreadyMatchesNeverAdopts) {
    LobbyMods mods;
    m_config.mod_ops = &mods.ops;
    ASSERT_NE(init(), nullptr);
    enter_room_with_set("a@1/x");
    mod_set_sync_step();
    EXPECT_EQ(mods.adopt_calls, 0);
    mods.check_differs = 1;
    mod_set_sync_step();
    mod_set_sync_step();  // the same host set is tried once
    EXPECT_EQ(mods.adopt_calls, 1);
}

// Regression: a guest whose adoption of the host's set failed for a missing package downloaded it
// from the host and still never adopted the set, since the same host set was never tried again;
// the player had to leave and rejoin. A change of the installed packages tries it again.
TEST_F(HostOnline, AGuestTriesTheHostsSetAgainOnceAMissingPackageArrives) {
    LobbyMods mods;
    m_config.mod_ops = &mods.ops;
    ASSERT_NE(init(), nullptr);
    enter_room_with_set("a@1/x;b@2/y");
    mods.installed = {row("a", "1")};
    mods.check_differs = 1;
    mods.adopt_result = 1;  // "missing mod: b"
    mod_set_sync_step();
    mod_set_sync_step();
    EXPECT_EQ(mods.adopt_calls, 1) << "nothing changed: the set is not tried again";
    mods.installed.push_back(row("b", "2"));  // the download arrived
    mods.adopt_result = 0;
    mod_set_sync_step();
    EXPECT_EQ(mods.adopt_calls, 2);
    EXPECT_EQ(m_diag.count_containing("netplay: matched the host's mod configuration"), 1u);
    mods.check_differs = 0;
    mod_set_sync_step();
    EXPECT_EQ(mods.adopt_calls, 2);
}

TEST_F(HostOnline, DownloadAllWaitsForARunningTransferAndStopsAtAFailure) {
    LobbyMods mods;
    m_config.mod_ops = &mods.ops;
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    g_lc.in_lobby = 1;
    std::strcpy(g_lc.host_player_id, "h");
    g_lc.caps.valid = 1;
    g_lc.caps.mod_plan_count = 4;
    g_lc.caps.mod_plan[0] = row("a", "1");
    g_lc.caps.mod_plan[1] = row("b", "1");
    g_lc.caps.mod_plan[2] = row("c", "1");
    g_lc.caps.mod_plan[3] = row("d", "1");
    mods.have = {"b@1"};
    g_lc.modx.active = 1;
    std::strcpy(g_lc.modx.mod_id, "other");
    PlatformDiagCapture diag;
    ASSERT_EQ(cb->lobby_mods_download(nullptr), 0);
    EXPECT_EQ(g_netplay_host.dl_count, 3);
    EXPECT_STREQ(g_netplay_host.dl_ids[0], "a");
    EXPECT_STREQ(g_netplay_host.dl_ids[2], "d");
    for (int pump = 0; pump < 3; pump++) dl_queue_step();
    EXPECT_EQ(g_netplay_host.dl_next, 0);  // nothing asked while another package is in flight
    g_lc.modx.active = 0;
    g_lc.modx.mod_id[0] = 0;
    dl_queue_step();  // the lobby is not connected: the request fails
    EXPECT_EQ(g_netplay_host.dl_count, 0);
    int started = 0, stopped = 0;
    for (const auto& line : diag.lines()) {
        started += line.text.find("downloading all 3 missing mod(s) from the host") != std::string::npos;
        stopped += line.text.find("download-all stopped at a") != std::string::npos;
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(stopped, 1);
    // Nothing is queued when nothing is missing.
    mods.have = {"a@1", "b@1", "c@1", "d@1"};
    EXPECT_EQ(cb->lobby_mods_download(nullptr), -1);
}

TEST_F(HostOnline, GuestReannouncesEverySixtiethPumpOnlyWhenItsFilesChanged) {
    static int missing_calls;
    static std::string files;
    LobbyMods mods;
    mods.ops.missing_files = [](void*, const char*, char* b, int cap) {
        missing_calls++;
        std::snprintf(b, static_cast<size_t>(cap), "%s", files.c_str());
        return 1;
    };
    mods.installed = {row("a", "1")};
    m_config.mod_ops = &mods.ops;
    ASSERT_NE(init(), nullptr);
    g_lc.in_lobby = 1;
    missing_calls = 0;
    files = "tex";
    PlatformDiagCapture diag;
    auto changed_lines = [&diag] {
        int n = 0;
        for (const auto& line : diag.lines())
            n += line.text.find("re-announcing the offer") != std::string::npos;
        return n;
    };
    for (int i = 0; i < 59; i++) reannounce_offer_on_change();
    EXPECT_EQ(missing_calls, 0);
    reannounce_offer_on_change();  // the 60th: the first announce
    EXPECT_EQ(missing_calls, 1);
    EXPECT_EQ(changed_lines(), 0);
    for (int i = 0; i < 60; i++) reannounce_offer_on_change();
    EXPECT_EQ(missing_calls, 2);
    EXPECT_EQ(changed_lines(), 0);  // unchanged: nothing re-sent
    files = "tex,snd";
    for (int i = 0; i < 60; i++) reannounce_offer_on_change();
    EXPECT_EQ(changed_lines(), 1);
    // A host does nothing.
    g_lc.is_host = 1;
    for (int i = 0; i < 120; i++) reannounce_offer_on_change();
    EXPECT_EQ(missing_calls, 3);
}

TEST_F(HostOnline, HostRepublishesWhenItsModsChange) {
    static std::string effective;
    LobbyMods mods;
    mods.ops.effective_set = [](void*, char* b, int cap) {
        std::snprintf(b, static_cast<size_t>(cap), "%s", effective.c_str());
        return static_cast<int>(effective.size());
    };
    m_config.mod_ops = &mods.ops;
    ASSERT_NE(init(), nullptr);
    PlatformDiagCapture diag;
    auto republished = [&diag] {
        int n = 0;
        for (const auto& line : diag.lines())
            n += line.text.find("mod configuration changed") != std::string::npos;
        return n;
    };
    effective = "a@1/x\n";
    host_caps_watch_step();  // a guest outside a room: nothing
    EXPECT_EQ(republished(), 0);
    g_lc.in_lobby = 1;
    g_lc.is_host = 1;
    host_caps_watch_step();  // the first pump as host republishes
    host_caps_watch_step();
    EXPECT_EQ(republished(), 1);
    effective = "a@1/x\nb@2/y\n";
    host_caps_watch_step();
    EXPECT_EQ(republished(), 2);

    // The LAN room's set: newlines become ';'; a set that does not fit is named as such.
    fill_lan_mod_set();
    EXPECT_STREQ(g_netplay_host.lan_room.mod_set, "a@1/x;b@2/y;");
    effective = std::string(600, 'z');
    fill_lan_mod_set();
    EXPECT_STREQ(g_netplay_host.lan_room.mod_set, "(plan-too-large)");
}

// ---- a mod runtime with gaps ------------------------------------------------------------------

// A mod runtime that implements every slot: it plans and has package a, its set is `local`
// (adopting replaces it), and it can install.
struct FullMods {
    std::string local = "a@1/x\n";
    VantrelNetplayModOps ops{};
    FullMods() {
        ops.user = this;
        ops.plan_rows = [](void*, VNetModPkgRow* rows, int) {
            rows[0] = row("a", "1");
            return 1;
        };
        ops.installed_rows = [](void*, VNetModPkgRow* rows, int) {
            rows[0] = row("a", "1");
            return 1;
        };
        ops.effective_set = [](void* u, char* b, int cap) {
            const std::string& set = static_cast<FullMods*>(u)->local;
            std::snprintf(b, static_cast<size_t>(cap), "%s", set.c_str());
            return static_cast<int>(set.size());
        };
        ops.set_cosmetic_allow = [](void*, const char*) {};
        ops.check_set = [](void* u, const char* set, char*, int) {
            return static_cast<FullMods*>(u)->local == set ? 0 : 1;
        };
        ops.adopt_set = [](void* u, const char* set, char*, int) {
            static_cast<FullMods*>(u)->local = set;
            return 0;
        };
        ops.have_package = [](void*, const char*, const char*, char*, int) { return 1; };
        ops.unapproved = [](void*, char*, int) { return 0; };
        ops.exempted = [](void*, char*, int) { return 0; };
        ops.export_package = [](const char*, const char*, void**, uint32_t*, char*, int, char*, int, void*) {
            return 0;
        };
        ops.free_package = [](void*) {};
        ops.install_package = [](const uint8_t*, uint32_t, const char*, const char*, const char*, char*, int,
                                 char*, int, char*, int, void*) { return 0; };
        ops.missing_files = [](void*, const char*, char* b, int cap) {
            std::snprintf(b, static_cast<size_t>(cap), "tex");
            return 1;
        };
    }
};

// What the host makes of the runtime on every path that reads it.
struct ModsSeen {
    int plan = 1;
    std::string set = "a@1/x";
    int offers = 1;
    std::string offer_files = "tex";
    std::string lan_set = "a@1/x;";
    std::string sync_line = "matched the host's mod configuration:";
    int ready = 1;
    std::string error = "";
    std::string status = "";
    int can_download = 1;
};

TEST_F(HostOnline, EveryModPathCopesWithEachMissingSlotOfTheRuntime) {
    using Gap = void (*)(VantrelNetplayModOps&);
    struct Case {
        const char* slot;
        Gap gap;
        void (*want)(ModsSeen&);
    } const cases[] = {
        {"none", [](VantrelNetplayModOps&) {}, [](ModsSeen&) {}},
        {"plan_rows", [](VantrelNetplayModOps& o) { o.plan_rows = nullptr; },
         [](ModsSeen& w) { w.plan = 0; }},
        {"installed_rows", [](VantrelNetplayModOps& o) { o.installed_rows = nullptr; },
         [](ModsSeen& w) {
             w.offers = 0;
             w.offer_files = "";
         }},
        {"effective_set", [](VantrelNetplayModOps& o) { o.effective_set = nullptr; },
         [](ModsSeen& w) {
             w.set = "";
             w.lan_set = "";
         }},
        {"set_cosmetic_allow", [](VantrelNetplayModOps& o) { o.set_cosmetic_allow = nullptr; },
         [](ModsSeen&) {}},
        // Without a check the host's set is adopted at once, but a launch cannot be confirmed.
        {"check_set", [](VantrelNetplayModOps& o) { o.check_set = nullptr; },
         [](ModsSeen& w) {
             w.ready = 0;
             w.error = "mods_unsupported";
         }},
        {"adopt_set", [](VantrelNetplayModOps& o) { o.adopt_set = nullptr; },
         [](ModsSeen& w) {
             w.sync_line = "cannot match the host's mod set: (no reason given)";
             w.ready = 0;
             w.error = "mod_set_mismatch";
         }},
        {"have_package", [](VantrelNetplayModOps& o) { o.have_package = nullptr; },
         [](ModsSeen& w) { w.status = "this build has no mod support"; }},
        {"unapproved", [](VantrelNetplayModOps& o) { o.unapproved = nullptr; }, [](ModsSeen&) {}},
        {"exempted", [](VantrelNetplayModOps& o) { o.exempted = nullptr; }, [](ModsSeen&) {}},
        {"export_package", [](VantrelNetplayModOps& o) { o.export_package = nullptr; }, [](ModsSeen&) {}},
        {"free_package", [](VantrelNetplayModOps& o) { o.free_package = nullptr; }, [](ModsSeen&) {}},
        {"install_package", [](VantrelNetplayModOps& o) { o.install_package = nullptr; },
         [](ModsSeen& w) { w.can_download = 0; }},
        {"missing_files", [](VantrelNetplayModOps& o) { o.missing_files = nullptr; },
         [](ModsSeen& w) { w.offer_files = ""; }},
    };
    for (const Case& c : cases) {
        FullMods mods;
        c.gap(mods.ops);
        m_config.mod_ops = &mods.ops;
        const VantrelLauncherCNetplayCallbacks* cb = init();
        ASSERT_NE(cb, nullptr) << c.slot;
        ModsSeen want;
        c.want(want);
        ModsSeen seen;

        VNetMatchCaps caps;
        default_caps(&caps, nullptr);
        seen.plan = caps.mod_plan_count;
        seen.set = caps.mod_set;
        VNetModPkgRow offer[4];
        seen.offers = mod_offer_rows(offer, 4);
        seen.offer_files = seen.offers ? offer[0].nf : "";
        fill_lan_mod_set();
        seen.lan_set = g_netplay_host.lan_room.mod_set;

        // A guest in a room whose host runs another set.
        reset_room();
        g_lc.in_lobby = 1;
        std::strcpy(g_lc.host_player_id, "h");
        g_lc.caps.valid = 1;
        g_lc.caps.mod_plan_count = 1;
        g_lc.caps.mod_plan[0] = row("b", "2");
        std::strcpy(g_lc.caps.mod_set, "b@2/y");
        PlatformDiagCapture diag;
        mod_set_sync_step();
        seen.sync_line.clear();
        for (const auto& line : diag.lines())
            for (const char* part :
                 {"matched the host's mod configuration", "cannot match the host's mod set"})
                if (const size_t at = line.text.find(part); at != std::string::npos)
                    seen.sync_line = line.text.substr(at, line.text.find('\n', at) - at);
        seen.ready = room_mods_ready();
        const char* error = cb->last_error(nullptr);
        seen.error = error ? error : "";
        VantrelLauncherCNetplayLobbyMod lobby_mod;
        ASSERT_EQ(cb->lobby_mods_get(nullptr, 0, &lobby_mod), 1) << c.slot;
        seen.status = lobby_mod.status;
        seen.can_download = cb->lobby_mods_can_download(nullptr);
        // The remaining paths only have to cope.
        for (int i = 0; i < 60; i++) reannounce_offer_on_change();
        EXPECT_EQ(cb->automatch_queue(nullptr, "ranked"), -1) << c.slot;  // not connected
        VantrelLauncherCNetplayLaunch launch;
        EXPECT_EQ(cb->fill_launch(nullptr, &launch), 0) << c.slot;  // nothing pending
        g_lc.is_host = 1;
        host_caps_watch_step();

        EXPECT_EQ(seen.plan, want.plan) << c.slot;
        EXPECT_EQ(seen.set, want.set) << c.slot;
        EXPECT_EQ(seen.offers, want.offers) << c.slot;
        EXPECT_EQ(seen.offer_files, want.offer_files) << c.slot;
        EXPECT_EQ(seen.lan_set, want.lan_set) << c.slot;
        EXPECT_EQ(seen.sync_line, want.sync_line) << c.slot;
        EXPECT_EQ(seen.ready, want.ready) << c.slot;
        EXPECT_EQ(seen.error, want.error) << c.slot;
        EXPECT_EQ(seen.status, want.status) << c.slot;
        EXPECT_EQ(seen.can_download, want.can_download) << c.slot;
        reset_room();
        vantrel_netplay_host_shutdown();
    }
}

}  // namespace
