// The render capture's recording and export: the observers that fill a frame record while the
// guest frame runs and the picture is drawn, and the writer's export into capture.tsv and one
// PPM picture per frame. The observers only store numbers; every text is formatted on the
// writer thread.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "game/game_rtl_internal.h"
#include "hw/cart/cart.h"
#include "hw/cart/superfx.h"
#include "hw/ppu/ppu.h"
#include "platform/platform_diag.h"
#include "runtime/beam_frame_driver.h"
#include "runtime/cpu_state.h"
#include "runtime/dma.h"
#include "runtime/ppu_dma_trace.h"
#include "runtime/snes.h"

// ---- recording -----------------------------------------------------------------------------

static constexpr uint16_t kDataPorts[4] = {0x2104, 0x2118, 0x2119, 0x2122};

// Returns the position of the register in kDataPorts, or -1 for a register that is not listed.
// rc_observe uses the position as the first index of `bulk`, and rc_write_frame turns it back into
// an address through the same table, so the order of the table is part of the record's layout.
static int rc_data_port_index(uint16_t reg) {
    for (int i = 0; i < 4; i++) {
        if (kDataPorts[i] == reg) return i;
    }
    return -1;
}

// Selects counting instead of logging for data port writes, the extra scroll and hash fields of a
// probe, and the OBJ snapshots. The writer repeats this test on job->box, job->boss and job->er12,
// so a new condition has to be added on both sides.
static bool rc_motion(void) {
    return rc_box_enabled || rc_er07_boss_probe || rc_er12_probe;
}

// A trace_line of 0 or more means a picture line is being drawn (1); a negative one means the
// guest CPU phase (0). The result is also the last index of `bulk`, so it has to stay 0 or 1.
static uint32_t rc_phase(void) {
    return trace_line >= 0 ? 1u : 0u;
}

// Null when there is no console, no cart or no SuperFX on the cart; rc_drawn_line then leaves the
// gsu fields at zero.
static SuperFx* rc_superfx(void) {
    return (g_snes && g_snes->cart) ? g_snes->cart->superfx : nullptr;
}

// Regions 0-15: VRAM pages of 4,096 bytes; 16: CGRAM; 17: the OAM low table.
static void rc_memory_hashes(uint32_t out[CAPTURE_HASH_REGIONS]) {
    // Without a PPU every region gets the FNV-1a start value, which is also the hash of zero
    // bytes, so the output array is filled on both paths.
    const Ppu* ppu = g_ppu;
    if (!ppu) {
        std::fill(out, out + CAPTURE_HASH_REGIONS, FNV1A_BASIS);
        return;
    }
    // VRAM is hashed as raw host bytes, one hash per page, so a changed hash narrows a change down
    // to 4,096 bytes.
    const uint8_t* vram = reinterpret_cast<const uint8_t*>(ppu->vram);
    for (uint32_t page = 0; page < CAPTURE_VRAM_PAGES; page++) out[page] = fnv1a(vram + page * 4096u, 4096);
    out[16] = fnv1a(ppu->cgram, sizeof ppu->cgram);
    out[17] = fnv1a(ppu->oam, sizeof ppu->oam);
}

// Starts a record: clears it, notes where the DMA trace stands and hashes video memory.
// rc_record_finish depends on all three, so it has to run on a record that was opened here.
void rc_record_open(CaptureFrameRecord* record, uint32_t frame, uint64_t now) {
    // The clearing stops at `pixels`, which saves wiping the whole picture for each frame. The old
    // picture bytes therefore stay in a reused record, and a row's pixels count only when its
    // `valid` flag is set. A field placed behind `pixels` would not be cleared.
    std::memset(record, 0, offsetof(CaptureFrameRecord, pixels));
    record->frame = frame;
    record->begin_counter = now;
    // Remembers the DMA trace's count at the start, so that rc_record_finish can pick out the
    // transfers added during this frame.
    record->transfer_position = ppudma_dma_count();
    rc_memory_hashes(record->hash_begin);
}

// Completes the record with the closing memory hashes, the frame's DMA transfers and the SuperFX
// job log. The transfers are fetched here in one go from the shared trace instead of being stored
// one by one as they happen.
void rc_record_finish(CaptureFrameRecord* record, uint64_t now) {
    rc_memory_hashes(record->hash_end);
    const int32_t count = ppudma_dma_count();
    const int64_t pending = count - record->transfer_position;
    for (int64_t i = 0; i < pending; i++) {
        PpuDmaEvent event{};
        // A transfer is lost either because the record is full or because the trace can't deliver
        // that position any more. The cap is tested first, so once the record is full the
        // remaining positions are just counted. With 5 pending and room for 3, the record keeps
        // the first 3 and transfer_lost becomes 2.
        if (record->transfer_count >= CAPTURE_TRANSFER_CAP ||
            !ppudma_dma_at(static_cast<int32_t>(record->transfer_position + i), &event)) {
            record->transfer_lost++;
            continue;
        }
        CaptureTransfer& t = record->transfers[record->transfer_count++];
        t.frame = event.frame;
        // -1 says that no picture line is known for the transfer. `phase` and `dest` are not
        // filled here and keep the zero from rc_record_open.
        t.line = -1;
        t.channel = event.channel;
        t.from_b = event.to_a_bus;
        t.a_bank = event.a_bank;
        t.b_addr = event.b_addr;
        t.a_addr = event.a_addr;
        t.bytes = event.byte_count;
    }
    const int jobs = superfx_job_log(record->jobs, static_cast<int>(CAPTURE_JOB_CAP));
    // A zero or negative result becomes 0, since a negative number stored in the unsigned count
    // would look like a huge one.
    record->job_count = jobs > 0 ? static_cast<uint32_t>(jobs) : 0;
    record->end_counter = now;
}

// Stores the pads of this frame together with those of the previous one; the pressed and released
// edges are worked out later, in rc_write_frame. The previous state and the pending R keys are
// just read here and stay as they are.
void rc_store_input(CaptureFrameRecord* record, uint64_t now, const uint16_t pads[2]) {
    record->input_counter = now;
    record->input_previous_counter = rc_input_previous_counter;
    record->pads[0] = pads[0];
    record->pads[1] = pads[1];
    record->previous_pads[0] = rc_input_previous[0];
    record->previous_pads[1] = rc_input_previous[1];
    record->previous_valid = static_cast<uint32_t>(rc_input_previous_valid);
    // The count is stored as it is, even if it were above the array size. For that reason the copy
    // loop below and the writer's loop both test RC_PENDING_R_CAP as well.
    record->r_count = rc_pending_r_count;
    record->r_lost = rc_pending_r_lost;
    for (uint32_t i = 0; i < rc_pending_r_count && i < RC_PENDING_R_CAP; i++) {
        record->r_keys[i].counter = rc_pending_r[i].counter;
        record->r_keys[i].pressed = static_cast<uint32_t>(rc_pending_r[i].pressed);
    }
}

// Records one PPU register write, or a boundary mark when `kind` is not 0. Without an open record
// it does nothing. Writes to the four data ports carry guest graphics data, so their bytes are
// never stored: they are either counted or logged with a redacted value.
void rc_observe(int kind, uint16_t reg, uint8_t value) {
    CaptureFrameRecord* record = rc_current();
    if (!record) return;
    const bool boundary = kind != 0;
    const int port = boundary ? -1 : rc_data_port_index(reg);
    // In motion mode the frequent data port writes are counted and don't use up event slots.
    // Sources from 4 upwards share the last column. A write to 0x2122 from source 6 while a line
    // is drawn adds one to bulk[3][4][1].
    if (port >= 0 && rc_motion()) {
        record->bulk[port][std::min<uint32_t>(g_ppu_wlog_src, 4)][rc_phase()]++;
        return;
    }
    // When the list is full the oldest events are kept and the later ones are just counted, so a
    // nonzero event_lost means that the end of the frame is cut off.
    if (record->event_count >= CAPTURE_EVENT_CAP) {
        record->event_lost++;
        return;
    }
    CaptureRegEvent& e = record->events[record->event_count++];
    const Snes* m = g_snes;
    e.cpu = g_cpu.clock;
    e.beam = m ? m->clock : 0;
    e.v = m ? m->timing.v_pos : 0;
    e.h = m ? m->timing.h_pos : 0;
    e.draw_line = trace_line;
    e.phase = rc_phase();
    e.source = g_ppu_wlog_src;
    e.reg = boundary ? 0 : reg;
    // A boundary stores 0 in both `reg` and `value`; the `boundary` flag tells it from a real
    // write of 0. For a data port the redaction code lies outside the byte range (256 in the file
    // header), so it can't be confused with a written value.
    e.value = boundary ? 0 : port >= 0 ? CAPTURE_REDACTED : value;
    e.boundary = boundary ? 1 : 0;
}

// Records a DMA register write, or the state of the channels around HDMA initialisation. Each
// entry holds a copy of the channel's state at this moment, because the controller goes on
// changing it while the frame runs.
void rc_dma_trace(int kind, Dma* controller, uint16_t address, uint8_t value) {
    CaptureFrameRecord* record = rc_current();
    if (!record || !controller) return;
    uint8_t active = 0;
    // Builds one bit per channel: with HDMA active on channels 0 and 6 the mask is 0x41. It is
    // worked out once, so all entries added by this call carry the same mask.
    for (int ch = 0; ch < 8; ch++) active |= controller->channels[ch].hdma_active ? (1u << ch) : 0u;
    const uint8_t pending = dma_hdma_pending_init_get(controller);
    const Snes* m = g_snes;
    // Appends one entry for `channel`. The cap is tested for each entry, so a group of eight can
    // be cut in the middle; the channels left out are counted in dma_event_lost.
    auto add = [&](uint32_t channel) {
        if (record->dma_event_count >= CAPTURE_DMA_EVENT_CAP) {
            record->dma_event_lost++;
            return;
        }
        CaptureDmaEvent& e = record->dma_events[record->dma_event_count++];
        e.cpu = g_cpu.clock;
        e.beam = m ? m->clock : 0;
        e.v = m ? m->timing.v_pos : 0;
        e.h = m ? m->timing.h_pos : 0;
        e.draw_line = trace_line;
        e.phase = static_cast<uint8_t>(rc_phase());
        e.kind = static_cast<uint8_t>(kind);
        e.channel = static_cast<uint8_t>(channel);
        e.active_mask = active;
        e.address = address;
        e.value = value;
        e.pending_init = pending;
        // For an entry without a channel the state stays zero, and the writer prints placeholders
        // instead of it.
        if (channel < 8) e.state = controller->channels[channel];
    };
    // Kinds 1 and 2 are the marks before and after HDMA initialisation, which can touch every
    // channel, so all eight are stored. Any other kind is a register write and gives a single
    // entry.
    if (kind == 1 || kind == 2) {
        for (uint32_t ch = 0; ch < 8; ch++) add(ch);
    } else {
        // The channel is the second-last hex digit of an address in 0x4300-0x437F: 0x4325 belongs
        // to channel 2. A register outside this range, such as 0x420C, belongs to no single
        // channel.
        add(address >= 0x4300 && address <= 0x437F ? (address >> 4) & 7u : CAPTURE_NO_CHANNEL);
    }
}

// OBJ sizes in pixels by OBSEL bits 5-7: small, large.
static constexpr uint8_t kObjSizes[8][2] = {{8, 16},  {8, 32},  {8, 64},  {16, 32},
                                            {16, 64}, {32, 64}, {16, 32}, {16, 32}};

// Copies position, size and a signature of all sprites into the slot for `phase`. The first
// snapshot of a phase is kept; a further one in the same frame just raises obj_lost.
static void rc_obj_snapshot(CaptureFrameRecord* record, int phase, int stage) {
    CaptureObjPhase& snap = record->obj_phases[phase];
    if (snap.valid) {
        record->obj_lost++;
        return;
    }
    // Set before the PPU test, so a snapshot taken without a PPU counts as valid and shows zeroed
    // slots.
    snap.valid = 1;
    snap.stage = static_cast<uint32_t>(stage);
    snap.boundary_serial = rc_boundary_serial;
    const Ppu* ppu = g_ppu;
    if (!ppu) return;
    const uint8_t* low = reinterpret_cast<const uint8_t*>(ppu->oam);
    const uint32_t size_row = (ppu->regs.obsel >> 5) & 7u;
    for (uint32_t i = 0; i < CAPTURE_OBJ_SLOTS; i++) {
        const uint8_t* entry = low + 4 * i;
        // The high table packs two bits for each sprite, four sprites to a byte. Sprite 5 is in
        // byte 1, shifted right by 2. Bit 0 of the result is bit 8 of the x position and bit 1
        // selects the large size.
        const uint32_t high = (ppu->oam_hi[i >> 2] >> ((i & 3) * 2)) & 3u;
        int x = entry[0] | ((high & 1u) << 8);
        // The nine-bit x position is signed, so a sprite can hang over the left edge: low byte
        // 0xF8 with the high bit set is 504, which becomes -8.
        if (x > 255) x -= 512;
        CaptureObjSlot& slot = snap.slots[i];
        slot.x = static_cast<int16_t>(x);
        slot.y = entry[1];
        slot.size = kObjSizes[size_row][(high >> 1) & 1u];
        // The signature covers the last two bytes of the entry and the size but not x and y, so a
        // sprite that just moves keeps its signature from frame to frame. Two sprites that look
        // the same share one.
        const uint8_t signed_bytes[3] = {entry[2], entry[3], slot.size};
        slot.signature = fnv1a(signed_bytes, sizeof signed_bytes);
    }
}

// Takes a snapshot of the raster state at one of the numbered stages listed in the file header. In
// motion mode it adds scrolls and memory hashes, and at two of the stages a full OBJ snapshot.
void rc_probe(int stage) {
    // Counted before the record is looked up, so the serial also advances in frames that aren't
    // recorded. Serials from different records can therefore be compared.
    if (stage == 2) rc_boundary_serial++;
    CaptureFrameRecord* record = rc_current();
    if (!record) return;
    const bool motion = rc_motion();
    // A full probe list doesn't end the function, because the OBJ snapshot at the bottom has its
    // own storage and must still be taken.
    if (record->probe_count >= CAPTURE_PROBE_CAP) {
        record->probe_lost++;
    } else {
        CaptureProbe& p = record->probes[record->probe_count++];
        const Snes* m = g_snes;
        const Ppu* ppu = g_ppu;
        p.stage = static_cast<uint32_t>(stage);
        p.cpu = g_cpu.clock;
        p.beam = m ? m->clock : 0;
        p.v = m ? m->timing.v_pos : 0;
        p.h = m ? m->timing.h_pos : 0;
        if (ppu) ppu_rasterProbe(ppu, &p.probe);
        // These fields stay zero outside motion mode; the writer prints them under the matching
        // condition on the job.
        if (motion && ppu) {
            p.boundary_serial = rc_boundary_serial;
            std::memcpy(p.hofs, ppu->regs.hofs, sizeof p.hofs);
            std::memcpy(p.vofs, ppu->regs.vofs, sizeof p.vofs);
            p.oam_low_hash = fnv1a(ppu->oam, sizeof ppu->oam);
            p.oam_high_hash = fnv1a(ppu->oam_hi, sizeof ppu->oam_hi);
            p.cgram_hash = fnv1a(ppu->cgram, sizeof ppu->cgram);
            p.oam_writes = ppu->oam_changes;
        }
    }
    // Stage 1 (before the boundary) fills phase 0 and stage 4 (after the render start) fills phase
    // 1, so the two snapshots show the sprites at both ends of that stretch of the frame.
    if (motion && (stage == 1 || stage == 4)) rc_obj_snapshot(record, stage == 1 ? 0 : 1, stage);
}

// The BG3 sample of picture line `line` (1-224) in BG mode 1: the 256 pixels a 2-bit-per-pixel
// layer shows from its scroll position, fetched the standard way from `vram`.
static void rc_bg3_sample(const Ppu* ppu, const uint16_t* vram, int line, uint32_t out[7]) {
    const PpuRegs& r = ppu->regs;
    // Layout of `out`: [0] valid, [1] to [4] the number of pixels with colour 0 to 3, [5] nonzero
    // pixels with the priority bit, [6] the hash of all fetches. The counts are raised in place,
    // so the caller has to pass them zeroed.
    out[0] = 1;
    out[6] = FNV1A_BASIS;
    const uint32_t sc = r.bgsc[2];
    // All addresses here are in 16-bit words. The upper six bits of the register choose the map
    // base and the low two its size: 0x53 gives base 0x5000 with a map that is both wide and tall.
    const uint32_t map_base = (sc & 0xFCu) << 8;
    const bool wide = sc & 1u, tall = sc & 2u;
    const uint32_t tile_px = (r.bgmode & 0x40) ? 16 : 8;
    const uint32_t char_base = (r.bg34nba & 0x0Fu) << 12;
    // `line` is used with its count from 1, not as the zero-based row of the record. The sum wraps
    // at 1,024, the height of the largest map with 16-pixel tiles.
    const uint32_t y = (static_cast<uint32_t>(line) + r.vofs[2]) & 0x3FFu;
    for (uint32_t i = 0; i < 256; i++) {
        const uint32_t x = (r.hofs[2] + i) & 0x3FFu;
        uint32_t tx = x / tile_px, ty = y / tile_px;
        // A map that isn't wide or tall repeats after 32 tiles, so the sixth bit of the tile
        // position is dropped there.
        tx &= wide ? 63u : 31u;
        ty &= tall ? 63u : 31u;
        uint32_t map = map_base + (ty & 31u) * 32u + (tx & 31u);
        // The map consists of screens of 32 x 32 entries, 0x400 words each. The lower screens
        // follow the upper ones, so they start at 0x800 in a wide map and at 0x400 in a narrow
        // one. In a wide and tall map, tile column 33 in row 32 lies at the base plus 0xC01.
        if (tx & 32u) map += 0x400;
        if (ty & 32u) map += wide ? 0x800 : 0x400;
        // VRAM has 0x8000 words; the mask makes an address past the end wrap round and keeps the
        // index inside the array.
        map &= 0x7FFF;
        const uint16_t entry = vram[map];
        uint32_t px = x % tile_px, py = y % tile_px;
        // The flip mirrors the whole tile and has to come before the choice of the 8 x 8 part, so
        // that the halves of a 16-pixel tile change places too. Pixel 3 of a flipped 16-pixel tile
        // becomes 12, which takes the next tile and reads bit 3 of its row.
        if (entry & 0x4000) px = tile_px - 1 - px;
        if (entry & 0x8000) py = tile_px - 1 - py;
        uint32_t tile = entry & 0x3FFu;
        if (px >= 8) tile += 1;
        if (py >= 8) tile += 16;
        // A tile in this format takes eight words, one for each pixel row. The tile number is
        // masked again because adding 1 or 16 can carry it past 0x3FF.
        const uint32_t chr = (char_base + (tile & 0x3FFu) * 8u + (py & 7u)) & 0x7FFFu;
        const uint16_t word = vram[chr];
        const uint32_t bit = 7 - (px & 7u);
        // The low byte of the word holds the low bit of all eight pixels and the high byte the
        // high bit. For the leftmost pixel of the word 0x8000, bit 7 is 0 and bit 15 is 1, which
        // gives colour 2 and raises out[3].
        const uint32_t pixel = ((word >> bit) & 1u) | (((word >> (bit + 8)) & 1u) << 1);
        out[1 + pixel]++;
        if (pixel && (entry & 0x2000)) out[5]++;
        // The values are split into bytes by hand, so the hash is the same on hosts of either byte
        // order. It includes the addresses: equal pixels fetched from another place give another
        // hash.
        const uint8_t fetch[8] = {static_cast<uint8_t>(map),   static_cast<uint8_t>(map >> 8),
                                  static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8),
                                  static_cast<uint8_t>(chr),   static_cast<uint8_t>(chr >> 8),
                                  static_cast<uint8_t>(word),  static_cast<uint8_t>(word >> 8)};
        out[6] = fnv1a_extend(out[6], fetch, sizeof fetch);
    }
}

// Measures the part of one picture row that lies inside the box: hash, lit pixels and the longest
// runs. The caller has to make sure that rc_box_x is below `width`, and the counters rely on the
// zeros left by rc_record_open.
static void rc_box_row(CaptureLineRecord& l, const uint8_t* rgb, uint32_t width) {
    uint32_t* b =
        l.box;  // valid x width hash nonblack first last sum flat_x flat_len flat_hash black_x black_len
    b[0] = 1;
    b[1] = rc_box_x;
    // The box is cut at the right edge of the picture: 300 pixels from x 100 in a row of 256
    // become 156. With rc_box_x above `width` the unsigned subtraction would wrap and the loop
    // would read past the row.
    b[2] = std::min(rc_box_w, width - rc_box_x);
    b[3] = FNV1A_BASIS;
    // First and last start with a marker outside the picture, as 0 is a real column. They keep it
    // when the row has no lit pixel.
    b[5] = b[6] = CAPTURE_BOX_EMPTY;
    uint32_t run_x = rc_box_x, run_len = 0, run_colour = 0;
    // Ends the current run and keeps it if it is the longest of its kind, coloured or black. The
    // comparison is strict, so of two equally long runs the left one stays. The length test covers
    // the first pixel, where there is no run to end yet.
    auto close_run = [&]() {
        if (run_len == 0) return;
        if (run_colour != 0 && run_len > b[9]) {
            b[8] = run_x;
            b[9] = run_len;
            const uint8_t c[3] = {static_cast<uint8_t>(run_colour >> 16),
                                  static_cast<uint8_t>(run_colour >> 8), static_cast<uint8_t>(run_colour)};
            b[10] = fnv1a(c, 3);
        } else if (run_colour == 0 && run_len > b[12]) {
            b[11] = run_x;
            b[12] = run_len;
        }
    };
    for (uint32_t x = rc_box_x; x < rc_box_x + b[2]; x++) {
        const uint8_t* p = rgb + 3 * x;
        const uint32_t colour = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
        b[3] = fnv1a_extend(b[3], p, 3);
        if (colour) {
            b[4]++;
            if (b[5] == CAPTURE_BOX_EMPTY) b[5] = x;
            b[6] = x;
            // The sum of the lit columns divided by their number gives the row's centre: lit
            // pixels at 10, 11 and 15 store 3 and 36, so the centre is 12.
            b[7] += x;
        }
        if (run_len == 0 || colour != run_colour) {
            close_run();
            run_x = x;
            run_len = 0;
            run_colour = colour;
        }
        run_len++;
    }
    // The last run meets no change of colour at the edge of the box, so it has to be closed here
    // or it would be missing from the result.
    close_run();
}

// Stores the state behind one finished picture line, then its pixels. The state comes first, so a
// row whose pixels can't be taken still has its clocks, registers and channel data. `line` counts
// from 1 and the record's rows from 0.
void rc_drawn_line(Ppu* ppu, int line) {
    CaptureFrameRecord* record = rc_current();
    if (!record || !ppu || line < 1 || line > static_cast<int>(CAPTURE_LINES)) return;
    const uint32_t y = static_cast<uint32_t>(line - 1);
    CaptureLineRecord& l = record->lines[y];
    const bool boss_or_er12 = rc_er07_boss_probe || rc_er12_probe;
    SuperFx* fx = rc_superfx();

    // The writer exports these fields under the same test, on job->renderer and job->video.
    if (rc_requested_renderer >= 0 || rc_video_probe) {
        RasterMemoryProbe mp{};
        ppu_rasterMemoryProbe(&mp);
        l.recording_field = mp.recording_serial;
        l.consumed_field = mp.used_serial;
        l.memory_count = mp.mem_count;
        l.memory_dropped = mp.mem_dropped;
        l.memory_next = mp.replayed;
        l.hdma_sources_valid = mp.hdma_sources;
        // The tile data comes from tile_source when it is set and from the PPU's own VRAM
        // otherwise. The hashes and the BG3 sample below use the same pointer, so they describe
        // the same memory.
        const uint16_t* vram = ppu->tile_source ? ppu->tile_source : ppu->vram;
        l.external_vram = ppu->tile_source ? 1 : 0;
        l.vram_writes = ppu->vram_changes;
        const CaptureLineRecord* prev = y > 0 ? &record->lines[y - 1] : nullptr;
        // Hashing 64 KiB costs about 60 us; most lines change nothing that reaches VRAM.
        const bool fresh = l.external_vram || !prev || prev->external_vram ||
                           prev->consumed_field != l.consumed_field || prev->memory_next != l.memory_next ||
                           prev->vram_writes != l.vram_writes;
        // Hashes are reused when this line and the one before both read the PPU's own VRAM and the
        // serial, replay position and write count are unchanged. The top line has nothing to copy
        // from, and an external source is hashed anew on every line.
        if (fresh) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vram);
            for (uint32_t page = 0; page < CAPTURE_VRAM_PAGES; page++) {
                l.vram_pages[page] = fnv1a(bytes + page * 4096u, 4096);
            }
        } else {
            std::memcpy(l.vram_pages, prev->vram_pages, sizeof l.vram_pages);
        }
        l.vram_pointer = ppu->vram_addr;
        l.vram_increment = ppu->vram_incr;
        l.vram_increment_high = ppu->vram_incr_high;
        l.vram_remap = ppu->vram_remap;
        // The sample doesn't model mosaic, so it is taken when the block size nibble is 0 or BG3's
        // mosaic bit is off. Mosaic 0x33 is sampled, 0x34 is not. Skipped lines keep bg3[0] at 0
        // and are exported as not valid.
        if ((ppu->regs.bgmode & 7u) == 1 && (ppu->regs.mosaic < 16 || !(ppu->regs.mosaic & 4u))) {
            rc_bg3_sample(ppu, vram, line, l.bg3);
        }
    }

    if (boss_or_er12) {
        // Moves the start of the line buffer to native column 0, so the bounds below run from 0 to
        // 255 whatever the picture's extra width.
        const uint16_t* obj = ppu->obj_line + PPU_LINE_ORIGIN;
        l.obj[0] = fnv1a(ppu->oam, sizeof ppu->oam);
        l.obj[1] = fnv1a(ppu->oam_hi, sizeof ppu->oam_hi);
        l.obj[2] = fnv1a(ppu->cgram, sizeof ppu->cgram);
        l.obj[3] = fnv1a(obj, 256 * sizeof obj[0]);
        l.obj[5] = l.obj[6] = CAPTURE_OBJ_EMPTY;
        for (uint32_t x = 0; x < 256; x++) {
            // Entries with this value are left out of the pixel count and of the first and last
            // column. If the whole line holds it, both bounds keep the empty marker.
            if (obj[x] == 0x0500) continue;
            l.obj[4]++;
            if (l.obj[5] == CAPTURE_OBJ_EMPTY) l.obj[5] = x;
            l.obj[6] = x;
        }
        l.obj[7] = ppu->line_has_objects;
        l.obj[8] = ppu->range_over;
        l.obj[9] = ppu->time_over;
        l.obj[10] = ppu->host.render_flags;
        l.deferred_vofs_mask = rc_draw_deferred_vofs_mask;
        l.paired_hofs_policy = rc_draw_paired_hofs_mask;
        l.deferred_hofs_mask = snes_beam_frame_driver_observed_deferred_hofs_mask();
        if (fx) {
            l.gsu_video[0] = fx->scmr;
            l.gsu_video[1] = fx->scbr;
            l.gsu_video[2] = fx->por;
            l.gsu_video[3] = fx->clsr;
        }
    }

    const Snes* m = g_snes;
    l.renderer = ppu->host.render_flags & 1u;
    l.cpu = g_cpu.clock;
    l.beam = m ? m->clock : 0;
    l.v = m ? m->timing.v_pos : 0;
    l.h = m ? m->timing.h_pos : 0;
    // The picture is widened by the same amount on both sides: extra_left of 48 gives 352 pixels.
    const uint32_t width = 256u + 2u * ppu->extra_left;
    l.width = width;
    l.pitch = ppu->host.out_pitch;
    // The registers are copied as raw bytes. kRegNames and the offsets written out in
    // rc_write_line describe this layout, so a change to the order or size of the fields in
    // PpuRegs has to be carried over to both.
    std::memcpy(l.regs64, &ppu->regs, sizeof l.regs64);
    if (m && m->dma) {
        std::memcpy(l.hdma, m->dma->channels, sizeof l.hdma);
        l.pending_init = dma_hdma_pending_init_get(m->dma);
    }
    int completed = 0;
    ppu_rasterStats(&l.journal, &l.dropped, &l.cursor, &completed);
    l.completed = static_cast<uint32_t>(completed);
    if (fx) {
        l.gsu_clock = fx->last_sync_time;
        l.gsu_instructions = fx->instruction_count;
        l.gsu_sfr = fx->sfr;
        l.gsu_irq = fx->irq_line ? 1 : 0;
    }

    // A row is refused when there is no output buffer, when it is wider than the record can hold,
    // or when the pitch is too small for four bytes per pixel. One refused row is enough for
    // rc_write_frame to leave out the frame's picture.
    if (!ppu->host.out_pixels || width > CAPTURE_MAX_WIDTH || ppu->host.out_pitch < 4u * width) {
        record->invalid_rows++;
        return;
    }
    l.valid = 1;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(ppu->host.out_pixels) + y * ppu->host.out_pitch;
    uint8_t* rgb = record->pixels[y];
    uint32_t hash = FNV1A_BASIS, lit = 0;
    for (uint32_t x = 0; x < width; x++) {
        const uint8_t* p = src + 4 * x;
        // The hash takes the three colour bytes in the buffer's order, blue first, and skips the
        // fourth. rc_box_row hashes red first, so the two hashes can't be compared with each
        // other.
        hash = fnv1a_extend(hash, p, 3);
        lit += (p[0] | p[1] | p[2]) ? 1u : 0u;
        // The bytes change places because the PPM picture wants red, green, blue. rc_box_row reads
        // this converted row, so it has to be called after the loop.
        rgb[3 * x] = p[2];
        rgb[3 * x + 1] = p[1];
        rgb[3 * x + 2] = p[0];
    }
    l.hash_bgr = hash;
    l.nonblack = lit;
    if (rc_box_enabled && y >= rc_box_y && y < rc_box_y + rc_box_h && rc_box_x < width)
        rc_box_row(l, rgb, width);
}

// ---- export --------------------------------------------------------------------------------

struct RcRegName {
    // Name, offset and size of one register field within regs64. The file header lists them so
    // that a reader of the capture can decode the hex dump in the `row` lines.
    const char* name;
    size_t offset, bytes;
};
static const RcRegName kRegNames[] = {
    {"inidisp", 0, 1},       {"obsel", 1, 1},        {"bgmode", 4, 1},         {"mosaic", 5, 1},
    {"bgXsc", 6, 4},         {"bgTileAdr", 10, 2},   {"m7sel", 12, 1},         {"setini", 13, 1},
    {"fixedColor", 46, 2},   {"hScroll", 14, 8},     {"vScroll", 22, 8},       {"m7matrix", 30, 16},
    {"windowsel", 48, 4},    {"window1left", 52, 1}, {"window1right", 53, 1},  {"window2left", 54, 1},
    {"window2right", 55, 1}, {"wbgobjlog", 56, 2},   {"screenEnabled", 58, 2}, {"screenWindowed", 60, 2},
    {"cgadsub", 62, 1},      {"cgwsel", 63, 1},
};

// Joins two bytes with the low one first: 0x34, 0x12 gives 0x1234. As regs64 is a raw copy of
// memory, this fits a host that stores the low byte first.
static uint16_t rc_u16(const uint8_t* regs, size_t offset) {
    return static_cast<uint16_t>(regs[offset] | regs[offset + 1] << 8);
}

// Writes the `#` lines that explain the capture's columns. Optional row kinds are described under
// the job flags that also govern their output, and the column lists have to follow the print calls
// in rc_write_line and rc_write_frame when those change.
static void rc_write_header(FILE* f, const CaptureExport* job, uint32_t first, uint32_t last) {
    const bool motion = job->box || job->boss || job->er12;
    // The first match decides the length label: an untimed job is `16frames` whatever its other
    // flags say, and in a timed one er12 comes before boss20 and boss20 before long_mode.
    const char* post = !job->timed      ? "16frames"
                       : job->er12      ? "5seconds"
                       : job->boss20    ? "20seconds"
                       : job->long_mode ? "10seconds"
                                        : "2seconds";
    // `pre` is 8 for an untimed job because rc_flush starts eight frames before the mark. The
    // capacity is widened to size_t before the multiplication, as records are large and the
    // product may not fit into 32 bits.
    std::fprintf(f,
                 "# zq-render-v3 request_mark=%u first=%u last=%u pre=%u post=%s preparation=%s bytes=%zu "
                 "event_cap=%u batch_cap=1 resets=%u frame_cap=%u\n",
                 job->mark, first, last, job->timed ? 0u : 8u, post, job->timed ? "5seconds" : "none",
                 static_cast<size_t>(job->capacity) * sizeof(CaptureFrameRecord), CAPTURE_EVENT_CAP,
                 job->resets, job->capacity);
    if (job->timed) {
        std::fprintf(
            f,
            "# timed completed=%u frame_cap_drops=%u capture_start_utc_ms=%llu capture_end_utc_ms=%llu "
            "start_counter=%llu end_counter=%llu host_counter_frequency=%llu end=%s "
            "incomplete_current_frame=excluded\n",
            job->completed, job->frame_cap_drops, static_cast<unsigned long long>(job->start_utc_ms),
            static_cast<unsigned long long>(job->deadline_utc_ms),
            static_cast<unsigned long long>(job->start_counter),
            static_cast<unsigned long long>(job->deadline_counter),
            static_cast<unsigned long long>(CAPTURE_COUNTER_HZ),
            job->reset ? "reset_partial" : "monotonic_deadline");
    }
    std::fputs(
        "# zq-render-raster-probe-v1 cap=12 states=INIDISP,TM,TS,CGADSUB,CGWSEL "
        "stages=1:boundary_before,2:boundary_after,3:render_begin_before,4:render_begin_after,5:render_end_"
        "before,"
        "6:render_end_after,7:cpu_begin,8:cpu_end physical_slots=0,1 recording=current "
        "completed=current^1_when_have_completed\n"
        "# counters=port-call; field=V225-journal-not-independent-ID; presentation=unavailable; beam during "
        "draw is "
        "parked; line=after-runLine-before-HDMA; clocks=master\n"
        "# event: frame cpu beam V H drawLine phase(0cpu/1draw) source boundary reg value(256=redacted)\n"
        "# zq-render-dma-hdma-v1 events=guest_writes_and_hdma_init_before_after channel_state=metadata_only "
        "pending_init=global_mask line=0_based_cpu_minus1\n"
        "# dma_event: frame cpu beam V H drawLine phase kind address value channel active_mask pending_init "
        "aBank "
        "aAdr bAdr size mode indirect indBank tableAdr repCount doTransfer terminated dmaActive fixed "
        "decrement "
        "fromB offIndex\n"
        "# hdma_sample: frame y channel hdmaActive terminated tableAdr repCount doTransfer indirect bAdr "
        "mode size "
        "aBank aAdr indBank dmaActive fixed decrement fromB unusedBit offIndex pending_init\n",
        f);
    std::fprintf(f,
                 "# zq-render-vram-consumed-v1 enabled=%u sampling=after_runLine_before_RenderEnd "
                 "hashes=FNV1a_16_pages_4096bytes bg3=mode1_native256_no_mosaic_before_windows_priority_math "
                 "pixel0=transparent payload=none\n",
                 (job->renderer >= 0 || job->video) ? 1u : 0u);
    std::fputs(
        "# consumed_vram: frame y recording_field consumed_field memory_count memory_dropped memory_next "
        "hdma_sources_valid external_vram write_count pointer increment increment_on_high remap "
        "hash_pages_0_to_15\n"
        "# bg3_sample: frame y valid transparent color1 color2 color3 high_priority_nonzero fetch_hash\n",
        f);
    // Boss and er12 jobs get their description of video_state in the block for phase_line further
    // down, so this one is left to plain video jobs.
    if (job->video && !job->boss && !job->er12) {
        std::fputs(
            "# zq-render-er09-passive-v1 renderer_selection=unchanged video_state=after_runLine "
            "camera_identity=unknown\n"
            "# video_state: frame y mode BGMODE MOSAIC TM TS TMW TSW CGWSEL CGADSUB BG1_h BG1_v BG1SC BG2_h "
            "BG2_v "
            "BG2SC BG3_h BG3_v BG3SC BG4_h BG4_v BG4SC; named_values; remaining_registers_in_row_regs64\n",
            f);
    }
    if (job->er12) {
        std::fprintf(f,
                     "# zq-render-er12-passive-v1 renderer_selection=unchanged capture_changes_policy=0 "
                     "continuous_BG2_build=%u paired_BG3_build=%u actual_vofs_policy_in_phase_line=1\n",
                     0u, 0u);
        std::fputs(
            "# phase_h_line: frame y paired_hofs_policy actual_deferred_hofs_mask; "
            "conditional_on_HDMA_writing_both_axes; consumed_scroll_in_video_state\n",
            f);
    }
    // With both flags set, er12 takes over and the boss heading is left out, although the rows of
    // both kinds are still written.
    if (job->boss && !job->er12) {
        std::fprintf(f,
                     "# zq-render-er07-boss-passive-v1 renderer_requested=%d selection=%s scope=Boss_1-4 "
                     "not_historical_ER07_ER10\n",
                     job->renderer, job->renderer >= 0 ? "explicit_host_draw_override" : "unchanged");
        if (job->renderer >= 0) {
            std::fputs(
                "# zq-render-er07-boss-select-v1 only_NewRenderer_bit_overridden "
                "caller_flags_restored_after_draw "
                "no_guest_input\n",
                f);
        }
        std::fprintf(
            f,
            "# zq-render-er07-bg2-phase-v1 requested=%s scope=HDMA_BG2VOFS consumption_latency_lines=%u "
            "baseline_BG3_preserved=1 guest_state_restored_by_driver\n",
            job->bg2_defer ? "delay1" : "baseline", job->bg2_defer ? 1u : 0u);
    }
    // Describes the rows that rc_write_line adds for either of the two jobs, under the same
    // condition.
    if (job->boss || job->er12) {
        std::fputs(
            "# phase_line: frame y deferred_vofs_mask; bits=BG1:1,BG2:2,BG3:4,BG4:8; "
            "mask_is_draw_policy_not_transfer_count; actual_consumed_scroll_in_video_state\n"
            "# obj_line: frame y oam_low_hash oam_high_hash cgram_hash obj_buffer_hash pixels first last "
            "line_has_sprites range_over time_over render_flags OBSEL; hashes=FNV1a; native_x=0..255; "
            "empty_bounds=256; buffer=after_evaluation_before_BG_windows_math_not_final_visibility; "
            "overflow_flags=PPU_model_latched_not_per_line_counts\n"
            "# video_state: frame y named_values; layout_shared_with_ER09; full_registers_in_row_regs64\n"
            "# gsu_video: frame y SCMR SCBR POR CLSR; sampled_while_guest_parked_not_scanline_execution; "
            "clocks_and_jobs_in_existing_records\n",
            f);
    }
    std::fputs(
        "# zq-er07-bg3vofs-defer-v1 candidate=1 scope=HDMA_BG3VOFS_only latency_lines=1 "
        "default_driver_unchanged "
        "validation=pending\n"
        "# zq-render-ab-v1 hotkey=R row_renderer=0:legacy,1:new\n",
        f);
    std::fprintf(f,
                 "# zq-render-input-v1 frequency=%llu clock=SDL_GetPerformanceCounter phase=before_guest "
                 "same_frame_id_as_native r_cap=%u initial_R_state=unknown\n",
                 static_cast<unsigned long long>(CAPTURE_COUNTER_HZ), RC_PENDING_R_CAP);
    std::fputs(
        "# pad: frame slot counter previous_counter previous_valid mask pressed released A_down A_up; hex "
        "runner "
        "bits B=001 Y=002 Select=004 Start=008 Up=010 Down=020 Left=040 Right=080 A=100 X=200 L=400 "
        "SNES_R=800; "
        "edges=sampled_not_physical_time\n"
        "# keyboard_r: next_guest_frame dequeue_counter pressed; repeats_preserved not_SNES_R; r_summary: "
        "frame "
        "count lost; actual_renderer_in_row\n"
        "# row: frame y valid width pitch cpu beam V H hashBGR nonblack journal dropped cursor completed "
        "gsuClock "
        "instructions SFR IRQ regs64 renderer\n"
        "# regs64 layout=local Ppu.inidisp..cgwsel; offsets follow\n",
        f);
    std::fprintf(f,
                 "# zq-render-box-v1 enabled=%u requested_roi=%u,%u,%u,%u max_rows=224 per_row_bytes=%zu "
                 "coords=native_zero_based first_last_empty=800 run_tie=leftmost hash=FNV1a_RGB "
                 "color_hash=FNV1a_RGB3 bulk_ports=counts_by_source_phase_when_enabled "
                 "heuristic_not_object_tracking\n",
                 job->box ? 1u : 0u, job->box_x, job->box_y, job->box_w, job->box_h,
                 sizeof(CaptureLineRecord::box));
    std::fprintf(f,
                 "# zq-render-motion-v1 enabled=%u probe_cap=%u obj_phases=2 slots_per_phase=128 "
                 "obj_bytes_per_frame=%zu signature=FNV1a_attr_and_size_no_coordinates "
                 "hashes=FNV1a_raw_internal_bytes_no_payload boundary_serial=observer_stage2_notifications "
                 "coords=SNES_signed_x_unsigned_y_before_widescreen size=square_renderer_model "
                 "not_visibility_or_object_identity\n",
                 motion ? 1u : 0u, CAPTURE_PROBE_CAP, sizeof(CaptureFrameRecord::obj_phases));
    for (const RcRegName& r : kRegNames)
        std::fprintf(f, "# reg %s offset=%zu bytes=%zu\n", r.name, r.offset, r.bytes);
}

// Appends the scroll positions of the four layers to a row already begun. Each field brings its
// own leading tab and there is no line break, so the caller can add more columns and must end the
// row.
static void rc_write_scrolls(FILE* f, const uint16_t hofs[4], const uint16_t vofs[4]) {
    for (int bg = 0; bg < 4; bg++)
        std::fprintf(f, "\tBG%d_h=%u\tBG%d_v=%u", bg + 1, hofs[bg], bg + 1, vofs[bg]);
}

// Writes all rows of one picture line. The flags come from the job and not from the live switches,
// since this runs on the writer thread and the switches may have changed since the recording.
static void rc_write_line(FILE* f, const CaptureExport* job, const CaptureFrameRecord* r, uint32_t y) {
    const CaptureLineRecord& l = r->lines[y];
    const uint32_t F = r->frame;
    std::fprintf(
        f, "row\t%u\t%u\t%u\t%u\t%u\t%llu\t%llu\t%u\t%u\t%08X\t%u\t%u\t%u\t%u\t%u\t%llu\t%llu\t%04X\t%u\t", F,
        y, l.valid, l.width, l.pitch, static_cast<unsigned long long>(l.cpu),
        static_cast<unsigned long long>(l.beam), l.v, l.h, l.hash_bgr, l.nonblack, l.journal, l.dropped,
        l.cursor, l.completed, static_cast<unsigned long long>(l.gsu_clock),
        static_cast<unsigned long long>(l.gsu_instructions), l.gsu_sfr, l.gsu_irq);
    // The dump continues the `row` line, which ends with the renderer after it; the line break
    // must not come earlier.
    for (uint8_t b : l.regs64) std::fprintf(f, "%02X", b);
    std::fprintf(f, "\t%u\n", l.renderer);
    const uint8_t* regs = l.regs64;
    if (job->boss || job->er12) std::fprintf(f, "phase_line\t%u\t%u\t%02X\n", F, y, l.deferred_vofs_mask);
    if (job->er12)
        std::fprintf(f, "phase_h_line\t%u\t%u\t%02X\t%02X\n", F, y, l.paired_hofs_policy,
                     l.deferred_hofs_mask);
    if (job->boss || job->er12) {
        std::fprintf(f, "obj_line\t%u\t%u\t%08X\t%08X\t%08X\t%08X\t%u\t%u\t%u\t%u\t%u\t%u\t%08X\t%02X\n", F,
                     y, l.obj[0], l.obj[1], l.obj[2], l.obj[3], l.obj[4], l.obj[5], l.obj[6], l.obj[7],
                     l.obj[8], l.obj[9], l.obj[10], regs[1]);
        std::fprintf(f, "gsu_video\t%u\t%u\t%02X\t%02X\t%02X\t%02X\n", F, y, l.gsu_video[0], l.gsu_video[1],
                     l.gsu_video[2], l.gsu_video[3]);
    }
    if (job->video) {
        // The numbers are byte offsets into regs64 as listed in kRegNames. CGWSEL at 63 is printed
        // before CGADSUB at 62, so the columns don't follow the memory order.
        std::fprintf(
            f,
            "video_state\t%u\t%u\tmode=%u\tBGMODE=%02X\tMOSAIC=%02X\tTM=%02X\tTS=%02X\tTMW=%02X\tTSW=%02X\t"
            "CGWSEL=%02X\tCGADSUB=%02X",
            F, y, regs[4] & 7u, regs[4], regs[5], regs[58], regs[59], regs[60], regs[61], regs[63], regs[62]);
        for (int bg = 0; bg < 4; bg++) {
            std::fprintf(f, "\tBG%d_h=%u\tBG%d_v=%u\tBG%dSC=%02X", bg + 1, rc_u16(regs, 14 + 2 * bg), bg + 1,
                         rc_u16(regs, 22 + 2 * bg), bg + 1, regs[6 + bg]);
        }
        std::fputc('\n', f);
    }
    if (job->renderer >= 0 || job->video) {
        std::fprintf(f, "consumed_vram\t%u\t%u\t%llu\t%llu\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u", F, y,
                     static_cast<unsigned long long>(l.recording_field),
                     static_cast<unsigned long long>(l.consumed_field), l.memory_count, l.memory_dropped,
                     l.memory_next, l.hdma_sources_valid, l.external_vram, l.vram_writes, l.vram_pointer,
                     l.vram_increment, l.vram_increment_high, l.vram_remap);
        for (uint32_t h : l.vram_pages) std::fprintf(f, "\t%08X", h);
        std::fputc('\n', f);
        std::fprintf(f, "bg3_sample\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%08X\n", F, y, l.bg3[0], l.bg3[1],
                     l.bg3[2], l.bg3[3], l.bg3[4], l.bg3[5], l.bg3[6]);
    }
    // A box row that was never measured, for instance because its pixels were refused, is still
    // written, with valid=0 and zeros.
    if (job->box && y >= job->box_y && y < job->box_y + job->box_h) {
        const uint32_t* b = l.box;
        std::fprintf(
            f,
            "box_row\t%u\ty=%u\tvalid=%u\tx=%u\twidth=%u\thashRGB=%08X\tnonblack=%u\tfirst=%u\tlast=%u\t"
            "sum_x=%u\tflat_x=%u\tflat_len=%u\tflat_color_hash=%08X\tblack_x=%u\tblack_len=%u",
            F, y, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12]);
        const uint16_t hofs[4] = {rc_u16(regs, 14), rc_u16(regs, 16), rc_u16(regs, 18), rc_u16(regs, 20)};
        const uint16_t vofs[4] = {rc_u16(regs, 22), rc_u16(regs, 24), rc_u16(regs, 26), rc_u16(regs, 28)};
        rc_write_scrolls(f, hofs, vofs);
        std::fprintf(f, "\tW1=%u,%u\tW2=%u,%u\tINIDISP=%02X\tTM=%02X\tTS=%02X\n", regs[52], regs[53],
                     regs[54], regs[55], regs[0], regs[58], regs[59]);
    }
    // All eight channels are written for each line, active or not. With 224 lines this makes 1,792
    // rows per frame, all zero if there was no DMA controller.
    for (uint32_t ch = 0; ch < 8; ch++) {
        const DmaChannel& c = l.hdma[ch];
        std::fprintf(f,
                     "hdma_sample\t%u\t%u\t%u\t%u\t%u\t%04X\t%u\t%u\t%u\t%02X\t%u\t%04X\t%02X\t%04X\t%02X\t%"
                     "u\t%u\t%u\t%u\t"
                     "%u\t%u\t%u\n",
                     F, y, ch, c.hdma_active, c.terminated, c.table_addr, c.line_counter, c.do_transfer,
                     c.indirect, c.b_addr, c.mode, c.size, c.a_bank, c.a_addr, c.ind_bank, c.dma_active,
                     c.fixed, c.decrement, c.from_b, c.spare_bit, c.offset_index, l.pending_init);
    }
}

// Indexed by the `kind` that rc_dma_trace stored; the order has to match the values 0, 1 and 2
// used there.
static const char* const kDmaKinds[3] = {"register", "hdma_init_before", "hdma_init_after"};

// One frame's rows and its picture; the picture's failures are counted in `*failures`.
static void rc_write_frame(FILE* f, const CaptureExport* job, const CaptureFrameRecord* r,
                           uint32_t* failures) {
    const uint32_t F = r->frame;
    // Has to give the same answer as rc_motion did while recording; otherwise filled fields are
    // dropped or empty ones printed.
    const bool motion = job->box || job->boss || job->er12;
    std::fprintf(f, "frame\t%u\tevent_lost=%u\tinvalid_rows=%u\tdma_lost=%u\tjobs_recent=%u\n", F,
                 r->event_lost, r->invalid_rows, r->transfer_lost, r->job_count);
    for (uint32_t slot = 0; slot < 2; slot++) {
        const uint32_t mask = r->pads[slot], prev = r->previous_pads[slot];
        const bool valid = r->previous_valid != 0;
        // The edges come from comparing the two masks: previous 0x101 and current 0x180 give
        // pressed 080 and released 001, while A (0x100) is held and shows no edge. Without a valid
        // previous state all edges are 0, so held buttons don't look newly pressed.
        std::fprintf(f, "pad\t%u\t%u\t%llu\t%llu\t%u\t%03X\t%03X\t%03X\t%u\t%u\n", F, slot,
                     static_cast<unsigned long long>(r->input_counter),
                     static_cast<unsigned long long>(r->input_previous_counter), r->previous_valid, mask,
                     valid ? mask & ~prev : 0u, valid ? prev & ~mask : 0u,
                     valid && (mask & 0x100) && !(prev & 0x100) ? 1u : 0u,
                     valid && !(mask & 0x100) && (prev & 0x100) ? 1u : 0u);
    }
    std::fprintf(f, "r_summary\t%u\t%u\t%u\n", F, r->r_count, r->r_lost);
    for (uint32_t i = 0; i < r->r_count && i < RC_PENDING_R_CAP; i++) {
        std::fprintf(f, "keyboard_r\t%u\t%llu\t%u\n", F,
                     static_cast<unsigned long long>(r->r_keys[i].counter), r->r_keys[i].pressed);
    }
    std::fprintf(f, "dma_event_summary\t%u\tcount=%u\tlost=%u\n", F, r->dma_event_count, r->dma_event_lost);
    for (uint32_t i = 0; i < r->dma_event_count && i < CAPTURE_DMA_EVENT_CAP; i++) {
        const CaptureDmaEvent& e = r->dma_events[i];
        // A kind outside the table is printed as `register`, which keeps the index within bounds.
        // The line stays open here, because the channel columns follow from one of the two
        // branches below.
        std::fprintf(f, "dma_event\t%u\t%llu\t%llu\t%u\t%u\t%d\t%u\t%s\t%04X\t%02X\t%u\t%02X\t%02X", F,
                     static_cast<unsigned long long>(e.cpu), static_cast<unsigned long long>(e.beam), e.v,
                     e.h, e.draw_line, e.phase, kDmaKinds[e.kind < 3 ? e.kind : 0], e.address, e.value,
                     e.channel, e.active_mask, e.pending_init);
        // Both branches write 16 columns, so each dma_event row has the same width. The table
        // address and indirect bank are decimal here but hexadecimal in hdma_sample.
        if (e.channel < 8) {
            const DmaChannel& c = e.state;
            std::fprintf(f, "\t%02X\t%04X\t%02X\t%04X\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\t%u\n",
                         c.a_bank, c.a_addr, c.b_addr, c.size, c.mode, c.indirect, c.ind_bank, c.table_addr,
                         c.line_counter, c.do_transfer, c.terminated, c.dma_active, c.fixed, c.decrement,
                         c.from_b, c.offset_index);
        } else {
            std::fputs("\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t-\t0\n", f);
        }
    }
    if (motion) {
        for (uint32_t port = 0; port < 4; port++) {
            for (uint32_t source = 0; source < 5; source++) {
                for (uint32_t phase = 0; phase < 2; phase++) {
                    const uint32_t n = r->bulk[port][source][phase];
                    // Just the nonzero counters are written; a missing combination of port, source
                    // and phase means no writes.
                    if (n) {
                        std::fprintf(f, "box_bulk_writes\t%u\treg=%04X\tsource=%u\tphase=%u\tcount=%u\n", F,
                                     kDataPorts[port], source, phase, n);
                    }
                }
            }
        }
    }
    std::fprintf(f, "raster_probe_summary\t%u\tcount=%u\tlost=%u\n", F, r->probe_count, r->probe_lost);
    for (uint32_t i = 0; i < r->probe_count && i < CAPTURE_PROBE_CAP; i++) {
        const CaptureProbe& p = r->probes[i];
        const RasterProbe& q = p.probe;
        std::fprintf(f,
                     "raster_probe\t%u\tstage=%u\tcpu=%llu\tbeam=%llu\tV=%u\tH=%u\tcurrent=%u\tarmed=%u\t"
                     "have_completed=%u\trendering=%u\tcursor=%u\tlive=%02X%02X%02X%02X%02X",
                     F, p.stage, static_cast<unsigned long long>(p.cpu),
                     static_cast<unsigned long long>(p.beam), p.v, p.h, q.cur, q.armed, q.have_completed,
                     q.rendering, q.replayed, q.live[0], q.live[1], q.live[2], q.live[3], q.live[4]);
        const uint8_t* banks[2] = {q.bank0, q.bank1};
        // Both slots are printed as they are; `current` and `have_completed` earlier in the row
        // tell which one is being recorded and whether the other is complete.
        for (uint32_t b = 0; b < 2; b++) {
            std::fprintf(f, "\tslot%u=%02X%02X%02X%02X%02X,count=%u,dropped=%u", b, banks[b][0], banks[b][1],
                         banks[b][2], banks[b][3], banks[b][4], q.logged[b], q.dropped[b]);
        }
        std::fputc('\n', f);
        if (motion) {
            std::fprintf(
                f,
                "motion_probe\t%u\tstage=%u\tboundary_serial=%llu\toam_low_hash=%08X\toam_high_hash=%08X\t"
                "cgram_hash=%08X\toam_writes=%u",
                F, p.stage, static_cast<unsigned long long>(p.boundary_serial), p.oam_low_hash,
                p.oam_high_hash, p.cgram_hash, p.oam_writes);
            rc_write_scrolls(f, p.hofs, p.vofs);
            std::fputc('\n', f);
        }
    }
    if (motion) {
        std::fprintf(f, "obj_summary\t%u\tlost=%u\n", F, r->obj_lost);
        for (uint32_t phase = 0; phase < 2; phase++) {
            const CaptureObjPhase& o = r->obj_phases[phase];
            std::fprintf(f, "obj_phase\t%u\tphase=%u\tvalid=%u\tstage=%u\tboundary_serial=%llu\tslots=%u\n",
                         F, phase, o.valid, o.stage, static_cast<unsigned long long>(o.boundary_serial),
                         o.valid ? CAPTURE_OBJ_SLOTS : 0u);
            // The obj_phase line above is written in any case, with slots=0 for a phase without a
            // snapshot, so a reader can tell a missing snapshot from missing output.
            if (!o.valid) continue;
            for (uint32_t s = 0; s < CAPTURE_OBJ_SLOTS; s++) {
                const CaptureObjSlot& slot = o.slots[s];
                std::fprintf(f, "obj_slot\t%u\tphase=%u\tslot=%u\tx=%d\ty=%u\tsize=%u\tsignature=%08X\n", F,
                             phase, s, slot.x, slot.y, slot.size, slot.signature);
            }
        }
    }
    std::fprintf(f, "host_interval\t%u\t%llu\t%llu\n", F, static_cast<unsigned long long>(r->begin_counter),
                 static_cast<unsigned long long>(r->end_counter));
    // The first set comes from rc_record_open and the second from rc_record_finish. A region whose
    // two hashes differ was changed in between.
    for (uint32_t i = 0; i < CAPTURE_HASH_REGIONS; i++) {
        std::fprintf(f, "memory_hash\t%u\tcpu_begin\tregion=%u\t%08X\n", F, i, r->hash_begin[i]);
    }
    for (uint32_t i = 0; i < CAPTURE_HASH_REGIONS; i++) {
        std::fprintf(f, "memory_hash\t%u\tdraw_end\tregion=%u\t%08X\n", F, i, r->hash_end[i]);
    }
    for (uint32_t i = 0; i < r->event_count && i < CAPTURE_EVENT_CAP; i++) {
        const CaptureRegEvent& e = r->events[i];
        std::fprintf(f, "event\t%u\t%llu\t%llu\t%u\t%u\t%d\t%u\t%u\t%u\t%04X\t%u\n", F,
                     static_cast<unsigned long long>(e.cpu), static_cast<unsigned long long>(e.beam), e.v,
                     e.h, e.draw_line, e.phase, e.source, e.boundary, e.reg, e.value);
    }
    // Rows are written for every line, including those never drawn, which show valid=0.
    for (uint32_t y = 0; y < CAPTURE_LINES; y++) rc_write_line(f, job, r, y);
    for (uint32_t i = 0; i < r->transfer_count && i < CAPTURE_TRANSFER_CAP; i++) {
        const CaptureTransfer& t = r->transfers[i];
        std::fprintf(f,
                     "dma\t%u\tframework_frame=%d\tline=%d\tphase=%u\tch=%u\tfromB=%u\tsrc=%02X:%04X\tb=%"
                     "02X\tdest=%04X\t"
                     "bytes=%u\n",
                     F, static_cast<int>(t.frame), t.line, t.phase, t.channel, t.from_b, t.a_bank, t.a_addr,
                     t.b_addr, t.dest, t.bytes);
    }
    for (uint32_t i = 0; i < r->job_count && i < CAPTURE_JOB_CAP; i++) {
        std::fprintf(f, "job_recent\t%u\t%llu\t%llu\t%06X\n", F,
                     static_cast<unsigned long long>(r->jobs[i].start),
                     static_cast<unsigned long long>(r->jobs[i].stop), r->jobs[i].pc & 0xFFFFFFu);
    }

    const uint32_t width = r->lines[0].width;
    bool whole = true;
    // A PPM file has a single width, so every row has to be valid and as wide as the first. The
    // test also keeps out old pixels, which rc_record_open doesn't clear.
    for (uint32_t y = 0; y < CAPTURE_LINES; y++)
        whole = whole && r->lines[y].valid && r->lines[y].width == width;
    char name[32];
    // The longest possible name has 21 characters, as a 32-bit number has up to ten digits, and
    // fits the buffer.
    std::snprintf(name, sizeof name, "native-%08u.ppm", F);
    if (!whole) {
        std::fprintf(f, "image_invalid\t%u\n", F);
        (*failures)++;
        return;
    }
    FILE* image = rc_open(job->dir, name);
    if (!image) {
        (*failures)++;
        return;
    }
    // The height is written as a fixed 224 while the loop below writes CAPTURE_LINES rows; the two
    // have to agree or the file is malformed.
    std::fprintf(image, "P6\n%u 224\n255\n", width);
    for (uint32_t y = 0; y < CAPTURE_LINES; y++) {
        // Elements are pixels of three bytes, so the result is compared with the width. A failed
        // row is counted and the loop goes on, so one picture can add several failures.
        if (std::fwrite(r->pixels[y], 3, width, image) != width) (*failures)++;
    }
    // Buffered data may reach the disk no earlier than here, so a full disk can show up as a
    // failed close after writes that seemed to succeed.
    if (std::fclose(image) != 0) (*failures)++;
}

// Exports a whole job and leaves a status file, capture.done or capture.failed. For an untimed job
// this function owns `block` and frees it on both ways out; the block of a timed job is left to
// its owner.
void rc_flush(CaptureExport* job) {
    const bool attach = !job->timed;
    uint32_t first = 0, last = job->last;
    if (attach) {
        // Starts eight frames before the mark but not below frame 1: mark 100 gives 92, and mark 5
        // gives 1. Raising the mark to 9 first keeps the unsigned subtraction from wrapping.
        first = std::max<uint32_t>(job->mark, 9) - 8;
    } else {
        first = job->completed ? job->block[0].frame : 0;
    }
    FILE* f = rc_open(job->dir, "capture.tsv");
    if (!f) {
        platform_diag("capture", "ZQ capture.tsv: %s\n", std::strerror(errno));
        rc_status(job->dir, "capture.failed", "Cannot create capture.tsv\n");
        if (attach) std::free(job->block);
        return;
    }
    rc_write_header(f, job, first, last);
    uint32_t failures = 0;
    if (attach) {
        // The test for 0 ends the loop when the number wraps: with `last` at the largest 32-bit
        // value, `frame <= last` alone would stay true for ever.
        for (uint32_t frame = first; frame <= last && frame != 0; frame++) {
            const CaptureFrameRecord* r = &job->block[(frame - 1) % CAPTURE_ATTACH_RING];
            // Frame numbers that are a whole ring apart share a slot, so the slot may hold another
            // frame or none. The stored number decides; a mismatch is written as `missing` and the
            // export goes on.
            if (r->frame != frame) {
                std::fprintf(f, "missing\t%u\n", frame);
                continue;
            }
            rc_write_frame(f, job, r, &failures);
        }
    } else {
        // A timed job fills its block from the start without a ring, so the first `completed`
        // records are in order and need no check.
        for (uint32_t i = 0; i < job->completed; i++) rc_write_frame(f, job, &job->block[i], &failures);
    }
    const uint32_t since_armed = job->mark - job->armed_frame;
    // Tells how many of the eight earlier frames fell before the capture was armed: armed at 97
    // and marked at 100 leaves 3 frames and reports 5 missing.
    const uint32_t pre_missing = attach && since_armed < 8 ? 8 - since_armed : 0;
    std::fprintf(f,
                 "summary\tio_failures=%u\tpre_missing=%u\tgsu_evictions=unknown\tpresentation=unavailable\n",
                 failures, pre_missing);
    // The error flag has to be read before the close, after which the stream can't be used any
    // more.
    const bool stream_error = std::ferror(f) != 0;
    const bool close_failed = std::fclose(f) != 0;
    platform_diag("capture", "ZQ capture: batch exported; image failures=%u telemetry_error=%d\n", failures,
                  (stream_error || close_failed) ? 1 : 0);
    // Failed means a write error, a missing picture or a timed job without one complete frame.
    // Lost events and `missing` rows don't count as failure, so they have to be looked up in the
    // capture itself.
    if (close_failed || failures || stream_error || (!attach && job->completed == 0)) {
        rc_status(job->dir, "capture.failed",
                  "Export has errors or no complete frames; preserve all files and inspect capture.tsv\n");
    } else {
        rc_status(job->dir, "capture.done",
                  "Export complete; inspect drops and missing frames in capture.tsv\n");
    }
    if (attach) std::free(job->block);
}
