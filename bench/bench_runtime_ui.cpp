// The runtime menu's software renderer at 512 x 448, once per presented frame: an open section
// with more rows than fit, a status line and a two-line toast over a game picture.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "launcher/runtime_ui.h"

namespace {

bool bench_get_value(void*, const VantrelRuntimeUiItem* item, int32_t* out) {
    *out = item->min + 1;
    return true;
}

void BM_RuntimeUiRender512x448(benchmark::State& state) {
    std::vector<std::string> labels;
    for (int i = 0; i < 12; i++) labels.push_back("Setting number " + std::to_string(i));
    std::vector<VantrelRuntimeUiItem> items(labels.size());
    for (size_t i = 0; i < items.size(); i++) {
        items[i] = {};
        items[i].key = labels[i].c_str();
        items[i].section = "Graphics";
        items[i].label = labels[i].c_str();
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
    VantrelRuntimeUi* ui = vantrel_runtime_ui_create(&config);
    vantrel_runtime_ui_open(ui);
    vantrel_runtime_ui_enter_section(ui, 0);
    ui->item = 11;
    vantrel_runtime_ui_set_toast(ui, "Slot 2 saved", "Press F7 to load it.\nState slot 2 of 10");

    const int w = 512, h = 448;
    std::vector<uint32_t> game(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < game.size(); i++)
        game[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    // Blending costs the same whatever the buffer holds, so the frame is drawn over again.
    std::vector<uint32_t> frame = game;
    for (auto _ : state) {
        vantrel_runtime_ui_set_status(ui, "Saved");
        vantrel_runtime_ui_render_argb8888(ui, frame.data(), w, h, w * 4);
        benchmark::DoNotOptimize(frame.data());
    }
    vantrel_runtime_ui_destroy(ui);
}
BENCHMARK(BM_RuntimeUiRender512x448)->Unit(benchmark::kMicrosecond);

}  // namespace
