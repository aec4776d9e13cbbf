// Frame presentation: each frame the frame size is chosen for the window and the PPU is set up
// to draw into the host's buffer; the finished picture goes through the game's draw hook or the
// widescreen presenter, frame blending, the frozen-frame copy and the on-screen display into the
// backend's surface (host/renderer.h). Also the presentation's diagnostics: the one-time PPM
// screenshot (SCREENSHOT), the present log with per-present pictures (PRESENT_LOG,
// SCREENSHOT_DIR) and the frame-timing records. A screenshot or log that cannot be written is
// said and marks the run as failed (host/host_outputs.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The largest frame: 1,024 × 240 pixels of 4 bytes.
constexpr size_t PRESENT_MAX_FRAME_BYTES = 983040;
// Frames up to this size may be blended (800 × 240).
constexpr size_t PRESENT_MAX_BLEND_BYTES = 768000;

// ---- present.cpp: state ------------------------------------------------------------------------
// The PPU's output buffer: pitch 1,024 bytes, or width × 4 for a widescreen game; room for the
// largest frame.
extern uint32_t* g_my_pixels;
extern int g_last_drawable_width;
extern int g_last_drawable_height;
// The staging frame (blending, and frames that fit) and the last presented frame without the
// on-screen display, for the frozen-frame overlays.
extern uint32_t g_frame_stage[PRESENT_MAX_FRAME_BYTES / 4];
extern uint32_t g_frozen_frame[PRESENT_MAX_FRAME_BYTES / 4];
extern int g_frozen_w;
extern int g_frozen_h;

// ---- present.cpp: presentation -----------------------------------------------------------------
// Chooses the frame size for the drawable (the game's choose_frame_size hook may change it)
// and binds the PPU's output, flags and widescreen columns for the next picture.
void PreparePpuFrame(void);
// Presents the current frame through g_renderer_funcs. Called by the main loop and the netplay
// pass only.
void DrawPpuFrameWithPerf(void);
// For game code that presents on its own: the draw hook, else the widescreen presenter, into
// `destination`; nothing for null.
void RtlDrawPpuFrame(uint32_t* destination, int pitch);
// Blends the on-screen display's text box (top left) and volume bar (right, centred) over a
// frame, each scaled down by `divisor`, then tells the display it was presented.
void ComposeOsd(uint32_t* destination, int pitch, int width, int height, int divisor);
// Binary PPM of the 0x00RRGGBB pixels, written to a temporary name and renamed, so a failed
// write leaves no partial picture. Breadcrumbs: "screenshot: cannot open %s" on failure, and
// with `log` "screenshot: wrote %s (%dx%d) at frame %u". True when written; false with errno
// telling why.
bool WritePpm(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame,
              int log);

// ---- present.cpp: test seam ----------------------------------------------------------------------
// The diagnostic settings are read again at the next presentation: the screenshot may be taken
// again, the present log is closed and its index starts over.
void PresentResetDiagnostics(void);
