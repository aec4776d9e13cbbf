// The first-run setup wizard. While a model job runs, the progress dialog takes its place.
#include "launcher/launcher_jobs.h"
#include "launcher/ui/launcher_imgui.h"

void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme) {
    if (!model) return;
    launcher_model_poll_prepare_disc(model);
    if (model->job_running) draw_setup_progress_modal(model, theme);
}
