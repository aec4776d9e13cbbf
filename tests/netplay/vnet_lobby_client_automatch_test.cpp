// Guards automatch against a state machine that queues twice, keeps a failure, miscounts the
// seconds left to answer, answers the wrong ticket, maps an error code to the wrong text or
// fails a queue that was never asked for; against a queue request that goes without a
// fingerprint or with an exemption list past its limit; against a probe target taken from an
// endpoint without a usable port; and against probe replies that are short, carry another
// nonce, come from another port or come late. It also guards the "error" message (the code, or
// without one its words, kept for the launcher without control characters and within 63 bytes,
// probe refusals leaving it alone, join.valid cleared only outside a room) and the seat swap
// messages. The probe replies come from the fake lobby's UDP responder; one case runs the whole
// queue through the fake lobby's scripted answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lobby_fixture.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_time.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

const char* const kFingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

uint64_t s_now = 5000000;
uint64_t test_clock(void) {
    return s_now;
}

void reset_automatch(void) {
    vnet_os_socket_destroy(&g_am.probe_sock);
    g_am = VNetAutomatch{};
    g_am.probe_type = 200;
    g_am.rtt_ms = -1;
    g_am.probe_sock = VNET_OS_INVALID_SOCKET;
}

class Automatch : public ::testing::Test {
   protected:
    void SetUp() override {
        vnet_lobby_disconnect();
        reset_automatch();
        VNetLobbyConfig config{"Pellory", "1.0", "test", 4, 2, nullptr};
        vnet_lobby_configure(&config);
        vnet_lobby_set_disc_fp(kFingerprint);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
        server_end = pair[1];
        g_lc.sock = pair[0];
        g_lc.open = 1;
        g_lc.connected_ms = vnet_os_monotonic_ms();
        std::strcpy(g_lc.player_id, "p-me");
        s_now = 5000000;
        lobby_set_clock(test_clock);
        diag.clear();
    }
    void TearDown() override {
        vnet_lobby_disconnect();
        reset_automatch();
        lobby_set_clock(nullptr);
        vnet_lobby_set_disc_fp(nullptr);
        vnet_lobby_set_game_identity("", "");
        close(server_end);
    }
    void feed(const json& message) { handle_server_json(message.dump().c_str()); }
    std::vector<std::string> take_sent() {
        std::vector<std::string> out;
        for (int i = 0; i < g_lc.pending_count; i++) out.push_back(g_lc.pending[i]);
        g_lc.pending_count = 0;
        return out;
    }
    bool diag_has(const std::string& part) { return diag.count_containing(part.c_str()) > 0; }
    void offer_rulesets() {
        feed({{"op", "automatch_rulesets_ok"},
              {"rulesets",
               {{{"id", "duel"}, {"label", "Duel"}, {"caps_summary", "delay 2"}, {"game_version", "1.0"}},
                {{"id", "casual"}, {"label", "Casual"}}}}});
        take_sent();
    }
    PlatformDiagCapture diag;
    int server_end = -1;
};

TEST_F(Automatch, RulesetsAreAskedOnceAndStoredUpToEight) {
    vnet_lobby_set_game_identity("", "1.0");
    EXPECT_EQ(vnet_lobby_automatch_request_rulesets(), -1);
    vnet_lobby_set_game_identity("Pellory", "1.0");
    EXPECT_EQ(vnet_lobby_automatch_request_rulesets(), 0);
    EXPECT_EQ(vnet_lobby_automatch_request_rulesets(), 0);  // outstanding: not sent again
    EXPECT_EQ(take_sent(),
              (std::vector<std::string>{"{\"op\":\"automatch_rulesets\",\"game_name\":\"Pellory\"}"}));
    EXPECT_EQ(vnet_lobby_automatch_available(), 0);

    json rows = json::array();
    rows.push_back({{"id", ""}, {"label", "no id"}});  // not counted: the next row takes its place
    rows.push_back({{"id", "r0"}, {"match_caps", {{"input_delay", 4}, {"rollback", true}}}});
    rows.push_back({{"id", "big"}, {"notes", std::string(2000, 'n')}});
    rows.push_back("not a row");
    for (int i = 1; i < 9; i++) rows.push_back({{"id", "r" + std::to_string(i)}, {"label", 7}});
    feed({{"op", "automatch_rulesets_ok"}, {"rulesets", rows}});
    EXPECT_EQ(vnet_lobby_automatch_available(), 1);
    ASSERT_EQ(vnet_lobby_automatch_ruleset_count(), 8);
    VNetAutomatchRuleset r;
    ASSERT_EQ(vnet_lobby_automatch_ruleset_get(0, &r), 1);
    EXPECT_STREQ(r.id, "r0");
    EXPECT_EQ(r.caps.valid, 1);
    EXPECT_EQ(r.caps.input_delay, 4);
    ASSERT_EQ(vnet_lobby_automatch_ruleset_get(7, &r), 1);
    EXPECT_STREQ(r.id, "r7");
    EXPECT_STREQ(r.label, "");
    EXPECT_EQ(vnet_lobby_automatch_ruleset_get(8, &r), 0);
    EXPECT_TRUE(diag_has("vnet_lobby: automatch 8 ruleset(s) for \"Pellory\""));
    // Answered: a new request goes out again.
    EXPECT_EQ(vnet_lobby_automatch_request_rulesets(), 0);
    EXPECT_EQ(take_sent().size(), 1u);
    // A request lost with its connection does not block the next connection's.
    g_lc.open = 0;
    vnet_lobby_pump();
    g_lc.open = 1;
    EXPECT_EQ(vnet_lobby_automatch_request_rulesets(), 0);
    EXPECT_EQ(take_sent().size(), 1u);
}

TEST_F(Automatch, QueueRequestsAreExactAndRefusedOutsideTheirState) {
    EXPECT_EQ(vnet_lobby_automatch_queue(nullptr, 1, nullptr), -1);  // no rulesets yet
    offer_rulesets();
    g_relay_via_ice_pref = 0;
    ASSERT_EQ(vnet_lobby_automatch_queue("", 1, nullptr), 0);
    g_am.rtt_ms = 42;
    g_relay_via_ice_pref = 1;
    const std::string exemptions = "a.mod;;b.mod\n" + std::string(160, 'x') + "\nq\"uote";
    ASSERT_EQ(vnet_lobby_automatch_queue("casual", 0, exemptions.c_str()), 0);
    const std::string fp = kFingerprint;
    EXPECT_EQ(
        take_sent(),
        (std::vector<std::string>{
            "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"Pellory\",\"game_version\":\"1.0\","
            "\"disc_fp\":\"" +
                fp + "\",\"ruleset_id\":\"duel\",\"max_slots\":2}],\"mods_enabled\":true,\"mod_exempt\":[]}",
            "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"Pellory\",\"game_version\":\"1.0\","
            "\"disc_fp\":\"" +
                fp +
                "\",\"ruleset_id\":\"casual\",\"max_slots\":2}],\"mods_enabled\":false,\"mod_exempt\":"
                "[\"a.mod\",\"b.mod\",\"q\\\"uote\"],\"ice_relay\":true,\"rtt_ms\":42}"}));
    EXPECT_EQ(g_am.queue_requested, 1);
    EXPECT_EQ(g_am.rtt_reported, 1);
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_IDLE);  // until the server answers

    // Too many exemptions: the array would pass 767 bytes.
    std::string many;
    for (int i = 0; i < 13; i++) many += std::string(60, static_cast<char>('a' + i)) + ";";
    EXPECT_EQ(vnet_lobby_automatch_queue("duel", 1, many.c_str()), -1);
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_FAILED);
    EXPECT_STREQ(vnet_lobby_automatch_error(), "too many mod exemptions to declare");
    EXPECT_TRUE(diag_has("vnet_lobby: automatch failed: too many mod exemptions to declare"));
    EXPECT_TRUE(take_sent().empty());
    // Without a fingerprint.
    vnet_lobby_set_disc_fp(nullptr);
    EXPECT_EQ(vnet_lobby_automatch_queue("duel", 1, nullptr), -1);
    EXPECT_STREQ(vnet_lobby_automatch_error(), "this build cannot fingerprint its ROM, so it cannot queue");
    EXPECT_TRUE(take_sent().empty());
    // Not connected.
    vnet_lobby_set_disc_fp(kFingerprint);
    g_lc.open = 0;
    EXPECT_EQ(vnet_lobby_automatch_queue("duel", 1, nullptr), -1);
    EXPECT_EQ(vnet_lobby_automatch_cancel(), -1);
    g_lc.open = 1;
    // Queueing after a failure is allowed; the error is emptied when it goes out.
    EXPECT_EQ(vnet_lobby_automatch_queue("duel", 1, nullptr), 0);
    EXPECT_STREQ(vnet_lobby_automatch_error(), "");
}

TEST_F(Automatch, TheStateTable) {
    offer_rulesets();
    g_am.rtt_ms = 30;  // no probe needed
    ASSERT_EQ(vnet_lobby_automatch_queue("duel", 1, nullptr), 0);
    take_sent();
    feed({{"op", "automatch_queued"}, {"ticket_id", "t-1"}, {"titles", {{{"pool", 6}}}}});
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_QUEUED);
    EXPECT_EQ(vnet_lobby_automatch_pool(), 6);
    EXPECT_EQ(g_am.queue_requested, 0);
    EXPECT_TRUE(diag_has("vnet_lobby: automatch queued (pool=6)"));
    EXPECT_TRUE(take_sent().empty());                               // the round trip went with the request
    EXPECT_EQ(vnet_lobby_automatch_queue("duel", 1, nullptr), -1);  // queued: refused
    feed({{"op", "automatch_status"}, {"queued_secs", 12}});
    EXPECT_EQ(vnet_lobby_automatch_queued_secs(), 12);
    EXPECT_EQ(vnet_lobby_automatch_pool(), 6);  // no "titles": the pool stays
    feed({{"op", "automatch_status"}, {"titles", json::array()}});
    EXPECT_EQ(vnet_lobby_automatch_queued_secs(), 12);
    EXPECT_EQ(vnet_lobby_automatch_pool(), 0);

    VNetAutomatchFound found;
    EXPECT_EQ(vnet_lobby_automatch_found_get(&found), 0);
    feed({{"op", "automatch_found"},
          {"ticket_id", "t-2"},
          {"opponent", "Bea"},
          {"opponent_country", "NO"},
          {"ruleset_id", "duel"},
          {"label", "Duel"},
          {"est_rtt_ms", 35},
          {"accept_secs", 20}});
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_FOUND);
    EXPECT_EQ(vnet_lobby_automatch_queue("duel", 1, nullptr), -1);  // an offer is open: refused
    EXPECT_TRUE(diag_has("vnet_lobby: automatch found opponent=\"Bea\" est_rtt=35 ms, 20 s to answer"));
    s_now += 5500;
    ASSERT_EQ(vnet_lobby_automatch_found_get(&found), 1);
    EXPECT_EQ(found.accept_secs, 15);
    EXPECT_STREQ(found.opponent, "Bea");
    EXPECT_STREQ(found.opponent_country, "NO");
    EXPECT_EQ(found.est_rtt_ms, 35);
    s_now += 14500;
    ASSERT_EQ(vnet_lobby_automatch_found_get(&found), 1);
    EXPECT_EQ(found.accept_secs, 0);
    // The offer lapses: requeued.
    feed({{"op", "automatch_requeue"}, {"titles", {{{"pool", 2}}}}});
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_QUEUED);
    EXPECT_EQ(vnet_lobby_automatch_pool(), 2);
    EXPECT_EQ(vnet_lobby_automatch_found_get(&found), 0);
    // Declined: idle at once.
    feed({{"op", "automatch_found"}, {"ticket_id", "t-3"}, {"accept_secs", -4}});
    ASSERT_EQ(vnet_lobby_automatch_found_get(&found), 1);
    EXPECT_EQ(found.accept_secs, 0);
    ASSERT_EQ(vnet_lobby_automatch_accept(0), 0);
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_IDLE);
    EXPECT_EQ(vnet_lobby_automatch_accept(0), -1);  // nothing to answer
    // Accepted, then a room: it came from automatch.
    feed({{"op", "automatch_found"}, {"ticket_id", "t\"4"}, {"accept_secs", 3000000000LL}});
    ASSERT_EQ(vnet_lobby_automatch_found_get(&found), 1);
    EXPECT_EQ(found.accept_secs, 15);  // not an int: the default
    ASSERT_EQ(vnet_lobby_automatch_accept(1), 0);
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_ACCEPTED);
    feed({{"op", "automatch_accept_ok"}});
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_ACCEPTED);
    EXPECT_EQ(take_sent(), (std::vector<std::string>{
                               "{\"op\":\"automatch_accept\",\"ticket_id\":\"t-3\",\"accept\":false}",
                               "{\"op\":\"automatch_accept\",\"ticket_id\":\"t\\\"4\",\"accept\":true}"}));
    feed({{"op", "joined"}, {"lobby_id", "L5"}});
    EXPECT_EQ(vnet_lobby_automatch_room(), 1);
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_IDLE);
    feed({{"op", "left"}});
    EXPECT_EQ(vnet_lobby_automatch_room(), 0);
    // A room joined without an offer did not come from automatch.
    ASSERT_EQ(vnet_lobby_join("L6", "", "0.0.0.0:7790"), 0);
    feed({{"op", "joined"}, {"lobby_id", "L6"}});
    EXPECT_EQ(vnet_lobby_in_lobby(), 1);
    EXPECT_EQ(vnet_lobby_automatch_room(), 0);
    take_sent();
    // Cancelled from the queue; the server's answer decides.
    feed({{"op", "automatch_queued"}, {"ticket_id", "t-5"}});
    take_sent();
    ASSERT_EQ(vnet_lobby_automatch_cancel(), 0);
    EXPECT_EQ(take_sent(), (std::vector<std::string>{"{\"op\":\"automatch_cancel\"}"}));
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_QUEUED);
    feed({{"op", "automatch_rtt_ok"}});
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_QUEUED);
    feed({{"op", "automatch_cancelled"}});
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_IDLE);
    EXPECT_STREQ(g_am.ticket_id, "");
    // Messages that arrive when nothing is queued change nothing.
    for (const json& late :
         {json{{"op", "automatch_status"}, {"queued_secs", 9}, {"titles", {{{"pool", 4}}}}},
          json{{"op", "automatch_accept_ok"}, {"accept", true}},
          json{{"op", "automatch_requeue"}, {"titles", {{{"pool", 4}}}}}}) {
        feed(late);
        EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_IDLE) << late.dump();
        EXPECT_EQ(vnet_lobby_automatch_pool(), 0) << late.dump();
        EXPECT_EQ(vnet_lobby_automatch_queued_secs(), 0) << late.dump();
    }
    // A local refusal.
    vnet_lobby_automatch_refuse_local(nullptr);
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_FAILED);
    EXPECT_STREQ(vnet_lobby_automatch_error(), "automatch failed");
    vnet_lobby_automatch_refuse_local("mods differ");
    EXPECT_TRUE(diag_has("vnet_lobby: automatch failed: mods differ"));
}

TEST_F(Automatch, ErrorCodesBecomeTheirTextsOnlyWhileAQueueIsAsked) {
    struct Case {
        const char* code;
        json retry;  // null: absent
        const char* text;
    };
    const std::vector<Case> cases = {
        {"need_account", nullptr, "Sign in to use automatch"},
        {"automatch_off", nullptr, "This server has no automatch queues"},
        {"already_queued", nullptr, "This account is already in a queue"},
        {"already_in_lobby", nullptr, "Leave the room first"},
        {"unknown_ruleset", nullptr, "That queue type is gone -- refresh"},
        {"need_disc_fp", nullptr, "The server needs a ROM fingerprint this build did not send"},
        {"version_not_pooled", nullptr, "This release is not the one this queue pools"},
        {"mods_not_pooled", nullptr, "Turn off sim-affecting mods to queue"},
        {"slots_not_pooled", nullptr, "Automatch is two-player only"},
        {"queue_full", nullptr, "The queue is full -- try again shortly"},
        {"cooldown", 30, "30 Second Cooldown For Declining"},
        {"cooldown", nullptr, "Cooldown For Declining"},
        {"cooldown", 0, "Cooldown For Declining"},
    };
    offer_rulesets();
    g_am.rtt_ms = 30;
    for (const Case& c : cases) {
        for (int queued = 0; queued < 2; queued++) {
            reset_automatch();
            g_am.rtt_ms = 30;
            ASSERT_EQ(vnet_lobby_automatch_queue("duel", 1, nullptr), 0);
            if (queued) feed({{"op", "automatch_queued"}, {"ticket_id", "t"}});
            take_sent();
            json error = {{"op", "error"}, {"code", c.code}};
            if (!c.retry.is_null()) error["retry_secs"] = c.retry;
            feed(error);
            EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_FAILED) << c.code;
            EXPECT_STREQ(vnet_lobby_automatch_error(), c.text) << c.code;
            EXPECT_EQ(g_am.queue_requested, 0);
            EXPECT_STREQ(g_lc.join.last_error, c.code);
            EXPECT_TRUE(diag_has(std::string("vnet_lobby: automatch failed: ") + c.text));
        }
    }
    // A code outside the table leaves automatch as it is.
    reset_automatch();
    feed({{"op", "automatch_queued"}, {"ticket_id", "t"}});
    feed({{"op", "error"}, {"code", "rate_limited"}});
    EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_QUEUED);
    EXPECT_STREQ(g_lc.join.last_error, "rate_limited");
    // Idle with nothing asked: queue_full and cooldown only set last_error, and outside a room
    // clear join.valid; inside a room it stays.
    for (int in_room = 0; in_room < 2; in_room++) {
        for (const char* code : {"queue_full", "cooldown"}) {
            reset_automatch();
            g_lc.in_lobby = in_room;
            g_lc.join.valid = 1;
            feed({{"op", "error"}, {"code", code}, {"retry_secs", 30}});
            EXPECT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_IDLE) << code;
            EXPECT_STREQ(vnet_lobby_automatch_error(), "") << code;
            EXPECT_STREQ(g_lc.join.last_error, code);
            EXPECT_EQ(g_lc.join.valid, in_room) << code;
        }
    }
}

TEST_F(Automatch, ErrorCodesAreKeptPrintableWithinTheirField) {
    struct Case {
        const char* what;
        json error;
        std::string kept;
    };
    std::string wide;
    for (int i = 0; i < 40; i++) wide += "\xC3\xA9";  // 80 bytes of two-byte characters
    const std::vector<Case> cases = {
        {"control characters go",
         {{"op", "error"}, {"code", "bad\x1b[2J\r\ncode\x7f\xc2\x85!"}},
         "bad[2Jcode!"},
        {"200 characters keep 63", {{"op", "error"}, {"code", std::string(200, 'e')}}, std::string(63, 'e')},
        {"a character is never cut", {{"op", "error"}, {"code", wide}}, wide.substr(0, 62)},
        {"a code that is not text is empty", {{"op", "error"}, {"code", 17}}, ""},
        // Regression: a refusal in words alone left last_error empty, and the player read nothing.
        {"a refusal in words alone",
         {{"op", "error"}, {"message", "Room is closed for tonight"}},
         "Room is closed for tonight"},
        {"its words kept as a code is",
         {{"op", "error"}, {"message", "Room\x1b[2J\r\n closed: " + wide}},
         ("Room[2J closed: " + wide).substr(0, 62)},
        {"words beside a code that is not text",
         {{"op", "error"}, {"code", 17}, {"message", "Room is closed"}},
         "Room is closed"},
        {"a code before its words",
         {{"op", "error"}, {"code", "room_full"}, {"message", "Room is full"}},
         "room_full"},
        {"words that are not text", {{"op", "error"}, {"message", 17}}, ""},
    };
    for (const Case& c : cases) {
        std::strcpy(g_lc.join.last_error, "old");
        feed(c.error);
        EXPECT_EQ(std::string(g_lc.join.last_error), c.kept) << c.what;
    }
    // A refused probe is not an error of the player's: last_error stays.
    feed({{"op", "error"}, {"code", "unknown_op"}, {"detail", "probe_signal"}});
    EXPECT_STREQ(g_lc.join.last_error, "");
    std::strcpy(g_lc.join.last_error, "kept");
    feed({{"op", "error"}, {"code", "unknown_op"}, {"detail", "probe_signal"}});
    EXPECT_STREQ(g_lc.join.last_error, "kept");
}

TEST_F(Automatch, SeatSwapMessages) {
    feed({{"op", "seat_swap_ask"}, {"asker_player_id", "p-2"}, {"asker_name", "Bea"}, {"from_slot", 3}});
    char name[64];
    int seat = -9;
    ASSERT_EQ(vnet_lobby_seat_swap_incoming(name, sizeof name, &seat), 1);
    EXPECT_STREQ(name, "Bea");
    EXPECT_EQ(seat, 3);
    feed({{"op", "seat_swap_ask"}, {"asker_player_id", "p-3"}});
    ASSERT_EQ(vnet_lobby_seat_swap_incoming(name, sizeof name, &seat), 1);
    EXPECT_EQ(seat, -1);
    struct Case {
        json accept;
        int outgoing;
    };
    for (const Case& c : {Case{true, 2}, Case{false, -1}, Case{nullptr, -1}, Case{"yes", -1}}) {
        g_lc.swap_outgoing = 1;
        json m = {{"op", "seat_swap_result"}};
        if (!c.accept.is_null()) m["accept"] = c.accept;
        feed(m);
        EXPECT_EQ(vnet_lobby_seat_swap_outgoing(), c.outgoing) << m.dump();
    }
}

TEST_F(Automatch, ProbeTargetsNeedAUsablePort) {
    struct Case {
        const char* endpoint;
        const char* host;
        int port;
    };
    const std::vector<Case> cases = {
        {"probe.example:4000", "probe.example", 4000},
        {"[::1]:4001", "[::1]", 4001},
        {"no-port", "[::1]", 4001},
        {"trailing:", "[::1]", 4001},
        {"letters:40a0", "[::1]", 4001},
        {"zero:0", "[::1]", 4001},
        {"big:70000", "[::1]", 4001},
        {"ok:65535", "ok", 65535},
    };
    for (const Case& c : cases) {
        // No ruleset arrives, so no probe goes out (and no name is looked up).
        feed(
            {{"op", "automatch_rulesets_ok"}, {"probe", {{"endpoint", c.endpoint}, {"magic", 4000000000u}}}});
        EXPECT_STREQ(g_am.probe_host, c.host) << c.endpoint;
        EXPECT_EQ(g_am.probe_port, c.port) << c.endpoint;
    }
    EXPECT_EQ(g_am.probe_magic, 4000000000u);
    EXPECT_EQ(g_am.probe_type, 200);
    // A probe object over 255 characters is not read.
    feed({{"op", "automatch_rulesets_ok"},
          {"probe", {{"endpoint", "far:1"}, {"pad", std::string(300, 'p')}}}});
    EXPECT_STREQ(g_am.probe_host, "ok");
}

// ---- Probe replies from the fake lobby's responder -------------------------------------------

// The lobby client's clock during these runs: the host's, standing still once it reaches `s_cap`.
uint64_t s_cap = UINT64_MAX;
uint64_t capped_clock(void) {
    const uint64_t now = vnet_os_monotonic_ms();
    return now < s_cap ? now : s_cap;
}

// The test clock stands still unless a test moves it or caps the host's clock: how long a probe
// is in flight is what the test says, whatever the machine's speed.
class AutomatchProbe : public Automatch {
   protected:
    void SetUp() override {
        Automatch::SetUp();
        s_cap = UINT64_MAX;
        ASSERT_TRUE(lobby.start());
    }
    void TearDown() override {
        lobby.stop();
        Automatch::TearDown();
    }
    // Starts the responder in `mode` and names it in a queued answer; the probe goes out.
    void queue_with(const json& mode, int delay_ms = 2500) {
        lobby.command({{"cmd", "udp_probe"}, {"mode", mode}, {"delay_ms", delay_ms}});
        const json ready = lobby.wait_for(lobby_ev("udp_probe"), PELLORY_TEST_PATIENCE_MS);
        ASSERT_FALSE(ready.is_null());
        const std::string endpoint = "127.0.0.1:" + std::to_string(ready.value("port", 0));
        feed({{"op", "automatch_queued"},
              {"ticket_id", "t"},
              {"probe", {{"endpoint", endpoint}, {"magic", 0x4D504E56}, {"type", 7}}}});
        ASSERT_NE(g_am.probe_sent_ms, 0u);
    }
    // Pumps until the flight ends.
    static bool pump_until_landed() {
        return pellory_test_wait_until([] {
            vnet_lobby_pump();
            return g_am.probe_sent_ms == 0;
        });
    }
    // Waits until a reply is waiting on the probe's socket, and takes it in.
    static void take_reply() {
        ASSERT_EQ(vnet_os_poll_recv(g_am.probe_sock, PELLORY_TEST_PATIENCE_MS), 1);
        vnet_lobby_pump();
    }
    FakeLobby lobby;
};

TEST_F(AutomatchProbe, AnEchoFromTheProbedEndpointGivesTheRoundTrip) {
    queue_with("echo");
    const json in = lobby.wait_for(lobby_ev("udp_probe_in"), PELLORY_TEST_PATIENCE_MS);
    ASSERT_FALSE(in.is_null());
    EXPECT_EQ(in.value("length", 0), 14);
    const std::string hex = in.value("hex", "");
    EXPECT_EQ(hex.substr(0, 12), "564e504d0700");  // magic and type, little-endian
    EXPECT_EQ(hex.substr(20), "00000000");
    // The round trip is what the client's clock counted between the probe and its echo.
    s_now += 37;
    ASSERT_TRUE(pump_until_landed());
    EXPECT_EQ(g_am.rtt_ms, 37);
    EXPECT_TRUE(diag_has("vnet_lobby: automatch probe 127.0.0.1:"));
    // Queued and not yet reported: the round trip goes to the server.
    bool reported = false;
    for (const std::string& m : take_sent())
        if (m == "{\"op\":\"automatch_rtt\",\"rtt_ms\":" + std::to_string(g_am.rtt_ms) + "}") reported = true;
    EXPECT_TRUE(reported);
    EXPECT_EQ(g_am.rtt_reported, 1);
    EXPECT_FALSE(vnet_os_socket_valid(g_am.probe_sock));
}

TEST_F(AutomatchProbe, ShortForeignAndOtherPortRepliesAreIgnoredUntilTheRealOne) {
    // The host's clock, held short of the probe's limit: the replies' real spacing shows in the
    // round trip, and a slow machine cannot make the probe time out.
    lobby_set_clock(capped_clock);
    s_cap = vnet_os_monotonic_ms() + 1999;
    queue_with(json{"short", "foreign", "other_port", "echo"});
    ASSERT_TRUE(pump_until_landed());
    EXPECT_GE(g_am.rtt_ms, 60);  // three wrong replies 20 ms apart came first
    EXPECT_TRUE(diag_has("vnet_lobby: automatch probe 127.0.0.1:"));
}

TEST_F(AutomatchProbe, WithoutAGoodReplyTheProbeTimesOutAtTwoSeconds) {
    struct Case {
        const char* what;
        json mode;
    };
    const std::vector<Case> cases = {
        {"a reply of 9 bytes", "short"},
        {"another nonce", "foreign"},
        {"another port", "other_port"},
        {"a reply after the limit", "late"},
    };
    for (const Case& c : cases) {
        diag.clear();
        g_am.rtt_ms = -1;
        queue_with(c.mode, 300);
        // A wrong reply is read and does not end the flight; a late one is not there yet.
        if (c.mode != "late") take_reply();
        EXPECT_NE(g_am.probe_sent_ms, 0u) << c.what;
        s_now += 2000;
        vnet_lobby_pump();
        EXPECT_NE(g_am.probe_sent_ms, 0u) << c.what << ": not before two seconds";
        s_now += 1;
        vnet_lobby_pump();
        EXPECT_EQ(g_am.probe_sent_ms, 0u) << c.what << ": ended just after two seconds";
        EXPECT_EQ(g_am.rtt_ms, -1) << c.what;
        EXPECT_TRUE(diag_has("vnet_lobby: automatch probe timed out (127.0.0.1:")) << c.what;
        EXPECT_TRUE(diag_has("-- queueing without a latency estimate")) << c.what;
    }
    // The late reply (sent 300 ms after the probe came in) finds no socket waiting for it.
    ASSERT_FALSE(lobby.wait_for(lobby_ev("udp_probe_late_sent"), PELLORY_TEST_PATIENCE_MS).is_null());
    vnet_lobby_pump();
    EXPECT_EQ(g_am.rtt_ms, -1);
}

// ---- The whole queue through the fake lobby -----------------------------------------------------

TEST(AutomatchServer, QueueProbeAndOfferThroughTheLobby) {
    vnet_lobby_disconnect();
    reset_automatch();
    VNetLobbyConfig config{"Pellory", "1.0", "test", 4, 2, nullptr};
    vnet_lobby_configure(&config);
    vnet_lobby_set_disc_fp(kFingerprint);
    // The client's clock stands still: the probe cannot time out on a slow machine.
    lobby_set_clock(test_clock);
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start());
    lobby.command({{"cmd", "udp_probe"}, {"mode", "echo"}});
    const int port = lobby.wait_for(lobby_ev("udp_probe"), PELLORY_TEST_PATIENCE_MS).value("port", 0);
    ASSERT_GT(port, 0);
    const json probe = {{"endpoint", "127.0.0.1:" + std::to_string(port)}, {"magic", 1}};
    ASSERT_TRUE(lobby.command_done(
        {{"cmd", "automatch"},
         {"answers",
          {{"automatch_rulesets",
            {{{"op", "automatch_rulesets_ok"}, {"rulesets", {{{"id", "duel"}}}}, {"probe", probe}}}},
           {"automatch_queue",
            {{{"op", "automatch_queued"}, {"ticket_id", "T1"}, {"titles", {{{"pool", 1}}}}},
             {{"op", "automatch_found"}, {"ticket_id", "T1"}, {"opponent", "Bea"}}}},
           {"automatch_accept", {{{"op", "error"}, {"code", "cooldown"}, {"retry_secs", 30}}}}}}}));
    ASSERT_EQ(vnet_lobby_connect(lobby.url().c_str()), 0);
    ASSERT_FALSE(
        lobby.wait_for(lobby_ev("op", "op", "hello"), PELLORY_TEST_PATIENCE_MS, vnet_lobby_pump).is_null());
    ASSERT_EQ(vnet_lobby_automatch_request_rulesets(), 0);
    // The rulesets name the probe endpoint; the probe goes out and comes back.
    pellory_test_wait_until([] {
        vnet_lobby_pump();
        return g_am.rtt_ms >= 0 && vnet_lobby_automatch_available();
    });
    ASSERT_EQ(vnet_lobby_automatch_available(), 1);
    ASSERT_GE(g_am.rtt_ms, 0);
    ASSERT_EQ(vnet_lobby_automatch_queue(nullptr, 0, nullptr), 0);
    const json queued =
        lobby.wait_for(lobby_ev("op", "op", "automatch_queue"), PELLORY_TEST_PATIENCE_MS, vnet_lobby_pump);
    ASSERT_FALSE(queued.is_null());
    EXPECT_EQ(queued["message"].value("rtt_ms", -1), g_am.rtt_ms);
    EXPECT_EQ(queued["message"]["titles"][0].value("ruleset_id", ""), "duel");
    pellory_test_wait_until([] {
        vnet_lobby_pump();
        return vnet_lobby_automatch_state() == VNET_AUTOMATCH_FOUND;
    });
    ASSERT_EQ(vnet_lobby_automatch_state(), VNET_AUTOMATCH_FOUND);
    ASSERT_EQ(vnet_lobby_automatch_accept(1), 0);
    const json accepted =
        lobby.wait_for(lobby_ev("op", "op", "automatch_accept"), PELLORY_TEST_PATIENCE_MS, vnet_lobby_pump);
    EXPECT_EQ(accepted["message"], (json{{"op", "automatch_accept"}, {"ticket_id", "T1"}, {"accept", true}}));
    pellory_test_wait_until([] {
        vnet_lobby_pump();
        return vnet_lobby_automatch_state() == VNET_AUTOMATCH_FAILED;
    });
    EXPECT_STREQ(vnet_lobby_automatch_error(), "30 Second Cooldown For Declining");
    EXPECT_STREQ(vnet_lobby_join_info()->last_error, "cooldown");
    vnet_lobby_disconnect();
    lobby.stop();
    lobby_set_clock(nullptr);
    reset_automatch();
    vnet_lobby_set_disc_fp(nullptr);
}

}  // namespace
