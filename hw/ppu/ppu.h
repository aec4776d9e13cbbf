// The picture processing unit: its record, the register and memory ports, the "PPU0" snapshot
// chunk, the register write log, and the raster capture that replays a field line by line.
#pragma once

#include <cstddef>
#include <cstdint>

struct SnapshotStream;
struct Ppu;

// Register block, 64 bytes, saved raw in the "PPU0" chunk: the layout is a file format.
struct PpuRegs {
    uint8_t inidisp;       // $2100
    uint8_t obsel;         // $2101
    uint8_t oamaddl;       // $2102
    uint8_t oamaddh;       // $2103
    uint8_t bgmode;        // $2105
    uint8_t mosaic;        // $2106
    uint8_t bgsc[4];       // $2107-$210A
    uint8_t bg12nba;       // $210B
    uint8_t bg34nba;       // $210C
    uint8_t m7sel;         // $211A
    uint8_t setini;        // $2133
    uint16_t hofs[4];      // $210D/$210F/$2111/$2113, 10 bits
    uint16_t vofs[4];      // $210E/$2110/$2112/$2114, 10 bits
    int16_t m7matrix[4];   // $211B-$211E: A, B, C, D
    uint16_t m7x;          // $211F, 13 bits
    uint16_t m7y;          // $2120, 13 bits
    uint16_t m7hofs;       // $210D, 13 bits
    uint16_t m7vofs;       // $210E, 13 bits
    uint16_t fixed_color;  // $2132, BGR15
    uint8_t w12sel;        // $2123
    uint8_t w34sel;        // $2124
    uint8_t wobjsel;       // $2125
    uint8_t reserved;      // always 0
    uint8_t wh[4];         // $2126-$2129
    uint8_t wbglog;        // $212A
    uint8_t wobjlog;       // $212B
    uint8_t tm;            // $212C
    uint8_t ts;            // $212D
    uint8_t tmw;           // $212E
    uint8_t tsw;           // $212F
    uint8_t cgadsub;       // $2131 (stored before $2130)
    uint8_t cgwsel;        // $2130
};
static_assert(sizeof(PpuRegs) == 64, "register block is 64 bytes in snapshots");
static_assert(offsetof(PpuRegs, setini) == 13 && offsetof(PpuRegs, hofs) == 14 &&
                  offsetof(PpuRegs, vofs) == 22 && offsetof(PpuRegs, m7matrix) == 30 &&
                  offsetof(PpuRegs, m7x) == 38 && offsetof(PpuRegs, m7vofs) == 44 &&
                  offsetof(PpuRegs, fixed_color) == 46 && offsetof(PpuRegs, w12sel) == 48 &&
                  offsetof(PpuRegs, wh) == 52 && offsetof(PpuRegs, tm) == 58 &&
                  offsetof(PpuRegs, cgadsub) == 62 && offsetof(PpuRegs, cgwsel) == 63,
              "register block layout is a file format");

constexpr int PPU_LINE_ENTRIES = 800;  // console column x is index x + 272
constexpr int PPU_LINE_ORIGIN = 272;
constexpr int PPU_OVERLAY_SLOTS = 5;
constexpr uint32_t PPU_CHUNK_SIZE = 66664;

// One object drawn beside the OAM sprites; an array of them belongs to the caller.
struct PpuExtraObject {
    int32_t x;  // console column of the left edge
    int32_t y;  // output row of the top row
    uint16_t width;
    uint16_t height;
    uint16_t stride;  // pixels per row, at least width
    uint8_t priority;
    uint8_t math;            // nonzero: takes part in colour math like sprite palettes 4-7
    int8_t slot;             // OAM slot it sorts with; negative: skipped
    uint32_t key;            // sort key within the slot; 0: skipped
    const uint16_t* pixels;  // bit 15 opaque, bits 0-14 BGR15
};

// One segment of an elastic band: console columns [src_x0, src_x1) drawn over widened columns
// [dst_x0, dst_x1).
struct PpuElasticSegment {
    int16_t src_x0;
    int16_t src_x1;
    int16_t dst_x0;
    int16_t dst_x1;
};
static_assert(sizeof(PpuElasticSegment) == 8, "elastic segments are 8-byte records of the caller");

struct PpuOverlayCapture {
    int16_t x0, x1;  // console columns
    int16_t y0, y1;  // output rows
    uint8_t cut;     // sprites routed here are not drawn on the main picture
    uint8_t oam_first;
    uint8_t oam_count;
};

typedef void (*PpuLineEnhancer)(Ppu* ppu, int line, int screen, void* user);

// What the host binds to the PPU: its output surfaces and how the lines are drawn there. A
// console reset keeps all of it.
struct PpuHostBindings {
    uint32_t out_pitch;  // bytes per output row
    uint32_t* out_pixels;
    uint32_t render_flags;  // bit 0 line renderer over legacy, bit 3 no sprite limits
    uint32_t* m7hd_pixels;
    uint64_t m7hd_pitch;
    uint32_t m7hd_width;
    uint32_t m7hd_height;
    uint32_t m7hd_scale;
    uint32_t overlay_pitch[PPU_OVERLAY_SLOTS];
    uint32_t* overlay_pixels[PPU_OVERLAY_SLOTS];
};

struct Ppu {
    // ---- Saved in the "PPU0" chunk, in chunk order.
    PpuRegs regs;
    uint16_t cgram[256];  // BGR15, bit 15 kept as written
    uint16_t oam[256];    // low table: per sprite X low, Y, then tile and attributes
    uint8_t oam_hi[32];   // two bits per sprite: X bit 8, size
    uint16_t vram[32768];

    // ---- Port latches and status (not saved in the chunk).
    uint16_t vram_addr;  // word address as written, before translation
    uint8_t vram_incr_high;
    uint8_t vram_remap;  // 0-3
    uint8_t vram_incr;   // 1, 32 or 128
    uint16_t vram_read_latch;
    uint8_t cgram_addr;
    uint8_t cgram_second;
    uint8_t cgram_latch;
    uint8_t oam_addr;  // internal word address
    uint8_t oam_high;  // 1 while the internal address is in the 32-byte high table
    uint8_t oam_second;
    uint8_t oam_latch;
    uint8_t time_over;
    uint8_t range_over;
    uint8_t bgofs_latch;
    uint8_t hofs_latch;
    uint8_t mosaic_origin;
    uint8_t m7_latch;
    int32_t m7_start_x;
    int32_t m7_start_y;
    uint8_t field_odd;
    uint8_t overscan;
    uint8_t interlace;
    uint16_t hcounter_latch;
    uint16_t vcounter_latch;
    uint8_t hcounter_second;
    uint8_t vcounter_second;
    uint8_t counters_latched;

    // ---- Widescreen geometry and HUD settings.
    uint16_t extra_left;
    uint16_t extra_right;
    uint16_t extra_space;  // at most 272
    uint8_t extra_edge;
    uint8_t hud_split;  // bits 0-6 HUD line, bit 7 always visible
    uint8_t hud_x_first;
    uint8_t hud_x_end;
    uint8_t hud_oam_first;
    uint8_t hud_oam_count;
    uint8_t hud_obj_line;
    uint8_t hud_oam2_first;
    uint8_t hud_oam2_count;
    uint8_t bg3_widen;
    uint8_t ws_layer_mask;
    uint8_t mode2_capture;  // 0 off, 1 BG1, 2 BG2

    // ---- Capture images filled by the background renderer: 224 rows of 256 bytes.
    uint8_t mode2_capture_image[224 * 256];
    uint8_t mode2_bg1_image[224 * 256];

    // ---- Widescreen layer settings.
    uint8_t ws_clamp_mask;
    uint8_t ws_mirror_mask;
    uint8_t ws_repeat_mask;
    uint8_t clamp_band_first[4];
    uint8_t clamp_band_end[4];
    uint8_t repeat_band_first[4];
    uint8_t repeat_band_end[4];
    uint8_t stretch_band_first[4];
    uint8_t stretch_band_end[4];
    uint8_t anchor_first[2][4];
    uint8_t anchor_end[2][4];
    uint8_t anchor_lo[2][4];
    uint8_t anchor_hi[2][4];
    uint8_t margin_gap_left[4];
    uint8_t margin_gap_right[4];
    uint8_t mirror_first[2][4];
    uint8_t mirror_end[2][4];
    uint16_t mirror_x0[2][4];
    uint16_t mirror_x1[2][4];
    uint8_t elastic_first[6][4];
    uint8_t elastic_end[6][4];
    uint8_t elastic_count[6][4];
    PpuElasticSegment elastic_segments[6][4][8];
    uint8_t viewport_inset_left[4];
    uint8_t viewport_inset_right[4];
    uint8_t window_expansion_mask;  // 6 bits
    uint8_t window_expansion_mode;  // 2 bits

    // ---- Widescreen sprite history.
    uint8_t oam_history_enabled;
    uint8_t left_hints_on;
    uint8_t left_hints[16];
    uint8_t right_hints_on;
    uint8_t right_hints[16];
    int16_t oam_history_line;  // -1: none
    int16_t oam_prev_x[128];
    uint32_t oam_prev_attr[128];
    uint8_t oam_seen[16];
    uint8_t oam_glide[128];

    // ---- Line renderer working state.
    uint8_t mosaic_table_key;
    uint8_t brightness_key;
    uint8_t line_has_objects;
    uint8_t frame_hires;  // a line since the frame start used 512 columns
    uint16_t main_line[PPU_LINE_ENTRIES];
    uint16_t sub_line[PPU_LINE_ENTRIES];
    uint16_t obj_line[PPU_LINE_ENTRIES];
    const PpuExtraObject* extra_objects;
    uint64_t extra_object_count;
    uint16_t extra_color_line[PPU_LINE_ENTRIES];
    uint64_t extra_sort_keys[PPU_LINE_ENTRIES];
    uint16_t layer_scratch[4][PPU_LINE_ENTRIES];
    uint16_t overlay_obj_line[PPU_LINE_ENTRIES];
    PpuOverlayCapture overlay_captures[PPU_OVERLAY_SLOTS];

    // Tile data the renderers read in place of vram when set; game code may set it, a reset
    // clears it.
    const uint16_t* tile_source;

    // ---- Colour tables and the line enhancer.
    uint8_t color_tables[384];
    PpuLineEnhancer line_enhancer;
    void* line_enhancer_user;

    // ---- Change counters: every VRAM or OAM data write, and a load that changed them.
    uint32_t vram_changes;
    uint32_t oam_changes;

    // ---- Host bindings: the last member, the one ppu_reset keeps.
    PpuHostBindings host;
};
static_assert(offsetof(Ppu, host) + sizeof(PpuHostBindings) == sizeof(Ppu),
              "the host bindings end the record: ppu_reset zeroes everything before them");

// One register write as the write log keeps it.
struct PpuWlogEntry {
    uint32_t frame;  // frame counter at the write
    int16_t line;    // line about to be drawn; -1 for the vertical blank before the frame
    uint16_t reg;    // $2100-$2133 or $420C
    uint8_t value;
    uint8_t source;  // 0 CPU, 1 general DMA, 2 HDMA, 3 raster replay
};
static_assert(sizeof(PpuWlogEntry) == 12, "write-log entries are 12 bytes");

// The PPU's block of the rollback residue, 920 bytes: the layout is a file format.
struct PpuRbResidue {
    uint8_t oam_addr;
    uint8_t oam_high;
    uint8_t oam_second;
    uint8_t oam_latch;
    int16_t oam_history_line;
    int16_t oam_prev_x[128];
    uint8_t reserved[2];
    uint32_t oam_prev_attr[128];
    uint8_t oam_seen[16];
    uint8_t oam_glide[128];
};
static_assert(sizeof(PpuRbResidue) == 920, "PPU residue block is 920 bytes");
static_assert(offsetof(PpuRbResidue, oam_history_line) == 4 && offsetof(PpuRbResidue, oam_prev_x) == 6 &&
                  offsetof(PpuRbResidue, reserved) == 262 && offsetof(PpuRbResidue, oam_prev_attr) == 264 &&
                  offsetof(PpuRbResidue, oam_seen) == 776 && offsetof(PpuRbResidue, oam_glide) == 792,
              "PPU residue layout is a file format");

// Called after every VRAM data-port write: byte address (twice the word address, plus one for
// the high byte), the byte written and the word now stored.
typedef void (*PpuVramWriteLogHook)(uint16_t byte_address, uint8_t value, uint16_t new_word, Ppu* ppu);
// Called after every VRAM data-port write with the translated word address, once the word is
// stored; the text translation installs its notice here.
typedef void (*PpuVramWriteNotice)(uint16_t word_address);
// kind 0: before a write to $2100-$2133 of the machine's PPU; kind 1: field boundary (register,
// value 0, ppu null).
typedef void (*PpuDisplayObserver)(int kind, uint16_t reg_address, uint8_t value, Ppu* ppu);

// What the PPU reads of the machine that owns it, given by the machine: the PPU its bus drives
// (null without a machine), the beam's line (0-261) and position in the line in master clocks
// (0-1,363), the emulated frame counter, and the last value written to HDMAEN ($420C). Every
// member is set. Until a view is installed the PPU stands alone: it is no machine's PPU and the
// other four read 0.
struct PpuMachineView {
    Ppu* (*machine_ppu)(void);
    uint16_t (*line)(void);
    uint16_t (*h_pos)(void);
    uint32_t (*frame)(void);
    uint8_t (*last_hdmaen)(void);
};

// Process-wide: the machine's PPU; the source tag of the register write in progress (0 CPU,
// 1 general DMA, 2 HDMA, 3 raster replay); the debug layer mask ANDed with tm/ts by the
// renderers (bits 0-3 BG1-BG4, bit 4 sprites); a flag exported for generated code.
extern Ppu* g_ppu;
extern uint8_t g_ppu_wlog_src;
extern uint8_t g_snes_ppu_dbg_layer_mask;
extern uint32_t g_ppu_scanout_latch_bypass;

// ---- ppu.cpp: life cycle, ports and the "PPU0" chunk ------------------------------------
// Copies the view; null puts the standalone one back.
void ppu_set_machine_view(const PpuMachineView* view);
Ppu* ppu_init();
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
// A load checks the chunk's header and length, and changes nothing when they or the stream
// fail; the stream is then marked failed.
void ppu_saveload(Ppu* ppu, SnapshotStream* stream);
uint8_t ppu_read(Ppu* ppu, uint8_t reg);
void ppu_write(Ppu* ppu, uint8_t reg, uint8_t value);
void ppu_checkOverscan(Ppu* ppu);
void ppu_handleVblank(Ppu* ppu);
void PpuBeginDrawing(Ppu* ppu, uint32_t* pixels, uint32_t pitch, uint32_t flags);
void PpuResetWidescreenOamHistory(Ppu* ppu);
void ppu_rb_residue_get(const Ppu* ppu, PpuRbResidue* out);
void ppu_rb_residue_set(Ppu* ppu, const PpuRbResidue* in);

// ---- ppu_render.cpp: the line renderer --------------------------------------------------
// Line 0 does the frame-start bookkeeping; lines 1-224 go to output row line - 1 of the buffer
// bound with PpuBeginDrawing (nothing is drawn while none is bound).
void ppu_runLine(Ppu* ppu, int line);
// Whether a line drawn since the frame start (line 0) was 512 columns wide: BG mode 5 or 6, or
// pseudo-hires (SETINI bit 3).
bool ppu_frame_hires(const Ppu* ppu);

// ---- ppu_write_log.cpp: the write log ----------------------------------------------------
constexpr uint32_t PPU_WLOG_ENTRIES = 131072;
void ppu_wlog_note_reg(uint16_t reg_address, uint8_t value);
uint32_t ppu_wlog_position(uint32_t* out_frame, uint16_t* out_line);
// Entries that shaped `frame`: the previous frame's vertical-blank writes (tagged `frame`, line
// -1), then the frame's visible-line writes. `out_truncated`: the ring lost some of them.
int32_t ppu_wlog_collect(uint32_t frame, PpuWlogEntry* out, int32_t capacity, int32_t* out_truncated);

// ---- ppu.cpp: hooks and observers -------------------------------------------------------
void ppu_set_vram_write_log_hook(PpuVramWriteLogHook hook);
void ppu_set_vram_write_notice_hook(PpuVramWriteNotice hook);
// Tells the installed notice of a word stored without the data port (the 16-bit VRAM store of
// generated code), at its word address.
void ppu_notice_vram_write(uint16_t word_address);
void ppu_set_display_observer(PpuDisplayObserver observer);

// ---- ppu_raster.cpp: raster capture and replay ------------------------------------------
// Phases: 1 field boundary reached, 2 boundary snapshot taken, 3 replay about to load a field,
// 4 field loaded, 5 replay about to end, 6 live state restored.
typedef void (*RasterProbeObserver)(int phase);

struct RasterProbe {
    uint8_t live[5];   // inidisp, tm, ts, cgadsub, cgwsel
    uint8_t bank0[5];  // the same in bank 0's start registers
    uint8_t bank1[5];
    uint32_t cur;
    uint32_t armed;
    uint32_t have_completed;
    uint32_t rendering;
    uint32_t replayed;  // register plus memory entries applied so far
    uint32_t logged[2];
    uint32_t dropped[2];
};

struct RasterMemoryProbe {
    uint64_t recording_serial;
    uint64_t used_serial;
    uint32_t mem_count;
    uint32_t mem_dropped;
    uint32_t replayed;
    uint32_t hdma_sources;
};

// The machine's half of a replay: the work RAM and DMA record that HDMA reads while a field is
// drawn, copied at the frame wrap and put in place around the replay. The machine installs it;
// without one a field carries no HDMA sources.
struct PpuRasterMachineHalf {
    // Copies the machine's work RAM and DMA record into `bank` (0 or 1); false, copying
    // nothing, when the machine has neither.
    bool (*capture)(int bank);
    // Puts the live work RAM and DMA record aside and loads `bank`'s; false, changing nothing,
    // when the machine has neither.
    bool (*load)(int bank);
    // Puts the work RAM aside by the last load back, and the DMA record too when `with_dma`.
    void (*restore)(bool with_dma);
};

constexpr uint32_t RASTER_REG_LOG_ENTRIES = 4096;
constexpr uint32_t RASTER_MEM_LOG_ENTRIES = 65536;

void ppu_rasterBegin(Ppu* ppu);
void ppu_rasterFieldBoundary();
void ppu_rasterCaptureHdmaSources();
void ppu_rasterReset();
void ppu_rasterRecord(uint16_t reg_address, uint16_t line, uint16_t value);
// A VRAM word stored through the data port outside the PPU's own port code; the port has
// already stepped past it, and the capture notes where it stands with the word.
void ppu_rasterRecordVram(Ppu* ppu, uint16_t address, uint16_t word);
// A field whose logs overflowed is not replayed: the replay keeps drawing from the live state
// (still put aside and restored around it).
void ppu_rasterRenderBegin(Ppu* ppu);
void ppu_rasterApplyLine(Ppu* ppu, int line);
int ppu_rasterTakeHdmaen(uint8_t* out);
void ppu_rasterRenderEnd(Ppu* ppu);
void ppu_set_raster_probe_observer(RasterProbeObserver observer);
// Copies the functions; null removes them.
void ppu_set_raster_machine_half(const PpuRasterMachineHalf* half);
RasterProbe* ppu_rasterProbe(const Ppu* ppu, RasterProbe* out);
int ppu_rasterStats(uint32_t* out_logged, uint32_t* out_dropped, uint32_t* out_replayed,
                    int* out_have_completed);
uint32_t ppu_rasterMemoryProbe(RasterMemoryProbe* out);
// JSON text into buf (always terminated when size > 0); returns its length.
size_t ppu_rasterDebugDump(char* buf, size_t size);
