// The save, memory-card and transfer-pak panels. They draw nothing yet; the pak kinds are the
// ports' choices, and only a Transfer Pak has a body under its port.
#include "launcher/ui/launcher_imgui.h"

namespace {
void tpak_body(LauncherModel*, const LauncherTheme*, int) {}
}  // namespace

const PakKind kPakKinds[2] = {
    {"None", nullptr},
    {"Transfer Pak", tpak_body},
};

void panel_save_draw(LauncherModel*, const LauncherTheme*) {
    g_save_fill_h = false;
}
void panel_tpak_draw(LauncherModel*, const LauncherTheme*) {}
