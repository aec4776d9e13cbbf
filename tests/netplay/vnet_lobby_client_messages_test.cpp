// Guards the server messages against a dispatcher that takes a nested or over-long "op", room
// entries that keep the last room's state or make up the wrong defaults, seat arrays read past
// twelve rows or with the wrong own row, a spectator base that sticks at 0, launches that accept
// unusable endpoints or refuse usable ones, bind and peer endpoints derived for the wrong role,
// TURN credentials whose password reaches a line or whose lifetime is misjudged, and a room's
// end that leaves caps, readiness or round trips behind. Most cases feed messages straight to
// the dispatcher of a client whose sends wait in the pending list; the last ones go through the
// fake lobby server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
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

// Fixture state is process-wide: the cases read and write g_lc, and sometimes g_am, directly, so
// each one depends on SetUp having wiped what the last one left. No case on this fixture calls
// vnet_lobby_pump; what the client wants to say is therefore read back from g_lc.pending with
// sent() or sent_ops() and not from a socket.
class LobbyMessages : public ::testing::Test {
   protected:
    // Also called by hand in the middle of a case to stand for a new connection, so it has to work
    // on a client that is already open. The disconnect comes first because g_lc.sock, open and
    // player_id are overwritten below and must belong to the new connection.
    void SetUp() override {
        vnet_lobby_disconnect();
        vnet_lobby_set_launch_blocked(0);
        vnet_lobby_set_mod_offer_supplier(nullptr, nullptr);
        vnet_lobby_set_display_name("Ann");
        // A real descriptor lets the client count as connected without a service. The far end is
        // closed at once, as no case here reads from it.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        close(pair[1]);
        g_lc.sock = pair[0];
        g_lc.open = 1;
        // The client's own identity in these cases: a seat row with player_id "p-1" is the own
        // row, any other id is someone else's.
        std::strcpy(g_lc.player_id, "p-1");
        // Done last, so that a line written by the reset above can't satisfy a later diag_has.
        diag.clear();
    }
    // The launch block is set apart from the connection, so it is lifted here as well; a case that
    // stops at a failed ASSERT while blocked would otherwise hand the block to the next test.
    void TearDown() override {
        vnet_lobby_disconnect();
        vnet_lobby_set_launch_blocked(0);
    }
    // Goes through text on purpose: the dispatcher parses the dumped message itself, so parsing is
    // covered together with the handling.
    void feed(const json& message) { handle_server_json(message.dump().c_str()); }
    // This client's own requests, which the service's "joined" and "created" answer; the
    // request itself leaves the pending list.
    static void ask_join(const char* room) {
        // An ASSERT in a helper ends only the helper. The calling case runs on after a failed join
        // and fails again at its own checks. The bind address with port 7790 is the one the guest
        // cases use, while 7777 goes with the host.
        ASSERT_EQ(vnet_lobby_join(room, "", "0.0.0.0:7790"), 0);
        g_lc.pending_count = 0;
    }
    // Static, like ask_join, so that the table lambdas that capture nothing can call it.
    static void ask_create() {
        ASSERT_EQ(vnet_lobby_create("Room", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2), 0);
        g_lc.pending_count = 0;
    }
    // Reads the list without emptying it, so two calls in a row give the same result; a case that
    // wants only the newest requests sets pending_count to 0 first. A request that is not valid
    // JSON makes json::parse throw, which fails the test.
    std::vector<json> sent() {
        std::vector<json> out;
        for (int i = 0; i < g_lc.pending_count; i++) out.push_back(json::parse(g_lc.pending[i]));
        return out;
    }
    // Keeps the queue order, which lets a case check order and count in one comparison. A request
    // without "op" shows up as an empty string instead of vanishing.
    std::vector<std::string> sent_ops() {
        std::vector<std::string> out;
        for (const json& m : sent()) out.push_back(m.value("op", ""));
        return out;
    }
    // Matches any part of a line and looks at everything captured since the last diag.clear(), so
    // a check that a line is absent means something only after a clear.
    bool diag_has(const std::string& part) {
        for (const std::string& line : diag.texts("vnet_lobby"))
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    PlatformDiagCapture diag;
};

// A well-formed seat row. The display name is the id with an N before it: row(3, "p-1") is seat 3,
// named "Np-1", not ready. Cases that need a country, a mod offer or a missing key change the
// result.
json row(int slot, const char* id, bool ready = false) {
    return json{{"slot", slot}, {"player_id", id}, {"display_name", std::string("N") + id}, {"ready", ready}};
}

// The player id is the probe: a "welcome" that got through would replace "p-1" with the row's own
// x-number and queue requests, so both are checked after each text.
TEST_F(LobbyMessages, DispatchTakesOnlyTheTopLevelOpByItsWholeName) {
    // In order: no op, a known name with a letter added, an op that is a number, an op nested in
    // "data", an unknown name, an array at the top level, an object without its closing brace, and
    // empty text.
    const char* ignored[] = {
        R"({"player_id":"x1"})",
        R"({"op":"welcomeX","player_id":"x2"})",
        R"({"op":7,"player_id":"x3"})",
        R"({"data":{"op":"welcome"},"player_id":"x4"})",
        R"({"op":"no_such_op","player_id":"x5"})",
        R"(["op","welcome"])",
        R"({"op":"welcome","player_id":"x6")",
        "",
    };
    for (const char* text : ignored) {
        handle_server_json(text);
        EXPECT_STREQ(vnet_lobby_player_id(), "p-1") << text;
        EXPECT_EQ(g_lc.pending_count, 0) << text;
    }
    // Has no result to check; the case only has to get past it.
    handle_server_json(nullptr);
    // An op is cut to 31 characters: a longer name that starts with a known one matches nothing.
    feed({{"op", std::string("kicked") + std::string(40, 'k')}});
    // Put in a room by hand so that a handled "kicked" becomes visible. The name fed next is 46
    // characters, and its first 31 still differ from "kicked", so the room must stay.
    g_lc.in_lobby = 1;
    feed({{"op", std::string("kicked") + std::string(40, 'k')}});
    EXPECT_EQ(g_lc.in_lobby, 1);
    // The counter-check: the exact name does end the room, which shows that the long name was
    // ignored for its length and not because "kicked" has no effect here.
    feed({{"op", "kicked"}});
    EXPECT_EQ(g_lc.in_lobby, 0);
}

TEST_F(LobbyMessages, WelcomeSendsHelloListAndTurnRequestInOrder) {
    // Starts from "nothing asked", so the 1 expected below can only come from this welcome.
    g_lc.turn_requested = 0;
    feed({{"op", "welcome"}, {"player_id", "p1"}});
    EXPECT_STREQ(vnet_lobby_player_id(), "p1");
    EXPECT_EQ(sent_ops(), (std::vector<std::string>{"hello", "list", "get_turn_credentials"}));
    EXPECT_EQ(g_lc.turn_requested, 1);
    EXPECT_TRUE(diag_has("vnet_lobby: hello as \"Ann\" for game \"(none)\""));
}

// Feeds bare entries, so most of what is checked is a default: which values a creator and a guest
// get when the service leaves a key out, and what of the old room has to go.
TEST_F(LobbyMessages, CreatedAndJoinedEnterAFreshRoom) {
    // Left over from an earlier room.
    g_lc.chat_count = 5;
    g_lc.launch_pending = 1;
    g_lc.all_ready = 1;
    // -1 is the "no round trip known" value; a 40 that survived would be shown for whoever takes
    // seat 3 in the new room.
    g_lc.member_rtt_ms[3] = 40;

    ask_create();
    feed({{"op", "created"}, {"lobby_id", "L9"}, {"host_player_id", ""}});
    EXPECT_EQ(g_lc.in_lobby, 1);
    EXPECT_EQ(g_lc.is_host, 1);
    EXPECT_EQ(g_lc.join.valid, 1);
    EXPECT_EQ(g_lc.chat_count, 0);
    EXPECT_EQ(g_lc.launch_pending, 0);
    EXPECT_EQ(g_lc.all_ready, 0);
    EXPECT_EQ(g_lc.member_rtt_ms[3], -1);
    EXPECT_STREQ(g_lc.join.lobby_id, "L9");
    // The entry's host id is empty, and a creator then counts itself as the host. A guest in the
    // same position gets an empty host id, as the "joined" below shows.
    EXPECT_STREQ(vnet_lobby_host_player_id(), "p-1");
    EXPECT_EQ(g_lc.join.session_id, 1);
    EXPECT_EQ(g_lc.join.local_slot, 0);
    EXPECT_EQ(g_lc.join.player_count, 1);
    EXPECT_EQ(g_lc.join.max_slots, 2);
    // No "slots" came with the entry, so the creator's own row is made up: seat 0, own id, own
    // display name, not ready.
    ASSERT_EQ(g_lc.member_count, 1);
    EXPECT_EQ(g_lc.members[0].slot, 0);
    EXPECT_STREQ(g_lc.members[0].player_id, "p-1");
    EXPECT_STREQ(g_lc.members[0].display_name, "Ann");
    EXPECT_EQ(g_lc.members[0].ready, 0);
    EXPECT_EQ(g_lc.local_ready, 0);
    ASSERT_EQ(sent().size(), 1u);
    // The client asks to be ready as soon as it enters, but local_ready above is still 0: asking
    // is not being ready, and the flag follows the own seat row the service sends.
    EXPECT_EQ(sent()[0], (json{{"op", "set_ready"}, {"ready", true}}));

    // Asked while still in room L9. The new entry has to replace that room completely, is_host
    // included, without a "left" in between.
    ask_join("L10");
    feed({{"op", "joined"}, {"lobby_id", "L10"}, {"slots", json::array({row(0, "h"), row(3, "p-1")})}});
    EXPECT_EQ(g_lc.is_host, 0);
    EXPECT_STREQ(vnet_lobby_host_player_id(), "");
    EXPECT_EQ(g_lc.join.player_count, 2);
    // local_slot defaults to 1, then the own row says 3.
    EXPECT_EQ(g_lc.join.local_slot, 3);
    EXPECT_EQ(g_lc.member_count, 2);
    EXPECT_EQ(sent_ops(), (std::vector<std::string>{"set_ready"}));
    ask_join("L11");
    feed({{"op", "joined"}, {"lobby_id", "L11"}, {"host_player_id", "h"}});
    EXPECT_EQ(g_lc.join.local_slot, 1);
    EXPECT_EQ(g_lc.member_count, 0);  // a guest's own row is never made up
    EXPECT_STREQ(vnet_lobby_host_player_id(), "h");
}

// Regression: "joined" and "created" were taken without the client having asked, so a service
// could seat a player in a room it never chose (and then start it with a "launch" for that
// room) or make it a room's host. A room entry is taken only as the answer to this client's own
// join of that room (or to the match offer it accepted), or to its own create; any other is
// dropped with a line and changes nothing. A refusal ends the wait only where it answers that
// request: by naming it, by naming the asked room, or by a code only a join or a create gets.
TEST_F(LobbyMessages, RoomEntriesAnswerOnlyThisClientsOwnRequests) {
    // The offer carries a ticket but no room id, so after accepting it the client can't know which
    // room to expect.
    const auto found = [this] { feed({{"op", "automatch_found"}, {"ticket_id", "t-1"}}); };
    struct Case {
        const char* what;
        // An ASSERT inside one of these lambdas leaves only the lambda; the loop still feeds the
        // entry and runs its checks for that row.
        std::function<void()> before;  // what this client asked, and what came since
        json entry;
        bool taken;
    } const cases[] = {
        {"a join nobody asked for", [] {}, {{"op", "joined"}, {"lobby_id", "forced-room"}}, false},
        {"a create nobody asked for", [] {}, {{"op", "created"}, {"lobby_id", "forced-room"}}, false},
        {"the asked room", [] { ask_join("L1"); }, {{"op", "joined"}, {"lobby_id", "L1"}}, true},
        {"another room than the asked one",
         [] { ask_join("L1"); },
         {{"op", "joined"}, {"lobby_id", "forced-room"}},
         false},
        {"the asked id with more after it",
         [] { ask_join("L1"); },
         {{"op", "joined"}, {"lobby_id", "L1x"}},
         false},
        {"no room named", [] { ask_join("L1"); }, {{"op", "joined"}}, false},
        {"a create answered as a join", [] { ask_create(); }, {{"op", "joined"}, {"lobby_id", "L1"}}, false},
        {"a join answered as a create",
         [] { ask_join("L1"); },
         {{"op", "created"}, {"lobby_id", "L1"}},
         false},
        {"the asked create", [] { ask_create(); }, {{"op", "created"}, {"lobby_id", "L3"}}, true},
        {"a join the service refused for mods",
         [this] {
             // need_mods is a refusal too: it names the asked room, so the wait for L1 is over and
             // a later "joined" for it is unasked.
             ask_join("L1");
             feed({{"op", "need_mods"}, {"lobby_id", "L1"}});
         },
         {{"op", "joined"}, {"lobby_id", "L1"}},
         false},
        {"a create the service refused",
         [this] {
             // Neither a request nor a room is named here; the code alone decides, because a
             // rejected lobby name can only answer a create.
             ask_create();
             feed({{"op", "error"}, {"code", "lobby_name_rejected"}});
         },
         {{"op", "created"}, {"lobby_id", "L3"}},
         false},
        {"a create refused by an error that names it",
         [this] {
             // The code is unknown free text. "detail" names the request, and that is enough to
             // end the wait.
             ask_create();
             feed({{"op", "error"}, {"code", "Too many rooms today"}, {"detail", "create"}});
         },
         {{"op", "created"}, {"lobby_id", "L3"}},
         false},
        {"a join the service refused",
         [this] {
             // The mirror of the rejected name: no_such_lobby without any detail is read as the
             // answer to a join.
             ask_join("L1");
             feed({{"op", "error"}, {"code", "no_such_lobby"}});
         },
         {{"op", "joined"}, {"lobby_id", "L1"}},
         false},
        {"a join refused by an error that names it",
         [this] {
             ask_join("L1");
             feed({{"op", "error"}, {"code", "Room is locked"}, {"detail", "join"}});
         },
         {{"op", "joined"}, {"lobby_id", "L1"}},
         false},
        {"a join refused by an error that names its room",
         [this] {
             // No "detail" here, and the code says nothing either; the room id equals the asked
             // one and ties the error to the join.
             ask_join("L1");
             feed({{"op", "error"}, {"code", "Room is locked"}, {"lobby_id", "L1"}});
         },
         {{"op", "joined"}, {"lobby_id", "L1"}},
         false},
        // Regression: any error outside a room ended the wait, so the refusal of another request
        // sent just before the join (a chat line too soon, a list, a report) made the client drop
        // the join's own answer while the service had seated it.
        {"the asked room after another request's refusal",
         [this] {
             ask_join("L1");
             feed({{"op", "error"}, {"code", "rate_limited"}});
         },
         {{"op", "joined"}, {"lobby_id", "L1"}},
         true},
        {"the asked room after a refusal that names another request",
         [this] {
             // The code alone would end the join, as it does two groups above, but "detail" names
             // a different request and outranks it.
             ask_join("L1");
             feed({{"op", "error"}, {"code", "no_such_lobby"}, {"detail", "desync_report"}});
         },
         {{"op", "joined"}, {"lobby_id", "L1"}},
         true},
        {"the asked room after a refusal that names another room",
         [this] {
             // The same code with a room id other than the asked one belongs to some other
             // request, so L1 may still be entered.
             ask_join("L1");
             feed({{"op", "error"}, {"code", "no_such_lobby"}, {"lobby_id", "L2"}});
         },
         {{"op", "joined"}, {"lobby_id", "L1"}},
         true},
        {"the asked create after another request's refusal",
         [this] {
             ask_create();
             feed({{"op", "error"}, {"code", "rate_limited"}, {"detail", "server_chat"}});
         },
         {{"op", "created"}, {"lobby_id", "L3"}},
         true},
        {"the asked create after a join's refusal",
         [this] {
             // A code that ends a waiting join must not end a waiting create.
             ask_create();
             feed({{"op", "error"}, {"code", "no_such_lobby"}});
         },
         {{"op", "created"}, {"lobby_id", "L3"}},
         true},
        {"a join given up by leaving",
         [] {
             // Leaving before the answer came withdraws the join. The pending list is emptied
             // afterwards so that the snapshot in the loop starts without requests from the leave.
             ask_join("L1");
             vnet_lobby_leave();
             g_lc.pending_count = 0;
         },
         {{"op", "joined"}, {"lobby_id", "L1"}},
         false},
        {"a join of an earlier connection",
         [this] {
             // The wait belongs to the connection it was asked on. SetUp opens the next one, where
             // the old answer has no request behind it.
             ask_join("L1");
             vnet_lobby_disconnect();
             SetUp();
         },
         {{"op", "joined"}, {"lobby_id", "L1"}},
         false},
        {"a second answer to one join",
         [this] {
             // The first answer uses up the wait. The second names another host, so if it were
             // taken the host_player_id comparison would show "forged".
             ask_join("L1");
             feed({{"op", "joined"}, {"lobby_id", "L1"}, {"host_player_id", "h"}});
             g_lc.pending_count = 0;
         },
         {{"op", "joined"}, {"lobby_id", "L1"}, {"host_player_id", "forged"}},
         false},
        // Regression: a join left waiting by a refusal that names no request outlived the player's
        // next room, so its late answer moved a room's host into another room without a leave; a
        // create left so made a guest host of a new room. A new request of either kind ends the
        // other, and entering any room ends both.
        {"a join left waiting, after the player's own room",
         [this] {
             // The error has only a "message", which ties it to no request, so the join of LA is
             // still waiting when the create is sent. The room C1 must end that wait, or the late
             // "joined" would pull its host out.
             ask_join("LA");
             feed({{"op", "error"}, {"message", "Try again later"}});
             ask_create();
             feed({{"op", "created"}, {"lobby_id", "C1"}});
             ASSERT_EQ(vnet_lobby_is_host(), 1);
             g_lc.pending_count = 0;
         },
         {{"op", "joined"}, {"lobby_id", "LA"}},
         false},
        {"a join left waiting, after a create",
         [this] {
             // Stops one step earlier than the row above: the create is sent but not answered, and
             // sending it must already have ended the join.
             ask_join("LA");
             feed({{"op", "error"}, {"code", "Try again later"}});
             ask_create();
         },
         {{"op", "joined"}, {"lobby_id", "LA"}},
         false},
        {"a create left waiting, after the room of an accepted match offer",
         [this, found] {
             // Here the room is entered through a match offer and not through a new join, so this
             // row covers entering a room as an end of the wait by itself.
             ask_create();
             feed({{"op", "error"}, {"message", "Try again later"}});
             found();
             ASSERT_EQ(vnet_lobby_automatch_accept(1), 0);
             feed({{"op", "joined"}, {"lobby_id", "L5"}});
             ASSERT_EQ(vnet_lobby_in_lobby(), 1);
             g_lc.pending_count = 0;
         },
         {{"op", "created"}, {"lobby_id", "C9"}},
         false},
        {"a create left waiting, after the player's own join",
         [this] {
             ask_create();
             feed({{"op", "error"}, {"message", "Try again later"}});
             ask_join("LB");
             feed({{"op", "joined"}, {"lobby_id", "LB"}, {"host_player_id", "h"}});
             ASSERT_EQ(vnet_lobby_in_lobby(), 1);
             g_lc.pending_count = 0;
         },
         {{"op", "created"}, {"lobby_id", "C9"}},
         false},
        {"a create left waiting, after a join",
         [this] {
             // The same as the row before without entering LB, so the new join has to end the
             // create when it is sent.
             ask_create();
             feed({{"op", "error"}, {"code", "Try again later"}});
             ask_join("LB");
         },
         {{"op", "created"}, {"lobby_id", "C9"}},
         false},
        {"the asked room after a create given up for it",
         [] {
             // The other side of the rule: the newer request must itself stay alive when it ends
             // the older one.
             ask_create();
             ask_join("LB");
         },
         {{"op", "joined"}, {"lobby_id", "LB"}},
         true},
        {"the asked create after a join given up for it",
         [] {
             ask_join("LA");
             ask_create();
         },
         {{"op", "created"}, {"lobby_id", "C1"}},
         true},
        {"the room of an accepted match offer",
         [found] {
             // Accepting the offer stands in for a join. Since the offer named no room, the
             // "joined" for L5 is taken although the client never asked for L5 by id.
             found();
             ASSERT_EQ(vnet_lobby_automatch_accept(1), 0);
             g_lc.pending_count = 0;
         },
         {{"op", "joined"}, {"lobby_id", "L5"}},
         true},
        {"a match offer not answered", [found] { found(); }, {{"op", "joined"}, {"lobby_id", "L5"}}, false},
    };
    // The match offer state lives in g_am and not in g_lc. Each row starts from this copy, because
    // an offer accepted in one row would otherwise let the next row's unasked "joined" through.
    const VNetAutomatch idle = g_am;
    for (const Case& c : cases) {
        vnet_lobby_disconnect();
        g_am = idle;
        SetUp();
        c.before();
        // Taken after before() and ahead of the entry, so the comparison shows what the entry
        // changed and nothing that the row's own setup did.
        const VNetLobbyClient was = g_lc;
        const int was_automatch_room = vnet_lobby_automatch_room();
        // Some rows enter or are refused a room in before(); their lines must not count for this
        // entry.
        diag.clear();
        feed(c.entry);
        const std::string op = c.entry["op"];
        // The line must appear exactly when the entry is dropped, so a silent drop fails as well
        // as a false complaint about a good answer.
        EXPECT_EQ(diag_has("vnet_lobby: " + op + " for room"), !c.taken) << c.what;
        if (c.taken) {
            EXPECT_EQ(vnet_lobby_in_lobby(), 1) << c.what;
            EXPECT_EQ(vnet_lobby_is_host(), op == "created" ? 1 : 0) << c.what;
            EXPECT_STREQ(vnet_lobby_join_info()->lobby_id, c.entry.value("lobby_id", "").c_str()) << c.what;
            EXPECT_EQ(sent_ops(), (std::vector<std::string>{"set_ready"})) << c.what;
        } else {
            // Nothing of the room, the seats or the sends changed.
            EXPECT_EQ(g_lc.in_lobby, was.in_lobby) << c.what;
            EXPECT_EQ(g_lc.is_host, was.is_host) << c.what;
            // Compares the whole record, so a change in a field that no check here names is caught
            // too.
            EXPECT_EQ(std::memcmp(&g_lc.join, &was.join, sizeof was.join), 0) << c.what;
            EXPECT_STREQ(g_lc.host_player_id, was.host_player_id) << c.what;
            EXPECT_EQ(g_lc.member_count, was.member_count) << c.what;
            // An equal count shows that no set_ready went out for a room the client did not enter.
            EXPECT_EQ(g_lc.pending_count, was.pending_count) << c.what;
            EXPECT_EQ(vnet_lobby_automatch_room(), was_automatch_room) << c.what;
        }
    }
    // Leaves the match offer state as it was found, for the tests that run after this one.
    g_am = idle;
}

// Calls parse_slots_array directly; its result is the number of rows kept, seats and spectators
// together.
TEST_F(LobbyMessages, SeatArraysKeepTwelveRowsAndFindTheOwnRow) {
    json slots = json::array();
    // Thirteen rows, q0 to q12, one more than fit. With the number 5 put in below, the array has
    // fourteen elements: q0, 5, q1, q2 and so on up to q12. The number takes no row, so q11 is the
    // twelfth kept and q12 falls off.
    for (int i = 0; i < 13; i++) slots.push_back(row(i, ("q" + std::to_string(i)).c_str(), true));
    slots[2].erase("slot");
    slots.insert(slots.begin() + 1, 5);  // not an object: passed over
    json spectators = json::array({row(64, "p-1", true)});
    json message = {{"op", "lobby_update"}, {"slots", slots}, {"spectators", spectators}};
    EXPECT_EQ(parse_slots_array(message), 12);
    // The fallback counts kept rows and not array positions: q2 sits at position 3 of the array
    // because of the number before it, but becomes row 2 and so seat 2.
    EXPECT_EQ(g_lc.members[2].slot, 2);  // row index for a row without "slot"
    EXPECT_STREQ(g_lc.members[11].player_id, "q11");
    // The seats used up all twelve rows, so the own spectator row was not reached and must not be
    // half applied.
    EXPECT_EQ(g_lc.join.local_is_spectator, 0);  // the spectator array found no room

    // Own spectator row; a row too long for its mod set keeps its seat.
    json offer = {{"pkgs", json::array({{{"id", "m.a"}, {"ver", "1"}}})}};
    json big = row(1, "q1");
    big["mod_offer"] = offer;
    // Far too long for the room one row's text gets. The rest of the row must survive: id and seat
    // are still read and the country is cut to three characters, while the mod offer counts as
    // unknown, with 0 packages, and not as a wrong set.
    big["country"] = std::string(5000, 'x');
    json small = row(0, "q0");
    small["mod_offer"] = offer;
    message = {{"op", "lobby_update"},
               {"slots", json::array({small, big})},
               {"spectators", json::array({row(65, "p-1", true)})}};
    EXPECT_EQ(parse_slots_array(message), 3);
    EXPECT_EQ(g_lc.member_pkg_count[0], 1);
    EXPECT_STREQ(g_lc.member_pkgs[0][0].id, "m.a");
    EXPECT_EQ(g_lc.member_pkg_count[1], 0);
    EXPECT_STREQ(g_lc.members[1].player_id, "q1");
    EXPECT_STREQ(g_lc.members[1].country, "xxx");
    EXPECT_TRUE(diag_has("vnet_lobby: slot 1 row did not fit; treating its mod set as unknown"));
    EXPECT_EQ(g_lc.members[2].spectator, 1);
    EXPECT_EQ(g_lc.join.local_is_spectator, 1);
    // Seat, spectator flag and readiness of this client all come from the own row, which is found
    // by player id in either array.
    EXPECT_EQ(g_lc.join.local_slot, 65);
    EXPECT_EQ(g_lc.local_ready, 1);

    // Keys of the wrong type take their defaults.
    message = {{"slots", json::array({{{"slot", "7"}, {"player_id", 3}, {"ready", 1}}})}};
    EXPECT_EQ(parse_slots_array(message), 1);
    EXPECT_EQ(g_lc.members[0].slot, 0);
    EXPECT_STREQ(g_lc.members[0].player_id, "");
    EXPECT_EQ(g_lc.members[0].ready, 0);
}

// The size test has to agree with dump() to the byte, so each value is tried on both sides of its
// edge: longer than size - 1, not longer than size. An estimate that is off by one fails one of
// the two.
TEST(LobbyJsonSize, TextLengthTestMatchesTheWrittenText) {
    // Chosen for texts whose length is easy to miscount: escapes of two and of six characters,
    // characters written unescaped, a fraction, empty containers, nesting, and the ends of the
    // signed and unsigned 64-bit ranges. The plain 0 is written as one character, so its first
    // check runs with a limit of 0.
    const json values[] = {
        json::parse(
            R"({"a":[1,-20,300000000000,true,false,null,"q\"\\\n\u0001\u007f\u00e9"],"b":{},"c":[]})"),
        json::parse(R"({"pkgs":[{"id":"m","ver":"1","n":"\t\b\f\r","f":2.5}],"x":-9223372036854775808})"),
        json::parse(R"([18446744073709551615,{"k":{"k":{"k":"\u001f"}}}])"),
        json::parse("\"\""),
        json::parse("0"),
    };
    for (const json& v : values) {
        const size_t size = v.dump().size();
        EXPECT_TRUE(lobby_json_text_longer(v, size - 1)) << v.dump();
        EXPECT_FALSE(lobby_json_text_longer(v, size)) << v.dump();
    }
}

// The steps share one g_lc, so their order is part of the test. A base that is sent is stored as
// it is, even 0 or -3. When it is absent, a stored value above 0 is kept, as with 32, and anything
// else turns into 64, as after 0 and after -3.
TEST_F(LobbyMessages, SpectatorBaseFallsBackTo64WhileUnset) {
    struct Step {
        json base;  // null: absent
        int expect;
    } steps[] = {{nullptr, 64}, {0, 0}, {nullptr, 64}, {32, 32}, {nullptr, 32}, {-3, -3}, {nullptr, 64}};
    for (const Step& s : steps) {
        json message = {{"op", "lobby_update"}};
        if (!s.base.is_null()) message["spectator_slot_base"] = s.base;
        parse_slots_array(message);
        EXPECT_EQ(g_lc.join.spectator_base, s.expect) << s.base;
    }
}

TEST_F(LobbyMessages, LobbyUpdateReadsTheRoomAndReannouncesReadiness) {
    // Enters with values worth losing: the next update leaves out both the host endpoint and the
    // player count, and the two are treated differently.
    ask_join("L1");
    feed({{"op", "joined"}, {"lobby_id", "L1"}, {"host_endpoint", "1.1.1.1:1"}, {"player_count", 3}});
    g_lc.pending_count = 0;
    feed({{"op", "lobby_update"},
          {"max_slots", 4},
          {"all_ready", true},
          {"slots", json::array({row(1, "p-1")})}});
    EXPECT_STREQ(g_lc.join.host_endpoint, "");  // absent: emptied
    EXPECT_EQ(g_lc.join.player_count, 3);       // absent: kept
    EXPECT_EQ(g_lc.join.max_slots, 4);
    EXPECT_EQ(g_lc.all_ready, 1);
    // The own row came back as not ready, so the client asks again; without this a player whose
    // first set_ready was lost would hold up the room.
    EXPECT_EQ(sent_ops(), (std::vector<std::string>{"set_ready"}));

    g_lc.pending_count = 0;
    feed({{"op", "lobby_update"}, {"slots", json::array({row(1, "p-1", true)})}});
    // An update without "all_ready" means no. Keeping the 1 from the update before would show a
    // room as ready when it no longer is.
    EXPECT_EQ(g_lc.all_ready, 0);
    EXPECT_EQ(g_lc.pending_count, 0);  // already ready
    vnet_lobby_set_launch_blocked(1);
    g_lc.pending_count = 0;  // its own "not ready"
    feed({{"op", "lobby_update"}, {"slots", json::array({row(1, "p-1")})}});
    EXPECT_EQ(g_lc.pending_count, 0);  // blocked: not announced
    vnet_lobby_set_launch_blocked(0);
    g_lc.pending_count = 0;
    feed({{"op", "lobby_update"}, {"spectators", json::array({row(64, "p-1")})}});
    EXPECT_EQ(g_lc.pending_count, 0);  // a spectator seat announces nothing
}

// Sets the join record by hand and runs only the derivation, so each row is a pure input and
// output pair.
TEST_F(LobbyMessages, BindAndPeerDerivation) {
    // A relayed client binds any free port and sends to the relay's endpoint. The row whose own
    // bind is the endpoint named for both keeps port 4000 on all addresses. A direct host binds
    // its own address and sends to the guest, a direct guest sends to the host, and a guest
    // endpoint with port 0 gives no peer. Host transport names no peer, and over the hub the port
    // is free too.
    struct Case {
        const char* name;
        int is_host, host_transport, host_via_ice, force_relay;
        const char *local_bind, *host_ep, *guest_ep, *bind, *peer;
    } cases[] = {
        {"server relay, same endpoint", 0, 0, 0, 0, "", "203.0.113.5:4000", "203.0.113.5:4000", "0.0.0.0:0",
         "203.0.113.5:4000"},
        {"server relay forced", 1, 0, 0, 1, "0.0.0.0:7777", "203.0.113.5:4000", "198.51.100.1:9", "0.0.0.0:0",
         "203.0.113.5:4000"},
        {"own endpoint named for both", 1, 0, 0, 0, "203.0.113.5:4000", "203.0.113.5:4000",
         "203.0.113.5:4000", "0.0.0.0:4000", "203.0.113.5:4000"},
        {"direct host", 1, 0, 0, 0, "0.0.0.0:7777", "203.0.113.5:7777", "198.51.100.1:7790", "0.0.0.0:7777",
         "198.51.100.1:7790"},
        {"direct host, guest without port", 1, 0, 0, 0, "0.0.0.0:7777", "203.0.113.5:7777", "198.51.100.1:0",
         "0.0.0.0:7777", ""},
        {"host transport takes no peer", 1, 1, 0, 0, "0.0.0.0:7777", "203.0.113.5:7777", "198.51.100.1:7790",
         "0.0.0.0:7777", ""},
        {"direct guest", 0, 0, 0, 0, "0.0.0.0:7790", "203.0.113.5:7777", "198.51.100.1:7790", "0.0.0.0:7790",
         "203.0.113.5:7777"},
        {"hub", 0, 1, 1, 0, "0.0.0.0:7790", "203.0.113.5:7777", "198.51.100.1:7790", "0.0.0.0:0", ""},
    };
    for (const Case& c : cases) {
        g_lc.is_host = c.is_host;
        g_lc.join.host_transport = c.host_transport;
        g_lc.join.host_via_ice = c.host_via_ice;
        // Marked valid for all rows, so that force_input_relay 0 is tested as a real "off" and not
        // as missing caps.
        g_lc.caps.valid = 1;
        g_lc.caps.force_input_relay = c.force_relay;
        std::strcpy(g_lc.local_bind, c.local_bind);
        std::strcpy(g_lc.join.host_endpoint, c.host_ep);
        std::strcpy(g_lc.join.guest_endpoint, c.guest_ep);
        fill_peer_bind_from_join();
        EXPECT_STREQ(g_lc.join.bind_endpoint, c.bind) << c.name;
        EXPECT_STREQ(g_lc.join.peer_endpoint, c.peer) << c.name;
    }
}

// Plays each launch through the dispatcher in a fresh room of the right role and checks both
// whether it is left pending and what the join record says afterwards.
TEST_F(LobbyMessages, LaunchEndpointsTransportsAndRefusals) {
    struct Case {
        const char* name;
        int is_host;
        json fields;
        int pending, named_ice, via_ice, input_relay;
        const char *error, *host_ep, *peer;
    } cases[] = {
        {"named ICE launches",
         0,
         {{"transport", "ice"},
          {"host_endpoint", "203.0.113.5:7777"},
          {"guest_endpoint", "198.51.100.1:7790"}},
         1,
         1,
         0,
         0,
         "",
         "203.0.113.5:7777",
         "203.0.113.5:7777"},
        {"relay port 0 ignored",
         0,
         {{"relay_endpoint", "1.2.3.4:0"},
          {"host_endpoint", "203.0.113.5:7777"},
          {"guest_endpoint", "g:7790"}},
         1,
         0,
         0,
         0,
         "",
         "203.0.113.5:7777",
         "203.0.113.5:7777"},
        {"relay port x ignored",
         0,
         {{"relay_endpoint", "1.2.3.4:x"},
          {"host_endpoint", "203.0.113.5:7777"},
          {"guest_endpoint", "g:7790"}},
         1,
         0,
         0,
         0,
         "",
         "203.0.113.5:7777",
         "203.0.113.5:7777"},
        {"long relay ignored",
         0,
         {{"relay_endpoint", std::string(300, '9')}, {"host_endpoint", "203.0.113.5:7777"}},
         1,
         0,
         0,
         0,
         "",
         "203.0.113.5:7777",
         "203.0.113.5:7777"},
        {"usable relay carries both",
         0,
         {{"relay_endpoint", "192.0.2.7:5000"}, {"host_endpoint", "203.0.113.5:7777"}},
         1,
         0,
         0,
         1,
         "",
         "192.0.2.7:5000",
         "192.0.2.7:5000"},
        {"guest without peer or relay",
         0,
         {{"guest_endpoint", "198.51.100.1:7790"}},
         0,
         0,
         0,
         0,
         "missing_endpoints",
         "",
         ""},
        {"named ICE with a relay is not named",
         0,
         {{"transport", "ice_p2p"}, {"relay_endpoint", "192.0.2.7:5000"}},
         1,
         0,
         0,
         1,
         "",
         "192.0.2.7:5000",
         "192.0.2.7:5000"},
        {"host over the hub without agents",
         1,
         {{"transport", "host"}, {"relay_via", "ice"}, {"host_endpoint", "203.0.113.5:7777"}},
         0,
         0,
         1,
         0,
         "ice_not_connected",
         "203.0.113.5:7777",
         ""},
        {"host transport",
         1,
         {{"transport", "host"}, {"host_endpoint", "203.0.113.5:7777"}},
         1,
         0,
         0,
         0,
         "",
         "203.0.113.5:7777",
         ""},
    };
    for (const Case& c : cases) {
        // Ends the room of the row before, so a refused launch's error or endpoints can't pass for
        // this row's result.
        feed({{"op", "left"}});
        if (c.is_host) {
            // The entry below is taken only as the answer to a matching request, so the role has
            // to be asked for first.
            ask_create();
        } else {
            ask_join("L1");
        }
        feed({{"op", c.is_host ? "created" : "joined"}, {"lobby_id", "L1"}, {"host_player_id", "h"}});
        // Written after the entry, so that the derivation in the launch works from a known address
        // for each role.
        std::strcpy(g_lc.local_bind, c.is_host ? "0.0.0.0:7777" : "0.0.0.0:7790");
        diag.clear();
        json launch = c.fields;
        launch["op"] = "launch";
        launch["lobby_id"] = "L1";
        feed(launch);
        EXPECT_EQ(g_lc.launch_pending, c.pending) << c.name;
        // Kept outside g_lc, so a value left over from an earlier launch would go unseen without
        // this check in every row.
        EXPECT_EQ(g_launch_named_ice, c.named_ice) << c.name;
        EXPECT_EQ(g_lc.join.host_via_ice, c.via_ice) << c.name;
        EXPECT_EQ(g_lc.join.input_relay, c.input_relay) << c.name;
        EXPECT_STREQ(g_lc.join.last_error, c.error) << c.name;
        EXPECT_STREQ(g_lc.join.host_endpoint, c.host_ep) << c.name;
        EXPECT_STREQ(g_lc.join.peer_endpoint, c.peer) << c.name;
        // Ties the line to the one refusal it explains: the guest without endpoints is refused as
        // well but must not blame ICE.
        EXPECT_EQ(diag_has("vnet_lobby: launch refused - no ICE agents exist"), c.via_ice == 1) << c.name;
    }
}

// Regression: a second "launch" for the room whose match runs was taken: it rewrote the join
// record under the running game (endpoints, session, seats) and left a launch pending that the
// launcher started as soon as the match ended. While the match runs such a launch is dropped with
// a line; once the room is back, and in the next room, a start is taken again.
// Regression: so was one that came after the launcher had handed the launch to the game and
// before the game's match started; it is dropped there too, while a launch the owner only
// cleared (refused) leaves the room open to the next start.
TEST_F(LobbyMessages, ALaunchWhileTheRoomsMatchRunsIsDropped) {
    ask_join("L1");
    feed({{"op", "joined"}, {"lobby_id", "L1"}, {"host_player_id", "h"}});
    std::strcpy(g_lc.local_bind, "0.0.0.0:7790");
    const json start = {{"op", "launch"},
                        {"lobby_id", "L1"},
                        {"transport", "direct"},
                        {"host_endpoint", "203.0.113.5:7777"},
                        {"session_id", 3}};
    feed(start);
    ASSERT_EQ(g_lc.launch_pending, 1);
    // Clearing and taking both lower launch_pending, but only taking closes the room to further
    // launches; the second start just below must therefore be accepted.
    vnet_lobby_clear_launch_pending();  // the launcher refused it
    feed(start);
    ASSERT_EQ(g_lc.launch_pending, 1);
    vnet_lobby_take_launch();  // the launcher handed it to the game
    EXPECT_EQ(g_lc.launch_pending, 0);
    // The record as the game received it. The launch fed next differs in endpoint and session, so
    // taking even part of it changes these bytes.
    const VNetLobbyJoinInfo running = g_lc.join;
    json again = start;
    again["host_endpoint"] = "127.0.0.1:9";
    again["session_id"] = 4;
    diag.clear();
    feed(again);
    EXPECT_EQ(g_lc.launch_pending, 0);
    EXPECT_EQ(std::memcmp(&g_lc.join, &running, sizeof running), 0) << "the join record stays the game's";
    EXPECT_TRUE(diag_has("vnet_lobby: launch for room \"L1\" dropped - its match is starting"));
    // The launch is still dropped, but the reason in the line changes from "is starting" to "is
    // under way", which shows which of the two states held it back.
    vnet_lobby_set_match_running(1);  // and the game runs it
    diag.clear();
    feed(again);
    EXPECT_EQ(g_lc.launch_pending, 0);
    EXPECT_EQ(std::memcmp(&g_lc.join, &running, sizeof running), 0) << "the join record stays the match's";
    EXPECT_TRUE(diag_has("vnet_lobby: launch for room \"L1\" dropped - its match is under way"));

    vnet_lobby_set_match_running(0);  // the match ended: the room waits for its next start
    // The very message dropped twice above is now taken, so it was the state of the room that kept
    // it out and not its content.
    feed(again);
    EXPECT_EQ(g_lc.launch_pending, 1);
    EXPECT_STREQ(g_lc.join.host_endpoint, "127.0.0.1:9");
    EXPECT_EQ(g_lc.join.session_id, 4);

    // A room left with its match running, or with its launch handed to the game, holds nothing of
    // it.
    json next = start;
    // L2 is left with its predecessor's match running, L3 with the launch only handed over. Both
    // marks have to go with the room, or the next room could never start.
    for (const char* room : {"L2", "L3"}) {
        vnet_lobby_take_launch();
        if (std::strcmp(room, "L2") == 0) vnet_lobby_set_match_running(1);
        feed({{"op", "left"}});
        ask_join(room);
        feed({{"op", "joined"}, {"lobby_id", room}, {"host_player_id", "h"}});
        next["lobby_id"] = room;
        feed(next);
        EXPECT_EQ(g_lc.launch_pending, 1) << room;
    }
}

// The lines are checked as closely as the fields: each answer must say what came of it without
// showing the password, whether it is used or turned down.
TEST_F(LobbyMessages, TurnCredentialAnswersNeverWriteThePassword) {
    struct Case {
        const char* name;
        json fields;
        int valid;
        // Any part of the expected line will do. The defaults show in the last row: no STUN host
        // was sent, so it reads "(none)" with port 3478.
        const char* line;
    } cases[] = {
        {"failed without error",
         {{"ok", false}},
         0,
         "vnet_lobby: turn_credentials failed (unknown) — ICE will be STUN-only"},
        {"failed", {{"ok", false}, {"error", "quota"}}, 0, "turn_credentials failed (quota)"},
        {"ok as text is not ok",
         {{"ok", "true"}, {"turn_host", "t"}, {"username", "u"}, {"password", "pw-0"}},
         0,
         "turn_credentials failed (unknown)"},
        {"empty password",
         {{"ok", true}, {"turn_host", "t"}, {"username", "u"}, {"password", ""}},
         0,
         "vnet_lobby: turn_credentials ok but incomplete fields"},
        {"password of the wrong type",
         {{"ok", true}, {"turn_host", "t"}, {"username", "u"}, {"password", 5}},
         0,
         "incomplete fields"},
        {"complete",
         {{"ok", true},
          {"turn_host", "turn.test"},
          {"turn_port", 5349},
          {"username", "1700:u"},
          {"password", "pw-secret"},
          {"ttl_secs", 100}},
         1,
         "vnet_lobby: turn_credentials ok stun=(none):3478 turn=turn.test:5349 user=1700:u ttl=100s"},
    };
    for (const Case& c : cases) {
        diag.clear();
        // Raised before each answer, because a failed or incomplete answer has to end the request
        // just as a good one does; otherwise the client would wait for credentials for good.
        g_lc.turn_requested = 1;
        json answer = c.fields;
        answer["op"] = "turn_credentials";
        feed(answer);
        const VNetTurnCredentials* t = vnet_lobby_turn_credentials();
        EXPECT_EQ(t->valid, c.valid) << c.name;
        EXPECT_EQ(g_lc.turn_requested, 0) << c.name;
        EXPECT_TRUE(diag_has(c.line)) << c.name;
        // The passwords sent as text begin with "pw-", so one search covers the rows, including
        // the one whose "ok" is text and whose password is never taken.
        for (const std::string& line : diag.texts("vnet_lobby"))
            EXPECT_EQ(line.find("pw-"), std::string::npos) << line;
    }
    // The complete answer is the last row, so its credentials are still in place here. The
    // password that no line may show must be stored in full.
    const VNetTurnCredentials* t = vnet_lobby_turn_credentials();
    EXPECT_STREQ(t->password, "pw-secret");
    EXPECT_EQ(t->stun_port, 3478);
    EXPECT_GT(t->received, 0);
}

// With ttl 100 the edge for asking again is 60 seconds left: at age 39 there are 61 left and
// nothing is sent, at age 40 there are 60 and a request goes out although the credentials still
// work. At age 100 they are expired.
TEST_F(LobbyMessages, TurnLifetimeDecidesRequestsAndExpiry) {
    const int64_t now = platform_wall_seconds();
    struct Case {
        int ttl;
        // A receive time in the future can't be trusted, so those credentials are dropped. A ttl
        // of 0 means no known end: still usable, but asked for again. A ttl of -5 is over at once,
        // and INT_MAX with a large age must not overflow.
        int64_t age;  // seconds since received; negative: in the future
        int sends, still_valid;
    } cases[] = {
        {100, 50, 1, 1},   {100, 30, 0, 1},  {100, 39, 0, 1},
        {100, 40, 1, 1},   {100, 100, 1, 0}, {100, -10, 1, 0},
        {0, 100000, 1, 1}, {-5, 0, 1, 0},    {INT_MAX, 1000000000, 0, 1},
    };
    for (const Case& c : cases) {
        g_lc.pending_count = 0;
        g_lc.turn = VNetTurnCredentials{};
        g_lc.turn.valid = 1;
        std::strcpy(g_lc.turn.password, "pw");
        g_lc.turn.ttl_secs = c.ttl;
        g_lc.turn.received = now - c.age;
        // Returns 0 whether or not something was sent, since having fresh credentials is no
        // failure; only pending_count tells the two apart.
        EXPECT_EQ(vnet_lobby_request_turn_credentials(), 0);
        EXPECT_EQ(g_lc.pending_count, c.sends) << c.ttl << " " << c.age;
        const VNetTurnCredentials* t = vnet_lobby_turn_credentials();
        EXPECT_EQ(t->valid, c.still_valid) << c.ttl << " " << c.age;
        // Expired credentials are wiped and not just marked invalid, so the password does not stay
        // behind.
        if (!c.still_valid) {
            EXPECT_STREQ(t->password, "") << c.ttl << " " << c.age;
        }
    }
    // Without a connection the request fails, whatever the credentials say.
    g_lc.open = 0;
    EXPECT_EQ(vnet_lobby_request_turn_credentials(), -1);
}

TEST_F(LobbyMessages, NeedModsRefusesTheJoin) {
    // Set as if the room had been entered, so that the refusal has something to undo.
    g_lc.in_lobby = 1;
    g_lc.join.valid = 1;
    feed({{"op", "need_mods"},
          {"lobby_id", "L4"},
          {"host_player_id", "h"},
          {"can_transfer", true},
          {"mods",
           json::array({{{"id", "m.a"}, {"ver", "2"}, {"n", "Alpha"}}, {{"id", "m.b"}, {"ver", "1"}}})}});
    EXPECT_EQ(vnet_lobby_need_mods_count(), 2);
    EXPECT_EQ(vnet_lobby_need_mods_can_transfer(), 1);
    EXPECT_STREQ(g_lc.need_mods_lobby_id, "L4");
    EXPECT_STREQ(g_lc.need_mods_host_id, "h");
    EXPECT_STREQ(g_lc.join.last_error, "need_mods");
    EXPECT_EQ(g_lc.join.valid, 0);
    EXPECT_EQ(g_lc.in_lobby, 0);
    EXPECT_TRUE(diag_has("needs 2 mod(s) this build does not have (server can_transfer=1)"));
    // The missing mod is written as id@version, with the name after a dash only when the service
    // sent one, as the line for m.b shows.
    EXPECT_TRUE(diag_has("vnet_lobby:   missing m.a@2 - Alpha"));
    EXPECT_TRUE(diag_has("vnet_lobby:   missing m.b@1"));
    diag.clear();
    // "mods" is text here and not an array. The count must fall to 0; keeping the two from before
    // would name mods for the wrong room.
    feed({{"op", "need_mods"}, {"mods", "m.a"}});
    EXPECT_EQ(vnet_lobby_need_mods_count(), 0);
    EXPECT_TRUE(diag_has("the server named none"));
}

// The three ways a room can end must leave the same state, so each is run against a room filled
// with values that differ from the empty ones.
TEST_F(LobbyMessages, EveryRoomEndLeavesNothingBehind) {
    for (const char* op : {"kicked", "left", "lobby_closed"}) {
        ask_create();
        // The caps are sent with a delay of 9, so that the 6 expected after the room's end is seen
        // to be the default coming back and not a value that never moved.
        feed({{"op", "created"}, {"lobby_id", "L1"}, {"match_caps", {{"input_delay", 9}}}});
        ASSERT_EQ(g_lc.caps.valid, 1);
        g_lc.member_rtt_ms[0] = 12;
        // The first and the twelfth row are filled, so a reset that covers only the seats in use
        // is caught; the room has one member.
        g_lc.member_rtt_ms[11] = 30;
        g_lc.launch_pending = 1;
        g_lc.swap_outgoing = 1;
        g_lc.next_host_ping_ms = 5;
        feed({{"op", op}});
        EXPECT_EQ(g_lc.in_lobby, 0) << op;
        EXPECT_EQ(g_lc.is_host, 0) << op;
        EXPECT_EQ(g_lc.join.valid, 0) << op;
        EXPECT_STREQ(g_lc.join.lobby_id, "") << op;
        EXPECT_STREQ(vnet_lobby_host_player_id(), "") << op;
        EXPECT_EQ(g_lc.member_count, 0) << op;
        EXPECT_EQ(g_lc.launch_pending, 0) << op;
        EXPECT_EQ(g_lc.swap_outgoing, 0) << op;
        EXPECT_EQ(g_lc.caps.valid, 0) << op;
        EXPECT_EQ(g_lc.caps.input_delay, 6) << op;
        EXPECT_EQ(g_lc.next_host_ping_ms, 0u) << op;
        for (int rtt : g_lc.member_rtt_ms) EXPECT_EQ(rtt, -1) << op;
    }
}

// Through the fake lobby server: the answers to the client's own requests.
TEST(LobbyMessagesServer, WelcomeCredentialsRoomAndLaunch) {
    // Doesn't use the fixture, so it does the same reset itself; here the connection is a real one
    // to the fake server.
    vnet_lobby_disconnect();
    vnet_lobby_set_display_name("Ann");
    vnet_lobby_set_launch_blocked(0);
    vnet_lobby_set_mod_offer_supplier(nullptr, nullptr);
    PlatformDiagCapture diag;
    FakeLobby fake;
    ASSERT_TRUE(fake.start());
    fake.command({{"cmd", "rooms"},
                  {"turn",
                   {{"ok", true},
                    {"stun_host", "127.0.0.1"},
                    {"turn_host", "127.0.0.1"},
                    {"turn_port", 3479},
                    {"username", "u1"},
                    {"password", "pw-fixture"},
                    {"ttl_secs", 600}}},
                  {"launch", {{"transport", "host"}}}});
    // The sync is a barrier: once its event is back, the fake has worked through the commands
    // before it, so the scripted credentials and launch are in place before the client connects.
    fake.command({{"cmd", "sync"}, {"id", 1}});
    ASSERT_FALSE(fake.wait_for(lobby_ev("sync", "id", 1), PELLORY_TEST_PATIENCE_MS).is_null());
    // Client and fake are both driven from this loop, so nothing moves between calls. The
    // condition is tested after each round, and false comes back only once the patience has run
    // out.
    const auto pump_until = [&](const std::function<bool()>& done) {
        const uint64_t deadline = platform_ticks_ms() + PELLORY_TEST_PATIENCE_MS;
        while (platform_ticks_ms() < deadline) {
            vnet_lobby_pump();
            fake.poll();
            if (done()) return true;
            platform_sleep_ms(2);
        }
        return false;
    };
    ASSERT_EQ(vnet_lobby_connect(fake.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return vnet_lobby_turn_credentials()->valid != 0; }));
    std::vector<std::string> ops;
    // Pings and round trip probes go by the clock and may fall between the requests, so they are
    // left out before the order is compared.
    for (const json& e : fake.events("op"))
        if (e["op"] != "ping" && e["op"] != "automatch_rtt")
            ops.push_back(e["op"]);  // the service round trip
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 3),
              (std::vector<std::string>{"hello", "list", "get_turn_credentials"}));
    EXPECT_STREQ(vnet_lobby_turn_credentials()->turn_host, "127.0.0.1");
    EXPECT_EQ(vnet_lobby_turn_credentials()->turn_port, 3479);

    ASSERT_EQ(vnet_lobby_create("Room", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2), 0);
    // Being in the room is not enough: local_ready turns 1 only when the service's own row
    // confirms the set_ready sent on entering, so this waits for a full round trip.
    ASSERT_TRUE(pump_until([] { return vnet_lobby_in_lobby() && vnet_lobby_local_ready(); }));
    EXPECT_EQ(vnet_lobby_is_host(), 1);
    EXPECT_STREQ(vnet_lobby_join_info()->lobby_id, "L1");
    EXPECT_EQ(vnet_lobby_member_count(), 1);

    // Queued as raw text, straight to the sending side, to make the fake answer with the scripted
    // launch.
    queue_send("{\"op\":\"start\"}");
    ASSERT_TRUE(pump_until([] { return vnet_lobby_launch_pending() != 0; }));
    EXPECT_EQ(vnet_lobby_join_info()->host_transport, 1);
    EXPECT_STREQ(vnet_lobby_join_info()->bind_endpoint, "0.0.0.0:7777");

    ASSERT_EQ(vnet_lobby_leave(), 0);
    // The room ends when the service's answer is handled, so the join record is watched while
    // pumping instead of being read right after the leave.
    ASSERT_TRUE(pump_until([] { return vnet_lobby_join_info()->valid == 0; }));
    EXPECT_EQ(vnet_lobby_match_caps()->input_delay, 6);
    // Looks through the lines of all sources and not just "vnet_lobby", over the whole run from
    // connecting to leaving.
    for (const auto& line : diag.lines()) EXPECT_EQ(line.text.find("pw-fixture"), std::string::npos);
    vnet_lobby_disconnect();
    fake.stop();
}

}  // namespace
