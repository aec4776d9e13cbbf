// The host's settings: the `Config` record filled from config.ini (with config.local.ini over
// it and the files it includes), the key map and gamepad map that turn key and button events
// into command numbers, and the writer that saves the settings back into config.ini in place.
#pragma once

#include <cstddef>
#include <cstdint>

struct Config {
    int32_t window_width, window_height;  // 0 and 0 stand for Auto
    uint8_t new_renderer;
    uint8_t ignore_aspect_ratio;
    uint8_t display_aspect;  // 0 = 4:3, 1 = 8:7, 2 = 1:1
    uint8_t fullscreen;      // 0 windowed, 1 desktop fullscreen, 2 with a mode change
    uint8_t window_scale;
    uint8_t enable_audio;
    uint8_t linear_filtering;
    uint8_t output_method;  // 0 SDL renderer, 1 SDL software renderer, 2 OpenGL
    int32_t audio_freq;     // Hz; 96,000 does not fit 16 bits
    uint8_t audio_channels;
    uint16_t audio_samples;
    uint8_t autosave;
    uint8_t no_sprite_limits;
    uint8_t widescreen;
    uint8_t display_perf_in_title;
    uint8_t disable_frame_delay;
    uint8_t skip_launcher;
    uint8_t enable_log;
    uint8_t expose_coverage_mod;
    int32_t coverage_capture;  // -1 not set, 0 off, 1 on
    char player_name[64];
    char rewind_gesture[64];
    char launcher_gesture[64];
    uint8_t frame_blend;
    uint8_t vsync;  // 0 off, 1 on, 2 adaptive
    uint8_t rewind_enabled;
    int32_t rewind_depth;
    int32_t rewind_interval;
    int32_t run_ahead;
    char renderer[32];  // empty means automatic
    int32_t volume;     // 0..100
    uint8_t enable_snes9x_oracle;
    // Points into the text of the file it was read from (those texts live until exit), or
    // into a buffer of the launcher bridge; null means no shader.
    const char* shader;
    uint8_t enable_gamepad1, enable_gamepad2;
    uint32_t source_p1, source_p2;  // 0 none, 1 keyboard, 2 gamepad
    int32_t gamepad_deadzone;       // stick units, full scale 32767
};

extern Config g_config;

// Command numbers that keys and gamepad buttons are bound to.
enum {
    kKeys_Null = 0,
    kKeys_Controls = 1,     // player 1: Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R
    kKeys_ControlsP2 = 13,  // player 2, same order
    kKeys_Load = 25,        // slots 1..20
    kKeys_Save = 45,        // slots 1..20
    kKeys_Fullscreen = 65,
    kKeys_Reset = 66,
    kKeys_Pause = 67,
    kKeys_PauseDimmed = 68,
    kKeys_Turbo = 69,
    kKeys_WindowBigger = 70,
    kKeys_WindowSmaller = 71,
    kKeys_DisplayPerf = 72,
    kKeys_ToggleRenderer = 73,
    kKeys_ToggleWidescreen = 74,
    kKeys_VolumeUp = 75,
    kKeys_VolumeDown = 76,
    kKeys_SaveStateMenu = 77,
    kKeys_Rewind = 78,
    kKeys_Screenshot = 79,
    kKeys_OpenLauncher = 80,
    kKeys_Total = 81,
};

// One row of command names: [KeyMap] and [GamepadMap] keys name these rows.
struct KeyNameId {
    const char* name;
    uint16_t id;    // first command
    uint16_t size;  // number of commands
};
enum { kKeyNameIdCount = 21 };
extern const KeyNameId kKeyNameId[kKeyNameIdCount];

// Key code of the key map: bits 0..8 the keycode's low nine bits, bit 9 the keycode's scancode
// flag, then the modifiers.
enum : uint16_t {
    KEYCODE_SCANCODE_BIT = 0x200,
    KEYCODE_ALT = 0x400,
    KEYCODE_SHIFT = 0x800,
    KEYCODE_CTRL = 0x1000,
};

// Keycodes and modifier states as the window system's keyboard events carry them.
enum : uint32_t {
    HOST_KEYSYM_SCANCODE_FLAG = 0x40000000u,
};
enum : uint16_t {
    HOST_KMOD_LSHIFT = 0x0001,
    HOST_KMOD_RSHIFT = 0x0002,
    HOST_KMOD_LCTRL = 0x0040,
    HOST_KMOD_RCTRL = 0x0080,
    HOST_KMOD_LALT = 0x0100,
    HOST_KMOD_RALT = 0x0200,
};

// Gamepad buttons by name, in the order in which names are tried; 0..14 are the window
// system's gamepad button numbers, 15 and 16 the triggers taken as buttons.
enum { kGamepadKeyCount = 19, kGamepadButtons = 17, kGamepadChains = 34 };
extern const char* const kGamepadKeyNames[kGamepadKeyCount];
extern const uint8_t kGamepadKeyIds[kGamepadKeyCount];

// Built-in bindings: one key code per command (0 = none), and the gamepad buttons of
// commands Up..R.
extern const uint16_t kDefaultKbdControls[kKeys_Total];
extern const uint8_t kDefaultGamepadCmds[12];

// The default config.ini text, and the same text with the state-menu keys.
extern const char kDefaultConfigIniContent[];
const char* ConfigStateMenuDefaultText(void);

// Section numbers handed to HandleIniConfig.
enum {
    CONFIG_SECTION_KEYMAP = 0,
    CONFIG_SECTION_GRAPHICS = 1,
    CONFIG_SECTION_SOUND = 2,
    CONFIG_SECTION_GENERAL = 3,
    CONFIG_SECTION_FEATURES = 4,
    CONFIG_SECTION_GAMEPADMAP = 5,
    CONFIG_SECTION_NETPLAY = 6,
    CONFIG_SECTION_CONTROLLER = 7,
    CONFIG_SECTION_CONTROLLER_PROFILE = 8,
    CONFIG_SECTION_VIDEO = 9,
    CONFIG_SECTION_REWIND = 10,
    CONFIG_SECTION_DIAGNOSTICS = 11,
};

// Entry limits of the two maps; bindings beyond them are reported once and ignored.
enum { KEYMAP_MAX_ENTRIES = 10000, GAMEPADMAP_MAX_ENTRIES = 1000 };
// Include lines nest at most this deep below a top file. One read of the configuration takes
// in each file once, and at most this many included files and bytes of them.
enum { CONFIG_MAX_INCLUDE_DEPTH = 11, CONFIG_MAX_INCLUDED_FILES = 256 };
constexpr uint64_t CONFIG_MAX_INCLUDED_BYTES = 16u << 20;
// The largest window scale; a larger WindowScale reads as it.
constexpr int CONFIG_WINDOW_SCALE_MAX = 10;
// The largest side of a window the window system creates, in pixels: a larger WindowSize is
// refused as it is read, where it can be named, rather than when the window is made.
constexpr int CONFIG_WINDOW_SIDE_MAX = 16384;

// ---- config.cpp: reading ------------------------------------------------------------------
// Defaults, then `path` (null = "config.ini"), then config.local.ini of the working directory
// over it, then the built-in bindings for whatever the files left unbound.
void ParseConfigFile(const char* path);
// One file at include depth `depth` (0 for a top file); false when it cannot be read.
bool ParseOneConfigFile(const char* path, int depth);
// One key of section `section`; false when the key or its value is rejected. A number outside
// what its setting takes (WindowScale, Fullscreen, AudioChannels, AudioSamples, WindowSize) is
// said, with the file and line while a file is read, and clamped or left out. `value` may be cut
// in place and must stay alive while the record points into it (the shader).
bool HandleIniConfig(int section, const char* key, char* value);
// Rebuild one map from `path` (null = "config.ini") and config.local.ini.
void ConfigReloadKeyMap(const char* path);
void ConfigReloadGamepadMap(const char* path);
void ReloadSection(const char* path, const char* header, int section, bool skip_pad_settings);

// Keycode for a key name ("F1", "Return", "Keypad +", "x"), ASCII case ignored; 0 when the
// name is unknown.
uint32_t ConfigKeyFromName(const char* name);
// The key the host binds to the single command named `command_name` ([KeyMap] key, "Rewind")
// when config.ini binds it to none, as text the reader takes back ("F12", "Alt+Return", "Shift+P",
// "Keypad +"), with the defaults of the game in force (the state-menu keys, Ctrl+L); "" when the
// command has no built-in key. False (and "") for a name the host has no single command for.
bool ConfigBuiltinKeyText(const char* command_name, char* out, size_t capacity);

// ---- config.cpp: lookups and insertion ----------------------------------------------------
int FindCmdForSdlKey(uint32_t keycode, uint16_t modifier_state);
// `button` is a chain 0..33 (player 2's buttons are 17 on); `held` the buttons down.
int FindCmdForGamepadButton(int button, uint32_t held);
bool KeyMapHash_Add(uint16_t code, uint16_t command);
// Index (1-based) of the new entry, 0 when the chain is out of range or the map is full.
int GamepadMap_Add(int chain, uint32_t modifiers, uint16_t command);

// ---- config.cpp: flags --------------------------------------------------------------------
bool ConfigKeyMapMigrated(void);
bool ConfigDeadzoneMigrated(void);
void ConfigEnableRewindKeys(void);
bool ConfigHasPlayerSource(int player);
void ConfigUseStateMenuDefaults(void);
void ConfigUseInGameLauncherDefaults(void);
// Back to the state at process start: zero record, empty maps, every flag clear.
void ConfigReset(void);

// ---- config.cpp: writing ------------------------------------------------------------------
// Saves the settings the host manages into `path` (null = "config.ini"), keeping every other
// line; the new text replaces the file atomically.
void WriteConfigFile(const char* path);
