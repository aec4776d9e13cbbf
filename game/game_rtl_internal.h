// State and functions shared by the glue's units (frame entries, trace, capture). Not for use
// outside game/ and its tests.
#pragma once

#include <cstdint>
#include <cstdio>

#include "hw/cart/superfx.h"
#include "hw/ppu/ppu.h"
#include "runtime/dma.h"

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

// ---- game_rtl_export.cpp: the capture's frame record ---------------------------------------
constexpr uint32_t FNV1A_BASIS = 0x811C9DC5u;
constexpr uint32_t FNV1A_PRIME = 16777619u;

inline uint32_t fnv1a_extend(uint32_t hash, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; i++) hash = (hash ^ p[i]) * FNV1A_PRIME;
    return hash;
}
inline uint32_t fnv1a(const void* data, size_t size) {
    return fnv1a_extend(FNV1A_BASIS, data, size);
}

constexpr uint32_t CAPTURE_EVENT_CAP = 8192;
constexpr uint32_t CAPTURE_DMA_EVENT_CAP = 512;
constexpr uint32_t CAPTURE_TRANSFER_CAP = 512;
constexpr uint32_t CAPTURE_JOB_CAP = 64;
constexpr uint32_t CAPTURE_PROBE_CAP = 12;
constexpr uint32_t CAPTURE_OBJ_SLOTS = 128;
constexpr uint32_t CAPTURE_LINES = 224;
constexpr uint32_t CAPTURE_MAX_WIDTH = 800;
constexpr uint32_t CAPTURE_VRAM_PAGES = 16;
constexpr uint32_t CAPTURE_HASH_REGIONS = 18;  // VRAM pages 0-15, CGRAM, OAM low table
constexpr uint32_t CAPTURE_BOX_EMPTY = 800;    // first/last of a box row without a lit pixel
constexpr uint32_t CAPTURE_OBJ_EMPTY = 256;    // first/last of an OBJ line without a pixel
constexpr uint32_t CAPTURE_NO_CHANNEL = 8;
constexpr uint32_t CAPTURE_REDACTED = 256;
// One record's size is announced in the export's header ("bytes=") and in the memory budgets
// of the request texts; it is kept fixed.
constexpr size_t CAPTURE_FRAME_BYTES = 1131976;

// A PPU register write or field boundary seen while the frame was recorded.
struct CaptureRegEvent {
    uint64_t cpu;
    uint64_t beam;
    uint32_t v;
    uint32_t h;
    int32_t draw_line;
    uint32_t phase;  // 0 cpu, 1 draw
    uint32_t source;
    uint32_t reg;
    uint32_t value;  // 256: a data port, not kept
    uint32_t boundary;
};
static_assert(sizeof(CaptureRegEvent) == 48, "register event layout");

// A guest write to the DMA registers, or one channel around an HDMA frame initialisation.
struct CaptureDmaEvent {
    uint64_t cpu;
    uint64_t beam;
    uint32_t v;
    uint32_t h;
    int32_t draw_line;
    uint8_t phase;
    uint8_t kind;     // 0 register, 1 HDMA init before, 2 HDMA init after
    uint8_t channel;  // 0-7, 8 none
    uint8_t active_mask;
    uint16_t address;
    uint8_t value;
    uint8_t pending_init;
    DmaChannel state;  // of `channel`; zero for channel 8
    uint8_t reserved[2];
};
static_assert(sizeof(CaptureDmaEvent) == 64, "DMA event layout");

struct CaptureProbe {
    uint64_t cpu;
    uint64_t beam;
    uint64_t boundary_serial;
    uint32_t stage;  // 1-8
    uint32_t v;
    uint32_t h;
    RasterProbe probe;
    // The motion values (box, boss or er12 probe on).
    uint16_t hofs[4];
    uint16_t vofs[4];
    uint32_t oam_low_hash;
    uint32_t oam_high_hash;
    uint32_t cgram_hash;
    uint32_t oam_writes;
};
static_assert(sizeof(RasterProbe) == 52 && sizeof(CaptureProbe) == 120, "probe layout");

struct CaptureObjSlot {
    int16_t x;  // 9-bit X, signed
    uint8_t y;
    uint8_t size;  // pixels
    uint32_t signature;
};

struct CaptureObjPhase {
    uint32_t valid;
    uint32_t stage;
    uint64_t boundary_serial;
    CaptureObjSlot slots[CAPTURE_OBJ_SLOTS];
};
static_assert(2 * sizeof(CaptureObjPhase) == 2080, "the export announces 2,080 OBJ bytes a frame");

// One general-DMA start as the PPU/DMA trace keeps it; the trace knows neither the line nor the
// destination inside the B-bus port, which stay -1 and 0.
struct CaptureTransfer {
    uint32_t frame;
    int16_t line;
    uint8_t phase;
    uint8_t channel;
    uint8_t from_b;
    uint8_t a_bank;
    uint8_t b_addr;
    uint8_t reserved;
    uint16_t a_addr;
    uint16_t dest;
    uint32_t bytes;
};
static_assert(sizeof(CaptureTransfer) == 20, "transfer layout");

// One picture line y = 0-223 (drawn line y + 1), taken after the line was drawn.
struct CaptureLineRecord {
    uint32_t valid;
    uint32_t pitch;
    uint32_t width;
    uint32_t hash_bgr;
    uint32_t nonblack;
    uint32_t journal;
    uint32_t dropped;
    uint32_t cursor;
    uint32_t completed;
    uint32_t renderer;
    uint64_t cpu;
    uint64_t beam;
    uint32_t v;
    uint32_t h;
    uint64_t gsu_clock;
    uint64_t gsu_instructions;
    uint32_t gsu_sfr;
    uint32_t gsu_irq;
    uint8_t regs64[64];
    DmaChannel hdma[8];
    uint32_t pending_init;
    // Box row: valid, x, width, hashRGB, nonblack, first, last, sum_x, flat_x, flat_len,
    // flat_color_hash, black_x, black_len.
    uint32_t box[13];
    // ppu_rasterMemoryProbe.
    uint64_t recording_field;
    uint64_t consumed_field;
    uint32_t memory_count;
    uint32_t memory_dropped;
    uint32_t memory_next;
    uint32_t hdma_sources_valid;
    uint32_t vram_pages[CAPTURE_VRAM_PAGES];
    uint32_t external_vram;
    uint32_t vram_writes;
    uint32_t vram_pointer;
    uint32_t vram_increment;
    uint32_t vram_increment_high;
    uint32_t vram_remap;
    // BG3 sample: valid, colour 0-3 counts, high-priority non-zero count, fetch hash.
    uint32_t bg3[7];
    // OBJ line: OAM low, OAM high, CGRAM, line-buffer hashes, pixels, first, last,
    // line_has_sprites, range_over, time_over, render flags.
    uint32_t obj[11];
    uint32_t deferred_vofs_mask;
    uint32_t paired_hofs_policy;
    uint32_t deferred_hofs_mask;
    uint8_t gsu_video[4];  // SCMR, SCBR, POR, CLSR
};
static_assert(sizeof(CaptureLineRecord) == 624, "line record layout");

struct CaptureRKey {
    uint64_t counter;
    uint32_t pressed;
    uint32_t reserved;
};

struct CaptureFrameRecord {
    uint32_t frame;
    uint32_t event_count;
    uint32_t event_lost;
    uint32_t invalid_rows;
    uint32_t transfer_lost;
    uint32_t transfer_count;
    uint32_t job_count;
    uint32_t dma_event_count;
    uint32_t dma_event_lost;
    uint32_t probe_count;
    uint32_t probe_lost;
    uint32_t obj_lost;
    uint64_t begin_counter;
    uint64_t end_counter;
    int64_t transfer_position;  // of the PPU/DMA trace when the record opened
    uint32_t hash_begin[CAPTURE_HASH_REGIONS];
    uint32_t hash_end[CAPTURE_HASH_REGIONS];
    // Input of the frame, taken before the guest ran.
    uint64_t input_counter;
    uint64_t input_previous_counter;
    uint16_t pads[2];
    uint16_t previous_pads[2];
    uint32_t previous_valid;
    uint32_t r_count;
    uint32_t r_lost;
    CaptureRKey r_keys[RC_PENDING_R_CAP];
    CaptureProbe probes[CAPTURE_PROBE_CAP];
    CaptureObjPhase obj_phases[2];
    uint32_t bulk[4][5][2];  // port $2104/$2118/$2119/$2122, source, phase
    CaptureRegEvent events[CAPTURE_EVENT_CAP];
    CaptureDmaEvent dma_events[CAPTURE_DMA_EVENT_CAP];
    CaptureLineRecord lines[CAPTURE_LINES];
    CaptureTransfer transfers[CAPTURE_TRANSFER_CAP];
    SuperFxJob jobs[CAPTURE_JOB_CAP];
    // Everything above is zeroed when the record opens; the pixels are not.
    uint8_t pixels[CAPTURE_LINES][CAPTURE_MAX_WIDTH * 3];  // R, G, B
    uint8_t spare[12392];
};
static_assert(sizeof(CaptureFrameRecord) == CAPTURE_FRAME_BYTES, "frame record size");

// What a writer thread exports: the emulation thread fills it and never touches it again while
// the writer runs (an attach block belongs to the writer, which frees it).
struct CaptureExport {
    CaptureFrameRecord* block;
    uint32_t capacity;
    bool timed;
    uint32_t mark;
    uint32_t armed_frame;
    uint32_t last;
    uint32_t completed;
    uint32_t frame_cap_drops;
    uint32_t resets;
    bool reset;
    int renderer;
    bool box, er12, boss, video, bg2_defer, long_mode, boss20, er12_mode;
    uint32_t box_x, box_y, box_w, box_h;
    uint64_t start_utc_ms, deadline_utc_ms, start_counter, deadline_counter;
    char dir[1024];
};

// Opens `record` for `frame`: zeroes its fixed part and takes the begin values.
void rc_record_open(CaptureFrameRecord* record, uint32_t frame, uint64_t now);
// End of the draw: memory hashes, transfers, SuperFX jobs and the end counter.
void rc_record_finish(CaptureFrameRecord* record, uint64_t now);
void rc_dma_trace(int kind, Dma* controller, uint16_t address, uint8_t value);
// Writes capture.tsv, the pictures and the status file; frees an attach block. Runs on a writer
// thread.
void rc_flush(CaptureExport* job);

// ---- game_rtl_capture.cpp: the render capture ------------------------------------------------
constexpr uint32_t CAPTURE_ATTACH_RING = 25;
constexpr uint64_t CAPTURE_COUNTER_HZ = 1000000000ull;  // rc_counter_now

// Settings and state (emulation thread; the writers see them only through CaptureExport).
extern bool rc_initialized;
extern bool rc_done;
extern bool rc_timed;
extern int rc_requested_renderer;
extern bool rc_box_enabled;
extern uint32_t rc_box_x, rc_box_y, rc_box_w, rc_box_h;
extern bool rc_er12_probe, rc_er07_boss_probe, rc_video_probe, rc_er07_bg2_defer;
extern uint32_t rc_mark;
extern uint32_t rc_armed_frame;
extern uint32_t rc_resets;
extern uint64_t rc_boundary_serial;
extern uint32_t rc_draw_deferred_vofs_mask;
extern uint32_t rc_draw_paired_hofs_mask;

// Arms, polls and starts the capture; prepares this frame's record when it is recorded.
void rc_begin(void);
// The record open for this frame, or null.
CaptureFrameRecord* rc_current(void);
// The raster-probe observer (stages 1-6), and stages 7 (record opened) and 8 (before the draw).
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
// Creates `name` in `dir` exclusively and writes `text`; nothing happens when it exists or the
// path does not fit 2,047 bytes.
void rc_status(const char* dir, const char* name, const char* text);
// Creates a data file of the export exclusively (binary); null when it exists, cannot be
// created or its path does not fit 1,023 bytes.
FILE* rc_open(const char* dir, const char* name);
// Waits up to `timeout_ms` for running writers; true when none runs any more. The exit hook
// waits 10 s.
bool rc_wait_for_export(uint32_t timeout_ms);
// Ends every capture of this process and frees its memory, as if it had not run; for tests,
// which run many sessions in one process.
void rc_forget_for_tests(void);
// The capture's clocks: the monotonic counter (CAPTURE_COUNTER_HZ) that stamps frames and bounds
// a timed window, and the wall clock a trigger names its times in. pellory_host_now_ns and
// platform_wall_ms unless replaced; null puts the host's back. For tests.
void rc_set_clocks(uint64_t (*counter)(void), uint64_t (*wall_ms)(void));
uint64_t rc_counter_now(void);
