// Guards the NES bindings file against a default file the runtime would not read, edits that
// touch the gamepad sections or other lines, older files left without camera keys, misread
// sections and switches, and mouse codes written as key names.
#include "launcher/binds/nes_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/binds/binds_fixture.h"
#include "platform/platform_fs.h"

namespace {

// SDL scancodes, the numbers the calls take and return; the file holds the key names instead.
constexpr int32_t SC_Z = 29, SC_X = 27, SC_K = 14, SC_SPACE = 44, SC_TAB = 43, SC_RETURN = 40;
// The calls count the directions first, so A is 4 and START is 6, while the file lists a, b,
// select and start before the directions. A place in the file is therefore not a button number.
constexpr int UP = 0, A = 4, B = 5, START = 6;

// The keyboard code has to write these sections into a new file and then leave them alone; the
// comparisons below are byte for byte, so any change of spacing or order here counts.
const char kGamepads[] =
    "# Gamepad bindings (SDL game-controller button names).\n"
    "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
    "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
    "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
    "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
    "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
    "\n"
    "[gamepad1]\n"
    "a = a,b\n"
    "b = x,y\n"
    "select = back\n"
    "start = start\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "deadzone = 16000\n"
    "analog = true\n"
    "\n"
    "[gamepad2]\n"
    "a = a,b\n"
    "b = x,y\n"
    "select = back\n"
    "start = start\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "deadzone = 16000\n"
    "analog = true\n"
    "\n";

// The position of a key in this list is its number in the camera calls: look_up is 0, zoom_in 6
// and toggle 11. Tests also append this text to their own files, so that loading finds no camera
// key to add.
const char kCamera[] =
    "[camera]\n"
    "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n"
    "look_up = Keypad 8\n"
    "look_down = Keypad 2\n"
    "look_left = Keypad 4\n"
    "look_right = Keypad 6\n"
    "roll_left = Keypad 7\n"
    "roll_right = Keypad 9\n"
    "zoom_in = Keypad +\n"
    "zoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\n"
    "sprite_larger = Keypad 3\n"
    "reset = Keypad 5\n"
    "toggle = Keypad 0\n"
    "\n";

// The [player1] section must stay ahead of the others, since the first test finds the line it
// edits by searching for the first "a = Z".
const std::string kDefaultFile = std::string(
                                     "# NES Controller Keybinds\n"
                                     "# Edit key names to customize. Use SDL key names.\n"
                                     "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
                                     "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
                                     "\n"
                                     "[player1]\n"
                                     "a = Z\n"
                                     "b = X\n"
                                     "select = \\\n"
                                     "start = Return\n"
                                     "up = Up\n"
                                     "down = Down\n"
                                     "left = Left\n"
                                     "right = Right\n"
                                     "\n"
                                     "[player2]\n"
                                     "a = K\n"
                                     "b = L\n"
                                     "select = Right Shift\n"
                                     "start = \\\n"
                                     "up = W\n"
                                     "down = S\n"
                                     "left = A\n"
                                     "right = D\n"
                                     "\n"
                                     "[zapper]\n"
                                     "# Mouse as the Zapper light gun (default on for Zapper games):\n"
                                     "# left click = trigger, mouse position = aim.  Set false to disable.\n"
                                     "mouse = true\n"
                                     "# Show a crosshair at the aim point (and hide the OS cursor).\n"
                                     "crosshair = true\n"
                                     "\n") +
                                 kCamera + kGamepads;

// SetUp names the file without creating it, so each test decides whether loading meets a missing,
// an older or a complete file.
class NesBinds : public BindsDir {
   protected:
    void SetUp() override {
        BindsDir::SetUp();
        ini_ = path("keybinds.ini");
    }
    std::string ini_;
};

TEST_F(NesBinds, DefaultFileAndEditsThatKeepTheGamepadSections) {
    // Loading a missing file creates the complete default one, unlike the N64 bindings, where
    // loading creates nothing.
    vui_nes_binds_init(ini_.c_str());
    ASSERT_EQ(pellory_test_read_file(ini_), kDefaultFile);

    // Players are counted from 0, so 2 is [player3], a section the default file does not have.
    ASSERT_EQ(vui_nes_binds_set(ini_.c_str(), 2, START, SC_SPACE), 1);
    // 513 lies beyond SDL's 512 scancodes and has no key name. It is written as None and reads
    // back as 0, which means unbound.
    ASSERT_EQ(vui_nes_binds_set(ini_.c_str(), 0, A, 513), 1);
    // The arguments are the mouse and the crosshair switch. The 7 counts as on: the crosshair line
    // stays "true" and reads back as 1.
    ASSERT_EQ(vui_nes_zapper_set(ini_.c_str(), 0, 7), 1);
    ASSERT_EQ(vui_nes_camera_bind_set(ini_.c_str(), 11, SC_TAB), 1);
    // Player 2 still has its defaults, so this reset must succeed and leave the text as it is.
    ASSERT_EQ(vui_nes_binds_reset(ini_.c_str(), 1), 1);
    // The expected text is the default file with single lines exchanged, so it also proves that
    // comments, blank lines and the gamepad sections came through. Each length passed to replace
    // is that of the old line: 5 for "a = Z", 12 for "mouse = true", 17 for "toggle = Keypad 0".
    std::string expected = kDefaultFile;
    expected.replace(expected.find("a = Z"), 5, "a = None");
    expected.replace(expected.find("mouse = true"), 12, "mouse = false");
    expected.replace(expected.find("toggle = Keypad 0"), 17, "toggle = Tab");
    expected += "[player3]\nstart = Space\n";  // after the file's own last, empty line
    EXPECT_EQ(pellory_test_read_file(ini_), expected);

    vui_nes_binds_init(ini_.c_str());
    EXPECT_EQ(vui_nes_binds_get(ini_.c_str(), 2, START), SC_SPACE);
    EXPECT_EQ(vui_nes_binds_get(ini_.c_str(), 0, A), 0);
    EXPECT_EQ(vui_nes_binds_get(ini_.c_str(), 1, A), SC_K);
    EXPECT_EQ(vui_nes_camera_bind_get(ini_.c_str(), 11), SC_TAB);
    // Camera keys end at 11; number 12 answers 0, the same as an unbound key.
    EXPECT_EQ(vui_nes_camera_bind_get(ini_.c_str(), 12), 0);
    // Neither switch can be -1, so a value left unset would show.
    int mouse = -1, crosshair = -1;
    vui_nes_zapper_get(ini_.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 0);
    EXPECT_EQ(crosshair, 1);
    EXPECT_EQ(pellory_test_read_file(ini_), expected) << "loading a complete file writes nothing";
}

// The reader takes the last copy of a key; the writer used to change only the first, so an edit
// of a file holding the key twice was lost at the next start.
TEST_F(NesBinds, AnEditOfAKeyHeldTwiceSurvivesReading) {
    // The section occurs twice with another player's between the copies. The writer therefore has
    // to tell whose "a" it changes and cannot stop at the first [player1].
    binds_write_file(ini_, "[player1]\na = Z\n[player2]\na = X\n[player1]\na = Tab\n");
    vui_nes_binds_init(ini_.c_str());
    ASSERT_EQ(vui_nes_binds_get(ini_.c_str(), 0, A), SC_TAB);
    ASSERT_EQ(vui_nes_binds_set(ini_.c_str(), 0, A, SC_SPACE), 1);
    // Without reading again the check would prove little: memory would answer Space even if a
    // later "a = Tab" still won in the file.
    vui_nes_binds_init(ini_.c_str());
    EXPECT_EQ(vui_nes_binds_get(ini_.c_str(), 0, A), SC_SPACE) << pellory_test_read_file(ini_);
    EXPECT_EQ(vui_nes_binds_get(ini_.c_str(), 1, A), SC_X) << "the other player's copy";
}

TEST_F(NesBinds, LinesOfTheFile) {
    struct Case {
        const char* what;
        std::string text;
        int player, button;  // player -1: the zapper's mouse switch in `button`'s place
        int32_t expected;
    };
    // Key names in the file may differ in case (UP), section names may not (Player1), and 82 is
    // the default Up key that then remains. A key name SDL does not know unbinds the input, giving
    // 0 and not the default. For a switch, Yes and 1 mean on, while "on" is not recognised and
    // turns it off, although the default is on.
    const Case cases[] = {
        {"player line", "[player1]\nUP = Tab\n", 0, UP, SC_TAB},
        {"alias", "[player2]\nb = enter\n", 1, B, SC_RETURN},
        {"Player1 selects nothing", "[Player1]\nup = Tab\n", 0, UP, 82},
        {"gamepad sections are not read", "[gamepad1]\nup = Tab\n", 0, UP, 82},
        {"unknown name", "[player1]\nup = Flurb\n", 0, UP, 0},
        {"player4", "[player4]\nb = X\n", 3, B, SC_X},
        {"zapper Yes", "[zapper]\nmouse = Yes\n", -1, 0, 1},
        {"zapper 1", "[zapper]\nmouse = 1\n", -1, 0, 1},
        {"zapper on", "[zapper]\nmouse = on\n", -1, 0, 0},
        {"CRLF and a NUL", std::string("[player1]\r\na = Z\0X\r\n", 20), 0, A, SC_Z},
    };
    for (const Case& c : cases) {
        const std::string text = c.text + kCamera;  // complete: loading writes nothing
        binds_write_file(ini_, text);
        vui_nes_binds_init(ini_.c_str());
        int mouse = -1;
        // The crosshair output may be null when only the mouse switch is wanted.
        vui_nes_zapper_get(ini_.c_str(), &mouse, nullptr);
        EXPECT_EQ(c.player < 0 ? mouse : vui_nes_binds_get(ini_.c_str(), c.player, c.button), c.expected)
            << c.what;
        // Reading must leave the bytes alone even where it did not understand a line or met a NUL.
        EXPECT_EQ(pellory_test_read_file(ini_), text) << c.what;
    }
}

TEST_F(NesBinds, OlderFileGainsTheCameraKeys) {
    // The file has a [camera] section holding a single key. The missing keys must be added to that
    // section, without its heading comment, and the note, the player line and the short gamepad
    // section before it must stay as they are.
    const std::string older = "; mine\n[player1]\nup = Tab\n\n[gamepad1]\na = a\n";
    binds_write_file(ini_, older + "[camera]\nzoom_in = Space\n");
    vui_nes_binds_init(ini_.c_str());
    std::string camera = kCamera;
    camera.replace(camera.find("zoom_in = Keypad +"), 18, "zoom_in = Space");
    camera.erase(camera.find("# Optional"), camera.find("look_up") - camera.find("# Optional"));
    // zoom_in stays where it was, the others follow it.
    std::string expected = older + "[camera]\nzoom_in = Space\n";
    // The other eleven keys in the list's order, each with its default. zoom_in is left out
    // because the user's line already stands.
    for (const char* line :
         {"look_up = Keypad 8", "look_down = Keypad 2", "look_left = Keypad 4", "look_right = Keypad 6",
          "roll_left = Keypad 7", "roll_right = Keypad 9", "zoom_out = Keypad -", "sprite_smaller = Keypad 1",
          "sprite_larger = Keypad 3", "reset = Keypad 5", "toggle = Keypad 0"})
        expected += std::string(line) + "\n";
    EXPECT_EQ(pellory_test_read_file(ini_), expected);
    EXPECT_EQ(vui_nes_camera_bind_get(ini_.c_str(), 6), SC_SPACE);
}

TEST_F(NesBinds, FailedWriteLeavesMemoryAsTheFile) {
    binds_write_file(ini_, std::string("[player1]\nup = Tab\n") + kCamera);
    vui_nes_binds_init(ini_.c_str());
    // Putting a directory in the file's place makes the write fail, and the reading after it as
    // well.
    std::filesystem::remove(ini_);
    ASSERT_TRUE(platform_mkdir(ini_.c_str()));
    EXPECT_EQ(vui_nes_binds_set(ini_.c_str(), 0, B, SC_SPACE), 0);
    // B shows its default X and not the refused Space. Up, loaded as Tab before, returns to 82
    // too, because memory is rebuilt from what can be read now.
    EXPECT_EQ(vui_nes_binds_get(ini_.c_str(), 0, B), SC_X);
    EXPECT_EQ(vui_nes_binds_get(ini_.c_str(), 0, UP), 82) << "nothing readable: the defaults";
}

}  // namespace
