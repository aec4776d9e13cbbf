/*
 * Models the console around its chips: it builds and resets them, moves the beam, decodes bus
 * addresses and streams the machine into snapshots. Time arrives as master clocks, which the beam
 * walk turns into line and position, triggering vblank, HDMA, joypad reads and timer IRQs on the
 * way. Register writes change the timing state that the next walk consults. A walk ends early when
 * a timer IRQ fires, so its callers must go by the clocks consumed and not by those requested.
 */
#include "runtime/snes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/rtl_services.h"
#include "core/snapshot_stream.h"
#include "hw/audio/apu.h"
#include "hw/audio/audio_trace.h"
#include "hw/audio/msu1.h"
#include "hw/cart/cart.h"
#include "hw/cart/sa1.h"
#include "hw/cart/sdd1.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "platform/platform_env.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/interp_bridge.h"
#include "runtime/joypad.h"
#include "runtime/tier2_capture.h"
#include "runtime/vantrel_hw.h"

// snes_init leaves this alone; rtl_machine_start sets it once the machine exists. Until then the
// views below that read it answer null or 0.
Snes* g_snes = nullptr;

// Snapshot versions of the machine stream (the number is kept beside the stream, where the
// chips read it too):
//   6  the 96-byte timing block joins the stream (older images carried a 40-byte one)
//   7  strobe, serial counts and serial latches follow the work-RAM port
//   8  the 58-byte joypad block follows them
//   9  no change to the machine stream
//   10 RDNMI's flag is stored last

int g_snes_beam_hold = 0;
// Held per process and not in SnesTiming, so snapshots do not carry it, unlike `hdma_beam_off`.
// While true, walks neither raise timer IRQs nor record late ones.
static bool s_raster_irq_beam_off = false;
// Called after each line change, when v_pos already holds the new line.
static SnesBeamLineHook s_beam_line_hook = nullptr;
// When set, it receives the duration of a general DMA and this file does not move the beam or the
// clock for it.
static SnesMasterClockChargeHook s_charge_hook = nullptr;
static SnesWramWriteLogHook s_wram_write_log_hook = nullptr;

// WMDATA writes made while a replayed draw runs against a copy of work RAM. HDMA writes at most
// 4 bytes per channel and line: 8 x 4 x 224 = 7,168 in a field.
struct WmdataWrite {
    uint32_t offset;
    uint8_t value;
};
static constexpr uint32_t WMDATA_REPLAY_MAX = 8192;
static WmdataWrite s_wmdata_replay[WMDATA_REPLAY_MAX];
static uint32_t s_wmdata_replay_count = 0;
static bool s_wmdata_replay_active = false;
// Running totals for the process; a reset does not clear them.
static uint64_t s_catchup_calls = 0;
static uint64_t s_catchup_cycles = 0;

static uint32_t s_reg_trace_generation = 0;
static bool s_reg_trace = false;
static PlatformDiagSite s_trace_4200_site{PLATFORM_DIAG_FIRST_N, 20};
static PlatformDiagSite s_trace_dma_site{PLATFORM_DIAG_FIRST_N, 30};

static constexpr uint16_t LAST_DISPLAY_LINE = SNES_LAST_DISPLAY_LINE;
static constexpr uint16_t VBLANK_LINE = SNES_VBLANK_LINE;
static constexpr uint16_t HDMA_POSITION = SNES_HDMA_POSITION;
// How long $4212 reports the automatic read as busy: a little over three lines of 1,364 clocks.
// The words themselves are fetched at the start of that time.
static constexpr uint16_t AUTO_JOY_CLOCKS = 4224;
// The last position of a line. HTIME 340 gives 1,360 and can fire; HTIME 341 gives 1,364 and does
// not fire on any line.
static constexpr uint16_t IRQ_POINT_MAX = 1363;
// Bounds the cycle loop of snes_catchupApu, also after a load; a larger debt is cut to this.
static constexpr double APU_CATCHUP_MAX = 10000.0;

static bool reg_trace_on() {
    // The environment is read again only when the cached answer is reported stale. An unset or
    // empty value, or one starting with '0', leaves tracing off.
    if (platform_env_stale(&s_reg_trace_generation)) {
        const char* v = platform_env_get("PELLORY_REG_TRACE");
        s_reg_trace = v && v[0] && v[0] != '0';
    }
    return s_reg_trace;
}

// Converts between serial and auto-read bit order by mirroring all 16 bits: B moves from 0x0001 to
// 0x8000, Start from 0x0008 to 0x1000. Applying it twice gives the word back.
uint16_t SwapInputBits(uint16_t word) {
    uint16_t out = 0;
    for (int i = 0; i < 16; i++) {
        if (word & (1u << i)) out |= static_cast<uint16_t>(1u << (15 - i));
    }
    return out;
}

// ---- what the chips read of the machine --------------------------------------------------

static Ppu* view_machine_ppu() {
    // Looked up at each call, so the chips follow `g_snes` when another machine is bound, and no
    // machine pointer is kept in the view.
    return g_snes ? g_snes->ppu : nullptr;
}
static uint16_t view_line() {
    return g_snes ? g_snes->timing.v_pos : 0;
}
static uint16_t view_h_pos() {
    return g_snes ? g_snes->timing.h_pos : 0;
}
static uint32_t view_frame() {
    return static_cast<uint32_t>(snes_frame_counter);
}
static uint8_t view_last_hdmaen() {
    return g_pellory_last_hdmaen;
}
// Needs static storage, because snes_init hands out its address.
static constexpr PpuMachineView PPU_VIEW = {view_machine_ppu, view_line, view_h_pos, view_frame,
                                            view_last_hdmaen};

static void report_sa1_instruction(uint32_t program_address, uint8_t mx, uint8_t emulation, uint32_t cycles) {
    tier2_capture_cpu_instruction(1, program_address, mx, emulation, cycles);
}

// ---- life cycle --------------------------------------------------------------------------

Snes* snes_init(uint8_t* ram) {
    // The chips are told where the machine's facts and its half of the raster replay are.
    ppu_set_machine_view(&PPU_VIEW);
    ppu_set_raster_machine_half(snes_beam_frame_driver_raster_half());
    audio_trace_set_frame_source(view_frame);
    sa1_set_instruction_report(report_sa1_instruction, &g_tier2_capture_active);
    // Zeroed memory does two jobs: fields that snes_reset does not set start at 0, and chip
    // pointers are null, which lets snes_free clean up a half-built machine.
    Snes* m = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
    if (!m) return nullptr;
    // Work RAM is borrowed: snes_free does not release it, and the caller must keep it alive as
    // long as the machine.
    m->ram = ram;
    m->cpu = cpu_init();
    m->apu = apu_init();
    m->dma = dma_init(m);
    m->ppu = ppu_init();
    m->cart = cart_init(m);
    if (!m->cpu || !m->apu || !m->dma || !m->ppu || !m->cart) {
        snes_free(m);
        return nullptr;
    }
    // The cartridge gets the address of the clock, not its value, so the machine must stay at this
    // address for its lifetime.
    cart_set_master_clock_source(m->cart, &m->clock);
    g_ppu = m->ppu;
    return m;
}

void snes_free(Snes* machine) {
    if (!machine) return;
    if (machine->cpu) cpu_free(machine->cpu);
    if (machine->apu) apu_free(machine->apu);
    if (machine->dma) dma_free(machine->dma);
    // Compared before the PPU is freed. Bus accesses to the PPU go through `g_ppu`, and freeing
    // one machine must not unhook the PPU of another.
    if (g_ppu == machine->ppu) g_ppu = nullptr;
    if (machine->ppu) ppu_free(machine->ppu);
    if (machine->cart) cart_free(machine->cart);
    std::free(machine);
}

bool snes_loadRom(Snes* snes, const uint8_t* data, int length) {
    return cart_load_image(snes ? snes->cart : nullptr, data, length, rtl_mod_synthetic_sram_size());
}

bool snes_rom_sram_size(const uint8_t* data, int length, uint32_t* sram_size) {
    // Passes the same synthetic SRAM size as snes_loadRom, so both judge an image from the same
    // input.
    return cart_image_sram_size(data, length, rtl_mod_synthetic_sram_size(), sram_size);
}

// Needs a fully built machine; there are no null tests for it or its chips. `hard` decides just
// whether work RAM is cleared. The master clock, `hdma_beam_off`, `irq_fired_this_frame` and the
// IRQ statistics are not touched here.
void snes_reset(Snes* machine, bool hard) {
    cart_reset(machine->cart);
    cpu_reset(machine->cpu);
    apu_reset(machine->apu);
    dma_reset(machine->dma);
    ppu_reset(machine->ppu);
    ppu_rasterReset();
    if (hard && machine->ram) std::memset(machine->ram, 0, SNES_WRAM_SIZE);
    SnesTiming& t = machine->timing;
    t.h_irq_enabled = 0;
    t.v_irq_enabled = 0;
    t.nmi_enabled = 0;
    machine->wram_port = 0;
    t.h_pos = 0;
    t.v_pos = 0;
    t.apu_catchup = 0.0;
    machine->nmi_flag = 0;
    t.in_nmi = 0;
    t.in_irq = 0;
    t.in_vblank = 0;
    t.auto_joy_read = 0;
    t.auto_joy_timer = 0;
    machine->strobe = 0;
    machine->serial_count1 = 0;
    machine->serial_count2 = 0;
    machine->serial_latch1 = 0;
    machine->serial_latch2 = 0;
    // Out of reach on purpose: HTIME 511 means position 2,044, beyond the line, and no line has
    // number 511. Enabling an IRQ before setting its timer therefore fires nothing.
    t.h_timer = 0x1FF;
    t.v_timer = 0x1FF;
    joypad_reset_state();
    t.ppu_latch = 0;
    // The arithmetic registers agree with each other: 255 x 255 = 65,025 = 0xFE01, and 65,535 /
    // 255 = 257 = 0x0101.
    t.multiply_a = 0xFF;
    t.multiply_result = 0xFE01;
    t.dividend = 0xFFFF;
    t.quotient = 0x0101;
}

// ---- beam --------------------------------------------------------------------------------

// Where a timer IRQ fires on `line`, or -1. H-IRQ at 4 x HTIME (never past the line's end),
// limited to line VTIME when V-IRQ is on too; V-IRQ alone fires at position 0 of line VTIME.
static int irq_point_on_line(const SnesTiming& t, uint16_t line) {
    if (t.h_irq_enabled) {
        const uint32_t point = 4u * t.h_timer;
        if (point > IRQ_POINT_MAX) return -1;
        if (t.v_irq_enabled && line != t.v_timer) return -1;
        return static_cast<int>(point);
    }
    if (t.v_irq_enabled && line == t.v_timer) return 0;
    return -1;
}

static void call_line_hook(Snes* m) {
    if (s_beam_line_hook) s_beam_line_hook(m, m->timing.v_pos);
}

static void start_auto_joypad_if_due(Snes* m) {
    SnesTiming& t = m->timing;
    // Only the exact start of the first vblank line qualifies. The walks split their steps at line
    // ends, so they cannot jump over it. Enabling automatic reads later in the blank starts
    // nothing until the next field.
    if (t.auto_joy_read && t.v_pos == VBLANK_LINE && t.h_pos == 0) {
        t.auto_joy_timer = AUTO_JOY_CLOCKS;
        joypad_auto_read(m);
    }
}

static void count_auto_joypad(SnesTiming& t, uint32_t clocks) {
    // Stops at 0; a plain subtraction would wrap the unsigned timer and keep $4212 busy.
    t.auto_joy_timer = t.auto_joy_timer > clocks ? static_cast<uint16_t>(t.auto_joy_timer - clocks) : 0;
}

static void end_of_line(Snes* m) {
    SnesTiming& t = m->timing;
    t.h_pos = 0;
    t.v_pos++;
    if (t.v_pos == VBLANK_LINE) {
        m->nmi_flag = 1;
        ppu_rasterFieldBoundary();
    } else if (t.v_pos >= SNES_FRAME_LINES) {
        t.v_pos = 0;
        m->nmi_flag = 0;
        // With beam HDMA off, the table sources are captured at the field start in place of
        // setting up the channels here.
        if (t.hdma_beam_off) {
            ppu_rasterCaptureHdmaSources();
        } else {
            dma_initHdma(m->dma);
        }
        // Statistics for a field that ended with a timer IRQ enabled but none fired. The test must
        // precede the clearing of the flag below.
        if ((t.h_irq_enabled || t.v_irq_enabled) && !t.irq_fired_this_frame) {
            t.irq_unfired_frames++;
            t.irq_unfired_vtimer = t.v_timer;
        }
        t.irq_fired_this_frame = 0;
    }
    // Comes last, so the hook sees the new line with its field changes already applied.
    call_line_hook(m);
}

// The clocks of most interpreted instructions: when the n clocks end before the line's end,
// before the HDMA point of a display line and before or after (already fired this frame) any
// IRQ point of the line, and no automatic joypad read starts here, the walk below would only
// count them. Applies them and returns true then; false leaves everything to the walk.
static inline bool beam_quiet_step(Snes* m, uint32_t n) {
    SnesTiming& t = m->timing;
    const uint32_t h = t.h_pos;
    // The 64-bit sum keeps a huge n from wrapping; past this test h + n fits the line and the
    // 32-bit sums below are exact. Ending exactly on the line's end is refused too, because
    // end_of_line has to run.
    if (h + static_cast<uint64_t>(n) >= SNES_LINE_CLOCKS) return false;
    // Landing on the point counts as reaching it: from 1,000, 23 clocks are quiet but 24 are not.
    // A start at 1,024 is quiet, as HDMA ran when the beam arrived there.
    if (t.v_pos <= LAST_DISPLAY_LINE && h < HDMA_POSITION && h + n >= HDMA_POSITION) return false;
    if (t.auto_joy_read && t.v_pos == VBLANK_LINE && h == 0) return false;
    if (!s_raster_irq_beam_off) {
        const int point = irq_point_on_line(t, t.v_pos);
        if (point >= 0) {
            const uint32_t p = static_cast<uint32_t>(point);
            // The range includes h and excludes h + n. With a point at 400, moving from 390 by 10
            // is quiet, and the next step, starting at 400, fires. A point already passed without
            // an IRQ goes to the walk, which records it.
            if (p >= h ? p < h + n : !t.irq_fired_this_frame) return false;
        }
    }
    count_auto_joypad(t, n);
    t.h_pos = static_cast<uint16_t>(h + n);
    t.in_vblank = t.v_pos > LAST_DISPLAY_LINE;
    return true;
}

// Walks the beam by up to n clocks; returns the clocks consumed, fewer when a timer IRQ fired.
// Steps end only at line ends, position 1,024 of display lines and IRQ points.
static uint32_t beam_walk(Snes* m, uint32_t n) {
    if (beam_quiet_step(m, n)) return n;
    SnesTiming& t = m->timing;
    uint32_t consumed = 0;
    while (consumed < n) {
        uint32_t step = n - consumed;
        const uint32_t to_line_end = SNES_LINE_CLOCKS - t.h_pos;
        if (step > to_line_end) step = to_line_end;
        // Cuts the step so that h_pos lands exactly on 1,024, which the HDMA test below compares
        // for equality. From 1,000 with 100 clocks the steps are 24 and 76, with HDMA between
        // them.
        if (t.v_pos <= LAST_DISPLAY_LINE && t.h_pos < HDMA_POSITION &&
            step > static_cast<uint32_t>(HDMA_POSITION - t.h_pos)) {
            step = HDMA_POSITION - t.h_pos;
        }
        // Before the count, so that the busy timer is loaded before this step is taken off it.
        start_auto_joypad_if_due(m);
        count_auto_joypad(t, step);
        if (!s_raster_irq_beam_off) {
            const int point = irq_point_on_line(t, t.v_pos);
            if (point >= 0) {
                const uint32_t p = static_cast<uint32_t>(point);
                if (p >= t.h_pos && p < t.h_pos + step) {
                    // The beam stops one past the point, so the resumed walk does not fire it
                    // again: from 390 with a point at 400, 11 clocks are consumed and h_pos
                    // becomes 401. Points are multiples of 4, so p + 1 cannot be 1,024 and the
                    // stop cannot step over HDMA.
                    t.irq_fire_count++;
                    t.in_irq = 1;
                    t.irq_fired_this_frame = 1;
                    consumed += p - t.h_pos + 1;
                    t.h_pos = static_cast<uint16_t>(p + 1);
                    break;
                }
                if (p < t.h_pos && !t.irq_fired_this_frame) {
                    const uint32_t key = static_cast<uint32_t>(t.v_pos) << 16 | p;
                    if (t.irq_late_count == 0 || t.irq_late_key != key) {
                        t.irq_late_count++;
                        t.irq_late_key = key;
                        t.irq_late_line = t.v_pos;
                        t.irq_late_by = static_cast<uint16_t>(t.h_pos - p);
                    }
                }
            }
        }
        t.h_pos = static_cast<uint16_t>(t.h_pos + step);
        consumed += step;
        // HDMA runs before the line end is handled, while v_pos still names the line it belongs
        // to.
        if (t.v_pos <= LAST_DISPLAY_LINE && t.h_pos == HDMA_POSITION && !t.hdma_beam_off) dma_doHdma(m->dma);
        if (t.h_pos >= SNES_LINE_CLOCKS) end_of_line(m);
    }
    t.in_vblank = t.v_pos > LAST_DISPLAY_LINE;
    return consumed;
}

// The $4212 polling step: moves the beam without charging the clock, so a loop waiting for a
// blank makes progress. No IRQ fires and no HDMA runs here.
static void poll_walk(Snes* m, uint32_t n) {
    SnesTiming& t = m->timing;
    while (n > 0) {
        // Steps end at line ends or when the clocks run out; the HDMA point needs no stop here.
        uint32_t stretch = SNES_LINE_CLOCKS - t.h_pos;
        if (stretch > n) stretch = n;
        start_auto_joypad_if_due(m);
        count_auto_joypad(t, stretch);
        t.h_pos = static_cast<uint16_t>(t.h_pos + stretch);
        n -= stretch;
        if (t.h_pos < SNES_LINE_CLOCKS) continue;
        t.h_pos = 0;
        t.v_pos++;
        // The same field changes as in end_of_line, apart from the channel setup and the count of
        // fields without an IRQ.
        if (t.v_pos == VBLANK_LINE) {
            m->nmi_flag = 1;
            ppu_rasterFieldBoundary();
        } else if (t.v_pos >= SNES_FRAME_LINES) {
            m->nmi_flag = 0;
            if (t.hdma_beam_off) ppu_rasterCaptureHdmaSources();
            t.irq_fired_this_frame = 0;
            t.v_pos = 0;
        }
        call_line_hook(m);
    }
    t.in_vblank = t.v_pos > LAST_DISPLAY_LINE;
}

void snes_advance_master_cycles(Snes* machine, uint32_t clocks) {
    // Charges what the beam really moved. After an IRQ the clock stands just past its point, and
    // the rest of the request is not retried here.
    machine->clock += beam_walk(machine, clocks);
}

void snes_sync_master_clock_walk(Snes* machine, uint64_t target) {
    // While held, neither clock nor beam moves. The gap to the CPU's time stays in `target` and is
    // walked by the first call after the release.
    if (g_snes_beam_hold) return;
    // A target in the past pulls the clock back but leaves the beam where it is.
    if (target < machine->clock) {
        machine->clock = target;
        return;
    }
    uint64_t left = target - machine->clock;
    // One attempt at the whole distance before the loop; a success has moved the beam by exactly
    // `left`, so the clock can be set directly.
    if (left > 0 && left <= UINT32_MAX && beam_quiet_step(machine, static_cast<uint32_t>(left))) {
        machine->clock = target;
        return;
    }
    while (left > 0) {
        const uint32_t piece = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
        const uint32_t consumed = beam_walk(machine, piece);
        machine->clock += consumed;
        // A timer IRQ cut the walk. The clock stays short of the target so that the IRQ can be
        // served, and a later call with the same or a later target walks the rest.
        if (consumed < piece) return;
        left -= piece;
    }
}

void snes_beam_hold(int flag) {
    g_snes_beam_hold = flag;
}

uint32_t snes_master_clocks_until_line(const Snes* machine, uint32_t line) {
    if (!machine || line >= SNES_FRAME_LINES) return 0;
    const SnesTiming& t = machine->timing;
    if (t.v_pos == line && t.h_pos == 0) return 0;
    uint32_t lines = (line + SNES_FRAME_LINES - t.v_pos) % SNES_FRAME_LINES;
    if (lines == 0) lines = SNES_FRAME_LINES;
    return lines * SNES_LINE_CLOCKS - t.h_pos;
}

uint32_t snes_master_clocks_until_irq(const Snes* machine) {
    if (!machine) return 0;
    const SnesTiming& t = machine->timing;
    // 0 stands for no IRQ to wait for: one is pending, both sources are off, or the timers name a
    // place the beam does not reach.
    if (t.in_irq || (!t.h_irq_enabled && !t.v_irq_enabled)) return 0;
    const uint32_t point = 4u * t.h_timer;
    if (t.h_irq_enabled && point > IRQ_POINT_MAX) return 0;
    if (t.v_irq_enabled && t.v_timer >= SNES_FRAME_LINES) return 0;
    uint64_t d;
    // Each case measures to a point strictly after the beam; a point at h_pos itself gives the
    // next line's or next field's one, which keeps 0 free. With H-IRQ alone, HTIME 100 and h_pos
    // 500 the result is 400 + 1,364 - 500 = 1,264.
    if (!t.v_irq_enabled) {
        d = t.h_pos >= point ? point + SNES_LINE_CLOCKS - t.h_pos : point - t.h_pos;
    } else {
        const uint32_t lines = (t.v_timer + SNES_FRAME_LINES - t.v_pos) % SNES_FRAME_LINES;
        if (!t.h_irq_enabled) {
            d = lines == 0 ? SNES_FRAME_CLOCKS - t.h_pos
                           : static_cast<uint64_t>(lines) * SNES_LINE_CLOCKS - t.h_pos;
        } else if (lines == 0) {
            d = point > t.h_pos ? point - t.h_pos : point + SNES_FRAME_CLOCKS - t.h_pos;
        } else {
            d = static_cast<uint64_t>(lines) * SNES_LINE_CLOCKS + point - t.h_pos;
        }
    }
    return d > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d);
}

// Gives an absolute time, counted from `now` at the beam's current position. Unlike
// snes_master_clocks_until_irq, it ignores a pending IRQ and accepts a point at the beam itself,
// giving `now`. On failure `out` is untouched.
bool snes_next_irq_master(const Snes* machine, uint64_t now, uint64_t* out) {
    if (!machine || !out) return false;
    const SnesTiming& t = machine->timing;
    if (!t.h_irq_enabled && !t.v_irq_enabled) return false;
    const uint32_t point = t.h_irq_enabled ? 4u * t.h_timer : 0;
    if (point > IRQ_POINT_MAX) return false;
    if (point >= t.h_pos && (!t.v_irq_enabled || t.v_pos == t.v_timer)) {
        *out = now + (point - t.h_pos);
        return true;
    }
    // The last round comes back to the current line one field later, which covers a point already
    // passed on line VTIME. A VTIME beyond the field matches no line and ends in false.
    for (uint32_t k = 1; k <= SNES_FRAME_LINES; k++) {
        const uint32_t line = (t.v_pos + k) % SNES_FRAME_LINES;
        if (t.v_irq_enabled && line != t.v_timer) continue;
        *out = now + static_cast<uint64_t>(k) * SNES_LINE_CLOCKS - t.h_pos + point;
        return true;
    }
    return false;
}

void snes_catchupApu(Snes* machine) {
    double& owed = machine->timing.apu_catchup;
    if (!(owed >= 0.0)) owed = 0.0;  // negative or NaN from a crafted snapshot
    if (owed > APU_CATCHUP_MAX) owed = APU_CATCHUP_MAX;
    // Whole cycles run now and the fraction stays owed: 12.7 runs 12 and leaves 0.7, so rounding
    // does not pile up. The range tests above must come first, because converting NaN or an
    // oversized value is undefined.
    const uint32_t count = static_cast<uint32_t>(owed);
    audio_trace_set_producer(AUDIO_PRODUCER_CPU);
    for (uint32_t i = 0; i < count; i++) apu_cycle(machine->apu);
    audio_trace_set_producer(AUDIO_PRODUCER_NONE);
    s_catchup_calls++;
    s_catchup_cycles += count;
    owed -= count;
    if (owed < 0.0) owed = 0.0;
}

void snes_catchup_stats(uint64_t* out_calls, uint64_t* out_cycles) {
    if (out_calls) *out_calls = s_catchup_calls;
    if (out_cycles) *out_cycles = s_catchup_cycles;
}

void snes_set_beam_line_hook(SnesBeamLineHook fn) {
    s_beam_line_hook = fn;
}
void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook fn) {
    s_charge_hook = fn;
}
void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn) {
    s_wram_write_log_hook = fn;
}

void snes_wmdata_replay_begin(void) {
    s_wmdata_replay_active = true;
    s_wmdata_replay_count = 0;
}

// Repeats the logged writes in order, so the last value for an offset wins, and bypasses the write
// hooks that saw them the first time. They go to wherever `machine->ram` points now, so the real
// work RAM must be back in place before applying. Without `apply` the log is dropped.
void snes_wmdata_replay_end(Snes* machine, bool apply) {
    if (apply && machine && machine->ram) {
        for (uint32_t i = 0; i < s_wmdata_replay_count; i++)
            machine->ram[s_wmdata_replay[i].offset] = s_wmdata_replay[i].value;
    }
    s_wmdata_replay_active = false;
    s_wmdata_replay_count = 0;
}
void snes_set_hdma_beam_enabled(Snes* machine, bool enabled) {
    machine->timing.hdma_beam_off = enabled ? 0 : 1;
}
void snes_set_raster_irq_beam_enabled(bool enabled) {
    s_raster_irq_beam_off = !enabled;
}

// ---- bus ---------------------------------------------------------------------------------

static void store_wram(Snes* m, uint32_t offset, uint8_t value, const char* tag) {
    // Keeps 17 bits, which folds both RAM banks onto the array: $7E:1234 becomes 0x01234 and
    // $7F:1234 becomes 0x11234.
    offset &= SNES_WRAM_SIZE - 1;
    // Fetched before the store, since both observers are told the old value.
    const uint8_t old = m->ram[offset];
    m->ram[offset] = value;
    if (s_wram_write_log_hook) s_wram_write_log_hook(offset, value, tag, old);
    debug_on_wram_write_byte(offset, old, value);
}

uint8_t snes_read(Snes* machine, uint32_t addr24) {
    const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
    const uint16_t a = static_cast<uint16_t>(addr24);
    if (bank == 0x7E || bank == 0x7F) return machine->ram[addr24 & (SNES_WRAM_SIZE - 1)];
    // The RAM banks must be tested first, as they have this bit set too. What remains here is
    // $40-$7D and $C0-$FF, without a system area; the ranges below hold for the other banks.
    if (bank & 0x40) return cart_read(machine->cart, bank, a);
    if (a < 0x2000) return machine->ram[a];
    // With the MSU-1 off, these addresses match no later range and end at the cartridge.
    if (a <= 0x2007 && msu1_enabled()) return msu1_read(a);  // DMA streams from the MSU-1 data port
    if (a >= 0x2100 && a <= 0x21FF) return snes_readBBus(machine, static_cast<uint8_t>(a));
    if (a == 0x4016 || a == 0x4017) return joypad_read_port(machine, a - 0x4016);
    if (a >= 0x4200 && a <= 0x421F) return snes_readReg(machine, a);
    if (a >= 0x4300 && a <= 0x437F) return dma_read(machine->dma, a);
    return cart_read(machine->cart, bank, a);
}

void snes_write(Snes* machine, uint32_t addr24, uint8_t value) {
    const uint8_t bank = static_cast<uint8_t>(addr24 >> 16);
    const uint16_t a = static_cast<uint16_t>(addr24);
    // Whatever branch is taken, the write also reaches the cartridge at the end, even one to work
    // RAM. $4017 has no branch of its own and goes to the cartridge alone.
    if (bank == 0x7E || bank == 0x7F) {
        store_wram(machine, addr24, value, "snes_write");
    } else if (bank & 0x40) {
        // cartridge only
    } else if (a < 0x2000) {
        store_wram(machine, a, value, "snes_write_mirror");
    } else if (a <= 0x2007) {
        if (msu1_enabled()) msu1_write(a, value);
    } else if (a >= 0x2100 && a <= 0x21FF) {
        snes_writeBBus(machine, static_cast<uint8_t>(a), value);
    } else if (a == 0x4016 || (a >= 0x4200 && a <= 0x421F)) {
        snes_writeReg(machine, a, value);
    } else if (a >= 0x4300 && a <= 0x437F) {
        dma_write(machine->dma, a, value);
        Cart* cart = machine->cart;
        if (cart && cart->type == CART_SDD1 && cart->sdd1) sdd1_dma_channel_write(cart->sdd1, a, value);
    }
    // The board keeps what it maps (SRAM, coprocessor registers) and ignores the rest.
    cart_write(machine->cart, bank, a, value);
}

uint8_t snes_readBBus(Snes* machine, uint8_t reg) {
    if (reg < 0x40) return ppu_read(g_ppu, reg);
    if (reg < 0x80) {
        // APU ports $2140-$2143, mirrored every 4. The audio thread drains the APU's output.
        RtlApuLock();
        // The APU first runs up to the CPU's present time; otherwise the port would show what it
        // held at an earlier sync. The lock spans sync, read and trace, so the audio thread cannot
        // step in between.
        rtl_sync_apu_to_cpu_locked();
        const uint8_t v = rtl_apu_port_observers_read(static_cast<uint16_t>(0x2100 | reg),
                                                      machine->apu->spc_ports[reg & 3]);
        audio_trace_on_cpu_port_read(reg & 3, v);
        RtlApuUnlock();
        return v;
    }
    if (reg == 0x80) {  // WMDATA
        // The port advances after each access and wraps from 0x1FFFF to 0. Reads and writes share
        // it.
        const uint8_t v = machine->ram[machine->wram_port & (SNES_WRAM_SIZE - 1)];
        machine->wram_port = (machine->wram_port + 1) & (SNES_WRAM_SIZE - 1);
        return v;
    }
    return 0;
}

void snes_writeBBus(Snes* machine, uint8_t reg, uint8_t value) {
    if (reg < 0x40) {
        ppu_write(g_ppu, reg, value);
    } else if (reg < 0x80) {
        RtlApuWrite(static_cast<uint16_t>(0x2100 | reg), value);
    } else if (reg == 0x80) {  // WMDATA
        // The log takes the address before the port advances. When it is full, the write still
        // reaches memory and its observers but will not be repeated by snes_wmdata_replay_end.
        if (s_wmdata_replay_active && s_wmdata_replay_count < WMDATA_REPLAY_MAX)
            s_wmdata_replay[s_wmdata_replay_count++] = {machine->wram_port & (SNES_WRAM_SIZE - 1), value};
        store_wram(machine, machine->wram_port, value, "wmdata");
        snes_beam_frame_driver_wmdata_written(machine->wram_port, value);
        machine->wram_port = (machine->wram_port + 1) & (SNES_WRAM_SIZE - 1);
    } else if (reg == 0x81) {  // WMADDL
        // Each of the three registers replaces its own part of the 17-bit address and keeps the
        // others: $34, $12 and $01 give 0x11234. The last one contributes a single bit.
        machine->wram_port = (machine->wram_port & 0x1FF00) | value;
    } else if (reg == 0x82) {  // WMADDM
        machine->wram_port = (machine->wram_port & 0x100FF) | static_cast<uint32_t>(value) << 8;
    } else if (reg == 0x83) {  // WMADDH
        machine->wram_port = (machine->wram_port & 0x0FFFF) | static_cast<uint32_t>(value & 1) << 16;
    }
}

uint8_t snes_readReg(Snes* machine, uint16_t addr) {
    SnesTiming& t = machine->timing;
    switch (addr) {
        case 0x4016:
        case 0x4017: return joypad_read_port(machine, addr - 0x4016);
        case 0x4210: {  // RDNMI
            // Either flag sets bit 7, and the read clears both, so a second read gives 0x02 until
            // the next vblank.
            const uint8_t v = machine->nmi_flag ? 0x82 : static_cast<uint8_t>(0x02 | (t.in_nmi ? 0x80 : 0));
            t.in_nmi = 0;
            machine->nmi_flag = 0;
            return v;
        }
        case 0x4211: {  // TIMEUP
            const uint8_t v = t.in_irq ? 0x80 : 0;
            // The read acknowledges the IRQ; until then snes_master_clocks_until_irq reports 0.
            t.in_irq = 0;
            return v;
        }
        case 0x4212:  // HVBJOY
            // While the interpreter bridge drives, it charges every instruction's time itself.
            if (!g_interp_apu_driving) poll_walk(machine, 64);
            // Built after the polling step, so the bits describe the new position: vblank in bit
            // 7, positions from 1,024 to the line's end in bit 6, and a running automatic joypad
            // read in bit 0.
            return static_cast<uint8_t>(((t.in_vblank || t.v_pos > LAST_DISPLAY_LINE) ? 0x80 : 0) |
                                        (t.h_pos >= HDMA_POSITION ? 0x40 : 0) |
                                        (t.auto_joy_timer ? 0x01 : 0));
        case 0x4213: return joypad_read_iobit();                           // RDIO
        case 0x4214: return static_cast<uint8_t>(t.quotient);              // RDDIVL
        case 0x4215: return static_cast<uint8_t>(t.quotient >> 8);         // RDDIVH
        case 0x4216: return static_cast<uint8_t>(t.multiply_result);       // RDMPYL
        case 0x4217: return static_cast<uint8_t>(t.multiply_result >> 8);  // RDMPYH
        default:
            if (addr >= 0x4218 && addr <= 0x421F) return joypad_auto_read_reg_addr(machine, addr);  // JOYn
            return 0;
    }
}

// HDMA initialises as the beam enters line 0.
static uint64_t clocks_until_hdma_init(Snes* m) {
    const uint32_t d = snes_master_clocks_until_line(m, 0);
    return d ? d : SNES_FRAME_CLOCKS;
}

static void general_dma(Snes* m, uint8_t value) {
    // A zero write starts no channel: the console spends no time on it, and a charge here would
    // leave the beam ahead of the CPU, which pays for transfers only (see WriteReg).
    if (value == 0) return;
    Dma* dma = m->dma;
    if (value != 0 && reg_trace_on() && platform_diag_allow(&s_trace_dma_site)) {
        for (int c = 0; c < 8; c++) {
            if (!(value & (1 << c))) continue;
            const DmaChannel& ch = dma->channels[c];
            platform_diag(nullptr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", c, ch.b_addr,
                          ch.a_bank, ch.a_addr, ch.size);
        }
    }
    uint32_t bytes[8];
    // Planned before any time is charged, because the distance to the HDMA setup shrinks as the
    // beam moves. The byte counts fixed here are what dma_run_general transfers afterwards.
    const uint64_t duration = dma_general_plan(dma, value, clocks_until_hdma_init(m), bytes);
    if (s_charge_hook) {
        s_charge_hook(m, duration);
    } else {
        uint64_t left = duration;
        while (left > 0) {
            const uint32_t piece = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
            m->clock += beam_walk(m, piece);
            left -= piece;
        }
    }
    dma_run_general(dma, value, bytes);
}

uint64_t snes_general_dma_clocks(Snes* machine, uint8_t value) {
    // The same calculation as in general_dma, for callers that need the cost before the write; it
    // must see the same beam position to agree with it.
    return machine ? dma_general_clocks(machine->dma, value, clocks_until_hdma_init(machine)) : 0;
}

void snes_writeReg(Snes* machine, uint16_t addr, uint8_t value) {
    SnesTiming& t = machine->timing;
    switch (addr) {
        case 0x4016: joypad_write_strobe(machine, value); break;  // JOYWR
        case 0x4200:                                              // NMITIMEN
            t.auto_joy_read = value & 1;
            // Switching automatic reads off also ends the busy state at once.
            if (!t.auto_joy_read) t.auto_joy_timer = 0;
            t.h_irq_enabled = (value >> 4) & 1;
            t.v_irq_enabled = (value >> 5) & 1;
            t.nmi_enabled = (value >> 7) & 1;
            // A pending IRQ is dropped only when both sources are off; turning off one of them
            // keeps it.
            if (!t.h_irq_enabled && !t.v_irq_enabled) t.in_irq = 0;
            if (reg_trace_on() && platform_diag_allow(&s_trace_4200_site)) {
                platform_diag(nullptr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", value,
                              t.nmi_enabled, t.h_irq_enabled, t.v_irq_enabled, t.auto_joy_read);
            }
            break;
        case 0x4201:  // WRIO
            // Pulling bit 7 low latches the PPU's H/V counters.
            if (!(value & 0x80) && t.ppu_latch) ppu_read(g_ppu, 0x37);
            // Stored after the edge test, which needs the previous level. Reset leaves it at 0, so
            // bit 7 must be written high once before a low write can latch.
            t.ppu_latch = (value >> 7) & 1;
            joypad_write_iobit(machine, value);
            break;
        case 0x4202: t.multiply_a = value; break;  // WRMPYA
        case 0x4203:                               // WRMPYB
            // The product is ready at once and fits: 255 x 255 is 65,025. $4216/$4217 also serve
            // the remainder, so a division overwrites it.
            t.multiply_result = static_cast<uint16_t>(t.multiply_a * value);
            break;
        case 0x4204: t.dividend = static_cast<uint16_t>((t.dividend & 0xFF00) | value); break;       // WRDIVL
        case 0x4205: t.dividend = static_cast<uint16_t>((t.dividend & 0x00FF) | value << 8); break;  // WRDIVH
        case 0x4206:                                                                                 // WRDIVB
            // 1,000 divided by 7 leaves 142 in the quotient and 6 in the register shared with the
            // product. Division by zero gives 0xFFFF and returns the dividend as remainder, as the
            // console does.
            if (value != 0) {
                t.quotient = static_cast<uint16_t>(t.dividend / value);
                t.multiply_result = static_cast<uint16_t>(t.dividend % value);
            } else {
                t.quotient = 0xFFFF;
                t.multiply_result = t.dividend;
            }
            break;
        // The 9-bit timers are written in halves, each keeping the other: $54 here and $01 in
        // $4208 give 0x154 = 340, position 1,360.
        case 0x4207: t.h_timer = static_cast<uint16_t>((t.h_timer & 0x100) | value); break;  // HTIMEL
        case 0x4208:
            t.h_timer = static_cast<uint16_t>((t.h_timer & 0x0FF) | (value & 1) << 8);
            break;    // HTIMEH
        case 0x4209:  // VTIMEL
            t.v_timer = static_cast<uint16_t>((t.v_timer & 0x100) | value);
            // Notes a VTIME set to a line the beam has already left in this field, so V-IRQ cannot
            // match it before the next one. Only statistics change. The comparison uses the new
            // low byte with the high bit as it stood.
            if (t.v_irq_enabled && t.v_pos <= LAST_DISPLAY_LINE && t.v_timer < t.v_pos) {
                t.vtimer_behind_count++;
                t.vtimer_behind_key = static_cast<uint32_t>(t.v_pos) << 16 | t.v_timer;
            }
            break;
        case 0x420A:
            t.v_timer = static_cast<uint16_t>((t.v_timer & 0x0FF) | (value & 1) << 8);
            break;    // VTIMEH
        case 0x420B:  // MDMAEN
            reg_trace_on();
            general_dma(machine, value);
            break;
        case 0x420C:  // HDMAEN
            // Kept for view_last_hdmaen, through which the PPU side asks for the last value. The
            // raster record below takes the line as well, because HDMAEN can change within a
            // field.
            g_pellory_last_hdmaen = value;
            ppu_wlog_note_reg(0x420C, value);
            ppu_rasterRecord(0x420C, t.v_pos, value);
            dma_startDma(machine->dma, value, true);
            dma_trace_register_write(machine->dma, 0x420C, value);
            break;
        default: break;
    }
}

// ---- snapshots ---------------------------------------------------------------------------

// Reserved bytes go out as zeros and are skipped on the way in.
static void stream_reserved(SnapshotStream* s, size_t n) {
    // Holds the largest gap in use, 20 bytes; a longer one needs a larger array.
    uint8_t zeros[20] = {};
    snapshot_stream_bytes(s, zeros, n);
}

// One routine serves both directions: each call stores or fills its field, as the stream decides.
// Order, widths and gaps are therefore the file format and must add up to 96 bytes. A new field
// has to come out of a reserved gap, and the offsets in timing_load_legacy depend on this layout.
static void timing_saveload(SnesTiming* t, SnapshotStream* s) {
    snapshot_stream_u16(s, &t->h_pos);
    snapshot_stream_u16(s, &t->v_pos);
    stream_reserved(s, 4);
    uint64_t bits;
    // The double travels as its bit pattern, which keeps it exact. On a save the copy back changes
    // nothing; on a load it may bring in NaN, which clamp_loaded removes.
    std::memcpy(&bits, &t->apu_catchup, sizeof bits);
    snapshot_stream_u64(s, &bits);
    std::memcpy(&t->apu_catchup, &bits, sizeof bits);
    snapshot_stream_bool(s, &t->h_irq_enabled);
    snapshot_stream_bool(s, &t->v_irq_enabled);
    snapshot_stream_bool(s, &t->nmi_enabled);
    stream_reserved(s, 1);
    snapshot_stream_u16(s, &t->h_timer);
    snapshot_stream_u16(s, &t->v_timer);
    snapshot_stream_bool(s, &t->in_nmi);
    snapshot_stream_bool(s, &t->in_irq);
    stream_reserved(s, 2);
    snapshot_stream_u32(s, &t->irq_fire_count);
    snapshot_stream_u32(s, &t->irq_unfired_frames);
    snapshot_stream_u16(s, &t->irq_unfired_vtimer);
    snapshot_stream_bool(s, &t->irq_fired_this_frame);
    stream_reserved(s, 1);
    snapshot_stream_u32(s, &t->irq_late_count);
    snapshot_stream_u32(s, &t->irq_late_key);
    snapshot_stream_u16(s, &t->irq_late_line);
    snapshot_stream_u16(s, &t->irq_late_by);
    snapshot_stream_u32(s, &t->vtimer_behind_count);
    snapshot_stream_u32(s, &t->vtimer_behind_key);
    stream_reserved(s, 20);
    snapshot_stream_bool(s, &t->in_vblank);
    snapshot_stream_bool(s, &t->hdma_beam_off);
    snapshot_stream_bool(s, &t->auto_joy_read);
    stream_reserved(s, 1);
    snapshot_stream_u16(s, &t->auto_joy_timer);
    snapshot_stream_bool(s, &t->ppu_latch);
    snapshot_stream_u8(s, &t->multiply_a);
    snapshot_stream_u16(s, &t->multiply_result);
    snapshot_stream_u16(s, &t->dividend);
    snapshot_stream_u16(s, &t->quotient);
    stream_reserved(s, 2);
}

// The 40-byte timing block of images whose DMA block is the 216-byte form: offsets 0-25 as
// now, then in_vblank, auto_joy_read, auto_joy_timer, 2 unused bytes, and offsets 88-95.
// Everything else between offsets 26 and 87 starts from zero.
static void timing_load_legacy(SnesTiming* t, SnapshotStream* s) {
    uint8_t old[40];
    snapshot_stream_bytes(s, old, sizeof old);
    // A short read leaves the running timing as it was.
    if (snapshot_stream_failed(s)) return;
    uint8_t image[sizeof(SnesTiming)] = {};
    std::memcpy(image, old, 26);
    image[80] = old[26];
    image[82] = old[27];
    image[84] = old[28];
    image[85] = old[29];
    std::memcpy(image + 88, old + 32, 8);
    // The rearranged bytes go through timing_saveload, so the fields are decoded in one place for
    // both forms.
    SnapshotMemoryStream ms;
    snapshot_memory_stream_init_load(&ms, image, sizeof image);
    timing_saveload(t, &ms.hdr);
}

// Snapshots are untrusted: everything that positions the beam, indexes work RAM or bounds a
// loop is brought back into range after a load.
static void clamp_loaded(Snes* m) {
    SnesTiming& t = m->timing;
    // The walks subtract h_pos from the line length without a sign; a larger value would wrap to
    // an enormous step.
    if (t.h_pos >= SNES_LINE_CLOCKS) t.h_pos = SNES_LINE_CLOCKS - 1;
    if (t.v_pos >= SNES_FRAME_LINES) t.v_pos = SNES_FRAME_LINES - 1;
    t.h_timer &= 0x1FF;
    t.v_timer &= 0x1FF;
    // Written as a negated comparison because NaN fails every ordered one and would slip through a
    // test for less than 0.
    if (!(t.apu_catchup >= 0.0)) t.apu_catchup = 0.0;
    if (t.apu_catchup > APU_CATCHUP_MAX) t.apu_catchup = APU_CATCHUP_MAX;
    m->wram_port &= SNES_WRAM_SIZE - 1;
    m->strobe &= 1;
    if (m->serial_count1 > 16) m->serial_count1 = 16;
    if (m->serial_count2 > 16) m->serial_count2 = 16;
}

// The machine's own block behind the chips' blocks: timing, work RAM and its port, the serial
// latches, the joypad block and RDNMI.
static void machine_block(Snes* machine, SnapshotStream* stream, uint32_t version, bool loading,
                          bool legacy) {
    // Images before version 6 have no timing block, and the machine keeps the timing it had.
    if (version >= 6) {
        if (legacy) {
            timing_load_legacy(&machine->timing, stream);
        } else {
            timing_saveload(&machine->timing, stream);
        }
    }
    snapshot_stream_bytes(stream, machine->ram, SNES_WRAM_SIZE);
    snapshot_stream_u32(stream, &machine->wram_port);
    if (version >= 7) {
        snapshot_stream_u8(stream, &machine->strobe);
        snapshot_stream_u8(stream, &machine->serial_count1);
        snapshot_stream_u8(stream, &machine->serial_count2);
        snapshot_stream_u16(stream, &machine->serial_latch1);
        snapshot_stream_u16(stream, &machine->serial_latch2);
    } else if (loading) {
        machine->strobe = 0;
        machine->serial_count1 = machine->serial_count2 = 0;
        machine->serial_latch1 = machine->serial_latch2 = 0;
    }
    // For older images the joypad block is left as it is.
    if (version >= 8) joypad_saveload(stream);
    if (version >= 10) {
        snapshot_stream_bool(stream, &machine->nmi_flag);
    } else if (loading) {
        machine->nmi_flag = 0;
    }
}

void snes_saveload(Snes* machine, SnapshotStream* stream) {
    const uint32_t version = snes_saveload_get_version();
    const bool loading = !snapshot_stream_saving(stream);
    cpu_saveload(machine->cpu, stream);
    apu_saveload(machine->apu, stream);
    // Images of versions up to 7 may carry the 216-byte DMA block; the PPU chunk header right
    // behind it gives them away.
    const bool legacy = loading && version <= 7 && dma_stream_has_legacy_block(stream);
    if (legacy) {
        dma_load_legacy_block(machine->dma, stream);
    } else {
        dma_saveload(machine->dma, stream);
    }
    ppu_saveload(machine->ppu, stream);
    cart_saveload(machine->cart, stream);
    machine_block(machine, stream, version, loading, legacy);
    // Applied after saving as well as loading, so the machine that saved and one that loads the
    // image go on with the same flag.
    machine->cpu->e = 0;
    if (loading) clamp_loaded(machine);
}

void snes_save_machine_block(Snes* machine, SnapshotStream* stream) {
    // A loading stream is refused: this path does not run clamp_loaded, which a load needs.
    if (!machine || !snapshot_stream_saving(stream)) return;
    machine_block(machine, stream, snes_saveload_get_version(), false, false);
}
