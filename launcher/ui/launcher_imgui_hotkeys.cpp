// The hotkeys and input panels of the Settings view. They draw nothing yet.
#include "launcher/ui/launcher_imgui.h"

void panel_input_draw(LauncherModel*, const LauncherTheme*) {}
void panel_hotkeys_draw(LauncherModel*, const LauncherTheme*) {}
