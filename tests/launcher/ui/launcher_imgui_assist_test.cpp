// Guards the Assist Tools page and the solar sensor and online identity panels: a shortcut table
// shown without host bindings or drawn past its eight slots, a speed slider over an empty range,
// the PlayStation "select + " prefix on chords, a controller column that ignores where player 1's
// pad is, a reset that does not restore the host's defaults, a postal code stored untrimmed or on
// Cancel, an unset country or full sun shown as nothing, and a name field that overruns its
// 64 bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "launcher_screen_fixture.h"
#include "platform/platform_sdl.h"

namespace {

const char* const kActions[] = {"Turbo", "Slow motion", "Skip intro"};
const char* const kNineActions[] = {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9"};
const int32_t kDefaultKeys[LAUNCHER_ASSIST_ACTIONS] = {4, 5, 6, 7, 8, 9, 10, 11};  // A..H
const int32_t kDefaultPads[LAUNCHER_ASSIST_ACTIONS] = {1, 2, 3, 4, 5, 6, 7, 8};

class AssistScreenTest : public LauncherScreenTest {
   protected:
    void TearDown() override {
        g_pad_count = 0;
        std::memset(g_pads, 0, sizeof g_pads);
        LauncherScreenTest::TearDown();
    }
    void in_window(float width, std::function<void()> body, int count = 3) {
        for (int i = 0; i < count; ++i)
            ui.frame([=] {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(width, 620));
                ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
                body();
                ImGui::End();
            });
    }
    void assist() {
        in_window(900, [this] { draw_assist_tools(model.get(), theme); });
    }
    // A host that keeps the shortcut bindings, with three shortcuts.
    void build_with_shortcuts(const char* console = "Super Nintendo") {
        descriptor.console_name = console;
        descriptor.bindings_in_settings = 1;
        descriptor.assist_action_labels = kActions;
        descriptor.assist_action_count = 3;
        descriptor.assist_default_keys = kDefaultKeys;
        descriptor.assist_default_pads = kDefaultPads;
        descriptor.fast_forward_min = 2;
        descriptor.fast_forward_max = 8;
        build();
    }
    // Player 1 on a gamepad; `connected` puts a matching pad among the polled ones.
    void player_one_gamepad(bool connected, bool by_guid = false) {
        model->settings.player_source[0] = 2;
        std::snprintf(model->settings.gamepad_guid[0], sizeof model->settings.gamepad_guid[0], "%s",
                      "030000005e0400008e02000010010000");
        model->pad_id[0] = by_guid ? LAUNCHER_NO_PAD : 7;
        g_pad_count = 1;
        g_pads[0] = LauncherGamepadInfo{};
        g_pads[0].id = connected && !by_guid ? 7 : 9;
        std::snprintf(g_pads[0].guid, sizeof g_pads[0].guid, "%s",
                      connected ? "030000005e0400008e02000010010000" : "05000000c82d00000161000000010000");
    }
};

TEST_F(AssistScreenTest, PageShowsTheShortcutTableOnlyForHostBindings) {
    struct Case {
        const char* name;
        int host_bindings;
        const char* const* labels;
        int count;
        int rows;  // -1: no table and no reset button
    } cases[] = {
        {"host bindings", 1, kActions, 3, 3},
        {"no host bindings", 0, kActions, 3, -1},
        {"no shortcuts", 1, kActions, 0, -1},
        {"no names", 1, nullptr, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        descriptor.bindings_in_settings = c.host_bindings;
        descriptor.assist_action_labels = c.labels;
        descriptor.assist_action_count = c.count;
        build();
        assist();
        EXPECT_NE(ui.find("Enable Assist Tools / Cheats"), nullptr);
        EXPECT_TRUE(drew("This optional host mode enables game-specific convenience"));
        EXPECT_EQ(ui.find("Reset Host Shortcuts") != nullptr, c.rows >= 0);
        EXPECT_EQ(drew("HOST SHORTCUTS"), c.rows >= 0);
        EXPECT_EQ(drew("Slow motion"), c.rows >= 0);
    }

    // A list the host grew past the eight slots after the model was built is held to eight rows.
    build_with_shortcuts();
    model->assist_action_labels = kNineActions;
    model->assist_action_count = 9;
    assist();
    EXPECT_TRUE(drew("A8"));
    EXPECT_FALSE(drew("A9"));

    // The switch and the host's own description.
    model->assist_text = "Infinite lives and a level select.";
    assist();
    EXPECT_TRUE(drew("Infinite lives and a level select."));
    ASSERT_TRUE(ui.click("Enable Assist Tools / Cheats"));
    EXPECT_EQ(model->settings.assist_option, 1);
    ASSERT_TRUE(ui.click("Enable Assist Tools / Cheats"));
    EXPECT_EQ(model->settings.assist_option, 0);
}

TEST_F(AssistScreenTest, SpeedSliderNeedsARange) {
    build_with_shortcuts();
    model->settings.fast_forward_speed = 4;
    struct Case {
        int min, max;
        bool slider;
    } cases[] = {{2, 8, true}, {3, 3, false}, {6, 4, false}};
    for (const Case& c : cases) {
        model->fast_forward_min = c.min;
        model->fast_forward_max = c.max;
        assist();
        EXPECT_EQ(ui.find("##assist_fast_forward_speed") != nullptr, c.slider) << c.min << ".." << c.max;
        EXPECT_EQ(drew("FAST-FORWARD SPEED"), c.slider);
        EXPECT_EQ(drew("4x"), c.slider);
    }
}

TEST_F(AssistScreenTest, PlayStationPrefixAndChordHint) {
    build_with_shortcuts("PlayStation");
    ASSERT_STREQ(model->profile->id, "vod");
    player_one_gamepad(true);
    char label[96];
    model->settings.assist_pad_binds[0] = 9;  // a single button
    model->settings.assist_pad_binds[1] = 1000 + (1 << 0) + (1 << 9);
    model->settings.assist_pad_binds[2] = 0;
    assist();
    settings_pad_label(9, label, sizeof label);
    EXPECT_NE(ui.find((std::string("select + ") + label).c_str()), nullptr) << label;
    settings_pad_label(1000 + (1 << 0) + (1 << 9), label, sizeof label);
    EXPECT_NE(ui.find(label), nullptr) << label;
    EXPECT_EQ(ui.find((std::string("select + ") + label).c_str()), nullptr);
    EXPECT_TRUE(drew("Single-button shortcuts fire with Select held"));

    // Only chords and unbound slots: no hint.
    model->settings.assist_pad_binds[0] = 1000 + (1 << 1) + (1 << 2);
    assist();
    EXPECT_FALSE(drew("Single-button shortcuts fire with Select held"));

    // Elsewhere a single button has no prefix and no hint.
    build_with_shortcuts();
    model->settings.assist_pad_binds[0] = 9;
    assist();
    settings_pad_label(9, label, sizeof label);
    EXPECT_NE(ui.find(label), nullptr);
    EXPECT_FALSE(drew("select + "));
    EXPECT_FALSE(drew("Single-button shortcuts fire with Select held"));
}

TEST_F(AssistScreenTest, ControllerColumnFollowsPlayerOnesPad) {
    EXPECT_TRUE(assist_pad_column_available(nullptr));
    struct Case {
        const char* name;
        const char* console;
        int source;  // player 1: 1 keyboard, 2 gamepad
        bool connected, by_guid;
        bool column;
        const char* message;  // without the column
    } cases[] = {
        {"other console, keyboard", "Super Nintendo", 1, false, false, true, nullptr},
        {"keyboard", "PlayStation", 1, false, false, false,
         "Controller shortcuts hidden: set Player 1's input source to a gamepad."},
        {"pad not connected", "PlayStation", 2, false, false, false,
         "Controller shortcuts hidden: Player 1's gamepad is not connected."},
        {"pad by instance id", "PlayStation", 2, true, false, true, nullptr},
        {"pad by GUID", "PlayStation", 2, true, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build_with_shortcuts(c.console);
        if (c.source == 2) {
            player_one_gamepad(c.connected, c.by_guid);
        } else {
            model->settings.player_source[0] = 1;
            g_pad_count = 0;
        }
        EXPECT_EQ(assist_pad_column_available(model.get()), c.column);
        assist();
        EXPECT_EQ(ui.drawn(ui.texts(), "Controller") != nullptr, c.column);  // the column's heading
        if (c.message) {
            EXPECT_TRUE(drew(c.message));
        }
        EXPECT_FALSE(drew("Controller shortcuts hidden") && c.column);
    }
}

TEST_F(AssistScreenTest, CaptureAndReset) {
    build_with_shortcuts();
    // The model filled the three slots with the host's defaults; unbind two and give one a code
    // without a scancode name.
    model->settings.assist_key_binds[0] = 0;
    model->settings.assist_key_binds[2] = 600;
    model->settings.assist_pad_binds[1] = 0;
    assist();
    const std::string key_name = platform_sdl_get_scancode_name(kDefaultKeys[0]);
    int unbound = 0;
    for (const UiProbeItem& item : ui_probe_items()) unbound += item.shown() == "(unbound)";
    EXPECT_EQ(unbound, 3);
    EXPECT_EQ(ui.find(key_name.c_str()), nullptr);

    ASSERT_TRUE(ui.click("Reset Host Shortcuts"));
    for (int i = 0; i < LAUNCHER_ASSIST_ACTIONS; ++i) {
        EXPECT_EQ(model->settings.assist_key_binds[i], kDefaultKeys[i]) << i;
        EXPECT_EQ(model->settings.assist_pad_binds[i], kDefaultPads[i]) << i;
    }
    assist();
    EXPECT_NE(ui.find(key_name.c_str()), nullptr);

    // A key capture for shortcut 0, then a pad capture for shortcut 2.
    ASSERT_TRUE(ui.click(key_name.c_str()));
    EXPECT_TRUE(model->capture_active && model->assist_capture && !model->capture_pad);
    EXPECT_EQ(model->capture_button, 0);
    assist();
    EXPECT_NE(ui.find("[ press a key... ]"), nullptr);
    EXPECT_EQ(ui.find("[ press a button... ]"), nullptr);
    EXPECT_TRUE(drew("Listening... (Esc cancels, Backspace unbinds)"));
    launcher_model_cancel_capture(model.get());
    char pad_label[96];
    settings_pad_label(kDefaultPads[2], pad_label, sizeof pad_label);
    assist();
    std::vector<const UiProbeItem*> pads;
    for (const UiProbeItem& item : ui_probe_items())
        if (item.label == pad_label) pads.push_back(&item);
    ASSERT_FALSE(pads.empty());
    ASSERT_TRUE(click_item(pads.back()));
    EXPECT_TRUE(model->capture_pad);
    EXPECT_EQ(model->capture_button, 2);
    assist();
    EXPECT_NE(ui.find("[ press a button... ]"), nullptr);
    launcher_model_cancel_capture(model.get());

    // The assist flavour of the same block.
    model->assist_controls = 1;
    model->settings.assist_key_binds[0] = 0;
    assist();
    EXPECT_TRUE(drew("ASSIST CONTROLS"));
    EXPECT_TRUE(drew("Global controls; they only operate while Assist Tools is enabled."));
    ASSERT_TRUE(ui.click("Reset Assist Controls"));
    EXPECT_EQ(model->settings.assist_key_binds[0], kDefaultKeys[0]);
}

// ---- solar sensor ----------------------------------------------------------------------------------

class SolarPanelTest : public AssistScreenTest {
   protected:
    void SetUp() override {
        AssistScreenTest::SetUp();
        descriptor.console_name = "Game Boy Advance";
        descriptor.solar_offered = 1;
        build();
    }
    void solar() {
        in_window(700, [this] { panel_solar_draw(model.get(), &theme); });
    }
    // Types into the field that is being edited and confirms it with a key or a button.
    void edit(const char* edit_button, const char* field, const char* text, const char* confirm) {
        solar();
        ASSERT_TRUE(ui.click(edit_button));
        solar();
        ASSERT_TRUE(ui.click(field));
        // Empties the field first: select all, then delete.
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        ui.key(ImGuiKey_A);
        io.KeyCtrl = false;
        ui.key(ImGuiKey_Delete);
        ui.type(text);
        solar();
        if (std::strcmp(confirm, "Enter") == 0)
            ui.key(ImGuiKey_Enter);
        else
            ASSERT_TRUE(ui.click(confirm));
        solar();
    }
};

TEST_F(SolarPanelTest, LiveAndFixedSources) {
    model->settings.solar_source = 0;
    solar();
    EXPECT_NE(ui.find("Live \xE2\x9C\x93"), nullptr);
    EXPECT_NE(ui.find("Fixed"), nullptr);
    EXPECT_EQ(ui.find("Fixed \xE2\x9C\x93"), nullptr);
    EXPECT_NE(ui.find("Edit"), nullptr);
    EXPECT_EQ(ui.find("##solarlevel"), nullptr);
    EXPECT_EQ(ui.hover("Fixed"), "Hold a chosen level. Makes no network request.");
    EXPECT_EQ(ui.hover("Live \xE2\x9C\x93"), "Read the current sunlight where you are.");

    ASSERT_TRUE(ui.click("Fixed"));
    EXPECT_EQ(model->settings.solar_source, 1);
    model->settings.solar_manual_step = 5;
    solar();
    EXPECT_NE(ui.find("Fixed \xE2\x9C\x93"), nullptr);
    EXPECT_NE(ui.find("Live"), nullptr);
    EXPECT_NE(ui.find("##solarlevel"), nullptr);
    EXPECT_TRUE(drew("5 / 8"));
    EXPECT_EQ(ui.find("Edit"), nullptr);
    EXPECT_EQ(ui.find("##solarfullsun"), nullptr);
    // The pair ends at the content region's right edge.
    const UiProbeItem* fixed = ui.find("Fixed \xE2\x9C\x93");
    const UiProbeItem* level = ui.find("##solarlevel");
    EXPECT_FLOAT_EQ(fixed->max.x, level->max.x);
    EXPECT_FLOAT_EQ(fixed->max.x - fixed->min.x, 96.0f);

    ASSERT_TRUE(ui.click("Live"));
    EXPECT_EQ(model->settings.solar_source, 0);
}

TEST_F(SolarPanelTest, PostalCodeAndCountryEditing) {
    model->settings.solar_source = 0;
    solar();
    EXPECT_TRUE(drew("(not set"));
    EXPECT_TRUE(drew("us"));  // an unset country

    edit("Edit", "##solarzip", "  80331 \t", "Save");
    EXPECT_STREQ(model->settings.solar_zip, "80331");
    EXPECT_TRUE(drew("80331"));
    EXPECT_EQ(ui.find("##solarzip"), nullptr);

    edit("Edit", "##solarzip", "99999", "Cancel");
    EXPECT_STREQ(model->settings.solar_zip, "80331");
    EXPECT_EQ(ui.find("##solarzip"), nullptr);

    // 40 characters with tabs keep to the 15 characters the code holds (the field drops tabs).
    edit("Edit", "##solarzip", "\t1234567890\t123456789012345678901234567890", "Enter");
    EXPECT_STREQ(model->settings.solar_zip, "123456789012345");

    edit("Edit##cc", "##solarcc", " de ", "Enter");
    EXPECT_STREQ(model->settings.solar_country, "de");
    edit("Edit##cc", "##solarcc", "unitedkingdom", "Save##cc");
    EXPECT_EQ(std::strlen(model->settings.solar_country), 7u);
    edit("Edit##cc", "##solarcc", "fr", "Cancel##cc");
    EXPECT_EQ(std::strlen(model->settings.solar_country), 7u);
    EXPECT_EQ(std::strncmp(model->settings.solar_country, "unitedk", 7), 0);

    // The editing state outlives a trip to the fixed source.
    solar();
    ASSERT_TRUE(ui.click("Edit"));
    ASSERT_TRUE(ui.click("Fixed"));
    solar();
    EXPECT_EQ(ui.find("##solarzip"), nullptr);
    ASSERT_TRUE(ui.click("Live"));
    solar();
    EXPECT_NE(ui.find("##solarzip"), nullptr);
    ASSERT_TRUE(ui.click("Cancel"));
    solar();
    EXPECT_EQ(ui.find("##solarzip"), nullptr);
}

TEST_F(SolarPanelTest, FullSunShowsItsDefault) {
    model->settings.solar_source = 0;
    model->settings.solar_full_sun = 0;
    solar();
    EXPECT_TRUE(drew("900 W/m\xC2\xB2"));
    EXPECT_EQ(model->settings.solar_full_sun, 0);  // drawing alone stores nothing
    model->settings.solar_full_sun = 650;
    solar();
    EXPECT_TRUE(drew("650 W/m\xC2\xB2"));
    EXPECT_EQ(ui.hover("##solarfullsun"),
              "Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
}

// ---- online identity -------------------------------------------------------------------------------

TEST_F(AssistScreenTest, IdentityNameIsEditedInPlace) {
    descriptor.console_name = "Nintendo DS";
    descriptor.identity_offered = 1;
    descriptor.identity_note = "Changes reach the game on its next start.";
    build();
    auto identity = [this] { in_window(600, [this] { panel_identity_draw(model.get(), &theme); }); };
    model->settings.identity_text[0] = 0;
    identity();
    EXPECT_TRUE(drew("console default"));
    EXPECT_TRUE(drew("Player name"));
    EXPECT_TRUE(drew("Changes reach the game on its next start."));
    EXPECT_EQ(ui.hover("##identity_name"),
              "The name other players see online (the console nickname). Leave empty for the default.");

    ASSERT_TRUE(ui.click("##identity_name"));
    ui.type("Mika");
    identity();
    EXPECT_STREQ(model->settings.identity_text, "Mika");
    EXPECT_FALSE(drew("console default"));

    // 100 bytes of names and emoji keep to the field's 64 bytes, cut between characters.
    std::string long_name;
    while (long_name.size() < 100) long_name += "Rin\xF0\x9F\x98\x80";
    ui.type(long_name.c_str());
    identity();
    const size_t n = std::strlen(model->settings.identity_text);
    EXPECT_LE(n, 63u);
    EXPECT_GT(n, 40u);
    // Every character ends complete: no lead byte without its continuation bytes.
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(model->settings.identity_text[i]);
        const size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        ASSERT_LE(i + len, n) << "cut inside a character at " << i;
        i += len;
    }
}

}  // namespace
