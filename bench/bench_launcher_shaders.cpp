// The shader preset catalogue with 500 presets in the shader folder: one Settings view frame of the
// SNES launcher (display panel with its shader row, audio and hotkeys) without a renderer at
// 1280 × 720, and one full walk of the folder. The frame should stay under 1 ms; the row walks the
// folder at most every half second (30 frames at 60 Hz), so a frame carries a thirtieth of a walk.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench_launcher_ui.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

namespace fs = std::filesystem;

// 500 presets in 25 folders under a fresh temp folder, removed when it goes.
struct PresetTree {
    std::string root;
    PresetTree() {
        root =
            (fs::temp_directory_path() / ("pellory-bench-shaders-" + std::to_string(std::random_device{}())))
                .string();
        for (int folder = 0; folder < 25; ++folder) {
            const fs::path dir = fs::path(root) / ("pack-" + std::to_string(folder));
            fs::create_directories(dir);
            for (int i = 0; i < 20; ++i)
                std::ofstream(dir / ("crt_look-" + std::to_string(i) + (i % 2 ? ".glsl" : ".glslp"))) << "x";
        }
        shader_catalogue_set_root(root.c_str());
        shader_row_forget();
    }
    ~PresetTree() {
        shader_catalogue_set_root(nullptr);
        shader_row_forget();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

const char* const kRenderers[] = {"SDL", "OpenGL"};
const char* const kAspects[] = {"4:3", "8:7", "1:1"};

void BM_SettingsFrameWithPresets(benchmark::State& state) {
    PresetTree tree;
    BenchLauncherUi ui;
    const LauncherTheme& theme = ui.theme;
    LauncherSystemDescriptor descriptor{};
    descriptor.title = "Test Quest";
    descriptor.console_name = "SUPER NINTENDO";
    descriptor.shader_offered = 1;
    descriptor.frame_blend_offered = 1;
    descriptor.run_ahead_offered = 1;
    descriptor.vsync_offered = 1;
    descriptor.renderer_offered = 1;
    descriptor.renderer_labels = kRenderers;
    descriptor.renderer_count = 2;
    descriptor.aspect_labels = kAspects;
    descriptor.aspect_count = 3;
    descriptor.msu1_supported = 1;
    LauncherSettings settings{};
    LauncherSettings defaults{};
    descriptor.default_settings = &defaults;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), &settings, &descriptor, nullptr);
    model->view = LAUNCHER_VIEW_SETTINGS;
    // A stored preset near the end of the list, so the preview looks at most entries.
    const std::string stored = tree.root + "/pack-24/crt_look-19.glsl";
    launcher_model_set_shader_path(model.get(), stored.c_str());

    for (auto _ : state) {
        ImGui::NewFrame();
        draw_ui(model.get(), theme, 1280);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    state.counters["presets"] = static_cast<double>(g_shader_presets.size());
}
BENCHMARK(BM_SettingsFrameWithPresets)->Unit(benchmark::kMicrosecond);

void BM_ShaderCatalogueWalk(benchmark::State& state) {
    PresetTree tree;
    for (auto _ : state) {
        refresh_shader_presets();
        benchmark::DoNotOptimize(g_shader_presets.data());
    }
    state.counters["presets"] = static_cast<double>(g_shader_presets.size());
}
BENCHMARK(BM_ShaderCatalogueWalk)->Unit(benchmark::kMicrosecond);

}  // namespace
