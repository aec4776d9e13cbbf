// Raster capture: the PPU state at the start of each field plus every write made during it, so
// that the field can be drawn afterwards line by line with exactly what each line saw.
//
// A field runs from line 225 (first line of vertical blank) to line 224 of the next frame.
// Lines are stored re-based so that they ascend through a field: 225-261 become 0-36 and
// 0-224 become 37-261.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_internal.h"
#include "platform/platform_diag.h"

namespace {

struct RasterRegEntry {
    uint16_t line;
    uint16_t reg;  // $2100-$2133, $420C, 0x8000 + OAM word, 0x8100 + OAM high-table byte, or a port
    uint16_t value;
};

// Where the data ports stand at the end of a line on which the CPU moved them: the VRAM word
// address; the CGRAM address with the pair toggle in bit 8; the OAM word address with the
// high-table select in bit 8 and the pair toggle in bit 9. HDMA that writes through a port
// during the draw starts from there. Entry RASTER_PORT_ENTRY + RasterPort.
constexpr uint16_t RASTER_PORT_ENTRY = 0x8200;
constexpr uint16_t RASTER_VRAM_PORT = RASTER_PORT_ENTRY + RASTER_PORT_VRAM;
constexpr uint16_t RASTER_CGRAM_PORT = RASTER_PORT_ENTRY + RASTER_PORT_CGRAM;
constexpr uint16_t RASTER_OAM_PORT = RASTER_PORT_ENTRY + RASTER_PORT_OAM;

struct RasterMemEntry {
    uint16_t line;
    uint16_t address;  // VRAM word address, or 0x8000 + CGRAM index
    uint16_t value;
};

struct RasterField {
    PpuRegs regs;
    uint16_t oam[256];
    uint8_t oam_hi[32];
    uint16_t vram[32768];
    uint16_t cgram[256];
    uint32_t latches;  // bgofs_latch, hofs_latch, m7_latch, last HDMAEN
    // The data ports at the field's start, and the newest port entry of each in reg_log (-1: none).
    uint16_t vram_addr;
    uint8_t vram_incr;
    uint8_t vram_remap;
    uint8_t vram_incr_high;
    uint8_t cgram_addr;
    uint8_t cgram_second;
    uint8_t cgram_latch;
    uint8_t oam_addr;
    uint8_t oam_high;
    uint8_t oam_second;
    uint8_t oam_latch;
    int32_t port_entry[3];
    uint32_t reg_count;
    uint32_t reg_dropped;
    RasterRegEntry reg_log[RASTER_REG_LOG_ENTRIES];
    uint64_t serial;
    uint32_t mem_count;
    uint32_t mem_dropped;
    RasterMemEntry mem_log[RASTER_MEM_LOG_ENTRIES];
    // The machine's half (PpuRasterMachineHalf) took this bank's work RAM and DMA record at the
    // frame wrap: the HDMA tables' source.
    uint8_t hdma_sources;
};

// The live state put aside while a replay runs.
struct RasterGuest {
    PpuRegs regs;
    uint16_t oam[256];
    uint8_t oam_hi[32];
    uint16_t vram[32768];
    uint16_t cgram[256];
    uint16_t vram_addr;
    uint8_t vram_incr_high;
    uint8_t vram_remap;
    uint8_t vram_incr;
    uint16_t vram_read_latch;
    uint8_t cgram_addr;
    uint8_t cgram_second;
    uint8_t cgram_latch;
    uint8_t oam_addr;
    uint8_t oam_high;
    uint8_t oam_second;
    uint8_t oam_latch;
    uint8_t bgofs_latch;
    uint8_t hofs_latch;
    uint8_t mosaic_origin;
    uint8_t m7_latch;
    uint32_t vram_changes;
    uint32_t oam_changes;
    uint8_t wram_replaced;  // the machine's half put the live work RAM and DMA record aside
};

}  // namespace

// Lines of a frame (0-261); a later line is stored as the last one.
static constexpr uint16_t FRAME_LINES = 262;

static RasterField s_field[2];
static int32_t s_raster_armed = 0;
static int32_t s_raster_cur = 0;
static int32_t s_raster_have_completed = 0;
static uint64_t s_raster_field_serial = 0;
static int32_t s_raster_rendering = 0;
static RasterField* s_raster_render = nullptr;
static Ppu* s_raster_render_ppu = nullptr;  // whose live state is in s_raster_guest
static int32_t s_raster_next = 0;
static int32_t s_raster_memory_next = 0;
static uint8_t s_raster_hdmaen = 0;
static int32_t s_raster_hdmaen_pending = 0;
static RasterProbeObserver s_raster_probe_observer = nullptr;
static RasterGuest s_raster_guest;
static PpuRasterMachineHalf s_machine_half = {};
// VRAM words (0-$7FFF), CGRAM entries ($8000 + index), OAM words ($8100 + word) and OAM
// high-table bytes ($8200 + byte) the draw's HDMA wrote through the data ports. They belong to
// the guest: putting the live state back keeps the drawn values of these words, which the replay
// reached in beam order with the field's own writes. HDMA moves at most 4 bytes per channel and
// line, 8 x 4 x 240 = 7,680 in a field.
static constexpr uint32_t RASTER_DRAW_WRITES_MAX = 8192;
static uint16_t s_raster_draw_writes[RASTER_DRAW_WRITES_MAX];
static uint32_t s_raster_draw_write_count = 0;
static PlatformDiagSite s_reg_overflow_site{PLATFORM_DIAG_FIRST_N, 1};
static PlatformDiagSite s_mem_overflow_site{PLATFORM_DIAG_FIRST_N, 1};

static void probe_phase(int phase) {
    if (s_raster_probe_observer) s_raster_probe_observer(phase);
}

static uint16_t rebase_line(uint16_t line) {
    if (line >= FRAME_LINES) line = FRAME_LINES - 1;
    return static_cast<uint16_t>(line >= 225 ? line - 225 : line + 37);
}

static unsigned unbase_line(uint16_t stored) {
    return stored >= 37 ? stored - 37u : stored + 225u;
}

static bool recording() {
    return s_raster_armed && !s_raster_rendering && g_ppu_wlog_src != 3;
}

static void start_snapshot(RasterField* bank, const Ppu* ppu) {
    bank->regs = ppu->regs;
    std::memcpy(bank->oam, ppu->oam, sizeof bank->oam);
    std::memcpy(bank->oam_hi, ppu->oam_hi, sizeof bank->oam_hi);
    std::memcpy(bank->vram, ppu->vram, sizeof bank->vram);
    std::memcpy(bank->cgram, ppu->cgram, sizeof bank->cgram);
    bank->latches = static_cast<uint32_t>(ppu->bgofs_latch) | static_cast<uint32_t>(ppu->hofs_latch) << 8 |
                    static_cast<uint32_t>(ppu->m7_latch) << 16 |
                    static_cast<uint32_t>(ppu_machine_last_hdmaen()) << 24;
    bank->vram_addr = ppu->vram_addr;
    bank->vram_incr = ppu->vram_incr;
    bank->vram_remap = ppu->vram_remap;
    bank->vram_incr_high = ppu->vram_incr_high;
    bank->cgram_addr = ppu->cgram_addr;
    bank->cgram_second = ppu->cgram_second;
    bank->cgram_latch = ppu->cgram_latch;
    bank->oam_addr = ppu->oam_addr;
    bank->oam_high = ppu->oam_high;
    bank->oam_second = ppu->oam_second;
    bank->oam_latch = ppu->oam_latch;
    bank->port_entry[0] = bank->port_entry[1] = bank->port_entry[2] = -1;
    bank->reg_count = 0;
    bank->reg_dropped = 0;
    bank->mem_count = 0;
    bank->mem_dropped = 0;
    bank->hdma_sources = 0;
}

static void guest_save(const Ppu* ppu) {
    RasterGuest& g = s_raster_guest;
    g.regs = ppu->regs;
    std::memcpy(g.oam, ppu->oam, sizeof g.oam);
    std::memcpy(g.oam_hi, ppu->oam_hi, sizeof g.oam_hi);
    std::memcpy(g.vram, ppu->vram, sizeof g.vram);
    std::memcpy(g.cgram, ppu->cgram, sizeof g.cgram);
    g.vram_addr = ppu->vram_addr;
    g.vram_incr_high = ppu->vram_incr_high;
    g.vram_remap = ppu->vram_remap;
    g.vram_incr = ppu->vram_incr;
    g.vram_read_latch = ppu->vram_read_latch;
    g.cgram_addr = ppu->cgram_addr;
    g.cgram_second = ppu->cgram_second;
    g.cgram_latch = ppu->cgram_latch;
    g.oam_addr = ppu->oam_addr;
    g.oam_high = ppu->oam_high;
    g.oam_second = ppu->oam_second;
    g.oam_latch = ppu->oam_latch;
    g.bgofs_latch = ppu->bgofs_latch;
    g.hofs_latch = ppu->hofs_latch;
    g.mosaic_origin = ppu->mosaic_origin;
    g.m7_latch = ppu->m7_latch;
    g.vram_changes = ppu->vram_changes;
    g.oam_changes = ppu->oam_changes;
    g.wram_replaced = 0;
    s_raster_draw_write_count = 0;
}

static void guest_restore(Ppu* ppu) {
    RasterGuest& g = s_raster_guest;
    if (g.wram_replaced && s_machine_half.restore) s_machine_half.restore(true);
    g.wram_replaced = 0;
    const uint32_t kept = s_raster_draw_write_count;
    s_raster_draw_write_count = 0;
    if (!ppu) return;
    for (uint32_t i = 0; i < kept; i++) {
        const uint16_t a = s_raster_draw_writes[i];
        if (a < 0x8000) {
            g.vram[a] = ppu->vram[a];
        } else if (a < 0x8100) {
            g.cgram[a & 0xFF] = ppu->cgram[a & 0xFF];
        } else if (a < 0x8200) {
            g.oam[a & 0xFF] = ppu->oam[a & 0xFF];
        } else {
            g.oam_hi[a & 0x1F] = ppu->oam_hi[a & 0x1F];
        }
    }
    ppu->regs = g.regs;
    std::memcpy(ppu->oam, g.oam, sizeof g.oam);
    std::memcpy(ppu->oam_hi, g.oam_hi, sizeof g.oam_hi);
    std::memcpy(ppu->vram, g.vram, sizeof g.vram);
    std::memcpy(ppu->cgram, g.cgram, sizeof g.cgram);
    ppu->vram_addr = g.vram_addr;
    ppu->vram_incr_high = g.vram_incr_high;
    ppu->vram_remap = g.vram_remap;
    ppu->vram_incr = g.vram_incr;
    ppu->vram_read_latch = g.vram_read_latch;
    ppu->cgram_addr = g.cgram_addr;
    ppu->cgram_second = g.cgram_second;
    ppu->cgram_latch = g.cgram_latch;
    ppu->oam_addr = g.oam_addr;
    ppu->oam_high = g.oam_high;
    ppu->oam_second = g.oam_second;
    ppu->oam_latch = g.oam_latch;
    ppu->bgofs_latch = g.bgofs_latch;
    ppu->hofs_latch = g.hofs_latch;
    ppu->mosaic_origin = g.mosaic_origin;
    ppu->m7_latch = g.m7_latch;
    ppu->vram_changes = g.vram_changes;
    ppu->oam_changes = g.oam_changes;
}

// A replay still open when the machine runs on would leave the replayed field in the live PPU
// (and the captured work RAM in the machine): put the live state back first.
static void close_open_replay() {
    if (!s_raster_rendering) return;
    guest_restore(s_raster_render_ppu);
    s_raster_rendering = 0;
    s_raster_render = nullptr;
    s_raster_render_ppu = nullptr;
}

// ---- control -----------------------------------------------------------------------------

void ppu_rasterBegin(Ppu* ppu) {
    close_open_replay();
    if (s_raster_armed || !ppu) return;
    s_raster_armed = 1;
    s_raster_field_serial++;
    s_field[0].serial = s_raster_field_serial;
    s_raster_cur = 0;
    s_raster_have_completed = 0;
    start_snapshot(&s_field[0], ppu);
}

void ppu_rasterFieldBoundary() {
    probe_phase(1);
    ppu_notify_display_observer_boundary();
    Ppu* const machine_ppu = ppu_machine_ppu();
    if (!s_raster_armed || !machine_ppu) return;
    close_open_replay();
    s_raster_cur ^= 1;
    s_raster_field_serial++;
    RasterField* bank = &s_field[s_raster_cur];
    bank->serial = s_raster_field_serial;
    s_raster_have_completed = 1;
    start_snapshot(bank, machine_ppu);
    probe_phase(2);
}

void ppu_rasterCaptureHdmaSources() {
    if (!s_raster_armed || s_raster_rendering || !s_machine_half.capture) return;
    if (s_machine_half.capture(s_raster_cur)) s_field[s_raster_cur].hdma_sources = 1;
}

void ppu_rasterReset() {
    // The machine resets the PPU and DMA itself; only the live work RAM is still owed.
    if (s_raster_rendering && s_raster_guest.wram_replaced && s_machine_half.restore) {
        s_machine_half.restore(false);
    }
    s_raster_guest.wram_replaced = 0;
    s_raster_armed = 0;
    s_raster_have_completed = 0;
    s_raster_rendering = 0;
    s_raster_render = nullptr;
    s_raster_render_ppu = nullptr;
    s_raster_next = 0;
    s_raster_memory_next = 0;
    s_raster_hdmaen_pending = 0;
}

// ---- recording ---------------------------------------------------------------------------

// `line` as stored: already rebased to the field's start.
static void append_reg_rebased(uint16_t line, uint16_t reg, uint16_t value) {
    RasterField* bank = &s_field[s_raster_cur];
    if (bank->reg_count >= RASTER_REG_LOG_ENTRIES) {
        bank->reg_dropped++;
        platform_diag_limited(
            &s_reg_overflow_site, nullptr,
            "[raster] register log full (%u writes) in field %llu; such fields are drawn from "
            "the live state\n",
            RASTER_REG_LOG_ENTRIES, static_cast<unsigned long long>(bank->serial));
        return;
    }
    bank->reg_log[bank->reg_count++] = {line, reg, value};
}

static void append_reg(uint16_t line, uint16_t reg, uint16_t value) {
    append_reg_rebased(rebase_line(line), reg, value);
}

void ppu_rasterRecord(uint16_t reg_address, uint16_t line, uint16_t value) {
    if (!recording()) return;
    // The data ports reach the capture as memory words and port entries instead.
    const bool accepted =
        reg_address == 0x420C ||
        (reg_address >= 0x2100 && reg_address <= 0x2133 && reg_address != 0x2104 &&
         (reg_address < 0x2116 || reg_address > 0x2119) && reg_address != 0x2121 && reg_address != 0x2122);
    if (accepted) append_reg(line, reg_address, value & 0xFF);
}

static uint16_t port_place(const Ppu* ppu, RasterPort port) {
    switch (port) {
        case RASTER_PORT_VRAM: return ppu->vram_addr;
        case RASTER_PORT_CGRAM: return static_cast<uint16_t>(ppu->cgram_addr | (ppu->cgram_second & 1) << 8);
        case RASTER_PORT_OAM: break;
    }
    return static_cast<uint16_t>(ppu->oam_addr | (ppu->oam_high & 1) << 8 | (ppu->oam_second & 1) << 9);
}

// One entry per port and line (`line` rebased): the draw reads the ports only at HDMA, once a line.
static void note_port(RasterField* bank, uint16_t line, const Ppu* ppu, RasterPort port) {
    const uint16_t value = port_place(ppu, port);
    int32_t& last = bank->port_entry[port];
    if (last >= 0 && bank->reg_log[last].line == line) {
        bank->reg_log[last].value = value;
        return;
    }
    const uint32_t at = bank->reg_count;
    append_reg_rebased(line, static_cast<uint16_t>(RASTER_PORT_ENTRY + port), value);
    if (bank->reg_count > at) last = static_cast<int32_t>(at);
}

void raster_record_port(Ppu* ppu, RasterPort port) {
    if (!recording() || !ppu_is_machine_ppu(ppu)) return;
    note_port(&s_field[s_raster_cur], rebase_line(ppu_machine_line()), ppu, port);
}

void raster_record_oam(Ppu* ppu, uint16_t index, uint16_t value) {
    if (s_raster_rendering) {
        // Replayed stores reach OAM directly; a store through the port during a draw is HDMA's.
        if (ppu == s_raster_render_ppu && s_raster_draw_write_count < RASTER_DRAW_WRITES_MAX)
            s_raster_draw_writes[s_raster_draw_write_count++] = static_cast<uint16_t>(index + 0x100);
        return;
    }
    if (!recording() || !ppu_is_machine_ppu(ppu)) return;
    const uint16_t line = rebase_line(ppu_machine_line());
    append_reg_rebased(line, index, value);
    note_port(&s_field[s_raster_cur], line, ppu, RASTER_PORT_OAM);
}

void raster_record_memory(Ppu* ppu, uint16_t address, uint16_t word, bool port) {
    if (s_raster_rendering) {
        // Replayed writes reach memory directly; a data-port write during a draw is HDMA's.
        if (ppu == s_raster_render_ppu && s_raster_draw_write_count < RASTER_DRAW_WRITES_MAX)
            s_raster_draw_writes[s_raster_draw_write_count++] = address;
        return;
    }
    if (!recording() || !ppu_is_machine_ppu(ppu)) return;
    RasterField* bank = &s_field[s_raster_cur];
    if (bank->mem_count >= RASTER_MEM_LOG_ENTRIES) {
        bank->mem_dropped++;
        platform_diag_limited(&s_mem_overflow_site, nullptr,
                              "[raster] memory log full (%u words) in field %llu; such fields are drawn from "
                              "the live state\n",
                              RASTER_MEM_LOG_ENTRIES, static_cast<unsigned long long>(bank->serial));
        return;
    }
    const uint16_t line = rebase_line(ppu_machine_line());
    bank->mem_log[bank->mem_count++] = {line, address, word};
    if (port) note_port(bank, line, ppu, (address & 0x8000) ? RASTER_PORT_CGRAM : RASTER_PORT_VRAM);
}

void ppu_rasterRecordVram(Ppu* ppu, uint16_t address, uint16_t word) {
    raster_record_memory(ppu, address & 0x7FFF, word, true);
}

// ---- replay ------------------------------------------------------------------------------

void ppu_rasterRenderBegin(Ppu* ppu) {
    if (!s_raster_armed || !ppu) return;
    close_open_replay();
    probe_phase(3);
    RasterField* bank = s_raster_have_completed ? &s_field[s_raster_cur ^ 1] : &s_field[s_raster_cur];
    guest_save(ppu);
    s_raster_render_ppu = ppu;
    // A field that lost writes would be drawn wrong from the line of the first loss on; the
    // live state at least shows the field's end.
    const bool complete = bank->reg_dropped == 0 && bank->mem_dropped == 0;
    if (complete) {
        if (bank->hdma_sources && s_machine_half.load &&
            s_machine_half.load(static_cast<int>(bank - s_field))) {
            s_raster_guest.wram_replaced = 1;
        }
        ppu->regs = bank->regs;
        std::memcpy(ppu->oam, bank->oam, sizeof ppu->oam);
        std::memcpy(ppu->oam_hi, bank->oam_hi, sizeof ppu->oam_hi);
        std::memcpy(ppu->vram, bank->vram, sizeof ppu->vram);
        std::memcpy(ppu->cgram, bank->cgram, sizeof ppu->cgram);
        ppu->bgofs_latch = static_cast<uint8_t>(bank->latches);
        ppu->hofs_latch = static_cast<uint8_t>(bank->latches >> 8);
        ppu->m7_latch = static_cast<uint8_t>(bank->latches >> 16);
        ppu->vram_addr = bank->vram_addr;
        ppu->vram_incr = bank->vram_incr;
        ppu->vram_remap = bank->vram_remap;
        ppu->vram_incr_high = bank->vram_incr_high;
        ppu->cgram_addr = bank->cgram_addr;
        ppu->cgram_second = bank->cgram_second;
        ppu->cgram_latch = bank->cgram_latch;
        ppu->oam_addr = bank->oam_addr;
        ppu->oam_high = bank->oam_high;
        ppu->oam_second = bank->oam_second;
        ppu->oam_latch = bank->oam_latch;
        s_raster_render = bank;
    } else {
        s_raster_render = nullptr;
    }
    s_raster_next = 0;
    s_raster_memory_next = 0;
    s_raster_hdmaen_pending = 0;
    s_raster_rendering = 1;
    probe_phase(4);
}

void ppu_rasterApplyLine(Ppu* ppu, int line) {
    if (!s_raster_armed || !s_raster_rendering || !s_raster_render || !ppu || line < 0) return;
    const RasterField* bank = s_raster_render;
    const uint16_t r = rebase_line(static_cast<uint16_t>(line > 0xFFFF ? 0xFFFF : line));
    while (static_cast<uint32_t>(s_raster_next) < bank->reg_count && bank->reg_log[s_raster_next].line <= r) {
        const RasterRegEntry& e = bank->reg_log[s_raster_next++];
        if (e.reg >= 0x8000 && e.reg <= 0x80FF) {
            ppu->oam[e.reg & 0xFF] = e.value;
        } else if (e.reg >= 0x8100 && e.reg <= 0x811F) {
            ppu->oam_hi[e.reg & 0x1F] = static_cast<uint8_t>(e.value);
        } else if (e.reg == RASTER_VRAM_PORT) {
            ppu->vram_addr = e.value;
        } else if (e.reg == RASTER_CGRAM_PORT) {
            ppu->cgram_addr = static_cast<uint8_t>(e.value);
            ppu->cgram_second = static_cast<uint8_t>(e.value >> 8 & 1);
        } else if (e.reg == RASTER_OAM_PORT) {
            ppu->oam_addr = static_cast<uint8_t>(e.value);
            ppu->oam_high = static_cast<uint8_t>(e.value >> 8 & 1);
            ppu->oam_second = static_cast<uint8_t>(e.value >> 9 & 1);
        } else if (e.reg == 0x420C) {
            s_raster_hdmaen = static_cast<uint8_t>(e.value);
            s_raster_hdmaen_pending = 1;
        } else {
            const uint8_t saved_src = g_ppu_wlog_src;
            const uint8_t oam_addr = ppu->oam_addr, oam_high = ppu->oam_high, oam_second = ppu->oam_second;
            g_ppu_wlog_src = 3;
            ppu_write(ppu, static_cast<uint8_t>(e.reg & 0xFF), static_cast<uint8_t>(e.value));
            g_ppu_wlog_src = saved_src;
            if (e.reg == 0x2102 || e.reg == 0x2103) {
                // The OAM address registers only: the port entries carry where the CPU left the
                // port, moved further on the same line by its stores.
                ppu->oam_addr = oam_addr;
                ppu->oam_high = oam_high;
                ppu->oam_second = oam_second;
            }
        }
    }
    while (static_cast<uint32_t>(s_raster_memory_next) < bank->mem_count &&
           bank->mem_log[s_raster_memory_next].line <= r) {
        const RasterMemEntry& e = bank->mem_log[s_raster_memory_next++];
        if (e.address & 0x8000) {
            ppu->cgram[e.address & 0xFF] = e.value;
        } else {
            ppu->vram[e.address & 0x7FFF] = e.value;
        }
    }
}

int ppu_rasterTakeHdmaen(uint8_t* out) {
    if (!s_raster_hdmaen_pending) return 0;
    if (out) *out = s_raster_hdmaen;
    s_raster_hdmaen_pending = 0;
    return 1;
}

void ppu_rasterRenderEnd(Ppu*) {
    if (!s_raster_armed || !s_raster_rendering) return;
    probe_phase(5);
    s_raster_rendering = 0;
    guest_restore(s_raster_render_ppu);
    s_raster_render = nullptr;
    s_raster_render_ppu = nullptr;
    probe_phase(6);
}

// ---- observation -------------------------------------------------------------------------

void ppu_set_raster_probe_observer(RasterProbeObserver observer) {
    s_raster_probe_observer = observer;
}

void ppu_set_raster_machine_half(const PpuRasterMachineHalf* half) {
    s_machine_half = half ? *half : PpuRasterMachineHalf{};
}

static void probe_regs(uint8_t out[5], const PpuRegs& r) {
    out[0] = r.inidisp;
    out[1] = r.tm;
    out[2] = r.ts;
    out[3] = r.cgadsub;
    out[4] = r.cgwsel;
}

RasterProbe* ppu_rasterProbe(const Ppu* ppu, RasterProbe* out) {
    if (!out) return nullptr;
    std::memset(out, 0, sizeof *out);
    if (ppu) probe_regs(out->live, ppu->regs);
    probe_regs(out->bank0, s_field[0].regs);
    probe_regs(out->bank1, s_field[1].regs);
    out->cur = static_cast<uint32_t>(s_raster_cur);
    out->armed = static_cast<uint32_t>(s_raster_armed);
    out->have_completed = static_cast<uint32_t>(s_raster_have_completed);
    out->rendering = static_cast<uint32_t>(s_raster_rendering);
    out->replayed = static_cast<uint32_t>(s_raster_next + s_raster_memory_next);
    for (int b = 0; b < 2; b++) {
        out->logged[b] = s_field[b].reg_count + s_field[b].mem_count;
        out->dropped[b] = s_field[b].reg_dropped + s_field[b].mem_dropped;
    }
    return out;
}

static const RasterField* bank_in_use() {
    return (s_raster_rendering && s_raster_render) ? s_raster_render : &s_field[s_raster_cur];
}

int ppu_rasterStats(uint32_t* out_logged, uint32_t* out_dropped, uint32_t* out_replayed,
                    int* out_have_completed) {
    const RasterField* bank = bank_in_use();
    if (out_logged) *out_logged = bank->reg_count + bank->mem_count;
    if (out_dropped) *out_dropped = bank->reg_dropped + bank->mem_dropped;
    if (out_replayed) *out_replayed = static_cast<uint32_t>(s_raster_next + s_raster_memory_next);
    if (out_have_completed) *out_have_completed = s_raster_have_completed;
    return s_raster_have_completed;
}

uint32_t ppu_rasterMemoryProbe(RasterMemoryProbe* out) {
    const RasterField* bank = bank_in_use();
    if (out) {
        std::memset(out, 0, sizeof *out);
        out->recording_serial = s_field[s_raster_cur].serial;
        out->used_serial = bank->serial;
        out->mem_count = bank->mem_count;
        out->mem_dropped = bank->mem_dropped;
        out->replayed = s_raster_rendering ? static_cast<uint32_t>(s_raster_memory_next) : 0;
        out->hdma_sources = bank->hdma_sources;
    }
    return bank->hdma_sources;
}

// Appends formatted text at *len within buf[0, cap); stops at the end of the space, keeping the
// text terminated.
__attribute__((format(printf, 4, 5))) static void dump_append(char* buf, size_t cap, size_t* len,
                                                              const char* fmt, ...) {
    if (*len + 1 >= cap) return;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf + *len, cap - *len, fmt, args);
    va_end(args);
    if (n < 0) return;
    *len = (static_cast<size_t>(n) >= cap - *len) ? cap - 1 : *len + static_cast<size_t>(n);
}

static size_t dump_bank(char* buf, size_t cap, const char* name, const RasterField* bank) {
    size_t len = 0;
    if (cap == 0) return 0;
    buf[0] = 0;
    dump_append(
        buf, cap, &len,
        "\"%s\":{\"count\":%u,\"dropped\":%u,\"memory_count\":%u,\"memory_dropped\":%u,"
        "\"base\":{\"inidisp\":\"0x%02X\",\"tm\":\"0x%02X\",\"tmw\":\"0x%02X\",\"cgadsub\":\"0x%02X\","
        "\"bg1h\":%u,\"bg1v\":%u},\"entries\":[",
        name, bank->reg_count + bank->mem_count, bank->reg_dropped + bank->mem_dropped, bank->mem_count,
        bank->mem_dropped, bank->regs.inidisp, bank->regs.tm, bank->regs.tmw, bank->regs.cgadsub,
        bank->regs.hofs[0], bank->regs.vofs[0]);
    const uint32_t count =
        bank->reg_count < RASTER_REG_LOG_ENTRIES ? bank->reg_count : RASTER_REG_LOG_ENTRIES;
    for (uint32_t i = 0; i < count && cap > 64 && len < cap - 64; i++) {
        const RasterRegEntry& e = bank->reg_log[i];
        const char* sep = i ? "," : "";
        if (e.reg >= RASTER_VRAM_PORT && e.reg <= RASTER_OAM_PORT) {
            static constexpr unsigned PORT_REG[] = {0x2116u, 0x2121u, 0x2102u};
            dump_append(buf, cap, &len, "%s{\"l\":%u,\"r\":\"0x%04X\",\"port\":\"0x%04X\"}", sep,
                        unbase_line(e.line), PORT_REG[e.reg - RASTER_PORT_ENTRY],
                        static_cast<unsigned>(e.value));
        } else if (e.reg >= 0x8000) {
            dump_append(buf, cap, &len, "%s{\"l\":%u,\"r\":\"0x2104\",\"oam\":true}", sep,
                        unbase_line(e.line));
        } else {
            dump_append(buf, cap, &len, "%s{\"l\":%u,\"r\":\"0x%04X\",\"v\":\"0x%02X\"}", sep,
                        unbase_line(e.line), static_cast<unsigned>(e.reg),
                        static_cast<unsigned>(e.value & 0xFF));
        }
    }
    dump_append(buf, cap, &len, "]}");
    return len;
}

size_t ppu_rasterDebugDump(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = 0;
    size_t len = 0;
    dump_append(buf, size, &len, "{\"armed\":%d,\"have_completed\":%d,", s_raster_armed,
                s_raster_have_completed);
    if (size - len < 264) return len;
    len += dump_bank(buf + len, (size - len - 8) / 2, "completed", &s_field[s_raster_cur ^ 1]);
    dump_append(buf, size, &len, ",");
    len += dump_bank(buf + len, size - len - 2, "recording", &s_field[s_raster_cur]);
    dump_append(buf, size, &len, "}");
    return len;
}
