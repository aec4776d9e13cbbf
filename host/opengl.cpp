/*
 * Draws a CPU-filled frame into an SDL window through OpenGL 3.3 and can save the result as a BMP.
 * Create fills a function table; Init then builds the context, quad, programs and optional shader
 * chain, and Destroy undoes that. For each frame, BeginDraw hands out a pixel buffer and EndDraw
 * uploads it as a texture, draws it, takes any requested screenshot, adds a fading white flash and
 * swaps. All state is file-level, so there is one renderer at a time, and the GL calls rely on its
 * context being current.
 */
#include "host/opengl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/rtl_services.h"
#include "host/config.h"
#include "platform/platform_diag.h"
#include "platform/platform_fs.h"
#include "platform/platform_gl.h"
#include "platform/platform_sdl.h"
#include "platform/platform_time.h"

namespace {

constexpr const char* kTag = "opengl";

const char* const kVertexSource =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 "
    "TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
const char* const kTexturedFragmentSource =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void main(void) { "
    "FragColor = texture(texture1, TexCoord); }";
const char* const kFlashFragmentSource =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";

// x, y, z, u, v per corner, as a triangle strip; texture row 0 (the frame's top row) at the top.
const float kQuad[20] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1};

SDL_Window* s_window;
// Null means not initialised; Destroy and Reconfigure return at once in that state.
PlatformGlContext s_context;
bool s_vsync_set;
int32_t s_vsync_override;
OpenGLViewportHook s_compute_viewport;
// Its width and height record the size last allocated on the GPU. Zero after Init, so the first
// non-empty frame takes the allocating path in EndDraw.
GlTextureRecord s_texture;
GLuint s_vao, s_vbo, s_program, s_flash_program;
GLint s_flash_color = -1;
uint32_t* s_screen_buffer;
// Capacity rather than current frame size: it grows in BeginDraw and returns to zero only in
// Destroy.
size_t s_screen_buffer_size;  // pixels
int32_t s_draw_width, s_draw_height;
GlslShader* s_glsl_shader;
char s_shader_path[1024];
// Tells "no path examined yet" apart from "the empty path was examined", which s_shader_path alone
// cannot do.
bool s_shader_resolved;
bool s_want_screenshot;
// Start time of the flash in now_seconds() units; a negative value means no flash is running.
double s_flash_start = -1;
double (*s_clock)(void);
char s_last_screenshot[256];

double now_seconds(void) {
    if (s_clock) return s_clock();
    return static_cast<double>(pellory_host_now_ns()) / 1e9;
}

// An interval given through pellory_opengl_set_vsync wins over the configuration. Without one,
// disable_frame_delay selects 0 (no waiting) and otherwise 1. Acts on the current context, so
// callers make it current first.
void apply_swap_interval(void) {
    if (s_vsync_set) {
        platform_gl_apply_swap_interval(s_vsync_override);
    } else {
        platform_gl_set_swap_interval(g_config.disable_frame_delay ? 0 : 1);
    }
}

GLuint compile_stage(GLenum stage, const char* source) {
    const GLuint shader = g_gl.CreateShader(stage);
    g_gl.ShaderSource(shader, 1, &source, nullptr);
    g_gl.CompileShader(shader);
    GLint ok = 0;
    g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[513] = "";
        // The limit of 512 includes the terminator, so the text fits the 513-byte buffer.
        g_gl.GetShaderInfoLog(shader, 512, nullptr, log);
        platform_diag_file(stdout, kTag, "%s\n", log);
    }
    return shader;
}

GLuint build_program(const char* fragment_source) {
    const GLuint vertex = compile_stage(GL_VERTEX_SHADER, kVertexSource);
    const GLuint fragment = compile_stage(GL_FRAGMENT_SHADER, fragment_source);
    const GLuint program = g_gl.CreateProgram();
    g_gl.AttachShader(program, vertex);
    g_gl.AttachShader(program, fragment);
    g_gl.LinkProgram(program);
    GLint ok = 0;
    g_gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[513] = "";
        g_gl.GetProgramInfoLog(program, 512, nullptr, log);
        platform_diag_file(stdout, kTag, "%s\n", log);
    }
    // A shader attached to a program is only marked here; GL frees it once the program itself is
    // deleted.
    g_gl.DeleteShader(vertex);
    g_gl.DeleteShader(fragment);
    return program;
}

// Loads the configured preset when its path differs from the one examined last.
void load_shader_preset(void) {
    const char* path = g_config.shader ? g_config.shader : "";
    // An unchanged path is not tried again, even if its preset failed to load or EndDraw dropped
    // its chain. Destroy clears the flag, so the next Init does load it afresh.
    if (s_shader_resolved && std::strcmp(path, s_shader_path) == 0) return;
    GlslShader_Destroy(s_glsl_shader);
    s_glsl_shader = nullptr;
    std::snprintf(s_shader_path, sizeof s_shader_path, "%.1023s", path);
    s_shader_resolved = true;
    // An empty path leaves the chain null, which makes EndDraw use the plain textured quad.
    if (path[0]) s_glsl_shader = GlslShader_CreateFromFile(path);
}

// Stores the low 16 bits lowest byte first, as BMP needs, whatever the host byte order. Through
// put_u32, 0x12345678 becomes 78 56 34 12.
void put_u16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
    put_u16(p, v & 0xFFFF);
    put_u16(p + 2, v >> 16);
}

// "screenshots/screenshot_<date>_<time>.bmp", or with "_2", "_3" ... before the extension when
// a file of that name exists: two screenshots in one second keep both.
bool unused_screenshot_name(char* out, size_t size) {
    int t[6] = {1900, 1, 0, 0, 0, 0};
    if (!platform_local_time(platform_wall_seconds(), t)) {
        // Without a local time the name falls back to screenshot_19000101_000000; the numbering
        // below still keeps such names apart.
        t[0] = 1900, t[1] = 1, t[2] = 0, t[3] = 0, t[4] = 0, t[5] = 0;
    }
    char stem[96];
    std::snprintf(stem, sizeof stem, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d", t[0], t[1], t[2],
                  t[3], t[4], t[5]);
    for (int n = 1; n < 10000; n++) {
        if (n == 1) {
            std::snprintf(out, size, "%s.bmp", stem);
        } else {
            std::snprintf(out, size, "%s_%d.bmp", stem, n);
        }
        if (!platform_file_exists(out)) return true;
    }
    // All 9999 candidates exist. The buffer then holds the last one tried, which the caller prints
    // in its failure message.
    return false;
}

}  // namespace

// Only fills the table and requests the context version; no GL object exists until Init runs.
void OpenGLRenderer_Create(RendererFuncs* funcs) {
    platform_gl_request_core_context(3, 3);
    funcs->Init = OpenGLRenderer_Init;
    funcs->Destroy = OpenGLRenderer_Destroy;
    funcs->GetOutputSize = OpenGLRenderer_GetOutputSize;
    funcs->BeginDraw = OpenGLRenderer_BeginDraw;
    funcs->EndDraw = OpenGLRenderer_EndDraw;
    funcs->Reconfigure = OpenGLRenderer_Reconfigure;
}

void pellory_opengl_set_viewport(OpenGLViewportHook hook) {
    s_compute_viewport = hook;
}

// Only stores the value; it takes effect at the next Init or Reconfigure, and it survives Destroy.
void pellory_opengl_set_vsync(int32_t interval) {
    s_vsync_set = true;
    s_vsync_override = interval;
}

// Sets a flag that the next EndDraw consumes, because the pixels can be read only once a frame has
// been drawn. Several requests before that give one picture.
void OpenGLRenderer_RequestScreenshot(void) {
    s_want_screenshot = true;
}

const GlTextureRecord* OpenGLRenderer_FrameTexture(void) {
    return &s_texture;
}

// Null while frames are drawn plainly. Don't keep the pointer: a changed path, a failed render or
// Destroy frees the chain.
const GlslShader* OpenGLRenderer_Chain(void) {
    return s_glsl_shader;
}

void OpenGLRenderer_SetClock(double (*now)(void)) {
    s_clock = now;
}

const char* OpenGLRenderer_LastScreenshot(void) {
    return s_last_screenshot;
}

bool OpenGLRenderer_Init(SDL_Window* window) {
    s_window = window;
    // The attributes are read when the context is made; asking again costs nothing.
    platform_gl_request_core_context(3, 3);
    s_context = platform_gl_create_context(window);
    if (!s_context) {
        platform_diag_file(stdout, kTag, "Failed to create OpenGL context: %s\n", platform_sdl_get_error());
        return false;
    }
    apply_swap_interval();
    const char* missing = nullptr;
    // Loading the entry points needs the context made above, and the g_gl calls below need the
    // loaded entry points.
    if (!platform_gl_load(&missing) || !platform_gl_version_at_least(3, 3)) Die("You need OpenGL 3.3");
    s_texture = GlTextureRecord{};
    g_gl.GenTextures(1, &s_texture.name);
    g_gl.GenBuffers(1, &s_vbo);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
    g_gl.GenVertexArrays(1, &s_vao);
    g_gl.BindVertexArray(s_vao);
    // Stride 20 is five 4-byte floats; the position starts at byte 0 and the texture coordinate at
    // byte 12. The vertex array records the buffer bound at this moment, so s_vbo must still be
    // bound here, and drawing later needs only s_vao.
    g_gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(0));
    g_gl.EnableVertexAttribArray(0);
    g_gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
    g_gl.EnableVertexAttribArray(1);
    s_program = build_program(kTexturedFragmentSource);
    s_flash_program = build_program(kFlashFragmentSource);
    s_flash_color = g_gl.GetUniformLocation(s_flash_program, "color");
    load_shader_preset();
    return true;
}

void OpenGLRenderer_Destroy(void) {
    // The context goes with this backend, so the next Init starts from nothing.
    if (!s_context) return;
    // The deletions below act on the current context, so this one must be current, and it must
    // outlive them.
    platform_gl_make_current(s_window, s_context);
    GlslShader_Destroy(s_glsl_shader);
    s_glsl_shader = nullptr;
    s_shader_resolved = false;
    s_shader_path[0] = 0;
    g_gl.DeleteTextures(1, &s_texture.name);
    s_texture = GlTextureRecord{};
    g_gl.DeleteBuffers(1, &s_vbo);
    g_gl.DeleteVertexArrays(1, &s_vao);
    g_gl.DeleteProgram(s_program);
    g_gl.DeleteProgram(s_flash_program);
    s_vbo = s_vao = s_program = s_flash_program = 0;
    platform_gl_delete_context(s_context);
    s_context = nullptr;
    s_window = nullptr;
    std::free(s_screen_buffer);
    s_screen_buffer = nullptr;
    s_screen_buffer_size = 0;
    s_want_screenshot = false;
    s_flash_start = -1;
}

// Reports the drawable size in pixels, which can exceed the window size on high-density displays.
// Either pointer may be null.
void OpenGLRenderer_GetOutputSize(int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    platform_gl_get_drawable_size(s_window, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

// Lends the caller a buffer of w * h 32-bit pixels to fill before EndDraw. A 256 x 224 frame needs
// 57344 pixels and has a pitch of 1024 bytes. The contents are not cleared, and the pointer may
// change whenever a larger frame is asked for.
void OpenGLRenderer_BeginDraw(int32_t w, int32_t h, uint8_t** pixels, int32_t* pitch) {
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    const size_t needed = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (needed > s_screen_buffer_size) {
        std::free(s_screen_buffer);
        s_screen_buffer = static_cast<uint32_t*>(std::malloc(needed * 4));
        if (!s_screen_buffer) Die("Out of memory for the frame buffer");
        s_screen_buffer_size = needed;
    }
    s_draw_width = w;
    s_draw_height = h;
    if (pixels) *pixels = reinterpret_cast<uint8_t*>(s_screen_buffer);
    if (pitch) *pitch = w * 4;
}

void OpenGLRenderer_EndDraw(void) {
    int32_t W = 0, H = 0;
    OpenGLRenderer_GetOutputSize(&W, &H);
    int32_t rect[4];
    RendererAspectFit(s_draw_width, s_draw_height, W, H, rect);
    // The hook receives the aspect-fit rectangle already filled in and may overwrite it; both
    // drawing paths below use the result.
    if (s_compute_viewport) s_compute_viewport(s_draw_width, s_draw_height, W, H, rect);
    g_gl.BindTexture(GL_TEXTURE_2D, s_texture.name);
    if (s_draw_width > 0 && s_draw_height > 0 && s_screen_buffer) {
        // Zero means rows are packed at the frame width, matching the pitch given by BeginDraw.
        g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // Same size as last time: overwrite the existing storage instead of allocating it again.
        // The pixel format reads each uint32_t as 0xAARRGGBB.
        if (s_texture.width == s_draw_width && s_texture.height == s_draw_height) {
            g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, s_draw_width, s_draw_height, GL_BGRA,
                               GL_UNSIGNED_INT_8_8_8_8_REV, s_screen_buffer);
        } else {
            g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, s_draw_width, s_draw_height, 0, GL_BGRA,
                            GL_UNSIGNED_INT_8_8_8_8_REV, s_screen_buffer);
            s_texture.width = static_cast<uint16_t>(s_draw_width);
            s_texture.height = static_cast<uint16_t>(s_draw_height);
        }
    }
    g_gl.ClearColor(0, 0, 0, 1);
    // Clearing ignores the viewport, so the whole window turns black and the area outside the
    // rectangle stays as black bars.
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    // A chain that cannot draw (its framebuffers past the bound, not allocated or incomplete) is
    // dropped, as a preset that does not load: the frame is drawn plainly until the configured path
    // changes.
    if (s_glsl_shader && !GlslShader_Render(s_glsl_shader, &s_texture, rect[0], rect[1], rect[2], rect[3])) {
        GlslShader_Destroy(s_glsl_shader);
        s_glsl_shader = nullptr;
        // The plain path below samples whatever is bound, so the frame texture is bound again
        // before this same frame is drawn without the chain.
        g_gl.BindTexture(GL_TEXTURE_2D, s_texture.name);
    }
    if (!s_glsl_shader) {
        g_gl.Viewport(rect[0], rect[1], rect[2], rect[3]);
        g_gl.UseProgram(s_program);
        const GLint filter = g_config.linear_filtering ? GL_LINEAR : GL_NEAREST;
        // GL's default minification filter expects mipmaps, and this texture has only level 0, so
        // the filter has to be set for sampling to work.
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        g_gl.BindVertexArray(s_vao);
        g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    // Taken after the frame is drawn but before the flash and the swap, so the picture has no
    // flash in it. W and H cover the whole drawable, bars included.
    if (s_want_screenshot) {
        s_want_screenshot = false;
        SaveScreenshotBmp(W, H);
    }
    if (s_flash_start >= 0) {
        // Widens the viewport from the frame rectangle so that the flash covers the bars too.
        g_gl.Viewport(0, 0, W, H);
        const double e = now_seconds() - s_flash_start;
        if (e >= OPENGL_FLASH_SECONDS) {
            s_flash_start = -1;
        } else {
            // Fades linearly: OPENGL_FLASH_ALPHA at the start, half of it at half of
            // OPENGL_FLASH_SECONDS, then nothing. A screenshot saved above starts its flash in
            // this same frame.
            const float alpha = (1.0f - static_cast<float>(e) / static_cast<float>(OPENGL_FLASH_SECONDS)) *
                                OPENGL_FLASH_ALPHA;
            g_gl.Enable(GL_BLEND);
            g_gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            g_gl.UseProgram(s_flash_program);
            g_gl.Uniform4f(s_flash_color, 1, 1, 1, alpha);
            g_gl.BindVertexArray(s_vao);
            g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            // The frame quad is drawn without blending, so the state must not leak into the next
            // frame.
            g_gl.Disable(GL_BLEND);
        }
    }
    platform_gl_swap_window(s_window);
}

void OpenGLRenderer_Reconfigure(void) {
    if (!s_context) return;
    platform_gl_make_current(s_window, s_context);
    apply_swap_interval();
    load_shader_preset();
}

// Reads the current framebuffer, so the context must be current and the frame not yet swapped.
// Success also records the name and starts the flash; failure does neither.
bool SaveScreenshotBmp(int32_t W, int32_t H) {
    // A minimised window has nothing to save.
    if (W <= 0 || H <= 0) return false;
    const size_t image = static_cast<size_t>(W) * static_cast<size_t>(H) * 4;
    // 54 bytes of header, 14 for the file and 40 for the image, precede the pixels. A 640 x 480
    // picture takes 1228800 + 54 = 1228854 bytes.
    uint8_t* file = static_cast<uint8_t*>(std::malloc(image + 54));
    if (!file) return false;
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    // GL returns the bottom row first in BGRA order, which is how a 32-bit BMP stores it, so no
    // flipping or swapping is needed. Four-byte pixels also leave no row padding.
    g_gl.ReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, file + 54);
    // Fields not set below stay zero, including the compression field, where zero means
    // uncompressed.
    std::memset(file, 0, 54);
    file[0] = 'B';
    file[1] = 'M';
    put_u32(file + 2, static_cast<uint32_t>(image + 54));
    // Offset from the start of the file to the pixels, followed by the size of the image header.
    put_u32(file + 10, 54);
    put_u32(file + 14, 40);
    put_u32(file + 18, static_cast<uint32_t>(W));
    put_u32(file + 22, static_cast<uint32_t>(H));  // positive: rows run bottom to top
    put_u16(file + 26, 1);
    put_u16(file + 28, 32);
    put_u32(file + 34, static_cast<uint32_t>(image));
    platform_mkdir("screenshots");
    char name[256];
    bool written = unused_screenshot_name(name, sizeof name);
    // Written beside the final name and renamed into place: no half-written picture is left.
    if (written) written = platform_write_file_atomic(name, file, image + 54);
    std::free(file);
    if (!written) {
        platform_diag(kTag, "Screenshot: couldn't open '%s' for writing\n", name);
        return false;
    }
    std::snprintf(s_last_screenshot, sizeof s_last_screenshot, "%s", name);
    platform_diag_file(stdout, kTag, "Screenshot saved: %s\n", name);
    s_flash_start = now_seconds();
    return true;
}
