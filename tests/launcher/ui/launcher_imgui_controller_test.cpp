// The Controller view and its binding editors over a real model and the real bindings layer:
// profile buttons that act without a pad profile, a deadzone slider whose range does not follow
// the value, a motion meter that runs off its scale, blocks shown to the wrong player, a grid
// laid out or walked in the wrong order, automatic mapping that skips or repeats a button, a
// PlayStation editor chosen without a GUID, duplicate keys left unmarked, and a binding that
// could not be saved without a word on the screen.
#include <cfloat>
#include <climits>
#include <filesystem>

#include "launcher/binds/launcher_binds.h"
#include "launcher_screen_fixture.h"

namespace {

constexpr int kKeyboard = 1;
constexpr int kGamepad = 2;

class ControllerViewTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        g_pad_count = 0;
        s_automap_i = -1;
        s_automap_player = -1;
        launcher_binds_install_model_ops(launcher_model_set_source, launcher_model_visible_player_count);
    }
    void TearDown() override {
        g_pad_count = 0;
        s_automap_i = -1;
        s_automap_player = -1;
        launcher_binds_load(nullptr, nullptr, nullptr);
        LauncherScreenTest::TearDown();
    }
    // The model of `console` with its bindings loaded from the working folder.
    void open(const char* console, int player = 0) {
        descriptor.console_name = console;
        build();
        model->player_count = 2;
        model->config_player = player;
        launcher_binds_load(model.get(), "config.ini", "keybinds.ini");
    }
    void view() {
        ui.frame([this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 4000));
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
            draw_controller_config_view(model.get(), theme);
            ImGui::End();
        });
    }
    void views(int n) {
        for (int i = 0; i < n; ++i) view();
    }
    const UiDrawnText* text_starting(const char* prefix) const {
        static UiDrawnText found;
        for (const UiDrawnText& t : ui.texts())
            if (t.text.rfind(prefix, 0) == 0) return &(found = t);
        return nullptr;
    }
    static ImU32 u32(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }
    void gamepad_player(int player, const char* guid) {
        launcher_model_set_source(model.get(), player, kGamepad, 0, "Pad", guid);
    }
};

void set_pad(int index, uint32_t id, const char* name, const char* guid, bool motion = false,
             float rate = 0) {
    g_pads[index] = LauncherGamepadInfo{};
    g_pads[index].id = id;
    std::snprintf(g_pads[index].name, sizeof g_pads[index].name, "%s", name);
    std::snprintf(g_pads[index].guid, sizeof g_pads[index].guid, "%s", guid);
    g_pads[index].motion_valid = motion ? 1 : 0;
    g_pads[index].motion = rate;
}

// ---- the source block --------------------------------------------------------------------------

TEST_F(ControllerViewTest, ProfileButtonsNeedAGamepadWithAGuid) {
    struct Case {
        const char* console;
        std::vector<const char*> buttons;
    };
    const Case cases[] = {
        {"Super Nintendo", {"Save Profile", "Rename", "Delete Profile"}},
        {"PLAYSTATION", {"Rename Gamepad", "Delete Gamepad"}},
        {"NINTENDO 64", {"Save Profile", "Rename Gamepad", "Delete Gamepad"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.console);
        open(c.console);
        launcher_model_set_source(model.get(), 0, kKeyboard, 0, nullptr, nullptr);
        views(2);
        for (const char* b : c.buttons) {
            ASSERT_NE(ui.find(b), nullptr) << b;
            EXPECT_TRUE(ui.find(b)->disabled) << b;
        }
        if (std::strcmp(c.console, "Super Nintendo") == 0) {
            EXPECT_EQ(hover_item(ui.find("Save Profile")), "") << "no hover text while disabled";
        }
        // A gamepad source without a GUID keeps them disabled.
        gamepad_player(0, "");
        views(2);
        for (const char* b : c.buttons) EXPECT_TRUE(ui.find(b)->disabled) << b;
        gamepad_player(0, "0300aaaa");
        views(2);
        for (const char* b : c.buttons) EXPECT_FALSE(ui.find(b)->disabled) << b;
    }
    // Enabled, the SNES save explains itself and stores a profile section for the pad.
    open("Super Nintendo");
    gamepad_player(0, "0300beef");
    views(2);
    EXPECT_NE(hover_item(ui.find("Save Profile")).find("Store this controller's mapping"), std::string::npos);
    ASSERT_TRUE(click_item(ui.find("Save Profile")));
    EXPECT_NE(pellory_test_read_file("config.ini").find("[Controller.0300beef]"), std::string::npos);
    // The N64 save shows its note for 2.5 seconds.
    open("NINTENDO 64");
    gamepad_player(0, "0300beef");
    views(2);
    EXPECT_FALSE(drew("Input Profile Saved!"));
    ASSERT_TRUE(click_item(ui.find("Save Profile")));
    views(1);
    EXPECT_TRUE(drew("Input Profile Saved!"));
    views(150);  // 2.5 seconds at 60 frames a second
    EXPECT_FALSE(drew("Input Profile Saved!"));
}

TEST_F(ControllerViewTest, RenameDialogByKeyboardAndItsButtons) {
    open("Super Nintendo");
    gamepad_player(0, "0300beef");
    views(2);
    ASSERT_TRUE(click_item(ui.find("Rename")));
    views(2);
    ASSERT_NE(ui.find("##snes_rename_pad"), nullptr) << "the dialog opens with its field";
    // The field starts with the pad's name; an empty name leaves OK disabled.
    EXPECT_TRUE(drew("Display name for this controller:"));
    for (int i = 0; i < 8; ++i) ui.key(ImGuiKey_Backspace);
    views(1);
    ASSERT_NE(ui.find("OK"), nullptr);
    EXPECT_TRUE(ui.find("OK")->disabled);
    // Enter on an empty field does nothing; a typed name and Enter renames and closes.
    ui.key(ImGuiKey_Enter);
    views(1);
    ASSERT_NE(ui.find("##snes_rename_pad"), nullptr);
    ASSERT_TRUE(click_item(ui.find("##snes_rename_pad")));
    ui.type("Arcade Stick");
    views(1);
    ui.key(ImGuiKey_Enter);
    views(2);
    EXPECT_EQ(ui.find("##snes_rename_pad"), nullptr);
    std::string name;
    char value[64] = {};
    ASSERT_EQ(snes_profile_get("0300beef", "Name", value, sizeof value), 1);
    EXPECT_STREQ(value, "Arcade Stick");
    EXPECT_STREQ(model->pad_name[0], "Arcade Stick");
    // Cancel closes without renaming.
    ASSERT_TRUE(click_item(ui.find("Rename")));
    views(2);
    ui.type("X");
    views(1);
    ASSERT_TRUE(click_item(ui.find("Cancel")));
    views(1);
    EXPECT_EQ(ui.find("##snes_rename_pad"), nullptr);
    ASSERT_EQ(snes_profile_get("0300beef", "Name", value, sizeof value), 1);
    EXPECT_STREQ(value, "Arcade Stick");
}

TEST_F(ControllerViewTest, DeadzoneRangeFollowsTheValue) {
    open("Super Nintendo");
    // A click at the slider's right end sets its top value.
    struct Case {
        int start;
        int top;
    };
    for (const Case c : {Case{50, 50}, Case{51, 100}, Case{0, 50}, Case{250, 100}, Case{-1, 50}}) {
        SCOPED_TRACE(c.start);
        model->settings.deadzone_pct[0] = c.start;
        ui.move_away();
        views(30);  // clicks half a second apart: never a double click, which edits the value as text
        const UiProbeItem* dz = ui.find("##dz");
        ASSERT_NE(dz, nullptr);
        UiProbeItem right = *dz;
        right.min.x = right.max.x - 2;
        ASSERT_TRUE(click_item(&right));
        EXPECT_EQ(model->settings.deadzone_pct[0], c.top);
    }
}

// ---- mouse, motion, camera -----------------------------------------------------------------------

TEST_F(ControllerViewTest, MouseRowsNameTheBoundButtonOrNone) {
    open("Super Nintendo");
    model->mouse_offered = 1;
    launcher_model_set_mouse_source(model.get(), 1);
    model->settings.mouse_bind[0] = 4;   // A
    model->settings.mouse_bind[1] = 12;  // beyond the 12 buttons
    model->settings.mouse_bind[2] = -1;
    views(2);
    const std::vector<std::string> texts = drawn_texts();
    auto index_of = [&](const std::string& t) {
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == t) return static_cast<int>(i);
        return -1;
    };
    const int left = index_of("Left click"), right = index_of("Right click"),
              middle = index_of("Middle click");
    ASSERT_GE(left, 0);
    ASSERT_GE(right, 0);
    ASSERT_GE(middle, 0);
    EXPECT_EQ(texts[static_cast<size_t>(left + 1)], "A");
    EXPECT_EQ(texts[static_cast<size_t>(right + 1)], "None");
    EXPECT_EQ(texts[static_cast<size_t>(middle + 1)], "None");
    // A gamepad player has no mouse block.
    gamepad_player(0, "g");
    views(2);
    EXPECT_FALSE(drew("Left click"));
}

TEST_F(ControllerViewTest, MotionMeterReadsPlayerOnesPadAndClamps) {
    open("Super Nintendo");
    model->gyro_offered = 1;
    model->settings.gyro_sensitivity = 2.0f;
    struct Case {
        const char* what;
        bool connect, sensor;
        float rate;
        float output;
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {"pad not connected", false, false, 0, 0, "No gyro controller detected", "Output +0 / 1536"},
        {"pad without sensor", true, false, 0, 0, "Selected controller has no gyro sensor",
         "Output +0 / 1536"},
        {"10 rad/s at 2x", true, true, 10.0f, -1536.0f, "Motion Pad", "Output -1536 / 1536   Sensor +10.00"},
        {"-10 rad/s at 2x", true, true, -10.0f, 1536.0f, "Motion Pad", "Output +1536 / 1536   Sensor -10.00"},
        {"0.5 rad/s at 2x", true, true, 0.5f, -128.0f, "Motion Pad", "Output -128 / 1536"},
        {"NaN rate", true, true, NAN, 0, "Motion Pad", "Sensor +0.00 rad/s"},
    };
    gamepad_player(0, "motion-guid");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_pad(0, 77, "Motion Pad", c.connect ? "motion-guid" : "other-guid", c.sensor, c.rate);
        g_pad_count = 1;
        const GyroReading r = controller_gyro_reading(model.get());
        EXPECT_EQ(r.pad != nullptr, c.connect);
        EXPECT_FLOAT_EQ(r.output, c.output);
        EXPECT_FLOAT_EQ(r.needle, c.output / 1536.0f);
        views(2);
        EXPECT_TRUE(drew(c.message)) << c.message;
        EXPECT_TRUE(drew(c.line)) << c.line;
    }
    // No motion block for player 2.
    model->config_player = 1;
    views(2);
    EXPECT_FALSE(drew("Gyro sensitivity"));
}

TEST_F(ControllerViewTest, CameraBlockForPlayerOneWithACameraFeature) {
    open("NINTENDO ENTERTAINMENT SYSTEM");
    FakeMods mods;
    mods.features.emplace_back("Plain", true);
    mods.features.emplace_back("Voxel", true);
    mods.features.back().raw = [](VantrelLauncherCModFeature* f) { f->camera_controls = 1; };
    const VantrelLauncherCModProvider table = mods.table();
    model->mod_provider = &table;
    views(2);
    EXPECT_TRUE(drew("Look up"));
    EXPECT_TRUE(drew("Right stick up"));
    ASSERT_NE(ui.find("Reset Camera Bindings"), nullptr);
    // A click starts the capture and the prompt shows.
    const UiProbeItem* first = nullptr;
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label.find("###cam") != std::string::npos && !first) first = &item;
    ASSERT_NE(first, nullptr);
    const UiProbeItem look_up = *first;
    ASSERT_TRUE(click_item(&look_up));
    views(1);
    EXPECT_TRUE(model->camera_capture);
    EXPECT_EQ(model->camera_action, 0);
    EXPECT_TRUE(drew("[ press a key... ]"));
    EXPECT_TRUE(drew("Listening... (Esc cancels, Backspace unbinds)"));
    launcher_model_cancel_camera_capture(model.get());

    // Player 2 never gets it; nor does a provider whose records are not filled or not enabled.
    model->config_player = 1;
    views(2);
    EXPECT_FALSE(drew("Look up"));
    model->config_player = 0;
    mods.fail["feature_get"] = -1;
    views(2);
    EXPECT_FALSE(drew("Look up"));
    mods.fail.clear();
    mods.features.back().enabled = false;
    views(2);
    EXPECT_FALSE(drew("Look up"));
}

// ---- light gun, shortcuts, hidden bindings ----------------------------------------------------

TEST_F(ControllerViewTest, HiddenBindingsHideTheLaterBlocks) {
    open("NINTENDO ENTERTAINMENT SYSTEM");
    model->zapper_offered = 1;
    static const char* const kActions[] = {"Rewind", "Turbo"};
    model->assist_action_labels = kActions;
    model->assist_action_count = 2;
    model->bindings_in_settings = 1;
    views(2);
    EXPECT_TRUE(drew("ZAPPER (LIGHT GUN)"));
    EXPECT_TRUE(drew("HOST SHORTCUTS"));
    EXPECT_TRUE(drew("INPUT BINDINGS - PLAYER 1"));
    model->bindings_hidden = 1;
    views(2);
    EXPECT_FALSE(drew("ZAPPER"));
    EXPECT_FALSE(drew("SHORTCUTS"));
    EXPECT_FALSE(drew("BINDINGS - PLAYER"));
    EXPECT_TRUE(drew("CONTROLLER - PLAYER 1"));
}

TEST_F(ControllerViewTest, ShortcutTableLabelsAndPlayStationPadColumn) {
    open("PLAYSTATION");
    static const char* const kActions[] = {"Rewind", "Turbo", "Snap"};
    model->assist_action_labels = kActions;
    model->assist_action_count = 3;
    model->bindings_in_settings = 1;
    model->settings.assist_key_binds[0] = 40;  // Return
    model->settings.assist_key_binds[1] = 0;
    model->settings.assist_key_binds[2] = -3;
    model->settings.assist_pad_binds[0] = 1;            // button a, single: with select
    model->settings.assist_pad_binds[1] = 1000 + 0b11;  // a chord
    model->settings.assist_pad_binds[2] = 0;
    // Player 1 on the keyboard: no controller column on the PlayStation.
    views(2);
    EXPECT_TRUE(drew("Return"));
    EXPECT_TRUE(drew("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    EXPECT_FALSE(drew("select + a"));
    gamepad_player(0, "ps-guid");
    views(2);
    EXPECT_TRUE(drew("Controller shortcuts hidden: Player 1's gamepad is not connected."));
    set_pad(0, 9, "Pad", "ps-guid");
    g_pad_count = 1;
    views(2);
    EXPECT_TRUE(drew("select + a"));
    EXPECT_TRUE(drew("a + b"));
    EXPECT_FALSE(drew("select + a + b"));
    EXPECT_TRUE(drew("Single-button shortcuts fire with Select held"));
    int unbound = 0;
    for (const std::string& t : drawn_texts()) unbound += t == "(unbound)";
    EXPECT_GE(unbound, 3) << "key 0, key -3 and pad 0";
    // A click starts a shortcut capture of that row.
    const UiProbeItem* pad_cell = nullptr;
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label == "a + b###pad") pad_cell = &item;
    ASSERT_NE(pad_cell, nullptr);
    const UiProbeItem cell = *pad_cell;
    ASSERT_TRUE(click_item(&cell));
    EXPECT_TRUE(model->capture_active && model->assist_capture && model->capture_pad);
    EXPECT_EQ(model->capture_button, 1);
    views(1);
    EXPECT_TRUE(drew("[ button... ]"));
}

// ---- the grid editor -----------------------------------------------------------------------------

TEST_F(ControllerViewTest, SnesGridRunsColumnByColumn) {
    open("Super Nintendo");
    launcher_model_set_source(model.get(), 0, kKeyboard, 0, nullptr, nullptr);
    views(2);
    // Up to Right down the first column, A to Y the second, L to Select the third.
    const char* const columns[3][4] = {
        {"Up", "Down", "Left", "Right"}, {"A", "B", "X", "Y"}, {"L", "R", "Start", "Select"}};
    float xs[3] = {};
    // The names, in the muted colour (the key buttons show names such as "Up" too).
    std::vector<UiDrawnText> grid_texts;
    for (const UiDrawnText& t : ui.texts())
        if (t.color == u32(theme.text_muted)) grid_texts.push_back(t);
    for (int c = 0; c < 3; ++c) {
        float last_y = -1;
        for (int r = 0; r < 4; ++r) {
            const UiDrawnText* t = ui.drawn(grid_texts, columns[c][r]);
            ASSERT_NE(t, nullptr) << columns[c][r];
            if (r == 0) xs[c] = t->pos.x;
            EXPECT_FLOAT_EQ(t->pos.x, xs[c]) << columns[c][r];
            EXPECT_GT(t->pos.y, last_y) << columns[c][r];
            last_y = t->pos.y;
        }
    }
    EXPECT_LT(xs[0], xs[1]);
    EXPECT_LT(xs[1], xs[2]);
    EXPECT_TRUE(drew("INPUT BINDINGS - PLAYER 1"));
    // Keyboard labels from keybinds.ini: the file's defaults, one 160-wide button per cell.
    const UiProbeItem* start = nullptr;
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label.find("###key") != std::string::npos && item.label.rfind("Return", 0) == 0)
            start = &item;
    ASSERT_NE(start, nullptr);
    EXPECT_FLOAT_EQ(start->max.x - start->min.x, 160.0f);

    // Automatic mapping: one capture per button in the order's columns, each once the last ended.
    ASSERT_TRUE(click_item(ui.find("Auto Map All")));
    std::vector<int> asked;
    std::string first_prompt;
    for (int guard = 0; guard < 40 && s_automap_i >= 0; ++guard) {
        views(1);
        if (model->capture_active) {
            EXPECT_FALSE(model->capture_pad);
            if (asked.empty())
                for (const std::string& t : drawn_texts())
                    if (t.rfind("Auto Map ", 0) == 0) first_prompt = t;
            asked.push_back(model->capture_button);
            launcher_model_cancel_capture(model.get());  // as Escape in the frame loop: counts as done
        }
    }
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(first_prompt, "Auto Map 1/12 - press Up");
    EXPECT_EQ(s_automap_i, -1);
    views(1);
    EXPECT_NE(ui.find("Auto Map All"), nullptr);
}

TEST_F(ControllerViewTest, AutomapStopsOnCancelAndEscapeAndWaitsForItsPlayer) {
    open("Super Nintendo");
    launcher_model_set_source(model.get(), 0, kKeyboard, 0, nullptr, nullptr);
    views(2);
    ASSERT_TRUE(click_item(ui.find("Auto Map All")));
    views(1);
    EXPECT_TRUE(model->capture_active);
    EXPECT_EQ(s_automap_player, 0);
    // Another player's view does not advance it.
    launcher_model_cancel_capture(model.get());
    model->config_player = 1;
    views(3);
    EXPECT_FALSE(model->capture_active);
    EXPECT_EQ(s_automap_i, 1);
    model->config_player = 0;
    views(1);
    EXPECT_EQ(s_automap_i, 2);
    ASSERT_TRUE(click_item(ui.find("Cancel Auto Map")));
    EXPECT_EQ(s_automap_i, -1);
    EXPECT_EQ(s_automap_player, -1);
    // Escape seen by ImGui between two captures stops it too.
    launcher_model_cancel_capture(model.get());
    views(1);
    ASSERT_TRUE(click_item(ui.find("Auto Map All")));
    launcher_model_cancel_capture(model.get());
    ui.key(ImGuiKey_Escape);
    EXPECT_EQ(s_automap_i, -1);
}

TEST_F(ControllerViewTest, GridWithoutOrderFitsColumnsAndTwoSlots) {
    // Game Boy: two 118-wide key buttons per cell, as many columns as fit (at most 4).
    open("GAME BOY");
    launcher_model_set_source(model.get(), 0, kKeyboard, 0, nullptr, nullptr);
    views(2);
    EXPECT_TRUE(drew("KEYBOARD BINDINGS - PLAYER 1"));
    int keys = 0;
    float width = 0;
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label.find("###key") != std::string::npos) {
            ++keys;
            width = item.max.x - item.min.x;
        }
    EXPECT_EQ(keys, 2 * launcher_model_active_button_count(model.get(), 0));
    EXPECT_FLOAT_EQ(width, 118.0f);
    // The first row holds as many buttons as columns fit: 1000 wide, no more than 4.
    const std::vector<UiDrawnText> texts = ui.texts();
    const UiDrawnText* first = ui.drawn(texts, model->profile->buttons[0].label);
    ASSERT_NE(first, nullptr);
    int on_first_row = 0;
    for (int b = 0; b < launcher_model_active_button_count(model.get(), 0); ++b) {
        const UiDrawnText* t = ui.drawn(texts, model->profile->buttons[b].label);
        if (t && t->pos.y == first->pos.y) ++on_first_row;
    }
    EXPECT_GE(on_first_row, 1);
    EXPECT_LE(on_first_row, 4);
}

TEST_F(ControllerViewTest, HostKeptBindingsShowScancodesAndPadCodes) {
    open("NINTENDO ENTERTAINMENT SYSTEM");
    model->bindings_in_settings = 1;
    model->has_default_settings = 1;
    model->default_settings.key_binds[0][0] = 82;  // Up
    launcher_model_set_source(model.get(), 0, kKeyboard, 0, nullptr, nullptr);
    model->settings.key_binds[0][0] = 40;   // Return
    model->settings.key_binds[0][1] = 0;    // unbound
    model->settings.key_binds[0][2] = -7;   // unbound
    model->settings.key_binds[0][3] = 500;  // a code without a name
    views(2);
    EXPECT_TRUE(drew("INPUT BINDINGS - PLAYER 1"));
    EXPECT_TRUE(drew("Return"));
    int unbound = 0;
    for (const std::string& t : drawn_texts()) unbound += t == "(unbound)";
    EXPECT_GE(unbound, 3);
    ASSERT_TRUE(click_item(ui.find("Reset to Defaults")));
    EXPECT_EQ(model->settings.key_binds[0][0], 82);
    // A gamepad player sees the settings pad codes.
    gamepad_player(0, "g");
    model->settings.pad_binds[0][0] = 101;
    model->settings.pad_binds[0][1] = 1000 + 0b101;
    views(2);
    EXPECT_TRUE(drew("leftx+"));
    EXPECT_TRUE(drew("a + x"));
}

// A pad combination of many buttons keeps its button's identity ("###pad"): the label and the
// identity once shared a text of the label's own size, which cut the identity off.
TEST_F(ControllerViewTest, ALongPadCombinationKeepsItsButtonsIdentity) {
    open("NINTENDO ENTERTAINMENT SYSTEM");
    model->bindings_in_settings = 1;
    gamepad_player(0, "g");
    const int code = 1000 + 0x7FFFF;  // nineteen buttons held together
    model->settings.pad_binds[0][1] = code;
    char label[96];
    settings_pad_label(code, label, sizeof label);
    ASSERT_GT(std::strlen(label), sizeof label - 8) << "a label that leaves no room for its identity";
    views(2);
    EXPECT_NE(ui.find((std::string(label) + "###pad").c_str()), nullptr);
}

// ---- PlayStation editors ---------------------------------------------------------------------------

TEST_F(ControllerViewTest, PlayStationEditorFollowsSourceAndGuid) {
    open("PLAYSTATION");
    gamepad_player(0, "");
    views(2);
    EXPECT_TRUE(drew("KEYBOARD BINDINGS - PLAYER 1")) << "no GUID: the keyboard editor";
    gamepad_player(0, "ps-guid");
    views(2);
    EXPECT_TRUE(drew("GAMEPAD BINDINGS - PLAYER 1"));
    // A click captures that button; the prompt names it.
    const UiProbeItem* pad = nullptr;
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label.find("###pad") != std::string::npos && !pad) pad = &item;
    ASSERT_NE(pad, nullptr);
    const UiProbeItem up = *pad;
    ASSERT_TRUE(click_item(&up));
    EXPECT_TRUE(model->capture_active && model->capture_pad);
    EXPECT_EQ(model->capture_button, 0);
    views(1);
    // (The 140-wide button clips its prompt: the item's label tells it whole.)
    EXPECT_NE(ui.find("[ press a button... ]###pad"), nullptr);
    EXPECT_TRUE(drew("Map an input to Up (Esc cancels, Backspace unbinds)"));
    // The release guard changes both texts.
    model->map_all_pad = 1;
    views(1);
    EXPECT_NE(ui.find("[ release button... ]###pad"), nullptr);
    EXPECT_TRUE(drew("Release Button (Esc cancels, Backspace unbinds)"));
}

TEST_F(ControllerViewTest, PlayStationKeyboardMarksDuplicatesAndClearsByRightClick) {
    open("PLAYSTATION");
    launcher_model_set_source(model.get(), 0, kKeyboard, 0, nullptr, nullptr);
    launcher_binds_set_button_slot(model.get(), 1, 0, 0, 73);  // Up primary: Insert
    launcher_binds_set_button_slot(model.get(), 1, 1, 1, 73);  // Down alternate: Insert
    ASSERT_STREQ(model->key_labels[0][0], "Insert");
    ASSERT_STREQ(model->key2_labels[0][1], "Insert");
    views(2);
    int warned = 0;
    for (const UiDrawnText& t : ui.texts())
        if (t.text == "Insert") {
            EXPECT_EQ(t.color, u32(theme.warn));
            ++warned;
        }
    EXPECT_EQ(warned, 2);
    // Hovering Up's primary lists Down, not Up itself.
    const UiProbeItem* up = nullptr;
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label == "Insert###key" && !up) up = &item;
    ASSERT_NE(up, nullptr);
    const UiProbeItem up_primary = *up;
    const std::string tip = hover_item(&up_primary);
    EXPECT_NE(tip.find("Primary bind: Insert\nAlso bound to: Down\n"), std::string::npos) << tip;
    // Right-click clears the slot.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = up_primary.center();
    io.MouseDown[1] = true;
    views(1);
    io.MouseDown[1] = false;
    views(1);
    EXPECT_NE(std::string(model->key_labels[0][0]), "Insert");
    views(1);
    int still = 0;
    for (const UiDrawnText& t : ui.texts()) still += t.text == "Insert";
    EXPECT_EQ(still, 1);
    for (const UiDrawnText& t : ui.texts())
        if (t.text == "Insert") {
            EXPECT_NE(t.color, u32(theme.warn)) << "no longer a duplicate";
        }
}

// ---- a binding that could not be saved -----------------------------------------------------------

TEST_F(ControllerViewTest, UnsavedBindingShowsWhyUnderTheEditor) {
    open("Super Nintendo");
    launcher_model_set_source(model.get(), 0, kKeyboard, 0, nullptr, nullptr);
    views(2);
    EXPECT_FALSE(drew("Could not save"));
    // keybinds.ini becomes a folder: the next change cannot reach it.
    std::filesystem::remove("keybinds.ini");
    std::filesystem::create_directory("keybinds.ini");
    launcher_binds_set_button(model.get(), 1, 10, 40);
    ASSERT_NE(model->binds_error[0], 0);
    views(2);
    const UiDrawnText* line = text_starting("Could not save");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->color, u32(theme.warn));
    EXPECT_NE(line->text.find("keybinds.ini"), std::string::npos) << line->text;
    // A saved change empties it again.
    std::filesystem::remove("keybinds.ini");
    launcher_binds_set_button(model.get(), 1, 10, 40);
    views(2);
    EXPECT_FALSE(drew("Could not save"));
}

}  // namespace
