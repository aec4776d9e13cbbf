// Guards room membership against seats judged valid or invalid on the wrong base, moves onto
// the same seat, a swap answer lost or sent twice, readiness announced more than once or as
// ready while the game image is missing, gating counts that match feature ids by substring,
// count spectators where they must not (or skip them where they must), start checks run in the
// wrong order or leaving the wrong code, and latency read from the wrong seat. The room is set
// as the server's room messages would set it; sends wait in the pending list of a client that
// has not had its upgrade answer, where the test reads them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netplay/vnet_lobby_client.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"

namespace {

VNetModPkgRow pkg(const char* id, const char* ver, const char* f = "", const char* nf = "") {
    VNetModPkgRow r{};
    lobby_copy_text(r.id, sizeof r.id, id);
    lobby_copy_text(r.ver, sizeof r.ver, ver);
    lobby_copy_text(r.f, sizeof r.f, f);
    lobby_copy_text(r.nf, sizeof r.nf, nf);
    return r;
}

class LobbyRoom : public ::testing::Test {
   protected:
    void SetUp() override {
        vnet_lobby_disconnect();
        vnet_lobby_set_launch_blocked(0);
        vnet_lobby_set_mod_offer_supplier(nullptr, nullptr);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        close(pair[1]);
        g_lc.sock = pair[0];
        g_lc.open = 1;
        std::strcpy(g_lc.player_id, "p-1");
        // The host p-1 in seat 0, Bea in seat 1 (ready), Cid watching from the first spectator place.
        g_lc.in_lobby = 1;
        g_lc.is_host = 1;
        std::strcpy(g_lc.host_player_id, "p-1");
        g_lc.join.valid = 1;
        g_lc.join.player_count = 2;
        g_lc.join.max_slots = 4;
        g_lc.join.allow_spectators = 1;
        g_lc.join.max_spectators = 4;
        g_lc.join.spectator_count = 1;
        add_member(0, "p-1", "Ann", 1, 0);
        add_member(1, "p-2", "Bea", 1, 0);
        add_member(64, "p-3", "Cid", 0, 1);
        diag.clear();
    }
    void TearDown() override {
        vnet_lobby_disconnect();
        vnet_lobby_pump();
        vnet_lobby_set_launch_blocked(0);
    }
    void add_member(int slot, const char* id, const char* name, int ready, int spectator) {
        VNetLobbyMember& m = g_lc.members[g_lc.member_count++];
        m = VNetLobbyMember{};
        m.slot = slot;
        std::strcpy(m.player_id, id);
        std::strcpy(m.display_name, name);
        m.ready = ready;
        m.spectator = spectator;
    }
    void plan(std::initializer_list<VNetModPkgRow> rows) {
        g_lc.caps.mod_plan_count = 0;
        for (const VNetModPkgRow& r : rows) g_lc.caps.mod_plan[g_lc.caps.mod_plan_count++] = r;
    }
    void announce(int member, std::initializer_list<VNetModPkgRow> rows) {
        g_lc.member_pkg_count[member] = 0;
        for (const VNetModPkgRow& r : rows) g_lc.member_pkgs[member][g_lc.member_pkg_count[member]++] = r;
    }
    std::vector<std::string> sent() const {
        return std::vector<std::string>(g_lc.pending, g_lc.pending + g_lc.pending_count);
    }
    PlatformDiagCapture diag;
};

TEST_F(LobbyRoom, SeatValidityAndMoves) {
    struct Seat {
        int base, seat, valid;
    } seats[] = {
        {0, 0, 1},  {0, 11, 1}, {0, 12, 0},  {0, -1, 0},  {0, 63, 0},  {0, 64, 1},
        {0, 67, 1}, {0, 68, 0}, {-5, 64, 1}, {32, 35, 1}, {32, 64, 0}, {32, 36, 0},
    };
    for (const Seat& s : seats) {
        g_lc.join.spectator_base = s.base;
        EXPECT_EQ(vnet_lobby_seat_valid(s.seat), s.valid) << s.base << " " << s.seat;
    }
    g_lc.join.spectator_base = 0;
    EXPECT_EQ(vnet_lobby_spectator_slot_base(), 64);
    EXPECT_EQ(vnet_lobby_spectator_slot(3), 67);
    EXPECT_EQ(vnet_lobby_spectator_slot(4), -1);

    struct Move {
        int from, to, result;
    } moves[] = {
        {2, 2, -1}, {64, 2, 0}, {2, 64, 0}, {64, 64, -1}, {64, 65, 0}, {12, 2, -1}, {2, 68, -1}, {0, 11, 0},
    };
    for (const Move& m : moves) {
        g_lc.pending_count = 0;
        EXPECT_EQ(vnet_lobby_move(m.from, m.to), m.result) << m.from << " -> " << m.to;
        EXPECT_EQ(sent().size(), m.result == 0 ? 1u : 0u);
    }
    g_lc.pending_count = 0;
    EXPECT_EQ(vnet_lobby_kick(68), -1);
    EXPECT_EQ(vnet_lobby_seat_move_self(12), -1);
    EXPECT_EQ(vnet_lobby_kick(65), 0);
    EXPECT_EQ(vnet_lobby_seat_move_self(66), 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"{\"op\":\"kick\",\"slot\":65}",
                                                "{\"op\":\"seat_move\",\"to_slot\":66}"}));
}

TEST_F(LobbyRoom, SpectatorGettersAndWireSlot) {
    g_lc.join.spectator_base = 0;
    g_lc.join.spectator_wire_base = 8;
    g_lc.join.local_is_spectator = 1;
    struct Case {
        int local_slot, wire_base, want;
    } cases[] = {{64, 8, 8}, {67, 8, 11}, {68, 8, -1}, {63, 8, -1}, {65, 0, -1}};
    for (const Case& c : cases) {
        g_lc.join.local_slot = c.local_slot;
        g_lc.join.spectator_wire_base = c.wire_base;
        EXPECT_EQ(vnet_lobby_local_wire_slot(), c.want) << c.local_slot;
    }
    g_lc.join.local_is_spectator = 0;
    g_lc.join.local_slot = 64;
    g_lc.join.spectator_wire_base = 8;
    EXPECT_EQ(vnet_lobby_local_wire_slot(), -1);
    EXPECT_EQ(vnet_lobby_allow_spectators(), 1);
    EXPECT_EQ(vnet_lobby_max_spectators(), 4);
    EXPECT_EQ(vnet_lobby_spectator_count(), 1);
    EXPECT_EQ(member_slot_for_player("p-3"), 64);
    EXPECT_EQ(member_is_spectator("p-3"), 1);
    EXPECT_EQ(member_slot_for_player("p-9"), -1);
    VNetLobbyMember m;
    ASSERT_EQ(vnet_lobby_member_get(0, &m), 1);
    EXPECT_EQ(vnet_lobby_member_is_host(&m), 1);
    ASSERT_EQ(vnet_lobby_member_get(1, &m), 1);
    EXPECT_EQ(vnet_lobby_member_is_host(&m), 0);
    EXPECT_EQ(vnet_lobby_member_get(3, &m), 0);
    EXPECT_EQ(m.player_id[0], 0);  // zeroed
    EXPECT_EQ(vnet_lobby_member_get(-1, &m), 0);
    // all_ready needs the server's word, a room and a second player.
    g_lc.all_ready = 1;
    EXPECT_EQ(vnet_lobby_all_ready(), 1);
    g_lc.join.player_count = 1;
    EXPECT_EQ(vnet_lobby_all_ready(), 0);
}

TEST_F(LobbyRoom, SwapHandshake) {
    EXPECT_EQ(vnet_lobby_seat_swap_respond(1), -1);  // nothing waits
    ASSERT_EQ(vnet_lobby_seat_swap_request(1), 0);
    EXPECT_EQ(vnet_lobby_seat_swap_outgoing(), 1);
    EXPECT_EQ(vnet_lobby_seat_swap_request(2), -1);  // our own request still waits
    vnet_lobby_seat_swap_clear();
    EXPECT_EQ(vnet_lobby_seat_swap_outgoing(), 1);  // a waiting request stays
    for (int answer : {2, -1}) {
        g_lc.swap_outgoing = answer;  // as "seat_swap_result" sets it
        vnet_lobby_seat_swap_clear();
        EXPECT_EQ(vnet_lobby_seat_swap_outgoing(), 0);
    }
    g_lc.swap_incoming = 1;
    std::strcpy(g_lc.swap_asker_id, "p-2");
    std::strcpy(g_lc.swap_asker_name, "Bea");
    g_lc.swap_from_slot = 1;
    char name[8];
    int seat = -1;
    ASSERT_EQ(vnet_lobby_seat_swap_incoming(name, sizeof name, &seat), 1);
    EXPECT_STREQ(name, "Bea");
    EXPECT_EQ(seat, 1);
    ASSERT_EQ(vnet_lobby_seat_swap_respond(0), 0);
    EXPECT_EQ(vnet_lobby_seat_swap_incoming(name, sizeof name, &seat), 0);
    EXPECT_EQ(vnet_lobby_seat_swap_respond(0), -1);  // answered once only
    // Outside a room the waiting request is cleared without a word to the server.
    g_lc.swap_incoming = 1;
    g_lc.in_lobby = 0;
    EXPECT_EQ(vnet_lobby_seat_swap_respond(1), 0);
    EXPECT_EQ(g_lc.swap_incoming, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "{\"op\":\"seat_swap_request\",\"target_slot\":1}",
                          "{\"op\":\"seat_swap_answer\",\"accept\":false,\"asker_player_id\":\"p-2\"}"}));
}

TEST_F(LobbyRoom, LaunchBlockedAnnouncesOnceAndNeverReady) {
    vnet_lobby_set_launch_blocked(1);
    vnet_lobby_set_launch_blocked(5);  // the same flag
    ASSERT_EQ(vnet_lobby_set_ready(1), 0);
    vnet_lobby_set_launch_blocked(0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"{\"op\":\"set_ready\",\"ready\":false}",
                                                "{\"op\":\"set_ready\",\"ready\":false}",
                                                "{\"op\":\"set_ready\",\"ready\":true}"}));
    EXPECT_EQ(diag.count_containing("vnet_lobby: no bootable game image; announcing not ready"), 1u);
    EXPECT_EQ(diag.count_containing("vnet_lobby: game image ready; announcing ready"), 1u);
    // A spectator, or a client outside a room, announces nothing; the flag still changes.
    g_lc.pending_count = 0;
    g_lc.join.local_is_spectator = 1;
    vnet_lobby_set_launch_blocked(1);
    g_lc.join.local_is_spectator = 0;
    g_lc.in_lobby = 0;
    vnet_lobby_set_launch_blocked(0);
    vnet_lobby_set_launch_blocked(1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(g_launch_blocked, 1);
}

TEST_F(LobbyRoom, GatingCountsAndTexts) {
    char name[64], text[128];
    // No plan: nothing blocks by mods or files.
    EXPECT_EQ(vnet_lobby_match_blocked_by_mods(name, sizeof name, text, sizeof text), 0);
    EXPECT_EQ(vnet_lobby_match_blocked_by_files(name, sizeof name, text, sizeof text), 0);

    // The plan enables a, b and c of zq.hud; Bea lacks the files of b.
    plan({pkg("zq.hud", "2.0", "a,b,c"), pkg("zq.voice", "1.1")});
    announce(0, {pkg("zq.hud", "2.0"), pkg("zq.voice", "1.1")});
    announce(1, {pkg("zq.hud", "1.9", "", "b,x"), pkg("zq.voice", "0.1")});  // versions are not compared
    announce(2, {pkg("zq.hud", "2.0"), pkg("zq.voice", "1.1")});
    EXPECT_EQ(vnet_lobby_match_blocked_by_mods(name, sizeof name, text, sizeof text), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(vnet_lobby_match_blocked_by_files(name, sizeof name, text, sizeof text), 1);
    EXPECT_STREQ(name, "Bea");
    EXPECT_STREQ(text, "zq.hud/b");

    struct Nf {
        const char* nf;
        int count;
        const char* entries;
    } nfs[] = {
        {"bb", 0, ""},           // a whole item only
        {"b,x", 1, "zq.hud/b"},  //
        {"c,,a", 2, "zq.hud/a;zq.hud/c"},
        {"", 0, ""},
    };
    for (const Nf& c : nfs) {
        announce(1, {pkg("zq.hud", "2.0", "", c.nf), pkg("zq.voice", "1.1")});
        int mods = -1, files = -1;
        ASSERT_EQ(vnet_lobby_member_mod_readiness(1, &mods, &files, text, sizeof text), 1);
        EXPECT_EQ(mods, 0) << c.nf;
        EXPECT_EQ(files, c.count) << c.nf;
        EXPECT_STREQ(text, c.entries) << c.nf;
        EXPECT_EQ(vnet_lobby_match_blocked_by_files(name, sizeof name, text, sizeof text), c.count) << c.nf;
    }
    // The first entry only goes to the blocking text.
    announce(1, {pkg("zq.hud", "2.0", "", "c,a"), pkg("zq.voice", "1.1")});
    EXPECT_EQ(vnet_lobby_match_blocked_by_files(name, sizeof name, text, sizeof text), 2);
    EXPECT_STREQ(text, "zq.hud/a");

    // A member who announced nothing lacks every planned package but no files.
    g_lc.member_pkg_count[1] = 0;
    int mods = -1, files = -1;
    ASSERT_EQ(vnet_lobby_member_mod_readiness(1, &mods, &files, text, sizeof text), 1);
    EXPECT_EQ(mods, 2);
    EXPECT_EQ(files, 0);
    EXPECT_EQ(vnet_lobby_match_blocked_by_mods(name, sizeof name, text, sizeof text), 2);
    EXPECT_STREQ(name, "Bea");
    EXPECT_STREQ(text, "zq.hud@2.0");

    // A spectator without a planned package blocks by mods, but never by files or readiness.
    announce(1, {pkg("zq.hud", "2.0"), pkg("zq.voice", "1.1")});
    announce(2, {pkg("zq.hud", "2.0", "", "a")});
    g_lc.members[2].ready = 0;
    EXPECT_EQ(vnet_lobby_match_blocked_by_mods(name, sizeof name, text, sizeof text), 1);
    EXPECT_STREQ(name, "Cid");
    EXPECT_STREQ(text, "zq.voice@1.1");
    EXPECT_EQ(vnet_lobby_match_blocked_by_files(name, sizeof name, text, sizeof text), 0);
    EXPECT_EQ(vnet_lobby_match_blocked_by_unready(name, sizeof name), 0);

    // This client's own rows never block it; its own gaps are counted apart.
    announce(2, {pkg("zq.hud", "2.0"), pkg("zq.voice", "1.1")});
    announce(0, {pkg("zq.hud", "2.0", "", "a,b")});
    g_lc.members[0].ready = 0;
    EXPECT_EQ(vnet_lobby_match_blocked_by_mods(name, sizeof name, text, sizeof text), 0);
    EXPECT_EQ(vnet_lobby_match_blocked_by_files(name, sizeof name, text, sizeof text), 0);
    EXPECT_EQ(vnet_lobby_match_blocked_by_unready(name, sizeof name), 0);
    EXPECT_EQ(vnet_lobby_local_missing_mods(), 1);
    g_lc.player_id[0] = 0;
    EXPECT_EQ(vnet_lobby_local_missing_mods(), 0);  // not among the members
    std::strcpy(g_lc.player_id, "p-1");

    // Outside a room nothing counts and the outputs are emptied.
    g_lc.members[1].ready = 0;
    g_lc.in_lobby = 0;
    std::strcpy(name, "stale");
    std::strcpy(text, "stale");
    EXPECT_EQ(vnet_lobby_match_blocked_by_unready(name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(vnet_lobby_match_blocked_by_mods(name, sizeof name, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(vnet_lobby_member_mod_readiness(1, &mods, &files, text, sizeof text), 0);
}

TEST_F(LobbyRoom, StartChecksRunInOrderAndLeaveTheirCode) {
    // Everything wrong at once, then mended one by one: each refusal names the first check that
    // fails, with its line.
    plan({pkg("zq.hud", "2.0", "a")});
    announce(0, {pkg("zq.hud", "2.0")});
    g_lc.member_pkg_count[1] = 0;         // Bea lacks the package
    announce(2, {pkg("zq.hud", "2.0")});  // Cid has it
    g_lc.members[1].ready = 0;
    vnet_lobby_set_launch_blocked(1);
    g_lc.pending_count = 0;
    struct Step {
        const char* code;
        const char* line;
        std::function<void()> mend;
    } steps[] = {
        {"peer_needs_mods",
         "vnet_lobby: not starting -- Bea does not have zq.hud@2.0 (and possibly more). They can download it "
         "from "
         "you in the lobby.",
         [&] { announce(1, {pkg("zq.hud", "2.0", "", "a")}); }},
        {"peer_needs_files",
         "vnet_lobby: not starting -- Bea has not selected the files zq.hud/a needs (and possibly more).",
         [&] { announce(1, {pkg("zq.hud", "2.0")}); }},
        {"local_not_ready", "vnet_lobby: not starting -- this peer has no bootable game image.",
         [&] {
             vnet_lobby_set_launch_blocked(0);
             g_lc.pending_count = 0;
         }},
        {"peer_not_ready",
         "vnet_lobby: not starting -- Bea is not ready (no game image selected, or still settling).",
         [&] { g_lc.members[1].ready = 1; }},
    };
    for (const Step& s : steps) {
        diag.clear();
        EXPECT_EQ(vnet_lobby_request_start(nullptr), -1) << s.code;
        EXPECT_STREQ(vnet_lobby_join_info()->last_error, s.code);
        EXPECT_EQ(diag.count_containing(s.line), 1u) << s.code;
        EXPECT_TRUE(sent().empty());
        s.mend();
    }
    ASSERT_EQ(vnet_lobby_request_start(nullptr), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"{\"op\":\"start\"}"});
    // A member without a name is "a player".
    g_lc.members[1].ready = 0;
    g_lc.members[1].display_name[0] = 0;
    diag.clear();
    EXPECT_EQ(vnet_lobby_request_start(nullptr), -1);
    EXPECT_EQ(diag.count_containing("not starting -- a player is not ready"), 1u);
    vnet_lobby_clear_last_error();
    EXPECT_STREQ(vnet_lobby_join_info()->last_error, "");
}

TEST_F(LobbyRoom, MemberLatency) {
    for (int i = 0; i < VNET_LOBBY_MEMBERS; i++) g_lc.member_rtt_ms[i] = 100 + i;
    // This client (p-1) is a guest in seat 2; the host p-9 sits in seat 0, Bea in 1, Cid at 65.
    g_lc.members[0].slot = 2;
    g_lc.members[2].slot = 65;
    add_member(0, "p-9", "Host", 1, 0);
    std::strcpy(g_lc.host_player_id, "p-9");
    struct Case {
        int seat, want;
    } cases[] = {
        {-1, -1},   // not a seat
        {2, -1},    // our own
        {0, 102},   // the host: our own round trip to it
        {1, 101},   // a player seat
        {7, 107},   //
        {8, -1},    // beyond the player indices and not a spectator place
        {65, 109},  // spectator place 1
        {67, 111},  //
        {68, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(vnet_lobby_member_latency_ms(c.seat), c.want) << c.seat;
    // Without a player id there is no own seat: seat 2 reads its entry, the host seat is unknown.
    g_lc.player_id[0] = 0;
    EXPECT_EQ(vnet_lobby_member_latency_ms(2), 102);
    EXPECT_EQ(vnet_lobby_member_latency_ms(0), -1);
}

TEST_F(LobbyRoom, LeaveForgetsTheRoomButKeepsItsRecord) {
    std::strcpy(g_lc.join.lobby_id, "L7");
    g_lc.local_ready = g_lc.all_ready = g_lc.launch_pending = 1;
    g_lc.caps.valid = 1;
    g_lc.caps.input_delay = 3;
    EXPECT_EQ(vnet_lobby_leave(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"{\"op\":\"leave\"}"});
    EXPECT_EQ(vnet_lobby_in_lobby() | vnet_lobby_is_host() | vnet_lobby_member_count() |
                  vnet_lobby_local_ready() | vnet_lobby_launch_pending() | g_lc.all_ready,
              0);
    EXPECT_STREQ(vnet_lobby_host_player_id(), "");
    EXPECT_EQ(vnet_lobby_match_caps()->valid, 0);
    EXPECT_EQ(vnet_lobby_match_caps()->input_delay, 6);
    EXPECT_STREQ(vnet_lobby_join_info()->lobby_id, "L7");
    // Leaving while not connected still queues the message and answers 0.
    g_lc.pending_count = 0;
    g_lc.open = 0;
    EXPECT_EQ(vnet_lobby_leave(), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"{\"op\":\"leave\"}"});
}

}  // namespace
