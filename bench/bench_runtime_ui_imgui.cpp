// The runtime menu drawn under a host's ImGui in the touch layout at 1920 x 1080, once per frame
// over a running game: an open section with more rows than fit, a status line and a toast, from
// NewFrame to Render, without a renderer. It should take at most 0.5 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "launcher/runtime_ui.h"
#include "launcher/ui/runtime_ui_imgui.h"

namespace {

// Fills the rows first, then creates the menu over them and opens its first section, and last sets
// up a bare ImGui context for the timed loop. Each pass sets the status, starts an ImGui frame,
// draws the menu into it and closes it, so only CPU work is measured. This callback stands in for
// a settings store by answering one above the row's minimum.
bool bench_get_value(void*, const VantrelRuntimeUiItem* item, int32_t* out) {
    *out = item->min + 1;
    return true;
}

void BM_RuntimeUiImGuiTouch1920x1080(benchmark::State& state) {
    std::vector<std::string> labels;
    for (int i = 0; i < 12; i++) labels.push_back("Setting number " + std::to_string(i));
    // The items keep raw pointers into labels, so labels must be complete before this point and
    // stay untouched while the menu lives: growing it could move the strings.
    std::vector<VantrelRuntimeUiItem> items(labels.size() + 3);
    for (size_t i = 0; i < items.size(); i++) {
        items[i] = {};
        const bool extra = i >= labels.size();
        items[i].key = extra ? "extra" : labels[i].c_str();
        // Rows 12 and 14 go to System and row 13 to Audio, after twelve Graphics rows.
        items[i].section = extra ? (i % 2 ? "Audio" : "System") : "Graphics";
        items[i].label = extra ? "Volume" : labels[i].c_str();
        items[i].help = "Set the internal rendering resolution.";
        items[i].kind = VANTREL_RUNTIME_UI_RANGE;
        items[i].min = 1;
        items[i].max = 8;
        items[i].step = 1;
    }
    VantrelRuntimeUiConfig config{};
    config.title = "Settings";
    config.subtitle = "Super NES";
    config.items = items.data();
    config.item_count = items.size();
    config.get_value = bench_get_value;
    config.system_name = "SNES";
    config.flags = 1;
    VantrelRuntimeUi* ui = vantrel_runtime_ui_create(&config);
    vantrel_runtime_ui_open(ui);
    vantrel_runtime_ui_enter_section(ui, 0);
    ui->item = 3;
    vantrel_runtime_ui_set_backdrop(ui, 0.5f, 0.95f);
    vantrel_runtime_ui_set_toast(ui, "Slot 2 saved", "Press F7 to load it.\nState slot 2 of 10");

    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    // A null name keeps ImGui from reading or writing its settings file.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // With no renderer backend to do it, this call builds the font atlas that NewFrame needs. The
    // texture id below is only a non-null placeholder, since nothing draws with it.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    for (auto _ : state) {
        vantrel_runtime_ui_set_status(ui, "Saved");
        ImGui::NewFrame();
        vantrel_runtime_ui_render_imgui(ui);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    ImGui::DestroyContext(context);
    vantrel_runtime_ui_destroy(ui);
}
BENCHMARK(BM_RuntimeUiImGuiTouch1920x1080)->Unit(benchmark::kMicrosecond);

}  // namespace
