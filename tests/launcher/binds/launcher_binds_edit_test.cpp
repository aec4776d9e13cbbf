// Guards the capture edits of every console against writes that land in another console's file,
// in the wrong device, slot or player, and labels that disagree with what the file now holds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "facade_fixture.h"
#include "launcher/binds/n64_binds.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/binds/vod_binds.h"

namespace {

constexpr int kF5 = 62;  // SDL scancode
constexpr int32_t kKeyF5 = 0x40000000 | 62;
constexpr const char* kGuidA = "03000000de280000ff11000001000000";

class Edits : public Facade {
   protected:
    // Loads the console with its file at `keys` (relative to the test folder).
    void load_at(const char* id, const std::string& keys) {
        keybinds_ = path(keys);
        load(id);
    }
    void pad_player(int p, const char* guid) {
        model_->settings.player_source[p] = 2;
        std::strcpy(model_->settings.gamepad_guid[p], guid);
    }
};

const std::vector<std::string> kFiles = {"config.ini",    "keybinds.ini",     "vod/keybinds.ini",
                                         "vod/input.ini", "nes/keybinds.ini", "input.cfg",
                                         "input.ini",     "settings.ini",     "runtime_prefs.ini"};

// One folder holds every console's files; each edit changes exactly the files of its row and
// leaves the others byte for byte.
TEST_F(Edits, EachConsoleEditsOnlyItsOwnFiles) {
    std::filesystem::create_directory(path("vod"));
    std::filesystem::create_directory(path("nes"));
    binds_write_file(config_, "[KeyMap]\nPause = Shift+P\n\n[GamepadMap]\nControls = A\n");
    // Every console writes its files once, so that all of them exist.
    struct Console {
        const char* id;
        const char* keys;
    };
    const Console consoles[] = {{"snes", "keybinds.ini"},    {"vod", "vod/keybinds.ini"},
                                {"nes", "nes/keybinds.ini"}, {"n64", "input.cfg"},
                                {"genesis", "settings.ini"}, {"gb", "runtime_prefs.ini"}};
    for (const Console& c : consoles) {
        load_at(c.id, c.keys);
        launcher_binds_reset_player(model_.get(), 1);
    }
    for (const std::string& f : kFiles) ASSERT_TRUE(std::filesystem::is_regular_file(path(f))) << f;

    using Edit = void (*)(LauncherModel*);
    struct Case {
        const char* id;
        const char* keys;
        Edit edit;
        std::set<std::string> changed;
    };
    const Case cases[] = {
        {"snes",
         "keybinds.ini",
         [](LauncherModel* m) { launcher_binds_set_button(m, 1, 10, kF5); },
         {"keybinds.ini"}},
        {"snes",
         "keybinds.ini",
         [](LauncherModel* m) { launcher_binds_set_pad_button(m, 2, 4, 1, 3, 0); },
         {"config.ini"}},
        {"gba",
         "keybinds.ini",
         [](LauncherModel* m) { launcher_binds_set_button(m, 1, 0, kF5); },
         {"keybinds.ini"}},
        {"zx",
         "keybinds.ini",
         [](LauncherModel* m) { launcher_binds_set_button(m, 2, 1, kF5); },
         {"keybinds.ini"}},
        {"vod",
         "vod/keybinds.ini",
         [](LauncherModel* m) { launcher_binds_set_button_slot(m, 1, 3, 1, kF5); },
         {"vod/keybinds.ini"}},
        {"vod",
         "vod/keybinds.ini",
         [](LauncherModel* m) {
             std::strcpy(m->settings.gamepad_guid[0], kGuidA);
             launcher_binds_set_pad_button(m, 1, 0, 1, 3, 0);
         },
         {"vod/input.ini"}},
        {"n64",
         "input.cfg",
         [](LauncherModel* m) { launcher_binds_set_button(m, 2, 5, kF5); },
         {"input.cfg"}},
        {"n64",
         "input.cfg",
         [](LauncherModel* m) {
             std::strcpy(m->settings.gamepad_guid[0], kGuidA);
             launcher_binds_set_pad_button(m, 1, 0, 2, 1, -1);
         },
         {"input.ini", "input.cfg"}},
        {"nes",
         "nes/keybinds.ini",
         [](LauncherModel* m) { launcher_binds_set_button(m, 1, 4, kF5); },
         {"nes/keybinds.ini"}},
        {"nes",
         "nes/keybinds.ini",
         [](LauncherModel* m) { launcher_binds_set_camera(m, 3, kF5); },
         {"nes/keybinds.ini"}},
        {"genesis",
         "settings.ini",
         [](LauncherModel* m) { launcher_binds_set_button(m, 1, 4, kF5); },
         {"settings.ini"}},
        {"genesis",
         "settings.ini",
         [](LauncherModel* m) { launcher_binds_set_pad_button(m, 2, 4, 1, 2, 0); },
         {"settings.ini"}},
        {"gb",
         "runtime_prefs.ini",
         [](LauncherModel* m) { launcher_binds_set_button(m, 1, 4, kF5); },
         {"runtime_prefs.ini"}},
        {"gbc",
         "runtime_prefs.ini",
         [](LauncherModel* m) { launcher_binds_set_button_slot(m, 1, 5, 1, kF5); },
         {"runtime_prefs.ini"}},
        {"n64",
         "input.cfg",
         [](LauncherModel* m) { launcher_binds_set_hotkey(m, 3, kKeyF5, 0); },
         {"config.ini"}},
    };
    for (const Case& c : cases) {
        model_ = std::make_unique<LauncherModel>();
        load_at(c.id, c.keys);
        std::map<std::string, std::string> before;
        for (const std::string& f : kFiles) before[f] = read(f);
        c.edit(model_.get());
        for (const std::string& f : kFiles) {
            if (c.changed.count(f))
                EXPECT_NE(read(f), before[f]) << c.id << ": " << f;
            else
                EXPECT_EQ(read(f), before[f]) << c.id << ": " << f;
        }
        EXPECT_STREQ(model_->binds_error, "") << c.id;
    }
}

// What each console's edit leaves in its file and on show.
TEST_F(Edits, EditsLandInTheirDeviceSlotAndPlayer) {
    // PlayStation: a side mouse button as the second key.
    load_at("vod", "keybinds.ini");
    launcher_binds_set_button_slot(model_.get(), 1, 2, 1, 516);
    EXPECT_EQ(vui_vod_binds_get_slot(keybinds_.c_str(), 0, 2, 1), 516);
    EXPECT_STREQ(model_->key2_labels[0][2], "Mouse4");
    // Its keyboard file is written from memory on request.
    std::filesystem::remove(keybinds_);
    launcher_binds_save_vod_keyboard(model_.get(), 1);
    vui_vod_binds_init(keybinds_.c_str());
    EXPECT_EQ(vui_vod_binds_get_slot(keybinds_.c_str(), 0, 2, 1), 516);

    // N64: the keyboard device is every player's, so every label follows.
    load_at("n64", "input.cfg");
    launcher_binds_set_button(model_.get(), 2, 0, kF5);
    for (int p = 0; p < LAUNCHER_PLAYERS; p++) EXPECT_STREQ(model_->key_labels[p][0], "F5") << p;
    launcher_binds_set_button(model_.get(), 2, 0, 0);
    int32_t kind = -1, value = 0;
    vui_n64_binds_get(keybinds_.c_str(), 0, 0, 0, &kind, &value);
    EXPECT_EQ(kind, VUI_N64_NONE);  // a cleared key is no binding, not key 0
    EXPECT_STREQ(model_->key_labels[3][0], "\xE2\x80\x94");

    // N64: a stick pushed down-left lands in the pad store and, mirrored, in input.cfg.
    pad_player(0, kGuidA);
    launcher_binds_set_pad_button(model_.get(), 1, 15, 2, 1, -1);  // stick down
    vui_n64_binds_init(keybinds_.c_str());                         // what the file holds
    vui_n64_binds_get(keybinds_.c_str(), 1, 15, 0, &kind, &value);
    EXPECT_EQ(kind, VUI_N64_AXIS_MINUS);
    EXPECT_EQ(value, 1);
    EXPECT_STREQ(model_->pad_labels[0][15], "lefty-");
    // Players 1 and 2 share the keyboard labels; their pad labels follow their own pads.
    launcher_binds_set_pad_button(model_.get(), 1, 0, 1, 3, 0);
    pad_player(1, "0300000002000000aaaa000000000000");
    launcher_binds_refresh(model_.get());
    EXPECT_STREQ(model_->key_labels[0][1], model_->key_labels[1][1]);
    EXPECT_STREQ(model_->pad_labels[0][0], "y");
    EXPECT_STREQ(model_->pad_labels[1][0], "a");

    // N64 fields: keys always on the keyboard device, pad inputs on the pad device of a gamepad
    // player and on the keyboard of a keyboard player.
    launcher_binds_set_field(model_.get(), 1, 3, 1, VUI_N64_BUTTON, 6);
    vui_n64_binds_get(keybinds_.c_str(), 1, 3, 1, &kind, &value);
    EXPECT_EQ(kind, VUI_N64_BUTTON);
    model_->settings.player_source[2] = 1;
    launcher_binds_set_field(model_.get(), 3, 3, 1, VUI_N64_BUTTON, 7);
    vui_n64_binds_get(keybinds_.c_str(), 0, 3, 1, &kind, &value);
    EXPECT_EQ(kind, VUI_N64_BUTTON);
    EXPECT_EQ(value, 7);
    launcher_binds_set_field(model_.get(), 1, 3, 1, VUI_N64_KEY, kF5);
    vui_n64_binds_get(keybinds_.c_str(), 0, 3, 1, &kind, &value);
    EXPECT_EQ(value, kF5);
    // Resetting a gamepad player restores the pad's map and the pad device, not the keys.
    launcher_binds_reset_player(model_.get(), 1);
    EXPECT_STREQ(model_->pad_labels[0][15], "lefty+");
    vui_n64_binds_get(keybinds_.c_str(), 1, 15, 0, &kind, &value);
    EXPECT_NE(kind, VUI_N64_AXIS_MINUS);
    vui_n64_binds_get(keybinds_.c_str(), 0, 3, 1, &kind, &value);
    EXPECT_EQ(value, kF5);
    launcher_binds_set_field(model_.get(), 1, 18, 0, VUI_N64_KEY, kF5);  // no field 18
    EXPECT_STREQ(model_->binds_error, "");

    // NES: players beyond the file's four show the nothing the file holds for them.
    keybinds_ = path("nes.ini");
    load("nes");
    launcher_binds_set_button(model_.get(), 5, 0, kF5);
    EXPECT_STREQ(model_->key_labels[4][0], "(unbound)");
    launcher_binds_set_button(model_.get(), 4, 7, kF5);
    EXPECT_EQ(vui_nes_binds_get(keybinds_.c_str(), 3, 7), kF5);
    EXPECT_STREQ(model_->key_labels[3][7], "F5");

    // Game Boy: one player only; the second slot holds the key.
    keybinds_ = path("runtime_prefs.ini");
    load("gb");
    std::strcpy(model_->key_labels[1][0], "kept");
    launcher_binds_set_button(model_.get(), 2, 0, kF5);
    EXPECT_STREQ(model_->key_labels[1][0], "kept");
    launcher_binds_set_button_slot(model_.get(), 1, 6, 1, kF5);
    EXPECT_STREQ(model_->key2_labels[0][6], "F5");
}

TEST_F(Edits, PlayStationResetsThePadMapOfARememberedPad) {
    load_at("vod", "keybinds.ini");
    launcher_binds_set_button(model_.get(), 1, 4, kF5);
    std::strcpy(model_->settings.gamepad_guid[0], kGuidA);
    model_->settings.player_source[0] = 1;  // a keyboard player who keeps a pad
    const std::string stock = model_->pad_labels[0][4];
    launcher_binds_set_pad_button(model_.get(), 1, 4, 1, 0, 0);
    ASSERT_STREQ(model_->pad_labels[0][4], "a");
    ASSERT_NE(stock, "a");
    launcher_binds_reset_player(model_.get(), 1);
    EXPECT_EQ(std::string(model_->pad_labels[0][4]), stock);
    EXPECT_STREQ(model_->key_labels[0][4], "F5");
    // Without the pad the keys go back to the defaults.
    model_->settings.gamepad_guid[0][0] = '\0';
    launcher_binds_reset_player(model_.get(), 1);
    EXPECT_STRNE(model_->key_labels[0][4], "F5");
}

TEST_F(Edits, CameraKeysOfTheNesFile) {
    keybinds_ = path("nes.ini");
    load("nes");
    const std::string first = model_->camera_labels[0];
    EXPECT_NE(first, "");
    launcher_binds_set_camera(model_.get(), 0, kF5);
    EXPECT_STREQ(model_->camera_labels[0], "F5");
    EXPECT_EQ(vui_nes_camera_bind_get(keybinds_.c_str(), 0), kF5);
    launcher_binds_set_camera(model_.get(), 12, kF5);
    launcher_binds_reset_camera(model_.get());
    EXPECT_EQ(std::string(model_->camera_labels[0]), first);

    // With the bindings in the host's settings, the camera keys are not the launcher's.
    const std::string text = read("nes.ini");
    model_->bindings_in_settings = 1;
    launcher_binds_set_camera(model_.get(), 0, kF5);
    launcher_binds_reset_camera(model_.get());
    EXPECT_EQ(read("nes.ini"), text);
    EXPECT_EQ(std::string(model_->camera_labels[0]), first);
}

}  // namespace
