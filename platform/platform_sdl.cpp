#include "platform/platform_sdl.h"

#include <SDL2/SDL.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <new>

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

// ---- message boxes and terminate requests ----
// SDL draws a box in a child of its own (its X11 drawing, or the desktop's dialog tool started
// from one) and waits for that child. Where its wait starts again after a signal, a terminate
// request (SIGTERM, or SIGINT from the terminal) waited for the player's OK; where the wait gives
// up, the box stayed on the screen after the program. While a box shows, every child forked by
// the thread that shows it puts itself in a process group of its own and leaves its id on a page
// shared with this process; a terminate request ends that group at once. A child forked after a
// request ends itself, so SDL's next way of showing the box shows nothing either.
struct BoxShare {
    std::atomic<int32_t> group;      // the box child's process group; 0 before it started
    std::atomic<int32_t> requested;  // a terminate request came while the box showed
};
static_assert(std::atomic<int32_t>::is_always_lock_free, "the shared page is read across processes");

constexpr int kBoxSignals[] = {SIGTERM, SIGINT};

BoxShare* s_box_share;  // mapped once, shared with every child forked after it
std::atomic<bool> s_box_showing{false};
pthread_t s_box_thread;
std::atomic<int> s_box_signal{0};

void box_child_after_fork() {
    if (!s_box_showing.load() || !pthread_equal(pthread_self(), s_box_thread)) return;
    setpgid(0, 0);
    s_box_share->group.store(static_cast<int32_t>(getpid()));
    // The request's store and this load are ordered against the handler's store of the request
    // and load of the group: one of the two sides sees the other.
    if (s_box_share->requested.load()) _exit(127);
}

void on_box_request(int sig) {
    const int saved_errno = errno;
    s_box_signal.store(sig);
    s_box_share->requested.store(1);
    const int32_t group = s_box_share->group.load();
    if (group > 0 && kill(-group, SIGKILL) != 0) kill(group, SIGKILL);
    errno = saved_errno;
}

// The shared page and the fork hook, once; false when they cannot be had.
bool box_share_ready() {
    static const bool ready = [] {
        void* page =
            mmap(nullptr, sizeof(BoxShare), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return false;
        s_box_share = new (page) BoxShare{};
        return pthread_atfork(nullptr, nullptr, box_child_after_fork) == 0;
    }();
    return ready;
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
    if (!box_share_ready())
        return SDL_ShowSimpleMessageBox(box_flags(flags), title ? title : "", message ? message : "",
                                        window) == 0;
    s_box_share->group.store(0);
    s_box_share->requested.store(0);
    s_box_signal.store(0);
    s_box_thread = pthread_self();
    s_box_showing.store(true);
    struct sigaction request {};
    request.sa_handler = on_box_request;
    sigemptyset(&request.sa_mask);
    struct sigaction before[std::size(kBoxSignals)];
    bool installed[std::size(kBoxSignals)] = {};
    for (size_t i = 0; i < std::size(kBoxSignals); i++) {
        // An ignored request (SIGINT of a background job) stays ignored.
        installed[i] = sigaction(kBoxSignals[i], nullptr, &before[i]) == 0 &&
                       before[i].sa_handler != SIG_IGN && sigaction(kBoxSignals[i], &request, nullptr) == 0;
    }
    const bool shown =
        SDL_ShowSimpleMessageBox(box_flags(flags), title ? title : "", message ? message : "", window) == 0;
    s_box_showing.store(false);
    for (size_t i = 0; i < std::size(kBoxSignals); i++) {
        if (installed[i]) sigaction(kBoxSignals[i], &before[i], nullptr);
    }
    const int sig = s_box_signal.load();
    if (sig == 0) return shown;
    // SDL may have given up its wait without taking the ended child back.
    const int32_t group = s_box_share->group.load();
    if (group > 0) {
        while (waitpid(-group, nullptr, 0) > 0 || errno == EINTR) {
        }
    }
    // The request goes where it went before the box: SDL's handler makes a quit event of it, the
    // default action ends the process.
    raise(sig);
    return false;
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
