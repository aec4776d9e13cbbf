// Guards the netplay host's table and life cycle against: a bad configuration taken (or a good
// one refused), the lobby client left unconfigured, a cut URL stored where it could name another
// place, slots that answer past their rows' widths or write rows they were not given, the null
// slots of features this host does not offer turning up filled, a leave that strands the LAN
// peer or the room file, an external address that sticks at "Unavailable", and a shutdown that
// waits on the sign-in worker.
#include "netplay/vantrel_netplay_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ice_fixtures.h"
#include "lan_raw_socket.h"
#include "lobby_fixture.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet/vnet_stun.h"
#include "netplay/vnet_auth.h"
#include "netplay/vnet_chat_filter.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_secret.h"
#include "platform/platform_time.h"
#include "test_ports.h"
#include "test_support.h"
#include "test_wait.h"
#include "vnet_virtual_clock.h"

namespace {

// What the configuration's hooks saw and answer.
struct Hooks {
    // Names in the order the host handed them over, uncut, so a test can compare them with what
    // was typed.
    std::vector<std::string> stored;
    // The load hook writes this text whatever load_answer says. A test can thus pair a real name
    // with an answer of 0 and see that the host goes by the answer and not by the buffer.
    std::string to_load;
    int load_answer = 0;
    int load_calls = 0;
    std::string dir;  // resolve_path puts relative names here
};

// The ids differ from the row numbers, so code that mixes up an index and an id shows at once. The
// null label in the middle row has to come back as an empty string, and neither 0 nor 8 is an id
// here.
const VantrelNetplaySessionVariant kVariants[] = {{7, "Classic"}, {9, nullptr}, {12, "Turbo"}};

// Builds a configuration that init accepts, and each test then edits the part it is about. The
// hooks are lambdas without captures because the fields are plain function pointers, so their
// state travels through user. The Hooks object therefore has to outlive the host.
VantrelNetplayHostConfig base_config(Hooks* hooks) {
    VantrelNetplayHostConfig c{};
    c.game_name = "Star Game";
    c.game_version = "1.4.2";
    c.platform_label = "snes";
    c.env_prefix = "SNES_NET_";
    c.default_player_count = 2;
    c.user = hooks;
    c.store_player_name = [](void* user, const char* name) {
        static_cast<Hooks*>(user)->stored.push_back(name);
    };
    c.load_player_name = [](void* user, char* out, int capacity) {
        // The name is written before the answer is given, so an answer of 0 can still leave text
        // in the host's buffer.
        Hooks* h = static_cast<Hooks*>(user);
        h->load_calls++;
        std::snprintf(out, static_cast<size_t>(capacity), "%s", h->to_load.c_str());
        return h->load_answer;
    };
    // Answers 1 when the whole path fitted. snprintf returns the length it needed without the
    // terminator, so a result equal to capacity already means that the last character was lost,
    // and the answer is 0.
    c.resolve_path = [](void* user, const char* name, char* out, int capacity) {
        const std::string path = static_cast<Hooks*>(user)->dir + "/" + name;
        return std::snprintf(out, static_cast<size_t>(capacity), "%s", path.c_str()) < capacity ? 1 : 0;
    };
    return c;
}

// The host keeps its state in globals, so the fixture shuts it down both before and after each
// test. The configuration points into m_hooks, and both are members, so the hooks still exist when
// TearDown runs its shutdown.
class NetplayHost : public ::testing::Test {
   protected:
    void SetUp() override {
        vantrel_netplay_host_shutdown();
        m_hooks.dir = pellory_test_temp_dir("vantrel_host");
        m_config = base_config(&m_hooks);
    }
    void TearDown() override {
        vantrel_netplay_host_shutdown();
        // The seams are a global that tests overwrite with a fake adapter list or a local STUN
        // server. They are put back here so that the next test starts from the machine's own
        // enumeration.
        g_netplay_host_seams = VantrelNetplayHostSeams{nullptr, 0, vnet_ipv4_enumerate, nullptr};
    }
    // Applies m_config as it stands now. Tests call it again after an edit, without a shutdown
    // between, and fetch the table anew each time. A failed init is reported here but does not
    // stop the test, which is why callers assert that the table is not null.
    const VantrelLauncherCNetplayCallbacks* init() {
        EXPECT_EQ(vantrel_netplay_host_init(&m_config), 0);
        return vantrel_netplay_host_callbacks();
    }

    Hooks m_hooks;
    VantrelNetplayHostConfig m_config{};
};

// ---- configuration ----------------------------------------------------------------------------

TEST_F(NetplayHost, RefusesBadConfigurationsAndKeepsTheTableUnavailable) {
    struct Case {
        const char* what;
        // Left empty for the null configuration, which has nothing to edit.
        std::function<void(VantrelNetplayHostConfig*)> edit;
        bool null_config;
    } const cases[] = {
        {"null config", {}, true},
        {"null game name", [](VantrelNetplayHostConfig* c) { c->game_name = nullptr; }, false},
        {"empty game name", [](VantrelNetplayHostConfig* c) { c->game_name = ""; }, false},
        {"default outside the table",
         [](VantrelNetplayHostConfig* c) {
             c->variants = kVariants;
             c->variant_count = 3;
             // 8 lies between the ids 7 and 9, so a check of the lowest and highest id would let
             // it through. The default has to be looked up among the rows.
             c->default_variant = 8;
         },
         false},
        {"default 0 is no id of a table",
         [](VantrelNetplayHostConfig* c) {
             // default_variant keeps the 0 from base_config. Without a table that means no
             // variant, but with one it has to match a row, and the ids here are 7, 9 and 12.
             c->variants = kVariants;
             c->variant_count = 3;
         },
         false},
        {"id past the counted rows",
         [](VantrelNetplayHostConfig* c) {
             c->variants = kVariants;
             // Id 12 sits in row 2, while a count of 2 covers rows 0 and 1. The row exists in
             // memory but is not part of the table.
             c->variant_count = 2;
             c->default_variant = 12;
         },
         false},
        {"nonzero default without a table", [](VantrelNetplayHostConfig* c) { c->default_variant = 7; },
         false},
        {"nonzero default with an empty table",
         [](VantrelNetplayHostConfig* c) {
             // A table pointer with a count of 0 is the same as no table, so a default of 7 has no
             // row to match.
             c->variants = kVariants;
             c->variant_count = 0;
             c->default_variant = 7;
         },
         false},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh good configuration, so its one edit is the sole reason
        // for the refusal.
        VantrelNetplayHostConfig config = base_config(&m_hooks);
        // Calling an empty std::function throws, so the case without an edit is skipped.
        if (c.edit) c.edit(&config);
        EXPECT_EQ(vantrel_netplay_host_init(c.null_config ? nullptr : &config), -1) << c.what;
        // A refused init has to leave no table behind, since a launcher takes a non-null table to
        // mean that netplay is there.
        EXPECT_EQ(vantrel_netplay_host_callbacks(), nullptr) << c.what;
    }

    // Accepted: a default that is an id of the table, and a configuration without any hooks.
    VantrelNetplayHostConfig with_table = base_config(&m_hooks);
    with_table.variants = kVariants;
    with_table.variant_count = 3;
    // 12 is the id of the last row, so accepting it shows that the search reaches the end of the
    // table.
    with_table.default_variant = 12;
    EXPECT_EQ(vantrel_netplay_host_init(&with_table), 0);
    EXPECT_NE(vantrel_netplay_host_callbacks(), nullptr);
    vantrel_netplay_host_shutdown();
    EXPECT_EQ(vantrel_netplay_host_callbacks(), nullptr);

    // Only the game name is set and every hook is null. Setting and reading the player name below
    // would crash if the host called a hook without checking it first.
    VantrelNetplayHostConfig bare{};
    bare.game_name = "G";
    ASSERT_EQ(vantrel_netplay_host_init(&bare), 0);
    const VantrelLauncherCNetplayCallbacks* cb = vantrel_netplay_host_callbacks();
    ASSERT_NE(cb, nullptr);
    vnet_lobby_set_display_name("");
    cb->set_player_name(nullptr, "Zed");
    EXPECT_STREQ(cb->player_name(nullptr), "Zed");
    // With no lobby name and no load hook there is nothing left to ask, and the answer is an empty
    // string and not null.
    vnet_lobby_set_display_name("");
    EXPECT_STREQ(cb->player_name(nullptr), "");
    EXPECT_EQ(cb->session_variant_count(nullptr), 0);
}

TEST_F(NetplayHost, InitConfiguresTheLobbyClientAndResetsTheRoomDefaults) {
    struct Case {
        // A maximum of 0 or less counts as not set and the default count takes its place; the
        // result is then held within 2 to 8. So {0, 4} gives 4, {1, 6} gives 2 because the 1 is
        // set and merely raised, and {-5, 9} falls back to 9 and is lowered to 8.
        int max_players, default_players, seats;
    } const cases[] = {
        {0, 0, 2}, {0, 1, 2}, {0, 4, 4}, {1, 6, 2}, {3, 2, 3}, {12, 2, 8}, {-5, 9, 8},
    };
    for (const Case& c : cases) {
        m_config.max_player_count = c.max_players;
        m_config.default_player_count = c.default_players;
        // A new capture for each case, so the counts below cover the lines of this one init.
        PlatformDiagCapture capture;
        ASSERT_EQ(vantrel_netplay_host_init(&m_config), 0);
        EXPECT_EQ(g_cfg.max_seats, c.seats) << c.max_players << "/" << c.default_players;
        const std::string line = "netplay: " + std::to_string(c.seats) +
                                 "-player rooms online; LAN / Direct IP rooms are two seats in this build";
        // The line warns that LAN rooms stay at two seats, so it is due when online rooms have
        // more. The first check wants the right seat number in it, and the second that no line
        // with another number came along.
        EXPECT_EQ(capture.count_containing(line.c_str()), c.seats > 2 ? 1u : 0u) << line;
        EXPECT_EQ(capture.count_containing("-player rooms online"), c.seats > 2 ? 1u : 0u);
    }

    // Everything from here to the fingerprint is set to something other than its default, so that
    // the checks after init can tell a reset from a value that was right by chance. The input
    // delay is the exception that init has to leave alone.
    vnet_lobby_set_relay_host_pref(0);
    vnet_lobby_set_relay_via_ice(0);
    g_netplay_host.input_delay = 9;
    g_netplay_host.rollback = 0;
    g_netplay_host.prediction = 5;
    std::strcpy(g_netplay_host.url, "ws://old/");
    std::strcpy(g_netplay_host.runtime_error, "mod_set_mismatch");
    const std::string fingerprint(64, 'c');
    m_config.rom_fingerprint = fingerprint.c_str();
    ASSERT_EQ(vantrel_netplay_host_init(&m_config), 0);
    EXPECT_STREQ(g_lc.game_name, "Star Game");
    EXPECT_STREQ(vnet_lobby_game_version(), "1.4.2");
    EXPECT_STREQ(g_cfg.platform, "snes");
    EXPECT_STREQ(g_cfg.env_prefix, "SNES_NET_");
    EXPECT_EQ(g_cfg.automatch_seats, 2);  // the host asks for 0, the client's minimum
    EXPECT_EQ(vnet_lobby_disc_fp(), fingerprint);
    EXPECT_EQ(vnet_lobby_relay_host_pref(), 1);
    EXPECT_EQ(vnet_lobby_relay_via_ice(), 1);
    EXPECT_EQ(g_netplay_host.rollback, 1);
    EXPECT_EQ(g_netplay_host.prediction, 0);
    EXPECT_EQ(g_netplay_host.input_delay, 9);  // kept
    EXPECT_STREQ(g_netplay_host.url, "");
    EXPECT_STREQ(g_netplay_host.runtime_error, "");

    // An empty version is replaced by a placeholder, so the lobby client still has a version to
    // send.
    m_config.game_version = "";
    ASSERT_EQ(vantrel_netplay_host_init(&m_config), 0);
    EXPECT_STREQ(vnet_lobby_game_version(), "0.0.0");
}

// The test below runs init alone, so the two stubs matter just as non-null pointers that make a
// transfer hook present.
int export_stub(const char*, const char*, void**, uint32_t*, char*, int, char*, int, void*) {
    return 0;
}
int install_stub(const uint8_t*, uint32_t, const char*, const char*, const char*, char*, int, char*, int,
                 char*, int, void*) {
    return 0;
}

TEST_F(NetplayHost, SaysWhetherThisBuildCanMoveMods) {
    // Moving mods takes both hooks, one to send and one to receive. A table with just one of them
    // is reported like a table with none.
    VantrelNetplayModOps full{};
    full.export_package = export_stub;
    full.install_package = install_stub;
    VantrelNetplayModOps export_only{};
    export_only.export_package = export_stub;
    VantrelNetplayModOps install_only{};
    install_only.install_package = install_stub;
    // An empty table is not the same as a null one: the first says that a mod runtime is there but
    // gave no hooks, the second that the build has no mod support. Each has its own line.
    const VantrelNetplayModOps none{};
    struct Case {
        const VantrelNetplayModOps* ops;
        const char* line;
    } const cases[] = {
        {&full, "netplay: mod transfer hooks installed (this build can send and receive mods)"},
        {&export_only,
         "netplay: the mod runtime supplied no transfer hooks; this build cannot send or receive mods"},
        {&install_only,
         "netplay: the mod runtime supplied no transfer hooks; this build cannot send or receive mods"},
        {&none,
         "netplay: the mod runtime supplied no transfer hooks; this build cannot send or receive mods"},
        {nullptr, "netplay: built without mod support; this build cannot send or receive mods"},
    };
    for (const Case& c : cases) {
        m_config.mod_ops = c.ops;
        PlatformDiagCapture capture;
        ASSERT_EQ(vantrel_netplay_host_init(&m_config), 0);
        const std::vector<std::string> lines = capture.texts("netplay");
        // One line per init, whichever case applies; the text itself is compared next.
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_EQ(lines[0], c.line);
        // The host keeps the pointer it was given and makes no copy, so the structure has to stay
        // alive for as long as the host may use it.
        EXPECT_EQ(g_netplay_host.mod_ops, c.ops);
    }
}

// ---- slots ------------------------------------------------------------------------------------

TEST_F(NetplayHost, SlotsOfFeaturesThisHostDoesNotOfferStayNull) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->user_data, nullptr);
    // The slots have different function types, so they are cast to plain pointers to be checked in
    // one loop. The number beside each row is its place in the callback table; the number in a
    // failure message is the row in this array, so entry 3 there means slot 53.
    const void* const null_slots[] = {
        reinterpret_cast<const void*>(cb->multitap_analog_get),      // 43
        reinterpret_cast<const void*>(cb->multitap_analog_set),      // 44
        cb->reserved_49,                                             // 49
        reinterpret_cast<const void*>(cb->lobby_kind_available),     // 53
        reinterpret_cast<const void*>(cb->lobby_kind_get),           // 54
        reinterpret_cast<const void*>(cb->lobby_kind_set),           // 55
        reinterpret_cast<const void*>(cb->memcard_share_set),        // 77
        reinterpret_cast<const void*>(cb->memcard_share_get),        // 78
        reinterpret_cast<const void*>(cb->memcard_share_local_set),  // 79
        reinterpret_cast<const void*>(cb->host_spectate_supported),  // 83
        reinterpret_cast<const void*>(cb->accept_launch_record),     // 118
    };
    for (size_t i = 0; i < std::size(null_slots); i++) EXPECT_EQ(null_slots[i], nullptr) << "entry " << i;
}

TEST_F(NetplayHost, NewRoomSeatsAndRollbackDefaults) {
    struct SeatCase {
        // Online, a maximum of 0 or less is passed on as 0, although the lobby client's own limit
        // falls back to the default player count for the same input. Other values are held within
        // 2 to 8. With lan set the answer is 2 whatever the maximum says.
        int max_players, lan, seats;
    } const seat_cases[] = {
        {1, 0, 2}, {12, 0, 8}, {0, 0, 0}, {-3, 0, 0}, {5, 0, 5}, {8, 0, 8}, {1, 1, 2}, {12, 1, 2}, {0, 1, 2},
    };
    for (const SeatCase& c : seat_cases) {
        m_config.max_player_count = c.max_players;
        const VantrelLauncherCNetplayCallbacks* cb = init();
        ASSERT_NE(cb, nullptr);
        EXPECT_EQ(cb->create_max_slots(nullptr, c.lan), c.seats) << c.max_players << " lan " << c.lan;
    }
    struct RollbackCase {
        // Rollback is the default for rooms with fewer seats than the threshold: with 3, a room of
        // 2 gives 1 and a room of 3 gives 0. A threshold of 0 or less gives -1, which expresses no
        // preference for either.
        int threshold, seats, answer;
    } const rollback_cases[] = {
        {3, 2, 1}, {3, 3, 0}, {3, 8, 0}, {0, 2, -1}, {-1, 2, -1}, {9, 8, 1},
    };
    for (const RollbackCase& c : rollback_cases) {
        m_config.rollback_threshold = c.threshold;
        const VantrelLauncherCNetplayCallbacks* cb = init();
        ASSERT_NE(cb, nullptr);
        EXPECT_EQ(cb->create_default_rollback(nullptr, c.seats), c.answer) << c.threshold << "/" << c.seats;
    }
}

TEST_F(NetplayHost, PlayerNameFallsBackToTheStoredOneAndStoresOnlyRealNames) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);

    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        cb->set_player_name(nullptr, empty);
        EXPECT_STREQ(vnet_lobby_display_name(), "Player");
    }
    EXPECT_TRUE(m_hooks.stored.empty());
    cb->set_player_name(nullptr, "Ann");
    EXPECT_STREQ(vnet_lobby_display_name(), "Ann");
    ASSERT_EQ(m_hooks.stored, std::vector<std::string>{"Ann"});
    EXPECT_STREQ(cb->player_name(nullptr), "Ann");
    EXPECT_EQ(m_hooks.load_calls, 0);  // a lobby name is not looked up

    struct Case {
        const char* what;
        std::string stored;
        int answer;
        std::string expected;
    } const cases[] = {
        {"stored", "Bea", 1, "Bea"},
        {"nothing stored", "", 0, ""},
        {"hook fails", "Bea", 0, ""},
        {"hook says yes with nothing", "", 1, ""},
        {"a long stored name is cut", std::string(100, 'n'), 1, std::string(63, 'n')},
    };
    for (const Case& c : cases) {
        // The load hook is asked only while the lobby client has no name, so the name is cleared
        // before each case.
        vnet_lobby_set_display_name("");
        m_hooks.to_load = c.stored;
        // In the case where the hook fails, the buffer holds Bea and the answer is 0; the host has
        // to return an empty string all the same.
        m_hooks.load_answer = c.answer;
        EXPECT_EQ(cb->player_name(nullptr), c.expected) << c.what;
    }

    const std::string long_name(10000, 'x');
    cb->set_player_name(nullptr, long_name.c_str());
    EXPECT_EQ(std::strlen(vnet_lobby_display_name()), 63u);
    EXPECT_EQ(m_hooks.stored.back(), long_name);  // the store gets what the player typed
}

TEST_F(NetplayHost, UrlIsStoredWholeOrNotAtAll) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    // Read before any URL is set, so this is what the host has to return to whenever its own URL
    // is cleared.
    const std::string fallback = vnet_lobby_default_url();
    EXPECT_EQ(cb->default_url(nullptr), fallback);

    // The answer is the length of the URL now in use, here 24 characters, and 0 means that it was
    // refused.
    EXPECT_EQ(cb->set_url(nullptr, "ws://lobby.example:9000/"), 24);
    EXPECT_STREQ(cb->default_url(nullptr), "ws://lobby.example:9000/");

    // The prefix has 7 characters, so 248 more make 255, the longest URL that is taken.
    const std::string fits = "ws://h/" + std::string(255 - 7, 'a');
    EXPECT_EQ(cb->set_url(nullptr, fits.c_str()), 255);
    EXPECT_EQ(cb->default_url(nullptr), fits);
    // 256 is the first length refused. A refusal changes nothing, so the 255-character URL from
    // above has to survive all three attempts.
    for (size_t length : {256u, 300u, 10000u}) {
        const std::string too_long = "ws://h/" + std::string(length - 7, 'b');
        EXPECT_EQ(cb->set_url(nullptr, too_long.c_str()), 0) << length;
        EXPECT_EQ(cb->default_url(nullptr), fits) << "the old URL stays";
    }
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        // A URL is stored first so that each pass has one to clear. Clearing is no refusal: it
        // answers the length of the default URL, which is in use again from then on.
        ASSERT_EQ(cb->set_url(nullptr, "ws://x/"), 7);
        EXPECT_EQ(cb->set_url(nullptr, empty), static_cast<int>(fallback.size()));
        EXPECT_EQ(cb->default_url(nullptr), fallback);
    }
}

TEST_F(NetplayHost, LastErrorPrefersTheRuntimeCodeAndClearsBoth) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    EXPECT_STREQ(cb->last_error(nullptr), "");

    // Errors live in two places, the lobby client's join info and the host's own runtime code.
    // Both are filled here to show which one wins.
    std::strcpy(vnet_lobby_join_info()->last_error, "need_mods");
    EXPECT_STREQ(cb->last_error(nullptr), "need_mods");
    vantrel_netplay_host_set_runtime_error("lan_two_seats_only");
    EXPECT_STREQ(cb->last_error(nullptr), "lan_two_seats_only");
    // Both have to go. If the runtime code alone were cleared, the older need_mods would come back
    // into view.
    cb->clear_last_error(nullptr);
    EXPECT_STREQ(cb->last_error(nullptr), "");
    EXPECT_STREQ(vnet_lobby_join_info()->last_error, "");

    const std::string long_code(10000, 'e');
    // The code is cut to 63 characters, unlike a URL, which is refused when it is too long.
    vantrel_netplay_host_set_runtime_error(long_code.c_str());
    EXPECT_EQ(std::string(cb->last_error(nullptr)), std::string(63, 'e'));
    // A null code clears the error and does not count as one.
    vantrel_netplay_host_set_runtime_error(nullptr);
    EXPECT_STREQ(cb->last_error(nullptr), "");
}

TEST_F(NetplayHost, NameCheckUsesTheChatFilterOnTheFirst255Characters) {
    // The filter's word list is shared by the whole process, so this one-word list is taken out
    // again at the end of the test. It is loaded before init, which has to leave it in place.
    vnet_chat_filter_load_list("grumble\n");
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    struct Case {
        std::string name;
        int rejected;
    } const cases[] = {
        {"grumble", 1},
        {"Mr GRUMBLE", 1},
        {"Ann", 0},
        {"", 0},
        {std::string(10000, 'a'), 0},
        {"grumble " + std::string(10000, 'a'), 1},
        {std::string(250, 'a') + " grumble", 0},  // past what the check reads
        {std::string(247, 'a') + " grumble", 1},
    };
    // After 250 letters and a space the word begins at offset 251, so just 4 of its 7 letters lie
    // within the first 255 characters and the name passes. After 247 letters it covers offsets 248
    // to 254, ends exactly at the limit and is rejected.
    for (const Case& c : cases)
        EXPECT_EQ(cb->name_rejected(nullptr, c.name.c_str()), c.rejected) << c.name.substr(0, 40);
    EXPECT_EQ(cb->name_rejected(nullptr, nullptr), 0);
    vnet_chat_filter_load_list(nullptr);
}

TEST_F(NetplayHost, SessionVariantsListTheTable) {
    m_config.variants = kVariants;
    m_config.variant_count = 3;
    m_config.default_variant = 9;
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->session_variant_count(nullptr), 3);
    const struct {
        int index;
        const char* label;
        int id;
    } rows[] = {{0, "Classic", 7}, {1, "", 9}, {2, "Turbo", 12}};
    for (const auto& r : rows) {
        // No row has this id, so a slot that forgets to write it is noticed, and so is one that
        // writes it for a bad index further down.
        int id = -100;
        const char* label = cb->session_variant_label(nullptr, r.index, &id);
        ASSERT_NE(label, nullptr) << r.index;
        EXPECT_STREQ(label, r.label);
        EXPECT_EQ(id, r.id);
    }
    // The id is optional: a caller that wants just the label passes null.
    EXPECT_STREQ(cb->session_variant_label(nullptr, 2, nullptr), "Turbo");
    // 3 is the first index past the table. A bad index gives a null label, which sets it apart
    // from the empty string of an unnamed variant.
    for (int bad : {-1, 3, 1 << 30}) {
        int id = -100;
        EXPECT_EQ(cb->session_variant_label(nullptr, bad, &id), nullptr) << bad;
        EXPECT_EQ(id, -100) << bad;
    }
    // A count without a table is accepted and reads as 0 rows. The default has to go back to 0
    // first, because a nonzero one without a table makes init fail.
    m_config.variants = nullptr;
    m_config.variant_count = 3;
    m_config.default_variant = 0;
    cb = init();
    EXPECT_EQ(cb->session_variant_count(nullptr), 0);
    EXPECT_EQ(cb->session_variant_label(nullptr, 0, nullptr), nullptr);
}

// The adapters a test hands the host in place of the machine's.
std::vector<VNetIpv4Row> s_rows;
// The seam is a plain function pointer, so the rows come from s_rows. Stopping at capacity
// matters: the test hands over more rows than the host asks for and checks where the list ends.
int fake_enumerate(VNetIpv4Row* rows, int capacity) {
    int n = 0;
    for (const VNetIpv4Row& r : s_rows) {
        if (n == capacity) break;
        rows[n++] = r;
    }
    return n;
}
VNetIpv4Row adapter(const char* address, const std::string& name) {
    VNetIpv4Row r{};
    std::snprintf(r.address, sizeof r.address, "%s", address);
    std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
    return r;
}

TEST_F(NetplayHost, LocalAddressesSkipEmptyAndRepeatedAdaptersAndFitTheirRows) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    g_netplay_host_seams.enumerate_ipv4 = fake_enumerate;
    // An adapter name of 61 ASCII bytes and a 3-byte character: the character does not fit.
    const std::string wide = std::string(61, 'w') + "\xE2\x82\xAC" + "tail";
    // The first row has no address and the third repeats the second under another name. With the
    // 20 bulk rows there are 24 in all, more than the host reads.
    s_rows = {adapter("", "no address"), adapter("192.168.1.20", wide), adapter("192.168.1.20", "again"),
              adapter("10.0.0.5", "wired")};
    for (int i = 0; i < 20; i++) s_rows.push_back(adapter(("172.16.0." + std::to_string(i)).c_str(), "bulk"));

    char buffer[64];
    // Filled with nonzero bytes, so a missing terminator cannot go unnoticed.
    std::memset(buffer, 0x7F, sizeof buffer);
    EXPECT_EQ(cb->local_ip(nullptr, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "192.168.1.20");
    // Room for four characters and the terminator. A cut address still answers 1.
    EXPECT_EQ(cb->local_ip(nullptr, buffer, 5), 1);
    EXPECT_STREQ(buffer, "192.");
    EXPECT_EQ(cb->local_ip(nullptr, nullptr, 16), 0);
    EXPECT_EQ(cb->local_ip(nullptr, buffer, 0), 0);

    VantrelLauncherCNetplayLocalAddress out;
    std::memset(&out, 0x7F, sizeof out);
    ASSERT_EQ(cb->local_address_get(nullptr, 0, &out), 1);
    EXPECT_STREQ(out.address, "192.168.1.20");
    // The cut falls in front of the 3-byte character and not inside it, so the name stays valid
    // UTF-8.
    EXPECT_EQ(std::string(out.adapter), std::string(61, 'w'));
    // The rest of each field has to be zero and not just the first byte after the text, so nothing
    // of the 0x7F filling may remain.
    for (size_t i = std::strlen(out.address); i < sizeof out.address; i++) ASSERT_EQ(out.address[i], 0) << i;
    for (size_t i = std::strlen(out.adapter); i < sizeof out.adapter; i++) ASSERT_EQ(out.adapter[i], 0) << i;
    ASSERT_EQ(cb->local_address_get(nullptr, 1, &out), 1);
    EXPECT_STREQ(out.address, "10.0.0.5");
    EXPECT_STREQ(out.adapter, "wired");
    ASSERT_EQ(cb->local_address_get(nullptr, 13, &out), 1);
    EXPECT_STREQ(out.address, "172.16.0.11");  // the enumeration's first 16 rows, two of them dropped
    EXPECT_EQ(g_netplay_host.local_count, 16 - 2);

    // A known pattern in every byte, so one memcmp shows whether a refused call wrote to the row.
    const VantrelLauncherCNetplayLocalAddress untouched = [] {
        VantrelLauncherCNetplayLocalAddress r;
        std::memset(&r, 0x5A, sizeof r);
        return r;
    }();
    // 14 is the first index past the rows that were kept, and 16 is the first past those that were
    // read.
    for (int bad : {-1, 14, 16, 1 << 30}) {
        VantrelLauncherCNetplayLocalAddress probe = untouched;
        EXPECT_EQ(cb->local_address_get(nullptr, bad, &probe), 0) << bad;
        EXPECT_EQ(std::memcmp(&probe, &untouched, sizeof probe), 0) << bad;
    }
    EXPECT_EQ(cb->local_address_get(nullptr, 0, nullptr), 0);

    // Only index 0 reads the adapters again.
    s_rows = {adapter("", "none")};
    // Index 1 still answers from the list of the last reading although the adapters have changed.
    // A caller that walks the list from 0 therefore sees one consistent state.
    ASSERT_EQ(cb->local_address_get(nullptr, 1, &out), 1);
    EXPECT_STREQ(out.address, "10.0.0.5");
    EXPECT_EQ(cb->local_address_get(nullptr, 0, &out), 0);
    // With no address the buffer is still written, as an empty string, so a caller that shows it
    // without looking at the answer shows no old text.
    EXPECT_EQ(cb->local_ip(nullptr, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(NetplayHost, ExternalAddressComesFromStunAndIsAskedAgainUntilFound) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    char buffer[32];

    // Checked only when there is no default STUN server, since otherwise this call would go out to
    // a real one.
    if (vnet_stun_default_host()[0] == 0) {
        EXPECT_EQ(cb->external_ip(nullptr, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, "Unavailable");
    }

    // A port where nothing answers: the host gives up within its limit, counted on a clock that
    // moves only while the request waits, so a slow machine does not stretch it.
    const int silent = vnet_test_ephemeral_port();
    ASSERT_GT(silent, 0);
    g_netplay_host_seams.stun_host = "127.0.0.1";
    g_netplay_host_seams.stun_port = static_cast<uint16_t>(silent);
    {
        // The block ends the virtual clock before the next part, where a real server on the
        // loopback has to answer.
        VNetVirtualClock clock;
        const uint64_t t0 = vnet_os_monotonic_ms();
        EXPECT_EQ(cb->external_ip(nullptr, buffer, sizeof buffer), 0);
        const uint64_t waited = vnet_os_monotonic_ms() - t0;
        EXPECT_STREQ(buffer, "Unavailable");
        // A wait of zero would mean that the request failed at once, and the limit below would
        // then prove nothing.
        EXPECT_GT(waited, 0u) << "it waited for an answer";
        EXPECT_LT(waited, 2500u);
    }

    VNetTestTurn turn;
    ASSERT_TRUE(vnet_test_turn_start(&turn, VNET_TEST_PORTS_TURN, VNET_TEST_PORT_SPAN));
    g_netplay_host_seams.stun_port = static_cast<uint16_t>(turn.port);
    EXPECT_EQ(cb->external_ip(nullptr, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "127.0.0.1");
    // Stopped on purpose: from here on an answer of 1 can come only from the address the host has
    // kept.
    vnet_test_turn_stop(&turn);

    // Kept after the first success: the stopped server is not asked again.
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(cb->external_ip(nullptr, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "127.0.0.1");
    // Room for three characters and the terminator; the kept address is cut to the caller's buffer
    // and the answer stays 1.
    EXPECT_EQ(cb->external_ip(nullptr, buffer, 4), 1);
    EXPECT_STREQ(buffer, "127");
    EXPECT_EQ(cb->external_ip(nullptr, nullptr, 16), 0);

    // A new init forgets it.
    cb = init();
    // Back to the port where nothing answers. An address kept across init would still give 1 here.
    g_netplay_host_seams.stun_port = static_cast<uint16_t>(silent);
    EXPECT_EQ(cb->external_ip(nullptr, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Unavailable");
}

// ---- routing ----------------------------------------------------------------------------------

TEST_F(NetplayHost, ModeFlagsChooseTheBackEndAndWhoMayChangeTheRoom) {
    ASSERT_NE(init(), nullptr);
    struct Case {
        const char* what;
        // The flags are set directly, with no room or peer behind them. LAN flags go before the
        // online state: a LAN host may change the room even if the lobby still calls it a guest,
        // and a room file guest may not even if the lobby calls it a host. joined_direct tells the
        // two kinds of LAN guest apart.
        int hosting_lan, joined_lan, joined_direct, lobby_in_room, lobby_host;
        VantrelHostMode mode;
        int in_lan, may_change;
    } const cases[] = {
        {"online, no room", 0, 0, 0, 0, 0, NETPLAY_HOST_ONLINE, 0, 1},
        {"online host", 0, 0, 0, 1, 1, NETPLAY_HOST_ONLINE, 0, 1},
        {"online guest", 0, 0, 0, 1, 0, NETPLAY_HOST_ONLINE, 0, 0},
        {"LAN host over a stale online guest", 1, 0, 0, 1, 0, NETPLAY_HOST_LAN_HOST, 1, 1},
        {"room file guest", 0, 1, 0, 0, 0, NETPLAY_HOST_LAN_FILE_GUEST, 1, 0},
        {"room file guest while the online state says host", 0, 1, 0, 1, 1, NETPLAY_HOST_LAN_FILE_GUEST, 1,
         0},
        {"Direct IP guest", 0, 1, 1, 0, 0, NETPLAY_HOST_LAN_DIRECT_GUEST, 1, 0},
    };
    for (const Case& c : cases) {
        g_netplay_host.hosting_lan = c.hosting_lan;
        g_netplay_host.joined_lan = c.joined_lan;
        g_netplay_host.joined_direct = c.joined_direct;
        g_lc.in_lobby = c.lobby_in_room;
        g_lc.is_host = c.lobby_host;
        EXPECT_EQ(netplay_host_mode(), c.mode) << c.what;
        EXPECT_EQ(vantrel_netplay_host_in_lan(), c.in_lan) << c.what;
        EXPECT_EQ(netplay_host_may_change_room(), c.may_change) << c.what;
    }
    // These flags describe rooms that do not exist, so they are cleared before TearDown runs a
    // shutdown on them.
    g_netplay_host.hosting_lan = g_netplay_host.joined_lan = g_netplay_host.joined_direct = 0;
    g_lc.in_lobby = g_lc.is_host = 0;
}

// ---- leaving LAN rooms ------------------------------------------------------------------------

VNetLanRoom lan_room(const std::string& endpoint) {
    // Fields not set here, the guest name among them, stay empty, so the seat is free. The game
    // name and version are those of base_config and of the join requests below, since a guest has
    // to match the room.
    VNetLanRoom r{};
    std::strcpy(r.room_name, "Friday");
    std::strcpy(r.game_name, "Star Game");
    std::strcpy(r.game_version, "1.4.2");
    std::snprintf(r.host_endpoint, sizeof r.host_endpoint, "%s", endpoint.c_str());
    std::strcpy(r.host_name, "Ann");
    r.input_delay = 4;
    r.rollback = 1;
    r.prediction = 4;
    return r;
}

std::string loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Sets what a LAN launch leaves behind, so that each leave test has something to clear;
// expect_online_mode checks the same fields.
void arm_lan_launch() {
    g_netplay_host.lan_launch.valid = 1;
    g_netplay_host.rejoin = 1;
    g_netplay_host.reopen = 1;
    std::strcpy(g_netplay_host.guest_peer, "127.0.0.1:7777");
}

// What has to hold after any way of leaving a LAN room: no LAN flag, no open peer on either side,
// and nothing left of the launch or the room.
void expect_online_mode() {
    EXPECT_EQ(vantrel_netplay_host_in_lan(), 0);
    // The flags are 0 or 1, so a sum of 0 means that all three are clear.
    EXPECT_EQ(g_netplay_host.hosting_lan + g_netplay_host.joined_lan + g_netplay_host.joined_direct, 0);
    EXPECT_EQ(g_netplay_host.direct_host, nullptr);
    EXPECT_EQ(g_netplay_host.direct_guest, nullptr);
    EXPECT_EQ(g_netplay_host.lan_launch.valid, 0);
    EXPECT_EQ(g_netplay_host.rejoin + g_netplay_host.reopen, 0);
    EXPECT_STREQ(g_netplay_host.guest_peer, "");
    EXPECT_STREQ(g_netplay_host.lan_room.host_endpoint, "");
}

TEST_F(NetplayHost, LeavingAsLanHostClosesTheRoomForTheGuestAndRemovesTheRoomFile) {
    const std::string file = m_hooks.dir + "/room.txt";
    m_config.room_file_path = file.c_str();  // absolute: used as it is
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);

    const int port = vnet_test_ephemeral_port();
    ASSERT_GT(port, 0);
    g_netplay_host.lan_room = lan_room(loopback(port));
    ASSERT_EQ(vnet_lan_lobby_publish(file.c_str(), &g_netplay_host.lan_room), 0);
    // The room is offered in two ways, through the file and through a socket, and leaving has to
    // undo both. The test builds this state by hand, so it also sets the hosting flag itself.
    ASSERT_EQ(vnet_lan_direct_host_open(&g_netplay_host.direct_host, loopback(port).c_str(),
                                        &g_netplay_host.lan_room),
              0);
    g_netplay_host.hosting_lan = 1;
    arm_lan_launch();
    EXPECT_EQ(vantrel_netplay_host_in_lan(), 1);

    RawSocket guest;
    // A raw socket plays the guest, so the test sees the exact bytes on the wire. The request has
    // one field per line, and the blank line is an empty field that holds its place before the
    // name.
    guest.send("VNETDJ1\nJOIN_REQ\nStar Game\n1.4.2\n\nBob\n", port);
    // The host answers a request only when it is pumped, so the wait for the answer has to pump it
    // as well.
    const std::string answer = guest.receive(3000, nullptr, [] {
        vnet_lan_direct_host_pump(g_netplay_host.direct_host, &g_netplay_host.lan_room, nullptr);
    });
    // rfind from position 0 tests for a prefix, since the answer goes on after the verb.
    ASSERT_EQ(answer.rfind("VNETDJ1\nJOIN_OK\n", 0), 0u) << answer;

    EXPECT_EQ(cb->leave(nullptr), 0);
    // Nothing pumps the host any more, so the message must have been sent by leave itself before
    // it closed the socket.
    EXPECT_EQ(guest.receive(2000), "VNETDJ1\nCLOSE\n");
    EXPECT_FALSE(std::filesystem::exists(file));
    expect_online_mode();
    // The port is free again.
    EXPECT_EQ(vnet_udp_port_available(port), 1);
}

TEST_F(NetplayHost, LeavingAsDirectIpGuestTellsTheHost) {
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);

    const int port = vnet_test_ephemeral_port();
    ASSERT_GT(port, 0);
    // Here the test owns the hosting side, and the host under test is the guest. This room is the
    // hosting side's record, and its guest name shows whether the seat is taken.
    VNetLanRoom host_room = lan_room(loopback(port));
    VNetLanDirectHost* host = nullptr;
    ASSERT_EQ(vnet_lan_direct_host_open(&host, loopback(port).c_str(), &host_room), 0);
    ASSERT_EQ(vnet_lan_direct_guest_join_begin(loopback(port).c_str(), "Star Game", "1.4.2", "", "Bob",
                                               nullptr, &g_netplay_host.direct_guest),
              0);
    // 1 means that the join is still under way and 0 that it succeeded. Any other value ends the
    // wait too and fails the assertion after it.
    int joined = 1;
    // Both ends run on this one thread, so each round pumps the host and then polls the guest.
    ASSERT_TRUE(pellory_test_wait_until([&] {
        vnet_lan_direct_host_pump(host, &host_room, nullptr);
        joined = vnet_lan_direct_guest_join_poll(g_netplay_host.direct_guest, &g_netplay_host.lan_room);
        return joined != 1;
    }));
    ASSERT_EQ(joined, 0);
    ASSERT_STREQ(host_room.guest_name, "Bob");
    // A Direct IP guest has both flags set; with joined_lan alone it would count as a room file
    // guest.
    g_netplay_host.joined_lan = g_netplay_host.joined_direct = 1;
    arm_lan_launch();

    EXPECT_EQ(cb->leave(nullptr), 0);
    expect_online_mode();
    // The guest's goodbye is a datagram that the other side notices when it is pumped, so the test
    // keeps pumping until the connection is dropped.
    EXPECT_TRUE(pellory_test_wait_until([&] {
        vnet_lan_direct_host_pump(host, &host_room, nullptr);
        return !host->connected;
    }));
    EXPECT_STREQ(host_room.guest_name, "");
    // This host belongs to the test, not to the netplay host, so neither leave nor the shutdown in
    // TearDown closes it.
    vnet_lan_direct_host_close(&host);
}

TEST_F(NetplayHost, LeavingAsRoomFileGuestFreesTheSeatAndKeepsTheRoom) {
    m_config.room_file_path = "";  // the default name, next to the program (here: the test folder)
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    // The resolve_path hook puts the default file name into the test folder, so the test has to
    // build the same path to find the file.
    const std::string file = m_hooks.dir + "/netplay_lan_lobby.txt";
    VNetLanRoom room = lan_room("127.0.0.1:7777");
    ASSERT_EQ(vnet_lan_lobby_publish(file.c_str(), &room), 0);
    // Joining writes Bob into the file and also fills the host's own copy of the room, as a real
    // join would leave them.
    ASSERT_EQ(vnet_lan_lobby_join(file.c_str(), "Star Game", "1.4.2", "", "Bob", &g_netplay_host.lan_room),
              0);
    ASSERT_STREQ(g_netplay_host.lan_room.guest_name, "Bob");
    // joined_direct stays 0, which makes this a room file guest: there is no socket, and leaving
    // has to go through the file.
    g_netplay_host.joined_lan = 1;
    arm_lan_launch();

    EXPECT_EQ(cb->leave(nullptr), 0);
    expect_online_mode();
    VNetLanRoom after{};
    // The file is read again from disk. It has to be there still, with the seat empty and the
    // host's name in place, because the room belongs to the host and not to the guest.
    ASSERT_EQ(vnet_lan_lobby_read(file.c_str(), nullptr, nullptr, &after), 0);
    EXPECT_STREQ(after.guest_name, "");
    EXPECT_STREQ(after.host_name, "Ann");
}

TEST_F(NetplayHost, LeaveOutsideLanTouchesNoRoomFile) {
    const std::string file = m_hooks.dir + "/netplay_lan_lobby.txt";
    VNetLanRoom room = lan_room("127.0.0.1:7777");
    ASSERT_EQ(vnet_lan_lobby_publish(file.c_str(), &room), 0);
    // Bob takes the seat without the netplay host knowing of it. The file is the one it would use
    // by default, so a leave that cleared the seat without checking the mode would be seen.
    ASSERT_EQ(vnet_lan_lobby_join(file.c_str(), "Star Game", "1.4.2", "", "Bob", nullptr), 0);
    const VantrelLauncherCNetplayCallbacks* cb = init();
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->leave(nullptr), 0);
    // Disconnecting is a second way out of a session and has to spare the file as well.
    vantrel_netplay_host_disconnect();
    VNetLanRoom after{};
    ASSERT_EQ(vnet_lan_lobby_read(file.c_str(), nullptr, nullptr, &after), 0);
    EXPECT_STREQ(after.guest_name, "Bob");
}

// ---- shutdown ---------------------------------------------------------------------------------

TEST_F(NetplayHost, ShutdownStopsASignInWaitingOnTheService) {
    // Keeps secrets in memory for this test, so that a sign-in leaves nothing in the machine's own
    // store.
    platform_secret_use_memory(true);
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start());
    lobby.command({{"cmd", "auth_reply"},
                   {"path", "/auth/discord/start"},
                   {"status", 200},
                   {"body", R"({"url":"http://127.0.0.1:1/","code":"c"})"},
                   {"delay_ms", 600000}});
    // A round trip to the fake lobby. Its answer shows that the delayed reply set up before has
    // been taken in; without it the sign-in could start first and get another reply.
    lobby.command({{"cmd", "sync"}, {"id", 1}});
    ASSERT_FALSE(lobby.wait_for(lobby_ev("sync", "id", 1), PELLORY_TEST_PATIENCE_MS).is_null());
    ASSERT_NE(init(), nullptr);
    // Comes after init so that the account talks to the fake lobby.
    vnet_account_init(lobby.url().c_str());
    ASSERT_EQ(vnet_account_login_begin(), 0);
    // Waits until the request has reached the service. A shutdown before that could find the
    // worker not yet blocked, and the test would pass without checking the abort.
    ASSERT_FALSE(
        lobby.wait_for(lobby_ev("auth", "path", "/auth/discord/start"), PELLORY_TEST_PATIENCE_MS).is_null());
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_WORKING);

    // The reply is ten minutes off, past the test's own timeout: a shutdown that waited for it
    // instead of aborting the request would never return here.
    vantrel_netplay_host_shutdown();
    // The aborted sign-in has to end as signed out and not stay at working, since no worker is
    // left to finish it.
    EXPECT_EQ(vnet_account_state(), VNET_ACCOUNT_SIGNED_OUT);
    EXPECT_EQ(vantrel_netplay_host_callbacks(), nullptr);
    lobby.stop();
    // The memory store is a switch for the whole process, so it is turned off again for the tests
    // that follow.
    platform_secret_use_memory(false);
}

}  // namespace
