// The presentation backend table every picture of the game window goes through, the list of
// renderers the user picks from ("Auto", "OpenGL" and the system's SDL render drivers) with the
// mapping of that choice onto the configuration, the two rules both backends share (the VSync
// value and the aspect-fit rectangle), and the SDL 2D renderer backend: one streaming texture
// scaled into the fitted rectangle.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;

struct RendererFuncs {
    bool (*Init)(SDL_Window* window);
    void (*Destroy)(void);
    void (*GetOutputSize)(int32_t* width, int32_t* height);
    // A width × height frame of 0xAARRGGBB pixels and its pitch in bytes; the pixels may come
    // back null, and then nothing may be written.
    void (*BeginDraw)(int32_t width, int32_t height, uint8_t** pixels, int32_t* pitch);
    void (*EndDraw)(void);
    // May be null; callers test it.
    void (*Reconfigure)(void);
};

extern RendererFuncs g_renderer_funcs;

// ---- renderer.cpp: the renderer list ----------------------------------------------------------
constexpr int RENDERER_MAX = 12;
constexpr int RENDERER_TEXT_BYTES = 32;

extern int32_t g_renderer_count;  // 0 until the list is built
extern char g_renderer_id[RENDERER_MAX][RENDERER_TEXT_BYTES];
extern char g_renderer_label[RENDERER_MAX][RENDERER_TEXT_BYTES];
extern const char* g_renderer_label_ptr[RENDERER_MAX];

// Builds the list from SDL's render drivers, once per process.
void RendererEnumerate(void);
// Builds the list again from the given driver names (what SDL would list); the test seam of the
// above.
void RendererEnumerateFrom(const char* const* drivers, int count);
// Index of the configured renderer (0 Auto); an unknown one is reported and answers 0.
int32_t RendererChoice(void);
// Makes entry `index` (out of range: 0) the configured renderer: [Graphics] Renderer, the output
// method and, for a plain SDL driver, the SDL_RENDER_DRIVER hint.
void RendererApply(int32_t index);

// ---- renderer.cpp: rules shared by the backends -------------------------------------------------
// 0 off, 1 on, -1 adaptive, from the configuration, the netplay session and the game's
// presentation rate.
int RendererVsyncValue(void);
// Sets the VSync value on an SDL renderer; a refused adaptive request sets 1. The value set.
int RendererSetSdlVsync(SDL_Renderer* renderer, int value);
// The rectangle {x, y, width, height} that shows a frame_w × frame_h frame in a drawable of
// drawable_w × drawable_h, keeping the configured display aspect; a leftover band no wider than
// one source pixel is stretched over rather than left as a border.
void RendererAspectFit(int32_t frame_w, int32_t frame_h, int32_t drawable_w, int32_t drawable_h,
                       int32_t rect[4]);

// ---- renderer.cpp: the SDL 2D renderer backend --------------------------------------------------
bool SdlRenderer_Init(SDL_Window* window);
void SdlRenderer_Destroy(void);
void SdlRenderer_GetOutputSize(int32_t* width, int32_t* height);
void SdlRenderer_BeginDraw(int32_t width, int32_t height, uint8_t** pixels, int32_t* pitch);
void SdlRenderer_EndDraw(void);
// Draws the last frame again into the target as EndDraw does, without presenting it (what may
// be drawn over it before the present).
void SdlRenderer_DrawLast(void);
void SdlRenderer_Reconfigure(void);
// The table of the four above, for g_renderer_funcs.
extern const RendererFuncs kSdlRendererFuncs;
// The backend's renderer (null outside Init..Destroy), for the OSD's direct drawing and tests.
SDL_Renderer* SdlRenderer_Get(void);
