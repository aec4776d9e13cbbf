// Game controllers and plain joysticks, shaped as SDL3 offers them and served by SDL2. A device
// is named by its instance id (SDL2's numbering: it starts at 0, -1 names none); a device with a
// gamepad mapping opens as a gamepad, whose buttons and axes carry SDL3's numbers (SDL2's are the
// same for buttons 0..14 and axes 0..5), any other as a plain joystick with its own numbering.
// Their events come through platform_sdl_poll_event. Needs the gamepad subsystem.
#pragma once

#include <cstdint>
#include <string>

// Opaque handles: an open gamepad and an open plain joystick.
struct PlatformGamepad;
struct PlatformJoystick;

// Gamepad buttons and axes (SDL3's numbers).
enum {
    PLATFORM_GAMEPAD_BUTTON_SOUTH = 0,
    PLATFORM_GAMEPAD_BUTTON_EAST = 1,
    PLATFORM_GAMEPAD_BUTTON_WEST = 2,
    PLATFORM_GAMEPAD_BUTTON_NORTH = 3,
    PLATFORM_GAMEPAD_BUTTON_BACK = 4,
    PLATFORM_GAMEPAD_BUTTON_GUIDE = 5,
    PLATFORM_GAMEPAD_BUTTON_START = 6,
    PLATFORM_GAMEPAD_BUTTON_LEFT_STICK = 7,
    PLATFORM_GAMEPAD_BUTTON_RIGHT_STICK = 8,
    PLATFORM_GAMEPAD_BUTTON_LEFT_SHOULDER = 9,
    PLATFORM_GAMEPAD_BUTTON_RIGHT_SHOULDER = 10,
    PLATFORM_GAMEPAD_BUTTON_DPAD_UP = 11,
    PLATFORM_GAMEPAD_BUTTON_DPAD_DOWN = 12,
    PLATFORM_GAMEPAD_BUTTON_DPAD_LEFT = 13,
    PLATFORM_GAMEPAD_BUTTON_DPAD_RIGHT = 14,
    PLATFORM_GAMEPAD_BUTTON_COUNT = 15,
    // SDL3 numbers 26 buttons; SDL2 knows the first 21 of them (the same ones, in the same
    // order: misc, four paddles, touchpad), so buttons 21..25 always read as up.
    PLATFORM_GAMEPAD_BUTTON_MAX = 26,
};
enum {
    PLATFORM_GAMEPAD_AXIS_LEFTX = 0,
    PLATFORM_GAMEPAD_AXIS_LEFTY = 1,
    PLATFORM_GAMEPAD_AXIS_RIGHTX = 2,
    PLATFORM_GAMEPAD_AXIS_RIGHTY = 3,
    PLATFORM_GAMEPAD_AXIS_LEFT_TRIGGER = 4,
    PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER = 5,
    PLATFORM_GAMEPAD_AXIS_COUNT = 6,
};

// ---- devices ------------------------------------------------------------------------------------
// The ids of the devices attached now, at most `capacity` of them into `ids`; the number
// attached (which may exceed `capacity`).
int platform_gamepad_joystick_ids(int32_t* ids, int capacity);
// The device has a gamepad mapping.
bool platform_gamepad_is_gamepad(int32_t id);
// The device's name, null when it has none or is not attached.
const char* platform_gamepad_name_for_id(int32_t id);
// The device's player index as SDL assigns it, -1 when it has none.
int platform_gamepad_player_index_for_id(int32_t id);
// The device's GUID as SDL writes it (32 hex digits) into `out` (cut to fit `capacity`, always
// terminated); "" when the device is not attached.
void platform_gamepad_guid_for_id(int32_t id, char* out, int capacity);

// Opens the device as a gamepad; null with the reason in platform_sdl_get_error().
PlatformGamepad* platform_gamepad_open(int32_t id);
// The open gamepad of that id, or null.
PlatformGamepad* platform_gamepad_from_id(int32_t id);
void platform_gamepad_close(PlatformGamepad* gamepad);
// The device's name (not its mapping's), null when it has none.
const char* platform_gamepad_name(PlatformGamepad* gamepad);
// The gamepad's player index, -1 for none.
int platform_gamepad_player_index(PlatformGamepad* gamepad);
// SDL's mapping text of the gamepad, "" when it has none.
std::string platform_gamepad_mapping(PlatformGamepad* gamepad);
// The state SDL last saw (events pumped since a change show it): whether button 0..25 is held
// (false for other numbers), and axis 0..5 (sticks -32768..32767, triggers 0..32767; 0 for
// other numbers).
bool platform_gamepad_button(PlatformGamepad* gamepad, int button);
int16_t platform_gamepad_axis(PlatformGamepad* gamepad, int axis);

// The gamepad's gyro (needs the sensor subsystem): whether it has one; switching it on or off
// (false when SDL refuses); its three rates in radians per second, about the x, y and z axes
// (false when it is off or cannot be read).
bool platform_gamepad_has_gyro(PlatformGamepad* gamepad);
bool platform_gamepad_set_gyro_enabled(PlatformGamepad* gamepad, bool enabled);
bool platform_gamepad_read_gyro(PlatformGamepad* gamepad, float rates[3]);

// Opens the device as a plain joystick; null with the reason.
PlatformJoystick* platform_joystick_open(int32_t id);
void platform_joystick_close(PlatformJoystick* joystick);
const char* platform_joystick_name(PlatformJoystick* joystick);

// ---- virtual devices ----------------------------------------------------------------------------
// Attaches a virtual device with `axes` axes and `buttons` buttons; with `gamepad` set it
// describes itself as a game controller of the given vendor and product, which SDL maps as a
// gamepad with the usual layout (buttons 0..14, axes 0..5). Its id, or -1 with the reason.
int32_t platform_gamepad_attach_virtual(const char* name, int axes, int buttons, bool gamepad,
                                        uint16_t vendor, uint16_t product);
// Detaches it; its removal events follow.
bool platform_gamepad_detach_virtual(int32_t id);
// Sets an input of an attached virtual device (it must be open as a gamepad or joystick); the
// events of the change come with the next poll. A trigger reads 0..32767 as a gamepad axis: the
// virtual device's raw value v gives (v + 32768) × 32767 / 65535.
bool platform_gamepad_set_virtual_button(int32_t id, int button, bool down);
bool platform_gamepad_set_virtual_axis(int32_t id, int axis, int16_t value);
