// Guards the launcher's bindings facade against labels that disagree with the files, edits that
// land in the wrong slot, file or console, failed writes shown as saved, and pad lines the game
// host would read differently from the launcher.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "facade_fixture.h"
#include "host/config.h"
#include "launcher/binds/keybinds.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/nes_binds.h"
#include "launcher/launcher_model.h"
#include "platform/platform_fs.h"

namespace {

// SDL scancode of F5. The button setters take scancodes such as this one, while hotkey edits take
// SDL keycodes, in which the same key is 0x40000000 | 62.
constexpr int kScancodeF5 = 62;

// In launcher order, so index 4 is the A button and shows "B": the default line holds B in slot 6,
// the slot for A. Likewise index 10 (Start) comes from slot 5 and index 11 (Select, shown as
// "Back") from slot 4.
const std::vector<std::string> kDefaultPadLabels = {
    "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "B", "A", "Y", "X", "L1", "R1", "Start", "Back"};

// Labels in launcher order (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) from the
// line's slot order (Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R).
TEST_F(Facade, GamepadMapLinesGiveLauncherOrderLabels) {
    // Longer than a 32-byte label can hold, so the row that uses it expects 31 characters and the
    // terminator.
    const std::string x100(100, 'x');
    struct Case {
        const char* name;
        std::string config;
        int player;
        std::vector<std::string> want;
    };
    // A missing piece and an empty one differ. With three tokens, slots 3 to 11 are missing and
    // keep their defaults, while the empty piece in "DpadUp,,Banana" is a binding to nothing and
    // shows "(unbound)". Token case does not matter ("lb", "RB"), and an unknown word is shown as
    // it stands.
    const std::vector<Case> cases = {
        {"no line", "", 1, kDefaultPadLabels},
        {"no file", "<none>", 1, kDefaultPadLabels},
        {"three tokens keep the other defaults",
         "[GamepadMap]\nControls = A, B, X\n",
         1,
         {"A", "B", "X", "D-Pad Right", "B", "A", "Y", "X", "L1", "R1", "Start", "Back"}},
        {"fourteen tokens use the first twelve",
         "[GamepadMap]\nControls = R3,R3,R3,R3,R3,R3,R3,R3,R3,R3,R3,R3,Guide,Guide\n", 1,
         std::vector<std::string>(12, "R3")},
        {"comment cut before splitting",
         "[GamepadMap]\nControls = DpadDown, DpadUp # ,,,\n",
         1,
         {"D-Pad Down", "D-Pad Up", "D-Pad Left", "D-Pad Right", "B", "A", "Y", "X", "L1", "R1", "Start",
          "Back"}},
        {"empty piece and unknown and long tokens",
         "[GamepadMap]\nControls = DpadUp,,Banana, " + x100 + "\n",
         1,
         {"D-Pad Up", "(unbound)", "Banana", std::string(31, 'x'), "B", "A", "Y", "X", "L1", "R1", "Start",
          "Back"}},
        {"player 2 reads ControlsP2",
         "[GamepadMap]\nControls = Y\nControlsP2 = lb, RB, l2, r3\n",
         2,
         {"L1", "R1", "L2", "R3", "B", "A", "Y", "X", "L1", "R1", "Start", "Back"}},
        {"first line wins",
         "[GamepadMap]\nControls = Guide\nControls = Start\n",
         1,
         {"Guide", "D-Pad Down", "D-Pad Left", "D-Pad Right", "B", "A", "Y", "X", "L1", "R1", "Start",
          "Back"}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(config_);
        if (c.config != "<none>") binds_write_file(config_, c.config);
        load("snes");
        EXPECT_EQ(pad_labels(c.player), c.want) << c.name;
    }
}

// Every row starts from the same default line and makes one edit. The launcher's button number is
// not the position in the line: 8 (L) is slot 10, 10 (Start) is slot 5, 4 (A) is slot 6 and 11
// (Select) is slot 4, so a mixed-up order would change the wrong token.
TEST_F(Facade, PadEditsRewriteOnlyTheirSlot) {
    // The unrelated [KeyMap] section stands before the pad line so that the whole-file comparison
    // also shows that an edit leaves other sections byte for byte.
    const std::string head = "[KeyMap]\nTurbo = Tab\n\n[GamepadMap]\n";
    const std::string defaults = "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb";
    struct Case {
        const char* name;
        // Type 0 clears the slot, 1 is a pad button and 2 an axis. For an axis, code 4 is the left
        // trigger and 5 the right one, and sign is the direction: a trigger is taken with 0 or 1
        // but not with -1, and a stick axis is not taken at all.
        int button, type, code, sign;
        const char* want_line;  // null: config.ini unchanged
        const char* want_label;
    };
    // Putting D-pad right on Select leaves DpadRight in the line twice: an input already used by
    // another slot is not removed from there. Clearing Up writes an empty first piece, so the line
    // begins with a comma and the other eleven tokens keep their places. Button 12 is one past the
    // SNES's twelve, so that row has no label to compare.
    const Case cases[] = {
        {"right trigger to L", 8, 2, 5, 1,
         "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, R2, Rb", "R2"},
        {"left trigger to Start", 10, 2, 4, 0,
         "DpadUp, DpadDown, DpadLeft, DpadRight, Back, L2, B, A, Y, X, Lb, Rb", "L2"},
        {"guide to A", 4, 1, 5, 0,
         "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Guide, A, Y, X, Lb, Rb", "Guide"},
        {"d-pad right to Select", 11, 1, 14, 0,
         "DpadUp, DpadDown, DpadLeft, DpadRight, DpadRight, Start, B, A, Y, X, Lb, Rb", "D-Pad Right"},
        {"clear Up", 0, 0, 0, 0, ", DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb",
         "(unbound)"},
        {"trigger minus direction", 0, 2, 4, -1, nullptr, "D-Pad Up"},
        {"stick axis", 0, 2, 0, 1, nullptr, "D-Pad Up"},
        {"button 15", 0, 1, 15, 0, nullptr, "D-Pad Up"},
        {"button 12 of the launcher", 12, 1, 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const std::string before = head + "Controls = " + defaults + "\n";
        binds_write_file(config_, before);
        load("snes");
        launcher_binds_set_pad_button(model_.get(), 1, c.button, c.type, c.code, c.sign);
        if (c.want_line) {
            EXPECT_EQ(read("config.ini"), head + "Controls = " + c.want_line + "\n") << c.name;
        } else {
            // A refused input must not rewrite the line at all, not even with the same bindings.
            EXPECT_EQ(read("config.ini"), before) << c.name;
        }
        if (c.want_label) {
            EXPECT_STREQ(model_->pad_labels[0][c.button], c.want_label) << c.name;
        }
    }
}

// An edit rewrites the whole line, so the tokens it does not touch have to survive the round trip,
// including words the launcher does not know.
TEST_F(Facade, UnknownAndLongTokensAreWrittenBackAsRead) {
    binds_write_file(config_, "[GamepadMap]\nControlsP2 = Banana,," + std::string(100, 'q') + "\n");
    load("snes");
    // Right is number 3 both in the launcher and in the line. Slots 0 to 2 come back as read, slot
    // 3 becomes A, and slots 4 to 11, absent from the line, are filled with their defaults.
    launcher_binds_set_pad_button(model_.get(), 2, 3, 1, 0, 0);
    // The empty second piece stays empty, and the token of 100 characters is cut to 47.
    EXPECT_EQ(read("config.ini"), "[GamepadMap]\nControlsP2 = Banana, , " + std::string(47, 'q') +
                                      ", A, Back, Start, B, A, Y, X, Lb, Rb\n");
    // A token cut where a blank falls is written without it, so it reads back as itself.
    binds_write_file(config_, "[GamepadMap]\nControlsP2 = Banana,," + std::string(46, 'q') + " r\n");
    load("snes");
    // The token is 48 characters long: 46 letters, a blank and "r". The cut at 47 would end on the
    // blank, so just the 46 letters are written.
    launcher_binds_set_pad_button(model_.get(), 2, 3, 1, 0, 0);
    EXPECT_EQ(read("config.ini"), "[GamepadMap]\nControlsP2 = Banana, , " + std::string(46, 'q') +
                                      ", A, Back, Start, B, A, Y, X, Lb, Rb\n");
    // Players beyond the two SNES pads have no line.
    launcher_binds_set_pad_button(model_.get(), 3, 3, 1, 0, 0);
    EXPECT_EQ(read("config.ini").find("ControlsP3"), std::string::npos);
}

// The launcher writes the file and the host's own parser reads it back, so the two must agree on
// slot order, token names and chord spelling.
TEST_F(Facade, HostReadsThePadLineTheLauncherWrote) {
    binds_write_file(config_,
                     "[Controller.030000005e0400008e02000000007801]\nControls = A, B\nName = Pad\n"
                     "NameCustom = 1\nDeadzone = 20\n");
    load("snes");
    launcher_binds_set_pad_button(model_.get(), 1, 4, 1, 5, 0);  // SNES A on the guide button
    launcher_binds_set_pad_button(model_.get(), 1, 8, 2, 5, 1);  // SNES L on the right trigger
    launcher_binds_set_hotkey(model_.get(), 2, 's', BINDING_MOD_CTRL | BINDING_MOD_SHIFT);
    // The parse results live in the host's configuration, outside the fixture. They are reset
    // before parsing, so that the lookups see just this file, and again at the end, so that the
    // bindings do not reach other tests.
    ConfigReset();
    ::testing::internal::CaptureStderr();
    ParseConfigFile(config_.c_str());
    const std::string report = ::testing::internal::GetCapturedStderr();
    // The host numbers pad commands by slot in the line. Launcher button 4 (A) is slot 6, hence
    // kKeys_Controls + 6, and button 8 (L) is slot 10. The host looks up the right trigger as
    // button 16, although the launcher was given it as axis 5.
    EXPECT_EQ(FindCmdForGamepadButton(5, 0), kKeys_Controls + 6);
    EXPECT_EQ(FindCmdForGamepadButton(16, 0), kKeys_Controls + 10);
    EXPECT_EQ(FindCmdForSdlKey('s', 0x0040 | 0x0001), kKeys_Pause);  // left Ctrl and left Shift held
    // The profile section is the launcher's own data, yet the host reads the same file; it must
    // pass over the section without a message about it.
    EXPECT_EQ(report.find("Controller"), std::string::npos) << report;
    ConfigReset();
}

TEST_F(Facade, HotkeyLabelsFollowKeyMap) {
    load("snes");
    // Without [KeyMap] lines: the host's built-in keys, the table's defaults for the rest.
    int empty = 0;
    for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; h++) {
        char builtin[BINDING_LABEL_BYTES];
        EXPECT_STREQ(model_->hotkey_labels[h],
                     ConfigBuiltinKeyText(kLauncherHotkeys[h].key, builtin, sizeof builtin)
                         ? builtin
                         : kLauncherHotkeys[h].default_label)
            << h;
        // Counts the hotkeys with neither a built-in key nor a default text. The loop alone would
        // also pass if both sides were empty throughout.
        empty += model_->hotkey_labels[h][0] == '\0';
    }
    EXPECT_EQ(empty, 6);

    // Of two lines for one hotkey the last wins (VolumeUp shows B), whereas for the pad line the
    // first wins. "None", "(UNBOUND)" and an empty value all show as "(unbound)", the name "turbo"
    // matches in lower case, and a chord is shown as written, so "Ctrl+r" keeps its small r.
    binds_write_file(config_,
                     "[KeyMap]\nRewind = None\nturbo = F12\nLoad = F1\nReset = Ctrl+r\nPause = (UNBOUND)\n"
                     "WindowBigger =\nVolumeUp = A\nVolumeUp = B\nDisplayPerf = F3 # readout\n"
                     "[Other]\nFullscreen = F2\n");
    load("snes");
    EXPECT_STREQ(model_->hotkey_labels[14], "(unbound)");
    EXPECT_STREQ(model_->hotkey_labels[4], "F12");
    EXPECT_STREQ(model_->hotkey_labels[1], "Ctrl+r");
    EXPECT_STREQ(model_->hotkey_labels[2], "(unbound)");
    EXPECT_STREQ(model_->hotkey_labels[5], "(unbound)");
    EXPECT_STREQ(model_->hotkey_labels[7], "B");
    EXPECT_STREQ(model_->hotkey_labels[0], "Alt+Return");  // another section's line is not the hotkey
    EXPECT_STREQ(model_->hotkey_labels[3], "P");
    EXPECT_STREQ(model_->hotkey_labels[9], "F3");  // the host's reader also ends the value at '#'
}

TEST_F(Facade, KeyboardEditsGoThroughTheConsolesOrder) {
    load("snes");
    launcher_binds_set_button(model_.get(), 1, 10, kScancodeF5);  // Start
    // Start is button 10 in the launcher's SNES order but 6 in the key store. The GBA order below
    // maps its button 6 to store button 4 in the same way, so an index must go through the order
    // of the loaded console.
    EXPECT_EQ(vantrelui_keybinds_get_button(1, 6), kScancodeF5);
    EXPECT_STREQ(model_->key_labels[0][10], "F5");
    EXPECT_NE(read("keybinds.ini").find("start   = F5"), std::string::npos);

    const std::string before = read("keybinds.ini");
    launcher_binds_set_button(model_.get(), 3, 0, kScancodeF5);
    EXPECT_EQ(read("keybinds.ini"), before);

    // The GBA order has ten buttons; labels beyond them stay as they were.
    std::strcpy(model_->key_labels[0][10], "kept");
    load("gba");
    EXPECT_STREQ(model_->key_labels[0][10], "kept");
    EXPECT_STREQ(model_->key_labels[0][6], binds_scancode_name(vantrelui_keybinds_get_button(1, 4)));
    // Button 10 is valid for the SNES but one past the GBA's last, so the edit must be dropped
    // rather than reach the Start key that both consoles keep in this file.
    launcher_binds_set_button(model_.get(), 1, 10, 4);
    EXPECT_EQ(read("keybinds.ini"), before);

    // Resetting restores the keys and, for the SNES, the pad line.
    load("snes");
    // Moves Up off its default first, so that the reset has something to restore in config.ini;
    // the keyboard still has F5 on Start from the edit above.
    launcher_binds_set_pad_button(model_.get(), 1, 0, 1, 0, 0);
    launcher_binds_reset_player(model_.get(), 1);
    EXPECT_NE(vantrelui_keybinds_get_button(1, 6), kScancodeF5);
    EXPECT_NE(read("config.ini").find("Controls = DpadUp, DpadDown"), std::string::npos);
    EXPECT_EQ(pad_labels(1), kDefaultPadLabels);
}

// The host names its keybinds.ini (beside the program) when the working folder is another one:
// the SNES keys are read and written there (they used to go to the working folder's file, which
// the game never reads).
TEST_F(Facade, SnesKeysLiveInTheFileTheHostNames) {
    ASSERT_TRUE(platform_mkdir(path("bin").c_str()));
    keybinds_ = path("bin/keybinds.ini");
    binds_write_file(keybinds_, "[player1]\nstart = F6\n");
    load("snes");
    EXPECT_STREQ(model_->key_labels[0][10], "F6");
    launcher_binds_set_button(model_.get(), 1, 10, kScancodeF5);
    EXPECT_NE(read("bin/keybinds.ini").find("start   = F5"), std::string::npos) << read("bin/keybinds.ini");
    // A keybinds.ini directly in the test folder would mean that some read or write went past the
    // path the host gave.
    EXPECT_FALSE(platform_file_exists(path("keybinds.ini").c_str()));
}

// A folder where config.ini or keybinds.ini should be: the file's binding stays in memory and
// on show, the error names the file and the reason, and nothing else is written.
TEST_F(Facade, FailedWritesKeepTheLabelOfTheFile) {
    // A folder in the file's place makes the write fail for every user, whereas a read-only file
    // could still be written when the tests run as root.
    std::filesystem::create_directory(config_);
    load("snes");
    EXPECT_EQ(pad_labels(1), kDefaultPadLabels);
    const std::string keys = read("keybinds.ini");
    ::testing::internal::CaptureStderr();
    launcher_binds_set_pad_button(model_.get(), 1, 4, 1, 5, 0);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // "B" is the default for A. Had the edit stayed in memory after the failed write, the label
    // would read "Guide".
    EXPECT_STREQ(model_->pad_labels[0][4], "B");
    const std::string want = "Could not save " + config_ + ": Is a directory";
    EXPECT_EQ(std::string(model_->binds_error), want);
    EXPECT_NE(printed.find(want + "\n"), std::string::npos) << printed;
    EXPECT_TRUE(std::filesystem::is_directory(config_));
    // Profiles and the SNES reset write config.ini as well.
    std::strcpy(model_->settings.gamepad_guid[0], "030000005e0400008e02000000007801");
    // Emptied so that the next comparison proves that saving the profile reported its own failure,
    // not that the text of the pad edit was still there.
    model_->binds_error[0] = '\0';
    launcher_binds_save_snes_gamepad(model_.get(), 1);
    EXPECT_EQ(std::string(model_->binds_error), want);
    EXPECT_EQ(read("keybinds.ini"), keys);
    // No temporary file may stay behind after a failed write. rfind with position 0 matches at the
    // start of the name only, so npos means that the name does not begin with the prefix.
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().rfind(".pellory-tmp", 0), std::string::npos)
            << entry.path();

    // Now the roles change: config.ini is free to be created and keybinds.ini becomes the folder.
    // remove deletes a folder only when it is empty.
    std::filesystem::remove(config_);
    std::filesystem::remove(keybinds_);
    std::filesystem::create_directory(keybinds_);
    load("snes");
    const int32_t before = vantrelui_keybinds_get_button(1, 6);
    launcher_binds_set_button(model_.get(), 1, 10, kScancodeF5);
    // The new key is taken back in memory too; otherwise a later successful save would write a
    // binding the user was told had failed.
    EXPECT_EQ(vantrelui_keybinds_get_button(1, 6), before);
    EXPECT_STREQ(model_->key_labels[0][10], binds_scancode_name(before));
    // The SNES keyboard file is the one the host named.
    EXPECT_EQ(std::string(model_->binds_error), "Could not save " + keybinds_ + ": Is a directory");
    // The reset of player 1 stops at the keyboard file: its pad line is not written either.
    launcher_binds_set_button(model_.get(), 2, 10, kScancodeF5);
    // Read after player 2's own failed edit, so it is the key from before that edit; the failed
    // reset of player 1 must leave it alone as well.
    const int32_t p2 = vantrelui_keybinds_get_button(2, 6);
    launcher_binds_reset_player(model_.get(), 1);
    EXPECT_EQ(vantrelui_keybinds_get_button(2, 6), p2);
    EXPECT_FALSE(std::filesystem::exists(config_));
    EXPECT_FALSE(std::string(model_->binds_error).empty());

    // A change that is saved clears the text.
    std::filesystem::remove(keybinds_);
    // This edit writes config.ini, which nothing blocks any longer, and its success clears the
    // message left by the keyboard file.
    launcher_binds_set_pad_button(model_.get(), 1, 4, 1, 5, 0);
    EXPECT_STREQ(model_->pad_labels[0][4], "Guide");
    EXPECT_STREQ(model_->binds_error, "");
}

TEST_F(Facade, LightGunSwitchesUseTheKeptFileOrTheSettings) {
    keybinds_ = path("nes.ini");
    load("nes");
    // The call takes no model: it writes to the file kept from the last load, so load("nes") has
    // to come first. The two switches get different values so that swapping them would show.
    launcher_binds_set_zapper(0, 1);
    int mouse = -1, crosshair = -1;
    vui_nes_zapper_get(keybinds_.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 0);
    EXPECT_EQ(crosshair, 1);
    load("nes");
    EXPECT_EQ(model_->zapper_mouse, 0);
    EXPECT_EQ(model_->zapper_crosshair, 1);

    keybinds_ = path("unopened.ini");
    // With the bindings in the host's settings, the switches come from there: -1 means off and 0
    // means on, so -1 and 0 become 0 and 1 in the model. The file at keybinds_ must not even be
    // created.
    model_->bindings_in_settings = 1;
    model_->settings.zapper_mouse = -1;
    model_->settings.zapper_crosshair = 0;
    load("nes");
    EXPECT_EQ(model_->zapper_mouse, 0);
    EXPECT_EQ(model_->zapper_crosshair, 1);
    EXPECT_FALSE(std::filesystem::exists(keybinds_));
}

constexpr const char* kGuid = "030000005e0400008e02000000007801";

// One profile operation per row, from a config.ini holding the row's text, on player 1 with
// kGuid; what config.ini, the deadzone and the pad name hold afterwards.
TEST_F(Facade, PadProfilesSaveRenameDeleteApply) {
    const std::string section = "[Controller." + std::string(kGuid) + "]\n";
    // The deadzone of 250 lies above the 100 percent limit and Controls has just two tokens, so
    // rows that copy the profile show what is clamped and what is passed on unchanged.
    const std::string full = section + "Controls = A, B\nName = Arcade Stick\nDeadzone = 250\n";
    struct Case {
        const char* name;
        std::string config;
        void (*op)(LauncherModel*);
        std::string want_config;  // "" : unchanged
        int want_deadzone;
        const char* want_pad_name;
        int want_exists;
    };
    const std::string line = "[GamepadMap]\nControls = Y, X\n";
    // Saving fills the pad line up to twelve tokens, but applying copies the profile's Controls as
    // they are and, without Controls, writes no pad line. Deleting keeps the section with emptied
    // values and NameCustom = 0. A new name ends at its first line break, so "[KeyMap]" cannot
    // become a section of its own, and an empty name changes nothing. Of two sections with the
    // same GUID the first counts: -5 gives 0, not 40.
    const std::vector<Case> cases = {
        {"save", line, [](LauncherModel* m) { launcher_binds_save_snes_gamepad(m, 1); },
         line + "\n" + section +
             "Controls = Y, X, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\nDeadzone = 100\nName = "
             "Pad\n",
         140, "Pad", 1},
        {"rename cuts at a line break", full,
         [](LauncherModel* m) { launcher_binds_rename_snes_gamepad(m, 1, "Left\r\n[KeyMap]"); },
         section + "Controls = A, B\nName = Left\nDeadzone = 250\nNameCustom = 1\n", 140, "Left", 1},
        {"rename to 200 characters", full,
         [](LauncherModel* m) { launcher_binds_rename_snes_gamepad(m, 1, std::string(200, 'n').c_str()); },
         section + "Controls = A, B\nName = " + std::string(200, 'n') + "\nDeadzone = 250\nNameCustom = 1\n",
         140, nullptr, 1},
        {"rename to nothing", full, [](LauncherModel* m) { launcher_binds_rename_snes_gamepad(m, 1, ""); },
         "", 140, "Pad", 1},
        {"delete", full, [](LauncherModel* m) { launcher_binds_delete_snes_gamepad(m, 1); },
         section + "Controls = \nName = \nDeadzone = \nNameCustom = 0\n", 140, "Pad", 0},
        {"apply clamps 250", full, [](LauncherModel* m) { launcher_binds_apply_snes_pad_profile(m, 1); },
         full + "\n[GamepadMap]\nControls = A, B\n", 100, "Arcade Stick", 1},
        {"apply without deadzone", section + "Name = Stick\n",
         [](LauncherModel* m) { launcher_binds_apply_snes_pad_profile(m, 1); }, "", 10, "Stick", 1},
        {"apply negative and junk deadzones", section + "Deadzone = -5\n" + section + "Deadzone = 40\n",
         [](LauncherModel* m) { launcher_binds_apply_snes_pad_profile(m, 1); }, "", 0, "Pad", 0},
        {"apply without a section", "", [](LauncherModel* m) { launcher_binds_apply_snes_pad_profile(m, 1); },
         "", 10, "Pad", 0},
        {"apply a deadzone that is no number", section + "Deadzone = abc\n",
         [](LauncherModel* m) { launcher_binds_apply_snes_pad_profile(m, 1); }, "", 0, "Pad", 0},
    };
    for (const Case& c : cases) {
        binds_write_file(config_, c.config);
        load("snes");
        std::strcpy(model_->settings.gamepad_guid[0], kGuid);
        std::strcpy(model_->pad_name[0], "Pad");
        // 140 is out of range and differs from every applied result, so it shows whether the
        // operation touched the model. Saving writes 100 to the file but leaves 140 here; applying
        // turns 250 into 100, a missing value into 10, and -5 or "abc" into 0.
        model_->settings.deadzone_pct[0] = 140;
        c.op(model_.get());
        EXPECT_EQ(read("config.ini"), c.want_config.empty() ? c.config : c.want_config) << c.name;
        EXPECT_EQ(model_->settings.deadzone_pct[0], c.want_deadzone) << c.name;
        // Null marks the name of 200 characters: the file keeps all of it, while the model's field
        // holds the first 63.
        if (c.want_pad_name)
            EXPECT_STREQ(model_->pad_name[0], c.want_pad_name) << c.name;
        else
            EXPECT_EQ(std::string(model_->pad_name[0]), std::string(63, 'n')) << c.name;
        // A section alone does not make a profile: with only a Name it counts, with only a
        // Deadzone it does not, and neither does a deleted one.
        EXPECT_EQ(launcher_binds_snes_profile_exists(model_.get(), 1), c.want_exists) << c.name;
    }
}

TEST_F(Facade, PadProfilesNeedAnSnesPlayerWithAPad) {
    const std::string text = "[Controller." + std::string(kGuid) + "]\nName = Stick\n";
    binds_write_file(config_, text);
    load("snes");
    std::strcpy(model_->pad_name[0], "Pad");
    launcher_binds_delete_snes_gamepad(model_.get(), 1);  // no GUID
    // Player 3 does have a GUID, so it is the player number that is turned down here, not a
    // missing pad.
    std::strcpy(model_->settings.gamepad_guid[2], kGuid);
    launcher_binds_delete_snes_gamepad(model_.get(), 3);
    // On another console the same player and GUID do nothing, and no profile is reported although
    // the file still holds its section.
    load("vod");
    std::strcpy(model_->settings.gamepad_guid[0], kGuid);
    launcher_binds_delete_snes_gamepad(model_.get(), 1);
    EXPECT_EQ(launcher_binds_snes_profile_exists(model_.get(), 1), 0);
    EXPECT_EQ(read("config.ini"), text);

    char value[8];
    EXPECT_EQ(snes_profile_get(kGuid, "Name", value, sizeof value), 1);
    EXPECT_STREQ(value, "Stick");
    // A lookup that finds nothing returns 0 and empties the buffer, so "Stick" from the call
    // before must be gone.
    EXPECT_EQ(snes_profile_get("", "Name", value, sizeof value), 0);
    EXPECT_STREQ(value, "");
    // The GUID matches in either letter case. A buffer of 4 bytes takes "Sti" and the terminator,
    // and a value cut this way still counts as found.
    EXPECT_EQ(snes_profile_get("030000005E0400008E02000000007801", "Name", value, 4), 1);
    EXPECT_STREQ(value, "Sti");
}

TEST_F(Facade, HotkeyEditsWriteKeyMapForEveryConsole) {
    constexpr int32_t kKeyF5 = 0x40000000 | 62, kKeyHash = '#', kKeyComma = ',';
    struct Case {
        const char* profile;
        int hotkey;
        int32_t keycode;
        uint16_t mods;
        const char* want_line;  // null: config.ini unchanged
        const char* want_label;
    };
    // Clearing Rewind writes "None" instead of dropping the line, because without a line the
    // hotkey falls back to F12. "#" and "," are refused with or without modifiers; a "#" in the
    // file would end the value. Number 18 is no hotkey, so nothing is written and there is no
    // label to compare.
    const Case cases[] = {
        {"snes", 11, kKeyF5, 0, "SolarBrighter = F5", "F5"},
        {"n64", 1, 'r', BINDING_MOD_CTRL, "Reset = Ctrl+R", "Ctrl+R"},
        {"snes", 14, 0, 0, "Rewind = None", "(unbound)"},
        {"snes", 2, kKeyHash, 0, nullptr, "Shift+P"},
        {"snes", 2, kKeyComma, BINDING_MOD_SHIFT, nullptr, "Shift+P"},
        {"snes", 18, kKeyF5, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const std::string before = "[KeyMap]\nPause = Shift+P\n";
        binds_write_file(config_, before);
        load(c.profile);
        launcher_binds_set_hotkey(model_.get(), c.hotkey, c.keycode, c.mods);
        const std::string after = read("config.ini");
        if (c.want_line)
            EXPECT_NE(after.find(std::string(c.want_line) + "\n"), std::string::npos)
                << c.profile << " " << after;
        else
            EXPECT_EQ(after, before) << c.hotkey;
        if (c.want_label) {
            EXPECT_STREQ(model_->hotkey_labels[c.hotkey], c.want_label) << c.hotkey;
        }
    }
    // A refused key leaves an explanation.
    load("snes");
    launcher_binds_set_hotkey(model_.get(), 2, kKeyHash, 0);
    EXPECT_STREQ(model_->binds_error, "The key \"#\" cannot be a hotkey.");

    std::filesystem::remove(config_);
    std::filesystem::create_directory(config_);
    load("snes");
    launcher_binds_set_hotkey(model_.get(), 14, kKeyF5, 0);
    // F12 is what Rewind shows without a config.ini, so the F5 that could not be saved is not on
    // show.
    EXPECT_STREQ(model_->hotkey_labels[14], "F12");
    EXPECT_EQ(std::string(model_->binds_error), "Could not save " + config_ + ": Is a directory");
}

}  // namespace
