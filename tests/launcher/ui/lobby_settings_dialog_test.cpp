// The Lobby Settings dialog and its room panel over a real launcher model and
// the fake netplay table: guards against a guest whose controls drift from the
// room, a host whose typing is overwritten by the room's echo, values outside
// the room's ranges sent to it, help texts that contradict the rules applied at
// match start, and a room panel that shows the wrong address or asks for the
// public address more than once.
#include "launcher/ui/lobby_settings_dialog.h"

#include <string>

#include "fake_netplay_table.h"
#include "launcher_screen_fixture.h"

namespace {

// The tests script the room's answers with np.on, draw the dialog directly for a number of frames,
// then compare the model, the drawn items and the calls the fake table recorded. Where several
// answers are listed, each read takes the next one and the last one repeats, so the number of
// frames drawn is part of what a test checks.
class LobbySettingsTest : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        model->np_lobby_settings_open = 1;
        // This global outlives the model. Left true by an earlier host test, it would make the
        // next host's first frame skip reading the room.
        g_lobby_settings_synced = false;
        np.on("input_delay_set", {1});
        np.on("input_prediction_set", {1});
    }
    // A guest reads the room on each frame, so `count` also decides how many scripted answers are
    // used up.
    void dialog_frames(bool host, int count = 2) {
        for (int i = 0; i < count; ++i)
            ui.frame([this, host] { draw_lobby_settings_dialog(model.get(), theme, np.table(), host); });
    }
    // The item of `label`; a frames field (a group of a text field and two step buttons) by its
    // text field, which tells the probe no label.
    const UiProbeItem* item_of(const char* label) {
        // The prefix is 14 characters long, so both frames fields are searched by id below, while
        // labels such as "##manual_input_delay" go to the plain lookup.
        if (std::strncmp(label, "##lobby_input_", 14) != 0) return ui.find(label);
        const ImGuiWindow* w = ImGui::FindWindowByName("Lobby Settings");
        if (!w) return nullptr;
        // The id is hashed in two steps: the label seeded with the window's id, then the inner
        // text field's label seeded with that result. This matches only while the field sits
        // directly in the window; another id scope around it would have to be hashed in between.
        const ImGuiID id = ImHashStr("", 0, ImHashStr(label, 0, w->ID));
        for (const UiProbeItem& item : ui_probe_items())
            if (item.id == id) return &item;
        return nullptr;
    }
    // A missing item fails here and returns false, so a caller expecting false can't pass just
    // because the item was not drawn.
    bool disabled(const char* label) {
        const UiProbeItem* item = item_of(label);
        EXPECT_NE(item, nullptr) << label;
        return item && item->disabled;
    }
    // Replaces the field's text with `text` and leaves the field.
    void type_into(const char* label, const char* text, bool host = true) {
        // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(click_item(item_of(label)));
        // The values used here have at most two digits, so four backspaces are enough to empty the
        // field.
        for (int i = 0; i < 4; ++i) ui.key(ImGuiKey_Backspace);
        ui.type(text);
        dialog_frames(host, 1);
        ui.key(ImGuiKey_Enter);
        dialog_frames(host, 1);
    }
    FakeNetplayTable np;
};

TEST_F(LobbySettingsTest, GuestFollowsTheRoomEveryFrameAndHostReadsItOncePerOpening) {
    np.on("input_delay_get", {5, 9, 25});
    np.on("input_prediction_get", {1, 12});
    np.on("rollback_get", {0, 1});
    np.on("force_turn_get", {1});
    np.on("force_input_relay_get", {1});
    dialog_frames(false, 1);
    EXPECT_EQ(model->input_delay, 5);
    EXPECT_EQ(model->prediction_setting, 2);  // 1 is raised to the least
    EXPECT_EQ(model->rollback_on, 0);
    EXPECT_EQ(model->np_force_turn, 1);
    EXPECT_EQ(model->np_force_input_relay, 1);
    // Two more guest frames read 9 and then 25 for the delay, which ends at 20. Prediction reads
    // 12, then 12 again, since the last scripted answer repeats.
    dialog_frames(false, 2);
    EXPECT_EQ(model->input_delay, 20);  // 25 from the room is cut to the most
    EXPECT_EQ(model->prediction_setting, 12);
    EXPECT_EQ(model->rollback_on, 1);
    // Guest frames must leave the flag alone, as it records only that a host has read the room.
    EXPECT_FALSE(g_lobby_settings_synced);
    EXPECT_TRUE(drew("(set by the host)"));
    EXPECT_TRUE(disabled("##manual_input_delay"));
    EXPECT_TRUE(disabled("##lobby_input_delay"));
    EXPECT_FALSE(disabled("Close"));

    // The second answer tells the two behaviours apart: a host that read the room on every frame
    // would end at 11 instead of 7.
    np.on("input_delay_get", {7, 11});
    // Drops the guest's reads from the log, so the count below covers the host's three frames
    // alone.
    np.clear_log();
    dialog_frames(true, 3);
    EXPECT_EQ(model->input_delay, 7);
    EXPECT_EQ(np.calls("input_delay_get"), 1);
    EXPECT_TRUE(g_lobby_settings_synced);
    EXPECT_FALSE(drew("(set by the host)"));
    EXPECT_FALSE(disabled("##manual_input_delay"));

    g_lobby_settings_synced = false;  // the footer's button opens it again
    dialog_frames(true, 1);
    EXPECT_EQ(model->input_delay, 11);
}

// Both the table and the model start at 1, so the zeros can only come from the LAN rule. The table
// must not even be asked for the forced TURN setting.
TEST_F(LobbySettingsTest, LanRoomClearsTheRelaySettings) {
    np.on("force_turn_get", {1});
    np.on("force_input_relay_get", {1});
    model->np_in_lan_room = 1;
    model->np_force_turn = 1;
    model->np_force_input_relay = 1;
    dialog_frames(false);
    EXPECT_EQ(model->np_force_turn, 0);
    EXPECT_EQ(model->np_force_input_relay, 0);
    EXPECT_EQ(np.calls("force_turn_get"), 0);
}

TEST_F(LobbySettingsTest, TypedFramesAreKeptInRangeAndSent) {
    model->np_manual_delay = 1;
    model->np_manual_prediction = 1;
    // Needed because a room with rollback off disables the prediction field, which would then take
    // no typing.
    np.on("rollback_get", {1});
    dialog_frames(true);
    type_into("##lobby_input_delay", "25");
    EXPECT_EQ(model->input_delay, 20);
    // The value sent must be the corrected one, not the typed 25, or the room and the model would
    // disagree.
    EXPECT_EQ(np.args("input_delay_set").back(), "20");
    type_into("##lobby_input_prediction", "1");
    EXPECT_EQ(model->prediction_setting, 2);
    EXPECT_EQ(np.args("input_prediction_set").back(), "2");
    type_into("##lobby_input_prediction", "40");
    EXPECT_EQ(model->prediction_setting, 16);
    EXPECT_EQ(np.args("input_prediction_set").back(), "16");
    // The lower limit is tried after the upper one. If nothing were sent this time, the last
    // recorded argument would still be "20" and the check would fail.
    type_into("##lobby_input_delay", "1");
    EXPECT_EQ(model->input_delay, 2);
    EXPECT_EQ(np.args("input_delay_set").back(), "2");
}

TEST_F(LobbySettingsTest, HelpTextsStateTheRulesAppliedAtMatchStart) {
    np.on("rollback_get", {1});
    model->np_manual_delay = 1;
    model->np_manual_prediction = 1;
    dialog_frames(true);
    const std::string delay = ui.hover("?##input_delay_help");
    // The escapes are the UTF-8 bytes of an en dash and of arrows. The literal is split after \x93
    // because a hex escape would otherwise swallow the digits of 199.
    EXPECT_NE(delay.find("160\xE2\x80\x93"
                         "199 \xE2\x86\x92 9, 200 and above \xE2\x86\x92 10"),
              std::string::npos)
        << delay;
    // With L = 34 the formula gives floor(66 / 33) + 3 = 5. With L = 0 it would give 3, so the 4
    // in brackets is a case of its own that the text has to name.
    EXPECT_NE(delay.find("D = floor((L + 32) / 33) + 3  (4 with no latency, at most 20)"), std::string::npos);
    const std::string prediction = ui.hover("?##input_prediction_help");
    // For example D = 4 gives P = 8, and from D = 12 on P stays at 16.
    EXPECT_NE(prediction.find("P = min(max(D, 2) + 4, 16)"), std::string::npos) << prediction;
    for (const std::string& help : {delay, prediction})
        for (const char* stale :
             {"6..16", "ceil", "min 3", "Forced TURN", "\xC2\xA7", "phase_lock", "match_caps"})
            EXPECT_EQ(help.find(stale), std::string::npos) << stale;

    // Without a manual value the help buttons are disabled and stay silent.
    model->np_manual_delay = 0;
    model->np_manual_prediction = 0;
    dialog_frames(true);
    EXPECT_TRUE(disabled("?##input_delay_help"));
    EXPECT_EQ(ui.hover("?##input_delay_help"), "");
    EXPECT_EQ(ui.hover("?##input_prediction_help"), "");
}

// Drawn as the host with a manual prediction chosen, so neither the guest lock nor a missing
// manual value can explain the disabled row. The delay row must stay usable.
TEST_F(LobbySettingsTest, RollbackOffDisablesThePredictionRow) {
    np.on("rollback_get", {0});
    model->np_manual_prediction = 1;
    dialog_frames(true);
    EXPECT_TRUE(disabled("##manual_input_prediction"));
    EXPECT_TRUE(disabled("##lobby_input_prediction"));
    EXPECT_TRUE(disabled("?##input_prediction_help"));
    EXPECT_EQ(ui.hover("?##input_prediction_help"), "");
    EXPECT_FALSE(disabled("##manual_input_delay"));
}

TEST_F(LobbySettingsTest, ConnectionTypeShowsTheRoomsVariant) {
    np.on("session_variant_count", {3});
    np.on("session_variant_label");
    // The label with "##" must appear whole, although ImGui hides what follows "##" in a widget's
    // label. The last variant has a number but no label.
    np.variants = {{1, "Direct"}, {2, "Relay ##r"}, {4, std::nullopt}};
    np.on("session_variant_set", {1});
    // No variant in the list has the number 7, so the dialog has to show its fallback text.
    np.on("session_variant_get", {7});
    dialog_frames(true);
    EXPECT_TRUE(drew("Unsupported connection type"));
    np.on("session_variant_get", {2});
    dialog_frames(true);
    EXPECT_TRUE(drew("Relay ##r"));
    ASSERT_TRUE(click_text("Relay ##r"));
    dialog_frames(true, 1);
    ASSERT_TRUE(click_text("Direct"));
    // The single entry shows that drawing the row sends nothing and that picking sends once. It is
    // the variant's number 1, not its list position 0.
    EXPECT_EQ(np.args("session_variant_set"), (std::vector<std::string>{"1"}));

    np.on("session_variant_count", {0});  // no variants: no row
    dialog_frames(true);
    EXPECT_FALSE(drew("Connection type"));
}

// The port is what follows the last colon, which keeps "fe80::1" whole in the last case; without a
// port, 7777 is shown.
TEST_F(LobbySettingsTest, LanPanelSplitsTheAddressAndAsksForThePublicOneOnce) {
    model->np_in_lan_room = 1;
    np.on_text("external_ip", {"203.0.113.9"});
    struct Case {
        const char* stored;
        const char* address;
        const char* port;
    } const cases[] = {
        {"192.168.1.5:7790", "192.168.1.5", "7790"},
        {"192.168.1.5", "192.168.1.5", "7777"},
        {"", "", "7777"},
        {"fe80::1:7801", "fe80::1", "7801"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        std::snprintf(model->np_lan_room_address, sizeof model->np_lan_room_address, "%s", c.stored);
        dialog_frames(false);
        EXPECT_TRUE(drew("LAN IP Address"));
        if (c.address[0]) {
            EXPECT_TRUE(drew(c.address));
        }
        EXPECT_TRUE(drew(c.port));
        EXPECT_TRUE(drew("203.0.113.9"));
    }
    // All four cases share one model, so eight frames in all may cause only one query.
    EXPECT_EQ(np.calls("external_ip"), 1);
    const std::string help = ui.hover("?##public_ip_help");
    EXPECT_NE(help.find("forward the Port shown above (UDP)"), std::string::npos) << help;
}

TEST_F(LobbySettingsTest, PublicAddressIsUnavailableWithoutAnAnswer) {
    struct Case {
        const char* name;
        bool slot;
        int answer;
        const char* text;
        bool netplay;
    } const cases[] = {
        {"answers 0", true, 0, "203.0.113.9", true},
        {"empty text", true, 1, "", true},
        {"no slot", false, 1, "", true},
        {"netplay off", true, 1, "203.0.113.9", false},
    };
    model->np_in_lan_room = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.slot) {
            np.on_text("external_ip", {c.text});
            // The result and the text are scripted separately: in the first case a usable address
            // comes with the answer 0 and must still be ignored.
            np.on("external_ip", {c.answer});
        } else {
            np.off("external_ip");
        }
        model->netplay_on = c.netplay;
        // Makes the dialog ask again. Otherwise the later cases would pass on the "Unavailable"
        // left by the first.
        model->np_public_ip_queried = 0;
        dialog_frames(false);
        EXPECT_STREQ(model->np_public_ip, "Unavailable");
        EXPECT_TRUE(drew("Unavailable"));
    }
}

// The address shown is the table's own if it gives one, then the saved one, then the plain words
// "lobby server".
TEST_F(LobbySettingsTest, OnlinePanelShowsTheServerAndTheRelay) {
    std::snprintf(model->lobby_server_url, sizeof model->lobby_server_url, "%s", "ws://saved.example:8765/");
    struct Case {
        const char* name;
        bool slot;
        const char* url;
        const char* saved;
        const char* shown;
    } const cases[] = {
        {"the table's", true, "ws://lobby.example:8765/", "ws://saved.example:8765/",
         "ws://lobby.example:8765/"},
        {"empty answer", true, "", "ws://saved.example:8765/", "ws://saved.example:8765/"},
        {"no slot", false, "", "ws://saved.example:8765/", "ws://saved.example:8765/"},
        {"nothing at all", false, "", "", "lobby server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.slot ? np.on_text("default_url", {c.url}) : np.off("default_url");
        std::snprintf(model->lobby_server_url, sizeof model->lobby_server_url, "%s", c.saved);
        dialog_frames(false);
        EXPECT_TRUE(drew(c.shown));
        EXPECT_FALSE(drew("Match Relay"));
    }
    // The "%s" must be drawn as it stands; used as a format string, the text would make the draw
    // call read an argument that does not exist.
    np.on_text("relay_status", {"Relayed through eu-1 %s"});
    dialog_frames(false);
    EXPECT_TRUE(drew("Match Relay"));
    EXPECT_TRUE(drew("Relayed through eu-1 %s"));
    EXPECT_FALSE(drew("LAN IP Address"));
}

TEST_F(LobbySettingsTest, CloseClearsTheRequest) {
    dialog_frames(false);
    ASSERT_TRUE(ui.click("Close"));
    EXPECT_EQ(model->np_lobby_settings_open, 0);
    // The draw function is still called here, so the dialog itself must check the cleared request
    // and open no window.
    dialog_frames(false);
    EXPECT_EQ(window_named("Lobby Settings"), nullptr);
}

}  // namespace
