#include "platform/platform_sdl.h"

#include <SDL2/SDL.h>

#include "platform/platform_env.h"

namespace {

// SDL3's subsystem bits and the SDL2 bits that serve them. Only the names differ today
// (SDL2's game controller is SDL3's gamepad); the table keeps the two apart all the same.
struct SubsystemBit {
    uint32_t ours;
    uint32_t sdl2;
};
constexpr SubsystemBit kSubsystems[] = {
    {PLATFORM_SDL_INIT_AUDIO, SDL_INIT_AUDIO},
    {PLATFORM_SDL_INIT_VIDEO, SDL_INIT_VIDEO},
    {PLATFORM_SDL_INIT_JOYSTICK, SDL_INIT_JOYSTICK},
    {PLATFORM_SDL_INIT_HAPTIC, SDL_INIT_HAPTIC},
    {PLATFORM_SDL_INIT_GAMEPAD, SDL_INIT_GAMECONTROLLER},
    {PLATFORM_SDL_INIT_EVENTS, SDL_INIT_EVENTS},
    {PLATFORM_SDL_INIT_SENSOR, SDL_INIT_SENSOR},
};

uint32_t to_sdl2(uint32_t flags, uint32_t* unknown) {
    uint32_t out = 0;
    for (const SubsystemBit& s : kSubsystems) {
        if (flags & s.ours) {
            out |= s.sdl2;
            flags &= ~s.ours;
        }
    }
    if (unknown) *unknown = flags;
    return out;
}

uint32_t from_sdl2(uint32_t sdl2) {
    uint32_t out = 0;
    for (const SubsystemBit& s : kSubsystems) {
        if ((sdl2 & s.sdl2) == s.sdl2) out |= s.ours;
    }
    return out;
}

uint32_t box_flags(uint32_t flags) {
    if (flags & PLATFORM_SDL_MESSAGEBOX_ERROR) return SDL_MESSAGEBOX_ERROR;
    if (flags & PLATFORM_SDL_MESSAGEBOX_WARNING) return SDL_MESSAGEBOX_WARNING;
    return SDL_MESSAGEBOX_INFORMATION;
}

}  // namespace

void platform_sdl_set_main_ready(void) {
    SDL_SetMainReady();
}

bool platform_sdl_init(uint32_t flags) {
    uint32_t unknown = 0;
    const uint32_t sdl2 = to_sdl2(flags, &unknown);
    if (unknown != 0) {
        SDL_SetError("no such SDL subsystem: 0x%x", static_cast<unsigned>(unknown));
        return false;
    }
    return SDL_InitSubSystem(sdl2) == 0;
}

void platform_sdl_quit_subsystem(uint32_t flags) {
    SDL_QuitSubSystem(to_sdl2(flags, nullptr));
}

uint32_t platform_sdl_was_init(uint32_t flags) {
    return from_sdl2(SDL_WasInit(to_sdl2(flags, nullptr)));
}

void platform_sdl_quit(void) {
    platform_sdl_release_cursors();
    SDL_Quit();
}

const char* platform_sdl_get_error(void) {
    return SDL_GetError();
}

bool platform_sdl_set_hint(const char* name, const char* value) {
    if (!name || !name[0]) return false;
    return SDL_SetHint(name, value) == SDL_TRUE;
}

const char* platform_sdl_get_hint(const char* name) {
    if (!name || !name[0]) return nullptr;
    return SDL_GetHint(name);
}

int platform_sdl_version_compiled(void) {
    return platform_sdl_version_num(SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL);
}

int platform_sdl_version_linked(void) {
    SDL_version v;
    SDL_GetVersion(&v);
    return platform_sdl_version_num(v.major, v.minor, v.patch);
}

const char* platform_sdl_revision(void) {
    return SDL_GetRevision();
}

const char* platform_sdl_current_video_driver(void) {
    return SDL_GetCurrentVideoDriver();
}

const char* platform_sdl_current_audio_driver(void) {
    return SDL_GetCurrentAudioDriver();
}

bool platform_sdl_show_simple_message_box(uint32_t flags, const char* title, const char* message,
                                          SDL_Window* window) {
    // SDL2 would still try its X11 and Wayland boxes, each failing in its own way; without a
    // display there is nobody to show a box to.
    if (!platform_env_has_value("DISPLAY") && !platform_env_has_value("WAYLAND_DISPLAY")) return false;
    return SDL_ShowSimpleMessageBox(box_flags(flags), title ? title : "", message ? message : "", window) ==
           0;
}

static_assert(PLATFORM_SDL_NUM_SCANCODES == SDL_NUM_SCANCODES);

const char* platform_sdl_get_scancode_name(int scancode) {
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
    return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
}

int platform_sdl_get_scancode_from_name(const char* name) {
    if (!name || !*name) return 0;
    const SDL_Scancode code = SDL_GetScancodeFromName(name);
    // SDL2 also sets its error text for an unknown name; the caller only needs the 0.
    return code == SDL_SCANCODE_UNKNOWN ? 0 : static_cast<int>(code);
}

const char* platform_sdl_get_key_name(int32_t keycode) {
    if (keycode == 0) return "";
    return SDL_GetKeyName(static_cast<SDL_Keycode>(keycode));
}

uint32_t platform_sdl_get_key_from_name(const char* name) {
    if (!name || !*name) return 0;
    const SDL_Keycode key = SDL_GetKeyFromName(name);
    return key == SDLK_UNKNOWN ? 0u : static_cast<uint32_t>(key);
}

int platform_sdl_get_scancode_from_key(uint32_t key) {
    return key == 0 ? 0 : static_cast<int>(SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(key)));
}

const uint8_t* platform_sdl_get_keyboard_state(int* count) {
    int n = 0;
    const Uint8* state = SDL_GetKeyboardState(&n);
    if (count) *count = n;
    return state;
}

const char* platform_sdl_gamepad_button_name(int button) {
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return nullptr;
    return SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
}

const char* platform_sdl_gamepad_axis_name(int axis) {
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return nullptr;
    return SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
}
