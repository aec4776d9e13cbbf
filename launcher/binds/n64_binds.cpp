/*
 * Holds the N64 bindings for keyboard and pad in one table in memory and keeps it in step with a
 * text file. The first get, set or reset loads the file over the built-in defaults; each set or
 * reset then writes the whole table back. If that write fails, the table is loaded again, so a
 * change that was not saved does not linger in memory. The label function stands apart and turns a
 * kind and value into text for display.
 */
#include "launcher/binds/n64_binds.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/binds/launcher_binds.h"
#include "platform/platform_sdl.h"

namespace {

// What value means depends on kind: a scancode, a button number or an axis number.
struct Bind {
    int32_t kind;
    int32_t value;
};

constexpr Bind kNone = {VUI_N64_NONE, -1};
constexpr const char* kDefaultPath = "input.cfg";
// Device 0 is the keyboard and 1 the pad; reset_device and read_line rely on this order.
constexpr const char* kDeviceName[VUI_N64_DEVICES] = {"kb", "pad"};

// The position is the input's index in s_binds and in both default tables, so a change of order
// has to be made in all of them.
constexpr const char* kN64InputKey[VUI_N64_INPUTS] = {
    "A", "B",    "Z",      "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R", "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT",
};

// Field prefixes by kind; kind 0 is written "none".
constexpr const char* kFieldName[8] = {"none",  "key",    "button",   "axis+",
                                       "axis-", "joybtn", "joyaxis+", "joyaxis-"};

constexpr Bind key_bind(int32_t code) {
    return {VUI_N64_KEY, code};
}
constexpr Bind button_bind(int32_t button) {
    return {VUI_N64_BUTTON, button};
}
constexpr Bind axis_plus_bind(int32_t axis) {
    return {VUI_N64_AXIS_PLUS, axis};
}
constexpr Bind axis_minus_bind(int32_t axis) {
    return {VUI_N64_AXIS_MINUS, axis};
}

// X, Z, Left Shift / Space, Return / Keypad Enter, arrows, Q, E, I K J L, W S A D.
constexpr Bind kN64DefaultsKb[VUI_N64_INPUTS][VUI_N64_SLOTS] = {
    {key_bind(27), kNone}, {key_bind(29), kNone}, {key_bind(225), key_bind(44)}, {key_bind(40), key_bind(88)},
    {key_bind(82), kNone}, {key_bind(81), kNone}, {key_bind(80), kNone},         {key_bind(79), kNone},
    {key_bind(20), kNone}, {key_bind(8), kNone},  {key_bind(12), kNone},         {key_bind(14), kNone},
    {key_bind(13), kNone}, {key_bind(15), kNone}, {key_bind(26), kNone},         {key_bind(22), kNone},
    {key_bind(4), kNone},  {key_bind(7), kNone},
};
// Z on either trigger; the C buttons on the right stick, the stick on the left one.
constexpr Bind kN64DefaultsPad[VUI_N64_INPUTS][VUI_N64_SLOTS] = {
    {button_bind(0), kNone},     {button_bind(1), kNone},     {axis_plus_bind(4), axis_plus_bind(5)},
    {button_bind(6), kNone},     {button_bind(11), kNone},    {button_bind(12), kNone},
    {button_bind(13), kNone},    {button_bind(14), kNone},    {button_bind(9), kNone},
    {button_bind(10), kNone},    {axis_minus_bind(3), kNone}, {axis_plus_bind(3), kNone},
    {axis_minus_bind(2), kNone}, {axis_plus_bind(2), kNone},  {axis_minus_bind(1), kNone},
    {axis_plus_bind(1), kNone},  {axis_minus_bind(0), kNone}, {axis_plus_bind(0), kNone},
};

// Each line starts with '#', so read_line skips this head when the file is read back.
constexpr const char kHead[] =
    "# Halvane input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

// One table for the whole process, not one per path: once it is loaded, a get with another path
// still answers from it. vui_n64_binds_init is the call that switches files.
Bind s_binds[VUI_N64_DEVICES][VUI_N64_INPUTS][VUI_N64_SLOTS];
bool s_init = false;

const char* file_path(const char* path) {
    return path && *path ? path : kDefaultPath;
}

void reset_device(int device) {
    std::memcpy(s_binds[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof s_binds[device]);
}

// Text after the digits is ignored; the answer is false only when there is no number at all.
bool read_int(std::string_view text, long long* out) {
    const std::string s(text);
    char* end = nullptr;
    *out = std::strtoll(s.c_str(), &end, 10);
    return end != s.c_str();
}

// "none", or "<kind>:<number>"; key numbers outside 1..511 bind nothing.
bool parse_field(std::string_view field, Bind* out) {
    if (field == "none") {
        *out = kNone;
        return true;
    }
    const size_t colon = field.find(':');
    long long n = 0;
    if (colon == std::string_view::npos || !read_int(field.substr(colon + 1), &n)) return false;
    const std::string_view name = field.substr(0, colon);
    // Starts at 1 because "none" takes no number: "none:3" is not a valid field.
    for (int kind = 1; kind < 8; kind++) {
        if (name != kFieldName[kind]) continue;
        // A key number out of range still counts as read, so it clears the slot instead of leaving
        // the default there. Other kinds keep their number, limited to 32 bits.
        if (kind == VUI_N64_KEY) {
            const int32_t code = binds_scancode_from_number(field.substr(colon + 1));
            *out = code ? key_bind(code) : kNone;
        } else {
            *out = {kind, static_cast<int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX))};
        }
        return true;
    }
    return false;
}

// Takes "pad.Z.1=axis+:5" apart into device 1, input Z, slot 1 and the bind axis+ 5. Names are
// compared exactly, case included, and a blank after '=' makes the field unreadable. A line that
// does not fit is skipped and its slot keeps what it had.
void read_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') return;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view name = line.substr(0, eq);
    const size_t first = name.find('.'), last = name.rfind('.');
    // Two separate dots are needed, one on each side of the input name.
    if (first == std::string_view::npos || first == last) return;
    const std::string_view device = name.substr(0, first);
    const std::string_view input = name.substr(first + 1, last - first - 1);
    long long slot = -1;
    if (!read_int(name.substr(last + 1), &slot) || slot < 0 || slot > 1) return;
    const int d = device == "kb" ? 0 : device == "pad" ? 1 : -1;
    if (d < 0) return;
    for (int i = 0; i < VUI_N64_INPUTS; i++) {
        if (input != kN64InputKey[i]) continue;
        Bind bind;
        if (!parse_field(line.substr(eq + 1), &bind)) return;
        s_binds[d][i][slot] = bind;
        // A line for slot 0 replaces the input's whole default: "kb.Z.0=key:29" alone also drops
        // Space from slot 1. A line for slot 1 therefore has to follow the one for slot 0, which
        // is the order write uses.
        if (slot == 0) s_binds[d][i][1] = kNone;
        return;
    }
}

void load(const char* path) {
    reset_device(0);
    reset_device(1);
    // Set before the file is read, so a missing or unreadable file leaves the defaults in force
    // and is not tried again at each get.
    s_init = true;
    std::string text;
    if (binds_read_file(file_path(path), &text) != BindsRead::Ok) return;
    for (const std::string& line : binds_reader_lines(text)) read_line(line);
}

// The file is built from the table alone, so comments or unknown lines a user added are not
// carried over.
int write(const char* path) {
    std::string text = kHead;
    char line[96];
    for (int d = 0; d < VUI_N64_DEVICES; d++) {
        for (int i = 0; i < VUI_N64_INPUTS; i++) {
            for (int s = 0; s < VUI_N64_SLOTS; s++) {
                const Bind b = s_binds[d][i][s];
                // Keeps the index into kFieldName in range: a kind outside the table is written as
                // "none".
                if (b.kind <= VUI_N64_NONE || b.kind > VUI_N64_JOY_AXIS_MINUS)
                    std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDeviceName[d], kN64InputKey[i], s);
                else
                    std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDeviceName[d], kN64InputKey[i], s,
                                  kFieldName[b.kind], b.value);
                text += line;
            }
        }
    }
    if (binds_write_text(file_path(path), text)) return 1;
    // The change is already in the table, so going back to the file's contents undoes it.
    load(path);
    return 0;
}

void ensure_loaded(const char* path) {
    if (!s_init) load(path);
}

}  // namespace

void vui_n64_binds_init(const char* path) {
    // Reads the file again even when a table is already loaded.
    load(path);
}

void vui_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* value) {
    // Set before the checks, so an index out of range yields "none" and not an undefined value.
    // Either pointer may be null.
    if (kind) *kind = VUI_N64_NONE;
    if (value) *value = -1;
    if (device < 0 || device >= VUI_N64_DEVICES || input < 0 || input >= VUI_N64_INPUTS || slot < 0 ||
        slot >= VUI_N64_SLOTS)
        return;
    ensure_loaded(path);
    if (kind) *kind = s_binds[device][input][slot].kind;
    if (value) *value = s_binds[device][input][slot].value;
}

// Answers 0 only when the write failed; an index out of range changes nothing and answers 1. The
// kind is stored unchecked, and write turns an unknown one into "none".
int vui_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t value) {
    if (device < 0 || device >= VUI_N64_DEVICES || input < 0 || input >= VUI_N64_INPUTS || slot < 0 ||
        slot >= VUI_N64_SLOTS)
        return 1;
    ensure_loaded(path);
    s_binds[device][input][slot] = {kind, value};
    return write(path);
}

int vui_n64_binds_reset_device(const char* path, int device) {
    if (device < 0 || device >= VUI_N64_DEVICES) return 1;
    // The other device's binds must be in memory first, because write puts out both devices.
    ensure_loaded(path);
    reset_device(device);
    return write(path);
}

void vui_n64_binds_label(int32_t kind, int32_t value, char* out, size_t size) {
    if (!out || size == 0) return;
    static constexpr const char* kButton[] = {"A",     "B",        "X",          "Y",          "Back",
                                              "Guide", "Start",    "L3",         "R3",         "LB",
                                              "RB",    "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    static constexpr const char* kPlus[] = {"L-Stick Right", "L-Stick Down", "R-Stick Right",
                                            "R-Stick Down",  "LT",           "RT"};
    static constexpr const char* kMinus[] = {"L-Stick Left", "L-Stick Up", "R-Stick Left",
                                             "R-Stick Up",   "LT",         "RT"};
    // Both axis tables have six entries, 0 to 5; a higher number gets the general "Axis+" or
    // "Axis-".
    const bool axis = value >= 0 && value < 6;
    switch (kind) {
        case VUI_N64_KEY: {
            // SDL answers an empty name for a scancode it cannot name; the number is shown then,
            // as in "Key 300".
            const char* name = platform_sdl_get_scancode_name(value);
            if (*name)
                std::snprintf(out, size, "%s", name);
            else
                std::snprintf(out, size, "Key %d", value);
            break;
        }
        case VUI_N64_BUTTON:
            // The table covers buttons 0 to 14.
            std::snprintf(out, size, "%s", value >= 0 && value < 15 ? kButton[value] : "Button");
            break;
        case VUI_N64_AXIS_PLUS: std::snprintf(out, size, "%s", axis ? kPlus[value] : "Axis+"); break;
        case VUI_N64_AXIS_MINUS: std::snprintf(out, size, "%s", axis ? kMinus[value] : "Axis-"); break;
        // Joystick buttons and axes have no names here, so their raw numbers are shown: button 3
        // is "Btn 3".
        case VUI_N64_JOY_BUTTON: std::snprintf(out, size, "Btn %d", value); break;
        case VUI_N64_JOY_AXIS_PLUS: std::snprintf(out, size, "Axis %d+", value); break;
        case VUI_N64_JOY_AXIS_MINUS: std::snprintf(out, size, "Axis %d-", value); break;
        // A dash stands for an empty slot and for an unknown kind.
        default: std::snprintf(out, size, "\xE2\x80\x94"); break;
    }
}
