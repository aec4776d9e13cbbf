// The Mods view's Features and Installed packages tabs. They draw nothing yet.
#include "launcher/ui/launcher_imgui.h"

void draw_mod_features(LauncherModel*, const LauncherTheme&) {}
void draw_mod_packages(LauncherModel*, const LauncherTheme&) {}
