// The audio and system panels of the Settings view. They draw nothing yet.
#include "launcher/ui/launcher_imgui.h"

void panel_audio_draw(LauncherModel*, const LauncherTheme*) {}
void panel_system_draw(LauncherModel*, const LauncherTheme*) {}
