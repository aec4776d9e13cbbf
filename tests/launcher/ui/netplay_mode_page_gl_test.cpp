// What the netplay entry and dialogs look like through the OpenGL renderer with the shipped fonts:
// the mode page of a server without accounts and of a signed-in player, the sign-in page while the
// browser is awaited, the Player Name dialog with its account part, the Host Lobby dialog of an
// online room with a create failure and with a port out of range, the Match found dialog counting
// down in the warning colour, the Report Message dialog with its refusal, the sign-in page after a
// failure and the Join Direct dialog with a long reason, each compared with a picture a person
// checked.
#include <filesystem>

#include "fake_netplay_table.h"
#include "launcher/ui/netplay_host_dialog.h"
#include "launcher_screen_fixture.h"
#include "reference/ref_compare.h"
#include "ui_gl_harness.h"

namespace {

class NetplayEntryGl : public LauncherScreenTest {
   protected:
    void open(int view) {
        descriptor.netplay_enabled = 1;
        descriptor.netplay_callbacks = np.table();
        build();
        choose_rom();
        std::snprintf(model->settings.netplay_name, sizeof model->settings.netplay_name, "%s", "Ada");
        model->view = view;
    }
    // The Host Lobby dialog of "Ada's Lobby" over the mode page, at 192.168.1.20 and `port`.
    void open_host_dialog(const char* port) {
        open(LAUNCHER_VIEW_NETPLAY_MODE);
        model->np_mode = 2;
        std::snprintf(model->room_name, sizeof model->room_name, "%s", "Ada's Lobby");
        std::snprintf(model->host_port, sizeof model->host_port, "%s", port);
        std::snprintf(model->host_address, sizeof model->host_address, "%s", "192.168.1.20");
        model->np_host_dialog_open = 1;
    }
    void expect_frame(const char* name) { expect_launcher_picture(name, 900, 560); }
    FakeNetplayTable np;
};

TEST_F(NetplayEntryGl, ModePageAsGuest) {
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    expect_frame("netplay_mode_guest_900x560");
}

TEST_F(NetplayEntryGl, ModePageSignedIn) {
    np.on("account_available", {1});
    np.on("account_login_begin", {0});
    np.on("account_state", {2});
    np.on_text("account_handle", {"Ada##100%"});
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    expect_frame("netplay_mode_signed_in_900x560");
}

TEST_F(NetplayEntryGl, SignInPageWaiting) {
    np.on("account_available", {1});
    np.on("account_login_begin", {0});
    np.on("account_state", {1});
    open(LAUNCHER_VIEW_SIGN_IN);
    expect_frame("netplay_signin_waiting_900x560");
}

// A failed sign-in: its reason asks for Retry, and the button under it is called so.
TEST_F(NetplayEntryGl, SignInPageFailed) {
    np.on("account_available", {1});
    np.on("account_login_begin", {0});
    np.on("account_state", {3});
    np.on_text("account_error", {"Account sign-in did not complete. Press Retry."});
    open(LAUNCHER_VIEW_SIGN_IN);
    expect_frame("netplay_signin_failed_900x560");
}

// The Join Direct dialog after a join nobody answered: the long reason wraps inside the dialog,
// which stays as wide as its help text.
TEST_F(NetplayEntryGl, JoinDirectWithNoAnswer) {
    open(LAUNCHER_VIEW_NETPLAY);
    model->np_mode = 1;
    model->np_list_started = 1;  // the LAN list is up: starting it would empty the status line
    std::snprintf(model->direct_address, sizeof model->direct_address, "%s", "10.0.0.2");
    std::snprintf(model->direct_port, sizeof model->direct_port, "%s", "7800");
    std::snprintf(model->np_status, sizeof model->np_status, "%s",
                  "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                  "forwarded, and the firewall allows the game port.");
    model->np_join_direct_open = 1;
    expect_frame("netplay_join_direct_no_answer_900x560");
}

TEST_F(NetplayEntryGl, PlayerNameDialog) {
    np.on("account_available", {1});
    np.on("account_login_begin", {0});
    np.on("account_state", {3});
    np.on_text("account_error", {"The sign-in service did not answer."});
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    model->np_name_dialog_open = 1;
    std::snprintf(model->np_name_edit, sizeof model->np_name_edit, "%s", "Ada");
    std::snprintf(model->np_name_error, sizeof model->np_name_error, "%s",
                  "That name can't be used. Please pick another one.");
    expect_frame("netplay_player_name_900x560");
}

TEST_F(NetplayEntryGl, HostLobbyOnline) {
    np.on("create_max_slots", {4});
    np.on("allow_spectators_get", {1});
    np.on("allow_spectators_set");
    open_host_dialog("7777");
    model->np_host_address_count = 2;
    std::snprintf(model->np_host_addresses[0].address, 64, "%s", "192.168.1.20");
    std::snprintf(model->np_host_addresses[0].adapter, 64, "%s", "eth0");
    std::snprintf(model->np_host_addresses[1].address, 64, "%s", "10.0.0.5");
    model->room_max_players = 3;
    std::snprintf(host_create_status, sizeof host_create_status, "%s", "Could not create lobby.");
    expect_frame("netplay_host_lobby_900x560");
    host_create_status[0] = '\0';
}

// A port out of range: Create Lobby greyed out, and the port's range said under it.
TEST_F(NetplayEntryGl, HostLobbyWithAPortOutOfRange) {
    open_host_dialog("99999");
    expect_frame("netplay_host_lobby_port_out_of_range_900x560");
}

TEST_F(NetplayEntryGl, MatchFoundCountingDown) {
    np.on("automatch_state", {2});
    np.on("automatch_found_get", {1});
    np.on("automatch_accept");
    std::snprintf(np.found.opponent_name, sizeof np.found.opponent_name, "%s", "Bo");
    std::snprintf(np.found.opponent_handle, sizeof np.found.opponent_handle, "%s", "bo_plays");
    std::snprintf(np.found.label, sizeof np.found.label, "%s", "Ranked 1v1");
    np.found.round_trip_ms = 38;
    np.found.seconds_left = 4;
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    model->np_mode = 2;
    expect_frame("netplay_match_found_900x560");
}

TEST_F(NetplayEntryGl, ReportMessageRefused) {
    np.on("chat_report", {1});
    open(LAUNCHER_VIEW_NETPLAY_MODE);
    model->np_mode = 2;
    std::snprintf(model->np_report_message_id, sizeof model->np_report_message_id, "%s", "m-42");
    std::snprintf(model->np_report_target, sizeof model->np_report_target, "%s", "Bo##2 %s");
    std::snprintf(model->np_report_note, sizeof model->np_report_note, "%s", "Spammed links all match.");
    std::snprintf(model->np_report_error, sizeof model->np_report_error, "%s",
                  "Could not send the report. Are you still connected?");
    model->np_report_reason = 4;
    model->np_report_open = 1;
    expect_frame("netplay_report_message_900x560");
}

}  // namespace
