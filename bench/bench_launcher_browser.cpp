// The built-in file browser over a folder of 10,000 ROMs: one frame of its modal (NewFrame to the
// finished draw data, ImGui's built-in font at 1280 × 720) while the listing is cached, and the
// uncached listing itself (read, type, filter and sort), which the browser pays when the folder
// text changes, after an action and at most twice a second. An open browser redraws about 60
// times a second, so a frame should stay under 1 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/ui/launcher_imgui.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder of `count` files (a tenth of them not matching) and 100 subfolders.
class BigFolder {
   public:
    explicit BigFolder(int count) {
        char name[64];
        std::snprintf(name, sizeof name, "pellory-bench-browser-%d", count);
        m_dir = (fs::temp_directory_path() / name).string();
        if (fs::exists(m_dir + "/.complete")) return;
        fs::create_directories(m_dir);
        for (int i = 0; i < count; i++) {
            std::snprintf(name, sizeof name, "/Game %05d (%s).%s", i, i % 3 ? "U" : "E",
                          i % 10 ? "sfc" : "txt");
            std::ofstream(m_dir + name);
        }
        for (int i = 0; i < 100; i++) fs::create_directories(m_dir + "/Folder " + std::to_string(i));
        std::ofstream(m_dir + "/.complete");
    }
    const std::string& dir() const { return m_dir; }

   private:
    std::string m_dir;
};

const LauncherNativePickers kNoNative = {[] { return 0; }, nullptr, nullptr, nullptr};

void open_request(const std::string& dir) {
    ui_pick_set_native(&kNoNative);
    PickRequest request;
    request.patterns = {"*.sfc", "*.smc", "*.fig", "*.swc"};
    request.filter_label = "SNES ROM (.sfc .smc .fig .swc)";
    request.start_path = dir;
    ui_pick(nullptr, std::move(request));
    ui_pick_set_native(nullptr);
}

void BM_BrowserFrame(benchmark::State& state) {
    BigFolder folder(10000);
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    io.DeltaTime = 0.0f;  // the clock stands still: every frame after the first uses the cache
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    LauncherTheme theme;
    launcher_theme_by_name(&theme, "snes");
    open_request(folder.dir());
    auto frame = [&] {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(720.0f, 0.0f));
        ImGui::Begin("browser");
        draw_builtin_rom_picker_contents(nullptr, theme, false);
        ImGui::End();
        ImGui::Render();
    };
    frame();
    for (auto _ : state) {
        frame();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    g_picker = BuiltinPicker{};
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_BrowserFrame)->Unit(benchmark::kMicrosecond);

void BM_BrowserListing(benchmark::State& state) {
    BigFolder folder(10000);
    g_picker.patterns = {"*.sfc", "*.smc", "*.fig", "*.swc"};
    std::vector<PickerEntry> entries;
    for (auto _ : state) {
        benchmark::DoNotOptimize(builtin_picker_read_folder(folder.dir().c_str(), PICK_OPEN, &entries));
    }
    state.counters["entries"] = static_cast<double>(entries.size());
    g_picker = BuiltinPicker{};
}
BENCHMARK(BM_BrowserListing)->Unit(benchmark::kMillisecond);

}  // namespace
