// The netplay pages, their dialogs and the lobby's footer that have no module of their own yet.
// They draw nothing; a dialog that draw_ui opens for them closes at once, so a request cannot hold
// the launcher in an empty modal.
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"

bool g_lobby_settings_synced = false;

void draw_netplay_host_modal(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_automatch_modal(LauncherModel*, const LauncherTheme&) {}

void np_automatch_queue(LauncherModel*, const char*) {}
