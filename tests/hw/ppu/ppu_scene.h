// A PPU built up through its ports as a program would, with a 256 × 224 frame to draw into.
#pragma once

#include <cstdint>
#include <vector>

#include "hw/ppu/ppu.h"

struct PpuScene {
    Ppu* ppu = nullptr;
    std::vector<uint32_t> frame;
    uint8_t oam_high_mirror[32] = {};

    PpuScene() : ppu(ppu_init()), frame(256 * 224, 0xDEADBEEFu) { ppu_reset(ppu); }
    ~PpuScene() { ppu_free(ppu); }
    PpuScene(const PpuScene&) = delete;
    PpuScene& operator=(const PpuScene&) = delete;

    void w(uint8_t reg, uint8_t v) { ppu_write(ppu, reg, v); }
    // Write-twice registers (scroll, Mode 7): low byte, then high byte.
    void w2(uint8_t reg, uint16_t v) {
        w(reg, v & 0xFF);
        w(reg, v >> 8);
    }
    void vram(uint16_t addr, uint16_t word) {
        w(0x15, 0x80);
        w(0x16, addr & 0xFF);
        w(0x17, addr >> 8);
        w(0x18, word & 0xFF);
        w(0x19, word >> 8);
    }
    void cgram(uint8_t index, uint16_t bgr15) {
        w(0x21, index);
        w(0x22, bgr15 & 0xFF);
        w(0x22, bgr15 >> 8);
    }
    // Sprite i: 9-bit X, Y, tile and attribute byte (vhppccct), size bit.
    void sprite(int i, int x, int y, uint8_t tile, uint8_t attr, bool large = false) {
        w(0x02, static_cast<uint8_t>(i * 2));
        w(0x03, 0);
        w(0x04, x & 0xFF);
        w(0x04, static_cast<uint8_t>(y));
        w(0x04, tile);
        w(0x04, attr);
        uint8_t& hi = oam_high_mirror[i >> 2];
        const int shift = (i & 3) * 2;
        hi = static_cast<uint8_t>((hi & ~(3 << shift)) | (((x >> 8) & 1) | (large ? 2 : 0)) << shift);
        const int pair = (i >> 2) & ~1;
        w(0x02, static_cast<uint8_t>(pair >> 1));
        w(0x03, 1);
        w(0x04, oam_high_mirror[pair]);
        w(0x04, oam_high_mirror[pair + 1]);
    }
    // Line 0, with the frame bound (flags bit 0: line renderer).
    void begin(uint32_t flags) {
        PpuBeginDrawing(ppu, frame.data(), 1024, flags);
        ppu_runLine(ppu, 0);
    }
    void lines(int first, int last) {
        for (int l = first; l <= last; l++) ppu_runLine(ppu, l);
    }
    uint32_t px(int x, int line) const { return frame[(line - 1) * 256 + x]; }
};
