// The launcher's theme record and its builder, as the launcher entry needs them to call the
// frame loop. The screens' module owns both; until it lands, the builder below fills the
// default theme for every name.
#pragma once

#include <cstdint>

struct LauncherThemeColor {
    float r, g, b, a;  // 0..1
};

// Colours by role, then metrics in logical pixels at display scale 1, then the scanline switch.
struct LauncherTheme {
    LauncherThemeColor bg;
    LauncherThemeColor bg_mid;
    LauncherThemeColor panel;
    LauncherThemeColor panel_raised;
    LauncherThemeColor control;
    LauncherThemeColor control_hover;
    LauncherThemeColor border;
    LauncherThemeColor accent;
    LauncherThemeColor accent_dark;
    LauncherThemeColor on_accent;
    LauncherThemeColor accent_text;
    LauncherThemeColor text;
    LauncherThemeColor text_muted;
    LauncherThemeColor ok;
    LauncherThemeColor warn;
    LauncherThemeColor focus;
    LauncherThemeColor scanline;
    float space_xs;
    float space_sm;
    float space_md;
    float space_lg;
    float radius_sm;
    float radius_lg;
    float row_height;
    float font_size;
    float size_large;
    float size_small;
    float focus_width;
    int32_t crt_scanlines;
};

extern "C" {
// ---- launcher_theme_default.cpp --------------------------------------------------------------
// Overwrites every field of `out` with the theme of the console family `name` (null allowed)
// and returns `out`.
LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* name);
}
