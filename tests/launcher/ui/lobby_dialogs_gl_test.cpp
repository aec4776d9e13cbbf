// What the lobby's two room dialogs look like through the OpenGL renderer with
// the shipped fonts: Lobby Settings for the host of a LAN room and for a guest
// of an online room, Lobby Mods for the host's feature list and for a guest
// missing packages, each compared with a picture a person checked.
#include <filesystem>

#include "fake_netplay_table.h"
#include "launcher/ui/lobby_mods_dialog.h"
#include "launcher/ui/lobby_settings_dialog.h"
#include "launcher_screen_fixture.h"
#include "reference/ref_compare.h"
#include "ui_gl_harness.h"

namespace {

// Compares each dialog with a stored picture of the same name. SetUp scripts two mod features and
// a netplay table, puts both in the descriptor and only then builds the model, which is
// initialised from it. Each test adds the table answers and model fields for its situation, sets
// the dialog's open flag and draws that one dialog through expect_frame. The last argument of the
// draw calls is true for the host and false for a guest.
class LobbyDialogsGl : public LauncherScreenTest {
   protected:
    void SetUp() override {
        LauncherScreenTest::SetUp();
        FakeMods::Feature sky("Sky colours", true);
        sky.id = "sky";
        sky.package_id = "pack";
        sky.package_name = "Palette Pack";
        sky.package_version = "1.2";
        sky.options = {FakeMods::option("hue", "Hue shift", 2, "3", 0, 9, 1)};
        FakeMods::Feature sea("Calm sea", false);
        sea.id = "sea";
        sea.package_id = "pack";
        sea.package_name = "Palette Pack";
        sea.package_version = "1.2";
        // Both features share one package id, and this one needs attention, so the list holds an
        // ordinary feature with an option next to one with a problem to report.
        sea.needs_attention = 1;
        sea.status = "Needs a file";
        mods.features = {sky, sea};
        provider = mods.table();
        descriptor.mod_provider = &provider;
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        // This flag is global and outlives a test's model. Without the reset, a test would start
        // with the state the one before it left behind.
        g_lobby_settings_synced = false;
    }
    // The size is also part of each reference's name. Another size needs new names and new
    // pictures.
    void expect_frame(const char* name, const std::function<void()>& draw) {
        expect_launcher_picture(name, 760, 640, draw);
    }
    FakeMods mods;
    // A member and not a local of SetUp, because the descriptor keeps its address.
    VantrelLauncherCModProvider provider{};
    FakeNetplayTable np;
};

TEST_F(LobbyDialogsGl, SettingsAsLanHost) {
    model->np_in_lan_room = 1;
    std::snprintf(model->np_lan_room_address, sizeof model->np_lan_room_address, "%s", "192.168.1.20:7777");
    np.on_text("external_ip", {"203.0.113.9"});
    // The automatic rule would pair these two as well: a delay of 5 gives a prediction of 5 + 4 =
    // 9.
    np.on("input_delay_get", {5});
    np.on("input_prediction_get", {9});
    np.on("rollback_get", {1});
    model->np_manual_delay = 1;
    model->np_lobby_settings_open = 1;
    expect_frame("lobby_settings_host_760x640",
                 [&] { draw_lobby_settings_dialog(model.get(), theme, np.table(), true); });
}

TEST_F(LobbyDialogsGl, SettingsAsOnlineGuest) {
    np.on_text("default_url", {"ws://lobby.example:8765/"});
    np.on_text("relay_status", {"Relayed through the lobby's TURN server"});
    np.on("session_variant_count", {2});
    np.on("session_variant_label");
    // The answer 2 is the number stored with "Relayed" in the variants below, not a position in
    // the list, and it agrees with the relay status.
    np.on("session_variant_get", {2});
    np.variants = {{1, "Direct (peer to peer)"}, {2, "Relayed"}};
    np.on("input_delay_get", {7});
    np.on("input_prediction_get", {11});
    np.on("rollback_get", {0});
    model->np_lobby_settings_open = 1;
    expect_frame("lobby_settings_guest_760x640",
                 [&] { draw_lobby_settings_dialog(model.get(), theme, np.table(), false); });
}

TEST_F(LobbyDialogsGl, ModsAsHost) {
    // Nothing is scripted on the table here, since the host's list comes from the mod provider
    // that SetUp prepared.
    model->np_lobby_mods_open = 1;
    expect_frame("lobby_mods_host_760x640",
                 [&] { draw_lobby_mods_dialog(model.get(), theme, np.table(), true); });
}

TEST_F(LobbyDialogsGl, ModsAsGuest) {
    VantrelLauncherCNetplayLobbyMod installed =
        FakeNetplayTable::lobby_mod("pack", "Palette Pack", true, "sky", "1.2");
    std::snprintf(installed.host_features, sizeof installed.host_features, "%s", "Sky colours\nCalm sea");
    np.lobby_mods = {
        installed, FakeNetplayTable::lobby_mod("tunes", "Tune Pack", false, "", "0.4"),
        FakeNetplayTable::lobby_mod("maps", "Map Pack", false, "", "2.0", "built for another image")};
    np.on("lobby_mods_count");
    np.on("lobby_mods_get");
    // Matches the list above, where two of the three packages are marked as not installed.
    np.on("lobby_mods_missing", {2});
    // Three packages over the three frames of a picture make nine answers. In each group of three,
    // 45 stands in the second place, that of "tunes". A change in the number of packages or frames
    // has to change this list too.
    np.on("lobby_mods_progress_one", {-1, 45, -1, -1, 45, -1, -1, 45, -1});
    np.on("lobby_mods_can_download", {1});
    model->np_lobby_mods_open = 1;
    expect_frame("lobby_mods_guest_760x640",
                 [&] { draw_lobby_mods_dialog(model.get(), theme, np.table(), false); });
}

}  // namespace
