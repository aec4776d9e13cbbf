/*
 * Models the register ports, memories and saved state of the SNES picture unit. ppu_write and
 * ppu_read decode a port number and work on one Ppu, whose address counters, byte latches and
 * first/second flip-flops carry state from one access to the next, so the order of accesses
 * matters. Stores are also reported to the raster capture, the logs and the optional hooks. Beam
 * position, frame and the identity of the machine's own Ppu come through a replaceable view. View,
 * hooks and load buffer are file-wide, shared by all Ppu instances.
 */
#include "hw/ppu/ppu.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/snapshot_stream.h"
#include "hw/ppu/ppu_internal.h"
#include "hw/ppu/ws_shadow.h"
#include "platform/platform_env.h"

static_assert(std::endian::native == std::endian::little, "memories are streamed as stored");

Ppu* g_ppu = nullptr;
uint8_t g_ppu_wlog_src = 0;
uint8_t g_snes_ppu_dbg_layer_mask = 0xFF;
uint32_t g_ppu_scanout_latch_bypass = 0;

// Payload after the 8-byte header: 64 bytes of registers, 512 of CGRAM, 512 + 32 of OAM and 65,536
// of VRAM.
static constexpr uint32_t PPU_CHUNK_PAYLOAD = PPU_CHUNK_SIZE - 8;  // 66,656
// Tag, then the payload length with the low byte first: 66,656 is 0x10460, stored as 60 04 01 00.
static constexpr uint8_t PPU_CHUNK_HEADER[8] = {'P',
                                                'P',
                                                'U',
                                                '0',
                                                PPU_CHUNK_PAYLOAD & 0xFF,
                                                (PPU_CHUNK_PAYLOAD >> 8) & 0xFF,
                                                (PPU_CHUNK_PAYLOAD >> 16) & 0xFF,
                                                PPU_CHUNK_PAYLOAD >> 24};

static PpuVramWriteLogHook s_vram_write_log_hook = nullptr;
static PpuVramWriteNotice s_vram_write_notice_hook = nullptr;
static PpuDisplayObserver s_display_observer = nullptr;

static Ppu* no_machine_ppu() {
    return nullptr;
}
static uint16_t beam_at_rest() {
    return 0;
}
static uint32_t no_frame() {
    return 0;
}
static uint8_t no_hdmaen() {
    return 0;
}
// Gives every view call a target, so the callers below need no null tests. Under this view no Ppu
// counts as the machine's, and ppu_write skips the display observer and ppu_rasterRecord.
static constexpr PpuMachineView STANDALONE_VIEW = {no_machine_ppu, beam_at_rest, beam_at_rest, no_frame,
                                                   no_hdmaen};
static PpuMachineView s_view = STANDALONE_VIEW;

// ---- life cycle --------------------------------------------------------------------------

Ppu* ppu_init() {
    // Zeroed memory leaves the VRAM address step at 0; ppu_reset or a write to $2115 gives it a
    // working value.
    Ppu* ppu = static_cast<Ppu*>(std::calloc(1, sizeof(Ppu)));
    if (!ppu) return nullptr;
    ppu->oam_history_enabled = 1;
    ppu->oam_history_line = -1;
    return ppu;
}

void ppu_free(Ppu* ppu) {
    std::free(ppu);
}

// Clears everything declared before `host` in Ppu, so the order of the fields decides what
// survives. A new field that must outlive a reset belongs at or after `host`; the three below need
// a start value other than 0.
void ppu_reset(Ppu* ppu) {
    if (!ppu) return;
    // The host's bindings outlive a console reset.
    std::memset(ppu, 0, offsetof(Ppu, host));
    ppu->vram_incr = 1;
    ppu->oam_history_enabled = 1;
    ppu->oam_history_line = -1;
}

// ---- "PPU0" chunk ------------------------------------------------------------------------

// A load is staged here and committed only when the whole chunk arrived.
struct PpuChunkImage {
    PpuRegs regs;
    uint16_t cgram[256];
    uint16_t oam[256];
    uint8_t oam_hi[32];
    uint16_t vram[32768];
};
// Static because it is over 66 KB, too much to put on the stack lightly. There is one for all
// Ppus, so two loads must not overlap.
static PpuChunkImage s_stage;

// Goes through an unsigned copy and writes it back, which serves both directions: a save stores
// the same value again, a load the new one.
static void stream_i16(SnapshotStream* s, int16_t* v) {
    uint16_t bits = static_cast<uint16_t>(*v);
    snapshot_stream_u16(s, &bits);
    *v = static_cast<int16_t>(bits);
}

// The order of these calls is the chunk's layout, shared by save and load, and it differs from
// port order in places ($2131 goes before $2130). Adding, removing or moving a field makes
// existing chunks unreadable, and a change of size must also reach PPU_CHUNK_SIZE.
static void regs_transfer(PpuRegs* r, SnapshotStream* s) {
    snapshot_stream_u8(s, &r->inidisp);
    snapshot_stream_u8(s, &r->obsel);
    snapshot_stream_u8(s, &r->oamaddl);
    snapshot_stream_u8(s, &r->oamaddh);
    snapshot_stream_u8(s, &r->bgmode);
    snapshot_stream_u8(s, &r->mosaic);
    for (uint8_t& b : r->bgsc) snapshot_stream_u8(s, &b);
    snapshot_stream_u8(s, &r->bg12nba);
    snapshot_stream_u8(s, &r->bg34nba);
    snapshot_stream_u8(s, &r->m7sel);
    snapshot_stream_u8(s, &r->setini);
    for (uint16_t& w : r->hofs) snapshot_stream_u16(s, &w);
    for (uint16_t& w : r->vofs) snapshot_stream_u16(s, &w);
    for (int16_t& w : r->m7matrix) stream_i16(s, &w);
    snapshot_stream_u16(s, &r->m7x);
    snapshot_stream_u16(s, &r->m7y);
    snapshot_stream_u16(s, &r->m7hofs);
    snapshot_stream_u16(s, &r->m7vofs);
    snapshot_stream_u16(s, &r->fixed_color);
    snapshot_stream_u8(s, &r->w12sel);
    snapshot_stream_u8(s, &r->w34sel);
    snapshot_stream_u8(s, &r->wobjsel);
    snapshot_stream_u8(s, &r->reserved);
    for (uint8_t& b : r->wh) snapshot_stream_u8(s, &b);
    snapshot_stream_u8(s, &r->wbglog);
    snapshot_stream_u8(s, &r->wobjlog);
    snapshot_stream_u8(s, &r->tm);
    snapshot_stream_u8(s, &r->ts);
    snapshot_stream_u8(s, &r->tmw);
    snapshot_stream_u8(s, &r->tsw);
    snapshot_stream_u8(s, &r->cgadsub);
    snapshot_stream_u8(s, &r->cgwsel);
}

// The renderers index tile maps and texels with these; a crafted chunk may carry any bits.
static void regs_clamp(PpuRegs* r) {
    // The same masks that ppu_write applies, so a loaded scroll, Mode 7 centre or fixed colour
    // stays within the range the ports can produce.
    for (uint16_t& w : r->hofs) w &= 0x3FF;
    for (uint16_t& w : r->vofs) w &= 0x3FF;
    r->m7x &= 0x1FFF;
    r->m7y &= 0x1FFF;
    r->m7hofs &= 0x1FFF;
    r->m7vofs &= 0x1FFF;
    r->fixed_color &= 0x7FFF;
    r->reserved = 0;
}

// One routine for both directions. The chunk holds registers and memories only: port addresses,
// latches and flip-flops keep their present values across a load, and the OAM ones travel through
// ppu_rb_residue_get and ppu_rb_residue_set.
void ppu_saveload(Ppu* ppu, SnapshotStream* stream) {
    uint8_t header[8];
    // A local copy, because a load reads the incoming header over it before comparing it with the
    // constant.
    std::memcpy(header, PPU_CHUNK_HEADER, sizeof header);
    snapshot_stream_bytes(stream, header, sizeof header);
    if (snapshot_stream_saving(stream)) {
        regs_transfer(&ppu->regs, stream);
        snapshot_stream_bytes(stream, ppu->cgram, sizeof ppu->cgram);
        snapshot_stream_bytes(stream, ppu->oam, sizeof ppu->oam);
        snapshot_stream_bytes(stream, ppu->oam_hi, sizeof ppu->oam_hi);
        snapshot_stream_bytes(stream, ppu->vram, sizeof ppu->vram);
        return;
    }
    if (snapshot_stream_failed(stream)) return;
    // The length bytes are compared too, so a chunk with the right tag but another payload size is
    // refused.
    if (std::memcmp(header, PPU_CHUNK_HEADER, sizeof header) != 0) {
        RtlStateStreamFail(stream);
        return;
    }
    PpuChunkImage* img = &s_stage;
    regs_transfer(&img->regs, stream);
    snapshot_stream_bytes(stream, img->cgram, sizeof img->cgram);
    snapshot_stream_bytes(stream, img->oam, sizeof img->oam);
    snapshot_stream_bytes(stream, img->oam_hi, sizeof img->oam_hi);
    snapshot_stream_bytes(stream, img->vram, sizeof img->vram);
    // One test covers all the transfers above. Up to here the live Ppu is untouched, so a
    // truncated chunk leaves the running picture as it was.
    if (snapshot_stream_failed(stream)) return;
    regs_clamp(&img->regs);
    // CGRAM changes are not counted: the capture tools only watch tiles and sprites.
    const bool vram_changed = std::memcmp(img->vram, ppu->vram, sizeof img->vram) != 0;
    const bool oam_changed = std::memcmp(img->oam, ppu->oam, sizeof img->oam) != 0 ||
                             std::memcmp(img->oam_hi, ppu->oam_hi, sizeof img->oam_hi) != 0;
    ppu->regs = img->regs;
    std::memcpy(ppu->cgram, img->cgram, sizeof ppu->cgram);
    std::memcpy(ppu->oam, img->oam, sizeof ppu->oam);
    std::memcpy(ppu->oam_hi, img->oam_hi, sizeof ppu->oam_hi);
    std::memcpy(ppu->vram, img->vram, sizeof ppu->vram);
    if (vram_changed) ppu->vram_changes++;
    if (oam_changed) ppu->oam_changes++;
}

// ---- the machine's view, shared with the raster capture and the world-tile shadow ----------

void ppu_set_machine_view(const PpuMachineView* view) {
    // The view is copied, so the caller's structure may go away afterwards; null goes back to the
    // standalone view.
    s_view = view ? *view : STANDALONE_VIEW;
}

bool ppu_is_machine_ppu(const Ppu* ppu) {
    // The null test matters: the standalone view answers null, and a null `ppu` would otherwise
    // count as the machine's.
    return ppu && s_view.machine_ppu() == ppu;
}

Ppu* ppu_machine_ppu() {
    return s_view.machine_ppu();
}

uint16_t ppu_machine_line() {
    return s_view.line();
}

uint32_t ppu_machine_frame() {
    return s_view.frame();
}

uint8_t ppu_machine_last_hdmaen() {
    return s_view.last_hdmaen();
}

// ---- hooks and observers -----------------------------------------------------------------

void ppu_set_vram_write_log_hook(PpuVramWriteLogHook hook) {
    s_vram_write_log_hook = hook;
}

void ppu_set_vram_write_notice_hook(PpuVramWriteNotice hook) {
    s_vram_write_notice_hook = hook;
}

void ppu_notice_vram_write(uint16_t word_address) {
    // Sends the notice alone; memory, the change counter and the write log hook are left to the
    // caller.
    if (s_vram_write_notice_hook) s_vram_write_notice_hook(word_address);
}

void ppu_set_display_observer(PpuDisplayObserver observer) {
    s_display_observer = observer;
}

// The raster capture tells the display observer of each field boundary.
void ppu_notify_display_observer_boundary() {
    // A first argument of 1 marks a boundary and 0 a register write. The Ppu pointer is null here,
    // so an observer must look at that argument before using it.
    if (s_display_observer) s_display_observer(1, 0, 0, nullptr);
}

// ---- ports -------------------------------------------------------------------------------

// VRAM address translation ($2115 bits 2-3): the low 8, 9 or 10 bits rotate by three so that
// 2, 4 and 8 bits-per-pixel planes can be written linearly.
static uint16_t vram_translate(const Ppu* ppu, uint16_t a) {
    switch (ppu->vram_remap & 3) {
        // Bits 5-7 drop to the bottom and bits 0-4 move up by three: address 0x01 becomes 0x08 and
        // 0x20 becomes 0x01. Successive writes thus hit the same row of neighbouring 8-word tiles,
        // and 32 writes later the next row begins.
        case 1: a = static_cast<uint16_t>((a & 0xFF00) | ((a << 3) & 0xF8) | ((a >> 5) & 7)); break;
        case 2: a = static_cast<uint16_t>((a & 0xFE00) | ((a << 3) & 0x1F8) | ((a >> 6) & 7)); break;
        case 3: a = static_cast<uint16_t>((a & 0xFC00) | ((a << 3) & 0x3F8) | ((a >> 7) & 7)); break;
        default: break;
    }
    // The port address keeps 16 bits but there are 32,768 words, so 0x8000 reaches word 0 again.
    return a & 0x7FFF;
}

static void vram_prefetch(Ppu* ppu) {
    // The read ports return this latch, not memory. Setting the address fills it, and so does a
    // read that steps; writes do not refresh it.
    ppu->vram_read_latch = ppu->vram[vram_translate(ppu, ppu->vram_addr)];
}

static void vram_data_write(Ppu* ppu, bool high, uint8_t value) {
    // Resolved before the address steps below, since the capture and hooks need the word that was
    // actually written.
    const uint16_t t = vram_translate(ppu, ppu->vram_addr);
    uint16_t& word = ppu->vram[t];
    word = high ? static_cast<uint16_t>((word & 0x00FF) | value << 8)
                : static_cast<uint16_t>((word & 0xFF00) | value);
    const uint16_t now = word;
    // Only one of the two data ports steps the address: the low one when $2115 bit 7 is clear, the
    // high one when it is set. Writing a full word in the matching order therefore steps once,
    // after both halves are stored.
    if (high == (ppu->vram_incr_high != 0))
        ppu->vram_addr = static_cast<uint16_t>(ppu->vram_addr + ppu->vram_incr);
    raster_record_memory(ppu, t, now, true);
    ppu->vram_changes++;
    // This hook takes a byte address and the notice below a word address: a high-byte write to
    // word 0x1234 is logged as 0x2469.
    if (s_vram_write_log_hook)
        s_vram_write_log_hook(static_cast<uint16_t>(t * 2 + (high ? 1 : 0)), value, now, ppu);
    if (s_vram_write_notice_hook) s_vram_write_notice_hook(t);
    WsShadowOnVramWrite(t, now);
}

// The capture notes the CGRAM port with each stored pair; a pair the CPU leaves half written
// for HDMA to finish is not followed.
static void cgram_data_write(Ppu* ppu, uint8_t value) {
    // The first byte only waits in the latch. CGRAM changes when the second arrives, so a colour
    // is never stored half old and half new.
    if (!ppu->cgram_second) {
        ppu->cgram_latch = value;
        ppu->cgram_second = 1;
        return;
    }
    const uint8_t a = ppu->cgram_addr;
    // All 16 bits are stored; the unused bit 15 is masked off in the read port instead.
    ppu->cgram[a] = static_cast<uint16_t>(value << 8 | ppu->cgram_latch);
    ppu->cgram_addr = static_cast<uint8_t>(a + 1);
    ppu->cgram_second = 0;
    // Recorded memory addresses put VRAM words at 0-0x7FFF and CGRAM at 0x8000-0x80FF. `a` is the
    // entry just written, as the port address has already moved on.
    raster_record_memory(ppu, static_cast<uint16_t>(0x8000 + a), ppu->cgram[a], true);
}

// The OAM's 544 bytes sit behind a 9-bit word address: 256 words of the low table, then the
// 32-byte high table, which repeats every 16 addresses up to address 511.
static void oam_step(Ppu* ppu) {
    // `oam_high` acts as bit 8 of the address. Stepping from 255 carries into it, and stepping
    // from 511 wraps to 0, the start of the low table.
    const uint8_t a = ppu->oam_addr;
    ppu->oam_addr = static_cast<uint8_t>(a + 1);
    if (ppu->oam_high) {
        if (ppu->oam_addr == 0) ppu->oam_high = 0;
    } else if (a == 255) {
        ppu->oam_high = 1;
    }
}

static uint8_t oam_high_index(const Ppu* ppu) {
    // The low four address bits pick a byte pair and the flip-flop a byte within it: address 5 on
    // its second byte gives index 11, and so does address 0x15.
    return static_cast<uint8_t>(((ppu->oam_addr * 2) & 0x1E) | (ppu->oam_second & 1));
}

// The port steps before the capture records the store; as with CGRAM, a low-table pair the CPU
// leaves half written for HDMA to finish is not followed.
static void oam_data_write(Ppu* ppu, uint8_t value) {
    if (ppu->oam_high) {
        // The high table takes each byte at once, with no pairing. The index is worked out first
        // because the step and the toggle below change both of its inputs.
        const uint8_t i = oam_high_index(ppu);
        ppu->oam_hi[i] = value;
        ppu->oam_changes++;
        // Tested before the toggle, so the address moves only after the second byte of a pair.
        if (ppu->oam_second) oam_step(ppu);
        ppu->oam_second ^= 1;
        raster_record_oam(ppu, static_cast<uint16_t>(0x8100 + i), value);
        return;
    }
    if (!ppu->oam_second) {
        // A low-table byte at an even position is only held; sprite memory and its change counter
        // stay as they are until the partner comes.
        ppu->oam_latch = value;
        ppu->oam_second = 1;
        return;
    }
    const uint8_t a = ppu->oam_addr;
    ppu->oam[a] = static_cast<uint16_t>(value << 8 | ppu->oam_latch);
    ppu->oam_changes++;
    oam_step(ppu);
    ppu->oam_second = 0;
    raster_record_oam(ppu, static_cast<uint16_t>(0x8000 + a), ppu->oam[a]);
}

// Returns the live address to the last value written to $2102/$2103. Those registers are separate
// from the live counter, which data accesses move on.
static void oam_reload(Ppu* ppu) {
    ppu->oam_addr = ppu->regs.oamaddl;
    ppu->oam_high = ppu->regs.oamaddh & 1;
    ppu->oam_second = 0;
}

// BG scroll registers share one write-twice latch; horizontal offsets keep the low three bits
// of a second latch.
static void write_hofs(Ppu* ppu, int layer, uint8_t value) {
    // Every write stores a value, and the second of a pair completes it: 0x34 then 0x01 gives
    // 0x100 | 0x30 | 4 = 0x134. A vertical write in between replaces the shared latch but not the
    // one holding the low three bits.
    ppu->regs.hofs[layer] =
        static_cast<uint16_t>((value << 8 | (ppu->bgofs_latch & 0xF8) | (ppu->hofs_latch & 7)) & 0x3FF);
    ppu->bgofs_latch = value;
    ppu->hofs_latch = value;
}

static void write_vofs(Ppu* ppu, int layer, uint8_t value) {
    // Takes the whole low byte from the shared latch and leaves `hofs_latch` alone, so the next
    // horizontal write still finds its low three bits.
    ppu->regs.vofs[layer] = static_cast<uint16_t>((value << 8 | ppu->bgofs_latch) & 0x3FF);
    ppu->bgofs_latch = value;
}

static uint16_t m7_latched(Ppu* ppu, uint8_t value) {
    // The new byte is the high half and the previous Mode 7 byte the low half: 0x00 then 0x01
    // gives 0x0100. The latch is shared by the matrix, centre and Mode 7 scroll ports, so a write
    // to any of them in the middle of a pair changes the low byte.
    const uint16_t word = static_cast<uint16_t>(value << 8 | ppu->m7_latch);
    ppu->m7_latch = value;
    return word;
}

void ppu_write(Ppu* ppu, uint8_t reg, uint8_t value) {
    if (!ppu) return;
    // Observer, log and ppu_rasterRecord are told before the switch runs, so they find the old
    // register values in `ppu`. Memory stores are recorded later, by the data port helpers, once
    // the new contents exist.
    const bool machine = ppu_is_machine_ppu(ppu);
    const uint16_t address = static_cast<uint16_t>(0x2100 | reg);
    if (s_display_observer && machine && reg <= 0x33) s_display_observer(0, address, value, ppu);
    // The OAM, VRAM and CGRAM data ports are left out of the register log.
    if (reg <= 0x33 && reg != 0x04 && reg != 0x18 && reg != 0x19 && reg != 0x22)
        ppu_wlog_note_reg(address, value);
    // Comes before the range check, so the capture is also told of addresses above $2133, which
    // change nothing here.
    if (machine) ppu_rasterRecord(address, ppu_machine_line(), value);
    if (reg > 0x33) return;

    PpuRegs& r = ppu->regs;
    switch (reg) {
        case 0x00: r.inidisp = value; break;  // INIDISP
        case 0x01: r.obsel = value; break;    // OBSEL
        case 0x02:                            // OAMADDL
            // Kept apart from the live address as the value that oam_reload goes back to at
            // vertical blank.
            r.oamaddl = value;
            ppu->oam_addr = value;
            ppu->oam_high = r.oamaddh & 1;
            ppu->oam_second = 0;
            raster_record_port(ppu, RASTER_PORT_OAM);
            break;
        case 0x03:  // OAMADDH
            r.oamaddh = value;
            // Writing the high register also restarts the low part from $2102, undoing any steps
            // made by data accesses. Only bit 0 takes part in the address, but the whole byte is
            // kept.
            ppu->oam_addr = r.oamaddl;
            ppu->oam_high = value & 1;
            ppu->oam_second = 0;
            raster_record_port(ppu, RASTER_PORT_OAM);
            break;
        case 0x04: oam_data_write(ppu, value); break;  // OAMDATA
        case 0x05: r.bgmode = value; break;            // BGMODE
        case 0x06:                                     // MOSAIC
            r.mosaic = value;
            ppu->mosaic_origin = 0;
            break;
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0A: r.bgsc[reg - 0x07] = value; break;  // BG1SC-BG4SC
        case 0x0B: r.bg12nba = value; break;           // BG12NBA
        case 0x0C: r.bg34nba = value; break;           // BG34NBA
        case 0x0D:                                     // BG1HOFS / M7HOFS
            // One port feeds two registers with separate latches and widths, 13 bits for Mode 7
            // and 10 for BG1. Both are updated whatever the background mode, so a later mode
            // change finds each of them current.
            r.m7hofs = m7_latched(ppu, value) & 0x1FFF;
            write_hofs(ppu, 0, value);
            break;
        case 0x0E:  // BG1VOFS / M7VOFS
            r.m7vofs = m7_latched(ppu, value) & 0x1FFF;
            write_vofs(ppu, 0, value);
            break;
        case 0x0F: write_hofs(ppu, 1, value); break;  // BG2HOFS
        case 0x10: write_vofs(ppu, 1, value); break;  // BG2VOFS
        case 0x11: write_hofs(ppu, 2, value); break;  // BG3HOFS
        case 0x12: write_vofs(ppu, 2, value); break;  // BG3VOFS
        case 0x13: write_hofs(ppu, 3, value); break;  // BG4HOFS
        case 0x14: write_vofs(ppu, 3, value); break;  // BG4VOFS
        case 0x15: {                                  // VMAIN
            static constexpr uint8_t steps[4] = {1, 32, 128, 128};
            // For example 0x81 selects a step of 32 words, no address rotation, and stepping on
            // the high data port.
            ppu->vram_incr = steps[value & 3];
            ppu->vram_remap = (value >> 2) & 3;
            ppu->vram_incr_high = value >> 7;
            break;
        }
        case 0x16:  // VMADDL
            // The prefetch must follow the address change. Each half refills the latch, so after
            // both writes it holds the word at the complete address.
            ppu->vram_addr = static_cast<uint16_t>((ppu->vram_addr & 0xFF00) | value);
            vram_prefetch(ppu);
            raster_record_port(ppu, RASTER_PORT_VRAM);
            break;
        case 0x17:  // VMADDH
            ppu->vram_addr = static_cast<uint16_t>((ppu->vram_addr & 0x00FF) | value << 8);
            vram_prefetch(ppu);
            raster_record_port(ppu, RASTER_PORT_VRAM);
            break;
        case 0x18: vram_data_write(ppu, false, value); break;  // VMDATAL
        case 0x19: vram_data_write(ppu, true, value); break;   // VMDATAH
        case 0x1A: r.m7sel = value; break;                     // M7SEL
        case 0x1B:
        case 0x1C:
        case 0x1D:
        case 0x1E: r.m7matrix[reg - 0x1B] = static_cast<int16_t>(m7_latched(ppu, value)); break;  // M7A-M7D
        case 0x1F: r.m7x = m7_latched(ppu, value) & 0x1FFF; break;                                // M7X
        case 0x20: r.m7y = m7_latched(ppu, value) & 0x1FFF; break;                                // M7Y
        case 0x21:                                                                                // CGADD
            // Also drops a half-written colour: the next data byte counts as a low byte again.
            ppu->cgram_addr = value;
            ppu->cgram_second = 0;
            raster_record_port(ppu, RASTER_PORT_CGRAM);
            break;
        case 0x22: cgram_data_write(ppu, value); break;  // CGDATA
        case 0x23: r.w12sel = value; break;              // W12SEL
        case 0x24: r.w34sel = value; break;              // W34SEL
        case 0x25: r.wobjsel = value; break;             // WOBJSEL
        case 0x26:
        case 0x27:
        case 0x28:
        case 0x29: r.wh[reg - 0x26] = value; break;  // WH0-WH3
        case 0x2A: r.wbglog = value; break;          // WBGLOG
        case 0x2B: r.wobjlog = value; break;         // WOBJLOG
        case 0x2C: r.tm = value; break;              // TM
        case 0x2D: r.ts = value; break;              // TS
        case 0x2E: r.tmw = value; break;             // TMW
        case 0x2F: r.tsw = value; break;             // TSW
        case 0x30: r.cgwsel = value; break;          // CGWSEL
        case 0x31: r.cgadsub = value; break;         // CGADSUB
        case 0x32: {                                 // COLDATA
            // The top three bits choose which components receive the five-bit level, so one write
            // can set several: 0x25 sets red to 5, and 0xE5 sets all three. With none chosen the
            // colour stays as it was.
            const uint16_t c = value & 31;
            uint16_t f = r.fixed_color;
            if (value & 0x80) f = static_cast<uint16_t>((f & ~0x7C00) | c << 10);
            if (value & 0x40) f = static_cast<uint16_t>((f & ~0x03E0) | c << 5);
            if (value & 0x20) f = static_cast<uint16_t>((f & ~0x001F) | c);
            r.fixed_color = f;
            break;
        }
        case 0x33: r.setini = value; break;  // SETINI
        default: break;
    }
}

// Bits the console leaves to the open bus read as 0 here; the bus callers decide what to show.
uint8_t ppu_read(Ppu* ppu, uint8_t reg) {
    if (!ppu) return 0;
    switch (reg) {
        case 0x34:    // MPYL
        case 0x35:    // MPYM
        case 0x36: {  // MPYH
            // Signed 16-bit M7A times the signed high byte of M7B, worked out on each read. With
            // M7A = 256 and M7B = 0xFE00 (-2) the product is -512, read as 00, FE, FF.
            const int32_t product =
                static_cast<int32_t>(ppu->regs.m7matrix[0]) * static_cast<int8_t>(ppu->regs.m7matrix[1] >> 8);
            return static_cast<uint8_t>(static_cast<uint32_t>(product) >> (8 * (reg - 0x34)));
        }
        case 0x37:  // SLHV
            // Both counters are taken in one go and read out later through $213C and $213D.
            // Clearing the flip-flops makes the next read of each return its low byte.
            ppu->hcounter_latch = static_cast<uint16_t>(s_view.h_pos() / 4);
            ppu->vcounter_latch = s_view.line();
            ppu->hcounter_second = 0;
            ppu->vcounter_second = 0;
            ppu->counters_latched = 1;
            return 0;
        case 0x38: {  // OAMDATAREAD
            uint8_t v;
            if (ppu->oam_high) {
                v = ppu->oam_hi[oam_high_index(ppu)];
            } else {
                const uint16_t word = ppu->oam[ppu->oam_addr];
                v = static_cast<uint8_t>(ppu->oam_second ? word >> 8 : word);
            }
            // Reads move the same address and flip-flop as writes do, so a read shifts where the
            // next OAM write lands. That is why the capture is told of the port here.
            if (ppu->oam_second) oam_step(ppu);
            ppu->oam_second ^= 1;
            raster_record_port(ppu, RASTER_PORT_OAM);
            return v;
        }
        case 0x39: {  // VMDATALREAD
            const uint8_t v = static_cast<uint8_t>(ppu->vram_read_latch);
            if (!ppu->vram_incr_high) {
                // The latch is refilled before the address steps, so it trails by one word. With a
                // step of 1, after setting address N the reads return N, N again, then N + 1;
                // software discards the first one.
                vram_prefetch(ppu);
                ppu->vram_addr = static_cast<uint16_t>(ppu->vram_addr + ppu->vram_incr);
            }
            return v;
        }
        case 0x3A: {  // VMDATAHREAD
            const uint8_t v = static_cast<uint8_t>(ppu->vram_read_latch >> 8);
            // The mirror of the low port: only the half chosen by $2115 bit 7 refills and steps,
            // so the other half can be read first from the same word.
            if (ppu->vram_incr_high) {
                vram_prefetch(ppu);
                ppu->vram_addr = static_cast<uint16_t>(ppu->vram_addr + ppu->vram_incr);
            }
            return v;
        }
        case 0x3B: {  // CGDATAREAD
            const uint16_t word = ppu->cgram[ppu->cgram_addr];
            uint8_t v;
            if (!ppu->cgram_second) {
                v = static_cast<uint8_t>(word);
            } else {
                // Bit 15 is not driven by CGRAM and reads as 0. The address and flip-flop are
                // shared with the write port, so mixing reads and writes disturbs the pairing.
                v = static_cast<uint8_t>((word >> 8) & 0x7F);
                ppu->cgram_addr = static_cast<uint8_t>(ppu->cgram_addr + 1);
            }
            ppu->cgram_second ^= 1;
            return v;
        }
        case 0x3C: {  // OPHCT
            // The counter is nine bits wide, and the second read gives bit 8 alone: 300 (0x12C)
            // comes back as 0x2C, then 1.
            const uint8_t v = static_cast<uint8_t>(ppu->hcounter_second ? (ppu->hcounter_latch >> 8) & 1
                                                                        : ppu->hcounter_latch & 0xFF);
            ppu->hcounter_second ^= 1;
            return v;
        }
        case 0x3D: {  // OPVCT
            const uint8_t v = static_cast<uint8_t>(ppu->vcounter_second ? (ppu->vcounter_latch >> 8) & 1
                                                                        : ppu->vcounter_latch & 0xFF);
            ppu->vcounter_second ^= 1;
            return v;
        }
        case 0x3E:  // STAT77: PPU1 version 1
            return static_cast<uint8_t>((ppu->time_over & 1) << 7 | (ppu->range_over & 1) << 6 | 1);
        case 0x3F: {  // STAT78: PPU2 version 3, bit 4 clear for a 60 Hz console
            const uint8_t v =
                static_cast<uint8_t>((ppu->field_odd & 1) << 7 | (ppu->counters_latched & 1) << 6 | 3);
            // Cleared after `v` is formed, so a latch event is reported once. Resetting the
            // flip-flops lets software start the counter reads from a known half.
            ppu->counters_latched = 0;
            ppu->hcounter_second = 0;
            ppu->vcounter_second = 0;
            return v;
        }
        default: return 0;
    }
}

// ---- frame-start services ----------------------------------------------------------------

void ppu_checkOverscan(Ppu* ppu) {
    // A copy taken at the time of the call: a later $2133 write does not change `overscan` until
    // this runs again.
    if (ppu) ppu->overscan = (ppu->regs.setini >> 2) & 1;
}

void ppu_handleVblank(Ppu* ppu) {
    if (!ppu) return;
    // The OAM address reloads at vertical blank unless the screen is blanked by force.
    if (!(ppu->regs.inidisp & 0x80)) {
        oam_reload(ppu);
        raster_record_port(ppu, RASTER_PORT_OAM);
    }
    // Sampled even under forced blank, unlike the OAM reload above.
    ppu->interlace = ppu->regs.setini & 1;
}

void PpuBeginDrawing(Ppu* ppu, uint32_t* pixels, uint32_t pitch, uint32_t flags) {
    static uint32_t s_layer_mask_generation = 0;
    // Runs ahead of the null check, so the mask is refreshed even without a Ppu. An unset or empty
    // variable keeps the previous mask; base 0 accepts 0x1F, 31 and 037 alike, and only the low
    // eight bits count.
    if (platform_env_stale(&s_layer_mask_generation)) {
        const char* v = platform_env_get("PELLORY_LAYER_MASK");
        if (v && v[0]) g_snes_ppu_dbg_layer_mask = static_cast<uint8_t>(std::strtoul(v, nullptr, 0));
    }
    if (!ppu) return;
    ppu->host.out_pixels = pixels;
    ppu->host.out_pitch = pitch;
    ppu->host.render_flags = flags;
}

void PpuResetWidescreenOamHistory(Ppu* ppu) {
    // Touches the history fields alone; OAM contents, the port address and the change counters
    // stay as they are.
    if (!ppu) return;
    ppu->oam_history_enabled = 1;
    ppu->oam_history_line = -1;
    std::memset(ppu->oam_prev_x, 0, sizeof ppu->oam_prev_x);
    std::memset(ppu->oam_prev_attr, 0, sizeof ppu->oam_prev_attr);
    std::memset(ppu->oam_seen, 0, sizeof ppu->oam_seen);
    std::memset(ppu->oam_glide, 0, sizeof ppu->oam_glide);
}

// ---- rollback residue --------------------------------------------------------------------

void ppu_rb_residue_get(const Ppu* ppu, PpuRbResidue* out) {
    if (!ppu || !out) return;
    // Also zeroes any padding, so equal states give equal bytes when residues are compared or
    // hashed.
    std::memset(out, 0, sizeof *out);
    out->oam_addr = ppu->oam_addr;
    out->oam_high = ppu->oam_high;
    out->oam_second = ppu->oam_second;
    out->oam_latch = ppu->oam_latch;
    out->oam_history_line = ppu->oam_history_line;
    std::memcpy(out->oam_prev_x, ppu->oam_prev_x, sizeof out->oam_prev_x);
    std::memcpy(out->oam_prev_attr, ppu->oam_prev_attr, sizeof out->oam_prev_attr);
    std::memcpy(out->oam_seen, ppu->oam_seen, sizeof out->oam_seen);
    std::memcpy(out->oam_glide, ppu->oam_glide, sizeof out->oam_glide);
}

void ppu_rb_residue_set(Ppu* ppu, const PpuRbResidue* in) {
    // Sets only fields that ppu_saveload leaves alone, so the two may be applied in either order.
    if (!ppu || !in) return;
    ppu->oam_addr = in->oam_addr;
    // Brought back to 0 or 1 because the port code toggles the flip-flop with ^= 1: a value of 2
    // would alternate between 2 and 3 and always test as the second byte.
    ppu->oam_high = in->oam_high ? 1 : 0;
    ppu->oam_second = in->oam_second ? 1 : 0;
    ppu->oam_latch = in->oam_latch;
    ppu->oam_history_line = in->oam_history_line;
    std::memcpy(ppu->oam_prev_x, in->oam_prev_x, sizeof ppu->oam_prev_x);
    std::memcpy(ppu->oam_prev_attr, in->oam_prev_attr, sizeof ppu->oam_prev_attr);
    std::memcpy(ppu->oam_seen, in->oam_seen, sizeof ppu->oam_seen);
    std::memcpy(ppu->oam_glide, in->oam_glide, sizeof ppu->oam_glide);
}
