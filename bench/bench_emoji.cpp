// Emoji in launcher texts: the screens scan every chat line they draw for emoji sequences, and
// draw each new sequence once through the colour-font renderer before caching the picture.
// Scanning a 4 KiB chat text with 50 emoji should stay within 20 µs, and one render at 32
// pixels within 5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "launcher/emoji.h"

namespace {

// Emoji of every kind the scanner knows, each counted as one sequence.
const std::vector<std::string>& chat_emoji() {
    static const std::vector<std::string> s_emoji = {
        "\xF0\x9F\x98\x80",                                                          // grinning face
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",                                          // thumbs up, skin tone
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // family
        "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",                                          // flag pair
        "1\xEF\xB8\x8F\xE2\x83\xA3",                                                 // keycap
        "\xE2\x9D\xA4\xEF\xB8\x8F",                                                  // heart with selector
        "\xF0\x9F\x8E\xAE",                                                          // video game
    };
    return s_emoji;
}

// 4 KiB of chat: ASCII words, some accented letters and © without its selector (not emoji),
// and 50 emoji spread through it.
const std::string& chat_text() {
    static const std::string s_text = [] {
        const char* words[] = {"gg ", "nice ", "run ", "again? ", "caf\xC3\xA9 ", "\xC2\xA9 ", "lol ", "ok "};
        std::string text;
        int emoji = 0;
        for (int i = 0; text.size() < 4096; i++) {
            text += words[i % 8];
            if (i % 10 == 9 && emoji < 50) {
                text += chat_emoji()[static_cast<size_t>(emoji) % chat_emoji().size()];
                text += ' ';
                emoji++;
            }
        }
        text.resize(4096);
        return text;
    }();
    return s_text;
}

void BM_EmojiScanChat4KiB(benchmark::State& state) {
    const std::string& text = chat_text();
    int found = 0;
    for (auto _ : state) {
        found = 0;
        size_t start = 0, offset = 0, length = 0;
        while (vantrel_emoji_scan(text.data(), text.size(), start, &offset, &length)) {
            found++;
            start = offset + length;
        }
        benchmark::DoNotOptimize(found);
    }
    if (found != 50) state.SkipWithError("the chat text should hold 50 emoji sequences");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EmojiScanChat4KiB);

// One render at 32 pixels of an emoji not drawn before by the caller (the renderer caches no
// pictures). The font is found and opened once per process, before the timed loop; that
// one-time cost is reported as the counter "font_open_ms".
void BM_EmojiRender32(benchmark::State& state) {
    static const double s_open_ms = [] {
        const auto t0 = std::chrono::steady_clock::now();
        vantrel_emoji_backend_available();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }();
    const bool available = vantrel_emoji_backend_available() != 0;
    if (!available) {
        state.SkipWithError("no colour emoji font");
        return;
    }
    const std::vector<std::string>& emoji = chat_emoji();
    size_t i = 0;
    for (auto _ : state) {
        const std::string& e = emoji[i++ % emoji.size()];
        VantrelEmojiBitmap bm{};
        if (!vantrel_emoji_render(e.data(), e.size(), 32, &bm)) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::DoNotOptimize(bm.pixels);
        vantrel_emoji_free(&bm);
    }
    state.counters["font_open_ms"] = s_open_ms;
}
BENCHMARK(BM_EmojiRender32)->Unit(benchmark::kMicrosecond);

}  // namespace
