// The PPU's write log: a ring of the last register writes, each tagged with its frame, the line
// being drawn and the write's source, and the query that gives back the writes that shaped one
// frame.
#include <cstdint>

#include "hw/ppu/ppu.h"
#include "hw/ppu/ppu_internal.h"

// Write log: a ring of the last 131,072 register writes, slot = running count modulo the size.
static PpuWlogEntry s_wlog[PPU_WLOG_ENTRIES];
static uint32_t s_wlog_head = 0;
static uint16_t s_wlog_line = 225;
static uint32_t s_wlog_line_frame = 0xFFFFFFFFu;

void ppu_wlog_set_line(int line) {
    s_wlog_line = static_cast<uint16_t>(line + 1);
    s_wlog_line_frame = ppu_machine_frame();
}

static void wlog_append(uint16_t reg_address, uint8_t value) {
    const uint32_t frame = ppu_machine_frame();
    PpuWlogEntry& e = s_wlog[s_wlog_head % PPU_WLOG_ENTRIES];
    e.frame = frame;
    e.line = static_cast<int16_t>(s_wlog_line_frame == frame ? s_wlog_line : 0);
    e.reg = reg_address;
    e.value = value;
    e.source = g_ppu_wlog_src;
    s_wlog_head++;
}

void ppu_wlog_note_reg(uint16_t reg_address, uint8_t value) {
    wlog_append(reg_address, value);
}

uint32_t ppu_wlog_position(uint32_t* out_frame, uint16_t* out_line) {
    const uint32_t frame = ppu_machine_frame();
    if (out_frame) *out_frame = frame;
    if (out_line) *out_line = s_wlog_line_frame == frame ? s_wlog_line : 0;
    return frame;
}

int32_t ppu_wlog_collect(uint32_t frame, PpuWlogEntry* out, int32_t capacity, int32_t* out_truncated) {
    const uint32_t end = s_wlog_head;
    const uint32_t start = end - (end < PPU_WLOG_ENTRIES ? end : PPU_WLOG_ENTRIES);
    const uint32_t prev = frame - 1;
    if (out_truncated) {
        *out_truncated = 0;
        if (end >= PPU_WLOG_ENTRIES) {
            const PpuWlogEntry& oldest = s_wlog[start % PPU_WLOG_ENTRIES];
            if (oldest.frame > prev || (oldest.frame == prev && oldest.line > 224)) *out_truncated = 1;
        }
    }
    if (!out || capacity <= 0) return 0;
    int32_t n = 0;
    for (uint32_t i = start; i != end && n < capacity; i++) {
        const PpuWlogEntry& e = s_wlog[i % PPU_WLOG_ENTRIES];
        if (e.frame == prev && e.line > 224) {
            out[n] = e;
            out[n].frame = frame;
            out[n].line = -1;
            n++;
        } else if (e.frame == frame && e.line <= 224) {
            out[n++] = e;
        }
    }
    return n;
}
