// The launcher's text path: every chat line is turned into its display form on every frame it
// is drawn, so a 160-byte line with three ready emoji sprites should take at most 3 µs; the font
// atlas is rebuilt with the shipped fonts before the first frame and on every scale change,
// which the user waits for, so that should take at most 150 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "launcher/ui/launcher_imgui.h"

namespace {

// Solid 18-pixel pictures in place of the colour font, so the figure is the text path's alone.
int solid_sprite(const char*, size_t, int pixel_size, VantrelEmojiBitmap* out) {
    *out = VantrelEmojiBitmap{};
    const size_t bytes = static_cast<size_t>(pixel_size) * pixel_size * 4;
    out->pixels = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!out->pixels) return 0;
    out->width = out->height = pixel_size;
    return 1;
}

void BM_EmojiDisplayChatLine160(benchmark::State& state) {
    const EmojiRasterizer previous = g_emoji_rasterize;
    g_emoji_rasterize = solid_sprite;
    const int previous_px = g_emoji_px;
    g_emoji_px = 18;
    std::string line =
        "[12:04] player_one: gg, that last lap was close \xF0\x9F\x98\x80 rematch on the "
        "river course? \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD host in \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 ok";
    while (line.size() < 160) line += '.';
    char out[256];
    emoji_display(line.c_str(), out, sizeof out);  // makes the three sprites
    for (auto _ : state) {
        emoji_display(line.c_str(), out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
    g_emoji_px = previous_px;
    g_emoji_rasterize = previous;
}
BENCHMARK(BM_EmojiDisplayChatLine160);

// Without a renderer the texture upload is left out; the atlas build, the sprite copy and the
// style are in.
void BM_ApplyScaleShippedFonts(benchmark::State& state) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    LauncherTheme theme;
    launcher_theme_by_name(&theme, nullptr);
    const std::string main_font = asset("../assets/fonts/LatoLatin-Regular.ttf");
    const std::string japanese = asset("../assets/fonts/NotoSansJP-Subset.ttf");
    const std::string symbols = asset("../assets/fonts/NotoSansSymbols2-Regular.ttf");
    const std::string emoji = asset("../assets/fonts/OpenMoji-black-glyf.ttf");
    const float scale = static_cast<float>(state.range(0)) / 100.0f;
    for (auto _ : state) {
        apply_scale(theme, scale, main_font.c_str(), japanese.c_str(), symbols.c_str(), emoji.c_str());
        benchmark::DoNotOptimize(ImGui::GetIO().Fonts->TexPixelsAlpha8);
    }
    if (ImGui::GetIO().Fonts->ConfigData.Size < 2)
        state.SkipWithError("the shipped fonts are not in the build");
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_ApplyScaleShippedFonts)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
