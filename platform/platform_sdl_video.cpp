/*
 * Wraps SDL2's windows, displays, renderers and textures behind calls with SDL3-style flags and
 * bool results. A window comes first, a renderer is created on it, and textures belong to that
 * renderer; frames are drawn by clearing, filling or copying textures, then presenting. Most calls
 * check their pointers before reaching SDL and report failure by false, null or zero. Window flags
 * pass through one table in both directions. Destroying a window also drops the hit test record
 * kept by the events code.
 */
#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "platform/platform_sdl.h"

namespace {

// One flag pair: the platform's flags are 64 bits wide, while SDL2's fit in 32.
struct WindowBit {
    uint64_t ours;
    uint32_t sdl2;
};
// SDL3's fullscreen is the desktop-sized kind unless a mode is set; SDL2 keeps the two apart.
constexpr WindowBit kWindowBits[] = {
    {PLATFORM_SDL_WINDOW_FULLSCREEN, SDL_WINDOW_FULLSCREEN_DESKTOP},
    {PLATFORM_SDL_WINDOW_OPENGL, SDL_WINDOW_OPENGL},
    {PLATFORM_SDL_WINDOW_HIDDEN, SDL_WINDOW_HIDDEN},
    {PLATFORM_SDL_WINDOW_BORDERLESS, SDL_WINDOW_BORDERLESS},
    {PLATFORM_SDL_WINDOW_RESIZABLE, SDL_WINDOW_RESIZABLE},
    {PLATFORM_SDL_WINDOW_MINIMIZED, SDL_WINDOW_MINIMIZED},
    {PLATFORM_SDL_WINDOW_MAXIMIZED, SDL_WINDOW_MAXIMIZED},
    {PLATFORM_SDL_WINDOW_INPUT_FOCUS, SDL_WINDOW_INPUT_FOCUS},
    {PLATFORM_SDL_WINDOW_HIGH_PIXEL_DENSITY, SDL_WINDOW_ALLOW_HIGHDPI},
};

// Positions go to SDL unconverted, so the two special values must be the same numbers.
static_assert(PLATFORM_SDL_WINDOWPOS_UNDEFINED == SDL_WINDOWPOS_UNDEFINED);
static_assert(PLATFORM_SDL_WINDOWPOS_CENTERED == SDL_WINDOWPOS_CENTERED);

// Finds a driver by exact, case-sensitive name. The -1 for not found must not be passed on to
// SDL_CreateRenderer, where -1 means that SDL may choose.
int driver_index(const char* name) {
    const int n = SDL_GetNumRenderDrivers();
    for (int i = 0; i < n; i++) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && std::strcmp(info.name, name) == 0)
            return i;
    }
    return -1;
}

}  // namespace

SDL_Window* platform_sdl_create_window(const char* title, int x, int y, int w, int h, uint64_t flags) {
    uint32_t sdl2 = 0;
    // Flags without a row in the table are silently ignored rather than making the call fail.
    for (const WindowBit& b : kWindowBits) {
        if (flags & b.ours) sdl2 |= b.sdl2;
    }
    return SDL_CreateWindow(title ? title : "", x, y, w, h, sdl2);
}

void platform_sdl_destroy_window(SDL_Window* window) {
    if (!window) return;
    // This has to come before the window is destroyed, because the record is reachable only
    // through the window's data.
    platform_sdl_set_window_hit_test(window, nullptr, nullptr);  // frees its record
    SDL_DestroyWindow(window);
}

uint64_t platform_sdl_get_window_flags(SDL_Window* window) {
    if (!window) return 0;
    const uint32_t sdl2 = SDL_GetWindowFlags(window);
    uint64_t out = 0;
    for (const WindowBit& b : kWindowBits) {
        // Either fullscreen kind counts as SDL3's one.
        const uint32_t test =
            b.ours == PLATFORM_SDL_WINDOW_FULLSCREEN ? static_cast<uint32_t>(SDL_WINDOW_FULLSCREEN) : b.sdl2;
        // SDL2's desktop fullscreen value includes the plain fullscreen bit, so testing that one
        // bit finds both kinds.
        if (sdl2 & test) out |= b.ours;
    }
    return out;
}

// Without a window both sizes come back as 0, and either pointer may be null.
void platform_sdl_get_window_size(SDL_Window* window, int* w, int* h) {
    int ww = 0, hh = 0;
    if (window) SDL_GetWindowSize(window, &ww, &hh);
    if (w) *w = ww;
    if (h) *h = hh;
}

// SDL2's call returns nothing, so true means that the request was made, not that the window has
// taken the size.
bool platform_sdl_set_window_size(SDL_Window* window, int w, int h) {
    if (!window || w < 1 || h < 1) return false;
    SDL_SetWindowSize(window, w, h);
    return true;
}

bool platform_sdl_set_window_fullscreen(SDL_Window* window, bool fullscreen) {
    return window && SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

// SDL_ShowCursor returns the resulting state, 0 or 1, and a negative number on error, so hiding
// the cursor gives 0 and still counts as success.
bool platform_sdl_show_cursor(bool shown) {
    return SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE) >= 0;
}

bool platform_sdl_set_window_position(SDL_Window* window, int x, int y) {
    if (!window) return false;
    SDL_SetWindowPosition(window, x, y);
    return true;
}

void platform_sdl_get_window_position(SDL_Window* window, int* x, int* y) {
    int xx = 0, yy = 0;
    if (window) SDL_GetWindowPosition(window, &xx, &yy);
    if (x) *x = xx;
    if (y) *y = yy;
}

// Returns 0 when the rate is unknown, whether the display lookup failed or SDL has no rate for the
// mode; callers need their own fallback.
int platform_sdl_window_display_refresh_hz(SDL_Window* window) {
    if (!window) return 0;
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode mode;
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
    return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

// Gives the window's display area less what the system reserves, such as a taskbar. An empty area
// counts as failure, and out is written only on success.
bool platform_sdl_window_usable_bounds(SDL_Window* window, PlatformSdlRect* out) {
    if (!window || !out) return false;
    const int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect r;
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0 || r.w < 1 || r.h < 1) return false;
    *out = {r.x, r.y, r.w, r.h};
    return true;
}

// Any output pointer may be null, and those given are written even when the call fails.
bool platform_sdl_get_window_borders_size(SDL_Window* window, int* top, int* left, int* bottom, int* right) {
    int t = 0, l = 0, b = 0, r = 0;
    const bool ok = window && SDL_GetWindowBordersSize(window, &t, &l, &b, &r) == 0;
    if (top) *top = t;
    if (left) *left = l;
    if (bottom) *bottom = b;
    if (right) *right = r;
    return ok;
}

bool platform_sdl_primary_usable_bounds(PlatformSdlRect* out) {
    SDL_Rect r;
    // Display 0 is SDL's primary one. This variant needs no window, so it can be used to choose a
    // size before creating one.
    if (!out || SDL_GetNumVideoDisplays() < 1 || SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w < 1 || r.h < 1)
        return false;
    *out = {r.x, r.y, r.w, r.h};
    return true;
}

float platform_sdl_window_display_scale(SDL_Window* window) {
    if (!window) return 1.0f;
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    // More pixels than window units means the system already scales the window: 3000 pixels across
    // 1500 units gives 2.0. Only the width is compared.
    if (ww > 0 && dw > ww) return static_cast<float>(dw) / static_cast<float>(ww);
    const int display = SDL_GetWindowDisplayIndex(window);
    float hdpi = 0.0f;
    // Otherwise the scale comes from the display's horizontal DPI, with 96 as 1.0, so 144 DPI
    // gives 1.5. If that is unknown too, the result is 1.0.
    if (display >= 0 && SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) == 0 && hdpi > 0.0f)
        return hdpi / 96.0f;
    return 1.0f;
}

void platform_sdl_center_window(SDL_Window* window) {
    if (!window) return;
    const int display = SDL_GetWindowDisplayIndex(window);
    // The display number is packed into the special centred position, so the same value serves for
    // x and y. If the window's display cannot be found, display 0 is used.
    const int pos = SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display);
    SDL_SetWindowPosition(window, pos, pos);
}

void platform_sdl_hide_window(SDL_Window* window) {
    if (window) SDL_HideWindow(window);
}

void platform_sdl_show_and_raise_window(SDL_Window* window) {
    if (!window) return;
    // Shown first, because SDL2 ignores a raise on a hidden window.
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
}

void platform_sdl_maximize_window(SDL_Window* window) {
    if (window) SDL_MaximizeWindow(window);
}

bool platform_sdl_set_window_icon_rgba(SDL_Window* window, const uint8_t* rgba, int w, int h) {
    // The upper limit also keeps the row size w * 4 small, at most 65536 bytes, so it cannot
    // overflow an int.
    if (!window || !rgba || w < 1 || h < 1 || w > 16384 || h > 16384) return false;
    // The surface borrows the caller's pixels, which must be tightly packed rows of R, G, B, A
    // bytes. The cast is there because SDL takes a non-const pointer.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), w, h, 32, w * 4,
                                                              SDL_PIXELFORMAT_RGBA32);
    if (!surface) return false;
    SDL_SetWindowIcon(window, surface);
    // Freed at once, since SDL keeps its own copy of the icon; the rgba buffer need only last for
    // this call.
    SDL_FreeSurface(surface);
    return true;
}

void platform_sdl_warp_mouse_in_window(SDL_Window* window, float x, float y) {
    if (window)
        SDL_WarpMouseInWindow(window, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

// SDL reports an error as a negative count, which becomes 0 here so that callers can loop up to
// it.
int platform_sdl_num_render_drivers(void) {
    const int n = SDL_GetNumRenderDrivers();
    return n > 0 ? n : 0;
}

const char* platform_sdl_render_driver(int index) {
    SDL_RendererInfo info;
    if (index < 0 || SDL_GetRenderDriverInfo(index, &info) != 0) return nullptr;
    // The name belongs to SDL's driver data, so it stays valid after the local info is gone.
    return info.name;
}

SDL_Renderer* platform_sdl_create_renderer(SDL_Window* window, const char* driver) {
    if (!window) {
        SDL_SetError("no window");
        return nullptr;
    }
    // With no driver named, -1 lets SDL pick one. A name that is not found fails with an error
    // instead of falling back to another driver.
    int index = -1;
    if (driver && driver[0]) {
        index = driver_index(driver);
        if (index < 0) {
            SDL_SetError("no render driver named %s", driver);
            return nullptr;
        }
    }
    return SDL_CreateRenderer(window, index, 0);
}

void platform_sdl_destroy_renderer(SDL_Renderer* renderer) {
    if (renderer) SDL_DestroyRenderer(renderer);
}

const char* platform_sdl_renderer_name(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (!renderer || SDL_GetRendererInfo(renderer, &info) != 0) return nullptr;
    return info.name;
}

bool platform_sdl_set_render_vsync(SDL_Renderer* renderer, int vsync) {
    if (!renderer) return false;
    // Only off and on are accepted; other values, such as -1 for adaptive sync, are refused before
    // SDL sees them.
    if (vsync != 0 && vsync != 1) {
        SDL_SetError("VSync mode %d is not offered", vsync);
        return false;
    }
    return SDL_RenderSetVSync(renderer, vsync) == 0;
}

bool platform_sdl_get_render_vsync(SDL_Renderer* renderer, int* vsync) {
    SDL_RendererInfo info;
    if (!renderer || !vsync || SDL_GetRendererInfo(renderer, &info) != 0) return false;
    *vsync = (info.flags & SDL_RENDERER_PRESENTVSYNC) ? 1 : 0;
    return true;
}

// Reports the size in pixels, which can be larger than the window size on a high-density display.
// Failure gives 0 by 0.
bool platform_sdl_get_render_output_size(SDL_Renderer* renderer, int* w, int* h) {
    int ww = 0, hh = 0;
    const bool ok = renderer && SDL_GetRendererOutputSize(renderer, &ww, &hh) == 0;
    if (w) *w = ok ? ww : 0;
    if (h) *h = ok ? hh : 0;
    return ok;
}

bool platform_sdl_set_render_draw_color(SDL_Renderer* renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return renderer && SDL_SetRenderDrawColor(renderer, r, g, b, a) == 0;
}

bool platform_sdl_render_clear(SDL_Renderer* renderer) {
    return renderer && SDL_RenderClear(renderer) == 0;
}

// Anything other than BLEND selects no blending; platform_sdl_set_texture_blend_mode treats its
// mode alike.
bool platform_sdl_set_render_draw_blend_mode(SDL_Renderer* renderer, PlatformSdlBlendMode mode) {
    return renderer && SDL_SetRenderDrawBlendMode(renderer, mode == PLATFORM_SDL_BLENDMODE_BLEND
                                                                ? SDL_BLENDMODE_BLEND
                                                                : SDL_BLENDMODE_NONE) == 0;
}

bool platform_sdl_render_fill_rect(SDL_Renderer* renderer, const PlatformSdlFRect* rect) {
    if (!renderer) return false;
    // A null rectangle fills the whole target.
    if (!rect) return SDL_RenderFillRect(renderer, nullptr) == 0;
    const SDL_FRect r{rect->x, rect->y, rect->w, rect->h};
    return SDL_RenderFillRectF(renderer, &r) == 0;
}

bool platform_sdl_render_texture(SDL_Renderer* renderer, SDL_Texture* texture, const PlatformSdlFRect* src,
                                 const PlatformSdlFRect* dst) {
    if (!renderer || !texture) return false;
    // SDL2 samples whole source texels only; the presentation's source rectangles are whole.
    SDL_Rect s;
    // Position and size are rounded separately to the nearest texel, so an x of 1.6 and a width of
    // 7.4 become 2 and 7. Without src the rectangle stays unset, and null is passed to take the
    // whole texture.
    if (src) {
        s = {static_cast<int>(std::lround(src->x)), static_cast<int>(std::lround(src->y)),
             static_cast<int>(std::lround(src->w)), static_cast<int>(std::lround(src->h))};
    }
    SDL_FRect d;
    // The destination keeps its fractions; a null dst stretches the copy over the whole target.
    if (dst) d = {dst->x, dst->y, dst->w, dst->h};
    return SDL_RenderCopyF(renderer, texture, src ? &s : nullptr, dst ? &d : nullptr) == 0;
}

bool platform_sdl_render_present(SDL_Renderer* renderer) {
    if (!renderer) return false;
    SDL_RenderPresent(renderer);
    return true;
}

// Reads the current target as 32-bit ARGB. The pitch is in bytes, so a 640-pixel row needs at
// least 2560, and the buffer must hold that pitch for every row read. Read before presenting, as
// the back buffer's contents are not kept afterwards.
bool platform_sdl_render_read_pixels(SDL_Renderer* renderer, uint32_t* pixels, int pitch) {
    if (!renderer || !pixels || pitch < 4) return false;
    return SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels, pitch) == 0;
}

SDL_Texture* platform_sdl_create_streaming_texture(SDL_Renderer* renderer, int w, int h) {
    if (!renderer || w < 1 || h < 1) {
        SDL_SetError("bad texture request %dx%d", w, h);
        return nullptr;
    }
    // The same pixel format as platform_sdl_render_read_pixels uses. Streaming access is what
    // allows platform_sdl_lock_texture to work on it.
    return SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
}

void platform_sdl_destroy_texture(SDL_Texture* texture) {
    if (texture) SDL_DestroyTexture(texture);
}

bool platform_sdl_get_texture_size(SDL_Texture* texture, int* w, int* h) {
    int ww = 0, hh = 0;
    const bool ok = texture && SDL_QueryTexture(texture, nullptr, nullptr, &ww, &hh) == 0;
    if (w) *w = ok ? ww : 0;
    if (h) *h = ok ? hh : 0;
    return ok;
}

bool platform_sdl_set_texture_scale_mode(SDL_Texture* texture, bool linear) {
    return texture &&
           SDL_SetTextureScaleMode(texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest) == 0;
}

bool platform_sdl_set_texture_blend_mode(SDL_Texture* texture, PlatformSdlBlendMode mode) {
    if (!texture) return false;
    return SDL_SetTextureBlendMode(
               texture, mode == PLATFORM_SDL_BLENDMODE_BLEND ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE) == 0;
}

// Gives direct access for writing to the rectangle, or to the whole texture when rect is null. The
// memory may not hold the old pixels, so write all of it, stepping rows by the returned pitch,
// then call platform_sdl_unlock_texture to apply the changes.
bool platform_sdl_lock_texture(SDL_Texture* texture, const PlatformSdlRect* rect, void** pixels, int* pitch) {
    if (!texture || !pixels || !pitch) return false;
    SDL_Rect r;
    if (rect) r = {rect->x, rect->y, rect->w, rect->h};
    return SDL_LockTexture(texture, rect ? &r : nullptr, pixels, pitch) == 0;
}

void platform_sdl_unlock_texture(SDL_Texture* texture) {
    if (texture) SDL_UnlockTexture(texture);
}

// Replaces the whole texture from the caller's buffer, with pitch giving the bytes from one source
// row to the next.
bool platform_sdl_update_texture(SDL_Texture* texture, const void* pixels, int pitch) {
    return texture && pixels && SDL_UpdateTexture(texture, nullptr, pixels, pitch) == 0;
}
