// Guards the lobby client's configuration and identity against wrong clamps, an environment
// pair resolved the wrong way round (or its disagreement reported more than once per process),
// an empty game version, a fingerprint stored in the wrong case or from bad text, texts cut
// inside a UTF-8 character, and a disconnect that loses the identity or keeps room state.
#include "netplay/vnet_lobby_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lobby_fixture.h"
#include "netplay/vnet_lobby_client_internal.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "test_wait.h"

namespace {

// Exercises the lobby client's settings and identity without any server. Most cases call the
// setters in this process and compare the public getters with the globals g_cfg and g_lc behind
// them. Those globals and the environment outlive a test, so the fixture puts both back before and
// after each one. What happens once per process cannot be seen that way, so the last test starts a
// child with conflicting variables, sends it commands and reads its JSON events. Both clean-ups
// loop over this list, so a variable that a test sets must be named here or it leaks into the next
// test.
const char* const ENV_NAMES[] = {"VNET_LOBBY_URL", "VNET_LOBBY_GAME_VERSION", "SNES_NET_LOBBY_URL",
                                 "SNES_NET_GAME_VERSION"};

class LobbyIdentity : public ::testing::Test {
   protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // The order matters: a disconnect keeps the identity and the display name, so these are reset
    // by calls of their own afterwards.
    static void reset() {
        // Goes first because vnet_lobby_set_game_identity reads the version variables; an override
        // still set would be stored by the reset itself.
        for (const char* name : ENV_NAMES) platform_env_set(name, nullptr);
        vnet_lobby_disconnect();
        // The same values that ConfigurationClamps expects for a null platform, zero seat counts
        // and a null prefix.
        g_cfg = VNetLobbyCfg{"unknown", 4, 2, ""};
        vnet_lobby_set_game_identity(nullptr, nullptr);
        // An empty string rather than null, since null leaves the stored name as it was.
        vnet_lobby_set_display_name("");
    }
    // Passes null for the game name and version, so a test that needs an identity sets it
    // separately.
    static void configure(const char* prefix, int max_seats = 4, int automatch = 2,
                          const char* platform = "snes") {
        const VNetLobbyConfig config{nullptr, nullptr, platform, max_seats, automatch, prefix};
        vnet_lobby_configure(&config);
    }
};

TEST_F(LobbyIdentity, ConfigurationClamps) {
    // Zero and negative counts take the defaults, 4 seats and 2 for automatch, while other values
    // are clamped: 1 is raised to 2 and 9 seats are lowered to 8.
    struct Case {
        int max_seats, automatch;
        int want_seats, want_automatch;
    } cases[] = {{0, 0, 4, 2}, {1, 1, 2, 2}, {5, 3, 5, 3}, {9, 7, 8, 7}, {-3, -1, 4, 2}};
    for (const Case& c : cases) {
        configure("", c.max_seats, c.automatch);
        EXPECT_EQ(g_cfg.max_seats, c.want_seats) << c.max_seats;
        EXPECT_EQ(g_cfg.automatch_seats, c.want_automatch) << c.automatch;
    }
    // 30 characters go in and 23 stay; the rest is cut off and the prefix is not refused.
    configure(std::string(30, 'P').c_str());
    EXPECT_EQ(std::string(g_cfg.env_prefix), std::string(23, 'P'));
    configure(nullptr, 4, 2, nullptr);
    EXPECT_STREQ(g_cfg.env_prefix, "");
    EXPECT_STREQ(g_cfg.platform, "unknown");
    // The label is cut to its first 15 characters.
    configure("", 4, 2, "a-very-long-platform-label");
    EXPECT_STREQ(g_cfg.platform, "a-very-long-pla");

    // A game name sets the whole identity; a version alone keeps the name.
    const VNetLobbyConfig named{"Game", "1.2", "snes", 4, 2, ""};
    vnet_lobby_configure(&named);
    EXPECT_STREQ(g_lc.game_name, "Game");
    EXPECT_STREQ(vnet_lobby_game_version(), "1.2");
    const VNetLobbyConfig version_only{nullptr, "1.3", "snes", 4, 2, ""};
    vnet_lobby_configure(&version_only);
    EXPECT_STREQ(g_lc.game_name, "Game");
    EXPECT_STREQ(vnet_lobby_game_version(), "1.3");
    // A null configuration leaves the stored version alone.
    vnet_lobby_configure(nullptr);
    EXPECT_STREQ(vnet_lobby_game_version(), "1.3");
}

// A missing or empty version is stored as "dev", so the version is never empty. The "+local"
// ending is what turns the strict filter off here; "dev" itself stays strict. The last case gives
// 40 digits, of which 31 are kept.
TEST_F(LobbyIdentity, VersionsAndTheStrictFilter) {
    struct Case {
        const char* given;
        const char* stored;
        int strict;
    } cases[] = {
        {nullptr, "dev", 1},
        {"", "dev", 1},
        {"1.0.4", "1.0.4", 1},
        {"1.0.4+local", "1.0.4+local", 0},
        {"0123456789012345678901234567890123456789", "0123456789012345678901234567890", 1},
    };
    for (const Case& c : cases) {
        vnet_lobby_set_game_identity("Game", c.given);
        EXPECT_STREQ(vnet_lobby_game_version(), c.stored) << (c.given ? c.given : "(null)");
        EXPECT_EQ(vnet_lobby_version_filter_strict(), c.strict) << (c.given ? c.given : "(null)");
    }
    // A name cut at 63 bytes drops a character that does not fit whole.
    const std::string name = std::string(62, 'n') + "\xC3\xA9";  // 'é' at bytes 62-63
    vnet_lobby_set_game_identity(name.c_str(), "1");
    // The name is 64 bytes long. A plain cut at 63 would keep the first byte of the two-byte
    // character alone, so the cut falls back to 62.
    EXPECT_EQ(std::string(g_lc.game_name), std::string(62, 'n'));
}

TEST_F(LobbyIdentity, ForcedVersionFromEitherVariableOfThePair) {
    // The twin's name is this prefix followed by the part after VNET_LOBBY_, here GAME_VERSION;
    // without the prefix the second variable is not read.
    configure("SNES_NET_");
    PlatformDiagCapture capture;
    // No case gives two different non-empty values: that would add the disagreement line, which
    // comes once per process, and upset the count of one line below.
    struct Case {
        const char* general;  // VNET_LOBBY_GAME_VERSION
        const char* twin;     // SNES_NET_GAME_VERSION
        const char* stored;
    } cases[] = {
        {nullptr, nullptr, "0.1"}, {"", "", "0.1"},       {nullptr, "2.0", "2.0"},
        {"3.0", nullptr, "3.0"},   {"3.0", "3.0", "3.0"}, {"", "4.0", "4.0"},
    };
    for (const Case& c : cases) {
        platform_env_set("VNET_LOBBY_GAME_VERSION", c.general);
        platform_env_set("SNES_NET_GAME_VERSION", c.twin);
        // Cleared just before the call under test, so that the lines counted below are its own.
        capture.clear();
        vnet_lobby_set_game_identity("Game", "0.1");
        EXPECT_STREQ(vnet_lobby_game_version(), c.stored);
        // Works because no override in the table is "0.1", the version the build passes.
        const bool forced = std::strcmp(c.stored, "0.1") != 0;
        // A forced version turns the strict filter off, even though "2.0" has no "+local" ending.
        EXPECT_EQ(vnet_lobby_version_filter_strict(), forced ? 0 : 1);
        if (forced) {
            const std::string line =
                std::string("vnet_lobby: game_version FORCED to \"") + c.stored +
                "\" by VNET_LOBBY_GAME_VERSION / SNES_NET_GAME_VERSION (this build is really "
                "\"0.1\"). Testing override -- both peers must be the same build.";
            // An assertion that ends the test, because the next line reads element 0.
            ASSERT_EQ(capture.texts("vnet_lobby").size(), 1u);
            EXPECT_EQ(capture.texts("vnet_lobby")[0], line);
        } else {
            EXPECT_TRUE(capture.texts("vnet_lobby").empty());
        }
    }
    // Without a prefix only the VNET_ variable counts, and the line names no twin.
    configure("");
    // The twin still holds "4.0" from the last case, so getting "0.1" below shows that it is
    // ignored without a prefix.
    platform_env_set("VNET_LOBBY_GAME_VERSION", nullptr);
    vnet_lobby_set_game_identity("Game", "0.1");
    EXPECT_STREQ(vnet_lobby_game_version(), "0.1");
    platform_env_set("VNET_LOBBY_GAME_VERSION", "5.0");
    capture.clear();
    // With a null version the build counts as "dev", and the line must name that as the real
    // version beside the forced "5.0".
    vnet_lobby_set_game_identity("Game", nullptr);
    EXPECT_EQ(capture.count_containing("by VNET_LOBBY_GAME_VERSION (this build is really \"dev\")"), 1u);
}

// Goes through the choices in turn: the built-in address with nothing set, the twin alone, the
// twin beside an empty VNET_LOBBY_URL, and last VNET_LOBBY_URL winning while the twin is still
// set.
TEST_F(LobbyIdentity, DefaultUrlFromThePairOrTheBuild) {
    configure("SNES_NET_");
    EXPECT_STREQ(vnet_lobby_default_url(), "ws://localhost:8765/");
    platform_env_set("SNES_NET_LOBBY_URL", "ws://10.0.0.1:9000/");
    EXPECT_STREQ(vnet_lobby_default_url(), "ws://10.0.0.1:9000/");
    platform_env_set("VNET_LOBBY_URL", "");
    EXPECT_STREQ(vnet_lobby_default_url(), "ws://10.0.0.1:9000/") << "an empty value counts as unset";
    // 5,006 characters must come back whole, so the address may not pass through a shorter fixed
    // buffer.
    const std::string long_url = "ws://" + std::string(5000, 'h') + "/";
    platform_env_set("VNET_LOBBY_URL", long_url.c_str());
    EXPECT_EQ(std::string(vnet_lobby_default_url()), long_url);
}

// A fingerprint is accepted only as exactly 64 hex digits. Upper case is accepted too but stored
// in lower case, which is why each accepted case is compared with `lower`.
TEST_F(LobbyIdentity, Fingerprints) {
    const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Case {
        std::string given;
        bool accepted;
    } cases[] = {
        {lower, true},
        {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", true},
        {lower.substr(0, 63), false},
        {lower + "0", false},
        {lower.substr(0, 63) + "g", false},
        {"", false},
    };
    PlatformDiagCapture capture;
    for (const Case& c : cases) {
        // Stores a good fingerprint first, so that a refused one is seen to clear the old value
        // and not merely to leave an empty one empty.
        vnet_lobby_set_disc_fp(lower.c_str());
        capture.clear();
        vnet_lobby_set_disc_fp(c.given.c_str());
        EXPECT_EQ(std::string(vnet_lobby_disc_fp()), c.accepted ? lower : "") << c.given;
        // The line shows just the first 16 digits, and a refused fingerprint must not produce it.
        EXPECT_EQ(capture.count_containing("vnet_lobby: rom fingerprint 0123456789abcdef... (disc_fp)"),
                  c.accepted ? 1u : 0u);
    }
    vnet_lobby_set_disc_fp(nullptr);
    EXPECT_STREQ(vnet_lobby_disc_fp(), "");
}

TEST_F(LobbyIdentity, PreferencesAndGetters) {
    // The setter returns the value it stored, with any non-zero input such as 5 brought to 1.
    EXPECT_EQ(vnet_lobby_set_allow_spectators(5), 1);
    EXPECT_EQ(vnet_lobby_allow_spectators_pref(), 1);
    EXPECT_EQ(vnet_lobby_set_allow_spectators(0), 0);
    vnet_lobby_set_display_name(std::string(80, 'd').c_str());
    EXPECT_EQ(std::string(vnet_lobby_display_name()), std::string(63, 'd'));
    // Null is no change, unlike the empty string that the fixture uses to clear the name.
    vnet_lobby_set_display_name(nullptr);
    EXPECT_EQ(std::string(vnet_lobby_display_name()), std::string(63, 'd'));
    EXPECT_EQ(vnet_lobby_connected(), 0);
    EXPECT_EQ(vnet_lobby_ready(), 0);
    EXPECT_STREQ(vnet_lobby_url(), "");
    // Written straight into the state, as no server is there to cause an error.
    g_lc.join.last_error[0] = 'x';
    vnet_lobby_clear_last_error();
    EXPECT_STREQ(vnet_lobby_join_info()->last_error, "");
}

TEST_F(LobbyIdentity, DisconnectKeepsTheIdentityAndClearsTheRest) {
    vnet_lobby_set_display_name("Player");
    vnet_lobby_set_game_identity("Game", "1.4");
    // From here the session state is filled in by hand, each field with a value other than its
    // reset value, so that one the disconnect misses shows up.
    std::strcpy(g_lc.player_id, "p-9");
    g_lc.in_lobby = 1;
    g_lc.list_count = 3;
    g_lc.chat_count = 5;
    g_lc.turn.valid = 1;
    std::strcpy(g_lc.turn.password, "secret");
    g_lc.member_count = 2;
    g_lc.pending_count = 4;
    for (int& rtt : g_lc.member_rtt_ms) rtt = 40;
    vnet_lobby_disconnect();
    EXPECT_STREQ(vnet_lobby_display_name(), "Player");
    EXPECT_STREQ(g_lc.game_name, "Game");
    EXPECT_STREQ(vnet_lobby_game_version(), "1.4");
    EXPECT_EQ(g_lc.sock, -1);
    EXPECT_STREQ(g_lc.player_id, "");
    // One sum covers six fields: all were set to positive numbers, so one left as it was makes the
    // sum non-zero.
    EXPECT_EQ(g_lc.in_lobby + g_lc.list_count + g_lc.chat_count + g_lc.turn.valid + g_lc.member_count +
                  g_lc.pending_count,
              0);
    EXPECT_STREQ(g_lc.turn.password, "");
    // A round trip that is not known is -1, since 0 could be read as a measured time.
    for (int rtt : g_lc.member_rtt_ms) EXPECT_EQ(rtt, -1);
}

// The disagreement between the two variables of a pair is reported once in a process, whichever
// pair and however often it is read: seen from a fresh np_peer process.
TEST(LobbyEnvironment, DisagreementIsReportedOncePerProcess) {
    // Set before the child starts, so that it finds both pairs already in disagreement in its
    // environment.
    platform_env_set("VNET_LOBBY_GAME_VERSION", "1.0");
    platform_env_set("SNES_NET_GAME_VERSION", "2.0");
    platform_env_set("VNET_LOBBY_URL", "ws://127.0.0.1:1/");
    platform_env_set("SNES_NET_LOBBY_URL", "ws://127.0.0.1:2/");
    JsonChild peer;
    const bool started = peer.start({lobby_test_np_peer()});
    // Done before the assertion, so that a failed start cannot leave the variables set for later
    // tests in this process.
    for (const char* name : ENV_NAMES) platform_env_set(name, nullptr);
    ASSERT_TRUE(started);
    peer.command({{"cmd", "configure"},
                  {"game_name", "Game"},
                  {"game_version", "0.1"},
                  {"platform", "snes"},
                  {"env_prefix", "SNES_NET_"}});
    peer.command({{"cmd", "identity"}, {"name", "Game"}, {"version", "0.2"}});
    peer.command({{"cmd", "status"}});
    const nlohmann::json status = peer.wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS);
    ASSERT_FALSE(status.is_null());
    peer.wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS);
    // Three commands went out, so the third status is awaited to see the state after all of them.
    const nlohmann::json last = peer.wait_for(lobby_ev("status"), PELLORY_TEST_PATIENCE_MS);
    ASSERT_FALSE(last.is_null());
    EXPECT_EQ(last["game_version"], "1.0");
    EXPECT_EQ(last["version_filter_strict"], 0);
    EXPECT_EQ(last["default_url"], "ws://127.0.0.1:1/");
    int disagree = 0, forced = 0;
    for (const nlohmann::json& e : peer.events("diag")) {
        const std::string text = e["text"];
        if (text.find("disagree") != std::string::npos) {
            disagree++;
            EXPECT_EQ(
                text,
                "vnet_lobby: VNET_LOBBY_GAME_VERSION=\"1.0\" and SNES_NET_GAME_VERSION=\"2.0\" disagree; "
                "using VNET_LOBBY_GAME_VERSION");
        }
        if (text.find("FORCED") != std::string::npos) forced++;
    }
    // Both pairs differ, yet only the version pair is reported: it is read first, when the
    // identity is set, and that uses up the one report.
    EXPECT_EQ(disagree, 1);
    // Unlike the disagreement, the override is reported each time the identity is set: once by
    // "configure" and once by "identity".
    EXPECT_EQ(forced, 2);
    peer.command({{"cmd", "quit"}});
    EXPECT_EQ(peer.stop(), 0);
}

}  // namespace
