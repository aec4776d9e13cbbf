// Inside the text translation engine: the table model and its reader, the engine's process-wide
// state and its passes over the machine's memories. Used by content/ and its tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Pellory::TextXlate {

using Bytes = std::vector<uint8_t>;

// One character of the game's font.
struct Glyph {
    std::string character;  // UTF-8; only a single character can ever match
    Bytes bytes;            // the native bytes, at least one once the table is read
};

// A place the table knows, with the game's own bytes there and their translations.
struct Patch {
    // ROM: offset into the ROM image. RAM: bus address $7E0000-$7FFFFF or offset below 0x20000.
    // VRAM: byte address (word address * 2, the odd byte being the word's high byte).
    uint32_t address = 0;
    Bytes source;  // the untranslated bytes; a patch without them is never applied
    std::map<std::string, Bytes> hex_targets;         // language -> native bytes
    std::map<std::string, std::string> text_targets;  // language -> UTF-8, encoded when used
    uint32_t guard_address = 0;                       // VRAM byte address; VRAM patches only
    Bytes guard;
};

// What a translation table holds.
struct Table {
    std::string default_language = "en";           // stands in for an empty selection
    std::map<std::string, std::string> fallbacks;  // language -> the language tried after it
    std::vector<Glyph> glyphs;                     // file order; the first match wins
    std::vector<Patch> rom_patches;
    std::vector<Patch> ram_patches;  // [[ram_patch]], [[entry]] and [[glyph_label]]
    std::vector<Patch> vram_patches;
};

// ---- snes_text_xlate_table.cpp ------------------------------------------------------------
// Reads the table at `path` (UTF-8) into `table`, adding to what it holds. False with the reason
// in `error` when the file cannot be read or a line is no header and has no '='; what was read
// before such a line stays in `table`.
bool parse_table(const std::string& path, Table& table, std::string& error);

// ---- snes_text_xlate.cpp ------------------------------------------------------------------
// The glyph list packed for the encoder's linear search: each record's character as one 32-bit
// word of its bytes (zero-padded) beside its length, so a lookup scans 4 bytes per record in
// blocks the compiler turns into vector compares instead of comparing strings.
class GlyphIndex final {
   public:
    void build(const std::vector<Glyph>& glyphs);
    // Index of the first record whose character equals `character` (one to four bytes) byte for
    // byte; -1 when none.
    ptrdiff_t find(std::string_view character) const;

   private:
    std::vector<uint32_t> m_words;   // padded to a whole block with words no lookup stops at
    std::vector<uint8_t> m_lengths;  // 0 for records no split character can equal
};

// The machine memories a frame pass may write; null where the part does not exist.
struct MachineView {
    bool exists = false;       // the machine object
    uint8_t* rom = nullptr;    // the cartridge's ROM image
    uint32_t rom_size = 0;     // its size in bytes
    uint8_t* wram = nullptr;   // 0x20000 bytes, offset 0 = $7E0000
    uint16_t* vram = nullptr;  // 0x8000 words; null while there is no PPU
    // The runtime's state generation: a loaded state brings back VRAM as it was saved, without
    // a data-port write that would tell the VRAM pass.
    uint64_t state_generation = 0;
};

constexpr size_t kMaxChainLength = 8;

// The engine. One per process (`state()`); tests and benchmarks make their own.
class State final {
   public:
    // Back to the reset values: no table, "en", "off", both passes pending, counters 0.
    void reset();
    // Resets, then reads the table at `path`; 1 when the whole table was read.
    bool init(const char* path, const char* language);
    void set_language(const char* language);
    void on_vram_write();
    void on_frame(const MachineView& machine);

    // The codes tried for `language`, in order: itself (the default language when empty), then
    // its fallbacks, stopping at "off", an empty code, a repeat or the eighth code.
    std::vector<std::string> language_chain(std::string_view language) const;
    // The native bytes of UTF-8 `text`; false with "missing glyph mapping for '...'" in `error`.
    bool encode_text(std::string_view text, Bytes& out, std::string& error) const;
    // The bytes `patch` should hold for the codes of `chain`: the first code with a hex target
    // or an encodable text target. A text that cannot be encoded leaves its message in the last
    // error and the next code is tried. False when no code gave bytes.
    bool patch_native_target(const Patch& patch, const std::vector<std::string>& chain, Bytes& out);
    // Whether `length` bytes at `bytes` are the patch's source or any of its targets.
    bool patch_matches_any_target(const Patch& patch, const uint8_t* bytes, size_t length) const;

    // The selected language while a table is loaded and the language is not empty, else "off".
    std::string identity() const;
    std::string stats_json() const;

    const Table& table() const { return m_table; }
    const std::string& table_path() const { return m_table_path; }
    const std::string& language() const { return m_language; }
    const std::string& last_error() const { return m_last_error; }
    bool loaded() const { return m_loaded; }
    bool rom_pass_pending() const { return m_rom_pass_pending; }
    bool vram_pass_pending() const { return m_vram_pass_pending; }
    uint64_t rom_applies() const { return m_rom_applies; }
    uint64_t ram_applies() const { return m_ram_applies; }
    uint64_t vram_applies() const { return m_vram_applies; }

   private:
    void rom_pass(const MachineView& machine, const std::vector<std::string>& chain);
    void ram_pass(const MachineView& machine, const std::vector<std::string>& chain);
    void vram_pass(const MachineView& machine, const std::vector<std::string>& chain);
    // The language the passes use: the selection, or the default language when it is empty.
    const std::string& pass_language() const;

    std::string m_table_path;
    std::string m_language = "off";
    std::string m_last_error;
    Table m_table;
    GlyphIndex m_glyph_index;
    bool m_loaded = false;
    bool m_rom_pass_pending = true;
    bool m_vram_pass_pending = true;
    uint64_t m_state_generation = 0;  // as last seen by the frame pass
    uint64_t m_rom_applies = 0;
    uint64_t m_ram_applies = 0;
    uint64_t m_vram_applies = 0;
    Bytes m_wanted;   // scratch of the passes, kept to spare an allocation per patch per frame
    Bytes m_current;  // VRAM bytes read out of their words
};

// The process's engine, made on first use.
State& state();

}  // namespace Pellory::TextXlate
