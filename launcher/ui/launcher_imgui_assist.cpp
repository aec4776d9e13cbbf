// The Assist Tools page and the solar sensor and online identity panels. They draw nothing yet.
#include "launcher/ui/launcher_imgui.h"

void draw_assist_tools(LauncherModel*, const LauncherTheme&) {}
void panel_solar_draw(LauncherModel*, const LauncherTheme*) {}
void panel_identity_draw(LauncherModel*, const LauncherTheme*) {}
