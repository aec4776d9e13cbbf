/*
 * Replaces game text in ROM, work RAM and VRAM with translations from a table. Init loads the
 * table and builds the glyph index; each frame then resolves the language to a fallback chain and
 * runs the ROM, RAM and VRAM passes with it. A pass encodes the wanted text to the game's own
 * bytes and writes only where the present bytes, or a guard elsewhere in VRAM, show that the
 * expected text is there. The ROM and VRAM passes run only when flagged as pending, the RAM pass
 * every frame. The C functions at the end forward to one shared State.
 */
#include "content/snes_text_xlate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "content/snes_text_xlate_internal.h"
#include "hw/cart/cart.h"
#include "hw/ppu/ppu.h"
#include "runtime/common_rtl.h"
#include "runtime/snes.h"

namespace Pellory::TextXlate {

namespace {

constexpr uint32_t kWramSize = 0x20000;
constexpr uint32_t kVramBytes = 0x10000;

// Bytes 0-3 of a character, zero-padded; its length tells "\xC3" from "\xC3\0".
uint32_t glyph_word(std::string_view character) {
    uint32_t word = 0;
    for (size_t i = 0; i < character.size() && i < 4; i++) {
        // The step through uint8_t stops bytes from 0x80 up from being sign-extended over the
        // others; "\xC3\xA9" gives 0xA9C3.
        word |= static_cast<uint32_t>(static_cast<uint8_t>(character[i])) << (8 * i);
    }
    return word;
}

// Records compared per step in GlyphIndex::find. It must stay a multiple of 4, the words in one
// vector, and build pads its arrays to it.
constexpr size_t kGlyphBlock = 16;

// Length of the character starting at text[at] by its lead byte alone; continuation bytes are
// not checked, and a lead byte too near the end stands alone.
size_t character_length(std::string_view text, size_t at) {
    const uint8_t lead = static_cast<uint8_t>(text[at]);
    size_t length = 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
    }
    // With lead byte 0xE3 and only two bytes left, the length is 1, so the walk never runs past
    // the end.
    return length <= text.size() - at ? length : 1;
}

// Feeds the native bytes of each character of `text` to `sink` (pointer, count; false stops the
// walk). False when a character has no glyph, with the message in `error` when one is given,
// or when the sink stopped.
template <class Sink>
bool encode_into(const std::vector<Glyph>& glyphs, const GlyphIndex& index, std::string_view text,
                 Sink&& sink, std::string* error) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = character_length(text, at);
        const std::string_view character = text.substr(at, length);
        // The table is asked first, so it can remap ASCII too; an ASCII byte without a glyph is
        // passed on unchanged, and other characters without one are an error.
        const ptrdiff_t found = index.find(character);
        if (found >= 0) {
            const Bytes& bytes = glyphs[static_cast<size_t>(found)].bytes;
            if (!sink(bytes.data(), bytes.size())) return false;
        } else if (length == 1 && static_cast<uint8_t>(character[0]) < 0x80) {
            const uint8_t byte = static_cast<uint8_t>(character[0]);
            if (!sink(&byte, 1)) return false;
        } else {
            if (error) *error = "missing glyph mapping for '" + std::string(character) + "'";
            return false;
        }
        at += length;
    }
    return true;
}

bool same_bytes(const uint8_t* bytes, size_t length, const Bytes& other) {
    // The length test on 0 keeps memcmp away from the null pointer an empty vector may give.
    return length == other.size() && (length == 0 || std::memcmp(bytes, other.data(), length) == 0);
}

// Byte address a of VRAM: the low byte of word a >> 1 when a is even, the high byte when odd.
uint8_t vram_byte(const uint16_t* vram, uint32_t address) {
    // The mask keeps the index within the 32,768 words of VRAM.
    const uint16_t word = vram[(address >> 1) & 0x7FFF];
    return static_cast<uint8_t>(address & 1 ? word >> 8 : word);
}

// Changes one half of the word and keeps the other: address 5 is the high byte of word 2.
void set_vram_byte(uint16_t* vram, uint32_t address, uint8_t value) {
    uint16_t& word = vram[(address >> 1) & 0x7FFF];
    word = address & 1 ? static_cast<uint16_t>((word & 0x00FF) | value << 8)
                       : static_cast<uint16_t>((word & 0xFF00) | value);
}

// Address plus length within a memory of `size` bytes, without 32-bit wrap-around.
bool fits(uint32_t address, size_t length, uint64_t size) {
    return static_cast<uint64_t>(address) + length <= size;
}

void append_json_string(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Compared as unsigned, since a signed char from 0x80 up would count as below
                // 0x20; such bytes are copied as they are, which leaves UTF-8 intact.
                if (static_cast<uint8_t>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
}

// `text` cut to capacity - 1 bytes and terminated; nothing without a buffer or capacity.
void copy_cut(std::string_view text, char* buffer, int capacity) {
    if (!buffer || capacity <= 0) return;
    const size_t length = std::min(text.size(), static_cast<size_t>(capacity) - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// Maps null and empty to "off", so neither init nor set_language stores an empty language.
const char* or_off(const char* language) {
    return language && *language ? language : "off";
}

}  // namespace

// Position i in both arrays belongs to glyph record i, so a result of find indexes the glyph list
// directly. It must be rebuilt whenever that list changes.
void GlyphIndex::build(const std::vector<Glyph>& glyphs) {
    m_words.clear();
    m_lengths.clear();
    for (const Glyph& glyph : glyphs) {
        const size_t length = glyph.character.size();
        m_words.push_back(glyph_word(glyph.character));
        // Characters over 4 bytes get length 0, which no lookup matches, because encode_into asks
        // only for lengths 1 to 4.
        m_lengths.push_back(length <= 4 ? static_cast<uint8_t>(length) : 0);
    }
    // Rounds up to whole blocks, 17 glyphs to 32 entries, so find can load full blocks without
    // reading past the end. The padding has length 0 and so matches no character.
    m_words.resize((m_words.size() + kGlyphBlock - 1) / kGlyphBlock * kGlyphBlock, 0);
    m_lengths.resize(m_words.size(), 0);
}

// Measured on a 256-glyph font, 500 patches of 20 characters a frame: an early-exit loop over
// the records cost about 90 ns a lookup and most of the frame pass; GCC -O3 leaves a block
// loop of plain compares scalar, so the block is compared as four 4-word vectors (GCC and Clang
// vector extensions; SSE2 on x86-64) with one branch per 16 records.
ptrdiff_t GlyphIndex::find(std::string_view character) const {
    typedef uint32_t Words4 __attribute__((vector_size(16)));
    const uint32_t word = glyph_word(character);
    const Words4 key = {word, word, word, word};
    const uint32_t* words = m_words.data();
    for (size_t block = 0; block < m_words.size(); block += kGlyphBlock) {
        Words4 v[kGlyphBlock / 4];
        std::memcpy(v, words + block, sizeof v);
        // A lane becomes all ones where the words are equal; the four results are merged, as only
        // the presence of a hit matters at this point.
        const auto hits = (v[0] == key) | (v[1] == key) | (v[2] == key) | (v[3] == key);
        uint64_t lanes[2];
        std::memcpy(lanes, &hits, sizeof lanes);
        if ((lanes[0] | lanes[1]) == 0) continue;
        // Scans from the front, so the first of several equal records wins. A word that agrees
        // with a different length is passed over and the search goes on.
        for (size_t i = block; i < block + kGlyphBlock; i++) {
            if (words[i] == word && m_lengths[i] == character.size()) return static_cast<ptrdiff_t>(i);
        }
    }
    return -1;
}

void State::reset() {
    *this = State();
}

bool State::init(const char* path, const char* language) {
    // The former table and counters are dropped even if the new table then fails to load.
    reset();
    if (!path || !*path) {
        m_last_error = "missing translation table path";
        return false;
    }
    m_table_path = path;
    m_language = or_off(language);
    const bool read = parse_table(m_table_path, m_table, m_last_error);
    // Built before the result is tested, so the index agrees with whatever glyphs the table holds
    // after a failed read as well.
    m_glyph_index.build(m_table.glyphs);
    if (!read) return false;
    m_loaded = true;
    m_vram_pass_pending = true;
    return true;
}

void State::set_language(const char* language) {
    m_language = or_off(language);
    // The ROM and VRAM passes need this request to run again; the RAM pass picks up the new
    // language on the next frame by itself.
    m_rom_pass_pending = true;
    m_vram_pass_pending = true;
}

void State::on_vram_write() {
    // Only sets a flag, so many writes within a frame lead to a single pass.
    if (m_loaded) m_vram_pass_pending = true;
}

const std::string& State::pass_language() const {
    return m_language.empty() ? m_table.default_language : m_language;
}

void State::on_frame(const MachineView& machine) {
    if (!m_loaded) return;
    // A new state generation queues the VRAM pass even when no write notice came.
    if (machine.state_generation != m_state_generation) {
        m_state_generation = machine.state_generation;
        m_vram_pass_pending = true;
    }
    const std::vector<std::string> chain = language_chain(pass_language());
    rom_pass(machine, chain);
    ram_pass(machine, chain);
    vram_pass(machine, chain);
}

// Builds the order in which languages are tried: with a fallback from fr to en, "fr" gives fr, en.
// The code "off" ends the chain, so choosing it gives an empty one.
std::vector<std::string> State::language_chain(std::string_view language) const {
    std::vector<std::string> chain;
    std::string code(language.empty() ? std::string_view(m_table.default_language) : language);
    // The search for a repeated code ends cycles: a to b and back to a gives just a, b.
    while (chain.size() < kMaxChainLength && !code.empty() && code != "off" &&
           std::find(chain.begin(), chain.end(), code) == chain.end()) {
        chain.push_back(code);
        const auto next = m_table.fallbacks.find(code);
        if (next == m_table.fallbacks.end()) break;
        code = next->second;
    }
    return chain;
}

bool State::encode_text(std::string_view text, Bytes& out, std::string& error) const {
    // On failure the bytes encoded so far remain in `out`, so the result counts only when true is
    // returned.
    out.clear();
    return encode_into(
        m_table.glyphs, m_glyph_index, text,
        [&out](const uint8_t* bytes, size_t count) {
            out.insert(out.end(), bytes, bytes + count);
            return true;
        },
        &error);
}

// Within one language a hex target goes before a text target. Text that cannot be encoded leaves
// its message in m_last_error and the next language is tried.
bool State::patch_native_target(const Patch& patch, const std::vector<std::string>& chain, Bytes& out) {
    for (const std::string& code : chain) {
        const auto hex = patch.hex_targets.find(code);
        if (hex != patch.hex_targets.end()) {
            out = hex->second;
            return true;
        }
        const auto text = patch.text_targets.find(code);
        if (text != patch.text_targets.end() && encode_text(text->second, out, m_last_error)) return true;
    }
    return false;
}

// Tells whether the bytes are the source or this patch's translation in any language, not just the
// chain's, so switching from one language to another finds the earlier translation.
bool State::patch_matches_any_target(const Patch& patch, const uint8_t* bytes, size_t length) const {
    if (same_bytes(bytes, length, patch.source)) return true;
    for (const auto& [code, target] : patch.hex_targets) {
        if (same_bytes(bytes, length, target)) return true;
    }
    // Compared while encoding, so bytes that differ early cost one glyph lookup per target.
    for (const auto& [code, text] : patch.text_targets) {
        size_t at = 0;
        const bool equal = encode_into(
            m_table.glyphs, m_glyph_index, text,
            [&](const uint8_t* native, size_t count) {
                // `at` never exceeds `length`, so the subtraction cannot wrap.
                if (count > length - at || (count && std::memcmp(bytes + at, native, count) != 0))
                    return false;
                at += count;
                return true;
            },
            nullptr);
        // A target that ends early is no match, even if it agrees up to that point.
        if (equal && at == length) return true;
    }
    return false;
}

// Selecting "off" gives no target, so the wanted bytes are the source: every place that still
// holds a known translation is put back.
void State::rom_pass(const MachineView& machine, const std::vector<std::string>& chain) {
    // The pass waits for a ROM image: a table is often loaded before the console starts.
    if (!m_rom_pass_pending || !machine.exists || !machine.rom) return;
    for (const Patch& patch : m_table.rom_patches) {
        if (patch.source.empty() || !fits(patch.address, patch.source.size(), machine.rom_size)) continue;
        if (!patch_native_target(patch, chain, m_wanted)) m_wanted = patch.source;
        // Only an equal length is written; a longer text would run over the bytes that follow, and
        // a shorter one would leave remains of the old.
        if (m_wanted.size() != patch.source.size()) continue;
        uint8_t* place = machine.rom + patch.address;
        // Text already in place is neither rewritten nor counted as an application.
        if (same_bytes(place, m_wanted.size(), m_wanted)) continue;
        if (!patch_matches_any_target(patch, place, m_wanted.size())) continue;
        std::memcpy(place, m_wanted.data(), m_wanted.size());
        m_rom_applies++;
    }
    // Reached only after a walk over all patches; the early return above leaves the request
    // standing for a later frame.
    m_rom_pass_pending = false;
}

// Runs every frame over every patch and encodes text targets afresh each time; the
// translated-already case costs one encode per patch, an unknown place one glyph lookup per
// target beyond that.
void State::ram_pass(const MachineView& machine, const std::vector<std::string>& chain) {
    if (!machine.exists || !machine.wram) return;
    for (const Patch& patch : m_table.ram_patches) {
        if (patch.source.empty()) continue;
        // Bus addresses in banks 7E and 7F become offsets, 0x7F1234 giving 0x11234; other values
        // are taken as offsets already.
        const uint32_t offset =
            patch.address >= 0x7E0000 && patch.address <= 0x7FFFFF ? patch.address & 0x1FFFF : patch.address;
        if (!fits(offset, patch.source.size(), kWramSize)) continue;
        // Without a target the place is left alone; unlike the ROM pass, this one does not put the
        // source back.
        if (!patch_native_target(patch, chain, m_wanted) || m_wanted.size() != patch.source.size()) continue;
        uint8_t* place = machine.wram + offset;
        if (same_bytes(place, m_wanted.size(), m_wanted)) continue;
        if (!patch_matches_any_target(patch, place, m_wanted.size())) continue;
        std::memcpy(place, m_wanted.data(), m_wanted.size());
        m_ram_applies++;
    }
}

void State::vram_pass(const MachineView& machine, const std::vector<std::string>& chain) {
    if (!m_vram_pass_pending) return;
    m_vram_pass_pending = false;
    if (!machine.vram) return;
    for (const Patch& patch : m_table.vram_patches) {
        if (patch.source.empty() || !fits(patch.address, patch.source.size(), kVramBytes)) continue;
        if (!patch_native_target(patch, chain, m_wanted) || m_wanted.size() != patch.source.size()) continue;
        // VRAM is held as words, so the bytes are first gathered into a buffer that can be
        // compared like the other memories.
        m_current.resize(m_wanted.size());
        for (size_t i = 0; i < m_current.size(); i++) {
            m_current[i] = vram_byte(machine.vram, patch.address + static_cast<uint32_t>(i));
        }
        // Without a guard the place itself must hold known text. With one, the guard bytes decide
        // instead, and whatever is at the place is overwritten.
        if (patch.guard.empty()) {
            if (!patch_matches_any_target(patch, m_current.data(), m_current.size())) continue;
        } else {
            if (!fits(patch.guard_address, patch.guard.size(), kVramBytes)) continue;
            bool guarded = true;
            for (size_t i = 0; i < patch.guard.size() && guarded; i++) {
                guarded =
                    vram_byte(machine.vram, patch.guard_address + static_cast<uint32_t>(i)) == patch.guard[i];
            }
            if (!guarded) continue;
        }
        if (m_current == m_wanted) continue;
        for (size_t i = 0; i < m_wanted.size(); i++) {
            // Stores straight into the array and not through on_vram_write, so the pass does not
            // queue itself again.
            set_vram_byte(machine.vram, patch.address + static_cast<uint32_t>(i), m_wanted[i]);
        }
        m_vram_applies++;
    }
}

// Gives the language that was asked for, not the fallback that supplied the text.
std::string State::identity() const {
    return m_loaded && !m_language.empty() ? m_language : "off";
}

std::string State::stats_json() const {
    const std::vector<std::string> chain = language_chain(m_language);
    // The last code of the chain is reported, so fr falling back to en shows en; with an empty
    // chain it is the pass language, such as "off".
    const std::string& effective = chain.empty() ? pass_language() : chain.back();
    std::string out = "{\"ok\":true,\"language\":\"";
    append_json_string(out, m_language);
    out += "\",\"effective_language\":\"";
    append_json_string(out, effective);
    out += "\",\"table\":\"";
    append_json_string(out, m_table_path);
    out += "\",\"rom_patches\":" + std::to_string(m_table.rom_patches.size());
    out += ",\"ram_patches\":" + std::to_string(m_table.ram_patches.size());
    out += ",\"vram_patches\":" + std::to_string(m_table.vram_patches.size());
    out += ",\"glyphs\":" + std::to_string(m_table.glyphs.size());
    out += ",\"language_fallbacks\":" + std::to_string(m_table.fallbacks.size());
    out += ",\"rom_applies\":" + std::to_string(m_rom_applies);
    out += ",\"ram_applies\":" + std::to_string(m_ram_applies);
    out += ",\"vram_applies\":" + std::to_string(m_vram_applies) + "}";
    return out;
}

// A function-local static: its construction is safe against concurrent first use.
State& state() {
    static State s_state;
    return s_state;
}

}  // namespace Pellory::TextXlate

using Pellory::TextXlate::state;

int snes_text_xlate_init_c(const char* table_path, const char* language) {
    return state().init(table_path, language) ? 1 : 0;
}

void snes_text_xlate_set_language_c(const char* language) {
    state().set_language(language);
}

// The address is ignored, as any write queues the whole pass.
void snes_text_xlate_on_vram_write_c(uint16_t) {
    state().on_vram_write();
}

void snes_text_xlate_on_frame_c(void) {
    // Filled anew each frame, so no pointer into the console is kept between frames; parts that do
    // not exist yet are left unset and the passes skip them.
    Pellory::TextXlate::MachineView machine;
    if (g_snes) {
        machine.exists = true;
        machine.wram = g_snes->ram;
        if (g_snes->cart && g_snes->cart->rom) {
            machine.rom = g_snes->cart->rom;
            machine.rom_size = g_snes->cart->romSize;
        }
    }
    if (g_ppu) machine.vram = g_ppu->vram;
    machine.state_generation = RtlStateGeneration();
    state().on_frame(machine);
}

void snes_text_xlate_identity_c(char* buffer, int capacity) {
    Pellory::TextXlate::copy_cut(state().identity(), buffer, capacity);
}

const char* snes_text_xlate_last_error_c(void) {
    return state().last_error().c_str();
}

int snes_text_xlate_debug_json_c(const char* command, char* buffer, int size) {
    // A null command counts as "stats".
    if (!buffer || size <= 0) return 0;
    const std::string answer = !command || std::strcmp(command, "stats") == 0
                                   ? state().stats_json()
                                   : std::string("{\"ok\":false,\"error\":\"unsupported xlate command\"}");
    Pellory::TextXlate::copy_cut(answer, buffer, size);
    // Returns the full length even when the text was cut, so a result of `size` or more tells the
    // caller that the buffer was too small.
    return static_cast<int>(answer.size());
}

void snes_text_xlate_shutdown_c(void) {
    state().reset();
}

void snes_text_xlate_install_core_hooks(void) {
    // Without this hook the VRAM pass would run only after init, a language change or a new state
    // generation.
    ppu_set_vram_write_notice_hook(snes_text_xlate_on_vram_write_c);
}
