// The register-write trace: for a short window of frames, one tab-separated row per PPU register
// write and a state row at fixed points of each frame. Off unless ZQ_TRACE_FILE names a file that
// does not exist yet; the file is never overwritten.
#include <cerrno>
#include <cstring>
#include <string>

#include "game/game_rtl_internal.h"
#include "hw/cart/cart.h"
#include "hw/cart/superfx.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "platform/platform_fs.h"
#include "platform/platform_time.h"
#include "runtime/cpu_state.h"
#include "runtime/snes.h"

// Counts events inside the window, not rows: a display boundary counts once although it writes two
// rows. Once it reaches TRACE_ROW_CAP, further events only raise trace_lost, which the state rows
// report.
uint32_t trace_events = 0;
uint32_t trace_lost = 0;

static FILE* s_trace_file = nullptr;
// First and last frame of the window, both inclusive: start 100 with 3 frames ends at 102.
static uint32_t s_trace_start = TRACE_DEFAULT_START;
static uint32_t s_trace_end = TRACE_DEFAULT_START + TRACE_DEFAULT_FRAMES - 1;
static bool s_trace_initialized = false;

// A whole decimal text from 0 to 10,000,000; anything else (empty, signs, trailing letters,
// larger) gives the fallback.
static uint32_t trace_setting(const char* name, uint32_t fallback) {
    const char* text = platform_env_get(name);
    if (!text || !*text) return fallback;
    uint64_t value = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return fallback;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        // Tested after every digit, so a long run of digits is refused well before 64 bits could
        // overflow.
        if (value > TRACE_MAX_SETTING) return fallback;
    }
    return static_cast<uint32_t>(value);
}

static std::string trace_scene_label(void) {
    if (!platform_env_is_set("ZQ_TRACE_SCENE")) return "unknown";
    const char* text = platform_env_get("ZQ_TRACE_SCENE");
    std::string label;
    for (size_t i = 0; text && text[i] && i < TRACE_SCENE_BYTES; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Control characters such as a line break become '_', so the label cannot split the header
        // line; bytes from 0x80 up pass unchanged.
        label.push_back(c < 0x20 ? '_' : static_cast<char>(c));
    }
    return label;
}

void trace_open_once(void) {
    if (s_trace_initialized) return;
    // Set before anything can fail, so a missing name or a failed create is not tried again on the
    // next call.
    s_trace_initialized = true;
    s_trace_start = trace_setting("ZQ_TRACE_START", TRACE_DEFAULT_START);
    uint32_t frames = trace_setting("ZQ_TRACE_FRAMES", TRACE_DEFAULT_FRAMES);
    // A window of 0 frames would end at start - 1, which wraps when the start is 0.
    if (frames == 0) frames = 1;
    if (frames > TRACE_MAX_FRAMES) frames = TRACE_MAX_FRAMES;
    s_trace_end = s_trace_start + frames - 1;
    const char* path = platform_env_get("ZQ_TRACE_FILE");
    if (!path || !*path) return;
    FILE* file = platform_create_exclusive(path);
    if (!file) {
        platform_diag("trace", "ZQ_TRACE_FILE: %s\n", std::strerror(errno));
        return;
    }
    s_trace_file = file;
    // The process-clock column is in milliseconds.
    std::fprintf(file,
                 "# zq-trace-v2 driver=beam_frame_driver start=%u end=%u epoch=%lld clocks_per_sec=%ld\n",
                 s_trace_start, s_trace_end, static_cast<long long>(platform_wall_seconds()), 1000L);
    std::fprintf(file, "# scene=%s\n", trace_scene_label().c_str());
    ppu_set_display_observer(trace_observe);
}

bool trace_window_holds_frame(void) {
    return s_trace_file && trace_frame >= s_trace_start && trace_frame <= s_trace_end;
}

uint32_t trace_window_start(void) {
    return s_trace_start;
}

uint32_t trace_window_end(void) {
    return s_trace_end;
}

// Writes the nine leading columns, each closed by a tab; the caller adds its own fields and the
// newline. The file must be open. Without a console the clock and beam columns are 0.
static void trace_prefix(const char* kind) {
    const Snes* m = g_snes;
    std::fprintf(s_trace_file, "%s\t%u\t%s\t%d\t%llu\t%llu\t%u\t%u\t%lld\t", kind, trace_frame, trace_phase,
                 trace_line, static_cast<unsigned long long>(g_cpu.clock),
                 static_cast<unsigned long long>(m ? m->clock : 0), m ? m->timing.v_pos : 0u,
                 m ? m->timing.h_pos : 0u, static_cast<long long>(platform_process_cpu_ns() / 1000000u));
}

// Ends a state row with a hash of one output line and its count of pixels that are not black, from
// the first 3 of each pixel's 4 bytes. A line outside 0..223, a missing buffer or a pitch below 4
// * width gives NA twice, which keeps the column count.
static void trace_line_group(const Ppu* ppu, int line) {
    if (line >= 0 && line < 224 && ppu && ppu->host.out_pixels) {
        const uint32_t width = 256u + 2u * ppu->extra_left;
        if (ppu->host.out_pitch >= 4u * width) {
            const uint8_t* row = reinterpret_cast<const uint8_t*>(ppu->host.out_pixels) +
                                 static_cast<size_t>(line) * ppu->host.out_pitch;
            uint32_t hash = FNV1A_BASIS;
            uint32_t lit = 0;
            for (uint32_t x = 0; x < width; x++) {
                const uint8_t* px = row + 4u * x;
                hash = fnv1a_extend(hash, px, 3);
                lit += (px[0] | px[1] | px[2]) != 0 ? 1u : 0u;
            }
            std::fprintf(s_trace_file, "%08X\t%u\n", hash, lit);
            return;
        }
    }
    std::fputs("NA\tNA\n", s_trace_file);
}

// Checks only that the file is open, so the functions below test the window before calling it. The
// line column comes from trace_line; the argument only picks the output line to hash, and only for
// the kind "row".
void trace_state(const char* kind, int line) {
    if (!s_trace_file) return;
    trace_prefix(kind);
    const Ppu* ppu = g_ppu;
    uint32_t logged = 0, dropped = 0, replayed = 0;
    int completed = 0;
    ppu_rasterStats(&logged, &dropped, &replayed, &completed);
    const uint8_t inidisp = ppu ? ppu->regs.inidisp : 0;
    std::fprintf(s_trace_file, "%02X\t%u\t%u\t%02X\t%02X\t%02X\t%u\t%u\t%u\t%u\t%u\t", inidisp, inidisp >> 7,
                 inidisp & 0x0Fu, ppu ? ppu->regs.bgmode : 0u, ppu ? ppu->regs.tm : 0u,
                 ppu ? ppu->regs.ts : 0u, logged, dropped, replayed, static_cast<unsigned>(completed),
                 trace_lost);
    uint8_t block[sizeof(PpuRegs)] = {};
    if (ppu) std::memcpy(block, &ppu->regs, sizeof block);
    char hex[2 * sizeof block + 1];
    static const char DIGITS[] = "0123456789ABCDEF";
    for (size_t i = 0; i < sizeof block; i++) {
        hex[2 * i] = DIGITS[block[i] >> 4];
        hex[2 * i + 1] = DIGITS[block[i] & 15];
    }
    hex[sizeof hex - 1] = '\0';
    std::fprintf(s_trace_file, "%s\t", hex);
    const SuperFx* fx = (g_snes && g_snes->cart) ? g_snes->cart->superfx : nullptr;
    if (fx) {
        std::fprintf(s_trace_file, "%llu\t%llu\t%lld\t%04X\t%02X\t%04X\t%u\t%02X\t%02X\t",
                     static_cast<unsigned long long>(fx->last_sync_time),
                     static_cast<unsigned long long>(fx->instruction_count),
                     static_cast<long long>(fx->cycle_budget), fx->sfr, fx->pbr, fx->r[15].value,
                     fx->irq_line ? 1u : 0u, fx->scmr, fx->scbr);
    } else {
        // Nine zeros fill the nine coprocessor columns, so the hash columns keep their place on a
        // cartridge without one.
        std::fputs("0\t0\t0\t0\t0\t0\t0\t0\t0\t", s_trace_file);
    }
    trace_line_group(ppu, std::strcmp(kind, "row") == 0 ? line : -1);
}

// The SNES ports that carry sprite, video and palette memory contents; trace_observe logs that
// they were written but not the byte.
static bool trace_data_port(uint16_t reg) {
    return reg == 0x2104 || reg == 0x2118 || reg == 0x2119 || reg == 0x2122;
}

void trace_observe(int kind, uint16_t reg, uint8_t value, Ppu* ppu) {
    (void)ppu;
    // Runs ahead of the window test, so rc_observe gets every event, traced or not.
    rc_observe(kind, reg, value);
    if (!trace_window_holds_frame()) return;
    if (trace_events >= TRACE_ROW_CAP) {
        trace_lost++;
        return;
    }
    trace_events++;
    const bool boundary = kind != 0;
    if (boundary) {
        trace_state("boundary_state", -1);
        reg = 0;
        value = 0;
    }
    trace_prefix(boundary ? "boundary225" : "write");
    if (!boundary && trace_data_port(reg)) {
        std::fprintf(s_trace_file, "%04X\tredacted\t%u\n", reg, g_ppu_wlog_src);
    } else {
        std::fprintf(s_trace_file, "%04X\t%02X\t%u\t%u\n", reg, value, g_ppu_wlog_src,
                     (reg == 0x2100 && (value & 0x80)) ? 1u : 0u);
    }
}

void trace_drawn_line(Ppu* ppu, int line, void* user) {
    (void)user;
    // Set before any row is written, because trace_prefix prints it; it moves on to the next line
    // at the end, so later register writes are logged under that one.
    trace_line = line;
    rc_drawn_line(ppu, line);
    if (trace_window_holds_frame() && line >= 1 && line <= 224) {
        trace_state("drawn", -1);
        trace_state("row", line - 1);
    }
    trace_line = line + 1;
}

static void trace_close(void) {
    if (!s_trace_file) return;
    std::fclose(s_trace_file);
    s_trace_file = nullptr;
    // trace_observe also feeds rc_observe, so the observer has to stay while the ring exists.
    if (!rc_ring_exists()) ppu_set_display_observer(nullptr);
}

void trace_end_of_draw(void) {
    if (!s_trace_file) return;
    // Flushing once per frame keeps the rows of finished frames in the file if the program dies
    // later.
    if (trace_frame >= s_trace_start && trace_frame <= s_trace_end) std::fflush(s_trace_file);
    if (trace_frame >= s_trace_end) trace_close();
}

// Lets trace_open_once read the environment again; the event and lost counts are not reset.
void trace_forget_for_tests(void) {
    trace_close();
    s_trace_initialized = false;
}
