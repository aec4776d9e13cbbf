// Translation tables from anywhere (a mod, a download), read by the translation engine and then
// applied frame after frame: the ROM, work-RAM and VRAM passes write only inside those memories
// (each held here in a buffer of exactly its size, so one byte past the end is caught), a table
// that fails to read changes no memory, and the entry points the program calls answer within
// the buffers they are given.
//
// Input: two language selectors (the first selection, then the one switched to), then the table.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "content/snes_text_xlate.h"
#include "content/snes_text_xlate_internal.h"
#include "fuzz/fuzz_support.h"

using namespace Pellory::TextXlate;

namespace {

const char* const LANGUAGES[] = {"", "off", "en", "fr", "de", "ja", "es"};

const char* language(uint8_t selector) {
    return LANGUAGES[selector % (sizeof LANGUAGES / sizeof LANGUAGES[0])];
}

// The memories, each its exact size on the heap, filled with the same bytes for every input.
struct Memories {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x40000);
    std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
    std::vector<uint16_t> vram = std::vector<uint16_t>(0x8000);
    void fill() {
        for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<uint8_t>(0x10 + i % 4);
        for (size_t i = 0; i < wram.size(); i++) wram[i] = static_cast<uint8_t>(0x10 + i % 4);
        for (size_t i = 0; i < vram.size(); i++) vram[i] = static_cast<uint16_t>(0x1110 + i % 4);
    }
    MachineView view() {
        MachineView v;
        v.exists = true;
        v.rom = rom.data();
        v.rom_size = static_cast<uint32_t>(rom.size());
        v.wram = wram.data();
        v.vram = vram.data();
        return v;
    }
    bool operator==(const Memories& o) const { return rom == o.rom && wram == o.wram && vram == o.vram; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    const char* first = language(in.u8());
    const char* second = language(in.u8());
    const std::vector<uint8_t> table = in.rest();
    const std::string path = fuzz_temp_path("table.toml");
    FUZZ_CHECK(fuzz_write_file(path, table.data(), table.size()));

    static const Memories untouched = [] {
        Memories m;
        m.fill();
        return m;
    }();
    static Memories memories;
    memories = untouched;

    FuzzGuard guard(32 * size + (1u << 20));
    State engine;
    const bool loaded = engine.init(path.c_str(), first);
    FUZZ_CHECK(loaded == engine.loaded());
    engine.on_frame(memories.view());
    if (!loaded) {
        FUZZ_CHECK(!engine.last_error().empty() && engine.identity() == "off");
        FUZZ_CHECK(memories == untouched);
        return 0;
    }
    engine.on_vram_write();
    engine.on_frame(memories.view());
    engine.set_language(second);
    engine.on_frame(memories.view());
    engine.set_language("off");
    engine.on_frame(memories.view());
    (void)engine.stats_json();

    // The program's own entry points over the process's engine (no machine: no passes).
    FUZZ_CHECK(snes_text_xlate_init_c(path.c_str(), second) == 1);
    char small[8];
    snes_text_xlate_identity_c(small, sizeof small);
    FUZZ_CHECK(std::string(small).size() < sizeof small);
    char json[64];
    const int whole = snes_text_xlate_debug_json_c("stats", json, sizeof json);
    FUZZ_CHECK(whole >= 0 && std::string(json).size() == std::min<size_t>(whole, sizeof json - 1));
    snes_text_xlate_on_frame_c();
    snes_text_xlate_shutdown_c();
    return 0;
}
