// The netplay pages' per-frame duties over a real launcher model and a scripted netplay table:
// error codes turned into the player's sentences (and into dialog state) and cleared once, the
// block list pushed only when it or the connection is new, and a pending match taken into the
// settings block only with a verified game copy, a refused one said to the table as refused and not
// as handed to the game. And the list of the reasons a match ends with,
// against a reason constant defined beside it: on no list, it has no sentence, no test sees it,
// and the player is shown its raw word.
#include "launcher/ui/netplay_errors.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fake_netplay_table.h"
#include "launcher_screen_fixture.h"
#include "netplay/snes_netplay_end_reason.h"
#include "netplay/vantrel_moderation.h"
#include "platform/platform_diag.h"
#include "test_support.h"

namespace {

// What the status line keeps of a sentence: 159 bytes.
std::string status_of(const char* sentence) {
    return std::string(sentence).substr(0, 159);
}

class NetplayDuties : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        ASSERT_TRUE(model->netplay_on);
        np_push_blocks_reset();
    }
    // Shows `code` once through the table; the status line afterwards.
    std::string ingest(const FakeNetplayTable::Text& code) {
        np.on_text("last_error", {code});
        np_ingest_last_error(model.get(), np.table());
        return model->np_status;
    }

    FakeNetplayTable np;
};

// ---- error codes -------------------------------------------------------------------------------

TEST_F(NetplayDuties, CodesBecomeSentencesAndAreClearedOnce) {
    std::string long_code;
    for (int i = 0; i < 500; i++) long_code += "\xC3\xA9";  // 1,000 bytes of "é"
    struct Case {
        const char* name;
        std::string code;
        int via_ice;  // relay_via_ice_get's answer, -1 without the slot
        FakeNetplayTable::Text automatch_error;
        std::string want;
    } const cases[] = {
        {"password", "password_invalid", 0, "",
         "That password can't be used. Use a shorter one without control characters."},
        {"players", "need_players", 0, "", "Need at least two players in the lobby before starting."},
        {"endpoints", "missing_endpoints", 0, "",
         "Peer connection info missing — have guests rejoin, then retry Play."},
        {"relay code", "ice_not_connected", 0, "",
         status_of(launcher_model_relay_error_text("ice_not_connected", 0))},
        {"relay over the host", "relay_unavailable", 0, "",
         status_of(launcher_model_relay_error_text("relay_unavailable", 0))},
        {"relay over ICE", "relay_unavailable", 1, "",
         status_of(launcher_model_relay_error_text("relay_unavailable", 1))},
        {"relay without the slot", "relay_unavailable", -1, "",
         status_of(launcher_model_relay_error_text("relay_unavailable", 0))},
        {"seat one", "host_slot_fixed", 0, "",
         "Host stays in seat 1. Rearrange guests among the other seats."},
        {"outdated server", "not_all_ready", 0, "",
         "Lobby server is outdated (ready gate). Retry Play, or update the lobby server."},
        {"mods", "peer_needs_mods", 0, "",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod "
         "off."},
        {"too many mods", "mod_offer_too_large", 0, "",
         "Too many mods installed to announce to the lobby. Remove some and try again."},
        // Reasons a match ends with, true for any number of seats.
        {"a player gone", "peer_disconnected", 0, "", "Another player stopped responding. Rejoin to retry."},
        {"a player left", "peer_left", 0, "", "The match ended: a player left it. Rejoin to play again."},
        {"LAN time-out", "connect_timeout_lan", 0, "",
         "LAN connection timed out. Check the address, firewall, and that every player is still in the "
         "lobby."},
        {"no network path", "ice_failed", 0, "",
         "Online connection failed: no network path to another player was found. Allow the game through "
         "your firewall, then rejoin and retry."},
        {"other mods", "mod_set_mismatch", 0, "",
         "A player's mods differ from the host's. Open Mods to match the host's set, then rejoin."},
        {"start failed: where its message is", "netplay_start_failed", 0, "",
         "Netplay could not start. See the message on the terminal the game was started from (its standard "
         "error), then retry."},
        {"a reason of a later build", "unknown_reason", 0, "",
         "The match ended for a reason this version of the game does not know (a player may have a newer "
         "one). Update the game, then rejoin."},
        {"another revision of the ROM", "boot_digest_mismatch", 0, "",
         "The players are running different revisions of the ROM. Everyone must use the same ROM file, then "
         "rejoin."},
        {"cooldown with a reason", "cooldown", 0, "Declined twice", "Matchmaking: Declined twice"},
        {"cooldown, empty reason", "cooldown", 0, "", "Matchmaking: Cooldown For Declining"},
        {"cooldown, null reason", "cooldown", 0, std::nullopt, "Matchmaking: Cooldown For Declining"},
        // The lobby service's own words and texts are shown as they are.
        {"unknown", "room_full", 0, "", "Lobby error: room_full"},
        {"case matters", "Need_Players", 0, "", "Lobby error: Need_Players"},
        {"server text", "Room is locked: 100%s ##", 0, "", "Lobby error: Room is locked: 100%s ##"},
        {"control characters", "bad\x01\ncode\x7f!", 0, "", "Lobby error: badcode!"},
        {"1,000 bytes", long_code, 0, "", "Lobby error: " + long_code.substr(0, 120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        np.clear_log();
        np.on("clear_last_error");
        if (c.via_ice < 0)
            np.off("relay_via_ice_get");
        else
            np.on("relay_via_ice_get", {c.via_ice});
        np.on_text("automatch_error", {c.automatch_error});
        std::snprintf(model->np_status, sizeof model->np_status, "%s", "old");
        EXPECT_EQ(ingest(c.code), c.want);
        EXPECT_EQ(np.calls("clear_last_error"), 1);
    }
    // Without the automatch slot the cooldown text is the default.
    np.off("automatch_error");
    EXPECT_EQ(ingest("cooldown"), "Matchmaking: Cooldown For Declining");
}

// Regression: a match the launcher started that could not take its address ended the program with
// the reason on the terminal alone. Back in the launcher, the player reads what failed where the
// host knows it (the address and the system's words), else where to look.
TEST_F(NetplayDuties, AMatchThatCouldNotStartSaysWhatFailed) {
    const std::string where =
        "Netplay could not start. See the message on the terminal the game was started from (its standard "
        "error), then retry.";
    const std::string long_words = "cannot bind 0.0.0.0:7777: " + std::string(200, 'w');
    struct Case {
        const char* what;
        const char* code;
        std::optional<FakeNetplayTable::Text> detail;  // nullopt: no such slot
        std::string want;
    } const cases[] = {
        {"the address taken", "netplay_start_failed",
         FakeNetplayTable::Text("cannot bind 0.0.0.0:7777: Address already in use"),
         "Netplay could not start: cannot bind 0.0.0.0:7777: Address already in use."},
        {"control characters", "netplay_start_failed", FakeNetplayTable::Text("cannot\n bind\x01 x"),
         "Netplay could not start: cannot bind x."},
        {"words past the status line", "netplay_start_failed", FakeNetplayTable::Text(long_words),
         "Netplay could not start: " + long_words.substr(0, 133) + "."},
        {"no words", "netplay_start_failed", FakeNetplayTable::Text(""), where},
        {"a null text", "netplay_start_failed", FakeNetplayTable::Text(std::nullopt), where},
        {"no such slot", "netplay_start_failed", std::nullopt, where},
        {"words beside another code", "peer_left", FakeNetplayTable::Text("cannot bind 0.0.0.0:7777: x"),
         "The match ended: a player left it. Rejoin to play again."},
    };
    np.on("clear_last_error");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.detail)
            np.on_text("last_error_detail", {*c.detail});
        else
            np.off("last_error_detail");
        const std::string status = ingest(c.code);
        EXPECT_EQ(status, c.want);
        EXPECT_LE(status.size(), 159u);
    }
}

// A reason a match ends with that has no sentence reaches the player as its raw code ("Lobby
// error: boot_digest_mismatch"). Each reason in the list is a whole sentence of player text: not
// the fallback, no code in it, nothing cut by the status line (159 bytes; each ends in a full stop).
TEST_F(NetplayDuties, EveryReasonAMatchEndsWithHasASentence) {
    np.on("clear_last_error");
    std::set<std::string> seen;
    std::string raw;  // "code -> what the player saw" for each reason without a sentence
    for (const char* code : SNES_NETPLAY_END_REASONS) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(seen.insert(code).second) << "listed twice";
        // The code travels in a guest's launch refusal, which takes only such a word.
        EXPECT_TRUE(std::regex_match(code, std::regex("[a-z0-9_]+")));
        std::snprintf(model->np_status, sizeof model->np_status, "%s", "old");
        const std::string status = ingest(code);
        const bool sentence = status != "old" && !status.empty() && status.back() == '.' &&
                              status.find("Lobby error") == std::string::npos &&
                              status.find('_') == std::string::npos;
        if (!sentence) raw += std::string("\n  ") + code + " -> " + status;
    }
    EXPECT_TRUE(raw.empty()) << "reasons shown without a sentence:" << raw;
}

#define END_REASON_NAME(constant, word) #constant,
const std::set<std::string> kEndReasonRows = {VNET_END_REASON_TABLE(END_REASON_NAME)
                                                  SNES_NETPLAY_HOST_END_REASON_TABLE(END_REASON_NAME)};
#undef END_REASON_NAME

// The names of the tables and lists themselves.
const std::set<std::string> kEndReasonListNames = {
    "VNET_END_REASON_TABLE",
    "VNET_END_REASON_DEFINE",
    "VNET_END_REASON_ENTRY",
    "VNET_END_REASONS",
    "SNES_NETPLAY_HOST_END_REASON_TABLE",
    "SNES_NETPLAY_END_REASONS",
};

// "file:line NAME" for every name of a reason constant in the sources under `root` (build trees
// and hidden folders left out) that is neither a row of the tables nor a name of the lists.
std::vector<std::string> end_reason_names_off_the_list(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const std::regex name(R"(\b(?:VNET_END|SNES_NETPLAY_END)_[A-Z0-9_]+\b)");
    const std::set<std::string> sources = {".h", ".hpp", ".c", ".cc", ".cpp"};
    std::vector<std::string> found;
    for (const fs::directory_entry& top : fs::directory_iterator(root)) {
        const std::string folder = top.path().filename().string();
        if (!top.is_directory() || folder[0] == '.' || folder.rfind("build", 0) == 0) continue;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(top.path())) {
            if (!e.is_regular_file() || !sources.count(e.path().extension().string())) continue;
            std::ifstream in(e.path());
            std::string text;
            int line_no = 0;
            while (std::getline(in, text)) {
                line_no++;
                if (text.find("_END_") == std::string::npos) continue;  // spares the expression most lines
                for (std::sregex_iterator m(text.begin(), text.end(), name), end; m != end; ++m) {
                    const std::string n = m->str();
                    if (kEndReasonRows.count(n) || kEndReasonListNames.count(n)) continue;
                    found.push_back(fs::relative(e.path(), root).generic_string() + ":" +
                                    std::to_string(line_no) + " " + n);
                }
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(NetplayEndReasons, EveryReasonConstantIsARowOfTheList) {
    // Each row is one word of the whole list, so the list is exactly the rows.
    EXPECT_EQ(kEndReasonRows.size(), std::size(SNES_NETPLAY_END_REASONS));
    EXPECT_TRUE(snes_netplay_end_reason_known(SNES_NETPLAY_END_PEER_LEFT));
    EXPECT_TRUE(snes_netplay_end_reason_known(VNET_END_TIP_LOST));
    EXPECT_FALSE(snes_netplay_end_reason_known("peer_lef"));
    EXPECT_FALSE(snes_netplay_end_reason_known(nullptr));

    const std::filesystem::path root = std::filesystem::path(PELLORY_TEST_SOURCE_DIR).parent_path();
    ASSERT_TRUE(std::filesystem::exists(root / "netplay" / "snes_netplay_end_reason.h")) << root;
    std::string off;
    for (const std::string& line : end_reason_names_off_the_list(root)) off += "\n  " + line;
    EXPECT_TRUE(off.empty()) << "reason constants that are no row of the tables:" << off;
}

// The check itself: a reason written by hand beside the tables, and one used from elsewhere.
TEST(NetplayEndReasons, AConstantBesideTheTablesIsFound) {
    const std::filesystem::path tree = pellory_test_temp_dir("end-reasons");
    std::filesystem::create_directories(tree / "netplay");
    // The names are put together here, so this file holds none of them whole.
    const std::string swapped = std::string("SNES_NETPLAY_END_") + "SEAT_SWAPPED";
    const std::string skew = std::string("VNET_END_") + "CLOCK_SKEW";
    std::ofstream(tree / "netplay" / "reasons.h")
        << "#define SNES_NETPLAY_HOST_END_REASON_TABLE(X) X(SNES_NETPLAY_END_ESCAPE, \"escape\")\n"
        << "inline constexpr char " << swapped << "[] = \"seat_swapped\";\n";
    std::ofstream(tree / "netplay" / "use.cpp") << "end_match(" << skew << ");\n";
    std::ofstream(tree / "netplay" / "notes.txt") << swapped << "\n";  // not a source
    const std::vector<std::string> want = {"netplay/reasons.h:2 " + swapped, "netplay/use.cpp:1 " + skew};
    EXPECT_EQ(end_reason_names_off_the_list(tree), want);
}

TEST_F(NetplayDuties, LongSentencesAreCutOnACharacterBoundary) {
    np.on_text("automatch_error", {std::string(150, 'x') + "\xC3\xA9\xC3\xA9"});
    const std::string status = ingest("cooldown");
    EXPECT_LE(status.size(), 159u);
    EXPECT_EQ(status.substr(0, 13), "Matchmaking: ");
    // No byte of a two-byte character is left alone at the end.
    EXPECT_NE(static_cast<unsigned char>(status.back()) & 0xE0, 0xC0);
}

TEST_F(NetplayDuties, NameCodesOpenTheirDialogs) {
    np.on("clear_last_error");
    std::snprintf(model->settings.netplay_name, sizeof model->settings.netplay_name, "%s", "Rude");
    std::snprintf(model->np_status, sizeof model->np_status, "%s", "kept");
    EXPECT_EQ(ingest("name_rejected"), "kept");
    EXPECT_STREQ(model->np_name_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(model->settings.netplay_name, "");
    EXPECT_EQ(model->np_name_dialog_open, 1);
    EXPECT_EQ(model->np_name_prompted, 1);
    frame();
    frame();
    EXPECT_TRUE(window_named("Player Name"));
    EXPECT_TRUE(drew("That name can't be used."));

    EXPECT_EQ(ingest("lobby_name_rejected"), "kept");
    EXPECT_STREQ(model->np_host_name_error, "That lobby name can't be used. Please rename the lobby.");
    EXPECT_EQ(model->np_host_dialog_open, 1);
    EXPECT_EQ(np.calls("clear_last_error"), 2);
}

TEST_F(NetplayDuties, NothingWithoutACode) {
    np.on("clear_last_error");
    std::snprintf(model->np_status, sizeof model->np_status, "%s", "kept");
    EXPECT_EQ(ingest(""), "kept");
    EXPECT_EQ(ingest(std::nullopt), "kept");
    EXPECT_EQ(np.calls("clear_last_error"), 0);
    np.off("last_error");
    np_ingest_last_error(model.get(), np.table());
    np_ingest_last_error(model.get(), nullptr);
    np_ingest_last_error(nullptr, np.table());
    EXPECT_STREQ(model->np_status, "kept");
    // A table without the clear slot still shows the code.
    np.off("clear_last_error");
    EXPECT_EQ(ingest("need_players"), "Need at least two players in the lobby before starting.");
}

// ---- the block push ----------------------------------------------------------------------------

TEST_F(NetplayDuties, BlockListIsPushedWhenNewOrReconnected) {
    ASSERT_EQ(vantrel_moderation_load((m_root + "/work").c_str()), 0);  // no file yet
    vantrel_moderation_set("acct-1", "Troll", VANTREL_MODERATION_BLOCKED);
    vantrel_moderation_set("acct-9", "Chatty", VANTREL_MODERATION_IGNORED);
    np.on("set_blocks", {1});
    np.on("connected", {1});
    const auto pushed = [&] { return np.args("set_blocks"); };

    np_push_blocks(model.get());
    EXPECT_EQ(pushed(), std::vector<std::string>{"acct-1"});
    np_push_blocks(model.get());  // unchanged
    EXPECT_EQ(pushed().size(), 1u);
    vantrel_moderation_set("acct-2", "Spam", VANTREL_MODERATION_BLOCKED);
    np_push_blocks(model.get());  // changed: pushed on the next frame
    EXPECT_EQ(pushed(), (std::vector<std::string>{"acct-1", "acct-1;acct-2"}));
    np.on("connected", {0});
    np_push_blocks(model.get());
    EXPECT_EQ(pushed().size(), 2u);
    np.on("connected", {1});
    np_push_blocks(model.get());  // a new connection hears the list again
    EXPECT_EQ(pushed(), (std::vector<std::string>{"acct-1", "acct-1;acct-2", "acct-1;acct-2"}));

    // Without the connection slot nothing is pushed; without the push slot nothing is asked.
    np.off("connected");
    np_push_blocks_reset();
    np_push_blocks(model.get());
    EXPECT_EQ(pushed().size(), 3u);
    np.on("connected", {1});
    np.off("set_blocks");
    np.clear_log();
    np_push_blocks(model.get());
    EXPECT_TRUE(np.log().empty());
    np.on("set_blocks", {1});
    model->netplay_on = 0;
    np_push_blocks(model.get());
    EXPECT_TRUE(np.log().empty());

    vantrel_moderation_set("acct-1", nullptr, 0);
    vantrel_moderation_set("acct-2", nullptr, 0);
    vantrel_moderation_set("acct-9", nullptr, 0);
}

// ---- the launch --------------------------------------------------------------------------------

class NetplayLaunch : public NetplayDuties {
   protected:
    void SetUp() override {
        NetplayDuties::SetUp();
        np.on("launch_pending", {1});
        np.on("clear_launch_pending", {1});
        np.on("take_launch", {0});
        np.on("fill_launch", {1});
        np.launch.valid = 1;
        np.launch.local_slot = 1;
        np.launch.session_number = 0xC0FFEEu;
        std::snprintf(np.launch.peer, sizeof np.launch.peer, "%s", "203.0.113.7:7777");
    }
};

TEST_F(NetplayLaunch, WithoutAVerifiedGameCopyTheLauncherStays) {
    PlatformDiagCapture diag;
    model->rom_selected = 0;
    np_try_launch(model.get());
    EXPECT_EQ(model->action, LAUNCHER_ACTION_NONE);
    EXPECT_EQ(model->settings.netplay_launch.valid, 0);
    EXPECT_STREQ(model->np_status, "Cannot start: select your ROM first.");
    EXPECT_EQ(np.calls("clear_launch_pending"), 1);
    EXPECT_EQ(np.calls("take_launch"), 0) << "a refused launch was said to be handed to the game";
    EXPECT_EQ(diag.count_containing("netplay: launch refused: no verified ROM selected"), 1u);

    // The profile's media noun names what is missing.
    model->media_noun = "Disc";
    np_try_launch(model.get());
    EXPECT_STREQ(model->np_status, "Cannot start: select your Disc first.");
}

// The hand-over is said to the table as such; a table without that slot has its launch cleared.
TEST_F(NetplayLaunch, AVerifiedGameCopyTakesTheRecordAndPlays) {
    choose_rom();
    for (const bool take_slot : {true, false}) {
        SCOPED_TRACE(take_slot ? "take_launch" : "no take_launch slot");
        if (!take_slot) np.off("take_launch");
        model->action = LAUNCHER_ACTION_NONE;
        model->settings.netplay_launch = VantrelLauncherCNetplayLaunch{};
        np.clear_log();
        np_try_launch(model.get());
        EXPECT_EQ(model->action, LAUNCHER_ACTION_PLAY);
        EXPECT_EQ(std::memcmp(&model->settings.netplay_launch, &np.launch, sizeof np.launch), 0);
        EXPECT_EQ(np.calls("take_launch"), take_slot ? 1 : 0);
        EXPECT_EQ(np.calls("clear_launch_pending"), take_slot ? 0 : 1);
    }
}

TEST_F(NetplayLaunch, NothingHappensWithoutALaunch) {
    choose_rom();
    struct Case {
        const char* name;
        const char* off;
        int pending, filled, valid;
    } const cases[] = {
        {"nothing pending", nullptr, 0, 1, 1},
        {"fill refused", nullptr, 1, 0, 1},
        {"valid word 0", nullptr, 1, 1, 0},
        {"no fill slot", "fill_launch", 1, 1, 1},
        {"no pending slot", "launch_pending", 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        np.on("launch_pending", {c.pending});
        np.on("fill_launch", {c.filled});
        np.launch.valid = c.valid;
        if (c.off) np.off(c.off);
        np.clear_log();
        np_try_launch(model.get());
        EXPECT_EQ(model->action, LAUNCHER_ACTION_NONE);
        EXPECT_EQ(model->settings.netplay_launch.valid, 0);
        EXPECT_EQ(np.calls("clear_launch_pending"), 0);
        EXPECT_EQ(np.calls("take_launch"), 0);
    }
    np.on("launch_pending", {1});
    np.on("fill_launch", {1});
    np.launch.valid = 1;
    model->netplay_on = 0;
    np_try_launch(model.get());
    EXPECT_EQ(model->action, LAUNCHER_ACTION_NONE);
}

struct MatchMods {
    int answer = 0;
    const char* error = nullptr;
    std::string rom;
    static int prepare(void* u, const char* rom_path) {
        auto* m = static_cast<MatchMods*>(u);
        m->rom = rom_path ? rom_path : "";
        return m->answer;
    }
    static const char* error_fn(void* u) { return static_cast<MatchMods*>(u)->error; }
};

TEST_F(NetplayLaunch, ModsThatCannotBePreparedHoldTheLaunch) {
    choose_rom();
    MatchMods mods;
    VantrelLauncherCModProvider provider{};
    provider.user_data = &mods;
    provider.prepare_for_match = MatchMods::prepare;
    provider.error = MatchMods::error_fn;
    model->mod_provider = &provider;

    mods.error = "pack X is missing";
    np_try_launch(model.get());
    EXPECT_EQ(mods.rom, model->rom_path);
    EXPECT_STREQ(model->mod_error, "pack X is missing");
    EXPECT_STREQ(model->np_status, "Cannot start: pack X is missing");
    EXPECT_EQ(model->action, LAUNCHER_ACTION_NONE);
    EXPECT_EQ(np.calls("clear_launch_pending"), 0);  // tried again next frame
    EXPECT_EQ(np.calls("take_launch"), 0);

    mods.error = "";
    np_try_launch(model.get());
    EXPECT_STREQ(model->mod_error, "The mod operation failed.");

    mods.answer = 1;
    np_try_launch(model.get());
    EXPECT_EQ(model->action, LAUNCHER_ACTION_PLAY);
    EXPECT_EQ(np.calls("take_launch"), 1);
    EXPECT_EQ(np.calls("clear_launch_pending"), 0);
}

}  // namespace
