// The launcher's 27 keys of config.ini, shared with the desktop host's reader (their names,
// sections and kinds are the host's schema, host/config_schema.h): overlaid onto the host's
// settings block before the launcher window opens, and written back one key at a time, only
// where the user changed them, after it closes. Only the SNES family keeps its settings there;
// for any other console both directions do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"

enum LauncherSettingKind : int32_t {
    LAUNCHER_SETTING_INT = 0,
    LAUNCHER_SETTING_BOOL = 1,
    LAUNCHER_SETTING_TEXT = 2,
    LAUNCHER_SETTING_OUTPUT_METHOD = 3,
    LAUNCHER_SETTING_VSYNC = 4,
    LAUNCHER_SETTING_DISPLAY_ASPECT = 5,
};

struct LauncherSettingRow {
    const char* section;
    const char* key;
    size_t offset;  // of the field in LauncherSettings
    size_t size;    // 4 for numbers, the array's size for texts
    // The descriptor flag the row depends on; null: always used.
    int32_t LauncherSystemDescriptor::*gate;
    LauncherSettingKind kind;
    int32_t min, max;  // 0 and 0 for texts
};

inline constexpr int LAUNCHER_SETTING_ROWS = 27;
extern const LauncherSettingRow kSettings[LAUNCHER_SETTING_ROWS];

// ---- launcher_settings.cpp -------------------------------------------------------------------
// The console name is the SNES family's ("SUPER NINTENDO", case ignored, at most 14 characters
// compared).
bool launcher_console_is_snes(const char* console_name);
// Overlays the rows' values from the descriptor's config_path ("config.ini" when empty) onto
// `settings`. Lines longer than 2,047 characters, keys before any section, unknown or gated
// keys, and values that do not parse or lie outside a row's range are passed over. Text values
// end at a '#', as the host reads them.
void launcher_settings_load(LauncherSettings* settings, const LauncherSystemDescriptor* descriptor);
// Writes every row whose `working` value differs from `baseline` (within range; texts only when
// terminated and free of line breaks), then [GamepadMap] EnableGamepad1/2 for a changed source.
// Returns the number of keys written.
int launcher_settings_save(const LauncherSettings* working, const LauncherSettings* baseline,
                           const LauncherSystemDescriptor* descriptor);
