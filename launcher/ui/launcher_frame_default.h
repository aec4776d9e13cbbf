// The launcher's frame loop as the launcher entry calls it. The screens' module owns it; until
// it lands, the loop below shows nothing and reports the window closed.
#pragma once

#include "launcher/ui/runtime_ui_imgui.h"

struct LauncherPlatform;
struct LauncherModel;

extern "C" {
// ---- launcher_frame_default.cpp --------------------------------------------------------------
// Runs the launcher in the open window until the model holds an action or the window closes;
// returns the final action (1 play, 2 quit or closed, 3 relaunch after setup). The platform
// keeps the last logical window size.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme& theme);
}
