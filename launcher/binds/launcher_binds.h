// The bindings facade the launcher model calls: loads and writes the binding files of the
// chosen console family. Below it, the vocabulary every binding file shares: binding codes and
// their labels, hotkey chords, the launcher's hotkey table, the reader of config.ini keys and
// the writer of one ini key line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A keyboard or mouse binding: 0 unbound, 1..511 an SDL scancode, 513..517 mouse button 1..5.
inline constexpr int32_t BINDING_SCANCODE_LAST = 511;
inline constexpr int32_t BINDING_MOUSE_BASE = 512;
inline constexpr int32_t BINDING_MOUSE_FIRST = 513;
inline constexpr int32_t BINDING_MOUSE_LAST = 517;

// A gamepad input: type, SDL button or axis number, direction sign (negative = minus).
enum BindingPadType { BINDING_PAD_NONE = 0, BINDING_PAD_BUTTON = 1, BINDING_PAD_AXIS = 2 };

// Labels are at most 31 characters; chord texts as stored in config.ini at most 63.
inline constexpr size_t BINDING_LABEL_BYTES = 32;
inline constexpr size_t BINDING_CHORD_BYTES = 64;
inline constexpr const char* BINDING_UNBOUND = "(unbound)";

// SDL key-modifier masks of either side's key.
inline constexpr uint16_t BINDING_MOD_SHIFT = 0x0003;
inline constexpr uint16_t BINDING_MOD_CTRL = 0x00C0;
inline constexpr uint16_t BINDING_MOD_ALT = 0x0300;

// The launcher's hotkeys; the index is the hotkey number at every interface.
inline constexpr int LAUNCHER_HOTKEY_COUNT = 18;
struct LauncherHotkey {
    const char* key;            // the line's key in config.ini [KeyMap]
    const char* default_label;  // shown while config.ini does not name the hotkey; may be ""
    const char* display_name;
};
extern const LauncherHotkey kLauncherHotkeys[LAUNCHER_HOTKEY_COUNT];

// ---- launcher_binds_codes.cpp ----------------------------------------------------------------
// "(unbound)" for 0 and for codes without a scancode name, "Mouse1".."Mouse5" for 513..517,
// else SDL's scancode name; cut to fit `out` (BINDING_LABEL_BYTES).
void binding_code_label(int32_t code, char out[BINDING_LABEL_BYTES]);
// The config.ini text of a hotkey chord: "Ctrl+", "Alt+", "Shift+" for the held modifiers in
// that order, then SDL's name of `keycode`; "None" for keycode 0 or a key without a name.
void binding_chord_text(int32_t keycode, uint16_t modifiers, char out[BINDING_CHORD_BYTES]);
// The label of a stored chord text: "(unbound)" for "None", else the text cut to 31.
void binding_chord_label(const char* text, char out[BINDING_LABEL_BYTES]);

// ---- launcher_binds_text.cpp: files and lines shared by every binding file --------------------
enum class BindsRead { Missing, Unreadable, Ok };
// The whole file, bytes as they are. Unreadable covers a folder or anything else that is not a
// regular file, a failed read and a file beyond any sensible settings size; such a file must
// never be replaced by defaults.
BindsRead binds_read_file(const char* path, std::string* text);
// Lines split at "\n", each without a carriage return just before its "\n"; the empty piece
// after a final "\n" is not a line. Lines keep every other byte, NULs included.
std::vector<std::string> binds_split_lines(std::string_view text);
// Every line followed by "\n", replacing the file atomically; false when it cannot be written.
bool binds_write_lines(const char* path, const std::vector<std::string>& lines);
// `text` (null reads as empty) up to its first CR or LF: nothing written from it can start a line.
std::string binds_one_line(const char* text);
// The lines of a file as its readers see them: binds_split_lines, each cut at a NUL byte.
std::vector<std::string> binds_reader_lines(std::string_view text);
// Replaces the file atomically with `text`; false when it cannot be written.
bool binds_write_text(const char* path, const std::string& text);
// Spaces and tabs.
bool binds_is_blank(char c);
// Without white space (in the C library's sense) at either end.
std::string_view binds_trim(std::string_view text);
std::string binds_lower(std::string_view text);
// Whether `line`, after leading spaces and tabs, begins with `key` followed by optional spaces or
// tabs and '='. With `commented`, the key must stand after a '#' and the blanks following it;
// without, a line opening with '#' never matches.
bool binds_line_assigns(std::string_view line, std::string_view key, bool ignore_case,
                        bool commented = false);
// A decimal number (leading blanks and a sign allowed, trailing text ignored) as a scancode:
// 1..511 as read, anything else (no number, out of range) 0.
int32_t binds_scancode_from_number(std::string_view text);
// SDL's name of a scancode, "None" for 0 and for codes without a name.
const char* binds_scancode_name(int32_t code);
// Equality with A-Z folded to a-z, over the whole length of both.
bool binds_equal_no_case(std::string_view a, std::string_view b);

// ---- launcher_binds_ini.cpp ------------------------------------------------------------------
// config.ini as the bindings layer reads it: lines trimmed of leading spaces and tabs and of
// trailing spaces, tabs and CRs; '#' lines (and ';' lines when asked) ignored; "[name" up to the
// first ']' opens a section; key lines split at the first '='. A missing or unreadable file
// reads as empty.
class ConfigIniReader final {
   public:
    enum Flags : unsigned {
        kCutValueAtHash = 1,     // a value ends at its first '#'
        kSemicolonComments = 2,  // lines opening with ';' are comments too
    };
    struct Entry {
        std::string section;  // as written, "" before the first section
        std::string key;
        std::string value;
    };
    ConfigIniReader(const char* path, unsigned flags);
    const std::vector<Entry>& entries() const { return m_entries; }
    // Value of the first `key` line of a section named `section`, both compared without regard
    // to case on their whole length; null when there is none.
    const std::string* find(std::string_view section, std::string_view key) const;

   private:
    std::vector<Entry> m_entries;
};

extern "C" {

// Rewrites the file so that the first section named `section` (case ignored) holds the line
// "key = value" (null value = empty), keeping every other line byte for byte: an active key
// line is replaced, else a commented one ("# key =") revived, else the line goes after the
// section's last non-blank line; a missing section is appended after one empty line. Line ends
// become "\n". True when the file now holds the line; a file that exists but cannot be read is
// left alone and the call fails.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

// ---- launcher_binds.cpp --------------------------------------------------------------------
// Stores the NES light-gun switches (mouse aiming, crosshair; each 0 off, non-zero on) in the
// keybinds file.
void launcher_binds_set_zapper(int mouse, int crosshair);

}  // extern "C"
