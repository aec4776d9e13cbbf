// One Controller view frame without a renderer: draw_ui on the SNES model's Controller view with
// ImGui's built-in font at 1280 × 720, the bindings loaded from a scratch folder. The grid editor
// asks the bindings layer for fresh labels on every frame it draws, so the frame should still stay
// under 1 ms in Release.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_launcher_ui.h"
#include "imgui_internal.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "platform/platform_fs.h"

namespace {

void BM_ControllerViewFrame(benchmark::State& state) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir =
        fs::temp_directory_path(ec) / ("pellory-bench-controller-" + std::to_string(platform_process_id()));
    fs::create_directories(dir, ec);
    const std::string config = (dir / "config.ini").string();
    const std::string keybinds = (dir / "keybinds.ini").string();

    BenchLauncherUi ui;
    const LauncherTheme& theme = ui.theme;
    LauncherSystemDescriptor descriptor{};
    descriptor.title = "Test Quest";
    descriptor.console_name = "Super Nintendo";
    descriptor.config_path = config.c_str();
    descriptor.keybinds_path = keybinds.c_str();
    LauncherSettings settings{};
    settings.player_source[0] = 1;  // a keyboard player: key labels in the grid
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &settings, &descriptor, nullptr);
    launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
    model->view = LAUNCHER_VIEW_CONTROLLER;
    model->config_player = 0;

    for (auto _ : state) {
        ImGui::NewFrame();
        draw_ui(model.get(), theme, 1280);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    if (!ImGui::FindWindowByName("##launcher")) state.SkipWithError("the launcher window was not drawn");
    launcher_binds_load(nullptr, nullptr, nullptr);
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_ControllerViewFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
