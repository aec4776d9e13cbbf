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
// The first file since the last clear that could not be read or written, with the system's
// reason; false when there was none. Every reader and writer above records its failures.
void binds_clear_failure();
bool binds_last_failure(std::string* path, std::string* reason);
// `text` cut to fit `size` bytes (a NUL in it ends it) and terminated; nothing for size 0. The
// labels are rebuilt every frame, so this is a plain copy rather than a formatted one.
void binds_copy(char* out, size_t size, std::string_view text);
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
    // The same value read straight from the file, without keeping its other lines; false when
    // there is none.
    static bool lookup(const char* path, unsigned flags, std::string_view section, std::string_view key,
                       std::string* value);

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
// kept keybinds file, "keybinds.ini" when none was given.
void launcher_binds_set_zapper(int mouse, int crosshair);

}  // extern "C"

// ---- launcher_binds.cpp: the facade over the console's binding files ---------------------------
// Everything below runs on the UI thread. The console is the model's profile id; a model without
// one is served like an SNES one without pad labels. Players are 1..8 unless stated. A change
// that does not reach its file is undone in memory, the labels keep showing what the file holds,
// and the model's `binds_error` reads "Could not save <file>: <reason>" (also on standard error);
// a change that is saved empties it.
struct LauncherModel;
struct LauncherGamepadInfo;

// The launcher model's operations the pad assignment needs. The model's library stands above
// this one, so it hands them over when it builds a model; until then no pad is assigned.
using LauncherBindsSetSource = void (*)(LauncherModel* model, int player, int source, int pad_id,
                                        const char* pad_name, const char* guid);
using LauncherBindsPlayerCount = int (*)(const LauncherModel* model);
void launcher_binds_install_model_ops(LauncherBindsSetSource set_source,
                                      LauncherBindsPlayerCount visible_players);

// The SNES gamepad order in config.ini [GamepadMap]: `Controls` for player 0, `ControlsP2` for
// player 1; twelve tokens in the slots Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R.
inline constexpr int SNES_GAMEPAD_SLOTS = 12;
inline constexpr int SNES_GAMEPAD_TOKEN_BYTES = 48;
// The defaults, overlaid by the line's comma pieces (cut at '#', trimmed, 47 characters); an
// empty piece is an unbound slot, pieces beyond the twelfth are passed over.
void snes_gamepad_read_config_order(int player, char order[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES]);
// The tokens joined with ", "; false when config.ini could not be written.
bool snes_gamepad_write_config_order(int player,
                                     const char order[SNES_GAMEPAD_SLOTS][SNES_GAMEPAD_TOKEN_BYTES]);
bool snes_gamepad_reset_player(int player);
// "L1" for Lb, "D-Pad Up" for DpadUp ...; any other token as written, cut to 31 characters.
void snes_gamepad_label(const char* token, char label[BINDING_LABEL_BYTES]);
// Player 0 or 1, launcher button 0..11 (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select).
// Pad buttons 0..14 and the plus direction of the triggers (axes 4, 5) bind; type 0 clears;
// anything else changes nothing.
void snes_gamepad_set_button(LauncherModel* model, int player, int button, int type, int code, int sign);

// Keeps both paths (the caller keeps the texts alive), opens the console's files and fills the
// key, pad, camera and hotkey labels.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void reload_player_display(LauncherModel* model, int player);
void launcher_binds_refresh(LauncherModel* model);
// The twelve NES camera labels (NES models whose bindings are not kept by the host only).
void launcher_binds_refresh_camera(LauncherModel* model);
// SDL's name of a pad button, or of an axis followed by '-' or '+'; "(unbound)" otherwise.
void genesis_pad_label(int type, int code, int sign, char label[BINDING_LABEL_BYTES]);

// SNES pad profiles: config.ini section "Controller.<guid>" with Controls, Name, NameCustom and
// Deadzone. Players 1 and 2 of an SNES model with a pad GUID; anything else does nothing.
// The value of `key` in the pad's profile, trimmed and cut to `capacity` - 1; 1 when not empty.
int snes_profile_get(const char* guid, const char* key, char* value, int capacity);
int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
// Controls from the player's [GamepadMap] line, Deadzone (0..100) and, when set, Name.
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
// Name and NameCustom = 1; the player's pad name follows once both are written.
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
// Blanks Controls, Name and Deadzone and sets NameCustom = 0; the section stays.
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
// The profile's Controls become the player's line, its Deadzone (10 when absent) the player's
// deadzone and its Name the pad name.
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);

// ---- launcher_binds_edit.cpp: edits from captures ------------------------------------------------
// Each stores one capture in the active console's file and relabels from that file. Out-of-range
// numbers and consoles without the edited thing change nothing.
// A key for a launcher button (N64: for a field of the shared keyboard device); code 0 clears.
void launcher_binds_set_button(LauncherModel* model, int player, int button, int32_t code);
// Slot 0 the primary key, 1 the second (PlayStation, Game Boy); mouse buttons are 513..517.
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int32_t code);
// N64: a (kind, value) pair of input.cfg in a field's slot; keys go to the keyboard device,
// anything else to the pad device when the player is a gamepad player.
void launcher_binds_set_field(LauncherModel* model, int player, int field, int slot, int kind, int value);
// A pad button (type 1) or axis direction (type 2, sign < 0 the minus one); type 0 clears.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int type, int code,
                                   int sign);
// Writes the chord text of keycode and SDL modifier mask as the hotkey's (0..17) [KeyMap] key;
// keycode 0 writes "None". A key whose name holds '#' or ',' cannot be a hotkey and is refused.
void launcher_binds_set_hotkey(LauncherModel* model, int hotkey, int32_t keycode, uint16_t modifiers);
// NES camera action 0..11.
void launcher_binds_set_camera(LauncherModel* model, int action, int32_t code);
void launcher_binds_reset_camera(LauncherModel* model);
// The console's defaults for the player's keys or, where the player has a pad profile, the pad's.
void launcher_binds_reset_player(LauncherModel* model, int player);
// Writes the PlayStation keyboard file from memory.
void launcher_binds_save_vod_keyboard(LauncherModel* model, int player);

// ---- launcher_binds_pads.cpp: connected pads and pad profiles ----------------------------------
// `pads` lists the connected gamepads of the last poll; none are given when it is null or
// `count` is below 1.
// SNES: gamepad players 1 and 2 without a pad take the first listed pad with a GUID that the
// other gamepad player does not hold, with its profile; then the players' pad names follow the
// profiles or the listed pads.
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
// PlayStation: keeps the visible gamepad players supplied with distinct pads, connected or
// remembered, and their names and ids current.
void launcher_binds_sync_vod_pad_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
// PlayStation: before the game starts, every gamepad player's pad profile is saved to the store.
void launcher_binds_prepare_vod_launch(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
// PlayStation: gamepad players with a placeholder name get the stored or a generated one.
void launcher_binds_hydrate_vod_pad_names(LauncherModel* model);
// PlayStation player index 0..7 (clamped): the stored name and deadzone of the player's pad.
void launcher_binds_apply_vod_pad_profile(LauncherModel* model, int player);
void launcher_binds_save_vod_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_vod_gamepad(LauncherModel* model, int player, const char* name);
// Forgets the pad; every gamepad player on it becomes a keyboard player.
void launcher_binds_delete_vod_gamepad(LauncherModel* model, int player);
int launcher_binds_vod_known_count(void);
int launcher_binds_vod_known_at(int index, char* guid, int guid_capacity, char* name, int name_capacity);
// 0 for a null or empty GUID.
int launcher_binds_vod_name_is_custom(const char* guid);
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);
