// The first-run setup wizard. It opens nothing yet.
#include "launcher/ui/launcher_imgui.h"

void draw_setup_wizard_modal(LauncherModel*, const LauncherTheme&) {}
