// The Controller view's configuration panel. It draws nothing yet.
#include "launcher/ui/launcher_imgui.h"

void panel_controller_config_draw(LauncherModel*, const LauncherTheme*) {}
