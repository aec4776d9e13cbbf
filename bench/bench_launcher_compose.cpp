// One launcher frame without a renderer: draw_ui on the SNES model's dashboard and settings views
// with ImGui's built-in font at 1280 × 720, from NewFrame to the finished draw data. An idle
// launcher redraws about 60 times a second, so a frame should stay under 1 ms (6% of a core).
#include <benchmark/benchmark.h>

#include <memory>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

void BM_DrawUi(benchmark::State& state) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

    LauncherTheme theme;
    launcher_theme_by_name(&theme, "snes");
    const LauncherTheme* previous_theme = g_th;
    g_th = &theme;
    LauncherSystemDescriptor descriptor{};
    descriptor.title = "Test Quest";
    descriptor.console_name = "Super Nintendo";
    LauncherSettings settings{};
    LauncherSettings defaults{};
    descriptor.default_settings = &defaults;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &settings, &descriptor, nullptr);
    model->view = static_cast<int>(state.range(0));

    for (auto _ : state) {
        ImGui::NewFrame();
        draw_ui(model.get(), theme, 1280);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    g_th = previous_theme;
    ImGui::DestroyContext(context);
}
// 0 the dashboard, 1 the settings view.
BENCHMARK(BM_DrawUi)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
