// Guards the assignment of connected and remembered pads to players, their names, and the pad
// profiles of the PlayStation, N64 and SNES against two players on one pad when distinct pads
// exist, names and deadzones lost before the game starts, and deletions that leave a player on a
// pad that no longer exists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "facade_fixture.h"
#include "launcher/binds/n64_pad_binds.h"
#include "launcher/binds/vod_pad_binds.h"

namespace {

// Two GUIDs that differ in their last eight characters too, which the generated names show, so
// those names differ as well.
constexpr const char* kGuidA = "03000000de280000ff11000001000000";
constexpr const char* kGuidB = "030000005e0400008e02000000007801";
constexpr const char* kEllipsis = "\xE2\x80\xA6";
// The id of a player without an open pad.
constexpr int kNoPad = LAUNCHER_NO_PAD;

LauncherGamepadInfo pad(uint32_t id, const char* name, const char* guid) {
    LauncherGamepadInfo info{};
    info.id = id;
    std::snprintf(info.name, sizeof info.name, "%s", name);
    std::snprintf(info.guid, sizeof info.guid, "%s", guid);
    return info;
}

struct PlayerSetup {
    int source;  // 1 keyboard, 2 gamepad
    const char* guid;
    const char* name;
    int id;
    int deadzone;
};

// What the player must hold afterwards. The name is a std::string because some expected names are
// put together at run time.
struct PlayerWant {
    int source;
    const char* guid;
    std::string name;
    int id;
};

// What the store must hold for a pad afterwards.
struct StoreWant {
    const char* guid;
    std::string name;
    // 1 when the store marks the name as chosen by the user; later polls then leave it as it is.
    int custom;
    int deadzone;  // -1: not looked at
};

// Adds to Facade the writing and checking of whole players, so the tests below can be tables of
// states before and after one operation.
class Pads : public Facade {
   protected:
    // Writes the fields straight into the model, after load() in each test, so an operation can
    // start from a state the store knows nothing of. Players beyond the list are not touched.
    void setup(const std::vector<PlayerSetup>& players) {
        for (size_t p = 0; p < players.size(); p++) {
            model_->settings.player_source[p] = players[p].source;
            std::snprintf(model_->settings.gamepad_guid[p], sizeof model_->settings.gamepad_guid[p], "%s",
                          players[p].guid);
            std::snprintf(model_->pad_name[p], sizeof model_->pad_name[p], "%s", players[p].name);
            model_->pad_id[p] = players[p].id;
            model_->settings.deadzone_pct[p] = players[p].deadzone;
        }
    }
    void expect_players(const std::vector<PlayerWant>& want, const char* name) {
        for (size_t p = 0; p < want.size(); p++) {
            EXPECT_EQ(model_->settings.player_source[p], want[p].source) << name << " player " << p;
            EXPECT_STREQ(model_->settings.gamepad_guid[p], want[p].guid) << name << " player " << p;
            EXPECT_EQ(std::string(model_->pad_name[p]), want[p].name) << name << " player " << p;
            EXPECT_EQ(model_->pad_id[p], want[p].id) << name << " player " << p;
        }
    }
};

// The PlayStation store is input.ini beside keybinds.ini; each row starts from its own store.
TEST_F(Pads, PlayStationPadsAcrossPollsLaunchAndDeletion) {
    // The three stores differ in what they know: a name alone, a name marked as custom with a
    // deadzone, and a deadzone without a name.
    const std::string named_a = std::string("[gamepads]\n") + kGuidA + " = Stored A\n";
    const std::string custom_a = named_a + "\n[mapping." + kGuidA + "]\nname_custom = 1\ndeadzone = 30\n";
    const std::string bare_a = std::string("[mapping.") + kGuidA + "]\ndeadzone = 30\n";
    const std::vector<LauncherGamepadInfo> two = {pad(3, "Pad A", kGuidA), pad(4, "Pad B", kGuidB)};
    const std::vector<LauncherGamepadInfo> one_a = {pad(3, "Pad A", kGuidA)};
    const std::vector<LauncherGamepadInfo> renamed_a = {pad(3, "New A", kGuidA)};
    const std::vector<LauncherGamepadInfo> none;
    using Op = std::function<void(LauncherModel*, const std::vector<LauncherGamepadInfo>&)>;
    // An empty list is passed as a null pointer with count 0, so the rows with nothing connected
    // cover that call too.
    const Op sync = [](LauncherModel* m, const std::vector<LauncherGamepadInfo>& pads) {
        launcher_binds_sync_vod_pad_sources(m, pads.empty() ? nullptr : pads.data(),
                                            static_cast<int>(pads.size()));
    };
    const Op prepare = [](LauncherModel* m, const std::vector<LauncherGamepadInfo>& pads) {
        launcher_binds_prepare_vod_launch(m, pads.empty() ? nullptr : pads.data(),
                                          static_cast<int>(pads.size()));
    };
    const PlayerSetup idle = {2, "", "", kNoPad, 10};
    const PlayerSetup keys = {1, "", "", kNoPad, 10};
    // The names made for pads without one: the GUID's last eight characters.
    const std::string gen_a = std::string("Controller ") + kEllipsis + "01000000";
    const std::string gen_b = std::string("Controller ") + kEllipsis + "00007801";
    struct Case {
        const char* name;
        std::string store;
        std::vector<PlayerSetup> players;
        std::vector<LauncherGamepadInfo> pads;
        Op op;
        std::vector<PlayerWant> want;
        std::vector<StoreWant> stored;
    };
    // Connected pads nobody holds go out first, and one pad is shared when there is no other.
    // Polls stop at player_count, 2 here, so a third player gets nothing, while the launch rows
    // serve the third as well. With nothing connected, a remembered pad is taken without an id,
    // unless another player holds it. A GUID as short as abcdef is shown whole, without the
    // ellipsis. A pad's new name replaces the stored one unless that is custom. Launch stores the
    // model's deadzone, limited to 100: 155 becomes 100.
    const std::vector<Case> cases = {
        {"two pads for two players",
         "",
         {idle, idle},
         two,
         sync,
         {{2, kGuidA, "Pad A", 3}, {2, kGuidB, "Pad B", 4}},
         {}},
        {"one pad for two players",
         "",
         {idle, idle},
         one_a,
         sync,
         {{2, kGuidA, "Pad A", 3}, {2, kGuidA, "Pad A", 3}},
         {}},
        {"a third player is not visible",
         "",
         {idle, idle, idle},
         two,
         sync,
         {{2, kGuidA, "Pad A", 3}, {2, kGuidB, "Pad B", 4}, {2, "", "", kNoPad}},
         {}},
        {"a remembered pad without a name", bare_a, {idle}, none, sync, {{2, kGuidA, gen_a, kNoPad}}, {}},
        {"a remembered pad with a short GUID",
         "[mapping.abcdef]\ndeadzone = 30\n",
         {idle},
         none,
         sync,
         {{2, "abcdef", "Controller abcdef", kNoPad}},
         {}},
        {"a remembered pad another player holds",
         named_a,
         {idle, {2, kGuidA, "Held", kNoPad, 10}},
         none,
         sync,
         {{2, "", "", kNoPad}, {2, kGuidA, "Stored A", kNoPad}},
         {}},
        {"a renamed pad is recorded",
         named_a,
         {{2, kGuidA, "Pad A", 3, 10}},
         renamed_a,
         sync,
         {{2, kGuidA, "New A", 3}},
         {{kGuidA, "New A", 0, -1}}},
        {"a custom name stays",
         custom_a,
         {{2, kGuidA, "Pad A", 3, 10}},
         renamed_a,
         sync,
         {{2, kGuidA, "Stored A", 3}},
         {{kGuidA, "Stored A", 1, 30}}},
        {"an unplugged pad",
         named_a,
         {{2, kGuidA, "Gamepad", 3, 10}},
         none,
         sync,
         {{2, kGuidA, "Stored A", kNoPad}},
         {}},
        {"keyboard players are left alone", "", {keys}, two, sync, {{1, "", "", kNoPad}}, {}},
        {"launch: players share out the pads",
         "",
         {idle, keys, idle},
         two,
         prepare,
         {{2, kGuidA, "Pad A", 3}, {1, "", "", kNoPad}, {2, kGuidB, "Pad B", 4}},
         {{kGuidA, "Pad A", 0, 10}, {kGuidB, "Pad B", 0, 10}}},
        {"launch: every pad used",
         "",
         {idle, idle, idle},
         one_a,
         prepare,
         {{2, kGuidA, "Pad A", 3}, {2, kGuidA, "Pad A", 3}, {2, kGuidA, "Pad A", 3}},
         {{kGuidA, "Pad A", 0, 10}}},
        {"launch: a custom name and the deadzone",
         custom_a,
         {{2, kGuidA, "Other", kNoPad, 155}},
         two,
         prepare,
         {{2, kGuidA, "Other", kNoPad}},
         {{kGuidA, "Stored A", 1, 100}}},
        {"launch: the connected pad names itself",
         "",
         {{2, kGuidA, "Gamepad", kNoPad, 40}},
         two,
         prepare,
         {{2, kGuidA, "Pad A", 3}},
         {{kGuidA, "Pad A", 0, 40}}},
        {"launch: a pad not connected",
         "",
         {{2, kGuidB, "Gamepad", kNoPad, 40}},
         none,
         prepare,
         {{2, kGuidB, "Gamepad", kNoPad}},
         {{kGuidB, gen_b, 0, 40}}},
        {"names fill placeholders",
         named_a,
         {{2, kGuidA, "Gamepad", kNoPad, 10}, {2, kGuidB, "", kNoPad, 10}, {2, kGuidA, "Mine", kNoPad, 10}},
         none,
         [](LauncherModel* m, const std::vector<LauncherGamepadInfo>&) {
             // Fills in names for the placeholder Gamepad and for an empty name: A gets the stored
             // one, B, unknown to the store, a generated one. The third player's Mine is a real
             // name and stays.
             launcher_binds_hydrate_vod_pad_names(m);
         },
         {{2, kGuidA, "Stored A", kNoPad}, {2, kGuidB, gen_b, kNoPad}, {2, kGuidA, "Mine", kNoPad}},
         {}},
        {"deleting a shared pad",
         named_a,
         {{2, kGuidB, "B", 4, 10}, {2, kGuidA, "A", 3, 10}, {2, kGuidA, "A", kNoPad, 10}},
         none,
         [](LauncherModel* m, const std::vector<LauncherGamepadInfo>&) {
             // The player is given by number from 1, so 2 means index 1. Index 2 holds the same
             // pad and goes back to the keyboard with it, so nobody keeps a GUID the store has
             // dropped.
             launcher_binds_delete_vod_gamepad(m, 2);
         },
         {{2, kGuidB, "B", 4}, {1, "", "", kNoPad}, {1, "", "", kNoPad}},
         {}},
        {"saving a pad",
         "",
         {{2, kGuidA, "Gamepad", kNoPad, 120}},
         none,
         [](LauncherModel* m, const std::vector<LauncherGamepadInfo>&) {
             // The placeholder must not reach the store as a name: the generated one is written
             // and shown instead. The deadzone of 120 is stored as 100.
             launcher_binds_save_vod_gamepad(m, 1);
         },
         {{2, kGuidA, gen_a, kNoPad}},
         {{kGuidA, gen_a, 0, 100}}},
        {"renaming a keyboard player's pad",
         named_a,
         {{1, kGuidA, "A", kNoPad, 10}},
         none,
         [](LauncherModel* m, const std::vector<LauncherGamepadInfo>&) {
             // A line break would add a line to the ini file, so the name ends there and Left is
             // kept. The rename marks the name custom, and works though the player uses the
             // keyboard.
             launcher_binds_rename_vod_gamepad(m, 1, "Left\nhand");
         },
         {{1, kGuidA, "Left", kNoPad}},
         {{kGuidA, "Left", 1, -1}}},
        {"applying clamps the index",
         custom_a,
         {keys, keys, keys, keys, keys, keys, keys, {2, kGuidA, "Gamepad", kNoPad, 77}},
         none,
         [](LauncherModel* m, const std::vector<LauncherGamepadInfo>&) {
             // This call counts from 0, unlike the player numbers above. Index 9 is brought down
             // to 7, the eighth player, who gets the stored name.
             launcher_binds_apply_vod_pad_profile(m, 9);
         },
         {{1, "", "", kNoPad},
          {1, "", "", kNoPad},
          {1, "", "", kNoPad},
          {1, "", "", kNoPad},
          {1, "", "", kNoPad},
          {1, "", "", kNoPad},
          {1, "", "", kNoPad},
          {2, kGuidA, "Stored A", kNoPad}},
         {}},
    };
    for (const Case& c : cases) {
        model_ = std::make_unique<LauncherModel>();
        model_->player_count = 2;
        // The store must be on disk before load(), and the players are set after it, so that
        // loading cannot replace them.
        binds_write_file(path("input.ini"), c.store);
        load("vod");
        setup(c.players);
        c.op(model_.get(), c.pads);
        expect_players(c.want, c.name);
        for (const StoreWant& s : c.stored) {
            char name[64];
            vui_vod_pad_binds_name(path("input.ini").c_str(), s.guid, name, sizeof name);
            EXPECT_EQ(std::string(name), s.name) << c.name;
            EXPECT_EQ(vui_vod_pad_binds_name_is_custom(path("input.ini").c_str(), s.guid), s.custom)
                << c.name;
            if (s.deadzone >= 0) {
                EXPECT_EQ(vui_vod_pad_binds_deadzone(path("input.ini").c_str(), s.guid), s.deadzone)
                    << c.name;
            }
        }
        // An operation that gives the right players but leaves an error message would otherwise
        // pass.
        EXPECT_STREQ(model_->binds_error, "") << c.name;
    }
}

TEST_F(Pads, PlayStationStoreQueriesAndTheAppliedDeadzone) {
    binds_write_file(path("input.ini"), std::string("[gamepads]\n") + kGuidA + " = Stick\n\n[mapping." +
                                            kGuidA + "]\nname_custom = 1\ndeadzone = 35\n");
    load("vod");
    // These queries take no path. They answer from the store that load() made current.
    EXPECT_EQ(launcher_binds_vod_known_count(), 1);
    char guid[40] = {}, name[64] = {};
    EXPECT_EQ(launcher_binds_vod_known_at(0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, kGuidA);
    EXPECT_STREQ(name, "Stick");
    // One pad is known, so index 1 is past the end and the call returns 0. A null or empty GUID is
    // answered with 0 below as well.
    EXPECT_EQ(launcher_binds_vod_known_at(1, guid, sizeof guid, name, sizeof name), 0);
    EXPECT_EQ(launcher_binds_vod_name_is_custom(kGuidA), 1);
    EXPECT_EQ(launcher_binds_vod_name_is_custom(""), 0);
    EXPECT_EQ(launcher_binds_vod_name_is_custom(nullptr), 0);

    // The 90 set here must give way to the store's 35, which shows the profile is applied rather
    // than saved.
    setup({{2, kGuidA, "Gamepad", kNoPad, 90}});
    launcher_binds_apply_vod_pad_profile(model_.get(), 0);
    EXPECT_EQ(model_->settings.deadzone_pct[0], 35);
    EXPECT_STREQ(model_->pad_name[0], "Stick");

    // Another console's model changes nothing.
    load("n64");
    setup({{2, "", "", kNoPad, 10}});
    const std::vector<LauncherGamepadInfo> pads = {pad(3, "Pad A", kGuidA)};
    // An unassigned gamepad player and a connected pad would be matched on the PlayStation, so the
    // empty GUID below shows that both calls do nothing for this console.
    launcher_binds_sync_vod_pad_sources(model_.get(), pads.data(), 1);
    launcher_binds_prepare_vod_launch(model_.get(), pads.data(), 1);
    EXPECT_STREQ(model_->settings.gamepad_guid[0], "");
}

// The N64 profile operations keep input.ini beside input.cfg.
TEST_F(Pads, N64PadProfiles) {
    // The path is set before load() so that the store in the same folder is the one used.
    keybinds_ = path("input.cfg");
    load("n64");
    const std::string store = path("input.ini");
    // Players 1 and 2 share pad A and player 3 has B, so the deletion must reach two players and
    // spare the third.
    setup({{2, kGuidA, "Arcade", kNoPad, 60},
           {2, kGuidA, "Arcade", kNoPad, 60},
           {2, kGuidB, "Other", kNoPad, 60}});
    launcher_binds_save_n64_gamepad(model_.get(), 1);
    char name[64];
    vui_n64_pad_binds_name(store.c_str(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Arcade");
    EXPECT_EQ(vui_n64_pad_binds_deadzone(store.c_str(), kGuidA), 60);
    EXPECT_EQ(vui_n64_pad_binds_name_is_custom(store.c_str(), kGuidA), 0);

    launcher_binds_rename_n64_gamepad(model_.get(), 1, "Left");
    // An empty name is ignored: Left and its custom mark must both still be there afterwards.
    launcher_binds_rename_n64_gamepad(model_.get(), 1, "");
    vui_n64_pad_binds_name(store.c_str(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Left");
    EXPECT_STREQ(model_->pad_name[0], "Left");
    EXPECT_EQ(vui_n64_pad_binds_name_is_custom(store.c_str(), kGuidA), 1);
    // The custom flag survives a later save.
    launcher_binds_save_n64_gamepad(model_.get(), 1);
    EXPECT_EQ(vui_n64_pad_binds_name_is_custom(store.c_str(), kGuidA), 1);

    launcher_binds_delete_n64_gamepad(model_.get(), 2);
    EXPECT_EQ(model_->settings.player_source[0], 1);
    EXPECT_EQ(model_->settings.player_source[1], 1);
    EXPECT_STREQ(model_->settings.gamepad_guid[2], kGuidB);
    // Pad B was never saved, so with A deleted the store knows no pad.
    EXPECT_EQ(vui_n64_pad_binds_known_count(store.c_str()), 0);
    EXPECT_STREQ(model_->binds_error, "");
}

// A folder in place of the pad store: the edit shows what the store still holds and says why.
TEST_F(Pads, StoreWriteFailuresAreReported) {
    load("vod");
    setup({{2, kGuidA, "Pad", kNoPad, 10}});
    const std::string stock = model_->pad_labels[0][4];
    // The file is removed first because a folder cannot be created over it. The second load() then
    // starts with the folder in place.
    std::filesystem::remove(path("input.ini"));
    std::filesystem::create_directory(path("input.ini"));
    load("vod");
    setup({{2, kGuidA, "Pad", kNoPad, 10}});
    const std::string keys = read("keybinds.ini");
    ::testing::internal::CaptureStderr();
    launcher_binds_set_pad_button(model_.get(), 1, 4, 1, 0, 0);
    launcher_binds_rename_vod_gamepad(model_.get(), 1, "Renamed");
    ::testing::internal::GetCapturedStderr();
    // A label or name changed in the model alone would promise a setting that is lost at the next
    // start; both must still show their old text.
    EXPECT_EQ(std::string(model_->pad_labels[0][4]), stock);
    EXPECT_STREQ(model_->pad_name[0], "Pad");
    // The text after the path is the system's own message for a folder met where a file was
    // expected.
    EXPECT_EQ(std::string(model_->binds_error), "Could not save " + path("input.ini") + ": Is a directory");
    EXPECT_EQ(read("keybinds.ini"), keys);
}

// SNES: the pads of the last poll go to gamepad players 1 and 2 that have none, with their
// config.ini profiles.
TEST_F(Pads, SnesPadAssignment) {
    const std::string profile_a =
        std::string("[Controller.") + kGuidA + "]\nControls = Y, X\nName = Stick\nDeadzone = 30\n";
    const PlayerSetup idle = {2, "", "", kNoPad, 10};
    struct Case {
        const char* name;
        std::string config;
        std::vector<PlayerSetup> players;
        std::vector<LauncherGamepadInfo> pads;
        std::vector<PlayerWant> want;
    };
    // GUIDs tell pads apart here, so of two twins only the first is assigned and the second player
    // gets nothing, where the PlayStation rows share a pad. A pad with an empty GUID is passed
    // over. A profile's name beats the list's name, which beats the old one: Stick over Fresh,
    // Fresh over Old. An id already set is kept, so 2 stays although the list says 9, while a
    // missing id becomes 9.
    const std::vector<Case> cases = {
        {"two identical pads",
         "",
         {idle, idle},
         {pad(3, "Twin", kGuidB), pad(4, "Twin", kGuidB)},
         {{2, kGuidB, "Twin", 3}, {2, "", "", kNoPad}}},
        {"a pad without a GUID",
         "",
         {idle, idle},
         {pad(3, "Nameless", ""), pad(4, "Pad B", kGuidB)},
         {{2, kGuidB, "Pad B", 4}, {2, "", "", kNoPad}}},
        {"players keep distinct pads",
         "",
         {{2, kGuidB, "Pad B", 4, 10}, idle},
         {pad(4, "Pad B", kGuidB), pad(5, "Pad A", kGuidA)},
         {{2, kGuidB, "Pad B", 4}, {2, kGuidA, "Pad A", 5}}},
        {"the profile comes along", profile_a, {idle}, {pad(7, "Pad A", kGuidA)}, {{2, kGuidA, "Stick", 7}}},
        {"the list names a pad without a profile",
         "",
         {{2, kGuidB, "Old", kNoPad, 10}},
         {pad(9, "Fresh", kGuidB)},
         {{2, kGuidB, "Fresh", 9}}},
        {"the profile's name wins",
         profile_a,
         {{2, kGuidA, "Old", 2, 10}},
         {pad(9, "Fresh", kGuidA)},
         {{2, kGuidA, "Stick", 2}}},
        {"keyboard players", "", {{1, "", "", kNoPad, 10}}, {pad(3, "Pad A", kGuidA)}, {{1, "", "", kNoPad}}},
        {"nothing connected", "", {idle}, {}, {{2, "", "", kNoPad}}},
    };
    for (const Case& c : cases) {
        model_ = std::make_unique<LauncherModel>();
        binds_write_file(config_, c.config);
        load("snes");
        setup(c.players);
        launcher_binds_hydrate_snes_pad_names(model_.get(), c.pads.empty() ? nullptr : c.pads.data(),
                                              static_cast<int>(c.pads.size()));
        expect_players(c.want, c.name);
    }
    // The applied profile wrote its order and set the deadzone.
    model_ = std::make_unique<LauncherModel>();
    binds_write_file(config_, profile_a);
    load("snes");
    setup({idle});
    const LauncherGamepadInfo a = pad(7, "Pad A", kGuidA);
    launcher_binds_hydrate_snes_pad_names(model_.get(), &a, 1);
    EXPECT_EQ(model_->settings.deadzone_pct[0], 30);
    // Searched together with the [GamepadMap] header, because the same Controls line already
    // stands in the profile's own section.
    EXPECT_NE(read("config.ini").find("[GamepadMap]\nControls = Y, X\n"), std::string::npos);
    // Y comes first in the profile's order, so it is the label of row 0.
    EXPECT_STREQ(model_->pad_labels[0][0], "Y");
    // Not for another console.
    load("gba");
    // The pad and config.ini are those that worked for the SNES, so what stops the assignment is
    // the console.
    setup({idle});
    launcher_binds_hydrate_snes_pad_names(model_.get(), &a, 1);
    EXPECT_STREQ(model_->settings.gamepad_guid[0], "");
}

}  // namespace
