// One frame of the mod Features page without a renderer: 300 features read afresh from the test
// catalogue's provider, filtered by a search text, sorted and grouped, with the selected feature's
// detail pane, from NewFrame to the finished draw data. The page re-reads every record each frame
// (4.4 KB each), so a frame should stay under 1 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench_launcher_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "mod_catalogue.h"

namespace {

void BM_ModFeaturesPage(benchmark::State& state) {
    BenchLauncherUi ui;
    const LauncherTheme& theme = ui.theme;
    FakeModProvider mods;
    mod_catalogue_fill(mods, 295);
    VantrelLauncherCModProvider provider = mods.table();
    LauncherSystemDescriptor descriptor{};
    descriptor.title = "Test Quest";
    descriptor.console_name = "Super Nintendo";
    descriptor.mod_provider = &provider;
    LauncherSettings settings{};
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &settings, &descriptor, nullptr);
    model->mod_feature_selected = 1;
    std::snprintf(model->mod_search, sizeof model->mod_search, "%s", state.range(0) ? "feature" : "");

    for (auto _ : state) {
        // The fake's call log would grow without end.
        mods.calls.clear();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw_mod_features(model.get(), theme);
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
}
// 1: with the search text "feature" (every row matches, so every row is searched and drawn).
BENCHMARK(BM_ModFeaturesPage)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
