// The program's one door to SDL: the operations the host and the launcher use, shaped as SDL3
// offers them (boolean results, subsystem flags, hint names and version numbers as SDL3 packs
// them), served by the SDL2 library this build links. No source outside platform/ includes an
// SDL header; windows are passed around as the opaque SDL_Window.
#pragma once

#include <cstdint>
#include <string>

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
// a word, as it does when no box can be opened. A terminate request (SIGTERM, SIGINT) while the
// box shows closes it at once and answers false; the request then goes where it went before the
// box (SDL's quit event, or the default action, which ends the process). Uses fork hooks and a
// shared page of its own; call it from one thread at a time.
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
// The keycode SDL knows by `name` ("Return", "F5", "a"), 0 when it knows none; and the scancode
// that produces a keycode in the current layout, 0 when none does.
uint32_t platform_sdl_get_key_from_name(const char* name);
int platform_sdl_get_scancode_from_key(uint32_t key);
// The keys held now, one byte per scancode (non-zero while down), as events have left them;
// `count` (when given) receives the entries. Valid while the video subsystem runs.
const uint8_t* platform_sdl_get_keyboard_state(int* count);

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

// ---- platform_sdl_video.cpp: windows ------------------------------------------------------------
struct SDL_Renderer;
struct SDL_Texture;

// Window flags with SDL3's values.
constexpr uint64_t PLATFORM_SDL_WINDOW_FULLSCREEN = 0x00000001u;
constexpr uint64_t PLATFORM_SDL_WINDOW_OPENGL = 0x00000002u;
constexpr uint64_t PLATFORM_SDL_WINDOW_HIDDEN = 0x00000008u;
constexpr uint64_t PLATFORM_SDL_WINDOW_BORDERLESS = 0x00000010u;
constexpr uint64_t PLATFORM_SDL_WINDOW_RESIZABLE = 0x00000020u;
constexpr uint64_t PLATFORM_SDL_WINDOW_MINIMIZED = 0x00000040u;
constexpr uint64_t PLATFORM_SDL_WINDOW_MAXIMIZED = 0x00000080u;
constexpr uint64_t PLATFORM_SDL_WINDOW_INPUT_FOCUS = 0x00000200u;  // read only: has keyboard focus
constexpr uint64_t PLATFORM_SDL_WINDOW_HIGH_PIXEL_DENSITY = 0x00002000u;
// A window position that lets the system choose, or centres on the primary display.
constexpr int PLATFORM_SDL_WINDOWPOS_UNDEFINED = 0x1FFF0000;
constexpr int PLATFORM_SDL_WINDOWPOS_CENTERED = 0x2FFF0000;

struct PlatformSdlRect {
    int x, y, w, h;
};
struct PlatformSdlFRect {
    float x, y, w, h;
};

// Creates a window of `w` × `h` at (x, y) (either may be one of the two positions above); null
// with the reason in platform_sdl_get_error().
SDL_Window* platform_sdl_create_window(const char* title, int x, int y, int w, int h, uint64_t flags);
void platform_sdl_destroy_window(SDL_Window* window);
uint64_t platform_sdl_get_window_flags(SDL_Window* window);
void platform_sdl_get_window_size(SDL_Window* window, int* w, int* h);
bool platform_sdl_set_window_size(SDL_Window* window, int w, int h);
bool platform_sdl_set_window_position(SDL_Window* window, int x, int y);
// Desktop fullscreen on, or back to a window.
bool platform_sdl_set_window_fullscreen(SDL_Window* window, bool fullscreen);
// Shows or hides the mouse cursor over the program's windows.
bool platform_sdl_show_cursor(bool shown);
void platform_sdl_get_window_position(SDL_Window* window, int* x, int* y);
// Refresh rate of the current mode of the window's display in Hz (SDL2 knows whole numbers
// only); 0 when unknown.
int platform_sdl_window_display_refresh_hz(SDL_Window* window);
// The usable area of the window's display (without task bars and docks); false when unknown.
bool platform_sdl_window_usable_bounds(SDL_Window* window, PlatformSdlRect* out);
// Sizes of the window's decorations; false when the window system does not tell.
bool platform_sdl_get_window_borders_size(SDL_Window* window, int* top, int* left, int* bottom, int* right);
// The usable area of the primary display; false when unknown.
bool platform_sdl_primary_usable_bounds(PlatformSdlRect* out);
// The content scale of the window's display. SDL2 has none: the drawable's width over the
// window's when above 1 (a system that sizes windows in points), else the display's horizontal
// DPI over 96, else 1.
float platform_sdl_window_display_scale(SDL_Window* window);
// Centres the window on the display it is on.
void platform_sdl_center_window(SDL_Window* window);
void platform_sdl_maximize_window(SDL_Window* window);
// Hides the window, or shows it again and raises it above the others (nothing for null).
void platform_sdl_hide_window(SDL_Window* window);
void platform_sdl_show_and_raise_window(SDL_Window* window);
// Sets the window's icon from 8-bit RGBA rows, top row first; false when SDL refuses it.
bool platform_sdl_set_window_icon_rgba(SDL_Window* window, const uint8_t* rgba, int w, int h);
// Moves the mouse pointer to (x, y) of the window.
void platform_sdl_warp_mouse_in_window(SDL_Window* window, float x, float y);

// ---- platform_sdl_video.cpp: the 2D renderer ------------------------------------------------------
// Render drivers the library offers, in its order of preference.
int platform_sdl_num_render_drivers(void);
// Name of driver `index` ("opengl", "software" ...), null outside the list.
const char* platform_sdl_render_driver(int index);
// Creates a renderer for the window: the named driver, or with a null name the one the hint
// SDL_RENDER_DRIVER names, else the library's first choice. Null with the reason on failure.
SDL_Renderer* platform_sdl_create_renderer(SDL_Window* window, const char* driver);
void platform_sdl_destroy_renderer(SDL_Renderer* renderer);
// Name of the renderer's driver, null when unknown.
const char* platform_sdl_renderer_name(SDL_Renderer* renderer);
// 0 off, 1 every display refresh. SDL2 has no adaptive mode: -1 and other values are refused.
bool platform_sdl_set_render_vsync(SDL_Renderer* renderer, int vsync);
bool platform_sdl_get_render_vsync(SDL_Renderer* renderer, int* vsync);
bool platform_sdl_get_render_output_size(SDL_Renderer* renderer, int* w, int* h);
bool platform_sdl_set_render_draw_color(SDL_Renderer* renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
bool platform_sdl_render_clear(SDL_Renderer* renderer);
enum PlatformSdlBlendMode { PLATFORM_SDL_BLENDMODE_NONE = 0, PLATFORM_SDL_BLENDMODE_BLEND = 1 };
// How the fills below meet the target: copied, or blended by their alpha.
bool platform_sdl_set_render_draw_blend_mode(SDL_Renderer* renderer, PlatformSdlBlendMode mode);
// Fills `rect` (null: the whole target) with the draw colour.
bool platform_sdl_render_fill_rect(SDL_Renderer* renderer, const PlatformSdlFRect* rect);
// Draws `src` of the texture (null: all of it) into `dst` of the target (null: all of it).
bool platform_sdl_render_texture(SDL_Renderer* renderer, SDL_Texture* texture, const PlatformSdlFRect* src,
                                 const PlatformSdlFRect* dst);
bool platform_sdl_render_present(SDL_Renderer* renderer);
// Reads the current target (all of it) as 0xAARRGGBB pixels, rows `pitch` bytes apart; what a
// test compares with what it drew. Read it before the present: after it the back buffer of some
// drivers is undefined.
bool platform_sdl_render_read_pixels(SDL_Renderer* renderer, uint32_t* pixels, int pitch);

// ---- platform_sdl_video.cpp: textures ---------------------------------------------------------
// A streaming texture of 32-bit pixels 0xAARRGGBB; null with the reason on failure.
SDL_Texture* platform_sdl_create_streaming_texture(SDL_Renderer* renderer, int w, int h);
void platform_sdl_destroy_texture(SDL_Texture* texture);
bool platform_sdl_get_texture_size(SDL_Texture* texture, int* w, int* h);
// Nearest-neighbour sampling, or linear with `linear` set.
bool platform_sdl_set_texture_scale_mode(SDL_Texture* texture, bool linear);
bool platform_sdl_set_texture_blend_mode(SDL_Texture* texture, PlatformSdlBlendMode mode);
// Locks `rect` (null: all of it) for writing; the pixels and the pitch in bytes come back.
bool platform_sdl_lock_texture(SDL_Texture* texture, const PlatformSdlRect* rect, void** pixels, int* pitch);
void platform_sdl_unlock_texture(SDL_Texture* texture);
// Copies a whole image of the texture's size, rows `pitch` bytes apart.
bool platform_sdl_update_texture(SDL_Texture* texture, const void* pixels, int pitch);

// ---- platform_sdl_events.cpp: events ------------------------------------------------------------
// Event kinds with SDL3's numbers. SDL2's one window event with a sub-kind becomes SDL3's own
// kind per change; events of other kinds are not handed out (the poll skips them).
enum PlatformSdlEventType : uint32_t {
    PLATFORM_SDL_EVENT_NONE = 0,
    PLATFORM_SDL_EVENT_QUIT = 0x100,
    PLATFORM_SDL_EVENT_WINDOW_SHOWN = 0x202,
    PLATFORM_SDL_EVENT_WINDOW_HIDDEN = 0x203,
    PLATFORM_SDL_EVENT_WINDOW_EXPOSED = 0x204,
    PLATFORM_SDL_EVENT_WINDOW_MOVED = 0x205,    // data1, data2: the new position
    PLATFORM_SDL_EVENT_WINDOW_RESIZED = 0x206,  // data1, data2: the new size (any size change)
    PLATFORM_SDL_EVENT_WINDOW_MINIMIZED = 0x209,
    PLATFORM_SDL_EVENT_WINDOW_MAXIMIZED = 0x20A,
    PLATFORM_SDL_EVENT_WINDOW_RESTORED = 0x20B,
    PLATFORM_SDL_EVENT_WINDOW_MOUSE_ENTER = 0x20C,
    PLATFORM_SDL_EVENT_WINDOW_MOUSE_LEAVE = 0x20D,
    PLATFORM_SDL_EVENT_WINDOW_FOCUS_GAINED = 0x20E,
    PLATFORM_SDL_EVENT_WINDOW_FOCUS_LOST = 0x20F,
    PLATFORM_SDL_EVENT_WINDOW_CLOSE_REQUESTED = 0x210,
    PLATFORM_SDL_EVENT_WINDOW_HIT_TEST = 0x211,
    PLATFORM_SDL_EVENT_WINDOW_ICCPROF_CHANGED = 0x212,
    PLATFORM_SDL_EVENT_WINDOW_DISPLAY_CHANGED = 0x213,  // data1: the new display's index
    PLATFORM_SDL_EVENT_KEY_DOWN = 0x300,
    PLATFORM_SDL_EVENT_KEY_UP = 0x301,
    PLATFORM_SDL_EVENT_TEXT_INPUT = 0x303,
    PLATFORM_SDL_EVENT_MOUSE_MOTION = 0x400,
    PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN = 0x401,
    PLATFORM_SDL_EVENT_MOUSE_BUTTON_UP = 0x402,
    PLATFORM_SDL_EVENT_MOUSE_WHEEL = 0x403,
    // Devices (platform/platform_gamepad.h): `device.which` is the device's id in every kind.
    PLATFORM_SDL_EVENT_JOYSTICK_AXIS_MOTION = 0x600,  // plain joystick: device.axis, device.value
    PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_DOWN = 0x603,  // device.button
    PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_UP = 0x604,
    PLATFORM_SDL_EVENT_JOYSTICK_ADDED = 0x605,
    PLATFORM_SDL_EVENT_JOYSTICK_REMOVED = 0x606,
    PLATFORM_SDL_EVENT_GAMEPAD_AXIS_MOTION = 0x650,  // gamepad: device.axis, device.value
    PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN = 0x651,  // device.button
    PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_UP = 0x652,
    PLATFORM_SDL_EVENT_GAMEPAD_ADDED = 0x653,
    PLATFORM_SDL_EVENT_GAMEPAD_REMOVED = 0x654,
};
// True for the window kinds above (SDL3 keeps them in 0x202..0x2FF).
constexpr bool platform_sdl_is_window_event(uint32_t type) {
    return type >= 0x202 && type <= 0x2FF;
}

// Modifier bits of a key event and of platform_sdl_get_mod_state (SDL3's values).
constexpr uint16_t PLATFORM_SDL_KMOD_LSHIFT = 0x0001;
constexpr uint16_t PLATFORM_SDL_KMOD_RSHIFT = 0x0002;
constexpr uint16_t PLATFORM_SDL_KMOD_LCTRL = 0x0040;
constexpr uint16_t PLATFORM_SDL_KMOD_RCTRL = 0x0080;
constexpr uint16_t PLATFORM_SDL_KMOD_LALT = 0x0100;
constexpr uint16_t PLATFORM_SDL_KMOD_RALT = 0x0200;
constexpr uint16_t PLATFORM_SDL_KMOD_LGUI = 0x0400;
constexpr uint16_t PLATFORM_SDL_KMOD_RGUI = 0x0800;
constexpr uint16_t PLATFORM_SDL_KMOD_NUM = 0x1000;
constexpr uint16_t PLATFORM_SDL_KMOD_CAPS = 0x2000;
constexpr uint16_t PLATFORM_SDL_KMOD_MODE = 0x4000;
constexpr uint16_t PLATFORM_SDL_KMOD_SCROLL = 0x8000;
constexpr uint16_t PLATFORM_SDL_KMOD_SHIFT = PLATFORM_SDL_KMOD_LSHIFT | PLATFORM_SDL_KMOD_RSHIFT;
constexpr uint16_t PLATFORM_SDL_KMOD_CTRL = PLATFORM_SDL_KMOD_LCTRL | PLATFORM_SDL_KMOD_RCTRL;
constexpr uint16_t PLATFORM_SDL_KMOD_ALT = PLATFORM_SDL_KMOD_LALT | PLATFORM_SDL_KMOD_RALT;

// Mouse buttons (1 left, 2 middle, 3 right, 4 and 5 the side buttons).
constexpr uint8_t PLATFORM_SDL_BUTTON_LEFT = 1;
constexpr uint8_t PLATFORM_SDL_BUTTON_MIDDLE = 2;
constexpr uint8_t PLATFORM_SDL_BUTTON_RIGHT = 3;

struct PlatformSdlKeyboardEvent {
    int32_t scancode;  // physical key
    uint32_t key;      // keycode of the current layout (scancode keys carry bit 30)
    uint16_t mod;      // modifiers held, PLATFORM_SDL_KMOD_*
    bool down;
    bool repeat;  // an automatic repeat of a key held down
};
struct PlatformSdlMouseButtonEvent {
    uint8_t button;
    bool down;
    uint8_t clicks;  // 1 single, 2 double click, ...
    float x, y;      // relative to the window
};
struct PlatformSdlMouseWheelEvent {
    float x, y;              // scrolled amount: right and away from the user are positive
    bool flipped;            // the system reports natural scrolling; x and y are as it sent them
    float mouse_x, mouse_y;  // pointer position relative to the window
};
struct PlatformSdlWindowEvent {
    int32_t data1, data2;
};
struct PlatformSdlDeviceEvent {
    int32_t which;  // the device's id (an added device's too, not its place in a list)
    uint8_t button;
    uint8_t axis;
    int16_t value;  // an axis: -32768..32767, a gamepad's triggers 0..32767
    bool down;
};
struct PlatformSdlMouseMotionEvent {
    float x, y;  // relative to the window
};
// SDL2 carries typed text in the event itself, at most 31 bytes of UTF-8 each: a longer text
// arrives as several events in a row.
constexpr int PLATFORM_SDL_TEXT_INPUT_BYTES = 32;
struct PlatformSdlTextInputEvent {
    char text[PLATFORM_SDL_TEXT_INPUT_BYTES];  // terminated
};
// One event: `type` says which of the records below holds its data; the others stay zero.
struct PlatformSdlEvent {
    uint32_t type;
    uint64_t timestamp_ns;  // since SDL started
    uint32_t window_id;     // platform_sdl_get_window_id of the window concerned, 0 for none
    PlatformSdlKeyboardEvent key;
    PlatformSdlMouseButtonEvent button;
    PlatformSdlMouseWheelEvent wheel;
    PlatformSdlWindowEvent window;
    PlatformSdlDeviceEvent device;
    PlatformSdlMouseMotionEvent motion;
    PlatformSdlTextInputEvent text;
};

// Takes the next pending event of a kind above into `out`; false when none is pending (events
// of other kinds met on the way are dropped). Needs the video or events subsystem.
bool platform_sdl_poll_event(PlatformSdlEvent* out);
// Waits up to `timeout_ms` (0 or less: not at all) for the next pending event of a kind above;
// false when none came in time (events of other kinds that arrive are dropped).
bool platform_sdl_wait_event_timeout(PlatformSdlEvent* out, int timeout_ms);
// Queues an event as the window system would deliver it (tests, and a quit asked for from
// within). False with the reason when SDL refuses it or the kind is none of the above.
bool platform_sdl_push_event(const PlatformSdlEvent* event);
// Drops the pending quit events.
void platform_sdl_flush_quit_events(void);
// The modifiers held now, PLATFORM_SDL_KMOD_*.
uint16_t platform_sdl_get_mod_state(void);
// The mouse pointer in desktop coordinates; false when the system does not tell.
bool platform_sdl_get_global_mouse_state(float* x, float* y);
// The window's id as events name it; 0 for none.
uint32_t platform_sdl_get_window_id(SDL_Window* window);
bool platform_sdl_set_window_bordered(SDL_Window* window, bool bordered);

// Hint names (SDL3's, which SDL2 shares for these).
constexpr const char PLATFORM_SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS[] =
    "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS";

// ---- platform_sdl_events.cpp: clipboard and mouse cursors ---------------------------------------
// The clipboard's text ("" when it holds none or cannot be read), and setting it (false with the
// reason when SDL refuses). Need the video subsystem.
std::string platform_sdl_get_clipboard_text(void);
bool platform_sdl_set_clipboard_text(const char* text);
// The system's mouse cursor shapes (SDL3's order).
enum PlatformSdlSystemCursor {
    PLATFORM_SDL_CURSOR_DEFAULT = 0,
    PLATFORM_SDL_CURSOR_TEXT,
    PLATFORM_SDL_CURSOR_WAIT,
    PLATFORM_SDL_CURSOR_CROSSHAIR,
    PLATFORM_SDL_CURSOR_PROGRESS,
    PLATFORM_SDL_CURSOR_NWSE_RESIZE,
    PLATFORM_SDL_CURSOR_NESW_RESIZE,
    PLATFORM_SDL_CURSOR_EW_RESIZE,
    PLATFORM_SDL_CURSOR_NS_RESIZE,
    PLATFORM_SDL_CURSOR_MOVE,
    PLATFORM_SDL_CURSOR_NOT_ALLOWED,
    PLATFORM_SDL_CURSOR_POINTER,
    PLATFORM_SDL_CURSOR_COUNT,
};
// Shows the system cursor of that shape over the program's windows, made once and kept until
// platform_sdl_release_cursors or the end of SDL; false when the system has none of it.
bool platform_sdl_set_system_cursor(PlatformSdlSystemCursor shape);
// Frees the cursors made above (the default one shows again).
void platform_sdl_release_cursors(void);

// ---- platform_sdl_events.cpp: window hit test ----------------------------------------------------
// What a point of a window does when pressed: nothing special, drags the window, or resizes it
// from that corner or edge (SDL3's values).
enum PlatformSdlHitTestResult {
    PLATFORM_SDL_HITTEST_NORMAL = 0,
    PLATFORM_SDL_HITTEST_DRAGGABLE = 1,
    PLATFORM_SDL_HITTEST_RESIZE_TOPLEFT = 2,
    PLATFORM_SDL_HITTEST_RESIZE_TOP = 3,
    PLATFORM_SDL_HITTEST_RESIZE_TOPRIGHT = 4,
    PLATFORM_SDL_HITTEST_RESIZE_RIGHT = 5,
    PLATFORM_SDL_HITTEST_RESIZE_BOTTOMRIGHT = 6,
    PLATFORM_SDL_HITTEST_RESIZE_BOTTOM = 7,
    PLATFORM_SDL_HITTEST_RESIZE_BOTTOMLEFT = 8,
    PLATFORM_SDL_HITTEST_RESIZE_LEFT = 9,
};
struct PlatformSdlPoint {
    int x, y;
};
typedef PlatformSdlHitTestResult (*PlatformSdlHitTest)(SDL_Window* window, const PlatformSdlPoint* area,
                                                       void* data);
// Installs `callback` (null removes it) as the window's hit test, called on the window system's
// thread of events with points in window coordinates. False with the reason when the video
// driver has no hit tests (the offscreen one has none).
bool platform_sdl_set_window_hit_test(SDL_Window* window, PlatformSdlHitTest callback, void* data);
// Asks the window's installed hit test about `point` as the window system does; NORMAL without
// one. What a test uses where no pointer can press the window.
PlatformSdlHitTestResult platform_sdl_window_hit_test(SDL_Window* window, const PlatformSdlPoint* point);
