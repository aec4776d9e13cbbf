/*
 * Keeps key scancodes and light-gun switches in static arrays and mirrors them in an ini file. The
 * first access through ensure_loaded puts the defaults in, then read_text lays the file's lines
 * over them. A change goes into memory first and then out as single key lines through write_key,
 * which calls reload when a write fails. The loaded flag is one for the process, not one per path:
 * a later call with another path still reads the copy in memory but writes to the path it was
 * given.
 */
#include "launcher/binds/nes_binds.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/binds/launcher_binds.h"
#include "shell/keybinds.h"

namespace {

// The position is the button number, shared with the default tables and kRunnerOrder. Names are
// lower case because read_text lowers a key before index_of compares it.
constexpr const char* kNesKbKeyName[VUI_NES_BUTTONS] = {"up", "down", "left",  "right",
                                                        "a",  "b",    "start", "select"};
constexpr const char* kNesCameraKeyName[VUI_NES_CAMERA_ACTIONS] = {
    "look_up", "look_down", "look_left",      "look_right",    "roll_left", "roll_right",
    "zoom_in", "zoom_out",  "sprite_smaller", "sprite_larger", "reset",     "toggle",
};

// Arrows, Z, X, Return, Backslash; W A S D, K, L, Backslash, Right Shift.
constexpr int32_t kNesDefaultsP1[VUI_NES_BUTTONS] = {82, 81, 80, 79, 29, 27, 40, 49};
// In button order up, down, left, right: 26 is W, 22 S, 4 A, 7 D.
constexpr int32_t kNesDefaultsP2[VUI_NES_BUTTONS] = {26, 22, 4, 7, 14, 15, 49, 229};
// The numeric keypad: 8 2 4 6 look, 7 9 roll, + - zoom, 1 3 sprite size, 5 reset, 0 toggle.
constexpr int32_t kNesCameraDefaults[VUI_NES_CAMERA_ACTIONS] = {96, 90, 92, 94, 95, 97,
                                                                87, 86, 89, 91, 93, 98};
// The default file lists a player's buttons in the pad's serial order.
constexpr int kRunnerOrder[VUI_NES_BUTTONS] = {4, 5, 7, 6, 0, 1, 2, 3};

constexpr const char kFileHead[] =
    "# NES Controller Keybinds\n"
    "# Edit key names to customize. Use SDL key names.\n"
    "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
    "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
    "\n";
constexpr const char kFileTail[] =
    "# Gamepad bindings (SDL game-controller button names).\n"
    "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
    "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
    "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
    "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
    "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
    "\n";

int32_t s_nes_binds[VUI_NES_PLAYERS][VUI_NES_BUTTONS];
int32_t s_nes_camera_binds[VUI_NES_CAMERA_ACTIONS];
bool s_nes_camera_seen[VUI_NES_CAMERA_ACTIONS];
int s_nes_zapper_mouse = 1;
int s_nes_zapper_crosshair = 1;
bool s_nes_binds_init = false;

void set_player_defaults(int player) {
    if (player < 2)
        std::memcpy(s_nes_binds[player], player == 0 ? kNesDefaultsP1 : kNesDefaultsP2,
                    sizeof kNesDefaultsP1);
    else
        std::memset(s_nes_binds[player], 0, sizeof s_nes_binds[player]);
}

void set_defaults() {
    s_nes_zapper_mouse = s_nes_zapper_crosshair = 1;
    for (int p = 0; p < VUI_NES_PLAYERS; p++) set_player_defaults(p);
    std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof kNesCameraDefaults);
    std::memset(s_nes_camera_seen, 0, sizeof s_nes_camera_seen);
}

// Mouse codes have no name in this file.
const char* name_of(int32_t code) {
    return code > BINDING_SCANCODE_LAST ? "None" : binds_scancode_name(code);
}

// The view need not end in a NUL, hence the copy into a string.
int32_t code_of(std::string_view value) {
    return keybinds_scancode_from_value(std::string(value).c_str());
}

int index_of(const std::string& key, const char* const* names, int count) {
    for (int i = 0; i < count; i++)
        if (key == names[i]) return i;
    return -1;
}

// Changes only what the text names, so a key without a line keeps its value, and of two equal keys
// the later one wins. Key names ignore case, section names do not: [Camera] is skipped.
void read_text(const std::string& text) {
    // The section number doubles as the player index: 0 to 3 are players, 4 the light gun, 5 the
    // camera.
    enum { NONE = -1, ZAPPER = VUI_NES_PLAYERS, CAMERA = VUI_NES_PLAYERS + 1 };
    int section = NONE;
    for (const std::string& raw : binds_reader_lines(text)) {
        const std::string_view line = binds_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            std::string_view name = line.substr(1);
            name = name.substr(0, name.find(']'));
            // An unknown section becomes NONE and its lines are dropped. Without that, "a = a,b"
            // under [gamepad1] would count for the section before it, and players use the same key
            // names.
            section = name == "zapper" ? ZAPPER : name == "camera" ? CAMERA : NONE;
            for (int p = 0; p < VUI_NES_PLAYERS; p++)
                if (name == "player" + std::to_string(p + 1)) section = p;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || section == NONE) continue;
        const std::string key = binds_lower(binds_trim(line.substr(0, eq)));
        const std::string_view value = binds_trim(line.substr(eq + 1));
        if (section == ZAPPER) {
            // Anything but these three words turns the switch off, so "true # on" reads as off.
            const std::string v = binds_lower(value.substr(0, 15));
            const int on = v == "true" || v == "1" || v == "yes";
            if (key == "mouse") s_nes_zapper_mouse = on;
            if (key == "crosshair") s_nes_zapper_crosshair = on;
        } else if (section == CAMERA) {
            const int action = index_of(key, kNesCameraKeyName, VUI_NES_CAMERA_ACTIONS);
            if (action < 0) continue;
            s_nes_camera_binds[action] = code_of(value);
            // Set even when the value means unbound, so a user's "None" is not replaced by the
            // default at the next load.
            s_nes_camera_seen[action] = true;
        } else {
            const int button = index_of(key, kNesKbKeyName, VUI_NES_BUTTONS);
            if (button >= 0) s_nes_binds[section][button] = code_of(value);
        }
    }
}

// Builds the text from memory, which vui_nes_binds_init has just set to the defaults. Players 3
// and 4 start unbound and get no section.
std::string default_file() {
    std::string text = kFileHead;
    char line[128];
    for (int p = 0; p < 2; p++) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        text += line;
        // 4, 5, 7, 6 come first, which gives a, b, select, start, then the four directions.
        for (int b : kRunnerOrder) {
            std::snprintf(line, sizeof line, "%s = %s\n", kNesKbKeyName[b], name_of(s_nes_binds[p][b]));
            text += line;
        }
        text += '\n';
    }
    text +=
        "[zapper]\n"
        "# Mouse as the Zapper light gun (default on for Zapper games):\n"
        "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    text += std::string("mouse = ") + (s_nes_zapper_mouse ? "true" : "false") + "\n";
    text += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    text += std::string("crosshair = ") + (s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
    text += "[camera]\n# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int a = 0; a < VUI_NES_CAMERA_ACTIONS; a++) {
        std::snprintf(line, sizeof line, "%s = %s\n", kNesCameraKeyName[a], name_of(s_nes_camera_binds[a]));
        text += line;
    }
    text += '\n';
    text += kFileTail;
    for (int g = 1; g <= 2; g++) {
        std::snprintf(line, sizeof line, "[gamepad%d]\n", g);
        text += line;
        text +=
            "a = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
            "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    }
    return text;
}

// Memory back to what the file holds, writing nothing.
void reload(const char* path) {
    // write_key calls this after a failed write, so a write from here could fail and come back
    // again. A missing or unreadable file leaves the defaults.
    set_defaults();
    std::string text;
    if (binds_read_file(path, &text) == BindsRead::Ok) read_text(text);
    s_nes_binds_init = true;
}

// One key line; on failure memory follows the file again.
bool write_key(const char* path, const char* section, const char* key, const char* value) {
    if (launcher_ini_kv_write(path, section, key, value)) return true;
    reload(path);
    return false;
}

std::string player_section(int player) {
    return "player" + std::to_string(player + 1);
}

void ensure_loaded(const char* path) {
    if (!s_nes_binds_init) vui_nes_binds_init(path);
}

}  // namespace

void vui_nes_binds_init(const char* path) {
    set_defaults();
    // Set before the outcome is known: after an unreadable file the defaults stay in use and
    // ensure_loaded does not try again.
    s_nes_binds_init = true;
    std::string text;
    switch (binds_read_file(path, &text)) {
        case BindsRead::Missing: binds_write_text(path, default_file()); return;
        case BindsRead::Unreadable: return;
        case BindsRead::Ok: break;
    }
    read_text(text);
    // Adds a line for each camera action the file lacks, all twelve when it has no [camera]
    // section. At the first failure write_key has already gone back to the file's content, and the
    // loop ends.
    for (int a = 0; a < VUI_NES_CAMERA_ACTIONS; a++)
        if (!s_nes_camera_seen[a] &&
            !write_key(path, "camera", kNesCameraKeyName[a], name_of(s_nes_camera_binds[a])))
            return;
}

int32_t vui_nes_binds_get(const char* path, int player, int button) {
    // Out of range answers 0, the same as an unbound button.
    if (player < 0 || player >= VUI_NES_PLAYERS || button < 0 || button >= VUI_NES_BUTTONS) return 0;
    ensure_loaded(path);
    return s_nes_binds[player][button];
}

// Answers 1 for a player or button out of range, since nothing had to be written. A mouse code
// stays in memory as given while the file gets "None", so it lasts until the next load.
int vui_nes_binds_set(const char* path, int player, int button, int32_t code) {
    if (player < 0 || player >= VUI_NES_PLAYERS || button < 0 || button >= VUI_NES_BUTTONS) return 1;
    ensure_loaded(path);
    s_nes_binds[player][button] = code;
    return write_key(path, player_section(player).c_str(), kNesKbKeyName[button], name_of(code));
}

// Writes eight separate lines. If the fourth fails, the first three are already in the file as
// defaults, and memory is reloaded to that mix.
int vui_nes_binds_reset(const char* path, int player) {
    if (player < 0 || player >= VUI_NES_PLAYERS) return 1;
    ensure_loaded(path);
    set_player_defaults(player);
    for (int b = 0; b < VUI_NES_BUTTONS; b++)
        if (!write_key(path, player_section(player).c_str(), kNesKbKeyName[b],
                       name_of(s_nes_binds[player][b])))
            return 0;
    return 1;
}

void vui_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
    ensure_loaded(path);
    if (mouse) *mouse = s_nes_zapper_mouse;
    if (crosshair) *crosshair = s_nes_zapper_crosshair;
}

// The loaded flag is left alone, so if nothing was loaded yet the next getter still reads the
// file, now with these switches in it.
int vui_nes_zapper_set(const char* path, int mouse, int crosshair) {
    s_nes_zapper_mouse = mouse != 0;
    s_nes_zapper_crosshair = crosshair != 0;
    const bool cross = s_nes_zapper_crosshair;
    if (!write_key(path, "zapper", "mouse", s_nes_zapper_mouse ? "true" : "false")) return 0;
    return write_key(path, "zapper", "crosshair", cross ? "true" : "false") ? 1 : 0;
}

int32_t vui_nes_camera_bind_get(const char* path, int action) {
    if (action < 0 || action >= VUI_NES_CAMERA_ACTIONS) return 0;
    ensure_loaded(path);
    return s_nes_camera_binds[action];
}

int vui_nes_camera_bind_set(const char* path, int action, int32_t code) {
    if (action < 0 || action >= VUI_NES_CAMERA_ACTIONS) return 1;
    ensure_loaded(path);
    s_nes_camera_binds[action] = code;
    return write_key(path, "camera", kNesCameraKeyName[action], name_of(code)) ? 1 : 0;
}

// Memory gets all twelve defaults first, then they are written line by line; a failure part-way
// keeps the lines already written and reloads memory.
int vui_nes_camera_bind_reset(const char* path) {
    ensure_loaded(path);
    std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof kNesCameraDefaults);
    for (int a = 0; a < VUI_NES_CAMERA_ACTIONS; a++)
        if (!write_key(path, "camera", kNesCameraKeyName[a], name_of(s_nes_camera_binds[a]))) return 0;
    return 1;
}
