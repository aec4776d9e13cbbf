// Guards the lobby's signalling against a ring that loses the wrong entries or their order,
// game ICE signals taken from a member who is not this match's peer (a third member could
// steer the session's agent), hub signals taken from unseated senders, seat round trips stored
// at the wrong index or from impossible values, signals sent outside a room, a relay or hub
// configured against what the room says, and an ICE hand-over that hands out agents it should
// have destroyed or keeps ones it should hand out. Most cases feed messages straight to the
// dispatcher of a client whose sends wait in the pending list; the hand-over cases connect real
// loopback ICE agents between the client's hub and guest hubs of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lobby_wire.h"
#include "netplay/vnet/vnet_host_ice.h"
#include "netplay/vnet/vnet_host_relay.h"
#include "netplay/vnet/vnet_platform.h"
#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "test_ports.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

// While `s_system_clock` is false this is the whole time in milliseconds. When it is true, this is
// an offset added to the monotonic clock, so a test can still jump ahead by adding to it.
uint64_t s_now_ms = 0;
bool s_system_clock = false;

// Installed through `lobby_set_clock`. Fixed time suits the cases that count exact milliseconds,
// while the hand-over cases connect agents in real time and need a clock that moves by itself.
uint64_t test_clock(void) {
    return s_system_clock ? vnet_os_monotonic_ms() + s_now_ms : s_now_ms;
}

// The display name is "N" plus the id, so "g-3" shows as "Ng-3". The refused launch is checked
// against that name.
json row(int slot, const char* id) {
    return json{{"slot", slot}, {"player_id", id}, {"display_name", std::string("N") + id}, {"ready", false}};
}

// A signal as the service delivers it: it names its sender in `from_player_id`, whereas the ones
// the client sends name their target in `to_player_id`.
json sig(const char* from, int type, const std::string& text, int flag = 0) {
    return json{{"op", "signal"}, {"from_player_id", from}, {"type", type}, {"flag", flag}, {"text", text}};
}

class LobbySignal : public ::testing::Test {
   protected:
    // Tests with several scenarios also call this directly in mid-test, so it has to cope with a
    // client and a socket left over from the previous scenario.
    void SetUp() override {
        vnet_lobby_disconnect();
        vnet_lobby_set_launch_blocked(0);
        vnet_lobby_set_display_name("Ann");
        // A local socket pair replaces the service connection: the client gets one end in
        // `g_lc.sock` and the test reads the other through `m_wire`.
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // On the first call this is -1; on a repeated call it still holds the previous pair's end,
        // which would leak if it were simply overwritten.
        if (m_peer >= 0) close(m_peer);
        m_peer = pair[1];
        m_wire.reset(m_peer);
        // Without this, reading the wire when the client has sent nothing would block the test.
        fcntl(m_peer, F_SETFL, O_NONBLOCK);
        g_lc.sock = pair[0];
        // Only `open` is set, not `ws_ready`, so what the client sends collects in `g_lc.pending`,
        // where `sent()` can look at it.
        g_lc.open = 1;
        std::strcpy(g_lc.player_id, "p-1");
        // Starts well above zero because the round-trip cases subtract up to 70,000 from this
        // unsigned value, which would otherwise wrap around.
        s_now_ms = 5000000;
        s_system_clock = false;
        lobby_set_clock(test_clock);
        diag.clear();
    }
    void TearDown() override {
        vnet_lobby_disconnect();
        lobby_set_clock(nullptr);
        if (m_peer >= 0) close(m_peer);
    }
    void feed(const json& message) { handle_server_json(message.dump().c_str()); }
    // Parses the pending messages without removing them, so a second call returns them again until
    // `forget_sent()` resets the count.
    std::vector<json> sent() {
        std::vector<json> out;
        for (int i = 0; i < g_lc.pending_count; i++) out.push_back(json::parse(g_lc.pending[i]));
        return out;
    }
    std::vector<json> sent_signals() {
        std::vector<json> out;
        for (const json& m : sent())
            if (m.value("op", "") == "signal") out.push_back(m);
        return out;
    }
    void forget_sent() { g_lc.pending_count = 0; }
    // Searches only lines logged under "vnet_lobby", and matches any part of a line.
    bool diag_has(const std::string& part) {
        for (const std::string& line : diag.texts("vnet_lobby"))
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // This client's own requests, which the service's "joined" and "created" answer.
    static void ask_join(const char* room) { ASSERT_EQ(vnet_lobby_join(room, "", "0.0.0.0:7790"), 0); }
    static void ask_create() {
        // A failed ASSERT_EQ returns from this helper only; the calling test carries on and
        // reports its own failures as well.
        ASSERT_EQ(vnet_lobby_create("Room", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 2), 0);
    }
    // A guest in seat 1 of h-1's room, with t-3 seated as well and s-9 in the gallery.
    void guest_room(json caps = json::object()) {
        // The request comes first because the "joined" fed below is the answer to it.
        ask_join("L7");
        json joined = {{"op", "joined"},
                       {"lobby_id", "L7"},
                       {"local_slot", 1},
                       {"host_player_id", "h-1"},
                       {"host_endpoint", "203.0.113.5:4000"},
                       {"spectator_slot_base", 64},
                       {"slots", {row(0, "h-1"), row(1, "p-1"), row(2, "t-3")}},
                       {"spectators", {row(65, "s-9")}}};
        // An empty object leaves the key out altogether, so the default room is one whose message
        // never mentions `match_caps`.
        if (!caps.empty()) joined["match_caps"] = caps;
        feed(joined);
        // Drops the join request, so that later counts cover only what the test itself causes to
        // be sent.
        forget_sent();
    }
    // The host of a room with the given guests seated after it.
    void host_room(const std::vector<json>& guests, json caps = json::object()) {
        // This client takes seat 0 under the id that `SetUp` gave it; the guests' rows bring their
        // own seat numbers, which may leave gaps.
        json slots = json::array({row(0, "p-1")});
        for (const json& g : guests) slots.push_back(g);
        json created = {
            {"op", "created"}, {"lobby_id", "L7"}, {"slots", slots}, {"spectators", {row(64, "s-9")}}};
        if (!caps.empty()) created["match_caps"] = caps;
        ask_create();
        feed(created);
        forget_sent();
    }
    // Every text message the client framed onto the socket since the last call.
    std::vector<json> wire() { return m_wire.read(); }
    PlatformDiagCapture diag;
    int m_peer = -1;
    LobbyWire m_wire;
};

TEST_F(LobbySignal, SendingNeedsARoomAndEscapesEveryField) {
    // Outside a room both senders fail and, as the pending count shows, leave nothing queued to go
    // out later.
    EXPECT_EQ(vnet_lobby_send_signal(3, 0, "x"), -1);
    EXPECT_EQ(vnet_lobby_send_signal_to("h-1", 3, 0, "x"), -1);
    EXPECT_EQ(g_lc.pending_count, 0);

    guest_room();
    // The quote, newline and backslash would break the JSON if pasted in raw. The comparison below
    // is made on the parsed message, so it holds only if each field was escaped. Flag 300 shows
    // that flags are not cut to one byte.
    ASSERT_EQ(vnet_lobby_send_signal_to("h\"1", 3, 300, "a=\"b\"\nc\\d"), 0);
    // The sender without a target writes an empty `to_player_id`, and a null text goes out as an
    // empty string rather than failing.
    ASSERT_EQ(vnet_lobby_send_signal(101, -2, nullptr), 0);
    const std::vector<json> out = sent_signals();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (json{{"op", "signal"},
                            {"lobby_id", "L7"},
                            {"to_player_id", "h\"1"},
                            {"type", 3},
                            {"flag", 300},
                            {"text", "a=\"b\"\nc\\d"}}));
    EXPECT_EQ(out[1]["to_player_id"], "");
    EXPECT_EQ(out[1]["text"], "");
    EXPECT_EQ(out[1]["flag"], -2);
    // Keys in the order the service expects.
    EXPECT_EQ(std::string(g_lc.pending[1])
                  .rfind("{\"op\":\"signal\",\"lobby_id\":\"L7\",\"to_player_id\":\"\",", 0),
              0u);

    // Once the websocket is open the text goes straight onto the socket.
    forget_sent();
    g_lc.ws_ready = 1;
    ASSERT_EQ(vnet_lobby_send_signal_to("h-1", 5, 1, "done"), 0);
    EXPECT_EQ(g_lc.pending_count, 0);
    const std::vector<json> framed = wire();
    ASSERT_EQ(framed.size(), 1u);
    EXPECT_EQ(framed[0]["type"], 5);
    EXPECT_EQ(framed[0]["text"], "done");
    // A failed send says so.
    shutdown(g_lc.sock, SHUT_WR);
    // With the write side shut down the framed text cannot reach the socket, and the caller learns
    // this from the -1.
    EXPECT_EQ(vnet_lobby_send_signal_to("h-1", 5, 1, "lost"), -1);
}

TEST_F(LobbySignal, TheRingKeepsTheLast32InOrder) {
    guest_room();
    // 33 signals go into 32 places, so "cand-0" is lost and the loop below starts at 1. The flag
    // repeats the index, so a text paired with another entry's flag would show.
    for (int i = 0; i < 33; i++) feed(sig("h-1", 3, "cand-" + std::to_string(i), i));
    int type = 0, flag = 0;
    char text[64];
    for (int i = 1; i <= 32; i++) {
        ASSERT_EQ(vnet_lobby_poll_signal(&type, &flag, text, sizeof text), 1) << i;
        EXPECT_EQ(type, 3);
        EXPECT_EQ(flag, i);
        EXPECT_EQ(std::string(text), "cand-" + std::to_string(i));
    }
    EXPECT_EQ(vnet_lobby_poll_signal(&type, &flag, text, sizeof text), 0);

    // Outputs may be left out; a short buffer gets a terminated prefix; texts over 2,047
    // characters arrive cut; flags and unknown types pass unchanged.
    feed(sig("anyone", 77, "abcdef", 256));
    feed(sig("h-1", 4, std::string(3000, 'x')));
    // An entry is used up even if the caller asks for only part of it: this poll takes the type 77
    // signal, and the next one returns type 4.
    EXPECT_EQ(vnet_lobby_poll_signal(nullptr, &flag, nullptr, 0), 1);
    EXPECT_EQ(flag, 256);
    char big[4096];
    // Four bytes hold three characters and the terminator. The rest of the text is not kept for
    // another call, since the next poll already returns the "y" signal.
    ASSERT_EQ(vnet_lobby_poll_signal(&type, nullptr, big, 4), 1);
    EXPECT_EQ(type, 4);
    EXPECT_STREQ(big, "xxx");
    feed(sig("h-1", 4, std::string(3000, 'y')));
    ASSERT_EQ(vnet_lobby_poll_signal(nullptr, nullptr, big, sizeof big), 1);
    EXPECT_EQ(std::strlen(big), 2047u);

    // Only a disconnect empties it.
    feed(sig("h-1", 3, "kept"));
    feed({{"op", "left"}});
    // The "left" message ended the room, yet the signal queued before it can still be polled.
    EXPECT_EQ(vnet_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 1);
    // Type 50 lies outside the game ICE types 1 to 6, so it does not depend on a match peer, which
    // the client no longer has after leaving.
    feed(sig("h-1", 50, "gone"));
    vnet_lobby_disconnect();
    EXPECT_EQ(vnet_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(LobbySignal, GameIceSignalsComeOnlyFromTheMatchPeer) {
    // Each refused case names a piece of the log line it must produce; each accepted case has a
    // null `line` and must log nothing.
    struct Case {
        const char* what;
        bool host;
        std::vector<json> guests;  // host only: the seated guests after the host
        const char* from;
        bool taken;
        const char* line;
    };
    // A guest's peer is its host. A host has a peer only while exactly one guest is seated: "g-2"
    // is accepted when alone, but refused once "g-3" sits there too, because the match then has no
    // single peer.
    const Case cases[] = {
        {"guest from the host", false, {}, "h-1", true, nullptr},
        {"guest from a third member", false, {}, "t-3", false, "from \"t-3\" - not this match's peer"},
        {"guest from a stranger", false, {}, "zz", false, "from \"zz\" - not this match's peer"},
        {"guest from nobody", false, {}, "", false, "from \"\" - not this match's peer"},
        {"guest from a spectator", false, {}, "s-9", false, "from a spectator"},
        {"host from its one guest", true, {row(1, "g-2")}, "g-2", true, nullptr},
        {"host from a spectator", true, {row(1, "g-2")}, "s-9", false, "from a spectator"},
        {"host from a stranger", true, {row(1, "g-2")}, "zz", false, "from \"zz\" - not this match's peer"},
        {"host of two guests", true, {row(1, "g-2"), row(2, "g-3")}, "g-2", false, "from \"g-2\""},
        {"host from itself", true, {row(1, "g-2")}, "p-1", false, "from \"p-1\""},
    };
    for (const Case& c : cases) {
        vnet_lobby_disconnect();
        // Gives each case a new socket and an empty diagnostic capture, so a line logged by an
        // earlier case cannot satisfy or spoil this one.
        SetUp();
        if (c.host)
            host_room(c.guests);
        else
            guest_room();
        feed(sig(c.from, 3, "candidate"));
        EXPECT_EQ(vnet_lobby_poll_signal(nullptr, nullptr, nullptr, 0), c.taken ? 1 : 0) << c.what;
        if (c.line) {
            EXPECT_TRUE(diag_has(c.line)) << c.what;
        }
        if (c.taken) {
            EXPECT_TRUE(diag.texts("vnet_lobby").empty()) << c.what;
        }
    }

    // A spectating client negotiates with nobody, not even the host.
    vnet_lobby_disconnect();
    SetUp();
    ask_join("L7");
    // There is no `local_slot`, and "p-1" appears only among the spectators; that is what makes
    // this client a spectator.
    feed({{"op", "joined"},
          {"lobby_id", "L7"},
          {"host_player_id", "h-1"},
          {"slots", {row(0, "h-1")}},
          {"spectators", {row(64, "p-1")}}});
    // Covers each game ICE type. All six come from the host, who would be the right peer for a
    // seated guest, and each must log its own refusal.
    for (int type = 1; type <= 6; type++) feed(sig("h-1", type, "x"));
    EXPECT_EQ(vnet_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(diag.count_containing("this build is spectating"), 6u);
    // Types around the game's own pass to the ring from anyone; the mod transfer's never do.
    for (int type : {110, 111, 121, 126}) feed(sig("h-1", type, "m"));
    // Types 0 and 7 sit just outside the range 1 to 6, and "zz" is not in the room, so these two
    // check both edges of the peer rule.
    feed(sig("zz", 0, "a"));
    feed(sig("zz", 7, "b"));
    int type = -1;
    // The mod transfer's four types were fed before this one. Getting type 0 on the first poll
    // shows that they were never queued.
    EXPECT_EQ(vnet_lobby_poll_signal(&type, nullptr, nullptr, 0), 1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(vnet_lobby_poll_signal(&type, nullptr, nullptr, 0), 1);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(vnet_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(LobbySignal, SeatRoundTrips) {
    // The host echoes a guest's ping with the same text, addressed to that guest; a guest
    // ignores pings.
    host_room({row(1, "g-2"), row(3, "g-4")});
    // Three types make up a round trip: 100 is the ping, 101 the host's echo of its text, and 102
    // a member's report of the time it measured.
    feed(sig("g-2", 100, "123456"));
    std::vector<json> out = sent_signals();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["type"], 101);
    EXPECT_EQ(out[0]["text"], "123456");
    EXPECT_EQ(out[0]["to_player_id"], "g-2");

    // Reports of members' round trips, by the sender's seat.
    struct Report {
        const char* from;
        const char* text;
        int index;  // -1: nothing stored
    };
    // Seats 1 and 3 store at indexes 1 and 3. `host_room` puts "s-9" in seat 64, the first
    // spectator seat, which lands at index 8. A report of 60,000 is kept, but 70,000 is dropped
    // rather than capped, as are negative, partly numeric and empty texts.
    const Report reports[] = {
        {"g-2", "250", 1}, {"g-4", "60000", 3}, {"g-2", "-5", -1}, {"g-2", "70000", -1}, {"g-2", "12ab", -1},
        {"g-2", "", -1},   {"zz", "40", -1},    {"", "40", -1},    {"s-9", "77", 8},
    };
    for (const Report& r : reports) {
        // Resetting every place to -1 lets the loop below catch a value stored at a wrong index as
        // well as one that is missing.
        for (int& rtt : g_lc.member_rtt_ms) rtt = -1;
        feed(sig(r.from, 102, r.text));
        for (int i = 0; i < VNET_LOBBY_MEMBERS; i++)
            EXPECT_EQ(g_lc.member_rtt_ms[i], i == r.index ? std::atoi(r.text) : -1)
                << r.from << " " << r.text;
    }
    // A spectator at base + 2 lands at index 10; seats past the places and between 8 and the
    // base are not kept.
    feed({{"op", "lobby_update"},
          {"spectator_slot_base", 20},
          {"slots", {row(0, "p-1"), row(9, "g-9")}},
          {"spectators", {row(22, "s-2"), row(24, "s-4")}}});
    for (int& rtt : g_lc.member_rtt_ms) rtt = -1;
    // With the base at 20, a spectator's index is 8 plus seat minus 20: seat 22 gives 10, while
    // seat 24 would give 12, which is past the places. "g-9" in seat 9 is neither below 8 nor at
    // or above the base.
    feed(sig("s-2", 102, "31"));
    feed(sig("s-4", 102, "32"));
    feed(sig("g-9", 102, "33"));
    EXPECT_EQ(g_lc.member_rtt_ms[10], 31);
    int stored = 0;
    for (int rtt : g_lc.member_rtt_ms) stored += rtt >= 0;
    EXPECT_EQ(stored, 1);

    // A guest's echo: from the future ignored, 70 s old kept as 60,000 and reported.
    vnet_lobby_disconnect();
    SetUp();
    guest_room();
    // This ping, the echo stamped 5 ms ahead and the echo that is no number must all leave no
    // trace: no message goes out and seat 1 keeps its -1.
    feed(sig("h-1", 100, "1"));
    feed(sig("h-1", 101, std::to_string(s_now_ms + 5)));
    feed(sig("h-1", 101, "soon"));
    EXPECT_TRUE(sent_signals().empty());
    EXPECT_EQ(g_lc.member_rtt_ms[1], -1);
    // The echo carries the time the ping was sent, so the round trip is now minus that: 5,000,000
    // - 4,930,000 = 70,000, which is capped at 60,000. Unlike a member's report, the client's own
    // measurement is capped, not dropped.
    feed(sig("h-1", 101, std::to_string(s_now_ms - 70000)));
    EXPECT_EQ(g_lc.member_rtt_ms[1], 60000);
    feed(sig("h-1", 101, std::to_string(s_now_ms - 42)));
    EXPECT_EQ(g_lc.member_rtt_ms[1], 42);
    out = sent_signals();
    ASSERT_EQ(out.size(), 2u);
    // Each accepted echo sends one type 102 report, and its text is the stored value, after the
    // cap.
    EXPECT_EQ(out[0]["type"], 102);
    EXPECT_EQ(out[0]["text"], "60000");
    EXPECT_EQ(out[1]["text"], "42");
}

TEST_F(LobbySignal, AGuestPingsTheHostEverySecondWhileNoLaunchIsPending) {
    // Before there is a room the pump has nobody to ping and queues nothing.
    lobby_pump_seat_ping();
    EXPECT_EQ(g_lc.pending_count, 0);
    guest_room();
    // The first pump in a room pings at once. The pump 999 ms later sends nothing, and the one at
    // exactly 1,000 ms sends the second ping.
    lobby_pump_seat_ping();
    s_now_ms += 999;
    lobby_pump_seat_ping();
    s_now_ms += 1;
    lobby_pump_seat_ping();
    std::vector<json> out = sent_signals();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["type"], 100);
    // The text is the clock at the moment of sending, which the host echoes so that the guest can
    // subtract it.
    EXPECT_EQ(out[0]["text"], std::to_string(s_now_ms - 1000));
    EXPECT_EQ(out[1]["text"], std::to_string(s_now_ms));
    forget_sent();
    g_lc.launch_pending = 1;
    // Five seconds would be enough for another ping, so only the pending launch can be holding it
    // back.
    s_now_ms += 5000;
    lobby_pump_seat_ping();
    EXPECT_EQ(g_lc.pending_count, 0);

    vnet_lobby_disconnect();
    SetUp();
    host_room({row(1, "g-2")});
    // A host answers pings but sends none of its own, even with a guest seated.
    lobby_pump_seat_ping();
    EXPECT_EQ(g_lc.pending_count, 0);
}

TEST_F(LobbySignal, HubSignalsComeOnlyFromSeatedPlayers) {
    // These settings keep the hub on loopback and away from any STUN server, so the test does not
    // depend on a network.
    platform_env_set(VNET_HOST_ICE_NO_STUN_ENV, "1");
    platform_env_set(VNET_HOST_ICE_BIND_ENV, "127.0.0.1");
    // `relay_via` set to "ice" is what makes the pump below create a hub; with `relay` alone the
    // client uses the host relay.
    host_room({row(1, "g-2")}, {{"relay", "host"}, {"relay_via", "ice"}});
    // No hub yet.
    feed(sig("g-2", 131, "v=0"));
    // "g-2" is seated here, but the same wording is logged when there is no hub to take the
    // signal.
    EXPECT_TRUE(diag_has("host-ice signal from \"g-2\" refused (not a seated player)"));
    lobby_pump_host_paths();
    ASSERT_NE(g_host_ice, nullptr);
    // The refusal of "g-2" logged above would otherwise fail the check that "g-2" is not refused
    // now.
    diag.clear();
    // Type 132 is the hub's to refuse: its refusal count shows which signals reached it.
    feed(sig("g-2", 132, "x", 1));
    feed(sig("s-9", 132, "x", 1));
    feed(sig("zz", 132, "x", 1));
    feed(sig("", 132, "x", 1));
    EXPECT_FALSE(diag_has("from \"g-2\""));
    EXPECT_TRUE(diag_has("from \"s-9\" refused"));
    EXPECT_TRUE(diag_has("from \"zz\" refused"));
    EXPECT_TRUE(diag_has("from \"\" refused"));
    VNetHostIceStatus status{};
    vnet_host_ice_status(g_host_ice, &status);
    // Four signals were fed and the hub counted one, so the other three were stopped by the lobby
    // before they reached it.
    EXPECT_EQ(status.refused, 1);
    // Hub signals never enter the ring that the game polls, whether they were passed on or
    // refused.
    EXPECT_EQ(vnet_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0);
    // A disconnect destroys the hub; the next pump makes a new one.
    vnet_lobby_disconnect();
    EXPECT_EQ(g_host_ice, nullptr);
    lobby_pump_host_paths();
    EXPECT_NE(g_host_ice, nullptr);
    // The environment outlives this test, so the settings are removed before other tests run.
    platform_env_set(VNET_HOST_ICE_NO_STUN_ENV, nullptr);
    platform_env_set(VNET_HOST_ICE_BIND_ENV, nullptr);
}

TEST_F(LobbySignal, TheTextSenderNeedsARoom) {
    EXPECT_EQ(host_relay_send("{\"op\":\"path_report\"}"), -1);
    guest_room();
    EXPECT_EQ(host_relay_send("{\"op\":\"path_report\"}"), 0);
    // A null text counts as success but sends nothing, as the size check at the end confirms.
    EXPECT_EQ(host_relay_send(nullptr), 0);
    // The wrapper adds 27 characters to the filler, which makes 13,027 bytes; the log line has to
    // give that full size.
    const std::string huge = "{\"op\":\"path_report\",\"x\":\"" + std::string(13000, 'a') + "\"}";
    EXPECT_EQ(host_relay_send(huge.c_str()), 0);
    EXPECT_TRUE(diag_has("refusing to send a " + std::to_string(huge.size()) + "-byte frame"));
    // Three calls returned 0, yet only the first one queued a message: 0 does not mean that a
    // frame was sent.
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0]["op"], "path_report");
}

TEST_F(LobbySignal, TheRelayAndTheHubGetTheConfigurationTheRoomImplies) {
    platform_env_set(VNET_HOST_RELAY_NO_ROUTER_ENV, "1");
    // A fixed endpoint gives the host relay something to advertise without asking a router.
    platform_env_set(VNET_HOST_RELAY_ENDPOINT_ENV, "198.51.100.7:7790");
    platform_env_set(VNET_HOST_ICE_NO_STUN_ENV, "1");
    platform_env_set(VNET_HOST_ICE_BIND_ENV, "127.0.0.1");
    const json relay_caps = {{"relay", "host"}};
    const json hub_caps = {{"relay", "host"}, {"relay_via", "ice"}};
    // `hub_rows` lists the peers the hub must know, as id and seat. No case expects the relay and
    // the hub together: `relay_via` "ice" selects the hub in place of the relay.
    struct Case {
        const char* what;
        bool host;
        json caps;
        const char* bind;  // the host's local bind, "%d" for a free port
        bool spectate, launch, disconnected;
        uint32_t relay_mode;
        int hub_mode;
        std::vector<std::pair<std::string, int>> hub_rows;
    };
    // The room's caps are needed but not enough. A bind without a port, a pending launch, a
    // spectator's place or a closed connection each keep the mode off although the caps ask for
    // it.
    const Case cases[] = {
        {"host relay",
         true,
         relay_caps,
         "0.0.0.0:%d",
         false,
         false,
         false,
         VNET_HOST_RELAY_HOST,
         VNET_HOST_ICE_MODE_NONE,
         {}},
        {"host relay without a port",
         true,
         relay_caps,
         "0.0.0.0",
         false,
         false,
         false,
         VNET_HOST_RELAY_OFF,
         VNET_HOST_ICE_MODE_NONE,
         {}},
        {"guest relay",
         false,
         relay_caps,
         "",
         false,
         false,
         false,
         VNET_HOST_RELAY_GUEST,
         VNET_HOST_ICE_MODE_NONE,
         {}},
        {"no caps",
         true,
         json::object(),
         "0.0.0.0:%d",
         false,
         false,
         false,
         VNET_HOST_RELAY_OFF,
         VNET_HOST_ICE_MODE_NONE,
         {}},
        {"launch pending",
         false,
         relay_caps,
         "",
         false,
         true,
         false,
         VNET_HOST_RELAY_OFF,
         VNET_HOST_ICE_MODE_NONE,
         {}},
        {"spectating relay",
         false,
         relay_caps,
         "",
         true,
         false,
         false,
         VNET_HOST_RELAY_OFF,
         VNET_HOST_ICE_MODE_NONE,
         {}},
        {"spectating hub",
         false,
         hub_caps,
         "",
         true,
         false,
         false,
         VNET_HOST_RELAY_OFF,
         VNET_HOST_ICE_MODE_NONE,
         {}},
        {"disconnected",
         true,
         relay_caps,
         "0.0.0.0:%d",
         false,
         false,
         true,
         VNET_HOST_RELAY_OFF,
         VNET_HOST_ICE_MODE_NONE,
         {}},
        {"host hub",
         true,
         hub_caps,
         "0.0.0.0:%d",
         false,
         false,
         false,
         VNET_HOST_RELAY_OFF,
         VNET_HOST_ICE_MODE_HOST,
         {{"g-2", 1}, {"g-3", 4}}},
        {"guest hub",
         false,
         hub_caps,
         "",
         false,
         false,
         false,
         VNET_HOST_RELAY_OFF,
         VNET_HOST_ICE_MODE_GUEST,
         {{"h-1", 0}}},
    };
    for (const Case& c : cases) {
        vnet_lobby_disconnect();
        SetUp();
        if (c.host) {
            char bind[32];
            // The case's `bind` is the format itself; one without "%d" simply leaves the port
            // argument unused.
            std::snprintf(bind, sizeof bind, c.bind, vnet_test_ephemeral_port());
            host_room({row(1, "g-2"), row(4, "g-3")}, c.caps);
            // Replaces the bind that `ask_create` passed, before the first pump reads it. The free
            // port avoids a clash with whatever else uses the usual one.
            std::strcpy(g_lc.local_bind, bind);
        } else if (c.spectate) {
            ask_join("L7");
            feed({{"op", "joined"},
                  {"lobby_id", "L7"},
                  {"host_player_id", "h-1"},
                  {"host_endpoint", "203.0.113.5:4000"},
                  {"match_caps", c.caps},
                  {"slots", {row(0, "h-1")}},
                  {"spectators", {row(64, "p-1")}}});
        } else {
            guest_room(c.caps);
        }
        g_lc.launch_pending = c.launch;
        // Only the flag is cleared, and the room with its caps stays in place, so the case shows
        // that the flag alone is enough to turn the relay off.
        if (c.disconnected) g_lc.open = 0;
        lobby_pump_host_paths();
        VNetHostRelayStatus relay{};
        // The status call returns nonzero exactly in the cases where a mode is expected, and
        // `mode` must agree with it.
        EXPECT_EQ(vnet_lobby_host_relay_status(&relay), c.relay_mode != VNET_HOST_RELAY_OFF) << c.what;
        EXPECT_EQ(relay.mode, c.relay_mode) << c.what;
        if (c.relay_mode == VNET_HOST_RELAY_HOST) {
            EXPECT_EQ(std::to_string(relay.port.port), std::string(g_lc.local_bind).substr(8)) << c.what;
            // The found endpoint goes to the service through the text sender.
            lobby_pump_host_paths();
            // The queue can hold other messages too, so any one that carries the endpoint is
            // enough.
            bool advertised = false;
            for (const json& m : sent())
                advertised |= m.value("op", "") == "set_host_endpoint" &&
                              m.value("host_endpoint", "") == "198.51.100.7:7790";
            EXPECT_TRUE(advertised) << c.what;
        }
        if (c.relay_mode == VNET_HOST_RELAY_GUEST) {
            // A guest probes the host endpoint it was given in the "joined" message.
            EXPECT_STREQ(relay.probe_target, "203.0.113.5:4000");
        }
        VNetHostIceStatus hub{};
        EXPECT_EQ(vnet_lobby_host_ice_status(&hub), c.hub_mode != VNET_HOST_ICE_MODE_NONE) << c.what;
        EXPECT_EQ(hub.mode, c.hub_mode) << c.what;
        std::vector<std::pair<std::string, int>> rows;
        // Collected in the hub's own order, so the comparison covers order, ids and seats. A host
        // lists its guests, while a guest lists only the host in seat 0.
        for (int i = 0; i < hub.rows; i++) rows.emplace_back(hub.row[i].key, hub.row[i].seat);
        EXPECT_EQ(rows, c.hub_rows) << c.what;
    }
    EXPECT_EQ(vnet_lobby_host_relay_status(nullptr), 0);
    EXPECT_EQ(vnet_lobby_host_ice_status(nullptr), 0);
    platform_env_set(VNET_HOST_RELAY_NO_ROUTER_ENV, nullptr);
    platform_env_set(VNET_HOST_RELAY_ENDPOINT_ENV, nullptr);
    platform_env_set(VNET_HOST_ICE_NO_STUN_ENV, nullptr);
    platform_env_set(VNET_HOST_ICE_BIND_ENV, nullptr);
}

TEST_F(LobbySignal, PreferencesAndTheLaunchRecord) {
    // Setters reduce any nonzero value to 1 and return what they stored: 5 and -3 both give 1.
    EXPECT_EQ(vnet_lobby_set_relay_via_ice(5), 1);
    EXPECT_EQ(vnet_lobby_relay_via_ice(), 1);
    EXPECT_EQ(vnet_lobby_set_relay_via_ice(0), 0);
    EXPECT_EQ(vnet_lobby_relay_via_ice(), 0);
    EXPECT_EQ(vnet_lobby_set_relay_host_pref(-3), 1);
    EXPECT_EQ(vnet_lobby_set_relay_host_pref(0), 0);
    EXPECT_EQ(vnet_lobby_relay_host_pref(), 0);
    vnet_lobby_set_relay_via_ice(1);
    vnet_lobby_set_relay_host_pref(1);

    VNetLobbyJoinInfo out{};
    EXPECT_EQ(vnet_lobby_try_fill_launch(nullptr), 0);
    EXPECT_EQ(vnet_lobby_try_fill_launch(&out), 0);
    guest_room();
    // The launch takes this as its `bind_endpoint`, so it has to be set before the "launch"
    // message is fed.
    std::strcpy(g_lc.local_bind, "0.0.0.0:7781");
    // A pending launch whose peer endpoint went missing (and no hub) is not usable.
    feed({{"op", "launch"},
          {"lobby_id", "L7"},
          {"transport", "direct"},
          {"host_endpoint", "203.0.113.5:4000"}});
    ASSERT_EQ(vnet_lobby_launch_pending(), 1);
    g_lc.join.peer_endpoint[0] = 0;
    EXPECT_EQ(vnet_lobby_try_fill_launch(&out), 0);
    std::strcpy(g_lc.join.peer_endpoint, "203.0.113.5:4000");
    ASSERT_EQ(vnet_lobby_try_fill_launch(&out), 1);
    EXPECT_STREQ(out.bind_endpoint, "0.0.0.0:7781");
    EXPECT_STREQ(out.peer_endpoint, "203.0.113.5:4000");
    // Filling the record does not use up the launch; it can be read again until something else
    // clears it.
    EXPECT_EQ(vnet_lobby_launch_pending(), 1);
    // The bind endpoint is required just as the peer endpoint is, so clearing it makes the same
    // launch unusable.
    g_lc.join.bind_endpoint[0] = 0;
    EXPECT_EQ(vnet_lobby_try_fill_launch(&out), 0);
    // The host's seat needs no peer.
    vnet_lobby_disconnect();
    SetUp();
    host_room({row(1, "g-2")});
    std::strcpy(g_lc.local_bind, "0.0.0.0:7790");
    feed(
        {{"op", "launch"}, {"lobby_id", "L7"}, {"transport", "host"}, {"host_endpoint", "203.0.113.5:7790"}});
    ASSERT_EQ(vnet_lobby_launch_pending(), 1);
    // The room has no hub and the test sets no peer endpoint, yet the record is usable: a host
    // waits for its peer instead of dialling one.
    EXPECT_EQ(vnet_lobby_try_fill_launch(&out), 1);
    EXPECT_STREQ(out.bind_endpoint, "0.0.0.0:7790");
    // Takes with nothing prepared.
    VNetIceLaunchSeat seats[8];
    EXPECT_EQ(vnet_lobby_ice_take_hub(seats, 8), -1);
    EXPECT_STREQ(vnet_lobby_ice_launch_error(), "no ICE hub handover is pending");
    EXPECT_EQ(vnet_lobby_ice_take_guest_agent(), nullptr);
    EXPECT_STREQ(vnet_lobby_ice_launch_error(), "no ICE hub handover is pending");
    // A null array or a capacity of zero is refused with -1, the same result as having nothing to
    // take.
    EXPECT_EQ(vnet_lobby_ice_take_hub(nullptr, 8), -1);
    EXPECT_EQ(vnet_lobby_ice_take_hub(seats, 0), -1);
}

// ---- the hand-over over real loopback agents ------------------------------------------------

// A guest's own hub, whose signals reach the client as the service would deliver them.
struct GuestHub {
    std::string key;
    int seat;
    // Owned by this object and destroyed in its destructor.
    VNetHostIce* hub = vnet_host_ice_create();
    // False plays a guest that never answers: `update()` does nothing and `pump_until` drops the
    // signals addressed to it.
    bool pumping = true;
    GuestHub(std::string k, int s) : key(std::move(k)), seat(s) {}
    ~GuestHub() { vnet_host_ice_destroy(&hub); }
    // Feeds the signal straight into the client's dispatcher, as if the service had relayed it
    // from this guest. The hub's generation number travels in the signal's `flag`. `user` brings
    // back the object, since a plain callback has no `this`.
    static int emit(const char*, int type, int generation, const char* text, void* user) {
        const GuestHub* g = static_cast<GuestHub*>(user);
        handle_server_json(sig(g->key.c_str(), type, text ? text : "", generation).dump().c_str());
        return 0;
    }
    static int report(const char*, void*) { return 0; }
    void update() {
        if (!pumping) return;
        // From the guest's side the only peer is the client under test, in the host's seat 0.
        const VNetHostIcePeer host{"p-1", 0};
        VNetHostIceConfig c{};
        c.enabled = 1;
        c.is_host = 0;
        // The seat number gives the two guests different sessions, 1 and 2.
        c.session = static_cast<uint32_t>(seat);
        c.peers = &host;
        c.peer_count = 1;
        c.stun_host = "";
        c.bind_address = "127.0.0.1";
        c.emit = emit;
        c.report = report;
        c.user = this;
        vnet_host_ice_update(hub, &c);
    }
};

class LobbyHandOver : public LobbySignal {
   protected:
    void SetUp() override {
        // Must run first: it resets the clock mode, the time and the client's state, and so would
        // undo the settings below.
        LobbySignal::SetUp();
        platform_env_set(VNET_HOST_ICE_NO_STUN_ENV, "1");
        platform_env_set(VNET_HOST_ICE_BIND_ENV, "127.0.0.1");
        s_system_clock = true;
        s_now_ms = 0;
        // Set before the room is made, so that the hub's signals go onto the socket, from which
        // `pump_until` picks them up.
        g_lc.ws_ready = 1;
        host_room({row(1, "g-2"), row(2, "g-3")}, {{"relay", "host"}, {"relay_via", "ice"}});
        // Discards what creating the room put on the socket; `forget_sent()` clears only the
        // pending list.
        wire();
    }
    void TearDown() override {
        LobbySignal::TearDown();
        platform_env_set(VNET_HOST_ICE_NO_STUN_ENV, nullptr);
        platform_env_set(VNET_HOST_ICE_BIND_ENV, nullptr);
    }
    // Any id other than "g-2" means "g-3", which is enough for a room with just these two guests.
    GuestHub* guest(const std::string& key) { return key == "g-2" ? &g2 : &g3; }
    // Pumps the client's hub and both guests, carrying the client's signals to the guests,
    // until `done` or the tests' patience ran out.
    template <typename F>
    bool pump_until(F done) {
        // The deadline uses the system's clock and not `test_clock`, so moving `s_now_ms` cannot
        // shorten or stretch the wait.
        const uint64_t end = vnet_os_monotonic_ms() + PELLORY_TEST_PATIENCE_MS;
        while (vnet_os_monotonic_ms() < end) {
            // Each round goes once around the circle: the client's hub emits, its signals are
            // carried to the guests, and the guests' updates feed their answers back through
            // `emit`. Only then is `done` asked.
            lobby_pump_host_paths();
            for (const json& m : wire()) {
                // The socket also carries the client's other messages, which are not meant for a
                // guest.
                if (m.value("op", "") != "signal") continue;
                GuestHub* g = guest(m.value("to_player_id", ""));
                if (g->pumping)
                    vnet_host_ice_push_signal(g->hub, "p-1", 0, m.value("type", 0), m.value("flag", 0),
                                              m.value("text", "").c_str());
            }
            g2.update();
            g3.update();
            if (done()) return true;
            vnet_os_sleep_micros(1000);
        }
        return false;
    }
    // Asks the client's own hub, so it tells when the host's side sees the connection as complete.
    static bool completed(const char* key) { return vnet_host_ice_peer_completed(g_host_ice, key) != 0; }
    void launch() {
        feed({{"op", "launch"},
              {"lobby_id", "L7"},
              {"transport", "host"},
              {"relay_via", "ice"},
              {"host_endpoint", "203.0.113.5:7790"},
              {"slots", {row(0, "p-1"), row(1, "g-2"), row(2, "g-3")}}});
    }
    // The ids and seats match the rows `host_room` gets in `SetUp`. As fixture members they are
    // destroyed after `TearDown` has disconnected the client.
    GuestHub g2{"g-2", 1}, g3{"g-3", 2};
};

TEST_F(LobbyHandOver, BothGuestsConnectedAreTakenByTheHost) {
    ASSERT_TRUE(pump_until([] { return completed("g-2") && completed("g-3"); }));
    launch();
    ASSERT_EQ(vnet_lobby_launch_pending(), 1) << vnet_lobby_ice_launch_error();
    VNetLobbyJoinInfo out{};
    EXPECT_EQ(vnet_lobby_try_fill_launch(&out), 1);
    EXPECT_EQ(out.host_via_ice, 1);
    VNetIceLaunchSeat seats[8]{};
    // Two seats do not fit in one place. The refusal leaves the hand-over pending, which is why
    // the next call with room for eight still succeeds.
    EXPECT_EQ(vnet_lobby_ice_take_hub(seats, 1), -1);
    EXPECT_STREQ(vnet_lobby_ice_launch_error(), "output array too small for 2 seats");
    ASSERT_EQ(vnet_lobby_ice_take_hub(seats, 8), 2);
    EXPECT_EQ(seats[0].slot, 1);
    EXPECT_STREQ(seats[0].player_id, "g-2");
    EXPECT_EQ(seats[1].slot, 2);
    EXPECT_STREQ(seats[1].player_id, "g-3");
    // The agents must come through the hand-over alive, with their connections still up.
    for (int i = 0; i < 2; i++) {
        const uint32_t state = vnet_ice_agent_state(seats[i].agent);
        EXPECT_TRUE(state == VNET_ICE_STATE_CONNECTED || state == VNET_ICE_STATE_COMPLETED) << i;
    }
    // Taken once only.
    EXPECT_EQ(vnet_lobby_ice_take_hub(seats + 2, 6), -1);
    EXPECT_STREQ(vnet_lobby_ice_launch_error(), "no ICE hub handover is pending");
    // After the take the agents belong to the caller, who has to destroy them.
    for (int i = 0; i < 2; i++) vnet_host_ice_destroy_agent(seats[i].agent);
}

TEST_F(LobbyHandOver, AGuestThatNeverConnectedRefusesTheLaunchAndNamesItsSeat) {
    // Stays silent from the start, so the hub can complete "g-2" but never "g-3".
    g3.pumping = false;
    ASSERT_TRUE(pump_until([] { return completed("g-2"); }));
    EXPECT_FALSE(completed("g-3"));
    launch();
    // One missing guest refuses the whole launch, even though the other one is connected.
    EXPECT_EQ(vnet_lobby_launch_pending(), 0);
    EXPECT_STREQ(g_lc.join.last_error, "ice_not_connected");
    EXPECT_STREQ(vnet_lobby_ice_launch_error(), "\"Ng-3\" (seat 2) is not connected over ICE");
    // The connected guest's agent was taken from the hub and destroyed, not handed out.
    EXPECT_FALSE(completed("g-2"));
    VNetIceLaunchSeat seats[8];
    EXPECT_EQ(vnet_lobby_ice_take_hub(seats, 8), -1);
    // The failed take keeps the launch's own reason and does not replace it with the message that
    // nothing is pending.
    EXPECT_STREQ(vnet_lobby_ice_launch_error(), "\"Ng-3\" (seat 2) is not connected over ICE");
}

TEST_F(LobbyHandOver, AHandOverNobodyTakesIsDestroyedAfterAMinute) {
    ASSERT_TRUE(pump_until([] { return completed("g-2") && completed("g-3"); }));
    launch();
    ASSERT_EQ(vnet_lobby_launch_pending(), 1) << vnet_lobby_ice_launch_error();
    // Moves the client's clock 61 seconds ahead without waiting. The pump that follows is what
    // notices the age and drops the hand-over.
    s_now_ms += 61000;
    lobby_pump_host_paths();
    VNetIceLaunchSeat seats[8];
    EXPECT_EQ(vnet_lobby_ice_take_hub(seats, 8), -1);
    EXPECT_STREQ(vnet_lobby_ice_launch_error(), "no ICE hub handover is pending");
}

TEST_F(LobbyHandOver, AGuestTakesItsOneAgent) {
    // The same client as a guest of g-2's room: g-2's hub plays the host.
    vnet_lobby_disconnect();
    // Calls the base version on purpose: this class's own `SetUp` would create a room with the
    // client as host. The clock mode and `ws_ready` are reset by it and must be set again.
    LobbySignal::SetUp();
    s_system_clock = true;
    s_now_ms = 0;
    g_lc.ws_ready = 1;
    ask_join("L7");
    feed({{"op", "joined"},
          {"lobby_id", "L7"},
          {"local_slot", 1},
          {"host_player_id", "g-2"},
          {"match_caps", {{"relay", "host"}, {"relay_via", "ice"}}},
          {"slots", {row(0, "g-2"), row(1, "p-1")}}});
    wire();
    // g-2 hosts: it lists this client in seat 1.
    struct HostSide {
        static int emit(const char*, int type, int generation, const char* text, void*) {
            handle_server_json(sig("g-2", type, text ? text : "", generation).dump().c_str());
            return 0;
        }
        static int report(const char*, void*) { return 0; }
    };
    // The roles are swapped here: the client sits in seat 1, so its signals are pushed to the hub
    // with seat 1 and not 0.
    const VNetHostIcePeer me{"p-1", 1};
    VNetHostIceConfig c{};
    c.enabled = 1;
    c.is_host = 1;
    c.peers = &me;
    c.peer_count = 1;
    c.stun_host = "";
    c.bind_address = "127.0.0.1";
    c.emit = HostSide::emit;
    c.report = HostSide::report;
    // Puts this hub into the host's role from its first update. `GuestHub::update()` must not be
    // used for it in this test, as it would configure it as a guest.
    vnet_host_ice_update(g2.hub, &c);
    const uint64_t end = vnet_os_monotonic_ms() + PELLORY_TEST_PATIENCE_MS;
    // `pump_until` does not fit because it updates both hubs as guests of "p-1"; this loop does
    // the same circle with the one hosting hub.
    while (vnet_os_monotonic_ms() < end && !completed("g-2")) {
        lobby_pump_host_paths();
        for (const json& m : wire())
            if (m.value("op", "") == "signal")
                vnet_host_ice_push_signal(g2.hub, "p-1", 1, m.value("type", 0), m.value("flag", 0),
                                          m.value("text", "").c_str());
        vnet_host_ice_update(g2.hub, &c);
        vnet_os_sleep_micros(1000);
    }
    ASSERT_TRUE(completed("g-2"));
    feed({{"op", "launch"},
          {"lobby_id", "L7"},
          {"transport", "host"},
          {"relay_via", "ice"},
          {"host_endpoint", "203.0.113.5:7790"},
          {"slots", {row(0, "g-2"), row(1, "p-1")}}});
    ASSERT_EQ(vnet_lobby_launch_pending(), 1) << vnet_lobby_ice_launch_error();
    VNetIceLaunchSeat seats[8];
    // A guest has no set of seats to take. The refusal leaves its agent in place for the call
    // below.
    EXPECT_EQ(vnet_lobby_ice_take_hub(seats, 8), -1);
    VNetIceAgent* agent = vnet_lobby_ice_take_guest_agent();
    ASSERT_NE(agent, nullptr);
    // The agent is given out once. A second call returns null instead of a pointer that the caller
    // already owns.
    EXPECT_EQ(vnet_lobby_ice_take_guest_agent(), nullptr);
    EXPECT_STREQ(vnet_lobby_ice_launch_error(), "no ICE guest handover is pending");
    vnet_host_ice_destroy_agent(agent);
}

}  // namespace
