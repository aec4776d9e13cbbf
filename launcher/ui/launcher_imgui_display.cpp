// The display panel of the Settings view. It draws nothing yet.
#include "launcher/ui/launcher_imgui.h"

void panel_video_draw(LauncherModel*, const LauncherTheme*) {}
