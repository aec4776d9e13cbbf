// The text translation frame pass with 500 work-RAM patches of 20-character French and German
// texts over a 256-glyph font. The RAM pass runs every frame and encodes every text afresh, so
// its cost per frame is the figure that matters; budget: under 1 ms.
//   translated: each place already holds its translation (one encode per patch)
//   rewritten:  the game put its own text back since the last frame (encode, compare, copy)
//   unknown:    each place holds other bytes (every text tried against them)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "content/snes_text_xlate_internal.h"

namespace {

namespace fs = std::filesystem;
using Pellory::TextXlate::Bytes;
using Pellory::TextXlate::MachineView;
using Pellory::TextXlate::State;

constexpr int kPatches = 500;
constexpr int kTextLength = 20;
constexpr uint32_t kStride = 32;

enum Scene { translated = 0, rewritten = 1, unknown = 2 };

// UTF-8 of the font's character i: ASCII from the space on, then two-byte letters from U+00A0.
std::string font_character(int i) {
    if (i < 96) return std::string(1, static_cast<char>(0x20 + i));
    const int code = 0xA0 + (i - 96);
    return {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
}

std::string hex_of(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// The engine with the table loaded, the machine's memories, and what each place should hold.
struct Scenario {
    State engine;
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000);
    std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
    std::vector<uint16_t> vram = std::vector<uint16_t>(0x8000);
    std::vector<Bytes> sources;
    std::vector<Bytes> targets;  // French, native bytes
    bool ok = false;

    Scenario() {
        std::mt19937 rng(11);
        std::string table = "fallback_fr = \"de\"\n";
        for (int i = 0; i < 256; i++) {
            std::string character = font_character(i);
            if (character == "\"" || character == "\\") character = "\\" + character;
            table += "[[glyph]]\nchar = \"" + character + "\"\nhex = \"" + hex_of({static_cast<uint8_t>(i)}) +
                     "\"\n";
        }
        for (int p = 0; p < kPatches; p++) {
            Bytes source(kTextLength);
            for (uint8_t& b : source) b = static_cast<uint8_t>(rng());
            Bytes target;
            std::string french;
            std::string german;
            for (int c = 0; c < kTextLength; c++) {
                const int f = static_cast<int>(rng() % 256);
                target.push_back(static_cast<uint8_t>(f));
                french += font_character(f);
                german += font_character(static_cast<int>(rng() % 256));
            }
            auto quoted = [](const std::string& text) {
                std::string out;
                for (char ch : text) {
                    if (ch == '"' || ch == '\\') out += '\\';
                    out += ch;
                }
                return "\"" + out + "\"";
            };
            table += "[[ram_patch]]\naddress = " + std::to_string(0x7E0100 + p * kStride) +
                     "\nsource_hex = \"" + hex_of(source) + "\"\nfr = " + quoted(french) +
                     "\nde = " + quoted(german) + "\n";
            sources.push_back(std::move(source));
            targets.push_back(std::move(target));
        }
        const fs::path dir = fs::temp_directory_path() / ("pellory-bench-xlate-" + std::to_string(rng()));
        fs::create_directories(dir);
        const fs::path path = dir / "table.toml";
        std::ofstream(path, std::ios::binary) << table;
        ok = engine.init(path.string().c_str(), "fr") && engine.table().glyphs.size() == 256;
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    MachineView machine() { return MachineView{true, rom.data(), 0x8000, wram.data(), vram.data()}; }
    void fill(const std::vector<Bytes>& texts) {
        for (int p = 0; p < kPatches; p++)
            std::memcpy(&wram[0x100 + p * kStride], texts[p].data(), kTextLength);
    }
};

void BM_TextXlateFramePass500RamPatches(benchmark::State& state) {
    Scenario s;
    if (!s.ok) {
        state.SkipWithError(s.engine.last_error().c_str());
        return;
    }
    const Scene scene = static_cast<Scene>(state.range(0));
    std::vector<Bytes> other = s.sources;
    for (Bytes& b : other) b[0] ^= 0xFF;
    s.fill(scene == unknown ? other : s.targets);
    s.engine.on_frame(s.machine());  // spends the ROM and VRAM passes
    for (auto _ : state) {
        if (scene == rewritten) s.fill(s.sources);
        s.engine.on_frame(s.machine());
        benchmark::ClobberMemory();
    }
    const uint64_t want = scene == rewritten ? static_cast<uint64_t>(state.iterations()) * kPatches : 0;
    if (s.engine.ram_applies() != want) state.SkipWithError("the RAM pass did not write what it should");
    state.SetLabel(scene == translated ? "translated" : scene == rewritten ? "rewritten" : "unknown");
}
BENCHMARK(BM_TextXlateFramePass500RamPatches)
    ->Arg(translated)
    ->Arg(rewritten)
    ->Arg(unknown)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
