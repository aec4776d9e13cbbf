/*
 * Carries settings between an INI file and a LauncherSettings block, driven by the kSettings
 * table, which ties each section and key to a byte offset, a kind and a range. Loading reads the
 * file line by line, tracks the current section and hands each key line to apply_line, which finds
 * the row, parses the text and copies the result into the field. Saving walks the same table,
 * compares two blocks field by field and writes the differences as text that loading accepts
 * again. A row whose descriptor flag is 0 is skipped in both directions. A value that is refused
 * leaves its field, or its key in the file, as it was.
 */
#include "launcher/launcher_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config_schema.h"
#include "launcher/binds/launcher_binds.h"
#include "platform/platform_fs.h"
#include "shell/util.h"

namespace {

// A row's section, key and kind are the config.ini schema's; the range is what the launcher
// offers.
#define NUM(id, field, gate, lo, hi)                                                                \
    {                                                                                               \
        kConfigSchema[id].section, kConfigSchema[id].key, offsetof(LauncherSettings, field),        \
            sizeof(int32_t), gate, static_cast<LauncherSettingKind>(kConfigSchema[id].kind), lo, hi \
    }
// The size is that of the whole char array, terminator included, so the longest text a row holds
// is one character shorter. The kind is fixed here rather than taken from the schema.
#define TEXT(id, field, gate)                                                                \
    {                                                                                        \
        kConfigSchema[id].section, kConfigSchema[id].key, offsetof(LauncherSettings, field), \
            sizeof(LauncherSettings::field), gate, LAUNCHER_SETTING_TEXT, 0, 0               \
    }

using Descriptor = LauncherSystemDescriptor;

// NUM casts the schema's kind straight to the launcher's, so a renumbering on one side alone would
// send rows into the wrong branch of parse_number. This stops the build instead.
static_assert(LAUNCHER_SETTING_INT == static_cast<int32_t>(CONFIG_VALUE_INT) &&
                  LAUNCHER_SETTING_BOOL == static_cast<int32_t>(CONFIG_VALUE_BOOL) &&
                  LAUNCHER_SETTING_TEXT == static_cast<int32_t>(CONFIG_VALUE_TEXT) &&
                  LAUNCHER_SETTING_OUTPUT_METHOD == static_cast<int32_t>(CONFIG_VALUE_OUTPUT_METHOD) &&
                  LAUNCHER_SETTING_VSYNC == static_cast<int32_t>(CONFIG_VALUE_VSYNC) &&
                  LAUNCHER_SETTING_DISPLAY_ASPECT == static_cast<int32_t>(CONFIG_VALUE_DISPLAY_ASPECT),
              "the launcher's row kinds are the schema's value kinds");

// Names of the enumerated kinds; load takes any of a value's names, save writes the first.
using ValueName = ConfigValueName;
// The output methods and display aspects are the host's own values; VSync counts differently.
const ValueName* const kOutputMethods = kConfigOutputMethodNames;
const ValueName* const kDisplayAspects = kConfigDisplayAspectNames;
// The file's "1" is on and "0" off; the block counts 1 on, 2 off, 3 adaptive.
const ValueName kVsyncModes[] = {{"1", 1}, {"true", 1}, {"0", 2}, {"false", 2}, {"adaptive", 3}};

// A fixed ASCII set: the result does not depend on the locale, and a negative char, which
// std::isspace does not accept, is fine here.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// For a text of nothing but spaces start meets end, and the result is empty.
std::string trim(const std::string& s) {
    size_t start = 0;
    size_t end = s.size();
    while (start < end && is_space(s[start])) start++;
    while (end > start && is_space(s[end - 1])) end--;
    return s.substr(start, end - start);
}

// Folds ASCII letters only. Texts of different length differ where the shorter one ends, so
// neither is read past its terminator.
bool equal_no_case(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
        if (x != y) return false;
        if (!x) return true;
    }
}

bool row_offered(const LauncherSettingRow& row, const LauncherSystemDescriptor* descriptor) {
    return !row.gate || descriptor->*row.gate != 0;
}

// Leaves *out alone when no name matches.
bool names_value(const ValueName* names, size_t count, const char* text, int32_t* out) {
    for (size_t i = 0; i < count; i++) {
        if (equal_no_case(names[i].name, text)) {
            *out = names[i].value;
            return true;
        }
    }
    return false;
}

// Table order matters here: where several names share a value, the earliest is the one saved. In
// kVsyncModes, 1 gives "1" and 2 gives "0".
const char* first_name(const ValueName* names, size_t count, int32_t value) {
    for (size_t i = 0; i < count; i++)
        if (names[i].value == value) return names[i].name;
    return nullptr;
}

// Turns a trimmed value into the block's number, writing *out only on success. The three
// enumerated kinds accept nothing but their tables' names and return without a look at the row's
// range. A boolean that is neither "true" nor "false" goes on to the number parser, so "1" and "0"
// work too.
bool parse_number(const LauncherSettingRow& row, const std::string& text, int32_t* out) {
    switch (row.kind) {
        case LAUNCHER_SETTING_OUTPUT_METHOD:
            return names_value(kOutputMethods, std::size(kConfigOutputMethodNames), text.c_str(), out);
        case LAUNCHER_SETTING_DISPLAY_ASPECT:
            return names_value(kDisplayAspects, std::size(kConfigDisplayAspectNames), text.c_str(), out);
        case LAUNCHER_SETTING_VSYNC:
            return names_value(kVsyncModes, std::size(kVsyncModes), text.c_str(), out);
        case LAUNCHER_SETTING_BOOL:
            if (equal_no_case(text.c_str(), "true")) return *out = 1, true;
            if (equal_no_case(text.c_str(), "false")) return *out = 0, true;
            break;
        default: break;
    }
    // strtol would turn an empty text into 0 with end on the terminator, which the check below
    // would take for a valid number.
    if (text.empty()) return false;
    // strtol sets errno on overflow but does not clear it, so a value left by an earlier call
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The whole text has to be the number: "12x" leaves end on the 'x' and is refused. The range
    // is checked on the long, before the cast to 32 bits could cut it.
    if (errno != 0 || *end != '\0' || v < row.min || v > row.max) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// A text value as the host's reader takes it: a '#' outside double quotes starts a comment, and a
// value that opens with '"' is the text up to the next '"'.
std::string text_value(const std::string& raw) {
    // With "a#b" # note as input, quotes included, the first '#' lies between quotes and is kept,
    // the second ends the value, and the quotes are then stripped to give a#b.
    bool quoted = false;
    size_t end = raw.size();
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '"') quoted = !quoted;
        if (raw[i] == '#' && !quoted) {
            end = i;
            break;
        }
    }
    std::string value = trim(raw.substr(0, end));
    // Without a closing quote, find gives npos and the count stays huge, so substr takes all the
    // text after the opening quote.
    if (!value.empty() && value[0] == '"') value = value.substr(1, value.find('"', 1) - 1);
    return value;
}

// The form a text value is written in: the one that this reader and the host's both take back
// as the same text, bare or between double quotes (a '#' outside quotes starts a comment; a '"'
// inside the text can pair with a written one). False when neither form does; every text this
// reader loads has one.
bool written_text(const char* text, std::string* form) {
    // Bare is tried first. The text a#b reads back bare as a, so it is written quoted; a text with
    // a leading space needs quotes as well, because trim would eat the space. After a false return
    // *form holds the failed quoted attempt and must not be used.
    for (const bool quoted : {false, true}) {
        *form = quoted ? std::string("\"") + text + "\"" : std::string(text);
        if (text_value(trim(*form)) == text && IniValueReadsAs(form->c_str(), text)) return true;
    }
    return false;
}

// Applies one key line within its section. Every early return leaves the field unchanged, and when
// a key is repeated the last value accepted wins.
void apply_line(LauncherSettings* settings, const LauncherSystemDescriptor* descriptor,
                const std::string& section, const std::string& line) {
    // The split is at the first '=', so a value may itself contain that character.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    const LauncherSettingRow* row = nullptr;
    // A row that is not offered is passed by like an unknown key, so its field keeps what the
    // caller put there.
    for (const LauncherSettingRow& r : kSettings) {
        if (equal_no_case(r.section, section.c_str()) && equal_no_case(r.key, key.c_str()) &&
            row_offered(r, descriptor)) {
            row = &r;
            break;
        }
    }
    if (!row) return;
    char* field = reinterpret_cast<char*>(settings) + row->offset;
    if (row->kind == LAUNCHER_SETTING_TEXT) {
        // The host's reader and this one must see the same path.
        value = text_value(value);
        // A lone CR inside a line is no line end to either reader, but no value holding one is
        // ever written back: such a text is not taken, so what is shown can also be saved.
        if (value.size() >= row->size || value.find('\r') != std::string::npos) return;
        // The length check above keeps one byte free for the terminator copied here.
        std::memcpy(field, value.c_str(), value.size() + 1);
        return;
    }
    // For numbers and names both '#' and ';' start a comment, so "50 ; loud" becomes "50". In a
    // text value a ';' is an ordinary character.
    value = trim(value.substr(0, value.find_first_of("#;")));
    int32_t number = 0;
    if (!parse_number(*row, value, &number)) return;
    std::memcpy(field, &number, sizeof number);
}

// Has to come before any string function on a field: the search stops at the field's size, where
// strcmp would run on into the next one.
bool text_terminated(const char* field, size_t size) {
    return std::memchr(field, 0, size) != nullptr;
}

}  // namespace

// The number of entries must match LAUNCHER_SETTING_ROWS. A shorter list still compiles, but its
// remaining rows have a null section, which apply_line would dereference. Ranges are in the
// block's numbering, not the file's: VSync runs from 1 to 3 although the file says "0" for off.
// Saving writes changed keys in this order.
const LauncherSettingRow kSettings[LAUNCHER_SETTING_ROWS] = {
    NUM(CONFIG_KEY_WINDOW_SCALE, window_scale, nullptr, 1, 8),
    NUM(CONFIG_KEY_FULLSCREEN, fullscreen, nullptr, 0, 2),
    NUM(CONFIG_KEY_IGNORE_ASPECT_RATIO, ignore_aspect_ratio, nullptr, 0, 1),
    NUM(CONFIG_KEY_LINEAR_FILTERING, linear_filtering, nullptr, 0, 1),
    NUM(CONFIG_KEY_OUTPUT_METHOD, output_method, nullptr, 0, 2),
    TEXT(CONFIG_KEY_SHADER, shader_path, &Descriptor::shader_offered),
    NUM(CONFIG_KEY_DISPLAY_ASPECT, display_aspect, &Descriptor::aspect_builtin, 0, 2),
    NUM(CONFIG_KEY_FRAME_BLEND, frame_blend, &Descriptor::frame_blend_offered, 0, 1),
    NUM(CONFIG_KEY_VSYNC, vsync_mode, &Descriptor::vsync_offered, 1, 3),
    TEXT(CONFIG_KEY_RENDERER, renderer_id, &Descriptor::renderer_offered),
    NUM(CONFIG_KEY_ENABLE_AUDIO, enable_audio, nullptr, 0, 1),
    NUM(CONFIG_KEY_AUDIO_FREQ, audio_freq, nullptr, 8000, 96000),
    NUM(CONFIG_KEY_VOLUME, volume, nullptr, 0, 100),
    NUM(CONFIG_KEY_MSU1_ENABLED, msu1_enabled, &Descriptor::msu1_supported, 0, 1),
    TEXT(CONFIG_KEY_MSU1_DIR, msu1_dir, &Descriptor::msu1_supported),
    NUM(CONFIG_KEY_SKIP_LAUNCHER, skip_launcher, nullptr, 0, 1),
    NUM(CONFIG_KEY_ENABLE_LOG, enable_log, nullptr, 0, 1),
    NUM(CONFIG_KEY_RUN_AHEAD, run_ahead, &Descriptor::run_ahead_offered, 0, 4),
    NUM(CONFIG_KEY_REWIND_ENABLED, rewind_enabled, &Descriptor::rewind_offered, 0, 1),
    NUM(CONFIG_KEY_REWIND_DEPTH, rewind_depth, &Descriptor::rewind_offered, 1, 600),
    NUM(CONFIG_KEY_REWIND_INTERVAL, rewind_interval, &Descriptor::rewind_offered, 1, 60),
    NUM(CONFIG_KEY_SOURCE_P1, player_source[0], nullptr, 0, 2),
    NUM(CONFIG_KEY_SOURCE_P2, player_source[1], nullptr, 0, 2),
    NUM(CONFIG_KEY_DEADZONE, deadzone_pct[0], nullptr, 0, 100),
    NUM(CONFIG_KEY_DEADZONE_P2, deadzone_pct[1], nullptr, 0, 100),
    TEXT(CONFIG_KEY_GUID_P1, gamepad_guid[0], nullptr),
    TEXT(CONFIG_KEY_GUID_P2, gamepad_guid[1], nullptr),
};

// A prefix test, so longer names that begin this way match too. A shorter name fails at its
// terminator, before anything beyond it is read.
bool launcher_console_is_snes(const char* console_name) {
    if (!console_name || !*console_name) return false;
    static const char kName[] = "SUPER NINTENDO";
    for (size_t i = 0; i < sizeof kName - 1; i++) {
        char c = console_name[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != kName[i]) return false;
    }
    return true;
}

static const char* config_file(const LauncherSystemDescriptor* descriptor) {
    return descriptor->config_path && *descriptor->config_path ? descriptor->config_path : "config.ini";
}

// The block should hold its defaults beforehand: a missing file, a missing key or a refused value
// leaves the field as it came in.
void launcher_settings_load(LauncherSettings* settings, const LauncherSystemDescriptor* descriptor) {
    if (!settings || !descriptor || !launcher_console_is_snes(descriptor->console_name)) return;
    // A FIFO or a device in place of config.ini is never waited on or read.
    FILE* file = platform_open_regular(config_file(descriptor), nullptr);
    if (!file) return;
    std::string section;
    std::string raw;
    for (;;) {
        // Lines as a 2,048-byte line buffer holds them: at most 2,046 characters and the line
        // end, or 2,047 at the end of the file. A longer line is passed over whole.
        raw.clear();
        // Counts every character of the line while raw stops at 2,047, so an overlong line is
        // recognised without being held in memory.
        size_t length = 0;
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
            if (length++ < 2047) raw.push_back(static_cast<char>(c));
        }
        // Also ends the loop after a last line without a line end that was skipped by a continue:
        // the next pass reads EOF at once with length 0.
        if (length == 0 && c == EOF) break;
        const bool fits = length <= 2046 || (length == 2047 && c == EOF);
        if (!fits) continue;
        // A NUL byte ends the line's text early. The trim also removes the CR of a CRLF line end.
        const std::string line = trim(raw.substr(0, raw.find('\0')));
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without ']' clears the section, so the keys below it are ignored until the
            // next proper header rather than credited to the previous section.
            section =
                close == std::string::npos ? std::string() : trim(line.substr(1, close - 1)).substr(0, 63);
            continue;
        }
        if (section.empty()) continue;
        apply_line(settings, descriptor, section, line);
        if (c == EOF) break;
    }
    std::fclose(file);
}

// The baseline is the block as it stood before the user's changes; only differences from it reach
// the file. A failed write is not counted and does not stop the remaining ones, so 0 can mean no
// change, nothing writable or no write succeeding.
int launcher_settings_save(const LauncherSettings* working, const LauncherSettings* baseline,
                           const LauncherSystemDescriptor* descriptor) {
    if (!working || !baseline || !descriptor || !launcher_console_is_snes(descriptor->console_name)) return 0;
    const char* path = config_file(descriptor);
    int written = 0;
    auto write = [&](const char* section, const char* key, const char* value) {
        if (launcher_ini_kv_write(path, section, key, value)) written++;
    };
    for (const LauncherSettingRow& row : kSettings) {
        if (!row_offered(row, descriptor)) continue;
        const char* now = reinterpret_cast<const char*>(working) + row.offset;
        const char* before = reinterpret_cast<const char*>(baseline) + row.offset;
        if (row.kind == LAUNCHER_SETTING_TEXT) {
            if (!text_terminated(now, row.size) || !text_terminated(before, row.size)) continue;
            std::string form;
            // Line breaks are ruled out first because a value has to stay on its line. A text that
            // neither form can carry is left out, and the key keeps its old value in the file.
            if (std::strcmp(now, before) == 0 || std::strpbrk(now, "\r\n") || !written_text(now, &form))
                continue;
            write(row.section, row.key, form.c_str());
            continue;
        }
        int32_t value, old;
        std::memcpy(&value, now, sizeof value);
        std::memcpy(&old, before, sizeof old);
        if (value == old || value < row.min || value > row.max) continue;
        // Stays null for plain numbers and booleans, and for a value without a name in its table;
        // the decimal form is written then. VSync needs its names: off is 2 in the block, and a
        // written "2" would be refused on the next load.
        const char* name = nullptr;
        if (row.kind == LAUNCHER_SETTING_OUTPUT_METHOD)
            name = first_name(kOutputMethods, std::size(kConfigOutputMethodNames), value);
        if (row.kind == LAUNCHER_SETTING_DISPLAY_ASPECT)
            name = first_name(kDisplayAspects, std::size(kConfigDisplayAspectNames), value);
        if (row.kind == LAUNCHER_SETTING_VSYNC)
            name = value == 3 ? "adaptive" : first_name(kVsyncModes, std::size(kVsyncModes), value);
        char number[16];
        std::snprintf(number, sizeof number, "%d", value);
        write(row.section, row.key, name ? name : number);
    }
    // The source rows were already handled in the loop above; this keeps the separate enable flag
    // in step. Only source 2 gives "true", so a change from 0 to 1 writes "false". These writes
    // add to the count, so one changed source can count as two keys.
    for (int p = 0; p < 2; p++) {
        if (working->player_source[p] == baseline->player_source[p]) continue;
        const ConfigSchemaKey& row =
            kConfigSchema[p == 0 ? CONFIG_KEY_ENABLE_GAMEPAD1 : CONFIG_KEY_ENABLE_GAMEPAD2];
        write(row.section, row.key, working->player_source[p] == 2 ? "true" : "false");
    }
    return written;
}
