// Guards the ini key writer and the config.ini reader against lost or altered foreign lines,
// the wrong line replaced (a longer key, a commented key, a second section), values that smuggle
// in lines, files replaced that could not be read, and chord texts the host cannot read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/config.h"
#include "host/config_fixture.h"
#include "launcher/binds/binds_fixture.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "platform/platform_fs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own. The failure test compares the folder's whole listing, so
// nothing but the test's own files may be in it.
class IniWriter : public ::testing::Test {
   protected:
    void SetUp() override { dir_ = pellory_test_temp_dir("ini_writer"); }
    std::string dir_;
};

TEST_F(IniWriter, RewritesOneLineAndKeepsEveryOther) {
    // A comment of more than 10,000 characters that ends in the key's own text. A writer working
    // in fixed-size pieces could take the tail for a setting of its own; the row expects the line
    // unchanged and the new key after it.
    const std::string long_line = "; " + std::string(10000, 'w') + " k = 1";
    // The length is given because the text holds a NUL: without it the string would end after
    // "odd" and the row would test nothing.
    const std::string nul_line("odd\0byte = 1", 12);
    const std::string long_value(1000, 'v');
    struct Case {
        const char* what;
        // An absent file and an empty one are different inputs: the first does not exist before
        // the write, the second exists with no bytes.
        std::optional<std::string> input;  // none: no file
        const char* section;
        const char* key;
        const char* value;
        std::string expected;
    };
    // Each row states the whole file after the write. In "twice in the section", k = 1 and K = 3
    // are both active since case does not count, so both become k = v, while the commented k = 4
    // stays because an active line was found. With no active line the commented one is replaced,
    // and with neither the key goes after the section's last non-blank line. The 767 characters of
    // the last row are the 4 of "k = " and 763 of the value.
    const Case cases[] = {
        {"no file", std::nullopt, "GamepadMap", "Controls", "A", "[GamepadMap]\nControls = A\n"},
        {"empty file", "", "S", "k", "v", "[S]\nk = v\n"},
        {"longer key is another key", "[GamepadMap]\nControlsP2 = b\nControls = a\n", "GamepadMap",
         "Controls", "x", "[GamepadMap]\nControlsP2 = b\nControls = x\n"},
        {"after the last non-blank line", "[S]\na = 1\n\n\n[T]\n", "S", "k", "v",
         "[S]\na = 1\nk = v\n\n\n[T]\n"},
        {"commented key revived", "[S]\n#  k= old\nb = 2\n", "S", "k", "v", "[S]\nk = v\nb = 2\n"},
        {"active key before a commented one", "[S]\n# k = old\nk = 1\n", "S", "k", "v",
         "[S]\n# k = old\nk = v\n"},
        {"comment naming the key without '='", "[S]\n# k is the key\n", "S", "k", "v",
         "[S]\n# k is the key\nk = v\n"},
        {"header case kept", "[gamepadmap]\ncontrols=a\n", "GamepadMap", "Controls", "x",
         "[gamepadmap]\nControls = x\n"},
        {"CRLF becomes LF", "[S]\r\na = 1\r\n", "S", "k", "v", "[S]\na = 1\nk = v\n"},
        // Every active copy of the key gets the line: the host reads the last one, so a copy left
        // behind undid the edit at the next start.
        {"first of two sections", "[S]\na = 1\n[T]\n[S]\nk = old\n", "S", "k", "v",
         "[S]\na = 1\nk = v\n[T]\n[S]\nk = v\n"},
        {"twice in the section", "[S]\nk = 1\nx = 2\nK = 3\n# k = 4\n", "S", "k", "v",
         "[S]\nk = v\nx = 2\nk = v\n# k = 4\n"},
        {"new section after one empty line", "[T]\nx = 1", "S", "k", "v", "[T]\nx = 1\n\n[S]\nk = v\n"},
        {"new section after an empty last line", "[T]\nx = 1\n\n", "S", "k", "v",
         "[T]\nx = 1\n\n[S]\nk = v\n"},
        {"empty body", "[S]\n[T]\n", "S", "k", "v", "[S]\nk = v\n[T]\n"},
        {"blank body", "[S]\n \t\n[T]\n", "S", "k", "v", "[S]\nk = v\n \t\n[T]\n"},
        {"header without ]", "  [S\nk = 1\n", "S", "k", "v", "  [S\nk = v\n"},
        {"prefix of the key is not the key", "[S]\nke = 1\nkey2 = 2\n", "S", "key", "v",
         "[S]\nke = 1\nkey2 = 2\nkey = v\n"},
        {"null value", "[S]\nk = 1\n", "S", "k", nullptr, "[S]\nk = \n"},
        {"line break in a value", "[S]\n", "S", "k", "a\r\n[Evil]\nx = 1", "[S]\nk = a\n"},
        {"line break in the section", "", "S\n[Evil]", "k", "v", "[S]\nk = v\n"},
        {"long foreign line", "[S]\n" + long_line + "\n", "S", "k", "v", "[S]\n" + long_line + "\nk = v\n"},
        {"NUL byte kept", "[S]\n" + nul_line + "\n", "S", "k", "v", "[S]\n" + nul_line + "\nk = v\n"},
        {"767 characters at most", "", "S", "k", long_value.c_str(),
         "[S]\nk = " + std::string(763, 'v') + "\n"},
    };
    for (const Case& c : cases) {
        const std::string path = dir_ + "/config.ini";
        std::error_code ec;
        // All rows share one path, so what the row before left is removed and a row without input
        // starts with no file. A failure goes into ec instead of being thrown.
        fs::remove(path, ec);
        if (c.input) binds_write_file(path, *c.input);
        EXPECT_TRUE(launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value)) << c.what;
        EXPECT_EQ(pellory_test_read_file(path), c.expected) << c.what;
    }
}

TEST_F(IniWriter, FailsWithoutTouchingWhatItCannotRead) {
    // A folder where the file should be: never replaced by a fresh two-line file.
    const std::string folder = dir_ + "/config.ini";
    ASSERT_TRUE(platform_mkdir(folder.c_str()));
    // With a file inside, the folder would also betray a writer that removed or emptied it before
    // it failed.
    binds_write_file(folder + "/inside", "x");
    EXPECT_FALSE(launcher_ini_kv_write(folder.c_str(), "S", "k", "v"));
    EXPECT_TRUE(platform_is_directory(folder.c_str()));
    EXPECT_EQ(pellory_test_read_file(folder + "/inside"), "x");

    // A folder that does not exist: nothing is created anywhere.
    const std::string missing = dir_ + "/gone/config.ini";
    EXPECT_FALSE(launcher_ini_kv_write(missing.c_str(), "S", "k", "v"));
    EXPECT_FALSE(platform_file_exists((dir_ + "/gone").c_str()));
    std::vector<std::string> names;
    // The listing catches files left under any other name too, such as a temporary one from a
    // write that was given up. The config.ini in it is the folder made above.
    ASSERT_TRUE(platform_list_dir(dir_.c_str(), &names));
    EXPECT_EQ(names, std::vector<std::string>{"config.ini"});
}

TEST_F(IniWriter, ReaderFollowsTheBindingLayersRules) {
    const std::string path = dir_ + "/config.ini";
    // The sample mixes padding, tabs, CRLF, a repeated key, both comment signs and a header
    // without its bracket. The Turbo2 line is passed with its length, 16, which counts the NUL and
    // the newline; otherwise it would end at the NUL.
    binds_write_file(path,
                     "top = 0\n"
                     "  [KeyMap]  \r\n"
                     "\tReset\t=  Ctrl+R  # comment\r\n"
                     "# Pause = P\n"
                     "; Turbo = Tab\n"
                     "Controls = a\n"
                     "ControlsP2 = b\n"
                     "Controls = second\n" +
                         std::string("Turbo2 = x \0# y\n", 16) +
                         "[Controller.00ab\n"
                         "Name = Pad # 2\n");
    // With this option '#' ends a value, so Reset gives Ctrl+R. A leading ';' is no comment here,
    // and that line is found under the key "; Turbo".
    const ConfigIniReader hotkeys(path.c_str(), ConfigIniReader::kCutValueAtHash);
    struct Case {
        const ConfigIniReader* reader;
        const char* section;
        const char* key;
        const char* expected;  // null: absent
    };
    // Here ';' starts a comment and '#' belongs to the value, so a pad may be called "Pad # 2".
    const ConfigIniReader profiles(path.c_str(), ConfigIniReader::kSemicolonComments);
    // Names match without regard to case but as a whole, so Controller does not find
    // Controller.00ab. Of the two Controls lines the first answers, giving a. Lines before any
    // header belong to the section with the empty name.
    const Case cases[] = {
        {&hotkeys, "keymap", "RESET", "Ctrl+R"},
        {&profiles, "KeyMap", "Reset", "Ctrl+R  # comment"},
        {&hotkeys, "KeyMap", "Pause", nullptr},
        {&hotkeys, "KeyMap", "; Turbo", "Tab"},
        {&profiles, "KeyMap", "; Turbo", nullptr},
        {&hotkeys, "KeyMap", "Controls", "a"},
        {&hotkeys, "KeyMap", "ControlsP2", "b"},
        {&hotkeys, "KeyMap", "top", nullptr},
        {&hotkeys, "", "top", "0"},
        {&profiles, "Controller.00ab", "Name", "Pad # 2"},
        {&hotkeys, "Controller.00ab", "Name", "Pad"},
        {&hotkeys, "Controller", "Name", nullptr},
        {&profiles, "KeyMap", "Turbo2", "x"},  // a line ends at a NUL
    };
    for (const Case& c : cases) {
        const std::string* value = c.reader->find(c.section, c.key);
        EXPECT_EQ(value ? value->c_str() : std::string("(absent)"), c.expected ? c.expected : "(absent)")
            << c.section << " " << c.key;
    }
    std::string looked_up;
    // Compared as a whole string, unlike the c_str() of the loop, so bytes kept after the NUL
    // would show here.
    ASSERT_TRUE(ConfigIniReader::lookup(path.c_str(), 0, "KeyMap", "Turbo2", &looked_up));
    EXPECT_EQ(looked_up, "x");
    EXPECT_TRUE(ConfigIniReader((dir_ + "/none.ini").c_str(), 0).entries().empty());
    EXPECT_TRUE(ConfigIniReader(dir_.c_str(), 0).entries().empty());
}

// Each chord the launcher writes into [KeyMap] must reach the host's hotkey as the same key.
class ChordCrossRead : public ConfigFixture {};

// Runs the launcher's text through the host: binding_chord_text makes the chord,
// launcher_ini_kv_write stores it, parse() reads the file, and FindCmdForSdlKey must then find the
// command for the original key and modifiers. The 57 keys and 6 modifier sets give 342 chords.
TEST_F(ChordCrossRead, HostFindsTheHotkeyOfEveryWrittenChord) {
    std::vector<int32_t> keys;
    for (char c = 'a'; c <= 'z'; c++) keys.push_back(c);
    for (char c = '0'; c <= '9'; c++) keys.push_back(c);
    for (int n = 1; n <= 12; n++) keys.push_back(static_cast<int32_t>(key_f(n)));
    for (uint32_t k : {kKeyKeypadPlus, kKeyKeypadMinus, kKeyUp, kKeyDown, kScan | 80u, kScan | 79u,
                       kKeyReturn, uint32_t{'\t'}, uint32_t{' '}})
        keys.push_back(static_cast<int32_t>(k));
    const uint16_t mod_sets[] = {0,
                                 HOST_KMOD_LCTRL,
                                 HOST_KMOD_RALT,
                                 HOST_KMOD_LSHIFT,
                                 HOST_KMOD_RCTRL | HOST_KMOD_RSHIFT,
                                 HOST_KMOD_LCTRL | HOST_KMOD_LALT | HOST_KMOD_LSHIFT};

    // The launcher's hotkeys that the host's key table names too.
    std::vector<std::pair<const char*, int>> known;
    for (const LauncherHotkey& h : kLauncherHotkeys)
        for (const KeyNameId& row : kKeyNameId)
            if (std::string(row.name) == h.key) known.emplace_back(h.key, row.id);
    // The exact count guards the modulo below against an empty list and shows when a name differs
    // between the two tables.
    ASSERT_EQ(known.size(), 14u);

    const std::string ini = path("config.ini");
    size_t turn = 0;
    for (int32_t key : keys) {
        for (uint16_t mods : mod_sets) {
            // Every row named and empty, so no built-in binding shares the chord.
            std::string text = "[KeyMap]\nControls =\nControlsP2 =\nLoad =\nSave =\n";
            for (const KeyNameId& row : kKeyNameId)
                if (row.size == 1) text += std::string(row.name) + " = None\n";
            write("config.ini", text);
            // Takes the commands in turn, so the 342 chords give each of the 14 at least 24
            // different ones.
            const auto& [name, command] = known[turn++ % known.size()];
            char chord[BINDING_CHORD_BYTES];
            binding_chord_text(key, mods, chord);
            ASSERT_TRUE(launcher_ini_kv_write(ini.c_str(), "KeyMap", name, chord));
            // The parse has to come before the lookup. A chord the host cannot read shows up in
            // its error text.
            const std::string errors = parse();
            EXPECT_EQ(errors, "") << chord;
            EXPECT_EQ(FindCmdForSdlKey(static_cast<uint32_t>(key), mods), command) << name << " = " << chord;
        }
    }
}

// The launcher shows the host's own built-in keys for the hotkeys the host carries out: read back
// as a chord, each label finds its command in the host's key map (the launcher's table used to
// show F8 and F7 for Rewind and the save-state menu while the host bound F12 and F11).
TEST_F(ChordCrossRead, HotkeyLabelsWithoutKeyMapAreTheHostsBuiltInKeys) {
    struct Mode {
        const char* what;
        bool game_defaults;  // the game asks for the state-menu keys and its in-game launcher
        const char* rewind;
        const char* state_menu;
        const char* open_launcher;
    } const modes[] = {
        {"plain", false, "F12", "F11", ""},
        {"state menu and in-game launcher", true, "F8", "F7", "Ctrl+L"},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.what);
        // Each mode starts from a reset configuration, so the second is not built on the first
        // one's bindings. The game's defaults are asked for before the file is parsed.
        ConfigReset();
        if (m.game_defaults) {
            ConfigUseStateMenuDefaults();
            ConfigUseInGameLauncherDefaults();
        }
        write("config.ini", "[Sound]\nVolume = 50\n");
        ASSERT_EQ(parse(), "");
        // Declared before the model, which keeps a plain pointer to it, so it outlives the model.
        LauncherSystemProfile profile{};
        profile.id = "snes";
        auto model = std::make_unique<LauncherModel>();
        model->profile = &profile;
        launcher_binds_load(model.get(), path("config.ini").c_str(), path("keybinds.ini").c_str());
        int checked = 0;
        for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; h++) {
            const char* key = kLauncherHotkeys[h].key;
            const std::string label = model->hotkey_labels[h];
            for (const auto& [name, want] : {std::pair<const char*, const char*>{"Rewind", m.rewind},
                                             {"SaveStateMenu", m.state_menu},
                                             {"OpenLauncher", m.open_launcher}}) {
                if (std::string(key) == name) {
                    EXPECT_EQ(label, want) << key;
                }
            }
            int command = 0;
            for (const KeyNameId& row : kKeyNameId)
                if (row.size == 1 && std::string(row.name) == key) command = row.id;
            if (!command || label.empty()) continue;
            uint16_t mods = 0;
            const char* rest = label.c_str();
            // Takes modifier prefixes off in whatever order they come, until a pass finds none.
            // Ctrl+L loses 5 characters, leaving L with the left Ctrl bit; the next pass matches
            // nothing and ends the loop.
            for (bool more = true; more;) {
                more = false;
                for (const auto& [prefix, mod] : {std::pair<const char*, uint16_t>{"Ctrl+", HOST_KMOD_LCTRL},
                                                  {"Alt+", HOST_KMOD_LALT},
                                                  {"Shift+", HOST_KMOD_LSHIFT}}) {
                    // A prefix counts only when something follows it, so the key name left over is
                    // never empty.
                    if (std::strncmp(rest, prefix, std::strlen(prefix)) == 0 && rest[std::strlen(prefix)]) {
                        rest += std::strlen(prefix);
                        mods |= mod;
                        more = true;
                    }
                }
            }
            EXPECT_EQ(FindCmdForSdlKey(ConfigKeyFromName(rest), mods), command) << key << " shows " << label;
            checked++;
        }
        // The count keeps the test from passing because labels were skipped. OpenLauncher has a
        // label in the second mode only.
        EXPECT_EQ(checked, m.game_defaults ? 12 : 11);
    }
}

}  // namespace
