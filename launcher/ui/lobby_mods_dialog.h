// The lobby's "Lobby Mods" dialog. The host picks the room's mods from the mod provider's
// features, with their options and the files they need, and every change republishes the room's
// match caps. A guest sees the host's plan: which packages are missing locally, their download
// from the host one by one or all together, the transfer's progress and failures, and the
// warnings that a download runs the host's code and cannot mend a different game dump. Package
// names, statuses and the host's feature lines are drawn exactly as written, under identities of
// the dialog's own.
#pragma once

#include "netplay/launcher_netplay_callbacks.h"

struct LauncherModel;
struct LauncherTheme;

// ---- lobby_mods_dialog.cpp ---------------------------------------------------------------------
// The dialog, once per frame: nothing without the model's mod provider; shown while the model's
// np_lobby_mods_open is set and no file picker is up; "Close" and the title bar's close box clear
// it. `local_is_host` is the frame snapshot's host flag.
void draw_lobby_mods_dialog(LauncherModel* model, const LauncherTheme& theme,
                            const VantrelLauncherCNetplayCallbacks* cb, bool local_is_host);
