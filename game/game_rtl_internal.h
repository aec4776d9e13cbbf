// State and functions shared by the glue's units (frame entries, trace, capture). Not for use
// outside game/ and its tests.
#pragma once

#include <cstdint>
#include <cstdio>

struct Ppu;

// ---- game_rtl.cpp: glue-wide state ---------------------------------------------------------
constexpr uint32_t RC_PENDING_R_CAP = 32;

struct RcPendingR {
    uint64_t counter;  // performance-counter reading of the event
    int pressed;       // 1 key-down, 0 key-up
};

// The glue's frame number: 0 before the first frame, never rewound.
extern uint32_t trace_frame;
// "cpu" while the guest frame runs, "draw" while the picture is drawn.
extern const char* trace_phase;
// -1 in the CPU phase, 0 at the start of the draw, then the line being drawn.
extern int trace_line;

extern uint16_t rc_input_previous[2];
extern uint64_t rc_input_previous_counter;
extern int rc_input_previous_valid;
extern RcPendingR rc_pending_r[RC_PENDING_R_CAP];
extern uint32_t rc_pending_r_count;
extern uint32_t rc_pending_r_lost;

// ---- game_rtl_trace.cpp: the register-write trace ------------------------------------------
constexpr uint32_t TRACE_ROW_CAP = 16384;
constexpr uint32_t TRACE_MAX_SETTING = 10000000;
constexpr uint32_t TRACE_DEFAULT_START = 640;
constexpr uint32_t TRACE_DEFAULT_FRAMES = 60;
constexpr uint32_t TRACE_MAX_FRAMES = 120;
constexpr size_t TRACE_SCENE_BYTES = 80;

extern uint32_t trace_events;
extern uint32_t trace_lost;

// First frame only: reads ZQ_TRACE_*, creates the file and installs the display observer.
void trace_open_once(void);
// The trace is open and trace_frame lies in its window.
bool trace_window_holds_frame(void);
void trace_state(const char* kind, int line);
// The PPU display observer: kind 0 register write, 1 field boundary.
void trace_observe(int kind, uint16_t reg, uint8_t value, Ppu* ppu);
// The line observer of the draw (lines 1-224).
void trace_drawn_line(Ppu* ppu, int line, void* user);
// End of each draw: flush inside the window, close once its last frame is drawn.
void trace_end_of_draw(void);
// The window read from the settings (valid once trace_open_once ran).
uint32_t trace_window_start(void);
uint32_t trace_window_end(void);
// Closes an open trace and forgets the settings, so that the next frame reads them again; for
// tests, which run many sessions in one process.
void trace_forget_for_tests(void);

// ---- game_rtl_capture.cpp: the render capture ------------------------------------------------
struct CaptureFrameRecord;

// Arms, polls and starts the capture; prepares this frame's record when it is recorded.
void rc_begin(void);
// The record open for this frame, or null.
CaptureFrameRecord* rc_current(void);
void rc_probe(int stage);
// The renderer a capture asks for (0 or 1) while it is armed and drawing, else -1.
int rc_draw_renderer(void);
// Whether the capture asks for BG2's vertical scroll to be deferred as well as BG3's.
bool rc_draw_bg2_delay(void);
// Whether a capture ring exists (the display observer must stay installed).
bool rc_ring_exists(void);
// Records the frame's input snapshot into the open record.
void rc_store_input(CaptureFrameRecord* record, uint64_t now, const uint16_t pads[2]);
// End of the draw: hashes, transfers and jobs into the open record, hand-over, close.
void rc_end_of_draw(uint64_t now);
// Capture half of the display observer and the line observer.
void rc_observe(int kind, uint16_t reg, uint8_t value);
void rc_drawn_line(Ppu* ppu, int line);
// Session reset: a capture in progress ends.
void rc_session_reset(void);

extern uint32_t rc_draw_deferred_vofs_mask;
extern uint32_t rc_draw_paired_hofs_mask;
