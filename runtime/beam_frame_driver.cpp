#include "runtime/beam_frame_driver.h"

#include <cstring>

#include "hw/cart/cart.h"
#include "hw/cart/cx4.h"
#include "hw/cart/sa1.h"
#include "hw/cart/superfx.h"
#include "hw/ppu/ppu.h"
#include "runtime/common_cpu_info.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/generic_frame_driver.h"
#include "runtime/interp_bridge.h"
#include "runtime/snes.h"

static constexpr uint32_t RESET_VECTOR = 0x00FFFC;
static constexpr uint32_t VBLANK_LINE = 225;
// Bounds the run loop so that a frame ends even when its passes hardly move the clock.
static constexpr int BEAM_PASSES = 1024;
static constexpr int BEAM_WALK_CALLS = 1200;
static constexpr int LAST_LINE = 224;

// B-bus addresses of BG1-BG4's scroll registers.
static constexpr uint8_t VOFS_REGS[4] = {0x0E, 0x10, 0x12, 0x14};
static constexpr uint8_t HOFS_REGS[4] = {0x0D, 0x0F, 0x11, 0x13};

// Zero doubles as the mark for a guest that has not booted, so no real resume address may be
// stored as 0.
static uint32_t s_resume_pc = 0;
static uint8_t s_wai_halted = 0;
static uint32_t s_bfd_observed_hofs_mask = 0;
static FrameDriverGameInfo s_record = {"interpreted", {}};
static void (*s_adopted_frame)(void) = nullptr;

// The CPU's IRQ input: the machine's timer, or a coprocessor holding the line.
static bool irq_pending(const Snes* m) {
    if (m->timing.in_irq) return true;
    const Cart* cart = m->cart;
    if (!cart) return false;
    if (cart->superfx && cart->superfx->irq_line) return true;
    if (cx4_irq_pending(cart->cx4)) return true;
    return sa1_cpu_irq_pending(cart->sa1) != 0;
}

// The WAI halt is cleared first because the handler has to run. It gets the same deadline as the
// rest of the frame.
static void take_irq(CpuState* cpu, uint64_t deadline) {
    s_wai_halted = 0;
    // The CX4 keeps its line raised until it is acknowledged; taking the interrupt does that, or
    // the handler's RTI would find it raised again.
    Cart* cart = g_snes->cart;
    if (cart && cx4_irq_pending(cart->cx4)) cx4_irq_acknowledge(cart->cx4);
    snes_frame_driver_interrupt(cpu, &s_resume_pc, false, deadline);
}

// Both are brought to the same CPU clock, the machine before the coprocessors.
static void sync_machine(CpuState* cpu) {
    snes_sync_master_clock(g_snes, cpu->clock);
    cart_sync_coprocessors(g_snes->cart, cpu->clock);
}

void snes_beam_frame_driver_run_frame(void) {
    CpuState* cpu = &g_cpu;
    Snes* m = g_snes;
    Ppu* ppu = g_ppu;
    const uint32_t until = snes_master_clocks_until_line(m, VBLANK_LINE);
    // A distance of 0 would put the deadline at the current clock and nothing would run, so a
    // whole frame is taken instead.
    const uint64_t deadline = m->clock + (until ? until : SNES_FRAME_CLOCKS);
    const bool booted = s_resume_pc != 0;
    if (booted) {
        ppu_checkOverscan(ppu);
        ppu_handleVblank(ppu);
    }
    snes_set_hdma_beam_enabled(m, false);
    snes_set_raster_irq_beam_enabled(true);
    ppu_rasterBegin(ppu);
    if (!booted) {
        // The vector is stored low byte first: bytes 0x00 and 0x80 give 0x8000. The cast to 16
        // bits leaves the bank at 0.
        s_resume_pc = static_cast<uint16_t>(snes_read(m, RESET_VECTOR) | snes_read(m, RESET_VECTOR + 1) << 8);
    } else if (m->timing.nmi_enabled) {
        m->timing.in_nmi = 1;
        s_wai_halted = 0;
        snes_frame_driver_interrupt(cpu, &s_resume_pc, true, deadline);
        m->timing.in_nmi = 0;
    }

    int pass = 0;
    for (; pass < BEAM_PASSES && cpu->clock < deadline; pass++) {
        const bool pending = irq_pending(m);
        if (s_wai_halted && pending) s_wai_halted = 0;
        if (!s_wai_halted) {
            if (!cpu->i && pending) {
                take_irq(cpu, deadline);
                // Back to the loop head, because the handler may have used up the frame or left a
                // line raised.
                continue;
            }
            interp_bridge_set_master_deadline(deadline);
            interp_bridge_run_until_quiescent(cpu, s_resume_pc);
            interp_bridge_set_master_deadline(0);
            // A reported 0 keeps the old address, since storing 0 would make the next frame boot
            // again.
            if (interp_bridge_lle_resume_pc() != 0) s_resume_pc = interp_bridge_lle_resume_pc();
            if (interp_bridge_lle_took_wai()) s_wai_halted = 1;
            // The idle step below subtracts the CPU clock from the deadline in unsigned
            // arithmetic, so it must not be reached with the deadline already passed.
            if (cpu->clock >= deadline) break;
            if (!cpu->i && irq_pending(m)) {
                take_irq(cpu, deadline);
                continue;
            }
        }
        // No progress: idle up to the next timer IRQ point, a line at most.
        if (m->clock >= cpu->clock) {
            uint64_t step = snes_master_clocks_until_irq(m);
            // A distance of 0 means no timer IRQ is due and gives one line; otherwise the step
            // goes one clock past the IRQ point. An IRQ 300 clocks away gives 301, which becomes
            // 100 when only 100 clocks are left.
            step = step == 0 ? SNES_LINE_CLOCKS : step + 1;
            if (step > SNES_LINE_CLOCKS) step = SNES_LINE_CLOCKS;
            if (step > deadline - cpu->clock) step = deadline - cpu->clock;
            cpu->clock += step;
            // Moves the refresh baseline over the idle jump, so snes_refresh_charge does not
            // charge stalls for clocks in which no code ran.
            snes_refresh_exempt();
        }
        sync_machine(cpu);
    }
    // The passes ran out before the deadline: the remaining time is skipped so that the frame
    // still ends at the right beam position.
    if (pass >= BEAM_PASSES && cpu->clock < deadline) {
        cpu->clock = deadline;
        snes_refresh_exempt();
        sync_machine(cpu);
    }
    // Leaving the loop at the deadline skips the sync, so the machine may still be behind. The
    // advance takes a 32-bit count, hence the repeated calls, and a call that does not move the
    // clock ends the walk.
    for (int calls = 0; calls < BEAM_WALK_CALLS && m->clock < deadline; calls++) {
        const uint64_t left = deadline - m->clock;
        const uint64_t before = m->clock;
        snes_advance_master_cycles(m, left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left));
        if (m->clock == before) break;
    }
    cart_sync_coprocessors(m->cart, cpu->clock);
}

void snes_beam_frame_driver_reset(void) {
    s_wai_halted = 0;
    s_resume_pc = 0;
}

uint32_t snes_beam_frame_driver_resume_pc(void) {
    return s_resume_pc;
}

bool snes_beam_frame_driver_wai_halted(void) {
    return s_wai_halted != 0;
}

void snes_beam_frame_driver_set_resume_state(uint32_t resume_pc, bool wai_halted) {
    s_resume_pc = resume_pc & 0xFFFFFF;
    // Tested after masking: 0x1000000 becomes 0, which means boot, and the halt is dropped with
    // it.
    s_wai_halted = s_resume_pc != 0 && wai_halted ? 1 : 0;
}

bool snes_beam_frame_driver_runs(const RtlGameInfo* info) {
    // A null frame slot has to be refused here, or it would equal s_adopted_frame while nothing is
    // adopted.
    if (!info || !info->run_frame) return false;
    return info->run_frame == snes_beam_frame_driver_run_frame || info->run_frame == s_adopted_frame;
}

void snes_beam_frame_driver_adopt_frame(void (*run_frame)(void)) {
    s_adopted_frame = run_frame;
}

// ---- the machine's half of the raster replay ------------------------------------------------

// Work RAM and the DMA record: at a frame wrap, the tables and registers HDMA reads while the
// field recorded in that bank is drawn; for the live machine, what a replay put aside.
struct RasterHdmaSources {
    uint8_t wram[SNES_WRAM_SIZE];
    Dma dma;
};
static RasterHdmaSources s_field_sources[2];
static RasterHdmaSources s_live_sources;
// The live work RAM is held in `s_live_sources` while a replay draws from a field's copy.
static bool s_live_wram_aside = false;

static bool machine_has_hdma_sources() {
    return g_snes && g_snes->ram && g_snes->dma;
}

static bool raster_capture_sources(int bank) {
    if (!machine_has_hdma_sources()) return false;
    std::memcpy(s_field_sources[bank].wram, g_snes->ram, SNES_WRAM_SIZE);
    // The whole record is copied, its machine pointer included; raster_load_sources therefore puts
    // the live pointer back after loading.
    s_field_sources[bank].dma = *g_snes->dma;
    return true;
}

static bool raster_load_sources(int bank) {
    if (!machine_has_hdma_sources()) return false;
    // The live state must be saved before the field's copy overwrites it. raster_restore_sources
    // brings it back.
    std::memcpy(s_live_sources.wram, g_snes->ram, SNES_WRAM_SIZE);
    s_live_sources.dma = *g_snes->dma;
    std::memcpy(g_snes->ram, s_field_sources[bank].wram, SNES_WRAM_SIZE);
    s_live_wram_aside = true;
    Snes* const owner = g_snes->dma->machine;
    *g_snes->dma = s_field_sources[bank].dma;
    g_snes->dma->machine = owner;
    snes_wmdata_replay_begin();
    return true;
}

// The draw's HDMA writes through WMDATA belong to the guest: they land in the live work RAM.
// A reset during the draw drops them with the rest of the drawn state.
static void raster_restore_sources(bool with_dma) {
    if (!g_snes || !g_snes->ram || (with_dma && !g_snes->dma)) return;
    // This copy already holds the bytes that snes_beam_frame_driver_wmdata_written added during
    // the draw.
    std::memcpy(g_snes->ram, s_live_sources.wram, SNES_WRAM_SIZE);
    s_live_wram_aside = false;
    if (with_dma) *g_snes->dma = s_live_sources.dma;
    snes_wmdata_replay_end(g_snes, with_dma);
}

void snes_beam_frame_driver_wmdata_written(uint32_t offset, uint8_t value) {
    // Outside a replay this does nothing. The mask wraps the offset into work RAM and relies on
    // its size being a power of two.
    if (s_live_wram_aside) s_live_sources.wram[offset & (SNES_WRAM_SIZE - 1)] = value;
}

static constexpr PpuRasterMachineHalf RASTER_HALF = {raster_capture_sources, raster_load_sources,
                                                     raster_restore_sources};

const PpuRasterMachineHalf* snes_beam_frame_driver_raster_half(void) {
    return &RASTER_HALF;
}

// Backgrounds whose register in `regs` this line's HDMA will write.
static uint32_t hdma_scroll_writes(const Dma* dma, const uint8_t regs[4]) {
    uint32_t set = 0;
    for (int c = 0; c < 8; c++) {
        const DmaChannel& ch = dma->channels[c];
        // Looks ahead without running HDMA: a channel counts only if it is active, not terminated,
        // due to transfer on this line and not waiting for its init.
        if (!ch.hdma_active || ch.terminated || !ch.do_transfer || (dma->hdma_init_pending & (1u << c)))
            continue;
        const int mode = ch.mode & 7;
        for (int j = 0; j < DMA_TRANSFER_LENGTH[mode]; j++) {
            // The register number wraps at 8 bits. A b_addr of 0x0E with offset 0 matches
            // VOFS_REGS[0] and sets bit 0, for BG1.
            const uint8_t reg = static_cast<uint8_t>(ch.b_addr + DMA_B_ADDR_OFFSETS[mode][j]);
            for (int bg = 0; bg < 4; bg++) {
                if (reg == regs[bg]) set |= 1u << bg;
            }
        }
    }
    return set;
}

static void take_hdmaen(Dma* dma) {
    uint8_t value;
    if (ppu_rasterTakeHdmaen(&value)) dma_startDma(dma, value, true);
}

static void draw_frame(BeamLineObserver observer, void* user, bool deferred, uint32_t vofs_mask,
                       uint32_t hofs_mask) {
    Snes* m = g_snes;
    Ppu* ppu = g_ppu;
    if (!m || !ppu) return;
    Dma* dma = m->dma;
    snes_set_hdma_beam_enabled(m, false);
    ppu_rasterRenderBegin(ppu);
    // Register writes and the HDMA enable must be in place before dma_initHdma sets up the
    // channels for the frame.
    ppu_rasterApplyLine(ppu, 0);
    take_hdmaen(dma);
    dma_initHdma(dma);
    // Line 0 draws nothing but does the PPU's frame-start work: the vertical mosaic blocks
    // restart, the field flips and the sprite range and time flags clear.
    ppu_runLine(ppu, 0);
    for (int line = 1; line <= LAST_LINE; line++) {
        ppu_rasterApplyLine(ppu, line - 1);
        take_hdmaen(dma);
        if (!deferred) {
            // HDMA runs before the line is drawn, so its writes already show on this line.
            dma_doHdma(dma);
            s_bfd_observed_hofs_mask = 0;
            ppu_runLine(ppu, line);
            if (observer) observer(ppu, line, user);
            continue;
        }
        // Must be worked out before dma_doHdma moves the channels on. With both masks 3 and HDMA
        // writing both vertical registers but only BG1's horizontal one, v is 3 and h is 1.
        const uint32_t v = vofs_mask & hdma_scroll_writes(dma, VOFS_REGS);
        const uint32_t h = (v && hofs_mask) ? hofs_mask & v & hdma_scroll_writes(dma, HOFS_REGS) : 0;
        uint16_t kept_h[4], kept_v[4], new_h[4], new_v[4];
        for (int bg = 0; bg < 4; bg++) {
            kept_h[bg] = ppu->regs.hofs[bg];
            kept_v[bg] = ppu->regs.vofs[bg];
        }
        dma_doHdma(dma);
        for (int bg = 0; bg < 4; bg++) {
            new_h[bg] = ppu->regs.hofs[bg];
            new_v[bg] = ppu->regs.vofs[bg];
            if (v & (1u << bg)) ppu->regs.vofs[bg] = kept_v[bg];
            if (h & (1u << bg)) ppu->regs.hofs[bg] = kept_h[bg];
        }
        s_bfd_observed_hofs_mask = h;
        ppu_runLine(ppu, line);
        if (observer) observer(ppu, line, user);
        s_bfd_observed_hofs_mask = 0;
        // The new values go back before the next pass, which reads them as its kept values.
        for (int bg = 0; bg < 4; bg++) {
            if (v & (1u << bg)) ppu->regs.vofs[bg] = new_v[bg];
            if (h & (1u << bg)) ppu->regs.hofs[bg] = new_h[bg];
        }
    }
    ppu_rasterRenderEnd(ppu);
}

void snes_beam_frame_driver_draw_ppu_frame(void) {
    draw_frame(nullptr, nullptr, false, 0, 0);
}

void snes_beam_frame_driver_draw_ppu_frame_observed(BeamLineObserver observer, void* user) {
    draw_frame(observer, user, false, 0, 0);
}

void snes_beam_frame_driver_draw_ppu_frame_observed_deferred_vofs(BeamLineObserver observer, void* user,
                                                                  uint32_t vofs_mask) {
    draw_frame(observer, user, true, vofs_mask, 0);
}

void snes_beam_frame_driver_draw_ppu_frame_observed_deferred_scroll(BeamLineObserver observer, void* user,
                                                                    uint32_t vofs_mask, uint32_t hofs_mask) {
    draw_frame(observer, user, true, vofs_mask, hofs_mask);
}

uint32_t snes_beam_frame_driver_observed_deferred_hofs_mask(void) {
    return s_bfd_observed_hofs_mask;
}

// RtlReset has reset the machine: the guest starts over from its reset vector.
static void beam_full_reset(void) {
    snes_frame_driver_reset_cpu(&g_cpu);
    snes_beam_frame_driver_reset();
}

const RtlGameInfo* snes_beam_frame_driver_game_info(const char* title) {
    return snes_frame_driver_game_info(&s_record, title, snes_beam_frame_driver_run_frame,
                                       snes_beam_frame_driver_draw_ppu_frame, snes_beam_frame_driver_reset,
                                       beam_full_reset);
}
