// The keys of config.ini that the desktop host's reader and writer (config.cpp) and the
// launcher's settings (launcher_settings.cpp) share: each key's section, the kind of value it
// holds and the value a file without it gives, in one table, so both sides name a key the same
// way and write an enumerated value with the same word. The key map's command rows and the
// gamepad map's button rows are tables of their own in config.cpp; the legacy [Video] and
// [Emulation] spellings stay with the host's reader.
#pragma once

#include <cstddef>
#include <cstdint>

// The kind of value a key holds. The launcher's row kinds use the same numbers.
enum ConfigValueKind : uint8_t {
    CONFIG_VALUE_INT = 0,
    CONFIG_VALUE_BOOL = 1,
    CONFIG_VALUE_TEXT = 2,
    CONFIG_VALUE_OUTPUT_METHOD = 3,   // "SDL", "SDL-Software", "OpenGL"
    CONFIG_VALUE_VSYNC = 4,           // "1", "0", "adaptive"
    CONFIG_VALUE_DISPLAY_ASPECT = 5,  // "4:3", "8:7", "1:1" and their aliases
    CONFIG_VALUE_KEY = 6,             // a key-map binding ("Keypad +")
};

enum ConfigKeyId : uint8_t {
    CONFIG_KEY_WINDOW_SCALE,
    CONFIG_KEY_FULLSCREEN,
    CONFIG_KEY_IGNORE_ASPECT_RATIO,
    CONFIG_KEY_LINEAR_FILTERING,
    CONFIG_KEY_OUTPUT_METHOD,
    CONFIG_KEY_SHADER,
    CONFIG_KEY_DISPLAY_ASPECT,
    CONFIG_KEY_FRAME_BLEND,
    CONFIG_KEY_VSYNC,
    CONFIG_KEY_RENDERER,
    CONFIG_KEY_WINDOW_SIZE,
    CONFIG_KEY_NEW_RENDERER,
    CONFIG_KEY_NO_SPRITE_LIMITS,
    CONFIG_KEY_WIDESCREEN,
    CONFIG_KEY_ENABLE_AUDIO,
    CONFIG_KEY_AUDIO_FREQ,
    CONFIG_KEY_VOLUME,
    CONFIG_KEY_AUDIO_CHANNELS,
    CONFIG_KEY_AUDIO_SAMPLES,
    CONFIG_KEY_MSU1_ENABLED,
    CONFIG_KEY_MSU1_DIR,
    CONFIG_KEY_SKIP_LAUNCHER,
    CONFIG_KEY_ENABLE_LOG,
    CONFIG_KEY_RUN_AHEAD,
    CONFIG_KEY_AUTOSAVE,
    CONFIG_KEY_DISPLAY_PERF_IN_TITLE,
    CONFIG_KEY_DISABLE_FRAME_DELAY,
    CONFIG_KEY_ENABLE_SNES9X_ORACLE,
    CONFIG_KEY_ENABLE_GAMEPAD1,
    CONFIG_KEY_ENABLE_GAMEPAD2,
    CONFIG_KEY_GAMEPAD_DEADZONE,
    CONFIG_KEY_DEADZONE,
    CONFIG_KEY_DEADZONE_P2,
    CONFIG_KEY_PLAYER_NAME,
    CONFIG_KEY_SOURCE_P1,
    CONFIG_KEY_SOURCE_P2,
    CONFIG_KEY_GUID_P1,
    CONFIG_KEY_GUID_P2,
    CONFIG_KEY_REWIND_GESTURE,
    CONFIG_KEY_LAUNCHER_GESTURE,
    CONFIG_KEY_REWIND_ENABLED,
    CONFIG_KEY_REWIND_DEPTH,
    CONFIG_KEY_REWIND_INTERVAL,
    CONFIG_KEY_EXPOSE_COVERAGE_MOD,
    CONFIG_KEY_COVERAGE_CAPTURE,
    CONFIG_KEY_VOLUME_UP,
    CONFIG_KEY_VOLUME_DOWN,
    CONFIG_KEY_COUNT
};

struct ConfigSchemaKey {
    ConfigKeyId id;  // the row's own index, checked below
    const char* section;
    const char* key;
    ConfigValueKind kind;
    // The value the host takes when no file sets the key, in the host's encoding (VSync: 0 off,
    // 1 on, 2 adaptive; CoverageCapture: -1 not set). Texts and key bindings start empty or
    // with their built-in binding.
    int32_t default_value;
};

inline constexpr ConfigSchemaKey kConfigSchema[CONFIG_KEY_COUNT] = {
    {CONFIG_KEY_WINDOW_SCALE, "Graphics", "WindowScale", CONFIG_VALUE_INT, 0},
    {CONFIG_KEY_FULLSCREEN, "Graphics", "Fullscreen", CONFIG_VALUE_INT, 0},
    {CONFIG_KEY_IGNORE_ASPECT_RATIO, "Graphics", "IgnoreAspectRatio", CONFIG_VALUE_BOOL, 0},
    {CONFIG_KEY_LINEAR_FILTERING, "Graphics", "LinearFiltering", CONFIG_VALUE_BOOL, 0},
    {CONFIG_KEY_OUTPUT_METHOD, "Graphics", "OutputMethod", CONFIG_VALUE_OUTPUT_METHOD, 0},
    {CONFIG_KEY_SHADER, "Graphics", "Shader", CONFIG_VALUE_TEXT, 0},
    {CONFIG_KEY_DISPLAY_ASPECT, "Graphics", "DisplayAspect", CONFIG_VALUE_DISPLAY_ASPECT, 0},
    {CONFIG_KEY_FRAME_BLEND, "Graphics", "FrameBlend", CONFIG_VALUE_BOOL, 0},
    {CONFIG_KEY_VSYNC, "Graphics", "VSync", CONFIG_VALUE_VSYNC, 1},
    {CONFIG_KEY_RENDERER, "Graphics", "Renderer", CONFIG_VALUE_TEXT, 0},
    {CONFIG_KEY_WINDOW_SIZE, "Graphics", "WindowSize", CONFIG_VALUE_TEXT, 0},
    {CONFIG_KEY_NEW_RENDERER, "Graphics", "NewRenderer", CONFIG_VALUE_BOOL, 0},
    {CONFIG_KEY_NO_SPRITE_LIMITS, "Graphics", "NoSpriteLimits", CONFIG_VALUE_BOOL, 0},
    {CONFIG_KEY_WIDESCREEN, "Graphics", "Widescreen", CONFIG_VALUE_BOOL, 0},
    {CONFIG_KEY_ENABLE_AUDIO, "Sound", "EnableAudio", CONFIG_VALUE_BOOL, 1},
    {CONFIG_KEY_AUDIO_FREQ, "Sound", "AudioFreq", CONFIG_VALUE_INT, 32040},
    {CONFIG_KEY_VOLUME, "Sound", "Volume", CONFIG_VALUE_INT, 100},
    {CONFIG_KEY_AUDIO_CHANNELS, "Sound", "AudioChannels", CONFIG_VALUE_INT, 2},
    {CONFIG_KEY_AUDIO_SAMPLES, "Sound", "AudioSamples", CONFIG_VALUE_INT, 512},
    {CONFIG_KEY_MSU1_ENABLED, "Sound", "Msu1Enabled", CONFIG_VALUE_BOOL, 0},
    {CONFIG_KEY_MSU1_DIR, "Sound", "Msu1Dir", CONFIG_VALUE_TEXT, 0},
    {CONFIG_KEY_SKIP_LAUNCHER, "General", "SkipLauncher", CONFIG_VALUE_BOOL, 0},
    {CONFIG_KEY_ENABLE_LOG, "General", "EnableLog", CONFIG_VALUE_BOOL, 1},
    {CONFIG_KEY_RUN_AHEAD, "General", "RunAhead", CONFIG_VALUE_INT, 0},
    {CONFIG_KEY_AUTOSAVE, "General", "Autosave", CONFIG_VALUE_INT, 0},
    {CONFIG_KEY_DISPLAY_PERF_IN_TITLE, "General", "DisplayPerfInTitle", CONFIG_VALUE_BOOL, 0},
    {CONFIG_KEY_DISABLE_FRAME_DELAY, "General", "DisableFrameDelay", CONFIG_VALUE_BOOL, 0},
    {CONFIG_KEY_ENABLE_SNES9X_ORACLE, "General", "EnableSnes9xOracle", CONFIG_VALUE_BOOL, 1},
    {CONFIG_KEY_ENABLE_GAMEPAD1, "GamepadMap", "EnableGamepad1", CONFIG_VALUE_BOOL, 1},
    {CONFIG_KEY_ENABLE_GAMEPAD2, "GamepadMap", "EnableGamepad2", CONFIG_VALUE_BOOL, 1},
    // Stick units, full scale 32767: 3277 is 10 %.
    {CONFIG_KEY_GAMEPAD_DEADZONE, "GamepadMap", "GamepadDeadzone", CONFIG_VALUE_INT, 3277},
    // The launcher's dead zones in percent; the host reads GamepadDeadzone and passes these over.
    {CONFIG_KEY_DEADZONE, "GamepadMap", "Deadzone", CONFIG_VALUE_INT, 10},
    {CONFIG_KEY_DEADZONE_P2, "GamepadMap", "DeadzoneP2", CONFIG_VALUE_INT, 10},
    {CONFIG_KEY_PLAYER_NAME, "Netplay", "PlayerName", CONFIG_VALUE_TEXT, 0},
    // 0 none, 1 keyboard, 2 gamepad.
    {CONFIG_KEY_SOURCE_P1, "Controller", "SourceP1", CONFIG_VALUE_INT, 1},
    {CONFIG_KEY_SOURCE_P2, "Controller", "SourceP2", CONFIG_VALUE_INT, 0},
    {CONFIG_KEY_GUID_P1, "Controller", "GuidP1", CONFIG_VALUE_TEXT, 0},
    {CONFIG_KEY_GUID_P2, "Controller", "GuidP2", CONFIG_VALUE_TEXT, 0},
    {CONFIG_KEY_REWIND_GESTURE, "Controller", "RewindGesture", CONFIG_VALUE_TEXT, 0},
    {CONFIG_KEY_LAUNCHER_GESTURE, "Controller", "LauncherGesture", CONFIG_VALUE_TEXT, 0},
    {CONFIG_KEY_REWIND_ENABLED, "Rewind", "Enabled", CONFIG_VALUE_BOOL, 1},
    {CONFIG_KEY_REWIND_DEPTH, "Rewind", "Depth", CONFIG_VALUE_INT, 60},
    {CONFIG_KEY_REWIND_INTERVAL, "Rewind", "Interval", CONFIG_VALUE_INT, 6},
    {CONFIG_KEY_EXPOSE_COVERAGE_MOD, "Diagnostics", "ExposeCoverageMod", CONFIG_VALUE_BOOL, 0},
    {CONFIG_KEY_COVERAGE_CAPTURE, "Diagnostics", "CoverageCapture", CONFIG_VALUE_BOOL, -1},
    {CONFIG_KEY_VOLUME_UP, "KeyMap", "VolumeUp", CONFIG_VALUE_KEY, 0},
    {CONFIG_KEY_VOLUME_DOWN, "KeyMap", "VolumeDown", CONFIG_VALUE_KEY, 0},
};

constexpr bool config_schema_in_order() {
    for (int i = 0; i < CONFIG_KEY_COUNT; i++)
        if (kConfigSchema[i].id != i) return false;
    return true;
}
static_assert(config_schema_in_order(), "kConfigSchema rows must stand at their ids");

// A word the file uses for an enumerated value, and the value (host encoding) it stands for.
// A value's first word is the one written.
struct ConfigValueName {
    const char* name;
    int32_t value;
};
inline constexpr ConfigValueName kConfigOutputMethodNames[] = {
    {"SDL", 0}, {"SDL-Software", 1}, {"OpenGL", 2}};
inline constexpr ConfigValueName kConfigDisplayAspectNames[] = {
    {"4:3", 0}, {"CRT", 0}, {"0", 0},           {"8:7", 1}, {"SquarePixels", 1},
    {"1", 1},   {"1:1", 2}, {"SquareFrame", 2}, {"2", 2},
};
inline constexpr ConfigValueName kConfigVsyncNames[] = {{"1", 1}, {"0", 0}, {"adaptive", 2}};

// ---- config_schema.cpp ----------------------------------------------------------------------
// The value `name` stands for in `names` (case ignored); false when it names none.
bool config_schema_value_of(const ConfigValueName* names, size_t count, const char* name, int32_t* out);
// The word written for `value`; null when `names` has none for it.
const char* config_schema_name_of(const ConfigValueName* names, size_t count, int32_t value);
// The row of `section` and `key` (case ignored); null when the table has none.
const ConfigSchemaKey* config_schema_find(const char* section, const char* key);
