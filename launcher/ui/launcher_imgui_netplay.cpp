// The netplay pages, their dialogs and the lobby's footer that have no module of their own yet.
// They draw nothing; a dialog that draw_ui opens for them closes at once, so a request cannot hold
// the launcher in an empty modal.
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"

bool g_lobby_settings_synced = false;

void draw_netplay(LauncherModel*, const LauncherTheme&) {}
void draw_lobby(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_host_modal(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_automatch_modal(LauncherModel*, const LauncherTheme&) {}

void draw_network_settings_contents(LauncherModel* model, const LauncherTheme&) {
    if (model) model->np_settings_dialog_open = 0;
}
void draw_join_lobby_contents(LauncherModel* model, const LauncherTheme&) {
    if (model) model->np_join_lobby_open = 0;
}
void draw_join_direct_contents(LauncherModel* model, const LauncherTheme&) {
    if (model) model->np_join_direct_open = 0;
}

void np_refresh_host_ip(LauncherModel*) {}
void np_connect_and_list(LauncherModel*) {}
void np_automatch_queue(LauncherModel*, const char*) {}

void draw_lobby_footer(LauncherModel*, const LauncherTheme&, ImVec2, float, float, float) {}
