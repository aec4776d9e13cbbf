// Guards the host's session slots, match caps and launch record against: seats planned into the
// wrong slots (repeats, seats past 7, the host not first), caps that let a game hook publish a
// delay or prediction the session cannot run, a mod set published cut or with empty entries,
// LAN room plan rows read from malformed entries, and launches that go ahead for a peer that
// cannot run them (or refuse silently, repeatedly, or keep the launcher asking).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "netplay/vantrel_netplay_host.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet/vnet_protocol.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "test_support.h"

namespace {

// A mod runtime whose answers the test sets.
struct FakeMods {
    std::vector<VNetModPkgRow> plan;
    std::string effective;
    int effective_length = -2;  // -2: the length of `effective`
    int check_differs = 0;
    int adopt_answer = 0;
    std::vector<std::string> checked, adopted, allow;
    VantrelNetplayModOps ops{};

    FakeMods() {
        ops.user = this;
        ops.plan_rows = [](void* u, VNetModPkgRow* rows, int capacity) {
            auto* m = static_cast<FakeMods*>(u);
            int n = 0;
            for (const VNetModPkgRow& r : m->plan)
                if (n < capacity) rows[n++] = r;
            return static_cast<int>(m->plan.size());
        };
        ops.effective_set = [](void* u, char* buffer, int capacity) {
            auto* m = static_cast<FakeMods*>(u);
            std::snprintf(buffer, static_cast<size_t>(capacity), "%s", m->effective.c_str());
            return m->effective_length == -2 ? static_cast<int>(m->effective.size()) : m->effective_length;
        };
        ops.set_cosmetic_allow = [](void* u, const char* allow) {
            static_cast<FakeMods*>(u)->allow.push_back(allow ? allow : "(null)");
        };
        ops.check_set = [](void* u, const char* set, char* reason, int capacity) {
            auto* m = static_cast<FakeMods*>(u);
            m->checked.push_back(set);
            std::snprintf(reason, static_cast<size_t>(capacity), "differs");
            return m->check_differs;
        };
        ops.adopt_set = [](void* u, const char* set, char*, int) {
            auto* m = static_cast<FakeMods*>(u);
            m->adopted.push_back(set);
            if (m->adopt_answer == 0) m->check_differs = 0;
            return m->adopt_answer;
        };
    }
};

VNetModPkgRow pkg(const char* id, const char* ver, const char* features = "") {
    VNetModPkgRow r{};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.ver, sizeof r.ver, "%s", ver);
    std::snprintf(r.f, sizeof r.f, "%s", features);
    return r;
}

void reset_lobby_room() {
    g_lc.in_lobby = g_lc.is_host = g_lc.launch_pending = 0;
    g_lc.member_count = 0;
    g_lc.caps = VNetMatchCaps{};
    g_lc.join = VNetLobbyJoinInfo{};
    g_lc.player_id[0] = g_lc.host_player_id[0] = 0;
}

class HostSlots : public ::testing::Test {
   protected:
    void SetUp() override {
        vantrel_netplay_host_shutdown();
        reset_lobby_room();
        m_config.game_name = "Star Game";
        m_config.game_version = "1.4.2";
        m_config.default_player_count = 2;
        m_config.max_player_count = 4;
        m_config.input_port_word = 3;
    }
    void TearDown() override {
        reset_lobby_room();
        vantrel_netplay_host_shutdown();
        vnet_lobby_disconnect();
        if (m_far >= 0) close(m_far);
    }
    void init() { ASSERT_EQ(vantrel_netplay_host_init(&m_config), 0); }
    // A lobby connection whose sends wait in the client's pending list, where the test reads them.
    void connect_lobby() {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        if (m_far >= 0) close(m_far);
        m_far = pair[1];
        g_lc.sock = pair[0];
        g_lc.open = 1;
        g_lc.pending_count = 0;
    }
    // The texts of the launch refusals this client sent the room's host.
    static std::vector<std::string> refusals_sent() {
        std::vector<std::string> out;
        for (int i = 0; i < g_lc.pending_count; i++) {
            const nlohmann::json m = nlohmann::json::parse(g_lc.pending[i], nullptr, false);
            if (m.is_object() && m.value("op", "") == "signal" &&
                m.value("type", 0) == VANTREL_NETPLAY_SIGNAL_LAUNCH_REFUSED) {
                EXPECT_EQ(m.value("to_player_id", "?"), "") << "to the room's host";
                out.push_back(m.value("text", ""));
            }
        }
        return out;
    }
    int count_lines(const std::string& needle) const {
        int n = 0;
        for (const auto& line : m_diag.lines())
            if (line.text.find(needle) != std::string::npos) n++;
        return n;
    }

    VantrelNetplayHostConfig m_config{};
    PlatformDiagCapture m_diag;
    int m_far = -1;
};

// ---- planner ----------------------------------------------------------------------------------

TEST_F(HostSlots, PlansLobbySeatsIntoSessionSlots) {
    struct Case {
        const char* what;
        int mapped;
        std::vector<int> seats;
        int host_seat, local_seat, local_is_host;
        int local_slot, slot_count, mask;
        std::vector<int> map;  // the first entries of the seat map; the rest -1
    } const cases[] = {
        {"packed, host on 3, local on 1", 0, {3, 1}, 3, 1, 0, 1, 2, 3, {3, 1}},
        {"packed, local is the host", 0, {3, 1}, 3, 3, 1, 0, 2, 3, {3, 1}},
        {"packed, only the host", 0, {4}, 4, 4, 1, 0, 2, 1, {4}},
        {"packed, repeats and seats past 7 dropped", 0, {5, 5, 9, 2}, 2, 5, 0, 1, 2, 3, {2, 5}},
        {"packed, negative seat and three guests", 0, {-1, 6, 0, 2, 4}, 2, 6, 0, 3, 4, 15, {2, 0, 4, 6}},
        {"packed, local not listed", 0, {0, 1}, 0, 5, 0, -1, 2, 3, {0, 1}},
        {"packed, host unknown", 0, {1, 2}, -1, 2, 0, 2, 3, 7, {-1, 1, 2}},
        {"mapped, seats 0 and 3", 1, {3, 0}, 0, 3, 0, 3, 4, 9, {0, -1, -1, 3}},
        {"mapped, seat 1 alone", 1, {1}, 1, 1, 1, 1, 2, 2, {-1, 1}},
    };
    init();
    for (const Case& c : cases) {
        g_netplay_host.config.slots_map_to_seats = c.mapped;
        VantrelSlotPlan plan;
        plan_session_slots(c.seats.data(), static_cast<int>(c.seats.size()), c.host_seat, c.local_seat,
                           c.local_is_host, &plan);
        EXPECT_EQ(plan.local_slot, c.local_slot) << c.what;
        EXPECT_EQ(plan.slot_count, c.slot_count) << c.what;
        EXPECT_EQ(plan.present_mask, c.mask) << c.what;
        EXPECT_EQ(plan.reserved_slot, -1) << c.what;
        for (int i = 0; i < VANTREL_NETPLAY_SEATS; i++) {
            const int want = i < static_cast<int>(c.map.size()) ? c.map[static_cast<size_t>(i)] : -1;
            EXPECT_EQ(plan.seat_map[i], want) << c.what << " slot " << i;
        }
    }
}

TEST_F(HostSlots, PlannerKeepsEightDistinctSeatsAtMost) {
    init();
    const int seats[] = {7, 6, 5, 4, 3, 2, 1, 0, 7, 0};
    VantrelSlotPlan plan;
    plan_session_slots(seats, 10, 0, 7, 0, &plan);
    EXPECT_EQ(plan.slot_count, 8);
    EXPECT_EQ(plan.present_mask, 0xFF);
    EXPECT_EQ(plan.local_slot, 7);
    for (int i = 0; i < 8; i++) EXPECT_EQ(plan.seat_map[i], i);
}

// ---- published caps ---------------------------------------------------------------------------

TEST_F(HostSlots, CapsTakeTheRoomSettingsAndClampWhatTheGameHookWrites) {
    struct Case {
        int delay, prediction;  // what the hook writes; 0: the hook leaves them
        int want_delay, want_prediction;
    } const cases[] = {{40, 1, 20, 2}, {1, 30, 2, 16}, {0, -5, 2, 0}, {9, 5, 9, 5}};
    static const Case* current;
    m_config.fill_caps = [](void*, const void* arg, VNetMatchCaps* caps) {
        EXPECT_STREQ(static_cast<const char*>(arg), "settings block");
        caps->input_delay = current->delay;
        caps->input_prediction = current->prediction;
        caps->engine[0] = 77;
    };
    init();
    g_netplay_host.force_turn = 5;
    g_netplay_host.force_input_relay = 0;
    g_netplay_host.rollback = 1;
    g_netplay_host.session_variant = 0;
    vnet_lobby_set_relay_host_pref(0);
    for (const Case& c : cases) {
        current = &c;
        VNetMatchCaps caps;
        default_caps(&caps, "settings block");
        EXPECT_EQ(caps.valid, 1);
        EXPECT_EQ(caps.input_delay, c.want_delay) << c.delay;
        EXPECT_EQ(caps.input_prediction, c.want_prediction) << c.prediction;
        EXPECT_EQ(caps.engine[0], 77);
        EXPECT_EQ(caps.force_turn, 1);
        EXPECT_EQ(caps.force_input_relay, 0);
        EXPECT_EQ(caps.relay_host, 0);
        EXPECT_EQ(caps.relay_via_ice, 1);
        EXPECT_EQ(caps.rollback, 1);
        EXPECT_EQ(caps.mod_plan_count, 0);
    }
    EXPECT_EQ(count_lines("publishing mod plan (none) - this build has no mod support"), 4);
    vnet_lobby_set_relay_host_pref(1);
}

TEST_F(HostSlots, CapsCarryTheModPlanAndTheEffectiveSetAsEntries) {
    FakeMods mods;
    m_config.mod_ops = &mods.ops;
    m_config.cosmetic_allowlist = "hats,capes";
    init();
    const std::string long_set = std::string(599, 'x') + "\n";
    struct Case {
        const char* what;
        std::string effective;
        int length;  // -2: its own length
        const char* want;
        int too_long;
    } const cases[] = {
        {"lines become entries", "a@1/x\n\n\nb@2/y k=1\n", -2, "a@1/x;b@2/y k=1", 0},
        {"leading newlines and no final one", "\n\na@1/x\nb@2/y", -2, "a@1/x;b@2/y", 0},
        {"only newlines", "\n\n\n", -2, "", 0},
        {"none", "(none)\n", -2, "", 0},
        {"600 characters", long_set, -2, "", 1},
        {"a length that does not fit the buffer", "a@1/x\n", 1024, "", 0},
        {"a failed answer", "a@1/x\n", -1, "", 0},
    };
    for (const Case& c : cases) {
        mods.effective = c.effective;
        mods.effective_length = c.length;
        PlatformDiagCapture diag;
        VNetMatchCaps caps;
        default_caps(&caps, nullptr);
        EXPECT_STREQ(caps.mod_set, c.want) << c.what;
        int too_long = 0;
        for (const auto& line : diag.lines())
            too_long += line.text.find("mod set too long to publish") != std::string::npos;
        EXPECT_EQ(too_long, c.too_long) << c.what;
        EXPECT_STREQ(caps.mod_cosmetic_allow, "hats,capes");
    }
    EXPECT_EQ(mods.allow.back(), "hats,capes");

    // Twenty planned packages publish sixteen, each text ending within its field.
    for (int i = 0; i < 20; i++) {
        VNetModPkgRow r = pkg(("p" + std::to_string(i)).c_str(), "1.0", "f");
        std::memset(r.n, 'n', sizeof r.n);  // unterminated
        mods.plan.push_back(r);
    }
    mods.effective = "";
    mods.effective_length = -2;
    PlatformDiagCapture diag;
    VNetMatchCaps caps;
    default_caps(&caps, nullptr);
    EXPECT_EQ(caps.mod_plan_count, 16);
    EXPECT_STREQ(caps.mod_plan[15].id, "p15");
    EXPECT_EQ(std::strlen(caps.mod_plan[3].n), sizeof caps.mod_plan[3].n - 1);
    int requires_lines = 0;
    for (const auto& line : diag.lines()) requires_lines += line.text.find("requires p") != std::string::npos;
    EXPECT_EQ(requires_lines, 16);
}

TEST_F(HostSlots, LanRoomCapsReadPlanRowsFromTheRoomsModSet) {
    init();
    g_netplay_host.hosting_lan = 1;
    g_netplay_host.lan_room.input_delay = 5;
    g_netplay_host.lan_room.rollback = 1;
    g_netplay_host.lan_room.prediction = 4;
    g_netplay_host.lan_room.session_variant = 9;
    const std::string long_id = std::string(96, 'i');
    const std::string set = "a@1.0/x;a@1.0/y key=2;b@2/z;@3/empty;c@/nover;nodash@1;d/1@2;" + long_id +
                            "@1/long;e@" + std::string(32, 'v') + "/longver;f@4/";
    std::snprintf(g_netplay_host.lan_room.mod_set, sizeof g_netplay_host.lan_room.mod_set, "%s", set.c_str());
    const VNetMatchCaps* caps = room_caps();
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps->valid, 1);
    EXPECT_EQ(caps->input_delay, 5);
    EXPECT_EQ(caps->rollback, 1);
    EXPECT_EQ(caps->input_prediction, 4);
    EXPECT_EQ(caps->session_variant, 0);
    EXPECT_STREQ(caps->mod_set, set.c_str());
    struct Row {
        const char* id;
        const char* ver;
        const char* features;
    } const want[] = {{"a", "1.0", "x"}, {"a", "1.0", "y"}, {"b", "2", "z"}, {"f", "4", ""}};
    ASSERT_EQ(caps->mod_plan_count, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(caps->mod_plan[i].id, want[i].id) << i;
        EXPECT_STREQ(caps->mod_plan[i].ver, want[i].ver) << i;
        EXPECT_STREQ(caps->mod_plan[i].f, want[i].features) << i;
        EXPECT_STREQ(caps->mod_plan[i].n, want[i].id) << i;
    }

    // A name (the id) or feature list too long for its field is cut before the character that
    // does not fit, never inside it.
    const std::string id = std::string(62, 'n') + "\xC3\xA9";
    const std::string features = std::string(190, 'f') + "\xC3\xA9";
    std::snprintf(g_netplay_host.lan_room.mod_set, sizeof g_netplay_host.lan_room.mod_set, "%s@1/%s",
                  id.c_str(), features.c_str());
    caps = room_caps();
    ASSERT_EQ(caps->mod_plan_count, 1);
    EXPECT_EQ(caps->mod_plan[0].id, id);
    EXPECT_EQ(caps->mod_plan[0].n, std::string(62, 'n'));
    EXPECT_EQ(caps->mod_plan[0].f, std::string(190, 'f'));
    g_netplay_host.hosting_lan = 0;
}

// ---- launch record ----------------------------------------------------------------------------

void add_member(int seat, const char* id, int spectator = 0) {
    VNetLobbyMember& m = g_lc.members[g_lc.member_count++];
    m = VNetLobbyMember{};
    m.slot = seat;
    std::snprintf(m.player_id, sizeof m.player_id, "%s", id);
    m.spectator = spectator;
}

// An online room whose start arrived: this peer "me" on seat 1, the host "h" on seat 3.
void pending_start(int session) {
    g_lc.in_lobby = 1;
    g_lc.launch_pending = 1;
    g_lc.caps = VNetMatchCaps{};
    g_lc.caps.valid = 1;
    g_lc.caps.input_delay = 30;
    g_lc.caps.input_prediction = 1;
    g_lc.caps.rollback = 1;
    g_lc.caps.force_turn = 1;
    g_lc.join = VNetLobbyJoinInfo{};
    g_lc.join.session_id = session;
    g_lc.join.local_slot = 1;
    g_lc.join.max_slots = 4;
    g_lc.join.player_count = 2;
    g_lc.join.input_relay = 7;
    std::strcpy(g_lc.join.bind_endpoint, "0.0.0.0:7778");
    std::strcpy(g_lc.join.peer_endpoint, "10.0.0.5:7777");
    std::strcpy(g_lc.player_id, "me");
    std::strcpy(g_lc.host_player_id, "h");
    g_lc.member_count = 0;
    add_member(3, "h");
    add_member(1, "me");
}

TEST_F(HostSlots, OnlineLaunchFillsTheRecordFromTheStartAndThePlan) {
    m_config.max_player_count = 2;
    m_config.on_launch = [](void* user, const VNetMatchCaps* caps, VantrelLauncherCNetplayLaunch* launch) {
        EXPECT_EQ(caps->input_delay, 30);
        launch->match_key_lo = 0;
        ++*static_cast<int*>(user);
    };
    int on_launch_calls = 0;
    m_config.user = &on_launch_calls;
    init();
    pending_start(41);
    add_member(5, "spectating", 1);
    add_member(9, "off the table");
    VantrelLauncherCNetplayLaunch r;
    std::memset(&r, 0xAB, sizeof r);
    ASSERT_EQ(cb_fill_launch(nullptr, &r), 1);
    EXPECT_EQ(on_launch_calls, 1);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.session_number, 41u);
    EXPECT_EQ(r.local_slot, 1);
    EXPECT_EQ(r.input_player, 3);
    EXPECT_EQ(r.input_delay, 20);
    EXPECT_EQ(r.input_prediction, 2);
    EXPECT_EQ(r.rollback, 1);
    EXPECT_EQ(r.force_turn, 1);
    EXPECT_EQ(r.force_input_relay, 1);
    EXPECT_EQ(r.seat_count, 2);  // the join said 4, the configuration allows 2
    EXPECT_EQ(r.seats_present, 2);
    EXPECT_EQ(r.present_mask, 3);
    EXPECT_EQ(r.seat_map_valid, 1);
    EXPECT_EQ(r.seat_map[0], 3);
    EXPECT_EQ(r.seat_map[1], 1);
    EXPECT_EQ(r.seat_map[2], -1);
    EXPECT_EQ(r.reserved_slot, -1);
    EXPECT_EQ(r.spectator, 0);
    EXPECT_STREQ(r.bind, "0.0.0.0:7778");
    EXPECT_STREQ(r.peer, "10.0.0.5:7777");
    EXPECT_EQ(g_lc.launch_pending, 1);

    // Three players on a two-seat configuration: the seat count follows the plan.
    add_member(6, "third");
    ASSERT_EQ(cb_fill_launch(nullptr, &r), 1);
    EXPECT_EQ(r.seats_present, 3);
    EXPECT_EQ(r.seat_count, 3);
    EXPECT_EQ(r.present_mask, 7);

    // Without a pending launch, or without valid caps, nothing is filled.
    g_lc.caps.valid = 0;
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    g_lc.caps.valid = 1;
    g_lc.launch_pending = 0;
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    EXPECT_EQ(cb_fill_launch(nullptr, nullptr), 0);
}

// Seat counts the start may carry, outside what a room can have: the room's own count or 2
// stands in, the configuration limits it, and the plan raises it to the players present.
TEST_F(HostSlots, OnlineLaunchSeatCountFromOddStartCounts) {
    struct Case {
        int max_players, slots_map, join_max, join_players, room_seats;
        int want_seats, want_present;
    } const cases[] = {
        {8, 0, 13, 2, 2, 8, 2},  // 13 asked, 8 at most
        {8, 0, 0, 2, 5, 5, 2},   // the room's own count
        {8, 0, -1, 2, 1, 2, 2},  // neither: 2
        {4, 0, 13, 0, 2, 4, 2},  // no player count: the plan's
        {8, 1, 0, -1, 6, 6, 6},  // seat-mapped: the seat count stands for the players present
        {8, 1, 3, 1, 2, 4, 4},   // seat-mapped: raised to the plan's count (seats 1 and 3)
        {1, 0, 6, 2, 2, 2, 2},   // a limit of 1 gives 2
    };
    for (const Case& c : cases) {
        m_config.max_player_count = c.max_players;
        m_config.slots_map_to_seats = c.slots_map;
        init();
        pending_start(7);
        g_lc.join.max_slots = c.join_max;
        g_lc.join.player_count = c.join_players;
        g_netplay_host.max_seats = c.room_seats;
        VantrelLauncherCNetplayLaunch r;
        ASSERT_EQ(cb_fill_launch(nullptr, &r), 1) << c.join_max << "/" << c.join_players;
        EXPECT_EQ(r.seat_count, c.want_seats) << c.join_max << "/" << c.join_players;
        EXPECT_EQ(r.seats_present, c.want_present) << c.join_max << "/" << c.join_players;
        EXPECT_EQ(r.local_slot, 1) << c.join_max << "/" << c.join_players;
        vantrel_netplay_host_shutdown();
        reset_lobby_room();
    }
}

TEST_F(HostSlots, OnlineLaunchRefusalsPrintOncePerSessionAndStopTheLauncherAsking) {
    static const VantrelNetplaySessionVariant variants[] = {{4, "Classic"}};
    struct Case {
        const char* code;
        const char* text;
        void (*arrange)(HostSlots*, FakeMods*);
    } const cases[] = {
        {"unsupported_session_variant", "connection type this build cannot run",
         [](HostSlots*, FakeMods*) { g_lc.caps.session_variant = 5; }},
        {"mods_unsupported", "the host requires mods and this build has no mod support",
         [](HostSlots*, FakeMods*) {
             g_netplay_host.mod_ops = nullptr;
             std::strcpy(g_lc.caps.mod_set, "a@1/x");
         }},
        {"mod_set_mismatch", "the host's mod configuration could not be matched",
         [](HostSlots*, FakeMods* mods) {
             std::strcpy(g_lc.caps.mod_set, "a@1/x");
             mods->check_differs = 1;
             mods->adopt_answer = 1;
         }},
        {"host_spectates_unsupported", "the host is in the gallery",
         [](HostSlots*, FakeMods*) {
             g_netplay_host.config.slots_map_to_seats = 1;
             g_lc.join.host_spectates = 1;
         }},
        {"not_in_seat_table", "this peer is not in the start's seat table",
         [](HostSlots*, FakeMods*) { std::strcpy(g_lc.player_id, "stranger"); }},
    };
    m_config.variants = variants;
    m_config.variant_count = 1;
    m_config.default_variant = 4;
    for (const Case& c : cases) {
        FakeMods mods;
        m_config.mod_ops = &mods.ops;
        init();
        connect_lobby();
        PlatformDiagCapture diag;
        for (int session : {70, 70, 71}) {
            pending_start(session);
            g_lc.caps.session_variant = 4;
            c.arrange(this, &mods);
            VantrelLauncherCNetplayLaunch r{};
            EXPECT_EQ(cb_fill_launch(nullptr, &r), 0) << c.code;
            EXPECT_EQ(g_lc.launch_pending, 0) << c.code;
            EXPECT_EQ(r.valid, 0) << c.code;
            EXPECT_STREQ(g_netplay_host.runtime_error, c.code);
        }
        std::vector<std::string> printed;
        for (const auto& line : diag.lines())
            if (line.text.find("refusing to launch session") != std::string::npos)
                printed.push_back(line.text);
        ASSERT_EQ(printed.size(), 2u) << c.code;
        EXPECT_NE(printed[0].find("session 70 - "), std::string::npos) << printed[0];
        EXPECT_NE(printed[0].find(c.text), std::string::npos) << printed[0];
        EXPECT_NE(printed[1].find("session 71 - "), std::string::npos) << printed[1];
        // The guest tells the host once per session, which has launched and waits for it.
        const std::vector<std::string> told = {std::string("70 ") + c.code, std::string("71 ") + c.code};
        EXPECT_EQ(refusals_sent(), told);
        vantrel_netplay_host_shutdown();
        reset_lobby_room();
    }
}

uint64_t s_fake_now_ms = 0;

// Regression: an online launch whose room carried no match caps kept the guest waiting in the
// lobby for ever, the launcher asking every frame. It is refused once the caps have not come within
// 10 s, with the error code the launcher shows; caps that come in time launch as usual.
TEST_F(HostSlots, AnOnlineLaunchWithoutCapsIsRefusedAfterTenSeconds) {
    g_netplay_host_seams.now_ms = [] { return s_fake_now_ms; };
    s_fake_now_ms = 5000;
    init();
    connect_lobby();
    pending_start(90);
    g_lc.caps = VNetMatchCaps{};
    VantrelLauncherCNetplayLaunch r{};
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    s_fake_now_ms += 9999;
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    EXPECT_EQ(g_lc.launch_pending, 1) << "still waiting for the caps";
    EXPECT_STREQ(g_netplay_host.runtime_error, "");
    EXPECT_TRUE(refusals_sent().empty());
    s_fake_now_ms += 1;
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    EXPECT_EQ(g_lc.launch_pending, 0);
    EXPECT_STREQ(g_netplay_host.runtime_error, "netplay_start_failed");
    EXPECT_EQ(count_lines("refusing to launch session 90 - the lobby sent no match settings"), 1);
    // Regression: the host had launched and waited for this guest until its own connect time-out;
    // the guest now tells it through the lobby.
    EXPECT_EQ(refusals_sent(), std::vector<std::string>{"90 netplay_start_failed"});
    uint32_t session = 0;
    char code[64];
    ASSERT_EQ(
        vantrel_netplay_host_read_launch_refusal(refusals_sent()[0].c_str(), &session, code, sizeof code), 1);
    EXPECT_EQ(session, 90u);
    EXPECT_STREQ(code, "netplay_start_failed");

    // The next launch's wait starts afresh, and caps that arrive end it.
    vantrel_netplay_host_set_runtime_error("");
    pending_start(91);
    g_lc.caps.valid = 0;
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    s_fake_now_ms += 9000;
    g_lc.caps.valid = 1;
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 1);
    EXPECT_EQ(r.session_number, 91u);
    g_netplay_host_seams.now_ms = nullptr;
}

// A refusal's text comes from another player through the lobby: only "<session> <code word>" is
// read, so nothing else of it reaches the log or the launcher.
TEST(LaunchRefusalText, OnlyASessionNumberAndACodeWordAreRead) {
    const struct {
        const char* text;
        int read;
        uint32_t session;
        const char* code;
    } cases[] = {
        {"90 netplay_start_failed", 1, 90, "netplay_start_failed"},
        {"4294967295 mods_unsupported", 1, 4294967295u, "mods_unsupported"},
        {"7 a_very_long_code_word_that_is_cut", 1, 7, "a_very_long_code_word_t"},
        {"4294967296 x", 0, 0, ""},
        {"-1 x", 0, 0, ""},
        {"+1 x", 0, 0, ""},
        {"90", 0, 0, ""},
        {"90 ", 0, 0, ""},
        {"90  x", 0, 0, ""},
        {"90 x y", 0, 0, ""},
        {"90 Bad", 0, 0, ""},
        {"90 x\x1b[2J", 0, 0, ""},
        {"x 90", 0, 0, ""},
        {"", 0, 0, ""},
    };
    for (const auto& c : cases) {
        uint32_t session = 0;
        char code[24] = "";
        EXPECT_EQ(vantrel_netplay_host_read_launch_refusal(c.text, &session, code, sizeof code), c.read)
            << c.text;
        if (!c.read) continue;
        EXPECT_EQ(session, c.session) << c.text;
        EXPECT_STREQ(code, c.code) << c.text;
    }
    uint32_t session = 0;
    char code[8];
    EXPECT_EQ(vantrel_netplay_host_read_launch_refusal(nullptr, &session, code, sizeof code), 0);
    EXPECT_EQ(vantrel_netplay_host_read_launch_refusal("1 x", &session, code, 1), 0) << "no room for a code";
}

TEST_F(HostSlots, SpectatorsLaunchOnTheirRelaySlotOrWait) {
    init();
    pending_start(12);
    g_lc.join.local_is_spectator = 1;
    g_lc.join.local_slot = 64;
    g_lc.join.spectator_base = 64;
    g_lc.join.spectator_wire_base = 0;  // the host published no relay slot
    g_lc.member_count = 0;
    add_member(3, "h");
    add_member(1, "p");
    add_member(64, "me", 1);
    VantrelLauncherCNetplayLaunch r{};
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    EXPECT_EQ(g_lc.launch_pending, 1);
    EXPECT_STREQ(g_netplay_host.runtime_error, "");
    EXPECT_EQ(count_lines("the host published no spectator relay slot (lobby seat 64)"), 1);

    g_lc.join.spectator_wire_base = 2;
    ASSERT_EQ(cb_fill_launch(nullptr, &r), 1);
    EXPECT_EQ(r.spectator, 1);
    EXPECT_EQ(r.spectator_wire_seat, 2);
    EXPECT_EQ(r.local_slot, 64);
    EXPECT_EQ(r.seat_map[0], 3);
    EXPECT_EQ(r.seat_map[1], 1);
    EXPECT_EQ(r.seats_present, 2);

    // A host in the gallery on a packed engine keeps slot 0 and adds a seat.
    reset_lobby_room();
    pending_start(13);
    g_lc.is_host = 1;
    std::strcpy(g_lc.player_id, "h");
    g_lc.join.host_spectates = 1;
    g_lc.join.local_is_spectator = 1;
    g_lc.join.player_count = 1;
    g_lc.member_count = 0;
    add_member(64, "h", 1);
    add_member(1, "g");
    ASSERT_EQ(cb_fill_launch(nullptr, &r), 1);
    EXPECT_EQ(r.host_spectates, 1);
    EXPECT_EQ(r.spectator, 0);
    EXPECT_EQ(r.local_slot, 0);
    EXPECT_EQ(r.seat_map[0], -1);
    EXPECT_EQ(r.seat_map[1], 1);
    EXPECT_EQ(r.seat_count, 5);  // the four seats of the configuration and the host in the gallery
}

// An online room of "h" on its own port: guests g1 on lobby seat 1 and g2 on lobby seat 3 (the
// session's seats 1 and 2), s in the gallery.
nlohmann::json port_room(const char* op, int session = 5) {
    const auto row = [](int slot, const char* id) {
        return nlohmann::json{{"slot", slot}, {"player_id", id}, {"display_name", id}, {"ready", true}};
    };
    return {{"op", op},
            {"lobby_id", "L1"},
            {"session_id", session},
            {"max_slots", 4},
            {"player_count", 3},
            {"host_player_id", "h"},
            {"host_endpoint", "203.0.113.5:7777"},
            {"match_caps", nlohmann::json::object()},
            {"slots", nlohmann::json::array({row(0, "h"), row(1, "g1"), row(3, "g2")})},
            {"spectators", nlohmann::json::array({row(64, "s")})}};
}

void feed(const nlohmann::json& message) {
    handle_server_json(message.dump().c_str());
}

std::string key_text(uint32_t session, int seat, uint64_t key) {
    char text[48];
    std::snprintf(text, sizeof text, "%u %d %016llx", session, seat, static_cast<unsigned long long>(key));
    return text;
}

nlohmann::json key_signal(const char* from, const std::string& text) {
    return {{"op", "signal"},
            {"from_player_id", from},
            {"type", VNET_LOBBY_SIGNAL_MATCH_KEY},
            {"flag", 0},
            {"text", text}};
}

uint64_t record_key(const VantrelLauncherCNetplayLaunch& r) {
    return static_cast<uint64_t>(r.match_key_hi) << 32 | r.match_key_lo;
}

// The match keys this client sent, as "<recipient> <text>".
std::vector<std::string> keys_sent() {
    std::vector<std::string> out;
    for (int i = 0; i < g_lc.pending_count; i++) {
        const nlohmann::json m = nlohmann::json::parse(g_lc.pending[i], nullptr, false);
        if (m.is_object() && m.value("op", "") == "signal" &&
            m.value("type", 0) == VNET_LOBBY_SIGNAL_MATCH_KEY)
            out.push_back(m.value("to_player_id", "") + " " + m.value("text", ""));
    }
    return out;
}

// Regression: an online launch set no match key, so a room on the host's own port ran an unkeyed
// hub: a socket that sent HELLO and READY for seat 1 before the real guest was seated as seat 1,
// the real guest's datagrams were dropped and the match stayed at tick 0. The host now makes a
// key for each launch and hands every seated guest (no spectator) the key of its own session
// seat through the room's signals, to that guest alone; its session challenges every source.
TEST_F(HostSlots, AMatchOnTheHostsPortIsKeyedAndEachGuestGetsItsSeatsKey) {
    init();
    connect_lobby();
    std::strcpy(g_lc.player_id, "h");
    ASSERT_EQ(vnet_lobby_create("Room", nullptr, nullptr, nullptr, "0.0.0.0:7777", nullptr, 4), 0);
    feed(port_room("created"));
    ASSERT_EQ(vnet_lobby_is_host(), 1);
    uint64_t last = 0;
    for (int launch = 0; launch < 2; launch++) {
        g_lc.pending_count = 0;
        nlohmann::json start = port_room("launch");
        start["transport"] = "host";
        feed(start);
        ASSERT_EQ(g_lc.launch_pending, 1);
        VantrelLauncherCNetplayLaunch r{};
        ASSERT_EQ(cb_fill_launch(nullptr, &r), 1);
        EXPECT_EQ(r.lan_hub, 1);
        EXPECT_EQ(r.local_slot, 0);
        const uint64_t key = record_key(r);
        EXPECT_NE(key, 0u);
        EXPECT_NE(key, last) << "a key of its own for each launch";
        last = key;
        const std::vector<std::string> want = {"g1 " + key_text(5, 1, vnet_proto_seat_key(key, 1)),
                                               "g2 " + key_text(5, 2, vnet_proto_seat_key(key, 2))};
        EXPECT_EQ(keys_sent(), want);
        // Filled again for the same launch: the same key, handed once.
        ASSERT_EQ(cb_fill_launch(nullptr, &r), 1);
        EXPECT_EQ(record_key(r), key);
        EXPECT_EQ(keys_sent(), want);
        vnet_lobby_clear_launch_pending();
    }

    // A direct match sends to the guest the room names: no key is made.
    g_lc.pending_count = 0;
    nlohmann::json over_ice = port_room("launch");
    over_ice["transport"] = "direct";
    over_ice["guest_endpoint"] = "198.51.100.1:7790";
    feed(over_ice);
    VantrelLauncherCNetplayLaunch r{};
    ASSERT_EQ(cb_fill_launch(nullptr, &r), 1);
    EXPECT_EQ(r.lan_hub, 0);
    EXPECT_EQ(record_key(r), 0u) << "a direct match keeps its known peer";
    EXPECT_TRUE(keys_sent().empty());
}

uint64_t s_key_now_ms = 0;

// A guest of a match on the host's port launches with the key the room's host handed it for
// this launch and its own seat; from anyone else, for another session or an earlier launch, a
// key counts for nothing. A key for another seat refuses the launch, and so does none within
// 10 s, as missing caps do; the host hears of either refusal.
TEST_F(HostSlots, AGuestOfAMatchOnTheHostsPortLaunchesWithTheKeyOfItsSeat) {
    g_netplay_host_seams.now_ms = [] { return s_key_now_ms; };
    s_key_now_ms = 1000;
    init();
    connect_lobby();
    std::strcpy(g_lc.player_id, "g2");
    ASSERT_EQ(vnet_lobby_join("L1", "", "0.0.0.0:7790"), 0);
    feed(port_room("joined"));
    ASSERT_EQ(vnet_lobby_in_lobby(), 1);
    const auto launch = [](int session) {
        g_lc.pending_count = 0;
        vantrel_netplay_host_set_runtime_error("");
        nlohmann::json start = port_room("launch", session);
        start["transport"] = "host";
        feed(start);
        ASSERT_EQ(g_lc.launch_pending, 1);
    };
    constexpr uint64_t KEY = 0x1122334455667788ull;

    launch(5);
    VantrelLauncherCNetplayLaunch r{};
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0) << "waits for the key";
    for (const auto& [from, text] :
         std::vector<std::pair<const char*, std::string>>{{"g1", key_text(5, 2, KEY)},  // another guest
                                                          {"s", key_text(5, 2, KEY)},   // the gallery
                                                          {"h", key_text(6, 2, KEY)},   // another session
                                                          {"h", "5 2 1122334455667788 more"},  // not a key
                                                          {"h", "5 2 112233445566778"},        // too short
                                                          {"h", key_text(5, 8, KEY)},        // no guest seat
                                                          {"h", "5 2 0000000000000000"}}) {  // no key
        feed(key_signal(from, text));
        EXPECT_EQ(cb_fill_launch(nullptr, &r), 0) << from << " " << text;
    }
    EXPECT_EQ(g_lc.launch_pending, 1);
    EXPECT_STREQ(g_netplay_host.runtime_error, "");
    feed(key_signal("h", key_text(5, 2, KEY)));
    ASSERT_EQ(cb_fill_launch(nullptr, &r), 1);
    EXPECT_EQ(record_key(r), KEY);
    EXPECT_EQ(r.local_slot, 2);
    EXPECT_EQ(r.lan_hub, 1);
    EXPECT_STREQ(r.peer, "203.0.113.5:7777");
    vnet_lobby_clear_launch_pending();

    // The next launch of the same session: the last one's key is not its key; one for another
    // seat refuses it.
    launch(5);
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    EXPECT_STREQ(g_netplay_host.runtime_error, "");
    feed(key_signal("h", key_text(5, 1, KEY + 1)));
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    EXPECT_EQ(g_lc.launch_pending, 0);
    EXPECT_STREQ(g_netplay_host.runtime_error, "netplay_start_failed");
    EXPECT_EQ(count_lines(
                  "refusing to launch session 5 - the room's host handed this peer the key of another seat"),
              1);
    EXPECT_EQ(refusals_sent(), std::vector<std::string>{"5 netplay_start_failed"});

    // And one whose key never comes is refused after 10 s.
    launch(6);
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    s_key_now_ms += 9999;
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    EXPECT_EQ(g_lc.launch_pending, 1);
    s_key_now_ms += 1;
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    EXPECT_EQ(g_lc.launch_pending, 0);
    EXPECT_STREQ(g_netplay_host.runtime_error, "netplay_start_failed");
    EXPECT_EQ(
        count_lines(
            "refusing to launch session 6 - the room's host handed this peer no key for it within 10 s"),
        1);
    EXPECT_EQ(refusals_sent(), std::vector<std::string>{"6 netplay_start_failed"});
    g_netplay_host_seams.now_ms = nullptr;
}

TEST_F(HostSlots, LanLaunchCopiesTheArmedRecordOrRefuses) {
    static const VantrelNetplaySessionVariant variants[] = {{4, "Classic"}, {6, "Fast"}};
    m_config.variants = variants;
    m_config.variant_count = 2;
    m_config.default_variant = 4;
    FakeMods mods;
    m_config.mod_ops = &mods.ops;
    init();
    g_netplay_host.hosting_lan = 1;
    std::strcpy(g_netplay_host.lan_room.mod_set, "a@1/x");
    VantrelLauncherCNetplayLaunch& armed = g_netplay_host.lan_launch;
    armed.valid = 1;
    armed.session_number = 9;
    armed.local_slot = 0;
    armed.force_input_relay = 1;
    armed.seat_count = 5;
    armed.seats_present = 4;
    armed.session_variant = 6;
    std::strcpy(armed.bind, "0.0.0.0:7777");

    VantrelLauncherCNetplayLaunch r{};
    ASSERT_EQ(cb_fill_launch(nullptr, &r), 1);
    EXPECT_EQ(r.session_number, 9u);
    EXPECT_EQ(r.session_variant, 6);
    EXPECT_STREQ(r.bind, "0.0.0.0:7777");
    EXPECT_EQ(r.force_input_relay, 0);
    EXPECT_EQ(r.seat_count, 2);
    EXPECT_EQ(r.seats_present, 2);
    ASSERT_EQ(mods.checked.size(), 1u);
    EXPECT_EQ(mods.checked[0], "a@1/x\n");

    mods.check_differs = 1;
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    EXPECT_STREQ(g_netplay_host.runtime_error, "mod_set_mismatch");
    mods.check_differs = 0;
    armed.session_variant = 5;
    EXPECT_EQ(cb_fill_launch(nullptr, &r), 0);
    EXPECT_STREQ(g_netplay_host.runtime_error, "unsupported_session_variant");
    EXPECT_EQ(armed.valid, 1);  // a refused LAN launch keeps its record
    g_netplay_host.hosting_lan = 0;
}

// The host's mod offer and transfer hooks read the mod runtime its caller gave it; once the host
// is shut down the lobby client must not call them. (They stayed, and a later join asked the
// caller's mod runtime, gone by then, for its packages.)
TEST_F(HostSlots, AShutDownHostLeavesTheLobbyClientNoModHooks) {
    FakeMods mods;
    int listed = 0;
    mods.ops.user = &listed;
    mods.ops.installed_rows = [](void* u, VNetModPkgRow* rows, int capacity) {
        ++*static_cast<int*>(u);
        if (capacity > 0) rows[0] = pkg("a.pack", "1.0");
        return 1;
    };
    m_config.mod_ops = &mods.ops;
    init();
    char offer[4096];
    EXPECT_GT(append_mod_offer(offer, sizeof offer), 0u);
    EXPECT_EQ(listed, 1);
    vantrel_netplay_host_shutdown();
    EXPECT_EQ(append_mod_offer(offer, sizeof offer), 0u);
    EXPECT_STREQ(offer, "");
    EXPECT_EQ(listed, 1) << "the shut-down host's mod runtime was asked for its packages";
}

}  // namespace
