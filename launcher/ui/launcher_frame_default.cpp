/*
 * Ends the run at once, returning the quit action without drawing a frame.
 */
#include "launcher/ui/launcher_frame_default.h"

#include "launcher/launcher_model.h"

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme& theme) {
    (void)platform;
    (void)model;
    (void)theme;
    return LAUNCHER_ACTION_QUIT;
}
