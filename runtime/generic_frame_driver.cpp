/*
 * Runs a guest through the interpreter one frame at a time, with s_resume_pc carrying its position
 * between frames. The first frame boots from the reset vector or the boot policy; later ones
 * deliver an NMI if enabled, then interpret until the clock deadline, a WAI or the pass limit.
 * Drawing is a separate step that replays HDMA and may run an IRQ handler partway down the screen,
 * which can also move the resume PC. The interrupt entry, CPU reset and record filler take their
 * state as arguments, so another driver can use them.
 */
#include "runtime/generic_frame_driver.h"

#include <cstdio>
#include <cstring>

#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/interp_bridge.h"
#include "runtime/snes.h"
#include "runtime/vantrel_hw.h"

static constexpr uint32_t RESET_VECTOR = 0x00FFFC;
static constexpr uint32_t NMI_VECTOR_NATIVE = 0x00FFEA;
static constexpr uint32_t IRQ_VECTOR_NATIVE = 0x00FFEE;
static constexpr uint32_t NMI_VECTOR_EMULATION = 0x00FFFA;
static constexpr uint32_t IRQ_VECTOR_EMULATION = 0x00FFFE;
// Ends a frame whose passes neither reach the deadline nor stop at a WAI.
static constexpr int GENERIC_PASSES = 64;
static constexpr int LAST_LINE = 224;

// Zero doubles as "not booted yet", which makes the next frame call boot().
static uint32_t s_resume_pc = 0;
static FrameDriverBootPolicy s_boot = {};
static FrameDriverGameInfo s_record = {"variant", {}};

// ---- shared with the beam driver --------------------------------------------------------------

static uint16_t read_vector(uint32_t addr) {
    // Vectors are little-endian: bytes $34, $80 give $8034.
    return static_cast<uint16_t>(snes_read(g_snes, addr) | snes_read(g_snes, addr + 1) << 8);
}

static void push(CpuState* cpu, uint8_t byte) {
    cpu_write8(cpu, 0, cpu->sp, byte);
    cpu->sp--;
    // Emulation mode keeps the stack in page 1: after a push at $0100 the pointer wraps to $01FF.
    if (cpu->e) cpu->sp = static_cast<uint16_t>(0x0100 | (cpu->sp & 0xFF));
}

// The push order is bank (native mode only), PC high, PC low, then P, the reverse of what RTI
// pulls.
void snes_frame_driver_interrupt(CpuState* cpu, uint32_t* resume_pc, bool nmi, uint64_t deadline) {
    const uint32_t ret = *resume_pc & 0xFFFFFF;
    uint8_t p =
        static_cast<uint8_t>((cpu->c & 1) | (cpu->z & 1) << 1 | (cpu->i & 1) << 2 | (cpu->d & 1) << 3 |
                             (cpu->xf & 1) << 4 | (cpu->mf & 1) << 5 | (cpu->v & 1) << 6 | (cpu->n & 1) << 7);
    // In emulation mode the console pushes no bank byte and a clear break bit; RTI pulls the
    // same three bytes.
    if (cpu->e) {
        p = static_cast<uint8_t>((p & ~0x10) | 0x20);
    } else {
        push(cpu, static_cast<uint8_t>(ret >> 16));
    }
    push(cpu, static_cast<uint8_t>(ret >> 8));
    push(cpu, static_cast<uint8_t>(ret));
    push(cpu, p);
    cpu->p = p;
    cpu->i = 1;
    cpu->d = 0;
    cpu->pb = 0;
    const uint32_t vector_at = cpu->e ? (nmi ? NMI_VECTOR_EMULATION : IRQ_VECTOR_EMULATION)
                                      : (nmi ? NMI_VECTOR_NATIVE : IRQ_VECTOR_NATIVE);
    const uint16_t handler = read_vector(vector_at);
    if (deadline) interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_interrupt(cpu, handler);
    // Cleared again so that this limit does not outlast the handler.
    if (deadline) interp_bridge_set_master_deadline(0);
    // Zero means the bridge has no position to report, and the caller's resume PC stays.
    if (interp_bridge_lle_resume_pc() != 0) *resume_pc = interp_bridge_lle_resume_pc();
}

void snes_frame_driver_reset_cpu(CpuState* cpu) {
    cpu->a = cpu->x = cpu->y = 0;
    cpu->sp = 0x01FF;
    cpu->dp = 0;
    cpu->db = 0;
    cpu->pb = 0;
    cpu->return_frame = 0;
    cpu->e = 1;
    cpu->mf = 1;
    cpu->xf = 1;
    cpu->i = 1;
    cpu->d = 0;
    cpu->c = cpu->z = cpu->v = cpu->n = 0;
    // $34 is bits 2, 4 and 5, matching the I, X and M fields set above.
    cpu->p = 0x34;
    interp_bridge_lle_reset();
}

const RtlGameInfo* snes_frame_driver_game_info(FrameDriverGameInfo* record, const char* title,
                                               void (*run_frame)(void), void (*draw_ppu_frame)(void),
                                               void (*soft_reset)(void), void (*reset)(void)) {
    // snprintf cuts a title to 63 characters plus the terminator.
    if (title && title[0]) std::snprintf(record->title, sizeof record->title, "%s", title);
    RtlGameInfo& info = record->info;
    info = {};
    // Points into the record itself, so the record must outlive every user of the returned info.
    info.title = record->title;
    info.run_frame = run_frame;
    info.draw_ppu_frame = draw_ppu_frame;
    info.save_prefix = "save";
    info.soft_reset = soft_reset;
    info.reset = reset;
    info.save_extra = RtlSaveExecutionState;
    info.load_extra = rtl_execution_state_load_extra;
    info.after_load = rtl_execution_state_after_load;
    return &info;
}

// ---- the generic driver ---------------------------------------------------------------------

void snes_generic_frame_driver_reset(void) {
    s_resume_pc = 0;
}

uint32_t snes_generic_frame_driver_resume_pc(void) {
    return s_resume_pc;
}

void snes_generic_frame_driver_set_resume_pc(uint32_t resume_pc) {
    s_resume_pc = resume_pc & 0xFFFFFF;
}

static void boot(void) {
    // Read before the pokes go out, so they cannot alter this start address; a nonzero entry
    // replaces it below.
    s_resume_pc = read_vector(RESET_VECTOR);
    const uint32_t count =
        s_boot.poke_count < FRAME_DRIVER_MAX_POKES ? s_boot.poke_count : FRAME_DRIVER_MAX_POKES;
    for (uint32_t i = 0; i < count; i++)
        snes_write(g_snes, s_boot.pokes[i].address & 0xFFFFFF, s_boot.pokes[i].value);
    if (s_boot.entry) s_resume_pc = s_boot.entry & 0xFFFFFF;
    if (count || s_boot.entry)
        platform_diag(nullptr, "[frame-driver] boot policy: %u poke(s), entry $%06X\n", count, s_resume_pc);
}

uint64_t snes_generic_frame_driver_run_frame(void) {
    CpuState* cpu = &g_cpu;
    Snes* m = g_snes;
    // Counted from the current clock, so a frame that overran pushes the next deadline back as
    // well.
    const uint64_t deadline = cpu->clock + SNES_FRAME_CLOCKS;
    // The booting frame takes no NMI; the guest first has to run its own setup.
    if (s_resume_pc == 0) {
        boot();
    } else if (m->timing.nmi_enabled) {
        m->timing.in_nmi = 1;
        snes_frame_driver_interrupt(cpu, &s_resume_pc, true, deadline);
        m->timing.in_nmi = 0;
    }
    for (int pass = 0; pass < GENERIC_PASSES && cpu->clock < deadline; pass++) {
        interp_bridge_set_master_deadline(deadline);
        interp_bridge_run_until_quiescent(cpu, s_resume_pc);
        interp_bridge_set_master_deadline(0);
        if (interp_bridge_lle_resume_pc() != 0) s_resume_pc = interp_bridge_lle_resume_pc();
        // Tested before the WAI check, so a guest waiting for this IRQ gets another pass instead
        // of ending the frame.
        if (m->timing.in_irq && !cpu->i) {
            snes_frame_driver_interrupt(cpu, &s_resume_pc, false, deadline);
        } else if (interp_bridge_lle_took_wai()) {
            break;
        }
    }
    return 0;
}

void snes_generic_frame_driver_draw_ppu_frame(void) {
    Snes* m = g_snes;
    Ppu* ppu = g_ppu;
    if (!m || !ppu) return;
    Dma* dma = m->dma;
    // Comes before SimpleHdma_Init, which reads the channels as this call leaves them.
    dma_startDma(dma, g_pellory_last_hdmaen, true);
    SimpleHdmaState hdma[8];
    for (int c = 0; c < 8; c++) SimpleHdma_Init(&hdma[c], &dma->channels[c]);
    // -1 matches no line, so a disabled timer never fires.
    int irq_line = m->timing.v_irq_enabled ? m->timing.v_timer : -1;
    for (int line = 0; line <= LAST_LINE; line++) {
        // HDMA goes before the line is drawn, so its register writes show on that same line.
        for (int c = 0; c < 8; c++) SimpleHdma_DoLine(&hdma[c]);
        if (line == irq_line) {
            m->timing.in_irq = 1;
            snes_frame_driver_interrupt(&g_cpu, &s_resume_pc, false, 0);
            m->timing.in_irq = 0;
            // The handler may have moved the timer: going from 100 to 150 gives a second IRQ in
            // this frame, while a line already passed waits for the next.
            irq_line = m->timing.v_irq_enabled ? m->timing.v_timer : -1;
        }
        ppu_runLine(ppu, line);
    }
}

void snes_generic_frame_driver_set_boot_policy(const FrameDriverBootPolicy* policy) {
    if (!policy) {
        s_boot = {};
        return;
    }
    s_boot = *policy;
    // Clamped here so the getter also reports a count that fits the array.
    if (s_boot.poke_count > FRAME_DRIVER_MAX_POKES) s_boot.poke_count = FRAME_DRIVER_MAX_POKES;
}

const FrameDriverBootPolicy* snes_generic_frame_driver_boot_policy(void) {
    return &s_boot;
}

// The record's frame slot returns nothing; the driver's frame function returns a count.
static void generic_run_frame_slot(void) {
    snes_generic_frame_driver_run_frame();
}

bool snes_generic_frame_driver_runs(const RtlGameInfo* info) {
    // Compares the function pointer, not the record's address, so copies match too.
    return info && info->run_frame == generic_run_frame_slot;
}

// RtlReset has reset the machine: the guest starts over from its reset vector.
static void generic_full_reset(void) {
    // Resets the registers as well, whereas the soft reset slot only clears the resume PC.
    snes_frame_driver_reset_cpu(&g_cpu);
    snes_generic_frame_driver_reset();
}

const RtlGameInfo* snes_generic_frame_driver_game_info(const char* title) {
    return snes_frame_driver_game_info(&s_record, title, generic_run_frame_slot,
                                       snes_generic_frame_driver_draw_ppu_frame,
                                       snes_generic_frame_driver_reset, generic_full_reset);
}
