// Game controllers in the host: the two player slots of g_gamepad (host_main.h), how devices are
// opened and assigned to them, how their buttons, sticks and triggers become pad bits of
// g_pad_buttons and hotkey commands, and the pad gestures (button chords held on the first
// controller) that ask for the rewind filmstrip and the in-game launcher. Main thread only.
#pragma once

#include <cstdint>

#include "platform/platform_sdl.h"

// Virtual buttons 15 and 16 of a slot: the left and right triggers.
constexpr int HOST_GAMEPAD_LEFT_TRIGGER = 15;
constexpr int HOST_GAMEPAD_RIGHT_TRIGGER = 16;
// Trigger values from this press, below the release value release; between them nothing changes.
constexpr int HOST_TRIGGER_PRESS = 16000;
constexpr int HOST_TRIGGER_RELEASE = 12000;
// Pad direction bits of a slot's stick byte.
constexpr uint8_t HOST_STICK_UP = 0x10;
constexpr uint8_t HOST_STICK_DOWN = 0x20;
constexpr uint8_t HOST_STICK_LEFT = 0x40;
constexpr uint8_t HOST_STICK_RIGHT = 0x80;

// The virtual pad of the diagnostics self-test: its shape and identity (a pair that SDL maps as
// a game controller with the usual layout).
constexpr const char HOST_SELFTEST_PAD_NAME[] = "pellory self-test pad";
constexpr int HOST_SELFTEST_PAD_AXES = 6;
constexpr int HOST_SELFTEST_PAD_BUTTONS = 15;
constexpr uint16_t HOST_SELFTEST_PAD_VENDOR = 0x045E;
constexpr uint16_t HOST_SELFTEST_PAD_PRODUCT = 0x028E;

// The virtual self-test pad's id, -1 while there is none. It always takes slot 0, and no other
// device is assigned while it exists.
extern int32_t g_selftest_pad;

// A chord of pad bits (held on the keyboard, a controller or the first stick together) and
// controller buttons (held on slot 0, for the stick clicks).
struct PadGesture {
    uint16_t pad_mask;
    uint32_t gamepad_mask;
    uint8_t armed;
    uint8_t latched;  // fired, and the chord is still complete
};
extern PadGesture g_rewind_gesture;
extern PadGesture g_launcher_gesture;
constexpr int PAD_GESTURE_TEXT_BYTES = 64;
constexpr int PAD_GESTURE_TOKEN_CHARS = 23;

// ---- host_input.cpp: devices ----------------------------------------------------------------------
// Lists the devices SDL reports and opens each.
void OpenAllGamepads(void);
// Opens a mapped device and gives it a slot (a device without a mapping goes to
// OpenOneJoystick).
void OpenOneGamepad(int32_t id);
// Opens a device without a gamepad mapping as a plain joystick and gives it a free slot.
void OpenOneJoystick(int32_t id);
// Device events: additions, removals, buttons and axes. False for every other kind; events of a
// device in neither slot are taken without effect.
bool HandleDeviceEvent(const PlatformSdlEvent& event);
// Closes the plain joysticks of both slots and empties them (shutdown, tests).
void host_input_close_all(void);
// Step 36 of the start-up: attaches the virtual self-test pad and opens it; false when that fails.
bool host_input_attach_selftest_pad(void);

// ---- host_input.cpp: buttons and axes -------------------------------------------------------------
// Button 0..16 of a slot went down or up.
void HandleGamepadInput(int slot, int button, bool pressed);
// Axis 0..5 of a slot moved: the left stick's direction, the triggers as buttons 15 and 16.
void HandleGamepadAxisInput(int slot, int axis, int value);
// Directions held on the keyboard win over the stick: a player holding one in g_input_state
// clears the stick byte of that player's slot.
void host_input_keyboard_over_stick(void);
// The stick's direction bits for a vector (SDL's y axis points down): none inside the dead
// zone, else the one of eight 45° sectors the vector's angle falls in.
uint8_t host_stick_direction(int x, int y, int deadzone);
// The stick's angle in 1/256 turns, counter-clockwise from right with up at 64, by a fast
// rational approximation of atan2.
int host_stick_angle256(int x, int y);

// ---- host_input.cpp: pad gestures -----------------------------------------------------------------
// Sets up a gesture from the configured text (empty: the default): "none" disables it, a text
// that is no usable chord of two or more known buttons falls back to the default with a message.
void PadGestureConfigure(PadGesture* gesture, const char* configured, const char* default_text,
                         const char* tag, const char* key_name);
// Parses a chord (tokens split at spaces and '+', lower case) into the gesture's masks: the
// number of buttons, -1 when a token is unknown (reported).
int PadGestureParse(const char* text, PadGesture* gesture, const char* tag, const char* key_name);
// True once when an armed gesture's chord becomes complete; it fires again only after the chord
// was broken.
bool PadGestureFire(PadGesture* gesture);
