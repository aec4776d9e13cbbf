/*
 * Converts between SDL2's event queue and the SDL3-shaped PlatformSdlEvent, and wraps window hit
 * tests, the clipboard and the system cursors. Events coming in pass from SDL through translate to
 * the poll and wait calls, which skip kinds it refuses; pushed events go the other way through
 * untranslate. Both directions share one table of window kinds. Two pieces of state outlive a
 * call: a hit test record owned through each window that has one, and a cache of cursors that
 * platform_sdl_release_cursors empties.
 */
#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "platform/platform_sdl.h"

namespace {

// SDL2's window sub-kinds and the SDL3 kinds that carry them. SDL2 reports a size change twice
// (SIZE_CHANGED for every change, then RESIZED when the user or the system made it); SDL3's
// RESIZED is the first of the two, so SDL2's RESIZED is left out. TAKE_FOCUS has no SDL3 kind.
struct WindowKind {
    uint8_t sdl2;
    uint32_t ours;
};
// Searched in both directions: translate matches the sdl2 column and untranslate the ours column,
// so one row serves both. A window kind without a row is dropped on the way in and refused on the
// way out.
constexpr WindowKind kWindowKinds[] = {
    {SDL_WINDOWEVENT_SHOWN, PLATFORM_SDL_EVENT_WINDOW_SHOWN},
    {SDL_WINDOWEVENT_HIDDEN, PLATFORM_SDL_EVENT_WINDOW_HIDDEN},
    {SDL_WINDOWEVENT_EXPOSED, PLATFORM_SDL_EVENT_WINDOW_EXPOSED},
    {SDL_WINDOWEVENT_MOVED, PLATFORM_SDL_EVENT_WINDOW_MOVED},
    {SDL_WINDOWEVENT_SIZE_CHANGED, PLATFORM_SDL_EVENT_WINDOW_RESIZED},
    {SDL_WINDOWEVENT_MINIMIZED, PLATFORM_SDL_EVENT_WINDOW_MINIMIZED},
    {SDL_WINDOWEVENT_MAXIMIZED, PLATFORM_SDL_EVENT_WINDOW_MAXIMIZED},
    {SDL_WINDOWEVENT_RESTORED, PLATFORM_SDL_EVENT_WINDOW_RESTORED},
    {SDL_WINDOWEVENT_ENTER, PLATFORM_SDL_EVENT_WINDOW_MOUSE_ENTER},
    {SDL_WINDOWEVENT_LEAVE, PLATFORM_SDL_EVENT_WINDOW_MOUSE_LEAVE},
    {SDL_WINDOWEVENT_FOCUS_GAINED, PLATFORM_SDL_EVENT_WINDOW_FOCUS_GAINED},
    {SDL_WINDOWEVENT_FOCUS_LOST, PLATFORM_SDL_EVENT_WINDOW_FOCUS_LOST},
    {SDL_WINDOWEVENT_CLOSE, PLATFORM_SDL_EVENT_WINDOW_CLOSE_REQUESTED},
    {SDL_WINDOWEVENT_HIT_TEST, PLATFORM_SDL_EVENT_WINDOW_HIT_TEST},
    {SDL_WINDOWEVENT_ICCPROF_CHANGED, PLATFORM_SDL_EVENT_WINDOW_ICCPROF_CHANGED},
    {SDL_WINDOWEVENT_DISPLAY_CHANGED, PLATFORM_SDL_EVENT_WINDOW_DISPLAY_CHANGED},
};

// Modifier bits are copied as plain numbers by translate, untranslate and
// platform_sdl_get_mod_state. These checks stop the build if a bit differs, since no code maps one
// set onto the other.
static_assert(PLATFORM_SDL_KMOD_LSHIFT == KMOD_LSHIFT && PLATFORM_SDL_KMOD_RSHIFT == KMOD_RSHIFT);
static_assert(PLATFORM_SDL_KMOD_LCTRL == KMOD_LCTRL && PLATFORM_SDL_KMOD_RCTRL == KMOD_RCTRL);
static_assert(PLATFORM_SDL_KMOD_LALT == KMOD_LALT && PLATFORM_SDL_KMOD_RALT == KMOD_RALT);
static_assert(PLATFORM_SDL_KMOD_LGUI == KMOD_LGUI && PLATFORM_SDL_KMOD_RGUI == KMOD_RGUI);
static_assert(PLATFORM_SDL_KMOD_NUM == KMOD_NUM && PLATFORM_SDL_KMOD_CAPS == KMOD_CAPS);
static_assert(PLATFORM_SDL_KMOD_MODE == KMOD_MODE && PLATFORM_SDL_KMOD_SCROLL == KMOD_SCROLL);
// Button numbers are also copied unconverted in both directions.
static_assert(PLATFORM_SDL_BUTTON_LEFT == SDL_BUTTON_LEFT && PLATFORM_SDL_BUTTON_RIGHT == SDL_BUTTON_RIGHT);
// Hit test results are cast straight from one enum to the other. The checks pin the first three
// values and the last one of SDL's list, which fixes both ends of the range.
static_assert(PLATFORM_SDL_HITTEST_NORMAL == static_cast<int>(SDL_HITTEST_NORMAL) &&
              PLATFORM_SDL_HITTEST_DRAGGABLE == static_cast<int>(SDL_HITTEST_DRAGGABLE) &&
              PLATFORM_SDL_HITTEST_RESIZE_TOPLEFT == static_cast<int>(SDL_HITTEST_RESIZE_TOPLEFT) &&
              PLATFORM_SDL_HITTEST_RESIZE_LEFT == static_cast<int>(SDL_HITTEST_RESIZE_LEFT));

// Widens before multiplying, because 32 bits would overflow after about 4.29 seconds: 5000 ms is
// 5,000,000,000 ns.
uint64_t ms_to_ns(uint32_t ms) {
    return static_cast<uint64_t>(ms) * 1000000u;
}

// The SDL3 form of one SDL2 event; false for a kind we do not hand out.
bool translate(const SDL_Event& e, PlatformSdlEvent* out) {
    *out = PlatformSdlEvent{};
    // Every SDL2 event begins with the same type and timestamp, so this can be read before the
    // kind is known. The reset above it leaves zero in whatever fields a kind does not fill.
    out->timestamp_ns = ms_to_ns(e.common.timestamp);
    switch (e.type) {
        case SDL_QUIT: out->type = PLATFORM_SDL_EVENT_QUIT; return true;
        case SDL_WINDOWEVENT:
            for (const WindowKind& k : kWindowKinds) {
                // SDL2 puts all window changes under one event type, so the sub-kind has to be
                // looked up to find the type handed out.
                if (k.sdl2 != e.window.event) continue;
                out->type = k.ours;
                out->window_id = e.window.windowID;
                out->window = {e.window.data1, e.window.data2};
                return true;
            }
            // SDL2's own RESIZED and TAKE_FOCUS end here, and the poll and wait loops move on to
            // the next event.
            return false;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            out->type = e.type == SDL_KEYDOWN ? PLATFORM_SDL_EVENT_KEY_DOWN : PLATFORM_SDL_EVENT_KEY_UP;
            out->window_id = e.key.windowID;
            // Scancode and keycode are passed on by number with no mapping, so callers see SDL2's
            // values.
            out->key.scancode = static_cast<int32_t>(e.key.keysym.scancode);
            out->key.key = static_cast<uint32_t>(e.key.keysym.sym);
            out->key.mod = e.key.keysym.mod;
            out->key.down = e.key.state == SDL_PRESSED;
            out->key.repeat = e.key.repeat != 0;
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            out->type = e.type == SDL_MOUSEBUTTONDOWN ? PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN
                                                      : PLATFORM_SDL_EVENT_MOUSE_BUTTON_UP;
            out->window_id = e.button.windowID;
            out->button.button = e.button.button;
            out->button.down = e.button.state == SDL_PRESSED;
            out->button.clicks = e.button.clicks;
            out->button.x = static_cast<float>(e.button.x);
            out->button.y = static_cast<float>(e.button.y);
            return true;
        case SDL_MOUSEMOTION:
            out->type = PLATFORM_SDL_EVENT_MOUSE_MOTION;
            out->window_id = e.motion.windowID;
            out->motion.x = static_cast<float>(e.motion.x);
            out->motion.y = static_cast<float>(e.motion.y);
            return true;
        case SDL_TEXTINPUT:
            out->type = PLATFORM_SDL_EVENT_TEXT_INPUT;
            out->window_id = e.text.windowID;
            // Equal sizes keep the copy inside both buffers, here and in the reverse copy in
            // untranslate. The last byte is then set to zero so the text is terminated whatever
            // was copied.
            static_assert(sizeof out->text.text == sizeof e.text.text);
            std::memcpy(out->text.text, e.text.text, sizeof out->text.text);
            out->text.text[sizeof out->text.text - 1] = '\0';
            return true;
        case SDL_MOUSEWHEEL:
            out->type = PLATFORM_SDL_EVENT_MOUSE_WHEEL;
            out->window_id = e.wheel.windowID;
            // The precise amounts keep fractions of a step, which the whole-number x and y of
            // SDL2's wheel event would lose.
            out->wheel.x = e.wheel.preciseX;
            out->wheel.y = e.wheel.preciseY;
            out->wheel.flipped = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED;
            out->wheel.mouse_x = static_cast<float>(e.wheel.mouseX);
            out->wheel.mouse_y = static_cast<float>(e.wheel.mouseY);
            return true;
        case SDL_JOYDEVICEADDED:
        case SDL_CONTROLLERDEVICEADDED:
            // SDL2 names an added device by its place in the list; SDL3 (and we) by its id.
            out->type = e.type == SDL_JOYDEVICEADDED ? PLATFORM_SDL_EVENT_JOYSTICK_ADDED
                                                     : PLATFORM_SDL_EVENT_GAMEPAD_ADDED;
            // Joystick and controller device events have the same layout, so jdevice.which reads
            // either. The lookup gives the instance id that later button, axis and removal events
            // carry.
            out->device.which = SDL_JoystickGetDeviceInstanceID(e.jdevice.which);
            return true;
        case SDL_JOYDEVICEREMOVED:
        case SDL_CONTROLLERDEVICEREMOVED:
            out->type = e.type == SDL_JOYDEVICEREMOVED ? PLATFORM_SDL_EVENT_JOYSTICK_REMOVED
                                                       : PLATFORM_SDL_EVENT_GAMEPAD_REMOVED;
            // On removal SDL2 already sends the instance id, so there is no list lookup as there
            // is for an added device.
            out->device.which = e.jdevice.which;
            return true;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            out->type = e.type == SDL_JOYBUTTONDOWN ? PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_DOWN
                                                    : PLATFORM_SDL_EVENT_JOYSTICK_BUTTON_UP;
            out->device.which = e.jbutton.which;
            out->device.button = e.jbutton.button;
            out->device.down = e.jbutton.state == SDL_PRESSED;
            return true;
        case SDL_JOYAXISMOTION:
            out->type = PLATFORM_SDL_EVENT_JOYSTICK_AXIS_MOTION;
            out->device.which = e.jaxis.which;
            out->device.axis = e.jaxis.axis;
            out->device.value = e.jaxis.value;
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            out->type = e.type == SDL_CONTROLLERBUTTONDOWN ? PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_DOWN
                                                           : PLATFORM_SDL_EVENT_GAMEPAD_BUTTON_UP;
            out->device.which = e.cbutton.which;
            out->device.button = e.cbutton.button;
            out->device.down = e.cbutton.state == SDL_PRESSED;
            return true;
        case SDL_CONTROLLERAXISMOTION:
            out->type = PLATFORM_SDL_EVENT_GAMEPAD_AXIS_MOTION;
            out->device.which = e.caxis.which;
            out->device.axis = e.caxis.axis;
            out->device.value = e.caxis.value;
            return true;
        default: return false;
    }
}

// The SDL2 form of one of our events; false for a kind we do not translate.
bool untranslate(const PlatformSdlEvent& in, SDL_Event* e) {
    *e = SDL_Event{};
    // The event gets the current tick count; the timestamp_ns of the incoming event is not used.
    e->common.timestamp = SDL_GetTicks();
    // Window kinds are settled by the table alone and do not reach the switch. One that has no row
    // returns false below.
    if (platform_sdl_is_window_event(in.type)) {
        for (const WindowKind& k : kWindowKinds) {
            if (k.ours != in.type) continue;
            e->type = SDL_WINDOWEVENT;
            e->window.windowID = in.window_id;
            e->window.event = k.sdl2;
            e->window.data1 = in.window.data1;
            e->window.data2 = in.window.data2;
            return true;
        }
        return false;
    }
    switch (in.type) {
        case PLATFORM_SDL_EVENT_QUIT: e->type = SDL_QUIT; return true;
        case PLATFORM_SDL_EVENT_KEY_DOWN:
        case PLATFORM_SDL_EVENT_KEY_UP: {
            // The pressed state comes from the event type; in.key.down is not read, so the two
            // cannot disagree in the SDL event. Mouse buttons below follow the same rule.
            const bool down = in.type == PLATFORM_SDL_EVENT_KEY_DOWN;
            e->type = down ? SDL_KEYDOWN : SDL_KEYUP;
            e->key.windowID = in.window_id;
            e->key.state = down ? SDL_PRESSED : SDL_RELEASED;
            e->key.repeat = in.key.repeat ? 1 : 0;
            e->key.keysym.scancode = static_cast<SDL_Scancode>(in.key.scancode);
            e->key.keysym.sym = static_cast<SDL_Keycode>(in.key.key);
            e->key.keysym.mod = in.key.mod;
            return true;
        }
        case PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN:
        case PLATFORM_SDL_EVENT_MOUSE_BUTTON_UP: {
            const bool down = in.type == PLATFORM_SDL_EVENT_MOUSE_BUTTON_DOWN;
            e->type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e->button.windowID = in.window_id;
            e->button.button = in.button.button;
            e->button.state = down ? SDL_PRESSED : SDL_RELEASED;
            e->button.clicks = in.button.clicks;
            // SDL2 holds whole pixels here, so positions are rounded to the nearest one: 10.6
            // becomes 11, where a plain cast would give 10.
            e->button.x = static_cast<Sint32>(std::lround(in.button.x));
            e->button.y = static_cast<Sint32>(std::lround(in.button.y));
            return true;
        }
        case PLATFORM_SDL_EVENT_MOUSE_MOTION:
            e->type = SDL_MOUSEMOTION;
            e->motion.windowID = in.window_id;
            e->motion.x = static_cast<Sint32>(std::lround(in.motion.x));
            e->motion.y = static_cast<Sint32>(std::lround(in.motion.y));
            return true;
        case PLATFORM_SDL_EVENT_TEXT_INPUT:
            e->type = SDL_TEXTINPUT;
            e->text.windowID = in.window_id;
            std::memcpy(e->text.text, in.text.text, sizeof e->text.text);
            e->text.text[sizeof e->text.text - 1] = '\0';
            return true;
        case PLATFORM_SDL_EVENT_MOUSE_WHEEL:
            e->type = SDL_MOUSEWHEEL;
            e->wheel.windowID = in.window_id;
            e->wheel.preciseX = in.wheel.x;
            e->wheel.preciseY = in.wheel.y;
            // SDL2's whole-step amounts: what has been scrolled in full steps.
            e->wheel.x = static_cast<Sint32>(in.wheel.x);
            // The cast cuts toward zero: 2.75 gives 2 and -0.5 gives 0, while preciseY above keeps
            // the exact amount.
            e->wheel.y = static_cast<Sint32>(in.wheel.y);
            e->wheel.direction = in.wheel.flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
            e->wheel.mouseX = static_cast<Sint32>(std::lround(in.wheel.mouse_x));
            e->wheel.mouseY = static_cast<Sint32>(std::lround(in.wheel.mouse_y));
            return true;
        default: return false;
    }
}

// The hit test a window carries: SDL2 hands its callback the same three arguments, so the
// record only keeps our callback and its data; it hangs on the window under this name.
constexpr const char kHitTestKey[] = "pellory.hit_test";
// Allocated by platform_sdl_set_window_hit_test, which also deletes it when the test is replaced
// or removed. The data pointer is only passed along and stays the caller's.
struct HitTestRecord {
    PlatformSdlHitTest callback;
    void* data;
};

// Reached in two ways: SDL calls it with the record as its data, and platform_sdl_window_hit_test
// calls it directly. Without a record, callback or point the answer is an ordinary, non-draggable
// area.
SDL_HitTestResult hit_test_trampoline(SDL_Window* window, const SDL_Point* area, void* data) {
    const HitTestRecord* record = static_cast<const HitTestRecord*>(data);
    if (!record || !record->callback || !area) return SDL_HITTEST_NORMAL;
    const PlatformSdlPoint point{area->x, area->y};
    return static_cast<SDL_HitTestResult>(record->callback(window, &point, record->data));
}

}  // namespace

// Takes events off the queue until one translates, so kinds that are not handed out are consumed
// and lost. When the queue runs dry, out is cleared, which wipes anything a refused event left in
// it.
bool platform_sdl_poll_event(PlatformSdlEvent* out) {
    if (!out) return false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (translate(e, out)) return true;
    }
    *out = PlatformSdlEvent{};
    return false;
}

// Waits for an event that translates, within one overall time limit. Zero or a negative timeout
// checks without waiting; in particular, -1 does not mean waiting for ever.
bool platform_sdl_wait_event_timeout(PlatformSdlEvent* out, int timeout_ms) {
    if (!out) return false;
    const uint64_t start = SDL_GetTicks64();
    SDL_Event e;
    for (;;) {
        // The remaining time is worked out afresh on each pass, so skipped events do not extend
        // the wait. With a timeout of 100 and a skipped event after 30 ms, the next wait is for 70
        // ms.
        const uint64_t spent = SDL_GetTicks64() - start;
        const int left = timeout_ms > 0 && spent < static_cast<uint64_t>(timeout_ms)
                             ? static_cast<int>(static_cast<uint64_t>(timeout_ms) - spent)
                             : 0;
        if (!SDL_WaitEventTimeout(&e, left)) break;
        if (translate(e, out)) return true;
        // Once the time is used up, a refused event ends the call; otherwise a steady stream of
        // such events could hold it past the limit.
        if (left == 0) break;
    }
    *out = PlatformSdlEvent{};
    return false;
}

// A null event and an untranslatable kind both fail with an SDL error text, the null one reported
// as kind 0x0. SDL copies the event into its queue, so the local one may go out of scope.
bool platform_sdl_push_event(const PlatformSdlEvent* event) {
    SDL_Event e;
    if (!event || !untranslate(*event, &e)) {
        SDL_SetError("no such event kind: 0x%x", event ? static_cast<unsigned>(event->type) : 0u);
        return false;
    }
    // 1 queued, 0 filtered out, negative on failure.
    return SDL_PushEvent(&e) == 1;
}

void platform_sdl_flush_quit_events(void) {
    // Flushing only removes what is already queued, so the system's waiting events are pumped in
    // first; otherwise a pending quit could turn up right after this call.
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_QUIT);
}

uint16_t platform_sdl_get_mod_state(void) {
    return static_cast<uint16_t>(SDL_GetModState());
}

// Either pointer may be null. The position is written even when the result is false, which means
// the video subsystem is not running.
bool platform_sdl_get_global_mouse_state(float* x, float* y) {
    int xx = 0, yy = 0;
    SDL_GetGlobalMouseState(&xx, &yy);
    if (x) *x = static_cast<float>(xx);
    if (y) *y = static_cast<float>(yy);
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

// Returns 0 for no window, an id SDL does not give to a real one.
uint32_t platform_sdl_get_window_id(SDL_Window* window) {
    return window ? SDL_GetWindowID(window) : 0;
}

bool platform_sdl_set_window_bordered(SDL_Window* window, bool bordered) {
    if (!window) return false;
    SDL_SetWindowBordered(window, bordered ? SDL_TRUE : SDL_FALSE);
    return true;
}

// Installs, replaces or, with a null callback, removes the window's hit test. The window holds at
// most one record, and it must be removed before the window goes, as platform_sdl_destroy_window
// does.
bool platform_sdl_set_window_hit_test(SDL_Window* window, PlatformSdlHitTest callback, void* data) {
    if (!window) {
        SDL_SetError("no window");
        return false;
    }
    HitTestRecord* old = static_cast<HitTestRecord*>(SDL_GetWindowData(window, kHitTestKey));
    if (!callback) {
        // A driver without hit tests refuses the removal too, but then none was installed.
        if (old) SDL_SetWindowHitTest(window, nullptr, nullptr);
        SDL_SetWindowData(window, kHitTestKey, nullptr);
        delete old;
        return true;
    }
    HitTestRecord* record = new HitTestRecord{callback, data};
    // SDL is asked before the old record is touched. If it refuses, only the new record is deleted
    // and the earlier hit test stays in force with its data intact.
    if (SDL_SetWindowHitTest(window, hit_test_trampoline, record) != 0) {
        delete record;
        return false;
    }
    SDL_SetWindowData(window, kHitTestKey, record);
    // Freed last, when both SDL and the window data already point at the new record, so the
    // trampoline cannot be handed a deleted one.
    delete old;
    return true;
}

// Asks the window's installed callback about a point without any mouse input, through the same
// trampoline SDL uses. A window with no hit test answers NORMAL.
PlatformSdlHitTestResult platform_sdl_window_hit_test(SDL_Window* window, const PlatformSdlPoint* point) {
    if (!window || !point) return PLATFORM_SDL_HITTEST_NORMAL;
    void* record = SDL_GetWindowData(window, kHitTestKey);
    if (!record) return PLATFORM_SDL_HITTEST_NORMAL;
    const SDL_Point area{point->x, point->y};
    return static_cast<PlatformSdlHitTestResult>(hit_test_trampoline(window, &area, record));
}

// ---- clipboard and cursors -------------------------------------------------------------------------

std::string platform_sdl_get_clipboard_text(void) {
    // SDL allocates this text for the caller, so it is copied into the string and then released
    // with SDL_free, which accepts null as well.
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
}

bool platform_sdl_set_clipboard_text(const char* text) {
    return SDL_SetClipboardText(text ? text : "") == 0;
}

namespace {

// Filled on first use and indexed by PlatformSdlSystemCursor; a null slot has not been created yet
// or could not be. The order of kCursorShapes must match that enum.
SDL_Cursor* s_cursors[PLATFORM_SDL_CURSOR_COUNT] = {};
// SDL2's shapes in SDL3's order.
constexpr SDL_SystemCursor kCursorShapes[PLATFORM_SDL_CURSOR_COUNT] = {
    SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_IBEAM,     SDL_SYSTEM_CURSOR_WAIT,
    SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_SIZENWSE,
    SDL_SYSTEM_CURSOR_SIZENESW,  SDL_SYSTEM_CURSOR_SIZEWE,    SDL_SYSTEM_CURSOR_SIZENS,
    SDL_SYSTEM_CURSOR_SIZEALL,   SDL_SYSTEM_CURSOR_NO,        SDL_SYSTEM_CURSOR_HAND,
};

}  // namespace

bool platform_sdl_set_system_cursor(PlatformSdlSystemCursor shape) {
    if (shape < 0 || shape >= PLATFORM_SDL_CURSOR_COUNT) return false;
    // A shape is created once and then reused. If creation fails the slot stays null, so a later
    // call for the same shape tries again.
    if (!s_cursors[shape]) s_cursors[shape] = SDL_CreateSystemCursor(kCursorShapes[shape]);
    if (!s_cursors[shape]) return false;
    SDL_SetCursor(s_cursors[shape]);
    return true;
}

void platform_sdl_release_cursors(void) {
    // Makes the default cursor active first, so that none of the cached ones is in use when it is
    // freed.
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDefaultCursor()) SDL_SetCursor(SDL_GetDefaultCursor());
    // Taken by reference so that the null is stored in the array itself; a later
    // platform_sdl_set_system_cursor then creates the shape anew instead of using a freed cursor.
    for (SDL_Cursor*& cursor : s_cursors) {
        if (cursor) SDL_FreeCursor(cursor);
        cursor = nullptr;
    }
}
