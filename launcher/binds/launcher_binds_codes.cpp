/*
 * Turns SDL codes into the short texts the launcher shows or stores, and holds the hotkey table. A
 * captured chord takes two steps: binding_chord_text gives the form kept in config.ini, and
 * binding_chord_label turns that stored form into the label, so an empty chord is stored as "None"
 * but shown as "(unbound)". Everything ends in the same bounded copy, and no state is kept between
 * calls.
 */
#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "platform/platform_sdl.h"

// For a hotkey the host carries out, the label shown without a [KeyMap] line is the host's own
// built-in key (ConfigBuiltinKeyText); the defaults here stand for the others.
const LauncherHotkey kLauncherHotkeys[LAUNCHER_HOTKEY_COUNT] = {
    {"Fullscreen", "Alt+Return", "Fullscreen"},
    {"Reset", "Ctrl+R", "Reset"},
    {"Pause", "Shift+P", "Pause"},
    {"PauseDimmed", "P", "Pause (dimmed)"},
    {"Turbo", "Tab", "Fast-forward"},
    {"WindowBigger", "", "Window bigger"},
    {"WindowSmaller", "", "Window smaller"},
    {"VolumeUp", "Keypad +", "Volume up"},
    {"VolumeDown", "Keypad -", "Volume down"},
    {"DisplayPerf", "F", "FPS readout"},
    {"ToggleRenderer", "R", "Toggle renderer"},
    {"SolarBrighter", "", "Solar level up"},
    {"SolarDimmer", "", "Solar level down"},
    {"SolarLive", "", "Resume live solar"},
    {"Rewind", "F12", "Rewind"},
    {"SaveStateMenu", "F11", "Save states menu"},
    {"OpenLauncher", "Ctrl+L", "Open launcher"},
    {"TurboToggle", "F9", "Fast-forward toggle"},
};

namespace {

void copy_cut(const char* text, char* out, size_t size) {
    binds_copy(out, size, text);
}

}  // namespace

void binding_code_label(int32_t code, char out[BINDING_LABEL_BYTES]) {
    if (code >= BINDING_MOUSE_FIRST && code <= BINDING_MOUSE_LAST) {
        std::snprintf(out, BINDING_LABEL_BYTES, "Mouse%d", code - BINDING_MOUSE_BASE);
        return;
    }
    // Code 0 skips SDL, so "no key" and "no name" meet in the same empty-string test below.
    const char* name = code == 0 ? "" : platform_sdl_get_scancode_name(code);
    copy_cut(*name ? name : BINDING_UNBOUND, out, BINDING_LABEL_BYTES);
}

void binding_chord_text(int32_t keycode, uint16_t modifiers, char out[BINDING_CHORD_BYTES]) {
    const char* name = keycode == 0 ? "" : platform_sdl_get_key_name(keycode);
    if (!*name) {
        copy_cut("None", out, BINDING_CHORD_BYTES);
        return;
    }
    // The prefixes add at most 15 characters; a long key name is cut here and again to the 63 of
    // the chord. Modifiers 0x0041 with R give "Ctrl+Shift+R": 0x0040 lies in the Ctrl mask, 0x0001
    // in the Shift mask.
    char work[96];
    std::snprintf(work, sizeof work, "%s%s%s%s", (modifiers & BINDING_MOD_CTRL) ? "Ctrl+" : "",
                  (modifiers & BINDING_MOD_ALT) ? "Alt+" : "",
                  (modifiers & BINDING_MOD_SHIFT) ? "Shift+" : "", name);
    copy_cut(work, out, BINDING_CHORD_BYTES);
}

void binding_chord_label(const char* text, char out[BINDING_LABEL_BYTES]) {
    // Null gives an empty label, not "(unbound)": only the exact text "None" maps to that.
    if (!text) text = "";
    copy_cut(std::strcmp(text, "None") == 0 ? BINDING_UNBOUND : text, out, BINDING_LABEL_BYTES);
}
