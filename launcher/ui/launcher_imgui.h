// The launcher's screens: fonts, display scale and assets, emoji text and the drawing widgets;
// the frame loop with its captures and the launch-commit worker; the frame composition, views,
// footer and panel registry. One header, several sources named launcher_imgui_<area>.cpp.
#pragma once

#include "launcher/ui/runtime_ui_imgui.h"

struct LauncherPlatform;
struct LauncherModel;

// ---- fonts, display scale, assets, emoji text, drawing widgets --------------------------------

// ---- frame loop, captures, pad polling, launch-commit worker ----------------------------------

// ---- frame composition, views, footer, panel registry -----------------------------------------
// Draws one launcher frame inside the ImGui frame the frame loop opened; window_width is the
// window width in launcher units.
void draw_ui(LauncherModel* model, const LauncherTheme& theme, int window_width);
