// The launcher's own window: SDL's video, gamepad and sensor parts started, a resizable
// high-pixel-density window with an OpenGL 3.3 core context, sized and centred for the display
// it lands on, its icon, the size metrics the GUI lays out in, frame presentation and closing.
// Main thread only.
//
// Environment: "ZID_FORCE_SCALE" (a display scale above 1 and at most 4 replaces the display's),
// "ZID_FORCE_USABLE_BOUNDS" ("<w>x<h>", both above 0: the display's usable area, at 0,0),
// "ZID_SCRIPT" with "ZID_TEST_HIDDEN" (both set: the window starts hidden).
#pragma once

#include <cstdint>

struct SDL_Window;

// Owned by the caller; open zeroes it.
struct LauncherPlatform {
    SDL_Window* window;     // null while closed
    void* gl_context;       // null while closed
    int32_t logical_width;  // the size the GUI lays out in
    int32_t logical_height;
    int32_t pixel_width;  // the drawable in pixels
    int32_t pixel_height;
    float display_scale;      // the display's content scale, or the forced one
    float window_to_logical;  // window width over logical width; 1 unless the window reports pixels
    uint8_t close_requested;  // set by the frame loop on a quit or a close request
};

// ---- launcher_platform.cpp -------------------------------------------------------------------
// Opens the window (title null: "Launcher") for a wish of width × height logical units (either
// not above 0: no wish). 1 when window and context exist; 0 with one line on standard error and
// everything it made undone (SDL itself shut down when the quit-SDL switch is set).
int launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
// The window icon from an image file; nothing without a window, path or readable image.
void launcher_platform_set_icon(LauncherPlatform* platform, const char* image_path);
// Re-reads sizes and scales into the record; nothing for a null record or window.
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_present(LauncherPlatform* platform);
// Destroys context and window (clearing both) and shuts SDL down when the quit-SDL switch is
// set (the default); the record may be opened again.
void launcher_platform_close(LauncherPlatform* platform);
// Whether closing shuts SDL down; the in-game launcher clears it so the game keeps SDL.
void launcher_platform_set_quit_sdl(int quit);

// The first window size for a wish on a usable area of bounds_w × bounds_h (either not above 0:
// unknown): the wish when it fits within the area less 64 in each direction, else the wish scaled
// down to fit, but not below 820 × 600 where the area has room for that.
void launcher_platform_first_size(int wish_w, int wish_h, int bounds_w, int bounds_h, int* w, int* h);
// "ZID_FORCE_USABLE_BOUNDS" read as "<w>x<h>" with both above 0; false when unset or not so.
bool launcher_platform_forced_usable_bounds(int* w, int* h);
