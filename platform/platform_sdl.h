// The program's one door to SDL: the operations the host and the launcher use, shaped as SDL3
// offers them (boolean results, subsystem flags, hint names and version numbers as SDL3 packs
// them), served by the SDL2 library this build links. No source outside platform/ includes an
// SDL header; windows are passed around as the opaque SDL_Window.
#pragma once

#include <cstdint>

struct SDL_Window;

// Subsystems for platform_sdl_init and friends, with SDL3's values. The gamepad subsystem brings
// the joystick one with it, video brings events.
constexpr uint32_t PLATFORM_SDL_INIT_AUDIO = 0x00000010u;
constexpr uint32_t PLATFORM_SDL_INIT_VIDEO = 0x00000020u;
constexpr uint32_t PLATFORM_SDL_INIT_JOYSTICK = 0x00000200u;
constexpr uint32_t PLATFORM_SDL_INIT_HAPTIC = 0x00001000u;
constexpr uint32_t PLATFORM_SDL_INIT_GAMEPAD = 0x00002000u;
constexpr uint32_t PLATFORM_SDL_INIT_EVENTS = 0x00004000u;
constexpr uint32_t PLATFORM_SDL_INIT_SENSOR = 0x00008000u;

// Message box kinds.
constexpr uint32_t PLATFORM_SDL_MESSAGEBOX_ERROR = 0x00000010u;
constexpr uint32_t PLATFORM_SDL_MESSAGEBOX_WARNING = 0x00000020u;
constexpr uint32_t PLATFORM_SDL_MESSAGEBOX_INFORMATION = 0x00000040u;

// A version packed as SDL3 packs it: major × 1,000,000 + minor × 1,000 + micro.
constexpr int platform_sdl_version_num(int major, int minor, int micro) {
    return major * 1000000 + minor * 1000 + micro;
}
constexpr int platform_sdl_version_major(int packed) {
    return packed / 1000000;
}
constexpr int platform_sdl_version_minor(int packed) {
    return packed / 1000 % 1000;
}
constexpr int platform_sdl_version_micro(int packed) {
    return packed % 1000;
}

// ---- platform_sdl.cpp: start and end -------------------------------------------------------
// Tells SDL that the program's own main runs (no SDL-provided entry point).
void platform_sdl_set_main_ready(void);
// Starts the subsystems in `flags` (counted: each start needs its quit). False, with the reason
// in platform_sdl_get_error(), when one cannot start or a flag names no subsystem.
bool platform_sdl_init(uint32_t flags);
// Ends one start of each subsystem in `flags`.
void platform_sdl_quit_subsystem(uint32_t flags);
// Which of `flags` run now.
uint32_t platform_sdl_was_init(uint32_t flags);
// Ends every subsystem and SDL itself.
void platform_sdl_quit(void);
// The reason of the last failure on this thread ("" when none).
const char* platform_sdl_get_error(void);

// ---- platform_sdl.cpp: hints ----------------------------------------------------------------
// Sets a hint (null value clears it); false when SDL refuses it.
bool platform_sdl_set_hint(const char* name, const char* value);
// The hint's value, or null when it has none.
const char* platform_sdl_get_hint(const char* name);

// ---- platform_sdl.cpp: versions and drivers --------------------------------------------------
// The SDL version the program was compiled against, and the version of the library in use.
int platform_sdl_version_compiled(void);
int platform_sdl_version_linked(void);
// The library's source revision text.
const char* platform_sdl_revision(void);
// Names of the running video and audio drivers, or null while that subsystem is not running.
const char* platform_sdl_current_video_driver(void);
const char* platform_sdl_current_audio_driver(void);

// ---- platform_sdl.cpp: message boxes ----------------------------------------------------------
// Shows a message box with one OK button and waits for it (window may be null). Without a
// display (neither DISPLAY nor WAYLAND_DISPLAY set) it shows nothing and answers false without
// a word, as it does when no box can be opened.
bool platform_sdl_show_simple_message_box(uint32_t flags, const char* title, const char* message,
                                          SDL_Window* window);

// ---- platform_sdl.cpp: keyboard ---------------------------------------------------------------
// Entries of the keyboard state array; every scancode is below this.
constexpr int PLATFORM_SDL_NUM_SCANCODES = 512;
// SDL's name of a scancode ("Return", "Right Shift"), "" when it has none. Needs no running
// subsystem.
const char* platform_sdl_get_scancode_name(int scancode);
// The scancode SDL knows by `name` (case ignored), 0 when it knows none.
int platform_sdl_get_scancode_from_name(const char* name);
// SDL's name of a keycode (a layout-dependent key: "A", "Return", "Keypad +"), "" when it has
// none. Needs no running subsystem.
const char* platform_sdl_get_key_name(int32_t keycode);

// ---- platform_sdl.cpp: gamepad mapping names ----------------------------------------------------
// SDL's mapping name of a gamepad button ("a", "dpup", "leftshoulder") or axis ("leftx",
// "lefttrigger"), null for a number SDL does not name. Need no running subsystem.
const char* platform_sdl_gamepad_button_name(int button);
const char* platform_sdl_gamepad_axis_name(int axis);

// ---- platform_sdl_audio.cpp: audio devices ----------------------------------------------------
// SDL2 pulls samples through a device callback: it hands the callback its own buffer, which
// must be filled whole, on SDL's audio thread.
typedef void (*PlatformSdlAudioCallback)(void* userdata, uint8_t* buffer, int bytes);
// Playback devices the running audio subsystem lists; -1 when it cannot tell.
int platform_sdl_audio_device_count(void);
// Name of playback device `index`, or null.
const char* platform_sdl_audio_device_name(int index);
// Opens the default playback device for signed 16-bit little-endian samples with `channels`
// channels, asking for `rate` Hz; SDL may choose another rate, which goes to `obtained_rate`.
// The device starts paused. 0 on failure, with the reason in platform_sdl_get_error().
uint32_t platform_sdl_open_audio_device(int rate, int channels, int frames_per_callback,
                                        PlatformSdlAudioCallback callback, void* userdata,
                                        int* obtained_rate);
void platform_sdl_pause_audio_device(uint32_t device, bool paused);
void platform_sdl_close_audio_device(uint32_t device);
// Adds `bytes` of signed 16-bit samples from `source` onto `target` at `volume` / 128, clipping.
void platform_sdl_mix_audio_s16(uint8_t* target, const uint8_t* source, uint32_t bytes, int volume);
