// A stand-in for the desktop's message-box tool (zenity) that shows a real window: titled with
// the argument after "--title", it stays on the screen until the process ends or is asked to
// quit. The error-box tests put it on PATH under the tool's name for the case where SDL's own
// box finds no font on their private X server and SDL starts the tool instead.
#include <cstring>

#include "platform/platform_sdl.h"

int main(int argc, char** argv) {
    const char* title = "box";
    for (int i = 1; i + 1 < argc; i++) {
        if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
    }
    if (!platform_sdl_init(PLATFORM_SDL_INIT_VIDEO)) return 2;
    SDL_Window* window = platform_sdl_create_window(title, PLATFORM_SDL_WINDOWPOS_CENTERED,
                                                    PLATFORM_SDL_WINDOWPOS_CENTERED, 320, 120, 0);
    if (!window) return 2;
    PlatformSdlEvent event;
    for (;;) {
        if (platform_sdl_wait_event_timeout(&event, 1000) && event.type == PLATFORM_SDL_EVENT_QUIT) break;
    }
    platform_sdl_destroy_window(window);
    platform_sdl_quit();
    return 0;
}
