/*
 * Wraps SDL2's controller, joystick and virtual-device calls behind opaque handles and instance
 * ids. SDL2 addresses attached devices by list position, which shifts as devices come and go, so
 * the calls that query, open or detach by id look the position up anew instead of keeping it.
 * Calls on an open device cast the handle straight back to SDL's own object, while
 * platform_gamepad_from_id and the virtual input setters ask SDL for the open device of an id. No
 * state is kept here; SDL owns the device list, the handles and the error text.
 */
#include "platform/platform_gamepad.h"

#include <SDL2/SDL.h>

// platform_gamepad_button and platform_gamepad_axis cast the caller's number to SDL's enum without
// a lookup table, so a differing number must stop the build instead of reading another input.
static_assert(static_cast<int>(PLATFORM_GAMEPAD_BUTTON_SOUTH) == SDL_CONTROLLER_BUTTON_A &&
              static_cast<int>(PLATFORM_GAMEPAD_BUTTON_BACK) == SDL_CONTROLLER_BUTTON_BACK &&
              static_cast<int>(PLATFORM_GAMEPAD_BUTTON_START) == SDL_CONTROLLER_BUTTON_START &&
              static_cast<int>(PLATFORM_GAMEPAD_BUTTON_LEFT_SHOULDER) == SDL_CONTROLLER_BUTTON_LEFTSHOULDER &&
              static_cast<int>(PLATFORM_GAMEPAD_BUTTON_DPAD_RIGHT) == SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
// Past the D-pad SDL2 has its own buttons 15 to 20. Its count must not exceed ours, because
// platform_gamepad_button uses SDL's count as the upper limit.
static_assert(SDL_CONTROLLER_BUTTON_MISC1 == 15 && SDL_CONTROLLER_BUTTON_TOUCHPAD == 20 &&
              static_cast<int>(SDL_CONTROLLER_BUTTON_MAX) <= static_cast<int>(PLATFORM_GAMEPAD_BUTTON_MAX));
static_assert(static_cast<int>(PLATFORM_GAMEPAD_AXIS_LEFTX) == SDL_CONTROLLER_AXIS_LEFTX &&
              static_cast<int>(PLATFORM_GAMEPAD_AXIS_LEFT_TRIGGER) == SDL_CONTROLLER_AXIS_TRIGGERLEFT &&
              static_cast<int>(PLATFORM_GAMEPAD_AXIS_RIGHT_TRIGGER) == SDL_CONTROLLER_AXIS_TRIGGERRIGHT);

namespace {

// SDL2 opens and describes devices by their place in its current list.
int index_of(int32_t id) {
    // SDL also answers -1 for a position it cannot look up, so without this test an id of -1 could
    // match such an entry.
    if (id < 0) return -1;
    // A negative count, SDL's sign of failure, skips the loop and ends as "not found".
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; i++) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    }
    return -1;
}

// The scan itself leaves no reason behind when nothing matches; callers that promise one in SDL's
// error text come through here, the plain queries use index_of.
int index_or_error(int32_t id) {
    const int index = index_of(id);
    if (index < 0) SDL_SetError("no device with id %d", static_cast<int>(id));
    return index;
}

// The handle types are never defined: each pointer is SDL's own object under another name, so it
// may only be cast back, never dereferenced or deleted.
SDL_GameController* as_sdl(PlatformGamepad* g) {
    return reinterpret_cast<SDL_GameController*>(g);
}
SDL_Joystick* as_sdl(PlatformJoystick* j) {
    return reinterpret_cast<SDL_Joystick*>(j);
}

}  // namespace

int platform_gamepad_joystick_ids(int32_t* ids, int capacity) {
    const int n = SDL_NumJoysticks();
    if (n < 0) return 0;
    // A null `ids` only counts. With three devices and a capacity of 2, two ids are written and 3
    // is returned, so the caller can tell that its buffer was too small.
    for (int i = 0; i < n && ids && i < capacity; i++) ids[i] = SDL_JoystickGetDeviceInstanceID(i);
    return n;
}

bool platform_gamepad_is_gamepad(int32_t id) {
    const int index = index_of(id);
    return index >= 0 && SDL_IsGameController(index) == SDL_TRUE;
}

const char* platform_gamepad_name_for_id(int32_t id) {
    const int index = index_of(id);
    return index < 0 ? nullptr : SDL_JoystickNameForIndex(index);
}

int platform_gamepad_player_index_for_id(int32_t id) {
    const int index = index_of(id);
    return index < 0 ? -1 : SDL_JoystickGetDevicePlayerIndex(index);
}

void platform_gamepad_guid_for_id(int32_t id, char* out, int capacity) {
    if (!out || capacity < 1) return;
    // Terminated before the lookup, so an unknown id leaves an empty string instead of the
    // buffer's old content.
    out[0] = '\0';
    const int index = index_of(id);
    if (index >= 0) SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), out, capacity);
}

PlatformGamepad* platform_gamepad_open(int32_t id) {
    const int index = index_or_error(id);
    if (index < 0) return nullptr;
    // SDL counts references: opening a device that is already open gives the same object again,
    // and each successful open needs its own close.
    return reinterpret_cast<PlatformGamepad*>(SDL_GameControllerOpen(index));
}

// Takes no new reference, so the result is borrowed and must not be closed on account of this
// call.
PlatformGamepad* platform_gamepad_from_id(int32_t id) {
    return reinterpret_cast<PlatformGamepad*>(SDL_GameControllerFromInstanceID(id));
}

void platform_gamepad_close(PlatformGamepad* gamepad) {
    if (gamepad) SDL_GameControllerClose(as_sdl(gamepad));
}

const char* platform_gamepad_name(PlatformGamepad* gamepad) {
    // The device's own name: SDL2's controller name is its mapping's, which devices of one
    // vendor and product share.
    return gamepad ? SDL_JoystickName(SDL_GameControllerGetJoystick(as_sdl(gamepad))) : nullptr;
}

int platform_gamepad_player_index(PlatformGamepad* gamepad) {
    return gamepad ? SDL_GameControllerGetPlayerIndex(as_sdl(gamepad)) : -1;
}

std::string platform_gamepad_mapping(PlatformGamepad* gamepad) {
    if (!gamepad) return {};
    char* mapping = SDL_GameControllerMapping(as_sdl(gamepad));
    if (!mapping) return {};
    // SDL allocates the mapping text for the caller; it is copied first and then released with
    // SDL's own deallocator.
    std::string text(mapping);
    SDL_free(mapping);
    return text;
}

bool platform_gamepad_button(PlatformGamepad* gamepad, int button) {
    // SDL's limit is 21, so 20 is still asked of SDL, while 21 to 25 fail here and read as up
    // before an invalid enum value is formed.
    if (!gamepad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
    return SDL_GameControllerGetButton(as_sdl(gamepad), static_cast<SDL_GameControllerButton>(button)) != 0;
}

int16_t platform_gamepad_axis(PlatformGamepad* gamepad, int axis) {
    if (!gamepad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return SDL_GameControllerGetAxis(as_sdl(gamepad), static_cast<SDL_GameControllerAxis>(axis));
}

bool platform_gamepad_has_gyro(PlatformGamepad* gamepad) {
    return gamepad && SDL_GameControllerHasSensor(as_sdl(gamepad), SDL_SENSOR_GYRO) == SDL_TRUE;
}

bool platform_gamepad_set_gyro_enabled(PlatformGamepad* gamepad, bool enabled) {
    return gamepad && SDL_GameControllerSetSensorEnabled(as_sdl(gamepad), SDL_SENSOR_GYRO,
                                                         enabled ? SDL_TRUE : SDL_FALSE) == 0;
}

bool platform_gamepad_read_gyro(PlatformGamepad* gamepad, float rates[3]) {
    // The 3 is the number of floats SDL may write, so `rates` must have room for all of them.
    return gamepad && rates &&
           SDL_GameControllerGetSensorData(as_sdl(gamepad), SDL_SENSOR_GYRO, rates, 3) == 0;
}

PlatformJoystick* platform_joystick_open(int32_t id) {
    const int index = index_or_error(id);
    if (index < 0) return nullptr;
    return reinterpret_cast<PlatformJoystick*>(SDL_JoystickOpen(index));
}

void platform_joystick_close(PlatformJoystick* joystick) {
    if (joystick) SDL_JoystickClose(as_sdl(joystick));
}

const char* platform_joystick_name(PlatformJoystick* joystick) {
    return joystick ? SDL_JoystickName(as_sdl(joystick)) : nullptr;
}

int32_t platform_gamepad_attach_virtual(const char* name, int axes, int buttons, bool gamepad,
                                        uint16_t vendor, uint16_t product) {
    SDL_VirtualJoystickDesc desc;
    // Fields not set below stay zero, which leaves the optional callbacks null and the button and
    // axis masks empty.
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(gamepad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN);
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return -1;
    // Attaching yields a list position, which is turned into the lasting id at once, before a
    // later change to the list can shift it.
    return SDL_JoystickGetDeviceInstanceID(index);
}

bool platform_gamepad_detach_virtual(int32_t id) {
    const int index = index_or_error(id);
    return index >= 0 && SDL_JoystickDetachVirtual(index) == 0;
}

bool platform_gamepad_set_virtual_button(int32_t id, int button, bool down) {
    // Finds open devices only: an attached device that nobody has opened fails here although its
    // id is valid. Opening it as a gamepad is enough, since that opens the joystick beneath it.
    SDL_Joystick* j = SDL_JoystickFromInstanceID(id);
    if (!j) {
        SDL_SetError("device %d is not open", static_cast<int>(id));
        return false;
    }
    return SDL_JoystickSetVirtualButton(j, button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
}

bool platform_gamepad_set_virtual_axis(int32_t id, int axis, int16_t value) {
    SDL_Joystick* j = SDL_JoystickFromInstanceID(id);
    if (!j) {
        SDL_SetError("device %d is not open", static_cast<int>(id));
        return false;
    }
    return SDL_JoystickSetVirtualAxis(j, axis, value) == 0;
}
