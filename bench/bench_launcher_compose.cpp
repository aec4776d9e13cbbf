// One launcher frame without a renderer: draw_ui on the SNES model's dashboard and settings views
// and on the first-run setup screens over the dashboard, with ImGui's built-in font at
// 1280 × 720, from NewFrame to the finished draw data. An idle launcher redraws about 60 times a
// second, so a frame should stay under 1 ms (6% of a core).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench_launcher_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

void BM_DrawUi(benchmark::State& state) {
    BenchLauncherUi ui;
    const LauncherTheme& theme = ui.theme;
    LauncherSystemDescriptor descriptor{};
    descriptor.title = "Test Quest";
    descriptor.console_name = "Super Nintendo";
    LauncherSettings settings{};
    LauncherSettings defaults{};
    descriptor.default_settings = &defaults;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &settings, &descriptor, nullptr);
    const int mode = static_cast<int>(state.range(0));
    model->view = mode < 2 ? mode : LAUNCHER_VIEW_DASHBOARD;
    if (mode >= 2) {
        // The first-run setup over the dashboard, as this build's host offers it.
        model->setup_offered = 1;
        model->setup_open = 1;
        model->toolchain_step = 1;
        model->setup_step = mode == 3 ? 0 : 1;
        model->setup_requires_build = 1;
        model->generate_step = 1;
        model->generate_title = "2. Generate C sources & rebuild";
    }
    if (mode == 4) {
        model->job_running = 1;
        model->job_progress = 0.4f;
        std::snprintf(model->job_status, sizeof model->job_status, "%s", "Translating bank 3 of 8");
    }

    for (auto _ : state) {
        ImGui::NewFrame();
        draw_ui(model.get(), theme, 1280);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
}
// 0 the dashboard, 1 the settings view; over the dashboard, 2 the setup wizard's media page, 3 its
// toolchain page, 4 the setup progress dialog.
BENCHMARK(BM_DrawUi)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace
