/*
 * Turns launcher model values and index numbers into text for display. The label functions take a
 * model and answer an empty string when it is null, while the name lookups go through one
 * bounds-checked helper that answers "?" for a bad index. Returned pointers lead to literals, to
 * the model's own fields or to a function's static buffer, so callers must not free them. Relay
 * errors differ: there a null result means that no message exists for the code.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"

namespace {

constexpr const char* kButtonNames[12] = {"Up", "Down", "Left", "Right", "A",     "B",
                                          "X",  "Y",    "L",    "R",     "Start", "Select"};

// Hotkey numbers 0..17 of the binding layer.
constexpr const char* kHotkeyNames[LAUNCHER_HOTKEYS] = {
    "Fullscreen",
    "Reset",
    "Pause",
    "Pause (dimmed)",
    "Fast-forward",
    "Window bigger",
    "Window smaller",
    "Volume up",
    "Volume down",
    "FPS readout",
    "Toggle renderer",
    "Solar level up",
    "Solar level down",
    "Resume live solar",
    "Rewind",
    "Save states menu",
    "Open launcher",
    "Fast-forward toggle",
};

constexpr const char* kViewNames[8] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                       "Mods",      "Assist Tools", "Credits",    "Lobby"};

struct RelayError {
    const char* code;
    const char* text;
};

constexpr RelayError kRelayErrors[] = {
    {"ice_not_connected",
     "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
     "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
     "host."},
    {"host_relay_unproven",
     "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to "
     "show connected, then press Play again."},
    {"host_relay_spectators",
     "A match carried by the host can't include spectators. Remove them and press Play again."},
};

constexpr const char* kRelayUnavailableFlagged =
    "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
    "connected and remove any spectators.";
constexpr const char* kRelayUnavailable =
    "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
    "Check port forwarding/UPnP and remove any spectators.";

// N is deduced from the table, so the bound follows when entries are added. With the 8 view names,
// index 7 gives "Lobby", while 8 and -1 both give "?".
template <size_t N>
const char* name_at(const char* const (&names)[N], int index) {
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : "?";
}

}  // namespace

const char* launcher_model_scale_label(const LauncherModel* model) {
    // The buffer is shared by all calls of this function, so a returned label holds only until the
    // next call.
    static char s_text[16];
    if (!model) return "";
    // A scale of 0 or below is shown as "1x".
    std::snprintf(s_text, sizeof s_text, "%dx", std::max(model->settings.window_scale, 1));
    return s_text;
}

const char* launcher_model_freq_label(const LauncherModel* model) {
    static char s_text[16];
    if (!model) return "";
    std::snprintf(s_text, sizeof s_text, "%d Hz", model->settings.audio_freq);
    return s_text;
}

const char* launcher_model_player_src_label(const LauncherModel* model, int player) {
    if (!model) return "";
    // Out-of-range players read the nearest valid slot, so the array accesses below stay in
    // bounds.
    const int p = std::clamp(player, 0, LAUNCHER_PLAYERS - 1);
    const int32_t source = model->settings.player_source[p];
    if (source <= 0) return "None";
    if (source == 1) {
        // The mouse only ever joins player 1's keyboard.
        bool mouse = model->mouse_offered && player <= 0 && model->settings.mouse_enabled;
        return mouse ? "Keyboard + Mouse" : "Keyboard";
    }
    // Sources of 2 and up are pads. The bare name "Gamepad" tells two pads apart no better than an
    // empty one, so the GUID is preferred to it.
    const char* name = model->pad_name[p];
    if (name[0] && std::strcmp(name, "Gamepad") != 0) return name;
    const char* guid = model->settings.gamepad_guid[p];
    return guid[0] ? guid : "Gamepad";
}

const char* launcher_button_name(int index) {
    return name_at(kButtonNames, index);
}
const char* launcher_hotkey_name(int index) {
    return name_at(kHotkeyNames, index);
}
const char* launcher_view_name(int index) {
    return name_at(kViewNames, index);
}

const char* launcher_model_relay_error_text(const char* code, int flag) {
    if (!code || !*code) return nullptr;
    // This code stays out of the table because its text depends on the flag. Only the low byte
    // counts, so 0x100 reads as not set.
    if (std::strcmp(code, "relay_unavailable") == 0)
        return (flag & 0xFF) ? kRelayUnavailableFlagged : kRelayUnavailable;
    for (const RelayError& e : kRelayErrors)
        if (std::strcmp(code, e.code) == 0) return e.text;
    return nullptr;
}

const char* launcher_i18n_language(void) {
    return "en";
}

const char* launcher_i18n_text(const char* text) {
    return text ? text : "";
}
