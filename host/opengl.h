// The OpenGL 3.3 presentation backend: each frame goes into one texture, drawn as a quad into
// the aspect-fit rectangle of the window, directly or through the configured shader preset.
// Screenshots of the window are written as BMP files, each followed by a short white flash.
#pragma once

#include <cstdint>

#include "host/glsl_shader.h"
#include "host/renderer.h"

struct SDL_Window;

// May rewrite the presentation rectangle {x, y, width, height}.
typedef void (*OpenGLViewportHook)(int32_t frame_width, int32_t frame_height, int32_t drawable_width,
                                   int32_t drawable_height, int32_t* rect);

// How long the flash after a screenshot lasts, and its strength when it starts.
constexpr double OPENGL_FLASH_SECONDS = 0.15;
constexpr float OPENGL_FLASH_ALPHA = 0.5f;

// ---- opengl.cpp: set-up -------------------------------------------------------------------------
// Asks SDL for OpenGL 3.3 core-profile contexts and fills the table with the operations below.
void OpenGLRenderer_Create(RendererFuncs* funcs);
// The hook applied to the fitted rectangle (the host passes the game's gl_viewport); null: none.
void pellory_opengl_set_viewport(OpenGLViewportHook hook);
// The swap interval for the next Init or Reconfigure: 0, 1 or -1 (adaptive, 1 where refused).
void pellory_opengl_set_vsync(int32_t interval);
// The next EndDraw writes a screenshot.
void OpenGLRenderer_RequestScreenshot(void);
// Writes the back buffer of a width × height window to a new file under "screenshots/"; false
// when nothing was written.
bool SaveScreenshotBmp(int32_t width, int32_t height);

// ---- opengl.cpp: the six operations ---------------------------------------------------------------
bool OpenGLRenderer_Init(SDL_Window* window);
void OpenGLRenderer_Destroy(void);
void OpenGLRenderer_GetOutputSize(int32_t* width, int32_t* height);
void OpenGLRenderer_BeginDraw(int32_t width, int32_t height, uint8_t** pixels, int32_t* pitch);
void OpenGLRenderer_EndDraw(void);
void OpenGLRenderer_Reconfigure(void);

// ---- opengl.cpp: what the tests look at -----------------------------------------------------------
// The frame texture and the loaded chain (null without one).
const GlTextureRecord* OpenGLRenderer_FrameTexture(void);
const GlslShader* OpenGLRenderer_Chain(void);
// The clock of the flash, in seconds (null: the monotonic host clock).
void OpenGLRenderer_SetClock(double (*now)(void));
// The file name of the last screenshot written ("" before the first).
const char* OpenGLRenderer_LastScreenshot(void);
