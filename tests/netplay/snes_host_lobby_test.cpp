// Guards the SNES game's binding of the netplay host against: match caps whose widescreen keys
// are lost, mistyped or negative on the way through the codec; a conversion between the engine's
// and the SNES caps that drops or moves a field; caps published with the launcher's widescreen
// switches when no settings block was given (or without them when one was); a host started with
// another platform, prefix or seat count than the game's; a refusal text that carries a peer's
// control characters or runs past its field; a code handed over by the program that ran the
// match that the launcher is not told it has to say; and a table with another set of empty slots.
#include "netplay/snes_host_lobby.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "launcher/launcher_model.h"
#include "lobby_fixture.h"
#include "netplay/snes_host_app.h"
#include "netplay/snes_lobby_client.h"
#include "netplay/vantrel_netplay_host.h"
#include "netplay/vantrel_netplay_host_internal.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_time.h"
#include "test_wait.h"

namespace {

using nlohmann::json;

VNetModPkgRow pkg(const char* id, const char* ver) {
    VNetModPkgRow r{};
    lobby_copy_text(r.id, sizeof r.id, id);
    lobby_copy_text(r.ver, sizeof r.ver, ver);
    lobby_copy_text(r.n, sizeof r.n, "Name");
    lobby_copy_text(r.f, sizeof r.f, "a,b");
    return r;
}

// ---- codec ------------------------------------------------------------------------------------

TEST(SnesCaps, CodecWritesTheFourKeysAndReadsThemBack) {
    VNetMatchCaps caps{};
    caps.engine[1] = 7;  // any non-zero flag is true
    caps.engine[2] = 0;
    caps.engine[3] = 1;
    caps.engine[4] = 12;
    char text[256];
    const size_t n = g_snes_codec.write(&caps, text, sizeof text, g_snes_codec.user);
    ASSERT_EQ(n, std::strlen(text));
    EXPECT_STREQ(text,
                 ",\"widescreen\":true,\"widescreen_hud\":false,\"ignore_aspect\":true,\"ws_extra\":12");
    // It did not fit: nothing usable, and a length the lobby client refuses.
    char small[20];
    EXPECT_EQ(snes_caps_write(&caps, small, sizeof small, nullptr), SIZE_MAX);
    EXPECT_STREQ(g_snes_codec.version, "0.1.0");
    EXPECT_EQ(snes_lobby_caps_codec(), &g_snes_codec);

    VNetMatchCaps back{};
    back.input_delay = 9;  // the codec reads its own keys only
    g_snes_codec.parse(("{" + std::string(text + 1) + "}").c_str(), &back, nullptr);
    EXPECT_EQ(back.engine[1], 1);
    EXPECT_EQ(back.engine[2], 0);
    EXPECT_EQ(back.engine[3], 1);
    EXPECT_EQ(back.engine[4], 12);
    EXPECT_EQ(back.input_delay, 9);
}

TEST(SnesCaps, ParseGivesDefaultsForMissingOrMistypedKeys) {
    struct Case {
        const char* json;
        int widescreen, hud, ignore_aspect, extra;
    } const cases[] = {
        {"{}", 0, 1, 0, 0},
        {"{\"widescreen\":true,\"ignore_aspect\":true}", 1, 1, 1, 0},  // no widescreen_hud: on
        {"{\"widescreen_hud\":false,\"ws_extra\":-3}", 0, 0, 0, 0},    // negative: 0
        {"{\"ws_extra\":\"7\"}", 0, 1, 0, 0},                          // a string is no number
        {"{\"widescreen\":\"true\",\"widescreen_hud\":\"false\",\"ignore_aspect\":1}", 0, 1, 0, 0},
        {"{\"ws_extra\":40}", 0, 1, 0, 40},
        {"not json", 0, 1, 0, 0},
        {nullptr, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "(null)");
        VNetMatchCaps caps{};
        for (int& v : caps.engine) v = 55;
        snes_caps_parse(c.json, &caps, nullptr);
        EXPECT_EQ(caps.engine[1], c.widescreen);
        EXPECT_EQ(caps.engine[2], c.hud);
        EXPECT_EQ(caps.engine[3], c.ignore_aspect);
        EXPECT_EQ(caps.engine[4], c.extra);
        EXPECT_EQ(caps.engine[0], 55);
        EXPECT_EQ(caps.engine[5], 55);
    }
}

TEST(SnesCaps, ConversionsRoundTripEveryField) {
    SnesMatchCaps snes{};
    snes.valid = 1;
    snes.widescreen = 1;
    snes.widescreen_hud = 1;
    snes.ignore_aspect = 1;
    snes.input_delay = 5;
    snes.ws_extra = 8;
    snes.force_turn = 1;
    snes.force_input_relay = 1;
    snes.rollback = 1;
    snes.prediction = 4;
    snes.mod_plan_count = 2;
    snes.mod_plan[0] = pkg("one", "1.0");
    snes.mod_plan[15] = pkg("last", "9.9");
    lobby_copy_text(snes.mod_set, sizeof snes.mod_set, "one@1.0/a");
    lobby_copy_text(snes.mod_cosmetic_allow, sizeof snes.mod_cosmetic_allow, "one@1.0");

    VNetMatchCaps engine;
    std::memset(&engine, 0x5A, sizeof engine);
    snes_caps_to_engine(&snes, &engine);
    EXPECT_EQ(engine.engine[1], 1);
    EXPECT_EQ(engine.engine[2], 1);
    EXPECT_EQ(engine.engine[3], 1);
    EXPECT_EQ(engine.engine[4], 8);
    EXPECT_EQ(engine.input_prediction, 4);
    EXPECT_STREQ(engine.mod_plan[15].id, "last");
    // Fields the SNES layout does not carry come back as 0.
    EXPECT_EQ(engine.relay_host, 0);
    EXPECT_EQ(engine.relay_via_ice, 0);
    EXPECT_EQ(engine.session_variant, 0);
    EXPECT_EQ(engine.engine[0], 0);

    SnesMatchCaps back;
    std::memset(&back, 0x5A, sizeof back);
    snes_caps_from_engine(&engine, &back);
    EXPECT_EQ(std::memcmp(&back, &snes, sizeof snes), 0);
}

// ---- the host ---------------------------------------------------------------------------------

struct HookSeen {
    int calls = 0;
    const void* arg = nullptr;
};

class SnesHostLobby : public ::testing::Test {
   protected:
    void SetUp() override { vantrel_netplay_host_shutdown(); }
    void TearDown() override {
        vantrel_netplay_host_shutdown();
        g_lc.in_lobby = g_lc.is_host = 0;
        g_lc.caps = VNetMatchCaps{};
    }
    PlatformDiagCapture m_diag;
};

TEST_F(SnesHostLobby, InitRefusesAMissingGameAndConfiguresTheLobbyClientForSnes) {
    const SnesHostLobbyConfig no_name = {"", "1.0", "netplay_lan_lobby.txt", "Netplay Lobby"};
    EXPECT_EQ(snes_host_lobby_init(nullptr, nullptr), -1);
    EXPECT_EQ(snes_host_lobby_init(&no_name, nullptr), -1);
    EXPECT_EQ(snes_host_lobby_callbacks(), nullptr);

    struct Case {
        int players, seats;
    } const cases[] = {{2, 2}, {3, 3}, {4, 4}, {0, 4}, {1, 4}, {5, 4}, {-2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.players);
        const SnesHostLobbyConfig config = {"Star Game", "2.1", "netplay_lan_lobby.txt", "Netplay Lobby"};
        SnesHostLobbyOptions options{};
        options.ready_after_rematch = 1;
        options.lobby_players = c.players;
        ASSERT_EQ(snes_host_lobby_init(&config, &options), 0);
        ASSERT_NE(snes_host_lobby_callbacks(), nullptr);
        EXPECT_STREQ(g_cfg.platform, "snes");
        EXPECT_STREQ(g_cfg.env_prefix, "SNES_NET_");
        EXPECT_EQ(g_cfg.max_seats, c.seats);
        EXPECT_STREQ(g_lc.game_name, "Star Game");
        EXPECT_STREQ(vnet_lobby_game_version(), "2.1");
        EXPECT_EQ(g_netplay_host.config.slots_map_to_seats, 1);
        EXPECT_EQ(g_netplay_host.config.ready_after_rematch, 1);
        EXPECT_EQ(g_netplay_host.config.auto_ready_guest, 0);
        EXPECT_EQ(g_netplay_host.config.mod_ops, &g_snes_mods);
        EXPECT_EQ(g_netplay_host.config.caps_codec, &g_snes_codec);
        vantrel_netplay_host_shutdown();
    }

    // The first hello names the game.
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start());
    const SnesHostLobbyConfig config = {"Star Game", "2.1", "netplay_lan_lobby.txt", "Netplay Lobby"};
    ASSERT_EQ(snes_host_lobby_init(&config, nullptr), 0);
    const VantrelLauncherCNetplayCallbacks* t = snes_host_lobby_callbacks();
    vnet_lobby_set_display_name("Hana");
    t->set_url(nullptr, lobby.url().c_str());
    ASSERT_EQ(t->connect(nullptr), 0);
    const json hello =
        lobby.wait_for(lobby_ev("op", "op", "hello"), PELLORY_TEST_PATIENCE_MS, vnet_lobby_pump);
    ASSERT_FALSE(hello.is_null());
    EXPECT_EQ(hello["message"]["game_name"], "Star Game");
    EXPECT_EQ(hello["message"]["display_name"], "Hana");
}

TEST_F(SnesHostLobby, MatchCapsOutsideARoomAreAZeroedRecord) {
    g_lc.caps = VNetMatchCaps{};
    g_lc.caps.engine[1] = 1;  // stale bytes of caps that are not valid
    g_lc.caps.input_delay = 9;
    const SnesMatchCaps* caps = snes_lobby_match_caps();
    ASSERT_NE(caps, nullptr);
    const SnesMatchCaps zero{};
    EXPECT_EQ(std::memcmp(caps, &zero, sizeof zero), 0);
    g_lc.caps.valid = 1;
    EXPECT_EQ(snes_lobby_match_caps()->widescreen, 1);
    EXPECT_EQ(snes_lobby_match_caps()->input_delay, 9);
    SnesAutomatchRuleset ruleset{};
    EXPECT_EQ(snes_lobby_automatch_ruleset_get(0, nullptr), 0);
    EXPECT_EQ(snes_lobby_automatch_ruleset_get(-1, &ruleset), 0);
}

// A launch from a room takes the room's widescreen columns, forced TURN and rollback flag; outside
// a room the plan says the room gave no columns.
TEST_F(SnesHostLobby, LaunchPlanTakesTheRoomsCaps) {
    unsetenv("SNES_NET_MODE");
    VantrelLauncherCNetplayLaunch launch{};
    launch.valid = 1;
    launch.input_delay = -1;
    SnesHostLaunchPlan plan{};

    g_lc.caps = VNetMatchCaps{};
    snes_host_app_apply_launch(&launch, &plan);
    EXPECT_EQ(plan.ws_extra, -1);
    EXPECT_EQ(plan.config.force_turn, 0);
    EXPECT_EQ(plan.config.rollback, 0);

    g_lc.caps.valid = 1;
    g_lc.caps.engine[4] = 12;  // the SNES codec's widescreen columns
    g_lc.caps.force_turn = 1;
    g_lc.caps.rollback = 1;
    snes_host_app_apply_launch(&launch, &plan);
    EXPECT_EQ(plan.pending, 1);
    EXPECT_EQ(plan.ws_extra, 12);
    EXPECT_EQ(plan.config.force_turn, 1);
    EXPECT_EQ(plan.config.rollback, 1);
    g_lc.caps = VNetMatchCaps{};
}

// Caps republished by a setter carry no settings block: their widescreen switches are 0 unless
// the game's hook sets them; the create and the start carry the launcher's block.
TEST_F(SnesHostLobby, WidescreenFlagsComeFromTheSettingsBlockOrTheHook) {
    FakeLobby lobby;
    ASSERT_TRUE(lobby.start());
    ASSERT_TRUE(lobby.command_done({{"cmd", "rooms"}, {"host_caps", true}}));
    static HookSeen seen;
    seen = HookSeen{};
    for (const bool hook : {false, true}) {
        SCOPED_TRACE(hook ? "with the game's hook" : "without a hook");
        const SnesHostLobbyConfig config = {"Star Game", "2.1", "netplay_lan_lobby.txt", "Netplay Lobby"};
        SnesHostLobbyOptions options{};
        if (hook)
            options.fill_caps = [](void* user, const void* arg, SnesMatchCaps* caps) {
                HookSeen* s = static_cast<HookSeen*>(user);
                s->calls++;
                s->arg = arg;
                caps->widescreen_hud = 1;
                caps->ws_extra = 3;
            };
        options.fill_caps_user = &seen;
        ASSERT_EQ(snes_host_lobby_init(&config, &options), 0);
        const VantrelLauncherCNetplayCallbacks* t = snes_host_lobby_callbacks();
        t->set_url(nullptr, lobby.url().c_str());
        ASSERT_EQ(t->connect(nullptr), 0);
        pellory_test_wait_until([] {
            vnet_lobby_pump();
            return vnet_lobby_ready() != 0;
        });
        ASSERT_EQ(vnet_lobby_ready(), 1);

        LauncherSettings settings{};
        settings.widescreen = 4;  // taken as 1
        settings.ignore_aspect_ratio = 1;
        char bind[VANTREL_NETPLAY_ENDPOINT_BYTES] = "";
        ASSERT_EQ(t->create(nullptr, "Arena", bind, "", &settings, 0, 2), 0);
        const json create =
            lobby.wait_for(lobby_ev("op", "op", "create"), PELLORY_TEST_PATIENCE_MS, vnet_lobby_pump);
        ASSERT_FALSE(create.is_null());
        const json& created = create["message"]["match_caps"];
        EXPECT_EQ(created["widescreen"], true);
        EXPECT_EQ(created["ignore_aspect"], true);
        EXPECT_EQ(created["widescreen_hud"], hook);
        EXPECT_EQ(created["ws_extra"], hook ? 3 : 0);
        if (hook) {
            EXPECT_EQ(seen.arg, &settings);
        }

        pellory_test_wait_until([] {
            vnet_lobby_pump();
            return vnet_lobby_in_lobby() != 0;
        });
        ASSERT_EQ(vnet_lobby_in_lobby(), 1);
        ASSERT_EQ(t->input_delay_set(nullptr, 4), 0);
        const json set =
            lobby.wait_for(lobby_ev("op", "op", "set_match_caps"), PELLORY_TEST_PATIENCE_MS, vnet_lobby_pump);
        ASSERT_FALSE(set.is_null());
        const json& republished = set["message"]["match_caps"];
        EXPECT_EQ(republished["widescreen"], false);
        EXPECT_EQ(republished["ignore_aspect"], false);
        EXPECT_EQ(republished["widescreen_hud"], hook);
        if (hook) {
            EXPECT_EQ(seen.arg, nullptr);
        }
        vantrel_netplay_host_shutdown();
    }
}

TEST_F(SnesHostLobby, RefusalTextsAreCutAndCleanedBeforeTheLauncherShowsThem) {
    const SnesHostLobbyConfig config = {"Star Game", "2.1", "netplay_lan_lobby.txt", "Netplay Lobby"};
    ASSERT_EQ(snes_host_lobby_init(&config, nullptr), 0);
    const VantrelLauncherCNetplayCallbacks* t = snes_host_lobby_callbacks();
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string long_text;
    for (int i = 0; i < 20; i++) long_text += emoji;
    struct Case {
        const char* what;
        std::string code;
        std::string shown;
    } const cases[] = {
        {"plain code", "lan_rejoin_failed", "lan_rejoin_failed"},
        {"peer text with line breaks", "refused:\r\nevil\x1b[2J\x7f", "refused:evil[2J"},
        {"peer text with a right-to-left override and a C1 control",
         "refused:\xe2\x80\xae"
         "sdrawkcab\xc2\x9b",
         "refused:sdrawkcab"},
        {"cut on a character boundary", long_text, long_text.substr(0, 60)},
        {"200 bytes", std::string(200, 'x'), std::string(63, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        snes_host_lobby_set_runtime_error(c.code.c_str());
        EXPECT_EQ(std::string(t->last_error(nullptr)), c.shown);
    }
    snes_host_lobby_set_runtime_error(nullptr);
    EXPECT_STREQ(t->last_error(nullptr), "");
}

// The launcher opens on its Netplay page while the host holds a code it has not shown: at start-up,
// the one the program that ran the match handed over. Said once, it is pending no more.
TEST_F(SnesHostLobby, ACodeHandedOverIsPendingUntilTheLauncherTakesIt) {
    const SnesHostLobbyConfig config = {"Star Game", "2.1", "netplay_lan_lobby.txt", "Netplay Lobby"};
    EXPECT_EQ(snes_host_lobby_error_pending(), 0) << "no host";
    ASSERT_EQ(snes_host_lobby_init(&config, nullptr), 0);
    EXPECT_EQ(snes_host_lobby_error_pending(), 0);
    // The program that ran the match, from an online room.
    snes_host_lobby_set_runtime_error("connect_timeout_ice");
    EXPECT_EQ(vantrel_netplay_host_hand_over_rematch(), 0);
    snes_host_lobby_shutdown();
    // The program started after it.
    ASSERT_EQ(snes_host_lobby_init(&config, nullptr), 0);
    EXPECT_EQ(snes_host_lobby_error_pending(), 1);
    const VantrelLauncherCNetplayCallbacks* t = snes_host_lobby_callbacks();
    EXPECT_STREQ(t->last_error(nullptr), "connect_timeout_ice");
    t->clear_last_error(nullptr);
    EXPECT_EQ(snes_host_lobby_error_pending(), 0);
}

// Every slot of the table is filled except the eleven of features this host does not offer.
TEST_F(SnesHostLobby, TableLeavesExactlyTheUnofferedSlotsEmpty) {
    const SnesHostLobbyConfig config = {"Star Game", "2.1", "netplay_lan_lobby.txt", "Netplay Lobby"};
    ASSERT_EQ(snes_host_lobby_init(&config, nullptr), 0);
    const VantrelLauncherCNetplayCallbacks* t = snes_host_lobby_callbacks();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->user_data, nullptr);
    static_assert(sizeof(VantrelLauncherCNetplayCallbacks) == 127 * sizeof(void*), "user data and 126 slots");
    void* slots[127];
    std::memcpy(slots, t, sizeof slots);
    const int expected_null[] = {43, 44, 49, 53, 54, 55, 77, 78, 79, 83, 118};
    for (int slot = 1; slot <= 126; slot++) {
        const bool want_null =
            std::find(std::begin(expected_null), std::end(expected_null), slot) != std::end(expected_null);
        EXPECT_EQ(slots[slot] == nullptr, want_null) << "slot " << slot;
    }
    EXPECT_EQ(reinterpret_cast<void*>(t->pump), slots[5]);
}

}  // namespace
