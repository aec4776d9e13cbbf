#include "launcher/ui/launcher_theme_default.h"

// Every family gets the default theme for now.
LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* name) {
    (void)name;
    *out = LauncherTheme{
        {0.039f, 0.051f, 0.086f, 1},  // bg
        {0.071f, 0.09f, 0.145f, 1},   // bg_mid
        {0.078f, 0.102f, 0.157f, 1},  // panel
        {0.125f, 0.165f, 0.243f, 1},  // panel_raised
        {0.106f, 0.137f, 0.208f, 1},  // control
        {0.145f, 0.188f, 0.278f, 1},  // control_hover
        {0.169f, 0.208f, 0.314f, 1},  // border
        {0.604f, 0.361f, 1, 1},       // accent
        {0.431f, 0.247f, 0.812f, 1},  // accent_dark
        {1, 1, 1, 1},                 // on_accent
        {0.604f, 0.361f, 1, 1},       // accent_text
        {0.925f, 0.933f, 0.965f, 1},  // text
        {0.529f, 0.565f, 0.659f, 1},  // text_muted
        {0.275f, 0.89f, 0.608f, 1},   // ok
        {0.961f, 0.698f, 0.235f, 1},  // warn
        {0.22f, 0.882f, 0.902f, 1},   // focus
        {0, 0, 0, 0.18f},             // scanline
        4,
        8,
        16,
        24,
        6,
        14,
        44,
        18,
        34,
        13,
        2.5f,
        1,
    };
    return out;
}
