// Guards the input-source and capture operations against storing a binding in the wrong
// slot or past a table, starting two captures at once, visiting the map-all sequence in the
// wrong order, encodings that wrap negative, and pad types that disagree with the source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"

namespace {

// make_unique value-initializes the model, so fields a test doesn't set are expected to start at
// zero; several checks below read such a zero as "nothing was stored". The player count of 2
// matters as well, because setting a pad mode clamps the player index to it.
std::unique_ptr<LauncherModel> new_model(const LauncherSystemProfile* profile = &kSystemProfileSnes) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = profile;
    m->player_count = 2;
    return m;
}

TEST(LauncherInput, StartingCaptures) {
    auto m = new_model();
    // Starting a capture answers 1 on success and the profile's button count on refusal. Here 12
    // is the first index past the buttons, and it returns 12 just as -1 does.
    EXPECT_EQ(launcher_model_begin_capture(m.get(), 12), 12);
    EXPECT_EQ(launcher_model_begin_capture(m.get(), -1), 12);
    EXPECT_EQ(m->capture_active, 0);

    // These flags are set by hand so the next call has something to clear. A button capture must
    // end the other three kinds, or one key press could be claimed twice.
    m->hotkey_capture = 1;
    m->camera_capture = 1;
    m->assist_capture = 1;
    EXPECT_EQ(launcher_model_begin_capture(m.get(), 11), 1);
    EXPECT_EQ(m->capture_active, 1);
    EXPECT_EQ(m->capture_button, 11);
    EXPECT_EQ(m->capture_slot, 0);
    EXPECT_EQ(m->capture_pad, 0);
    EXPECT_EQ(m->capture_accepts_mouse, 1);
    EXPECT_EQ(m->hotkey_capture + m->camera_capture + m->assist_capture, 0);

    EXPECT_EQ(launcher_model_begin_capture_slot(m.get(), 3, 1), 1);
    EXPECT_EQ(m->capture_slot, 1);
    // A slot out of range doesn't refuse the capture: 5 falls back to slot 0. The call before left
    // slot 1, so the 0 shows that the slot was really rewritten.
    EXPECT_EQ(launcher_model_begin_capture_slot(m.get(), 3, 5), 1);
    EXPECT_EQ(m->capture_slot, 0);

    // A pad capture for a button the pad lacks only turns a running capture to pads.
    EXPECT_EQ(launcher_model_begin_pad_capture(m.get(), 30), 12);
    // The refused button 30 leaves button 3 in place, and only the input kind changes. The same
    // call after the cancel finds no running capture, so capture_pad stays 0.
    EXPECT_EQ(m->capture_pad, 1);
    EXPECT_EQ(m->capture_button, 3);
    launcher_model_cancel_capture(m.get());
    EXPECT_EQ(launcher_model_begin_pad_capture(m.get(), 30), 12);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(m->capture_pad, 0);
    EXPECT_EQ(launcher_model_begin_pad_capture(m.get(), 2), 1);
    EXPECT_EQ(m->capture_pad, 1);

    auto bare = new_model(nullptr);  // no profile: twelve buttons
    EXPECT_EQ(launcher_model_begin_capture(bare.get(), 12), 12);
    EXPECT_EQ(launcher_model_begin_capture(bare.get(), 11), 1);
    // A null model answers 0, which a caller can tell from both a started capture (1) and a
    // refusal (the button count).
    EXPECT_EQ(launcher_model_begin_capture(nullptr, 0), 0);
}

TEST(LauncherInput, CapturedCodesAndSlots) {
    struct Case {
        int player;
        int button;
        int key;
        bool stored;
    };
    // Key codes are accepted in two ranges with a hole between them: 511 and 513 are stored while
    // 512 is not, and 517 is stored while 518 is not. The last three rows use good codes with
    // player indexes that have no row in the table, so those must be dropped, not clamped.
    const Case cases[] = {
        {0, 0, 0, true},       {0, 1, 4, true},   {1, 11, 511, true}, {0, 2, 513, true},
        {0, 3, 517, true},     {0, 4, -5, false}, {0, 5, 512, false}, {0, 6, 518, false},
        {0, 7, 100000, false}, {-1, 0, 4, false}, {8, 0, 4, false},   {99, 0, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("player " + std::to_string(c.player) + " button " + std::to_string(c.button) + " key " +
                     std::to_string(c.key));
        auto m = new_model();
        // A filler of 77 makes every write visible. On a zeroed table, storing key 0 in the first
        // row would look the same as storing nothing.
        for (auto& row : m->settings.key_binds) {
            for (int32_t& k : row) k = 77;
        }
        const LauncherSettings before = m->settings;
        m->config_player = c.player;
        // The capture starts even when config_player is -1, 8 or 99. The player index is checked
        // when the code is stored, not here.
        ASSERT_EQ(launcher_model_begin_capture(m.get(), c.button), 1);
        launcher_model_set_captured_key(m.get(), c.key);
        launcher_model_set_captured_pad(m.get(), 5);  // a key capture takes no pad input
        LauncherSettings expected = before;
        // Only the rows marked as stored may index the table; the others can carry players such as
        // -1 or 99, which would reach outside it in the test itself.
        if (c.stored) expected.key_binds[c.player][c.button] = c.key;
        // Comparing the whole settings struct catches a write to the wrong slot, and also pad code
        // 5 landing in the pad table.
        EXPECT_EQ(std::memcmp(&m->settings, &expected, sizeof expected), 0);
        EXPECT_EQ(m->capture_active, 1);  // the caller ends it
    }

    // Pad inputs go to the pad table, never a key.
    auto m = new_model();
    launcher_model_begin_pad_capture(m.get(), 4);
    launcher_model_set_captured_key(m.get(), 9);
    // The running capture takes pads, so key 9 is dropped for its kind and -3 for its value.
    // Neither ends the capture, which is why 1004 is still stored below.
    launcher_model_set_captured_pad(m.get(), -3);
    EXPECT_EQ(m->settings.key_binds[0][4], 0);
    EXPECT_EQ(m->settings.pad_binds[0][4], 0);
    launcher_model_set_captured_pad(m.get(), 1004);
    EXPECT_EQ(m->settings.pad_binds[0][4], 1004);
    launcher_model_cancel_capture(m.get());
    // With the capture cancelled there is no target slot, so the late 7 must not replace 1004.
    launcher_model_set_captured_pad(m.get(), 7);
    EXPECT_EQ(m->settings.pad_binds[0][4], 1004);
}

TEST(LauncherInput, PadTypesLimitStorableButtons) {
    auto m = new_model(&kSystemProfileGenesis);
    m->pad_types_offered = 1;
    m->pad_type_per_player = 1;
    m->settings.pad_type[0] = 0;  // "3-Button"
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 8);
    // Button 9 may start a capture although the 3-button pad has only 8 active buttons. The limit
    // of the pad type is applied at storing, so the key 30 that follows is dropped.
    ASSERT_EQ(launcher_model_begin_capture(m.get(), 9), 1);
    launcher_model_set_captured_key(m.get(), 30);
    EXPECT_EQ(m->settings.key_binds[0][9], 0);

    launcher_model_set_pad_mode(m.get(), 0, 1);  // "6-Button"
    EXPECT_EQ(m->settings.pad_type[0], 1);
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 12);
    // The capture from before the mode change is still running. The same key for the same button
    // is now stored, since 9 is below the new count of 12.
    launcher_model_set_captured_key(m.get(), 30);
    EXPECT_EQ(m->settings.key_binds[0][9], 30);

    launcher_model_set_pad_mode(m.get(), 0, 2);  // not in the list
    EXPECT_EQ(m->settings.pad_type[0], 1);
}

TEST(LauncherInput, PadModeWithoutAList) {
    struct Case {
        int source;
        int player;
        int type;
        // The starting value 7 is one that no row asks for, so a 7 left at the end means the call
        // changed nothing.
        int32_t stored;  // in the clamped player's pad_type, which starts at 7
    };
    // Without a type list the result depends on the source. For source 1 only type 2 is taken, and
    // 0 and 1 leave the 7 alone. For sources 0 and 2 the type is clamped to 1 through 2, so -3
    // becomes 1 and 9 becomes 2.
    const Case cases[] = {
        {1, 0, 1, 7}, {1, 0, 2, 2}, {1, 0, 0, 7}, {2, 0, -3, 1}, {2, 0, 0, 1},
        {2, 0, 1, 1}, {2, 0, 2, 2}, {2, 0, 9, 2}, {0, 1, 0, 1},  {2, 5, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.source) + " player " + std::to_string(c.player) + " type " +
                     std::to_string(c.type));
        auto m = new_model();
        m->pad_types_offered = 1;
        m->pad_type_per_player = 1;
        // This repeats the clamp expected from the model: with two players, index 5 lands on index
        // 1. No row has a negative player, so the lower end isn't handled here.
        const int clamped = c.player > 1 ? 1 : c.player;
        m->settings.player_source[clamped] = c.source;
        m->settings.pad_type[clamped] = 7;
        launcher_model_set_pad_mode(m.get(), c.player, c.type);
        EXPECT_EQ(m->settings.pad_type[clamped], c.stored);
    }
    auto m = new_model();
    m->pad_types_offered = 1;  // one type for every player: no per-player change
    launcher_model_set_pad_mode(m.get(), 0, 2);
    EXPECT_EQ(m->settings.pad_type[0], 0);
}

TEST(LauncherInput, Sources) {
    auto m = new_model();
    m->pad_types_offered = 1;
    m->pad_type_per_player = 1;

    launcher_model_set_source(m.get(), 0, 2, 3, nullptr, nullptr);
    EXPECT_EQ(m->settings.player_source[0], 2);
    EXPECT_EQ(m->pad_id[0], 3);
    // The stored instance is the pad id plus one, so id 3 gives 4 and id 0 gives 1. That keeps 0
    // free to mean that no pad is assigned.
    EXPECT_EQ(m->settings.gamepad_instance[0], 4);
    EXPECT_STREQ(m->pad_name[0], "Gamepad");
    EXPECT_STREQ(m->settings.gamepad_guid[0], "");
    EXPECT_EQ(m->settings.pad_type[0], 1);

    const std::string long_name(200, 'n');
    const std::string long_guid(200, 'g');
    // Out-of-range arguments are clamped here: player 99 becomes 7 and source 7 becomes 2. The
    // player limit is the size of the table, not the player count of 2. The long texts are cut to
    // 63 and 39 characters.
    launcher_model_set_source(m.get(), 99, 7, 0, long_name.c_str(), long_guid.c_str());
    EXPECT_EQ(m->settings.player_source[7], 2);
    EXPECT_EQ(std::string(m->pad_name[7]), long_name.substr(0, 63));
    EXPECT_EQ(std::string(m->settings.gamepad_guid[7]), long_guid.substr(0, 39));
    EXPECT_EQ(m->settings.gamepad_instance[7], 1);

    // Id, name and guid are all passed, yet a keyboard source must drop them. Otherwise the player
    // would keep a stale pad from the previous call.
    launcher_model_set_source(m.get(), 7, 1, 5, "Pad", "guid");  // keyboard: the pad is forgotten
    EXPECT_EQ(m->settings.player_source[7], 1);
    EXPECT_EQ(m->pad_id[7], LAUNCHER_NO_PAD);
    EXPECT_EQ(m->settings.gamepad_instance[7], 0);
    EXPECT_STREQ(m->pad_name[7], "");
    EXPECT_STREQ(m->settings.gamepad_guid[7], "");
    EXPECT_EQ(m->settings.pad_type[7], 2);

    // Both -1 arguments clamp to 0. Player 0 still holds the pad from the first call, so the empty
    // fields show a real clear.
    launcher_model_set_source(m.get(), -1, -1, 0, nullptr, nullptr);  // player 0 cleared
    EXPECT_EQ(m->settings.player_source[0], 0);
    EXPECT_EQ(m->settings.gamepad_instance[0], 0);
    EXPECT_STREQ(m->pad_name[0], "");

    std::vector<int> cycle;
    // Starting from source 0, four steps give 1, 2, 0, 1, which covers the wrap. The last step
    // ends on the keyboard, hence the pad type of 2 below.
    for (int i = 0; i < 4; i++) cycle.push_back(launcher_model_cycle_player_src(m.get(), 2));
    EXPECT_EQ(cycle, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(m->settings.pad_type[2], 2);

    // The mouse makes player 1 a keyboard player.
    launcher_model_set_source(m.get(), 0, 2, 3, "Pad", "guid");
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_EQ(m->settings.mouse_enabled, 0);  // not offered
    EXPECT_EQ(m->settings.player_source[0], 2);
    m->mouse_offered = 1;
    // Any value other than 0 is meant to count as on, so 5 is stored as 1. Enabling the mouse also
    // moves player 1 off the gamepad and clears its instance and guid.
    launcher_model_set_mouse_source(m.get(), 5);
    EXPECT_EQ(m->settings.mouse_enabled, 1);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->settings.gamepad_instance[0], 0);
    EXPECT_STREQ(m->settings.gamepad_guid[0], "");
    EXPECT_EQ(m->settings.pad_type[0], 2);
}

TEST(LauncherInput, MapAllOrder) {
    // The numbers are button indexes in the order they are asked for. All of 0 through 23 appear
    // once, so a skipped or repeated button changes the list.
    const std::vector<int> expected = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                       20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};
    for (bool pad : {true, false}) {
        SCOPED_TRACE(pad ? "gamepad" : "keyboard");
        auto m = new_model(&kSystemProfileVod);
        m->config_player = 2;
        // The source chosen here decides whether the sequence asks for pad inputs or keys; map-all
        // itself takes no such argument.
        launcher_model_set_source(m.get(), 2, pad ? 2 : 1, 0, "Pad", "0300abcd");
        launcher_model_begin_map_all(m.get());
        std::vector<int> visited;
        for (int input = 1; m->map_all_active; input++) {
            // This bound stops the loop if the sequence never finishes. It has to be an assertion
            // that leaves the test, since a plain expectation would keep looping.
            ASSERT_LE(input, 24);
            ASSERT_EQ(m->capture_active, 1);
            EXPECT_EQ(m->capture_pad, pad ? 1 : 0);
            visited.push_back(m->capture_button);
            if (pad) {
                launcher_model_set_captured_pad(m.get(), 100 + input);
            } else {
                launcher_model_set_captured_key(m.get(), input);
            }
            // Storing an input doesn't move on by itself. Advancing selects the next button and
            // keeps the capture active, or ends the sequence after the last one.
            launcher_model_map_all_advance(m.get());
        }
        EXPECT_EQ(visited, expected);
        EXPECT_EQ(m->capture_active + m->capture_pad + m->map_all_pad + m->map_all_step, 0);
        for (size_t i = 0; i < expected.size(); i++) {
            const int32_t stored =
                pad ? m->settings.pad_binds[2][expected[i]] : m->settings.key_binds[2][expected[i]];
            // Each input carries its step number, so the stored value tells when a slot was
            // visited. The fifth step (i = 4) is button 16 and must hold 105 for a gamepad or 5
            // for a keyboard.
            EXPECT_EQ(stored, static_cast<int32_t>((pad ? 100 : 0) + i + 1)) << "slot " << expected[i];
        }
        launcher_model_map_all_advance(m.get());  // after the end: nothing
        EXPECT_EQ(m->capture_active, 0);
    }
    auto snes = new_model();
    // This profile has no map-all sequence, so the call must leave both flags at 0.
    launcher_model_begin_map_all(snes.get());
    EXPECT_EQ(snes->map_all_active + snes->capture_active, 0);
}

TEST(LauncherInput, AssistBindings) {
    auto m = new_model();
    m->assist_pad_capture_index = 2;
    struct Case {
        int action;
        int button;
        int binding;
    };
    // The action matching assist_pad_capture_index gets 1000 plus a bit for the button: button 3
    // gives 1000 + 8 = 1008. Other actions get the button plus one, so 3 gives 4. Button 30 is the
    // last whose bit fits a positive int; 31 and above answer 0, as a negative button does.
    const Case cases[] = {
        {2, 3, 1008}, {1, 3, 4}, {2, 0, 1001}, {2, 30, 1000 + (1 << 30)}, {2, 31, 0}, {2, 32, 0}, {1, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), c.action, c.button), c.binding)
            << c.action << " " << c.button;
    }

    m->assist_action_count = 4;
    launcher_model_begin_assist_capture(m.get(), 2, 0);
    EXPECT_EQ(m->capture_active, 0);  // the host keeps no bindings in the settings
    m->bindings_in_settings = 1;
    // With four actions, 4 is the first index refused even though the binding tables reach at
    // least index 7. The limit is the action count, not the table size.
    for (int action : {-1, 4, 8}) {
        launcher_model_begin_assist_capture(m.get(), action, 0);
        EXPECT_EQ(m->capture_active, 0) << action;
    }
    launcher_model_begin_assist_capture(m.get(), 3, 0);
    EXPECT_EQ(m->assist_capture, 1);
    // The last argument of 0 asked for a key. It must go to the assist table and not to button 3
    // of player 0, which shares the same number.
    launcher_model_set_captured_key(m.get(), 44);
    EXPECT_EQ(m->settings.assist_key_binds[3], 44);
    EXPECT_EQ(m->settings.key_binds[0][3], 0);
    launcher_model_begin_assist_capture(m.get(), 1, 1);
    launcher_model_set_captured_pad(m.get(), 1008);
    EXPECT_EQ(m->settings.assist_pad_binds[1], 1008);

    for (int i = 0; i < LAUNCHER_ASSIST_ACTIONS; i++) {
        m->assist_default_keys[i] = 10 + i;
        m->assist_default_pads[i] = 20 + i;
    }
    // The reset copies the defaults for the tables past the four actions in use: index 3 becomes
    // 10 + 3 = 13, replacing the captured 44, and index 7 becomes 20 + 7 = 27.
    launcher_model_reset_assist_bindings(m.get());
    EXPECT_EQ(m->settings.assist_key_binds[3], 13);
    EXPECT_EQ(m->settings.assist_pad_binds[7], 27);
}

TEST(LauncherInput, ResetPlayerBindings) {
    auto m = new_model();
    m->settings.key_binds[7][5] = 1;
    m->default_settings.key_binds[7][5] = 55;
    m->default_settings.pad_binds[7][23] = 66;
    // The reset needs both bindings_in_settings and has_default_settings. The three identical
    // calls open one condition at a time, and only the last may change anything.
    launcher_model_reset_player_bindings(m.get(), 99);
    EXPECT_EQ(m->settings.key_binds[7][5], 1);  // the host keeps no bindings in the settings
    m->bindings_in_settings = 1;
    launcher_model_reset_player_bindings(m.get(), 99);
    EXPECT_EQ(m->settings.key_binds[7][5], 1);  // no defaults given
    m->has_default_settings = 1;
    launcher_model_reset_player_bindings(m.get(), 99);  // clamped to player 8
    EXPECT_EQ(m->settings.key_binds[7][5], 55);
    EXPECT_EQ(m->settings.pad_binds[7][23], 66);
}

TEST(LauncherInput, HotkeyAndCameraCaptures) {
    auto m = new_model();
    launcher_model_begin_capture(m.get(), 1);
    // Each kind of capture replaces the one before it: the hotkey capture ends the button capture,
    // and the camera capture then ends the hotkey one. Indexes 17 and 11 are the highest accepted.
    launcher_model_begin_hk_capture(m.get(), 17);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(m->hotkey_capture, 1);
    EXPECT_EQ(m->hotkey_index, 17);
    launcher_model_begin_camera_capture(m.get(), 11);
    EXPECT_EQ(m->hotkey_capture, 0);
    EXPECT_EQ(m->camera_capture, 1);
    EXPECT_EQ(m->camera_action, 11);
    for (int bad : {-1, 18}) {
        // A refused hotkey index also leaves the running camera capture alone, which the check
        // after the general cancel relies on.
        launcher_model_begin_hk_capture(m.get(), bad);
        EXPECT_EQ(m->hotkey_capture, 0) << bad;
    }
    for (int bad : {-1, 12}) {
        launcher_model_begin_camera_capture(m.get(), bad);
        EXPECT_EQ(m->camera_action, 11) << bad;
    }
    launcher_model_cancel_capture(m.get());  // leaves the camera capture alone
    EXPECT_EQ(m->camera_capture, 1);
    launcher_model_cancel_camera_capture(m.get());
    EXPECT_EQ(m->camera_capture, 0);
    launcher_model_begin_hk_capture(m.get(), 0);
    launcher_model_cancel_hk_capture(m.get());
    EXPECT_EQ(m->hotkey_capture, 0);
}

TEST(LauncherInput, MouseGyroDeadzonesAndSkip) {
    auto m = new_model();
    struct Bind {
        int mouse_button;
        int pad_button;
        int32_t stored[3];
    };
    // A negative pad button is stored as -1, whatever its size. Mouse buttons 3 and -1 lie outside
    // the three entries and must store nothing.
    for (const Bind& b :
         {Bind{0, -5, {-1, 0, 0}}, Bind{2, 7, {0, 0, 7}}, Bind{3, 5, {0, 0, 0}}, Bind{-1, 5, {0, 0, 0}}}) {
        std::memset(m->settings.mouse_bind, 0, sizeof m->settings.mouse_bind);
        launcher_model_set_mouse_bind(m.get(), b.mouse_button, b.pad_button);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(m->settings.mouse_bind[i], b.stored[i]) << b.mouse_button << " " << i;
    }

    struct Sensitivity {
        float input;
        float stored;
    };
    // Values are clamped to 0.01 through 0.5, and the call returns what it stored. NaN fails
    // ordinary comparisons, so a plain clamp could let it through; it must become 0.01.
    for (const Sensitivity& s : {Sensitivity{0.2f, 0.2f}, Sensitivity{0.0f, 0.01f}, Sensitivity{3.0f, 0.5f},
                                 Sensitivity{NAN, 0.01f}}) {
        EXPECT_EQ(launcher_model_set_mouse_sensitivity(m.get(), s.input), s.stored) << s.input;
        EXPECT_EQ(m->settings.mouse_sensitivity, s.stored);
    }
    launcher_model_toggle_mouse_invert_x(m.get());
    launcher_model_toggle_mouse_invert_y(m.get());
    launcher_model_toggle_mouse_invert_y(m.get());
    EXPECT_EQ(m->settings.mouse_invert_x, 1);
    EXPECT_EQ(m->settings.mouse_invert_y, 0);

    launcher_model_set_gyro_sensitivity(m.get(), 2.0f);
    EXPECT_EQ(m->settings.gyro_sensitivity, 0.0f);  // not offered
    m->gyro_offered = 1;
    for (const Sensitivity& s :
         {Sensitivity{2.0f, 2.0f}, Sensitivity{0.1f, 0.25f}, Sensitivity{9.0f, 4.0f}}) {
        launcher_model_set_gyro_sensitivity(m.get(), s.input);
        EXPECT_EQ(m->settings.gyro_sensitivity, s.stored) << s.input;
    }

    launcher_model_set_deadzone(m.get(), 0, -5);
    EXPECT_EQ(m->settings.deadzone_pct[0], 0);
    launcher_model_set_deadzone(m.get(), 0, 150);
    EXPECT_EQ(m->settings.deadzone_pct[0], 100);
    launcher_model_deadzone_delta(m.get(), 0, -30);
    EXPECT_EQ(m->settings.deadzone_pct[0], 70);
    // Adding this to 70 would overflow a 32-bit int, so the sum must saturate at 100 instead of
    // wrapping to a negative value and ending at 0.
    launcher_model_deadzone_delta(m.get(), 0, INT32_MAX);
    EXPECT_EQ(m->settings.deadzone_pct[0], 100);
    launcher_model_deadzone_delta(m.get(), 0, INT32_MIN);
    EXPECT_EQ(m->settings.deadzone_pct[0], 0);
    const LauncherSettings before = m->settings;
    // Players outside the table are ignored here, not clamped as they are when setting a source,
    // so player 7 and player 0 keep their values.
    launcher_model_set_deadzone(m.get(), 8, 50);
    launcher_model_deadzone_delta(m.get(), -1, 5);
    EXPECT_EQ(std::memcmp(&before, &m->settings, sizeof before), 0);

    // Switching the skip on asks first; switching it off does not.
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_EQ(m->skip_confirm_open, 1);
    launcher_model_skip_cancel(m.get());
    EXPECT_EQ(m->skip_confirm_open, 0);
    EXPECT_EQ(m->settings.skip_launcher, 0);
    // Asking again after a cancel must open the question anew; only the confirm call writes the
    // setting.
    launcher_model_request_skip_toggle(m.get());
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
    EXPECT_EQ(m->skip_confirm_open, 0);
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_EQ(m->skip_confirm_open, 0);
}

}  // namespace
