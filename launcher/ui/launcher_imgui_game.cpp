// The game panel of the dashboard. It draws nothing yet.
#include "launcher/ui/launcher_imgui.h"

void panel_game_draw(LauncherModel*, const LauncherTheme*) {}
