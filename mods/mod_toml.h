// The mod runtime's text layer and package model: the small line-oriented TOML subset that
// manifests, the state file and translation tables are written in, and the in-memory record of
// one installed package version with the few operations every other mod module shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace Pellory {

// ---- mod_toml.cpp: the document layer ------------------------------------------------------
// White space is the classic C set: space, tab, LF, VT, FF, CR.
std::string trim(std::string_view text);
// The raw line up to its first '#' outside a double-quoted string. Inside a string a backslash
// hides the next character; an unclosed string runs to the end of the line.
std::string_view strip_comment(std::string_view raw_line);

// One non-empty line of a document after its comment was cut and it was trimmed.
struct TomlLine {
    enum class Kind {
        Header,    // "[[name]]": `name` holds the trimmed text between the bracket pairs
        KeyValue,  // `key` and `value`: the trimmed texts around the first '='
        NoEquals,  // anything else; readers report it as an invalid line
    };
    Kind kind = Kind::NoEquals;
    size_t number = 0;  // physical line number from 1, blank and comment lines counted
    std::string text;   // the whole trimmed line; single-bracket tables are matched on it
    std::string name;
    std::string key;
    std::string value;
};

// Cuts a stream into TomlLines. Lines end at LF (a CR before it is trimmed away); a last line
// without LF is read; a read error ends the input as if the file ended there.
class TomlLineReader final {
   public:
    explicit TomlLineReader(std::istream& in) : m_in(in) {}
    // The next non-empty line; false at the end of the input.
    bool next(TomlLine& line);

   private:
    std::istream& m_in;
    size_t m_number = 0;
    std::string m_raw;
};

// ---- mod_toml.cpp: value forms ---------------------------------------------------------------
// Each parser trims its input and writes its output only on success.
// A double-quoted string with the escapes \" \\ \n \r \t; an unescaped inner quote is copied.
bool parse_string(std::string_view value, std::string& out);
// Exactly "true" or "false".
bool parse_bool(std::string_view value, bool& out);
// Decimal with an optional sign, within the signed 64-bit range.
bool parse_int(std::string_view value, int64_t& out);
// Bare or double-quoted; "0x" hexadecimal, leading-0 octal, else decimal; below 2^32. A sign is
// taken as an unsigned conversion takes it, so only minus zero survives a '-'.
bool parse_hex_u32(std::string_view value, uint32_t& out);
// The text as a double-quoted string that parse_string reads back byte for byte.
std::string quote_toml(std::string_view text);

// ---- the package model -----------------------------------------------------------------------
struct PackageTarget {
    std::string game_id;
    std::string rom_sha256;  // 64 lower-case hexadecimal digits
};

struct Feature {
    std::string id;
    std::string name;
    std::string description;
    std::string group = "General";
    bool default_enabled = false;
    bool presentation_only = false;  // cosmetic: peers need not share it
    std::vector<std::string> plugins;
};

enum class OptionType : int { boolean = 0, choice = 1, integer = 2 };

struct OptionChoice {
    std::string value;  // what is stored
    std::string label;  // what the launcher shows
};

struct Option {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group;
    OptionType type = OptionType::boolean;
    std::string default_value = "false";
    int64_t min = 0;
    int64_t max = 1;
    int64_t step = 1;
    std::vector<OptionChoice> choices;
};

// A file or folder the player supplies for a feature.
struct Resource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string format;  // "directory" or "folder" make a folder resource
    std::string identity;
    std::string normalized_sha1;
    std::string normalized_sha256;  // the digest sha256_file must give for the chosen file
    std::string shared_key;         // one chosen path for every resource with this key
    std::string file_patterns;      // comma-separated picker patterns
    std::string file_description;
    int64_t size = 0;
    bool required = true;
    std::string sha256;
};

struct BootPoke {
    uint32_t address = 0;  // bus address below 0x1000000
    uint8_t value = 0;
};

struct PackageVariant {
    std::string feature;
    std::string id;
    std::string display_name;
    std::string module;
    std::string save_namespace;  // becomes a save folder name
    std::string selector_group;
    int64_t selector_order = 0;
    bool has_selector_wram = false;
    uint32_t selector_wram_address = 0;  // work-RAM offset below 0x20000
    uint8_t selector_wram_value = 0;
    std::string source_rom;  // id of a resource of the same feature
    std::string patch;       // id of a patch of the same feature
    std::vector<BootPoke> boot_pokes;
    uint32_t boot_entry = 0;
};

struct PackagePatch {
    std::string feature;
    std::string id;
    std::string file;  // relative path inside the package folder
    std::string target_sha256;
};

// One installed package version. Lists keep file order; a Package is moved, never shared.
struct Package {
    bool builtin = false;
    int32_t format_version = 0;
    std::string id;
    std::string version;  // also the name of its version folder
    std::string name;
    std::string author;
    std::string description;
    std::string license;
    std::filesystem::path folder;  // empty for the built-in package
    std::vector<PackageTarget> targets;
    std::vector<Feature> features;
    std::vector<Option> options;
    std::vector<Resource> resources;
    std::vector<PackageVariant> variants;
    std::vector<PackagePatch> patches;
};

// ---- mod_toml.cpp: model operations ----------------------------------------------------------
// 1 to 96 of a-z 0-9 '-' '.' '_', neither first nor last a '.'. Every id and shared key.
bool valid_id(std::string_view text);
// Whether `text` is exactly `digits` characters of 0-9 and a-f.
bool is_lower_hex(std::string_view text, size_t digits);
// Checks a value against an option's type; on failure `error` (when given) gets the option's
// label and the reason, and is left alone on success.
bool validate_option_value(const Option& option, std::string_view value, std::string* error);

// First match in file order, compared byte for byte; null when there is none.
const Feature* find_feature(const Package& package, std::string_view feature_id);
Feature* find_feature(Package& package, std::string_view feature_id);
const Option* find_option(const Package& package, std::string_view feature_id, std::string_view option_id);
const Resource* find_resource(const Package& package, std::string_view feature_id,
                              std::string_view resource_id);

bool resource_is_directory(const Resource& resource);
// 64 lower-case hexadecimal digits, high nibble of each byte first.
std::string hex32(const uint8_t digest[32]);

}  // namespace Pellory
