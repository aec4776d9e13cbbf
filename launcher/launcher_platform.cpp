/*
 * Brings up SDL, the launcher window and its OpenGL 3.3 core context, and keeps the window's sizes
 * and scale in LauncherPlatform. Opening sizes the window twice: launcher_platform_first_size
 * shrinks the wish to the usable area before creation, then second_size corrects it once the real
 * scale and borders can be read. launcher_platform_refresh_metrics supplies that scale, so it runs
 * before second_size and again after the resize. Environment variables can force the scale and the
 * usable area. Closing releases the context, the window and then SDL, unless s_quit_sdl is off.
 */
#include "launcher/launcher_platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_image.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_gl.h"
#include "platform/platform_sdl.h"

namespace {

// Shared by the whole process rather than held per window; while false, neither a close nor a
// failed open after SDL's start shuts SDL down.
bool s_quit_sdl = true;

constexpr uint32_t kSubsystems =
    PLATFORM_SDL_INIT_VIDEO | PLATFORM_SDL_INIT_GAMEPAD | PLATFORM_SDL_INIT_SENSOR;

// Room kept free around a window of the first size, and the smallest size worth shrinking to.
constexpr int kFirstSizeMargin = 64;
constexpr int kMinWidth = 820;
constexpr int kMinHeight = 600;

void shut_down_sdl() {
    if (s_quit_sdl) platform_sdl_quit();
}

// A positive int from the front of `text`; `*end` after it. False when none is there.
bool leading_positive(const char* text, const char** end) {
    // strtol reports overflow only through errno and never clears it, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* stop = nullptr;
    const long v = std::strtol(text, &stop, 10);
    // The upper bound matters where long is wider than int: the callers cast the value to int.
    if (stop == text || errno != 0 || v <= 0 || v > INT_MAX) return false;
    *end = stop;
    return true;
}

// The forced display scale when "ZID_FORCE_SCALE" holds a number above 1 and at most 4, else 0.
float forced_scale() {
    const char* text = platform_env_get("ZID_FORCE_SCALE");
    if (!text || !*text) return 0.0f;
    // Text that is no number parses as 0 and a NaN fails the comparisons, so both count as not
    // forced.
    const double v = std::strtod(text, nullptr);
    return v > 1.0 && v <= 4.0 ? static_cast<float>(v) : 0.0f;
}

// The usable area the window should fit: the forced one at 0,0, else the display's.
bool usable_bounds(SDL_Window* window, PlatformSdlRect* out) {
    int w = 0, h = 0;
    if (launcher_platform_forced_usable_bounds(&w, &h)) {
        *out = {0, 0, w, h};
        return true;
    }
    // Before the window exists only the primary display can be asked; afterwards it is the display
    // the window is on.
    return window ? platform_sdl_window_usable_bounds(window, out) : platform_sdl_primary_usable_bounds(out);
}

// The size the window takes once it exists and its scale is known, and its place centred in the
// usable area.
void second_size(LauncherPlatform* p, int wish_w, int wish_h) {
    // Converts the wish from logical units to window units: at a factor of 1.5, 1280x800 becomes
    // 1920x1200.
    float f = p->window_to_logical;
    if (!(f > 0.0f)) f = 1.0f;
    const int target_w = static_cast<int>(static_cast<float>(wish_w) * f);
    const int target_h = static_cast<int>(static_cast<float>(wish_h) * f);
    PlatformSdlRect b;
    if (!usable_bounds(p->window, &b)) {
        // With no known area there is nothing to fit or centre in by hand. At factor 1 the size
        // from creation already stands; otherwise the window is resized and SDL centres it.
        if (f != 1.0f) {
            platform_sdl_set_window_size(p->window, target_w, target_h);
            platform_sdl_center_window(p->window);
            launcher_platform_refresh_metrics(p);
        }
        return;
    }
    int top = 0, left = 0, bottom = 0, right = 0;
    platform_sdl_get_window_borders_size(p->window, &top, &left, &bottom, &right);
    // 16 logical units on each side, so 48 window units in total at a factor of 1.5.
    const int margin = 2 * static_cast<int>(f * 16.0f);
    const int room_w = b.w - left - right - margin;
    const int room_h = b.h - top - bottom - margin;
    int w = target_w, h = target_h;
    // An area too small to leave any room gives no sensible limit, so the target size is kept, as
    // it is when it fits.
    if (room_w <= 0 || room_h <= 0 || (target_w <= room_w && target_h <= room_h)) {
        platform_sdl_set_window_size(p->window, w, h);
    } else {
        // Each side is cut on its own, without keeping the proportions. For a 1920x1200 target in
        // a borderless 1920x1080 area at factor 1.5, the room is 1872x1032 and becomes the size.
        w = target_w < room_w ? target_w : room_w;
        h = target_h < room_h ? target_h : room_h;
        platform_sdl_set_window_size(p->window, w, h);
        platform_sdl_maximize_window(p->window);
    }
    // SDL places the client area, not the frame, so the left and top borders are added to the
    // centred frame position.
    int x = b.x + left + (b.w - (w + left + right)) / 2;
    int y = b.y + top + (b.h - (h + top + bottom)) / 2;
    // A window larger than the area would get a negative offset; pinning it keeps the left and top
    // borders inside.
    if (x < b.x + left) x = b.x + left;
    if (y < b.y + top) y = b.y + top;
    platform_sdl_set_window_position(p->window, x, y);
    launcher_platform_refresh_metrics(p);
}

}  // namespace

// Reads "<width>x<height>", such as "1280x720". The outputs are written only when both numbers are
// valid, and text after the second number is ignored.
bool launcher_platform_forced_usable_bounds(int* w, int* h) {
    const char* text = platform_env_get("ZID_FORCE_USABLE_BOUNDS");
    if (!text || !*text) return false;
    const char* rest = nullptr;
    if (!leading_positive(text, &rest)) return false;
    // Parsing again cannot fail, since leading_positive has just accepted the same digits.
    const int bw = static_cast<int>(std::strtol(text, nullptr, 10));
    if (*rest != 'x') return false;
    const char* tail = nullptr;
    if (!leading_positive(rest + 1, &tail)) return false;
    *w = bw;
    *h = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
    return true;
}

void launcher_platform_first_size(int wish_w, int wish_h, int bounds_w, int bounds_h, int* out_w,
                                  int* out_h) {
    *out_w = wish_w;
    *out_h = wish_h;
    // Bounds or wishes without a positive size leave the wish unchanged, which also keeps the
    // divisions below from dividing by zero.
    if (wish_w <= 0 || wish_h <= 0 || bounds_w <= 0 || bounds_h <= 0) return;
    const int avail_w = bounds_w - kFirstSizeMargin;
    const int avail_h = bounds_h - kFirstSizeMargin;
    if (avail_w <= 0 || avail_h <= 0 || (wish_w <= avail_w && wish_h <= avail_h)) return;
    const double kw = static_cast<double>(avail_w) / wish_w;
    const double kh = static_cast<double>(avail_h) / wish_h;
    // The tighter side sets one factor for both, keeping the proportions: 1280x800 in 1024x768 has
    // 960x704 available, so 0.75 gives 960x600.
    const double k = kw < kh ? kw : kh;
    if (!(k > 0.0 && k < 1.0)) return;
    const int w = static_cast<int>(wish_w * k);
    const int h = static_cast<int>(wish_h * k);
    // The smaller of a scaled side and the room for it (the wish when there is no room).
    const auto fit = [](int scaled, int avail, int wish) {
        return avail <= 0 ? wish : scaled < avail ? scaled : avail;
    };
    *out_w = w < kMinWidth && avail_w >= kMinWidth ? kMinWidth : fit(w, avail_w, wish_w);
    *out_h = h < kMinHeight && avail_h >= kMinHeight ? kMinHeight : fit(h, avail_h, wish_h);
}

int launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
    if (!p) return 0;
    // Zeroed before anything can fail, so an early return leaves null window and context pointers.
    std::memset(p, 0, sizeof *p);
    launcher_boot_timing_mark("vui:platform_open:begin");

    // SDL requires this before its init when the program does not use SDL's own main; the hint is
    // also set first so the joystick drivers see it when they start.
    platform_sdl_set_main_ready();
    platform_sdl_set_hint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (!platform_sdl_init(kSubsystems)) {
        platform_diag("launcher", "[launcher] SDL_Init failed: %s", platform_sdl_get_error());
        return 0;
    }
    const int v = platform_sdl_version_linked();
    platform_diag("launcher", "[launcher] SDL runtime %d.%d.%d (%s)", platform_sdl_version_major(v),
                  platform_sdl_version_minor(v), platform_sdl_version_micro(v), platform_sdl_revision());

    // Context attributes take effect for windows and contexts created later, so they must come
    // before the window.
    platform_gl_request_core_context(3, 3);
    platform_gl_request_framebuffer(true, 0);
    uint64_t flags =
        PLATFORM_SDL_WINDOW_OPENGL | PLATFORM_SDL_WINDOW_RESIZABLE | PLATFORM_SDL_WINDOW_HIGH_PIXEL_DENSITY;
    // Both variables must be set; the hidden flag alone does not hide the window.
    if (platform_env_is_set("ZID_SCRIPT") && platform_env_is_set("ZID_TEST_HIDDEN"))
        flags |= PLATFORM_SDL_WINDOW_HIDDEN;

    const bool wish = width > 0 && height > 0;
    int w = wish ? width : 0, h = wish ? height : 0;
    if (wish) {
        PlatformSdlRect b;
        if (usable_bounds(nullptr, &b)) launcher_platform_first_size(width, height, b.w, b.h, &w, &h);
    }
    // SDL needs some size to create a window; without a wish it is SDL's own smallest.
    p->window =
        platform_sdl_create_window(title ? title : "Launcher", PLATFORM_SDL_WINDOWPOS_CENTERED,
                                   PLATFORM_SDL_WINDOWPOS_CENTERED, w > 0 ? w : 1, h > 0 ? h : 1, flags);
    if (!p->window) {
        platform_diag("launcher", "[launcher] SDL_CreateWindow failed: %s", platform_sdl_get_error());
        shut_down_sdl();
        return 0;
    }
    p->gl_context = platform_gl_create_context(p->window);
    const char* missing = nullptr;
    // A failed load is handled apart from a failed creation because here a context exists and must
    // be deleted before its window.
    if (p->gl_context && !platform_gl_load(&missing)) {
        // A context without the GL 3.3 entry points could draw and upload nothing.
        platform_diag("launcher", "[launcher] OpenGL entry point %s missing", missing ? missing : "?");
        platform_gl_delete_context(p->gl_context);
        p->gl_context = nullptr;
        platform_sdl_destroy_window(p->window);
        p->window = nullptr;
        shut_down_sdl();
        return 0;
    }
    if (!p->gl_context) {
        platform_diag("launcher", "[launcher] SDL_GL_CreateContext failed: %s", platform_sdl_get_error());
        platform_sdl_destroy_window(p->window);
        p->window = nullptr;
        shut_down_sdl();
        return 0;
    }
    platform_gl_make_current(p->window, p->gl_context);
    // Ties launcher_platform_present to the display's refresh where the driver honours it.
    platform_gl_set_swap_interval(1);
    launcher_platform_refresh_metrics(p);
    // Needs the metrics just refreshed, since it reads window_to_logical from them.
    if (wish) second_size(p, width, height);
    launcher_boot_timing_mark("vui:platform_open:window+gl_ready");
    return 1;
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* image_path) {
    if (!p || !p->window || !image_path || !*image_path) return;
    int w = 0, h = 0;
    uint8_t* pixels = launcher_image_load_rgba(image_path, &w, &h);
    // A picture that cannot be loaded leaves the icon as it was.
    if (!pixels) return;
    platform_sdl_set_window_icon_rgba(p->window, pixels, w, h);
    launcher_image_free(pixels);
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p || !p->window) return;
    int w = 0, h = 0;
    platform_sdl_get_window_size(p->window, &w, &h);
    platform_gl_get_drawable_size(p->window, &p->pixel_width, &p->pixel_height);
    float s = forced_scale();
    // 0 means no forced scale, and a display that reports no positive scale counts as 1.
    if (s == 0.0f) {
        s = platform_sdl_window_display_scale(p->window);
        if (!(s > 0.0f)) s = 1.0f;
    }
    p->display_scale = s;
    p->window_to_logical = 1.0f;
    p->logical_width = w;
    p->logical_height = h;
    // Equal window and pixel widths mean the window is measured in raw pixels, so the scale must
    // be divided out here: 1920x1080 at 1.5 gives 1280x720 logical and a factor of 1.5. Where the
    // pixel width differs, the window size already serves as the logical size and the factor stays
    // 1.
    if (s > 1.0f && w > 0 && w == p->pixel_width) {
        p->logical_width = static_cast<int32_t>(static_cast<float>(p->pixel_width) / s);
        p->logical_height = static_cast<int32_t>(static_cast<float>(p->pixel_height) / s);
        // A tiny window can round down to a logical width of 0, which must not become a divisor.
        if (p->logical_width > 0)
            p->window_to_logical = static_cast<float>(w) / static_cast<float>(p->logical_width);
    }
}

void launcher_platform_present(LauncherPlatform* p) {
    if (p && p->window) platform_gl_swap_window(p->window);
}

// Pointers are cleared after release so a repeated close does not free them twice. A null record
// still shuts SDL down.
void launcher_platform_close(LauncherPlatform* p) {
    if (p) {
        if (p->gl_context) platform_gl_delete_context(p->gl_context);
        p->gl_context = nullptr;
        if (p->window) platform_sdl_destroy_window(p->window);
        p->window = nullptr;
    }
    shut_down_sdl();
}

void launcher_platform_set_quit_sdl(int quit) {
    s_quit_sdl = quit != 0;
}
