// OpenGL 3.3 for the game window and the launcher: the core-profile context of an SDL window,
// its swap interval and buffer swap, and the program's own table of the GL 3.3 entry points it
// calls, filled through SDL's address lookup (no loader library). The GL types and enums come
// from the Khronos core header; callers reach GL only through g_gl.
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>

struct SDL_Window;
typedef void* PlatformGlContext;

// Every entry point the program calls, as X(type of the pointer, member name, GL name).
#define PLATFORM_GL_FUNCTIONS(X)                                                                 \
    X(PFNGLGETSTRINGPROC, GetString, "glGetString")                                              \
    X(PFNGLGETINTEGERVPROC, GetIntegerv, "glGetIntegerv")                                        \
    X(PFNGLGETERRORPROC, GetError, "glGetError")                                                 \
    X(PFNGLENABLEPROC, Enable, "glEnable")                                                       \
    X(PFNGLDISABLEPROC, Disable, "glDisable")                                                    \
    X(PFNGLBLENDFUNCPROC, BlendFunc, "glBlendFunc")                                              \
    X(PFNGLVIEWPORTPROC, Viewport, "glViewport")                                                 \
    X(PFNGLCLEARCOLORPROC, ClearColor, "glClearColor")                                           \
    X(PFNGLCLEARPROC, Clear, "glClear")                                                          \
    X(PFNGLDRAWARRAYSPROC, DrawArrays, "glDrawArrays")                                           \
    X(PFNGLFINISHPROC, Finish, "glFinish")                                                       \
    X(PFNGLPIXELSTOREIPROC, PixelStorei, "glPixelStorei")                                        \
    X(PFNGLREADBUFFERPROC, ReadBuffer, "glReadBuffer")                                           \
    X(PFNGLREADPIXELSPROC, ReadPixels, "glReadPixels")                                           \
    X(PFNGLGENTEXTURESPROC, GenTextures, "glGenTextures")                                        \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures, "glDeleteTextures")                               \
    X(PFNGLBINDTEXTUREPROC, BindTexture, "glBindTexture")                                        \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture, "glActiveTexture")                                  \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D, "glTexImage2D")                                           \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D, "glTexSubImage2D")                                  \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri, "glTexParameteri")                                  \
    X(PFNGLTEXPARAMETERIVPROC, TexParameteriv, "glTexParameteriv")                               \
    X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap, "glGenerateMipmap")                               \
    X(PFNGLGENBUFFERSPROC, GenBuffers, "glGenBuffers")                                           \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers, "glDeleteBuffers")                                  \
    X(PFNGLBINDBUFFERPROC, BindBuffer, "glBindBuffer")                                           \
    X(PFNGLBUFFERDATAPROC, BufferData, "glBufferData")                                           \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays, "glGenVertexArrays")                            \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays, "glDeleteVertexArrays")                   \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray, "glBindVertexArray")                            \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer, "glVertexAttribPointer")                \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray, "glEnableVertexAttribArray")    \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray, "glDisableVertexAttribArray") \
    X(PFNGLCREATESHADERPROC, CreateShader, "glCreateShader")                                     \
    X(PFNGLSHADERSOURCEPROC, ShaderSource, "glShaderSource")                                     \
    X(PFNGLCOMPILESHADERPROC, CompileShader, "glCompileShader")                                  \
    X(PFNGLGETSHADERIVPROC, GetShaderiv, "glGetShaderiv")                                        \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog, "glGetShaderInfoLog")                         \
    X(PFNGLDELETESHADERPROC, DeleteShader, "glDeleteShader")                                     \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram, "glCreateProgram")                                  \
    X(PFNGLATTACHSHADERPROC, AttachShader, "glAttachShader")                                     \
    X(PFNGLLINKPROGRAMPROC, LinkProgram, "glLinkProgram")                                        \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv, "glGetProgramiv")                                     \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog, "glGetProgramInfoLog")                      \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram, "glDeleteProgram")                                  \
    X(PFNGLUSEPROGRAMPROC, UseProgram, "glUseProgram")                                           \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation, "glGetUniformLocation")                   \
    X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation, "glGetAttribLocation")                      \
    X(PFNGLUNIFORM1IPROC, Uniform1i, "glUniform1i")                                              \
    X(PFNGLUNIFORM1FPROC, Uniform1f, "glUniform1f")                                              \
    X(PFNGLUNIFORM2FPROC, Uniform2f, "glUniform2f")                                              \
    X(PFNGLUNIFORM4FPROC, Uniform4f, "glUniform4f")                                              \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv, "glUniformMatrix4fv")                         \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers, "glGenFramebuffers")                            \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers, "glDeleteFramebuffers")                   \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer, "glBindFramebuffer")                            \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D, "glFramebufferTexture2D")             \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus, "glCheckFramebufferStatus")

struct PlatformGl {
#define PLATFORM_GL_MEMBER(type, member, name) type member;
    PLATFORM_GL_FUNCTIONS(PLATFORM_GL_MEMBER)
#undef PLATFORM_GL_MEMBER
};

// The table of the current context; all null until platform_gl_load succeeds. Tests may replace
// single entries to watch the calls.
extern PlatformGl g_gl;

// ---- platform_gl.cpp ------------------------------------------------------------------------
// Asks for a core-profile context of the given version for windows created from now on (the
// window needs the OpenGL flag).
void platform_gl_request_core_context(int major, int minor);
// Asks for double buffering (or not) and a depth buffer of `depth_bits` (0: none) for windows
// created from now on.
void platform_gl_request_framebuffer(bool double_buffered, int depth_bits);
// A context for the window, made current; null with the reason in platform_sdl_get_error().
PlatformGlContext platform_gl_create_context(SDL_Window* window);
bool platform_gl_make_current(SDL_Window* window, PlatformGlContext context);
void platform_gl_delete_context(PlatformGlContext context);
// Sets the current context's swap interval (0 immediate, 1 each refresh, -1 adaptive); false
// when refused.
bool platform_gl_set_swap_interval(int interval);
// The same where a refused adaptive interval falls back to 1. Answers the interval in force.
int platform_gl_apply_swap_interval(int interval);
int platform_gl_get_swap_interval(void);
void platform_gl_swap_window(SDL_Window* window);
// The window's drawable in pixels.
void platform_gl_get_drawable_size(SDL_Window* window, int* w, int* h);
// Fills g_gl from the current context; false, with g_gl cleared and the first missing name in
// `missing` (when not null), when any entry point is absent.
bool platform_gl_load(const char** missing);
// The current context's version is at least major.minor (g_gl must be loaded).
bool platform_gl_version_at_least(int major, int minor);
