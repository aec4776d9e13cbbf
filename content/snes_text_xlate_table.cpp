// The translation table reader. Lines, comments, headers and key lines are the mod runtime's
// document layer (a backslash ending a line keeps it whole there too); numbers and hex byte
// strings are this format's own.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "content/snes_text_xlate_internal.h"
#include "mods/mod_toml.h"

namespace Pellory::TextXlate {

namespace {

enum class Section { top, glyph, rom_patch, ram_patch, vram_patch, unknown };

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Unquoted; "0x" or "0X" before hexadecimal digits, else decimal, so a leading zero is no octal
// prefix. A sign goes before the prefix and a minus wraps modulo 2^32, as an unsigned
// conversion takes it; a magnitude above 0xFFFFFFFF is invalid.
bool parse_number(std::string_view text, uint32_t& out) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
        value = value * base + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu) return false;
    }
    out = static_cast<uint32_t>(negative ? 0 - value : value);
    return true;
}

// A string whose content, less white space and the separators '-', ':' and '_', is an even
// number of hexadecimal digits, two to a byte.
bool parse_hex_bytes(std::string_view value, Bytes& out) {
    std::string text;
    if (!parse_string(value, text)) return false;
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        if (is_space(c) || c == '-' || c == ':' || c == '_') continue;
        const int digit = hex_digit(c);
        if (digit < 0) return false;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) return false;
    out = std::move(bytes);
    return true;
}

Section open_section(Table& table, const std::string& name) {
    if (name.empty()) return Section::top;
    if (name == "glyph") {
        table.glyphs.emplace_back();
        return Section::glyph;
    }
    if (name == "rom_patch") {
        table.rom_patches.emplace_back();
        return Section::rom_patch;
    }
    if (name == "ram_patch" || name == "entry" || name == "glyph_label") {
        table.ram_patches.emplace_back();
        return Section::ram_patch;
    }
    if (name == "vram_patch") {
        table.vram_patches.emplace_back();
        return Section::vram_patch;
    }
    return Section::unknown;
}

void read_top_key(Table& table, const std::string& key, const std::string& value) {
    std::string text;
    if (key == "default_lang") {
        if (parse_string(value, text)) table.default_language = std::move(text);
        return;
    }
    static constexpr std::string_view kPrefix = "fallback_";
    static constexpr std::string_view kSuffix = "_fallback";
    if (key.starts_with(kPrefix) && parse_string(value, text)) {
        table.fallbacks[key.substr(kPrefix.size())] = std::move(text);
    } else if (key.size() > kSuffix.size() && key.ends_with(kSuffix) && parse_string(value, text)) {
        table.fallbacks[key.substr(0, key.size() - kSuffix.size())] = std::move(text);
    }
}

void read_glyph_key(Glyph& glyph, const std::string& key, const std::string& value) {
    if (key == "char" || key == "utf8") {
        std::string text;
        if (parse_string(value, text)) glyph.character = std::move(text);
    } else if (key == "hex" || key == "bytes_hex") {
        parse_hex_bytes(value, glyph.bytes);
    }
}

// The first rule whose key matches and whose value is valid takes the line.
void read_patch_key(Patch& patch, const std::string& key, const std::string& value) {
    if ((key == "address" || key == "addr") && parse_number(value, patch.address)) return;
    if ((key == "source_hex" || key == "src_hex") && parse_hex_bytes(value, patch.source)) return;
    if (key == "guard_address" && parse_number(value, patch.guard_address)) return;
    if (key == "guard_hex" && parse_hex_bytes(value, patch.guard)) return;
    Bytes bytes;
    if (key.size() >= 5 && key.ends_with("_hex") && parse_hex_bytes(value, bytes)) {
        patch.hex_targets[key.substr(0, key.size() - 4)] = std::move(bytes);
        return;
    }
    std::string text;
    if (parse_string(value, text)) patch.text_targets[key] = std::move(text);
}

}  // namespace

bool parse_table(const std::string& path, Table& table, std::string& error) {
    const std::u8string utf8_path(path.begin(), path.end());
    std::ifstream in(std::filesystem::path(utf8_path), std::ios::binary);
    const std::string open_error = "cannot open translation table: " + path;
    if (!in.is_open()) {
        error = open_error;
        return false;
    }
    Section section = Section::top;
    TomlLineReader reader(in);
    TomlLine line;
    while (reader.next(line)) {
        if (line.kind == TomlLine::Kind::Header) {
            section = open_section(table, line.name);
            continue;
        }
        if (line.kind == TomlLine::Kind::NoEquals) {
            error = "invalid translation line " + std::to_string(line.number);
            return false;
        }
        switch (section) {
            case Section::top: read_top_key(table, line.key, line.value); break;
            case Section::glyph: read_glyph_key(table.glyphs.back(), line.key, line.value); break;
            case Section::rom_patch: read_patch_key(table.rom_patches.back(), line.key, line.value); break;
            case Section::ram_patch: read_patch_key(table.ram_patches.back(), line.key, line.value); break;
            case Section::vram_patch: read_patch_key(table.vram_patches.back(), line.key, line.value); break;
            case Section::unknown: break;
        }
    }
    // A folder opens for reading here and fails at the first read; elsewhere it fails to open.
    if (in.bad()) {
        error = open_error;
        return false;
    }
    std::erase_if(table.glyphs, [](const Glyph& g) { return g.character.empty() || g.bytes.empty(); });
    return true;
}

}  // namespace Pellory::TextXlate
