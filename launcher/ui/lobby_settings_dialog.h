// The lobby's "Lobby Settings" dialog and its room panel. The panel shows where the room can be
// reached: a LAN room's address and port with the public address (asked once per launcher run),
// or an online room's lobby server and match relay. The dialog below it holds the match settings:
// the host edits them and every change goes to the room at once; a guest sees the same controls
// disabled, following the room every frame. The host's mirror is read from the room once per
// opening (g_lobby_settings_synced, declared with the screens in launcher_imgui.h).
#pragma once

#include "netplay/launcher_netplay_callbacks.h"

struct LauncherModel;
struct LauncherTheme;

// ---- lobby_settings_dialog.cpp -----------------------------------------------------------------
// The dialog, once per frame: shown while the model's np_lobby_settings_open is set; "Close" and
// the title bar's close box clear it. `local_is_host` is the frame snapshot's host flag.
void draw_lobby_settings_dialog(LauncherModel* model, const LauncherTheme& theme,
                                const VantrelLauncherCNetplayCallbacks* cb, bool local_is_host);
// The "ROOM" block at the top of the dialog.
void draw_lobby_room_panel(LauncherModel* model, const LauncherTheme& theme,
                           const VantrelLauncherCNetplayCallbacks* cb);
