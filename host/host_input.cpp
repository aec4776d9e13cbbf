/*
 * Assigns controllers to the two slots of g_gamepad and turns their input into pad bits and
 * commands. HandleDeviceEvent finds the slot of a device by its id and passes buttons to
 * HandleGamepadInput and axes to HandleGamepadAxisInput, which feeds the triggers back in as
 * buttons. A button's command is chosen at the press and stored in the slot, so the release ends
 * the same one. The left stick is kept apart as a direction byte. Gestures must be configured
 * before PadGestureFire can report them; it reads the keyboard, button and stick state together.
 */
#include "host/host_input.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/config.h"
#include "host/host_commands.h"
#include "host/host_main.h"
#include "platform/platform_diag.h"
#include "platform/platform_gamepad.h"

int32_t g_selftest_pad = -1;
PadGesture g_rewind_gesture = {};
PadGesture g_launcher_gesture = {};

namespace {

constexpr int kSlots = 2;
// Limits the start-up listing alone; a device beyond it is included in the printed count but not
// opened there.
constexpr int kMaxListedDevices = 64;

// Names of gesture buttons and their pad bits.
struct PadName {
    const char* name;
    uint16_t bit;
};
// "select" and "back" share a bit, so "select+back" counts as one button and is no chord. The
// direction bits equal the HOST_STICK values, which lets PadGestureFire merge the stick byte
// directly.
constexpr PadName kNames[] = {
    {"b", 0x1},   {"y", 0x2},     {"select", 0x4}, {"back", 0x4},   {"start", 0x8},
    {"up", 0x10}, {"down", 0x20}, {"left", 0x40},  {"right", 0x80}, {"a", 0x100},
    {"x", 0x200}, {"l", 0x400},   {"r", 0x800},
};

HostGamepad empty_slot(int slot) {
    HostGamepad g{};
    // A negative id is the mark of an empty slot; zero would not do, as the searches treat it as a
    // device.
    g.joystick_id = -1;
    g.player = static_cast<uint8_t>(slot);
    return g;
}

int slot_of(int32_t id) {
    // The test for a non-negative id keeps a search for -1 from matching an empty slot.
    for (int s = 0; s < kSlots; s++)
        if (g_gamepad[s].joystick_id >= 0 && g_gamepad[s].joystick_id == id) return s;
    return -1;
}

bool slot_enabled(int slot) {
    return slot == 0 ? g_config.enable_gamepad1 != 0 : g_config.enable_gamepad2 != 0;
}

// Lets go of everything a slot holds, as if each button came up, so a device that leaves or
// is displaced leaves no pad bit or command held behind; then the slot is empty.
void release_and_empty(int slot) {
    HostGamepad& g = g_gamepad[slot];
    // The releases must come before the slot is emptied, because HandleGamepadInput needs the held
    // buttons and their stored commands.
    for (int b = 0; b < HOST_GAMEPAD_BUTTONS; b++)
        if (g.buttons & (1u << b)) HandleGamepadInput(slot, b, false);
    // Just the plain joystick's handle is stored in the slot. A mapped gamepad's handle is not, so
    // the removal event closes that one by id.
    if (g.raw_joystick) platform_joystick_close(static_cast<PlatformJoystick*>(g.raw_joystick));
    g = empty_slot(slot);
}

void fill_slot(int slot, int32_t id, void* raw) {
    // A slot in use is taken over: the old device's buttons are released first, so nothing it held
    // stays pressed under the new one.
    if (g_gamepad[slot].joystick_id >= 0) release_and_empty(slot);
    HostGamepad& g = g_gamepad[slot];
    g = empty_slot(slot);
    g.joystick_id = id;
    g.raw_joystick = raw;
    g.is_raw = raw ? 1 : 0;
}

// The first enabled empty slot, -1 when none.
int free_slot(void) {
    for (int s = 0; s < kSlots; s++)
        if (slot_enabled(s) && g_gamepad[s].joystick_id < 0) return s;
    return -1;
}

}  // namespace

// ---- devices ----------------------------------------------------------------------------------------

void OpenAllGamepads(void) {
    int32_t ids[kMaxListedDevices];
    const int count = platform_gamepad_joystick_ids(ids, kMaxListedDevices);
    std::printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d]\n", count,
                g_config.enable_gamepad1, g_config.enable_gamepad2);
    // The reported count can exceed the array, so the loop is bounded to the ids that fit.
    const int listed = count < kMaxListedDevices ? count : kMaxListedDevices;
    for (int i = 0; i < listed; i++) {
        const char* name = platform_gamepad_name_for_id(ids[i]);
        std::printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)",
                    platform_gamepad_is_gamepad(ids[i]) ? 1 : 0);
        OpenOneGamepad(ids[i]);
    }
    if (count == 0)
        std::printf(
            "[Gamepad] No joysticks detected; a controller plugged in later is opened when it connects.\n");
    std::fflush(stdout);
}

void OpenOneGamepad(int32_t id) {
    if (!platform_gamepad_is_gamepad(id)) {
        OpenOneJoystick(id);
        return;
    }
    PlatformGamepad* pad = platform_gamepad_open(id);
    if (!pad) {
        platform_diag(nullptr, "Could not open gamepad %d: %s\n", static_cast<int>(id),
                      platform_sdl_get_error());
        return;
    }
    // Opening counts: a second open of the same device is given back at once.
    if (slot_of(id) >= 0 || (g_selftest_pad >= 0 && id != g_selftest_pad)) {
        platform_gamepad_close(pad);
        return;
    }
    int slot = -1;
    // A device's own player index wins over free slots, even when that slot is occupied, and then
    // displaces its holder. Any index other than 0 or 1, or one whose slot is disabled, falls back
    // to the first free slot.
    const int player_index = platform_gamepad_player_index(pad);
    if (g_selftest_pad >= 0) {
        // The self-test pad takes slot 0 without asking whether that slot is enabled.
        slot = 0;
    } else if ((player_index == 0 || player_index == 1) && slot_enabled(player_index)) {
        slot = player_index;
    } else {
        slot = free_slot();
    }
    const char* name = platform_gamepad_name(pad);
    if (slot < 0) {
        // Player 0 in this message means that no slot was available.
        std::printf("Found controller '%s' assigning to player %d\n", name ? name : "(null)", 0);
        std::fflush(stdout);
        // Not kept open: every later announcement of it would open it once more.
        platform_gamepad_close(pad);
        return;
    }
    std::printf("Found controller '%s' assigning to player %d\n", name ? name : "(null)", slot + 1);
    std::fflush(stdout);
    fill_slot(slot, id, nullptr);
}

void OpenOneJoystick(int32_t id) {
    // SDL announces a mapped controller as a joystick too. Returning here leaves it to the gamepad
    // path, so it is not opened as both.
    if (platform_gamepad_is_gamepad(id)) return;
    PlatformJoystick* joystick = platform_joystick_open(id);
    if (!joystick) {
        platform_diag(nullptr, "Could not open raw joystick %d: %s\n", static_cast<int>(id),
                      platform_sdl_get_error());
        return;
    }
    // Unlike a mapped gamepad, a plain joystick takes a free slot or none and displaces nobody.
    const int slot = free_slot();
    if (slot_of(id) >= 0 || (g_selftest_pad >= 0 && id != g_selftest_pad) || slot < 0) {
        platform_joystick_close(joystick);
        return;
    }
    const char* name = platform_joystick_name(joystick);
    std::printf("Found unmapped raw joystick '%s' assigning to player %d\n", name ? name : "(null)",
                slot + 1);
    std::fflush(stdout);
    fill_slot(slot, id, joystick);
}

bool HandleDeviceEvent(const PlatformSdlEvent& event) {
    const PlatformSdlDeviceEvent& d = event.device;
    switch (event.type) {
        case PLATFORM_SDL_EVENT_GAMEPAD_ADDED: OpenOneGamepad(d.which); return true;
        case PLATFORM_SDL_EVENT_JOYSTICK_ADDED: OpenOneJoystick(d.which); return true;
        case PLATFORM_SDL_EVENT_GAMEPAD_REMOVED:
        case PLATFORM_SDL_EVENT_JOYSTICK_REMOVED:
        case PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        case PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_UP:
        case PLATFORM_SDL_EVENT_GAMEPAD_AXIS_MOTION:
        case PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_DOWN:
        case PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_UP:
        case PLATFORM_SDL_EVENT_JOYSTICK_AXIS_MOTION: break;
        default: return false;
    }
    const int slot = slot_of(d.which);
    if (slot < 0) return true;
    // SDL sends joystick events for mapped gamepads as well. Each slot listens to one family only,
    // or a single press would arrive twice, possibly under two button numbers.
    const bool raw = g_gamepad[slot].is_raw != 0;
    switch (event.type) {
        case PLATFORM_SDL_EVENT_GAMEPAD_REMOVED:
            if (!raw) {
                release_and_empty(slot);
                platform_gamepad_close(platform_gamepad_from_id(d.which));
            }
            break;
        case PLATFORM_SDL_EVENT_JOYSTICK_REMOVED:
            if (raw) release_and_empty(slot);
            break;
        case PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        case PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_UP:
            if (!raw && d.button < PLATFORM_GAMEPAD_BUTTON_COUNT) HandleGamepadInput(slot, d.button, d.down);
            break;
        case PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_DOWN:
        case PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_UP:
            // A plain joystick has no mapping, so its button number is used as if it were a
            // gamepad button number.
            if (raw && d.button < PLATFORM_GAMEPAD_BUTTON_COUNT) HandleGamepadInput(slot, d.button, d.down);
            break;
        case PLATFORM_SDL_EVENT_GAMEPAD_AXIS_MOTION:
            if (!raw) HandleGamepadAxisInput(slot, d.axis, d.value);
            break;
        case PLATFORM_SDL_EVENT_JOYSTICK_AXIS_MOTION:
            if (raw) HandleGamepadAxisInput(slot, d.axis, d.value);
            break;
        default: break;
    }
    return true;
}

void host_input_close_all(void) {
    for (int s = 0; s < kSlots; s++) {
        if (g_gamepad[s].raw_joystick)
            platform_joystick_close(static_cast<PlatformJoystick*>(g_gamepad[s].raw_joystick));
        // No releases are sent here, in contrast to release_and_empty, so g_pad_buttons keeps its
        // bits.
        g_gamepad[s] = empty_slot(s);
    }
}

bool host_input_attach_selftest_pad(void) {
    const int32_t id = platform_gamepad_attach_virtual(HOST_SELFTEST_PAD_NAME, HOST_SELFTEST_PAD_AXES,
                                                       HOST_SELFTEST_PAD_BUTTONS, true,
                                                       HOST_SELFTEST_PAD_VENDOR, HOST_SELFTEST_PAD_PRODUCT);
    if (id < 0) return false;
    if (!platform_gamepad_open(id)) {
        // A pad that cannot be opened is detached again, and g_selftest_pad stays unset so that
        // real devices are still assigned as usual.
        platform_gamepad_detach_virtual(id);
        return false;
    }
    g_selftest_pad = id;
    return true;
}

// ---- buttons and axes ---------------------------------------------------------------------------------

void HandleGamepadInput(int slot, int button, bool pressed) {
    if (slot < 0 || slot >= kSlots || button < 0 || button >= HOST_GAMEPAD_BUTTONS) return;
    HostGamepad& g = g_gamepad[slot];
    const uint32_t bit = 1u << button;
    // Drops a report that changes nothing. The flip below depends on it, and a trigger held down
    // repeats its press with each movement: after 16000, a value of 20000 ends here.
    if (((g.buttons & bit) != 0) == pressed) return;
    g.buttons ^= bit;
    unsigned command = 0;
    // The lookup sees all held buttons including the new one, so a chord can select another
    // command. Storing the result matters when the other button is let go first: the release still
    // ends the command that was started. Player 2's buttons follow player 1's, so with 17 per slot
    // button 3 is looked up as 20.
    if (pressed) {
        command = static_cast<unsigned>(
            FindCmdForGamepadButton(button + g.player * HOST_GAMEPAD_BUTTONS, g.buttons));
        g.button_command[button] = static_cast<uint16_t>(command);
    } else {
        command = g.button_command[button];
        g.button_command[button] = 0;
    }
    if (const uint32_t bit = host_command_pad_bit(command)) {
        if (pressed) {
            g_pad_buttons |= bit;
        } else {
            g_pad_buttons &= ~bit;
        }
    } else if (command != 0 && !g_overlay_modal) {
        HandleCommand(command, pressed);
    }
}

void host_input_keyboard_over_stick(void) {
    constexpr uint32_t kDirections = HOST_PAD_UP | HOST_PAD_DOWN | HOST_PAD_LEFT | HOST_PAD_RIGHT;
    // One held direction clears the whole byte, so Left on the keyboard also cancels Up on the
    // stick. The byte is computed again at the next left-stick event.
    if (g_input_state & kDirections) g_gamepad[0].stick_dpad = 0;
    if (g_input_state & (kDirections << HOST_PAD_PLAYER2_SHIFT)) g_gamepad[1].stick_dpad = 0;
}

int host_stick_angle256(int x, int y) {
    // The fraction of a quarter turn from the x axis: (c·|x||y| + y²) / (x² + 2c·|x||y| + y²).
    constexpr double c = 0.596227;
    const double ax = std::fabs(static_cast<double>(x));
    const double ay = std::fabs(static_cast<double>(y));
    const double q = c * ax * ay;
    const double den = ax * ax + 2 * q + ay * ay;
    // Along the x axis this is 0, on the diagonal (c + 1) / (2 + 2c) = 0.5 and along the y axis 1.
    // A zero vector would divide by zero, so it gets 0.
    const double f = den > 0 ? (q + ay * ay) / den : 0.0;
    const bool up = y < 0;  // SDL's y grows downwards
    double quarters;
    // Places the fraction in its quadrant, counted in quarter turns from right. Straight down is 4
    // - 1 = 3, or 192 units; down-left is 2 + 0.5, or 160.
    if (x >= 0) {
        quarters = up ? f : 4.0 - f;
    } else {
        quarters = up ? 2.0 - f : 2.0 + f;
    }
    // Pointing right gives 4.0 quarters, which is 256; the mask wraps it to 0.
    return static_cast<int>(std::lround(quarters * 64.0)) & 255;
}

uint8_t host_stick_direction(int x, int y, int deadzone) {
    // Needs 64 bits: both axes at -32768 sum to 2147483648, one more than a 32-bit int holds.
    const int64_t r2 = static_cast<int64_t>(x) * x + static_cast<int64_t>(y) * y;
    // A stick at rest points nowhere, even without a dead zone.
    if (r2 == 0 || r2 < static_cast<int64_t>(deadzone) * deadzone) return 0;
    // Eight sectors of 32 units centred on right, up-right, up, ... counter-clockwise.
    static constexpr uint8_t kSectors[8] = {
        HOST_STICK_RIGHT, HOST_STICK_UP | HOST_STICK_RIGHT,
        HOST_STICK_UP,    HOST_STICK_UP | HOST_STICK_LEFT,
        HOST_STICK_LEFT,  HOST_STICK_DOWN | HOST_STICK_LEFT,
        HOST_STICK_DOWN,  HOST_STICK_DOWN | HOST_STICK_RIGHT,
    };
    // Adding 16, half a sector, centres the sectors: 15 still gives right and 16 gives up-right.
    // Angle 250 becomes 266 >> 5 = 8, which the mask wraps back to right.
    return kSectors[((host_stick_angle256(x, y) + 16) >> 5) & 7];
}

void HandleGamepadAxisInput(int slot, int axis, int value) {
    if (slot < 0 || slot >= kSlots) return;
    HostGamepad& g = g_gamepad[slot];
    // Keeps the value within what the int16_t casts below can hold.
    if (value < -32768) value = -32768;
    if (value > 32767) value = 32767;
    switch (axis) {
        case PLATFORM_GAMEPAD_AXIS_LEFTX:
        case PLATFORM_GAMEPAD_AXIS_LEFTY:
            if (axis == PLATFORM_GAMEPAD_AXIS_LEFTX) {
                g.stick_x = static_cast<int16_t>(value);
            } else {
                g.stick_y = static_cast<int16_t>(value);
            }
            // Each event carries one axis, so the direction is worked out from the new value and
            // the stored value of the other axis.
            g.stick_dpad = host_stick_direction(g.stick_x, g.stick_y, g_config.gamepad_deadzone);
            break;
        case PLATFORM_GAMEPAD_AXIS_LEFT_TRIGGER:
        case PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER: {
            const int button = axis == PLATFORM_GAMEPAD_AXIS_LEFT_TRIGGER ? HOST_GAMEPAD_LEFT_TRIGGER
                                                                          : HOST_GAMEPAD_RIGHT_TRIGGER;
            // The gap between the two limits stops a trigger resting near one of them from
            // flickering: pressed at 16000, it stays pressed at 13000 and is released at 11999.
            if (value >= HOST_TRIGGER_PRESS) {
                HandleGamepadInput(slot, button, true);
            } else if (value < HOST_TRIGGER_RELEASE) {
                HandleGamepadInput(slot, button, false);
            }
            break;
        }
        default: break;  // the right stick
    }
}

// ---- pad gestures -------------------------------------------------------------------------------------

int PadGestureParse(const char* text, PadGesture* gesture, const char* tag, const char* key_name) {
    // The masks start empty on each call, so a second parse keeps nothing of a failed first one.
    // Empty text returns 0.
    gesture->pad_mask = 0;
    gesture->gamepad_mask = 0;
    bool unknown = false;
    const char* p = text ? text : "";
    while (*p) {
        while (*p == ' ' || *p == '+') p++;
        // Reached when the text ends in separators; without it an empty token would be reported as
        // unknown.
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ' && *p != '+') p++;
        const size_t length = static_cast<size_t>(p - start);
        char token[PAD_GESTURE_TOKEN_CHARS + 1];
        const size_t kept = length < PAD_GESTURE_TOKEN_CHARS ? length : PAD_GESTURE_TOKEN_CHARS;
        std::memcpy(token, start, kept);
        token[kept] = 0;
        bool known = false;
        // A token longer than the buffer has been cut, and the cut part must not be compared as if
        // it were the whole name.
        if (length <= PAD_GESTURE_TOKEN_CHARS) {
            // Stick clicks have no bit in the pad word, so they go into the mask of controller
            // buttons.
            if (std::strcmp(token, "l3") == 0 || std::strcmp(token, "r3") == 0) {
                gesture->gamepad_mask |= 1u << (token[0] == 'l' ? PLATFORM_GAMEPAD_BUTTON_LEFT_STICK
                                                                : PLATFORM_GAMEPAD_BUTTON_RIGHT_STICK);
                known = true;
            }
            for (const PadName& n : kNames) {
                if (!known && std::strcmp(token, n.name) == 0) {
                    gesture->pad_mask |= n.bit;
                    known = true;
                }
            }
        }
        if (!known) {
            // A token too long for any name is reported as far as it was read.
            std::printf("[%s] unknown button \"%s\" in [Controller] %s\n", tag, token, key_name);
            unknown = true;
        }
    }
    std::fflush(stdout);
    // Buttons, not words: "select+select" is one button, which no chord can be.
    return unknown ? -1 : __builtin_popcount(gesture->pad_mask) + __builtin_popcount(gesture->gamepad_mask);
}

void PadGestureConfigure(PadGesture* gesture, const char* configured, const char* default_text,
                         const char* tag, const char* key_name) {
    *gesture = PadGesture{};
    const bool has_configured = configured && configured[0];
    char text[PAD_GESTURE_TEXT_BYTES];
    // Longer text is cut to what the buffer holds; the copy also lets the lower-casing leave the
    // caller's string untouched.
    std::snprintf(text, sizeof text, "%s", has_configured ? configured : default_text);
    for (char* c = text; *c; c++) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    // Returns before the gesture is armed, so PadGestureFire stays false for it.
    if (std::strcmp(text, "none") == 0) {
        std::printf("[%s] pad gesture disabled ([Controller] %s = none)\n", tag, key_name);
        std::fflush(stdout);
        return;
    }
    // Below 2 covers an unknown token (-1), empty text (0) and a single button (1), which would
    // fire during normal play.
    if (PadGestureParse(text, gesture, tag, key_name) < 2) {
        std::printf("[%s] \"%s\" is not a usable gesture; using %s\n", tag, text, default_text);
        std::fflush(stdout);
        char fallback[PAD_GESTURE_TEXT_BYTES];
        std::snprintf(fallback, sizeof fallback, "%s", default_text);
        for (char* c = fallback; *c; c++)
            *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        // This result is not checked, so default_text must itself be a usable chord: with both
        // masks empty, PadGestureFire would take the chord as complete at all times.
        PadGestureParse(fallback, gesture, tag, key_name);
    }
    gesture->armed = 1;
}

bool PadGestureFire(PadGesture* gesture) {
    if (!gesture->armed) return false;
    // The masks hold player 1's bits, so a chord may be spread over keyboard, buttons and first
    // stick: start with r is 0x8 | 0x800 = 0x808, whichever source each comes from. Further
    // buttons held do not spoil it.
    const uint32_t pads = g_input_state | g_pad_buttons | g_gamepad[0].stick_dpad;
    const bool complete = (pads & gesture->pad_mask) == gesture->pad_mask &&
                          (g_gamepad[0].buttons & gesture->gamepad_mask) == gesture->gamepad_mask;
    if (!complete) {
        gesture->latched = 0;
        return false;
    }
    // Holding the chord gives true on the first call and false on later ones, until a call finds
    // it incomplete and clears the latch.
    if (gesture->latched) return false;
    gesture->latched = 1;
    return true;
}
