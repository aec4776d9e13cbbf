// The launcher's look: colours by role, spacing and size metrics and the CRT scanline switch, one
// theme per console family, chosen by the first letters of a system id. Screens of the launcher
// and the in-game runtime menu draw with it instead of fixed colours and sizes. Also the in-game
// runtime menu drawn as ImGui windows, for game hosts that run ImGui themselves.
#pragma once

#include <cstdint>

#include "imgui.h"

struct VantrelRuntimeUi;

// Colours are red, green, blue, alpha, each 0..1; metrics are logical pixels at display scale 1.
struct LauncherTheme {
    ImVec4 bg;             // window background; top and bottom of the background gradient
    ImVec4 bg_mid;         // middle band of the background gradient
    ImVec4 panel;          // child windows, popups, scrollbar track, toasts
    ImVec4 panel_raised;   // inset cards; row hover in the runtime menu
    ImVec4 control;        // frames and buttons at rest
    ImVec4 control_hover;  // hovered and active frames, hovered buttons, headers
    ImVec4 border;         // borders, separators, scrollbar grab
    ImVec4 accent;         // check marks, pressed buttons, open headers, call-to-action glow
    ImVec4 accent_dark;    // lower end of the call-to-action gradient; pressed menu items
    ImVec4 on_accent;      // text and icons on accent surfaces
    ImVec4 accent_text;    // links, section headings, toast titles, focused values
    ImVec4 text;
    ImVec4 text_muted;  // secondary and disabled text
    ImVec4 ok;
    ImVec4 warn;
    ImVec4 focus;     // navigation cursor and focus ring
    ImVec4 scanline;  // CRT scanline lines
    float space_xs;
    float space_sm;   // frame padding y, item spacing y
    float space_md;   // frame padding x, item spacing x
    float space_lg;   // window padding, outer margins
    float radius_sm;  // frame, grab and button rounding
    float radius_lg;  // window and child-window rounding
    float row_height;
    float font_size;
    float size_large;
    float size_small;
    float focus_width;      // thickness of the focus ring
    int32_t crt_scanlines;  // 1: draw the scanline overlay
};

extern "C" {
// Overwrites every field of `out` with the theme of the console family `name` names (null, or a
// name of no family: the default theme) and returns `out`. Only the first two or three
// characters count: "ps..." PlayStation; "gba", "gbc", other "gb..." Game Boy Advance, Color and
// Game Boy; "ge..." Genesis; "nes", "n64", "nds"; letters in either case, digits exactly.
LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* name);

// Draws the runtime menu inside the host's ImGui frame, once per frame: the open menu centred
// over a darkened backdrop (normal or touch layout by the menu's flags) and its toast, or only
// the toast while closed; nothing for a display without area. Clicks and taps go back into the
// model (section, row, steps, text editing, Resume); keyboard and pad navigation stay with the
// model's own input handling. Counts the status line down by one per frame while open. Does
// nothing for a null menu or without a current ImGui context.
void vantrel_runtime_ui_render_imgui(VantrelRuntimeUi* ui);
}
