/*
 * Sets up OpenGL through SDL and fills g_gl, the one function table shared by all callers. The
 * order matters: request the context and framebuffer attributes, create the window and its
 * context, then load the table while that context is current. The version check calls through the
 * table, so it comes last.
 */
#include "platform/platform_gl.h"

#include <SDL2/SDL.h>

#include <cstring>

PlatformGl g_gl;

void platform_gl_request_core_context(int major, int minor) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
}

void platform_gl_request_framebuffer(bool double_buffered, int depth_bits) {
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, double_buffered ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits);
}

PlatformGlContext platform_gl_create_context(SDL_Window* window) {
    // Checked here so that a null window leaves a definite reason in SDL's error text.
    if (!window) {
        SDL_SetError("no window");
        return nullptr;
    }
    return SDL_GL_CreateContext(window);
}

bool platform_gl_make_current(SDL_Window* window, PlatformGlContext context) {
    return SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(context)) == 0;
}

void platform_gl_delete_context(PlatformGlContext context) {
    if (context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

bool platform_gl_set_swap_interval(int interval) {
    return SDL_GL_SetSwapInterval(interval) == 0;
}

int platform_gl_apply_swap_interval(int interval) {
    // If -1 is refused, 1 is tried and returned on success. When that fails too, or a refused
    // interval was not negative, the answer is whatever SDL reports as in force.
    if (platform_gl_set_swap_interval(interval)) return interval;
    if (interval < 0 && platform_gl_set_swap_interval(1)) return 1;
    return SDL_GL_GetSwapInterval();
}

int platform_gl_get_swap_interval(void) {
    return SDL_GL_GetSwapInterval();
}

void platform_gl_swap_window(SDL_Window* window) {
    if (window) SDL_GL_SwapWindow(window);
}

void platform_gl_get_drawable_size(SDL_Window* window, int* w, int* h) {
    // Starting from zero gives a null window the size 0 by 0; either output pointer may be null.
    int dw = 0, dh = 0;
    if (window) SDL_GL_GetDrawableSize(window, &dw, &dh);
    if (w) *w = dw;
    if (h) *h = dh;
}

bool platform_gl_load(const char** missing) {
    // Entries are gathered in a local table and copied to g_gl only once all are found, so callers
    // never see a half-filled one. A failed reload also clears a table that was loaded before.
    PlatformGl table;
    std::memset(&table, 0, sizeof table);
#define PLATFORM_GL_FETCH(type, member, name)                           \
    table.member = reinterpret_cast<type>(SDL_GL_GetProcAddress(name)); \
    if (!table.member) {                                                \
        if (missing) *missing = name;                                   \
        std::memset(&g_gl, 0, sizeof g_gl);                             \
        return false;                                                   \
    }
    // Expands to one lookup and check per listed function, in list order, returning at the first
    // that is absent; a function added to the list is therefore required at once.
    PLATFORM_GL_FUNCTIONS(PLATFORM_GL_FETCH)
#undef PLATFORM_GL_FETCH
    g_gl = table;
    return true;
}

bool platform_gl_version_at_least(int major, int minor) {
    if (!g_gl.GetIntegerv) return false;
    GLint have_major = 0, have_minor = 0;
    g_gl.GetIntegerv(GL_MAJOR_VERSION, &have_major);
    g_gl.GetIntegerv(GL_MINOR_VERSION, &have_minor);
    // The minor number counts only when the majors are equal: 4.0 satisfies 3.3, whereas 3.2 does
    // not.
    return have_major > major || (have_major == major && have_minor >= minor);
}
