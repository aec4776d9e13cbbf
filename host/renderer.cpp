/*
 * Chooses the renderer and vsync mode from the configuration, fits the picture into the window,
 * and draws through SDL's 2D renderer. RendererEnumerate builds a list whose indexes link
 * RendererChoice, which reads the configuration, with RendererApply, which writes it. The SDL
 * backend is reached through kSdlRendererFuncs: Init creates the renderer and its texture, then
 * each frame BeginDraw locks the texture for the caller to fill and EndDraw uploads, draws and
 * presents it. The backend's functions share one renderer, one texture and the two rectangles set
 * by BeginDraw.
 */
#include "host/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/rtl_services.h"
#include "host/config.h"
#include "host/host_main.h"
#include "platform/platform_diag.h"
#include "platform/platform_sdl.h"
#include "shell/util.h"

RendererFuncs g_renderer_funcs;

// Also tells whether the list exists: 0 means not built yet, and a built list holds at least two
// entries.
int32_t g_renderer_count = 0;
char g_renderer_id[RENDERER_MAX][RENDERER_TEXT_BYTES];
char g_renderer_label[RENDERER_MAX][RENDERER_TEXT_BYTES];
// Points into g_renderer_label, for callers that need an array of strings; the text stays owned by
// that array.
const char* g_renderer_label_ptr[RENDERER_MAX];

namespace {

struct DriverLabel {
    const char* driver;
    const char* label;
};
// Display names for SDL's driver names. A driver missing here is still offered, under its SDL
// name.
constexpr DriverLabel kDriverLabels[] = {
    {"direct3d", "Direct3D 9"},
    {"direct3d11", "Direct3D 11"},
    {"direct3d12", "Direct3D 12"},
    {"vulkan", "Vulkan"},
    {"metal", "Metal"},
    {"gpu", "SDL3_GPU"},
    {"software", "Software"},
};

// Longer text is cut to RENDERER_TEXT_BYTES - 1 characters. The index is not checked, so callers
// must keep it below RENDERER_MAX.
void set_entry(int index, const char* id, const char* label) {
    std::snprintf(g_renderer_id[index], RENDERER_TEXT_BYTES, "%s", id);
    std::snprintf(g_renderer_label[index], RENDERER_TEXT_BYTES, "%s", label);
}

bool is_opengl_driver(const char* name) {
    return std::strcmp(name, "opengl") == 0 || std::strcmp(name, "opengles2") == 0 ||
           std::strcmp(name, "opengles") == 0;
}

}  // namespace

// Entries 0 and 1 are fixed and the drivers follow in the given order until the list is full. For
// example "direct3d11", "opengl", "opengles2", "software" gives auto, opengl, direct3d11,
// software: four entries, with both OpenGL drivers folded into entry 1.
void RendererEnumerateFrom(const char* const* drivers, int count) {
    std::memset(g_renderer_id, 0, sizeof g_renderer_id);
    std::memset(g_renderer_label, 0, sizeof g_renderer_label);
    set_entry(0, "auto", "Auto");
    set_entry(1, "opengl", "OpenGL");
    int n = 2;
    for (int i = 0; i < count && n < RENDERER_MAX; i++) {
        const char* name = drivers ? drivers[i] : nullptr;
        // OpenGL is offered once, as entry 1, whatever flavours SDL lists.
        if (!name || !name[0] || is_opengl_driver(name)) continue;
        const char* label = name;
        for (const DriverLabel& d : kDriverLabels) {
            if (std::strcmp(d.driver, name) == 0) label = d.label;
        }
        set_entry(n++, name, label);
    }
    g_renderer_count = n;
    // Covers the unused slots too; they point to empty strings, not null.
    for (int i = 0; i < RENDERER_MAX; i++) g_renderer_label_ptr[i] = g_renderer_label[i];
}

void RendererEnumerate(void) {
    // The list is built once, so indexes handed out earlier keep their meaning.
    if (g_renderer_count != 0) return;
    const char* names[64];
    int count = std::min(platform_sdl_num_render_drivers(), 64);
    for (int i = 0; i < count; i++) names[i] = platform_sdl_render_driver(i);
    RendererEnumerateFrom(names, count);
}

int32_t RendererChoice(void) {
    RendererEnumerate();
    // A renderer named in [Graphics] Renderer wins; "auto" names none (the writer stores it for an
    // empty choice), and then OutputMethod decides. Taking "auto" as a choice of its own made the
    // line the program writes override OutputMethod = OpenGL set by hand.
    const bool named = g_config.renderer[0] && !StringEqualsNoCase(g_config.renderer, "auto");
    const char* key = named                         ? g_config.renderer
                      : g_config.output_method == 2 ? "opengl"
                      : g_config.output_method == 1 ? "software"
                                                    : "auto";
    for (int i = 0; i < g_renderer_count; i++) {
        if (std::strcmp(g_renderer_id[i], key) == 0) return i;
    }
    // Falling back to Auto is reported only when something else was asked for.
    if (std::strcmp(key, "auto") != 0)
        platform_diag("video", "[video] Renderer '%s' is not available in this build; using Auto\n", key);
    return 0;
}

// The reverse of RendererChoice: it stores the id and sets output_method to match, 2 for OpenGL, 1
// for software and 0 for the rest. An index outside the list counts as Auto.
void RendererApply(int32_t index) {
    RendererEnumerate();
    if (index < 0 || index >= g_renderer_count) index = 0;
    const char* id = g_renderer_id[index];
    std::snprintf(g_config.renderer, sizeof g_config.renderer, "%.31s", id);
    if (std::strcmp(id, "opengl") == 0) {
        g_config.output_method = 2;
    } else if (std::strcmp(id, "software") == 0) {
        g_config.output_method = 1;
    } else {
        g_config.output_method = 0;
        if (std::strcmp(id, "auto") != 0) {
            // SDL reads this hint when a renderer is created, so it has no effect on one that
            // already exists.
            platform_sdl_set_hint("SDL_RENDER_DRIVER", id);
            host_report_breadcrumb("renderer request: %s ([Graphics] Renderer)", id);
        }
    }
}

// A netplay session, a positive presentation rate from the game or disabled frame delay each turn
// vsync off, whatever the vsync setting says. Otherwise 2 asks for adaptive vsync, which SDL
// writes as -1, and other nonzero values for plain vsync.
int RendererVsyncValue(void) {
    if (g_netplay_session) return 0;
    if (g_game && g_game->presentation_rate && g_game->presentation_rate(0) > 0) return 0;
    if (g_config.disable_frame_delay || g_config.vsync == 0) return 0;
    return g_config.vsync == 2 ? -1 : 1;
}

int RendererSetSdlVsync(SDL_Renderer* renderer, int value) {
    if (platform_sdl_set_render_vsync(renderer, value)) return value;
    // Not every driver supports adaptive vsync; plain vsync is the next best.
    if (value == -1 && platform_sdl_set_render_vsync(renderer, 1)) return 1;
    return value;
}

// Writes x, y, width and height of the largest centred rectangle with the chosen shape. A 256 ×
// 224 frame at 4:3 counts as 298.67 wide; in 1920 × 1080 the scale is min(6.43, 4.82), giving 1440
// × 1080 at x = 240.
void RendererAspectFit(int32_t w, int32_t h, int32_t W, int32_t H, int32_t rect[4]) {
    rect[0] = 0;
    rect[1] = 0;
    rect[2] = std::max(W, 1);
    rect[3] = std::max(H, 1);
    // The rectangle set above, the whole window and at least 1 × 1, stands when a size is unusable
    // or the aspect ratio is to be ignored.
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0 || g_config.ignore_aspect_ratio) return;
    static constexpr int kAspect[3][2] = {{7, 6}, {1, 1}, {7, 8}};  // 4:3, 8:7, 1:1
    const int a = g_config.display_aspect >= 3 ? 0 : g_config.display_aspect;
    const double fw = static_cast<double>(w) * kAspect[a][0] / kAspect[a][1];
    const double s = std::min(W / fw, static_cast<double>(H) / h);
    const int32_t dw = static_cast<int32_t>(fw * s + 0.5);
    const int32_t dh = static_cast<int32_t>(h * s + 0.5);
    const int32_t gap_x = W - dw, gap_y = H - dh;
    // The size of one frame pixel in the window, rounded up. A gap no larger than this is filled
    // by stretching instead of leaving thin bars: in 1445 × 1080 the gap is 5 and the step 6, so
    // the picture takes all 1445 columns.
    const int32_t step_x = (W + w - 1) / w, step_y = (H + h - 1) / h;
    if (!(gap_x > 0 && gap_x <= step_x)) {
        rect[0] = gap_x / 2;
        rect[2] = dw;
    }
    if (!(gap_y > 0 && gap_y <= step_y)) {
        rect[1] = gap_y / 2;
        rect[3] = dh;
    }
}

// ---- the SDL 2D renderer backend ------------------------------------------------------------

namespace {

SDL_Renderer* s_renderer;
SDL_Texture* s_texture;
PlatformSdlRect s_source_rect;   // x 0, y 0, the frame's size
PlatformSdlRect s_present_rect;  // the fitted rectangle in the window

// Shared by Init and BeginDraw because a new texture needs its modes set again. Blending is off so
// that the frame replaces what lies beneath, whatever its unused top byte holds.
SDL_Texture* make_texture(int w, int h) {
    SDL_Texture* t = platform_sdl_create_streaming_texture(s_renderer, w, h);
    if (!t) return nullptr;
    platform_sdl_set_texture_blend_mode(t, PLATFORM_SDL_BLENDMODE_NONE);
    platform_sdl_set_texture_scale_mode(t, g_config.linear_filtering != 0);
    return t;
}

}  // namespace

// Filled by position, so the order must follow the fields of RendererFuncs.
const RendererFuncs kSdlRendererFuncs = {SdlRenderer_Init,          SdlRenderer_Destroy,
                                         SdlRenderer_GetOutputSize, SdlRenderer_BeginDraw,
                                         SdlRenderer_EndDraw,       SdlRenderer_Reconfigure};

SDL_Renderer* SdlRenderer_Get(void) {
    return s_renderer;
}

bool SdlRenderer_Init(SDL_Window* window) {
    if (g_config.shader)
        platform_diag("video", "Warning: Shaders are supported only with the OpenGL backend\n");
    // Software is requested by name and gets no vsync call. Otherwise no driver is named, which
    // leaves the choice to SDL and the hint from RendererApply.
    if (g_config.output_method == 1) {
        s_renderer = platform_sdl_create_renderer(window, "software");
    } else {
        s_renderer = platform_sdl_create_renderer(window, nullptr);
        if (s_renderer) RendererSetSdlVsync(s_renderer, RendererVsyncValue());
    }
    if (!s_renderer) {
        platform_diag_file(stdout, "video", "Failed to create renderer: %s\n", platform_sdl_get_error());
        return false;
    }
    if (HostGetenv("HOST_PROFILE") || HostGetenv("FRAME_TIMING")) {
        const char* name = platform_sdl_renderer_name(s_renderer);
        int vsync = 0;
        // -2 marks a failed query, since -1, 0 and 1 are real vsync values.
        if (!platform_sdl_get_render_vsync(s_renderer, &vsync)) vsync = -2;
        const int hz = platform_sdl_window_display_refresh_hz(window);
        platform_diag_file(stdout, "video", "Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n",
                           name ? name : "(unknown)", vsync, hz > 0 ? static_cast<double>(hz) : 60.0,
                           g_simulation_hz);
    }
    s_texture = make_texture(pellory_desktop_frame_width(), pellory_desktop_frame_height());
    if (!s_texture) {
        platform_diag_file(stdout, "video", "Failed to create texture: %s\n", platform_sdl_get_error());
        return false;
    }
    return true;
}

void SdlRenderer_Destroy(void) {
    // The texture goes first because it belongs to the renderer. Both pointers are cleared, which
    // turns DrawLast and Reconfigure into no-ops until the next Init.
    platform_sdl_destroy_texture(s_texture);
    s_texture = nullptr;
    platform_sdl_destroy_renderer(s_renderer);
    s_renderer = nullptr;
}

void SdlRenderer_GetOutputSize(int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    // A result of zero makes PreparePpuFrame ask for the window size instead.
    platform_sdl_get_render_output_size(s_renderer, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void SdlRenderer_BeginDraw(int32_t w, int32_t h, uint8_t** pixels, int32_t* pitch) {
    int tw = 0, th = 0;
    platform_sdl_get_texture_size(s_texture, &tw, &th);
    // The texture must match the frame exactly; it is kept while the size stays the same and
    // replaced when it changes.
    if (!s_texture || tw != w || th != h) {
        platform_sdl_destroy_texture(s_texture);
        s_texture = make_texture(w, h);
        if (!s_texture) Die("SDL texture allocation failed");
    }
    int W = 0, H = 0;
    platform_sdl_get_render_output_size(s_renderer, &W, &H);
    int32_t rect[4];
    RendererAspectFit(w, h, W, H, rect);
    // The game's hook comes after the fit and before the rectangle is stored, so it can still move
    // or resize the picture.
    if (g_game && g_game->gl_viewport) g_game->gl_viewport(w, h, W, H, rect);
    s_source_rect = {0, 0, w, h};
    s_present_rect = {rect[0], rect[1], rect[2], rect[3]};
    void* locked = nullptr;
    int locked_pitch = 0;
    if (!platform_sdl_lock_texture(s_texture, &s_source_rect, &locked, &locked_pitch)) {
        platform_diag_file(stdout, "video", "Failed to lock texture: %s\n", platform_sdl_get_error());
        // The caller then gets a null surface; DrawPpuFrameWithPerf skips composing but still
        // calls EndDraw.
        locked = nullptr;
    }
    if (pixels) *pixels = static_cast<uint8_t*>(locked);
    if (pitch) *pitch = locked_pitch;
}

void SdlRenderer_EndDraw(void) {
    // Unlocking hands the new pixels to SDL, so it must come before the texture is drawn.
    platform_sdl_unlock_texture(s_texture);
    SdlRenderer_DrawLast();
    platform_sdl_render_present(s_renderer);
}

void SdlRenderer_DrawLast(void) {
    if (!s_renderer) return;
    platform_sdl_set_render_draw_color(s_renderer, 0, 0, 0, 255);
    // SDL does not keep the back buffer's contents after a present, so the bars around the picture
    // need clearing each time.
    platform_sdl_render_clear(s_renderer);
    const PlatformSdlFRect src = {static_cast<float>(s_source_rect.x), static_cast<float>(s_source_rect.y),
                                  static_cast<float>(s_source_rect.w), static_cast<float>(s_source_rect.h)};
    const PlatformSdlFRect dst = {static_cast<float>(s_present_rect.x), static_cast<float>(s_present_rect.y),
                                  static_cast<float>(s_present_rect.w), static_cast<float>(s_present_rect.h)};
    if (s_texture) platform_sdl_render_texture(s_renderer, s_texture, &src, &dst);
}

// Applies changed vsync and filter settings to the running renderer. It does not create a new one,
// so another driver needs Destroy and Init.
void SdlRenderer_Reconfigure(void) {
    if (!s_renderer) return;
    if (g_config.output_method != 1) RendererSetSdlVsync(s_renderer, RendererVsyncValue());
    if (s_texture) platform_sdl_set_texture_scale_mode(s_texture, g_config.linear_filtering != 0);
}
