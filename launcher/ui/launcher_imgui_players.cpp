// The player and controller panel of the dashboard. It draws nothing yet.
#include "launcher/ui/launcher_imgui.h"

void panel_controller_draw(LauncherModel*, const LauncherTheme*) {}
